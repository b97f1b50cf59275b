/*
 * Reads and writes JSON messages framed by a Content-Length header, and picks the request id out
 * of a body without parsing it. The reader collects header lines up to an empty one, then takes
 * exactly the announced number of bytes. After a bad header it looks for the next Content-Length
 * and keeps that line for the following call, so one bad message need not end the session. A body
 * that is not held in memory is still read to its end, passing through the id scanner, so that the
 * stream stands at the next header and the request can still be identified.
 */
#include "ls/jsonRpc.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <new>

namespace tarvex::ls {

namespace {

// Header lines longer than this are not headers; the reader stops
// collecting there so that a stream of garbage cannot grow a line forever.
constexpr std::size_t maxHeaderLine = 4096;

bool equalsFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, hence the casts for bytes
        // above 127.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Where a Content-Length header starts in [line] (a body without a line end
// runs straight into the next header), or npos.
std::size_t headerBlockStart(std::string_view line)
{
    constexpr std::string_view key = "content-length:";
    // Adding the key's size to i, instead of subtracting it from the line's size, avoids unsigned
    // wraparound on short lines.
    for (std::size_t i = 0; i + key.size() <= line.size(); ++i) {
        if (equalsFolded(line.substr(i, key.size()), key)) return i;
    }
    return std::string_view::npos;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isLiteralCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' ||
           c == '.';
}

} // namespace

// A state machine fed one byte at a time, so it needs no more than its fixed buffer however long
// the body is. In {"params":{"id":5},"id":7} the inner id stands at depth 2 and is passed over;
// the outer one gives 7.
void RequestIdScanner::feed(char c)
{
    if (step_ == Step::done) return;
    if (step_ == Step::idValue) {
        if (idString_) {
            if (c < 0x20 || c == 0x7f || static_cast<unsigned char>(c) >= 0x80 || idLength_ == maxText) {
                // Not an id worth echoing: read on as an ordinary string.
                step_ = Step::value;
                idString_ = false;
                inString_ = true;
                escaped_ = false;
                idLength_ = 0;
                feed(c);
                return;
            }
            // The quotes and escapes are stored as they came, so text() yields a JSON value that
            // can be copied straight into a reply: "a1" takes four bytes.
            id_[idLength_++] = c;
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"' && idLength_ > 1) {
                idString_ = false;
                idFound_ = true;
                step_ = Step::value;
            }
            return;
        }
        if (idLength_ == 0) {
            if (isSpace(c)) return;
            if (c == '"') {
                idString_ = true;
                id_[idLength_++] = c;
                return;
            }
            if (c != '-' && !(c >= '0' && c <= '9') && c != 't' && c != 'f' && c != 'n') {
                step_ = Step::value; // an object, an array or no value at all
                feed(c);
                return;
            }
        }
        if (isLiteralCharacter(c) && idLength_ < maxText) {
            id_[idLength_++] = c;
            return;
        }
        // At least one character is stored here, because every character let through as a first
        // one is also a literal character; literal[0] is therefore valid.
        std::string_view literal(id_.data(), idLength_);
        bool word = literal == "true" || literal == "false" || literal == "null";
        bool number = literal[0] == '-' || (literal[0] >= '0' && literal[0] <= '9');
        for (char d : literal) number = number && (d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E' || (d >= '0' && d <= '9'));
        idFound_ = word || number;
        if (!idFound_) idLength_ = 0;
        step_ = Step::value;
        feed(c); // the character after the literal: a comma or the closing brace
        return;
    }
    if (inString_) {
        if (escaped_) {
            escaped_ = false;
            // A key that contains an escape does not count as the id, even if it would decode to
            // the same text.
            keyIsId_ = false;
        } else if (c == '\\') {
            escaped_ = true;
            keyIsId_ = false;
        } else if (c == '"') {
            inString_ = false;
            if (step_ == Step::key) step_ = Step::afterKey;
            return;
        }
        if (step_ == Step::key) {
            // The length test comes first to keep the index inside "id". The count goes on past a
            // mismatch, and the check at the colon needs it to be exactly 2, which rules out a key
            // of just "i".
            if (keyLength_ >= 2 || c != "id"[keyLength_]) keyIsId_ = false;
            ++keyLength_;
        }
        return;
    }
    switch (c) {
    case '"':
        inString_ = true;
        // Only a string at the top level that follows the opening brace or a comma is a key;
        // strings in value position and in nested objects are passed over.
        if (depth_ == 1 && expectKey_) {
            step_ = Step::key;
            keyIsId_ = true;
            keyLength_ = 0;
            expectKey_ = false;
        }
        return;
    case '{':
        if (++depth_ == 1) expectKey_ = true;
        return;
    case '[': ++depth_; return;
    case '}':
    case ']':
        // Once the outermost bracket closes, further bytes are ignored.
        if (--depth_ <= 0) step_ = Step::done;
        return;
    case ',':
        if (depth_ == 1) expectKey_ = true;
        return;
    case ':':
        if (step_ == Step::afterKey) {
            if (keyIsId_ && keyLength_ == 2) {
                // A later "id" replaces an earlier one, as in the parsed message.
                step_ = Step::idValue;
                idFound_ = false;
                idString_ = false;
                idLength_ = 0;
            } else {
                step_ = Step::value;
            }
        }
        return;
    default: return;
    }
}

// Empty until an id has been read completely, so a body cut off in the middle of one yields
// nothing.
std::string_view RequestIdScanner::text() const
{
    return idFound_ ? std::string_view(id_.data(), idLength_) : std::string_view();
}

RequestIdScanner scanRequestId(std::string_view body)
{
    RequestIdScanner scanner;
    for (char c : body) scanner.feed(c);
    return scanner;
}

MessageReader::MessageReader(std::streambuf& input) : input_(input)
{
    // Reserving both lines up front lets headers be read later without further allocation, which
    // matters when a body has just failed to fit in memory.
    line_.reserve(maxHeaderLine);
    pendingLine_.reserve(maxHeaderLine);
}

bool MessageReader::readLine(std::string& line)
{
    line.clear();
    bool any = false;
    for (;;) {
        int c = input_.sbumpc();
        // A last line without a line end still counts as a line; the end is reported by the call
        // that reads nothing.
        if (c == std::char_traits<char>::eof()) return any;
        any = true;
        if (c == '\n') break;
        // Bytes beyond the limit are dropped but still consumed, so the next call starts on a new
        // line.
        if (line.size() < maxHeaderLine) line.push_back(static_cast<char>(c));
    }
    // Lines end in CR LF; a bare LF is tolerated.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Drops lines until one contains a Content-Length header and leaves the text from there on for
// next(). A line such as }Content-Length: 20 is kept as Content-Length: 20. If the input ends
// first, nothing is pending and next() reports the end.
void MessageReader::resynchronise()
{
    std::string& line = line_;
    while (readLine(line)) {
        std::size_t start = headerBlockStart(line);
        if (start != std::string::npos) {
            pendingLine_.assign(line, start); // within the reserved capacity
            hasPendingLine_ = true;
            return;
        }
    }
}

// With [hold] false the body is read past and only its id is kept. If a header block repeats
// Content-Length, the last value counts.
FramedMessage MessageReader::next(bool hold)
{
    FramedMessage result;
    bool haveLength = false;
    std::size_t length = 0;
    bool sawHeader = false;
    std::string& line = line_;
    for (;;) {
        if (hasPendingLine_) {
            line.swap(pendingLine_); // both keep their reserved capacity
            hasPendingLine_ = false;
        } else if (!readLine(line)) {
            // The end of input: clean between messages, or a cut-off header.
            result.status = FramedMessage::Status::endOfInput;
            return result;
        }
        if (line.empty()) {
            if (!sawHeader) continue; // stray empty lines between messages
            break;
        }
        sawHeader = true;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            result.status = FramedMessage::Status::malformed;
            result.problem = "header line without ':'";
            resynchronise();
            return result;
        }
        std::string_view name = trimmed(std::string_view(line).substr(0, colon));
        std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
        if (equalsFolded(name, "Content-Length")) {
            std::size_t parsed = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            // The number must fill the whole value: "20x" stops early and is refused, as is a
            // number too large for size_t.
            if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
                result.status = FramedMessage::Status::malformed;
                result.problem = "Content-Length is not a number";
                resynchronise();
                return result;
            }
            length = parsed;
            haveLength = true;
        }
        // Content-Type and any other header are accepted and ignored.
    }
    if (!haveLength) {
        result.status = FramedMessage::Status::malformed;
        result.problem = "header block without Content-Length";
        resynchronise();
        return result;
    }
    if (length > maxMessageBytes) {
        // The body is consumed without being stored; otherwise its bytes would be taken for the
        // next header.
        for (std::size_t i = 0; i < length; ++i) {
            if (input_.sbumpc() == std::char_traits<char>::eof()) break;
        }
        result.status = FramedMessage::Status::malformed;
        // Ties the number written out in the message below to the constant, so that changing one
        // alone fails to compile.
        static_assert(maxMessageBytes == 67108864);
        result.problem = "message longer than 67108864 bytes";
        return result;
    }
    if (!hold) return skipBody(length);
    try {
        result.body.resize(length);
    } catch (const std::bad_alloc&) {
        // No byte of the body has been read yet, so skipping starts at its first byte and the
        // scanner sees all of it.
        return skipBody(length);
    }
    std::streamsize got = input_.sgetn(result.body.data(), static_cast<std::streamsize>(length));
    // A short read means that the input ended inside the body; the partial text is dropped.
    if (got != static_cast<std::streamsize>(length)) {
        result.body.clear();
        result.status = FramedMessage::Status::endOfInput;
        return result;
    }
    result.status = FramedMessage::Status::message;
    return result;
}

