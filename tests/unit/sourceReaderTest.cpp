// The source reader's read count and the header line check: every message
// with the byte position it reports, and the accepted forms.
#include "front/sourceReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace tarvex;

namespace {

TEST(SourceReader, ReadCountStopsAfterTheReadThatFindsTheEnd)
{
    std::stringbuf buffer("ab", std::ios::in | std::ios::binary);
    SourceReader reader(&buffer);
    EXPECT_EQ(reader.current(), 0);
    EXPECT_EQ(reader.readCount(), 0u);
    reader.advance();
    EXPECT_EQ(reader.current(), 'a');
    reader.advance();
    EXPECT_EQ(reader.current(), 'b');
    EXPECT_EQ(reader.readCount(), 2u);
    reader.advance();
    EXPECT_EQ(reader.current(), 0);
    EXPECT_EQ(reader.readCount(), 3u);
    reader.advance();
    reader.advance();
    EXPECT_EQ(reader.current(), 0);
    EXPECT_EQ(reader.readCount(), 3u);
}

TEST(SourceReader, BytesArriveUnchanged)
{
    const std::string bytes("\r\n\x00\xff\x1a\r", 6);
    std::stringbuf buffer(bytes, std::ios::in | std::ios::binary);
    SourceReader reader(&buffer);
    std::string seen;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        reader.advance();
        seen.push_back(static_cast<char>(reader.current()));
    }
    EXPECT_EQ(seen, bytes);
}

// The place of every byte: LF, CR LF and a lone CR each end a physical line;
// the end of input lies just past the last byte.
TEST(SourceReader, PointFollowsPhysicalLines)
{
    const std::string bytes = "ab\ncd\r\nx\ry\r";
    std::stringbuf buffer(bytes, std::ios::in | std::ios::binary);
    SourceReader reader(&buffer);
    std::vector<std::string> places;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        reader.advance();
        SourcePoint at = reader.point();
        places.push_back(std::to_string(at.offset) + "=" + std::to_string(at.line) + ":" + std::to_string(at.column));
    }
    EXPECT_EQ(places, (std::vector<std::string>{"0=1:1", "1=1:2", "2=1:3", "3=2:1", "4=2:2", "5=2:3", "6=2:4",
                                                "7=3:1", "8=3:2", "9=4:1", "10=4:2", "11=5:1"}));
    reader.advance();
    EXPECT_EQ(reader.point(), (SourcePoint{11, 5, 1}));
}

TEST(SourceReader, MissingInputReadsAsEmpty)
{
    SourceReader reader(nullptr);
    EXPECT_EQ(checkHeaderLine(reader), "");
    EXPECT_EQ(reader.current(), 0);
    EXPECT_EQ(reader.readCount(), 1u);
    reader.advance();
    EXPECT_EQ(reader.readCount(), 1u);
}

struct HeaderCase {
    std::string source;
    std::string message;
    // readCount after the check: the failing byte's position, or where the
    // reader stands after a passing check.
    std::uint32_t position;
    // The byte under the reader afterwards.
    std::uint8_t current;
};

