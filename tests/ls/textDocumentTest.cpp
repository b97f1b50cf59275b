// Positions: lines end at LF, CR LF or a lone CR; characters count UTF-16
// code units (or bytes when negotiated); a line past the end is no position.
#include "ls/textDocument.h"

#include <gtest/gtest.h>

using namespace tarvex::ls;

TEST(TextDocument, LinesEndAtEveryLineEndForm)
{
    TextDocument document("a\nbb\r\nccc\rd", 1);
    ASSERT_EQ(document.lineCount(), 4u);
    const std::size_t starts[] = {0, 2, 6, 10};
    const std::size_t ends[] = {1, 4, 9, 11};
    for (std::size_t line = 0; line < 4; ++line) {
        EXPECT_EQ(document.lineStart(line), starts[line]) << line;
        EXPECT_EQ(document.lineEnd(line), ends[line]) << line;
    }
    // A final line end opens an empty last line.
    EXPECT_EQ(TextDocument("x\n", 1).lineCount(), 2u);
    EXPECT_EQ(TextDocument("", 1).lineCount(), 1u);
}

TEST(TextDocument, ConvertsPositionsInBothEncodings)
{
    // "ä" is two bytes and one UTF-16 unit; "😀" four bytes and two units.
    TextDocument document("x = \"\xc3\xa4\xf0\x9f\x98\x80\" ! y\nz", 1);
    struct Case {
        Position position;
        PositionEncoding encoding;
        std::size_t offset;
    };
    const Case cases[] = {
        {{0, 5}, PositionEncoding::utf16, 5},  {{0, 6}, PositionEncoding::utf16, 7},
        {{0, 8}, PositionEncoding::utf16, 11}, {{0, 9}, PositionEncoding::utf16, 12},
        {{0, 7}, PositionEncoding::utf8, 7},   {{1, 0}, PositionEncoding::utf16, 17},
        // Past the end of a line: the line end.
        {{0, 99}, PositionEncoding::utf16, 16}, {{1, 99}, PositionEncoding::utf8, 18},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(document.offsetOf(c.position, c.encoding), c.offset) << c.position.line << ":" << c.position.character;
    }
    for (const Case& c : cases) {
        if (c.position.character == 99) continue;
        Position back = document.positionOf(c.offset, c.encoding);
        EXPECT_EQ(back.line, c.position.line);
        EXPECT_EQ(back.character, c.position.character);
    }
    // Inside the surrogate pair: the character's first byte.
    EXPECT_EQ(document.offsetOf({0, 7}, PositionEncoding::utf16), 7u);
    EXPECT_FALSE(document.offsetOf({2, 0}, PositionEncoding::utf16));
}

TEST(TextDocument, RangedChangesReindexLines)
{
    TextDocument document("a\nb\nc", 1);
    document.replace(1, 3, "X\nY\nZ", 2); // "a" + "X\nY\nZ" + "\nc"
    EXPECT_EQ(document.text(), "aX\nY\nZ\nc");
    EXPECT_EQ(document.lineCount(), 4u);
    EXPECT_EQ(document.version(), 2);
    EXPECT_EQ(document.positionOf(document.text().size(), PositionEncoding::utf16).line, 3u);
}