// Returns outOfMemory both when the allocation failed and when the caller asked not to hold the
// body; in either case the id, if one was found, goes with it.
FramedMessage MessageReader::skipBody(std::size_t length)
{
    FramedMessage result;
    result.status = FramedMessage::Status::outOfMemory;
    for (std::size_t i = 0; i < length; ++i) {
        int c = input_.sbumpc();
        if (c == std::char_traits<char>::eof()) {
            result.status = FramedMessage::Status::endOfInput;
            return result;
        }
        result.id.feed(static_cast<char>(c));
    }
    return result;
}

void writeMessage(std::streambuf& output, std::string_view body)
{
    constexpr std::string_view prefix = "Content-Length: ";
    char header[64];
    std::memcpy(header, prefix.data(), prefix.size());
    // The prefix takes 16 of the 64 bytes and the line ends 4, which leaves 44 for digits; a
    // 64-bit size needs at most 20, so the conversion cannot run out of room.
    char* end = std::to_chars(header + prefix.size(), header + sizeof header - 4, body.size()).ptr;
    std::memcpy(end, "\r\n\r\n", 4);
    end += 4;
    output.sputn(header, end - header);
    output.sputn(body.data(), static_cast<std::streamsize>(body.size()));
    // Flushes, since the other side may be waiting for this message before it sends anything more.
    output.pubsync();
}

} // namespace tarvex::ls