TEST(HeaderLine, RejectedHeadersReportMessageAndPosition)
{
    const std::string literalError = "'#Tarvex 2' expected";
    const std::string commaError = "',' expected";
    const std::string vError = "'v' expected";
    const std::string digitsError = "2-digit natural number expected";
    const std::string mismatch = "Major Version number of Compiler (=07) does not match";
    const std::string tooLow = "Major Version number of Compiler (=07) too low";
    const std::vector<HeaderCase> cases = {
        {"#Tarvex 3\r\n", literalError, 9, '3'},
        {"#Tarvex 2 v07\r\n", commaError, 11, 'v'},
        {"#Tarvex 2, V07\r\n", vError, 12, 'V'},
        {"#Tarvex 2, v7\r", digitsError, 14, '\r'},
        {"#Tarvex 2, v06\r", mismatch, 15, '\r'},
        {"#Tarvex 2, v08+\r", tooLow, 15, '+'},
        {"#Tarvex 2, v7a\n", digitsError, 14, 'a'},
        {"#Tarvex 2, v 07\n", digitsError, 13, ' '},
        {"#Tarv", literalError, 6, 0},
        {"#tarvex 2\n", literalError, 2, 't'},
        {"#", literalError, 2, 0},
        {"#Tarvex 2,", vError, 11, 0},
        {"#Tarvex 2, v0", digitsError, 14, 0},
        {"#Tarvex 2, v08", mismatch, 15, 0},
        {"#Tarvex 2, v70+", tooLow, 15, '+'},
        {"#Tarvex 2 ! comment\n", commaError, 11, '!'},
        // A byte 0 is no character of the header.
        {std::string("#Tar\0vex 2\n", 11), literalError, 5, 0},
        {std::string("#Tarvex 2, v0\0" "7\n", 16), digitsError, 14, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE("source: " + c.source);
        std::stringbuf buffer(c.source, std::ios::in | std::ios::binary);
        SourceReader reader(&buffer);
        EXPECT_EQ(checkHeaderLine(reader), c.message);
        EXPECT_EQ(reader.readCount(), c.position);
        EXPECT_EQ(reader.current(), c.current);
    }
}

TEST(HeaderLine, AcceptedHeadersLeaveTheLineEndForTheLexer)
{
    const std::vector<HeaderCase> cases = {
        // No header line: nothing consumed.
        {"", "", 1, 0},
        {"x = 1\n", "", 1, 'x'},
        {" #Tarvex 2\n", "", 1, ' '},
        // The literal alone, with blanks, and each line end.
        {"#Tarvex 2\n", "", 10, '\n'},
        {"#Tarvex 2\r\n", "", 10, '\r'},
        {"#Tarvex 2\r", "", 10, '\r'},
        {"#Tarvex 2 \t \n", "", 13, '\n'},
        // The whole file, with no line end at all.
        {"#Tarvex 2", "", 10, 0},
        {"#Tarvex 2  ", "", 12, 0},
        // Version forms.
        {"#Tarvex 2, v07\n", "", 15, '\n'},
        {"#Tarvex 2,v07\n", "", 14, '\n'},
        {"#Tarvex 2 ,v07\n", "", 15, '\n'},
        {"#Tarvex 2 , \tv07\r\n", "", 17, '\r'},
        {"#Tarvex 2, v07+\n", "", 16, '\n'},
        {"#Tarvex 2, v05+\n", "", 16, '\n'},
        {"#Tarvex 2, v00+\n", "", 16, '\n'},
        {"#Tarvex 2, v07", "", 15, 0},
        {"#Tarvex 2, v07+", "", 16, 0},
        // Anything after the version is ignored up to the line end.
        {"#Tarvex 2, v07+ anything ! here\nx", "", 32, '\n'},
        {"#Tarvex 2, v07xyz\r\n", "", 18, '\r'},
        {"#Tarvex 2, v06+ and more", "", 25, 0},
        {"#Tarvex 2\t, v07 extra\n#Tarvex 2x", "", 22, '\n'},
        // A byte 0 ends the header line like the end of the file.
        {std::string("#Tarvex 2 \0, v06\n", 17), "", 11, 0},
        {std::string("#Tarvex 2, v07 a\0b\n", 19), "", 17, 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE("source: " + c.source);
        std::stringbuf buffer(c.source, std::ios::in | std::ios::binary);
        SourceReader reader(&buffer);
        EXPECT_EQ(checkHeaderLine(reader), c.message);
        EXPECT_EQ(reader.readCount(), c.position);
        EXPECT_EQ(reader.current(), c.current);
    }
}

TEST(HeaderLine, CheckRestartsTheReadCount)
{
    std::stringbuf buffer("abc#Tarvex 3", std::ios::in | std::ios::binary);
    SourceReader reader(&buffer);
    reader.advance();
    reader.advance();
    reader.advance();
    EXPECT_EQ(reader.readCount(), 3u);
    EXPECT_EQ(checkHeaderLine(reader), "'#Tarvex 2' expected");
    // Counted from the header check on: '#' is read 1, '3' is read 9.
    EXPECT_EQ(reader.readCount(), 9u);
}

} // namespace
