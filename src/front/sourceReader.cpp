#include "front/sourceReader.h"

#include "front/lexicalRules.h"

namespace tarvex {

void SourceReader::advanceAtEnd()
{
    // An input that never opened reads as empty: the first read finds the
    // end, like the read that finds the end of a real file.
    if (!atEnd_) ++readCount_;
    atEnd_ = true;
    current_ = 0;
}

namespace {

using lexical::isBlank;
using lexical::isDigit;
using lexical::isLineEnd;

void skipBlanks(SourceReader& reader)
{
    while (isBlank(reader.current())) reader.advance();
}

} // namespace

std::string checkHeaderLine(SourceReader& reader)
{
    reader.resetReadCount();
    reader.advance();
    if (reader.current() != static_cast<std::uint8_t>(lexical::headerStart.front())) return {};

    for (char expected : lexical::headerStart) {
        if (reader.current() != static_cast<std::uint8_t>(expected)) return "'#Tarvex 2' expected";
        reader.advance();
    }
    skipBlanks(reader);
    // The end of input counts as a line end: a header that is the whole file passes.
    if (isLineEnd(reader.current()) || reader.current() == 0) return {};
    if (reader.current() != ',') return "',' expected";
    reader.advance();
    skipBlanks(reader);
    if (reader.current() != 'v') return "'v' expected";
    reader.advance();

    int version = 0;
    for (int i = 0; i < 2; ++i) {
        if (!isDigit(reader.current())) return "2-digit natural number expected";
        version = version * 10 + (reader.current() - '0');
        reader.advance();
    }
    if (reader.current() == '+') {
        if (version > compilerMajorVersion) return headerVersionTooLow;
        reader.advance();
    } else if (version != compilerMajorVersion) {
        return headerVersionMismatch;
    }
    while (!isLineEnd(reader.current()) && reader.current() != 0) reader.advance();
    return {};
}

} // namespace tarvex
