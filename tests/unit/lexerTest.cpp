// The lexer: statements cut into tokens, objects and spacing bits; line
// counting; literals and their errors; the switch to word tokens.
#include "front/lexer.h"

#include "heap/heapCheck.h"
#include "heap/values.h"
#include "support/heapFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace tarvex;

namespace {

// Objects are described as text so that tables can list them:
// "str:<bytes>" for a frozen byte array, "int:<value>" for an integer.
std::string S(const std::string& bytes) { return "str:" + bytes; }
std::string I(std::int64_t value) { return "int:" + std::to_string(value); }

struct Statement {
    std::vector<std::uint16_t> tokens;
    std::vector<std::uint16_t> narrow;
    std::vector<std::uint16_t> wide;
    bool hasWide = false;
    std::vector<std::string> objects;
    std::vector<Cell> objectCells;
    std::uint8_t spacing = 0;
    std::uint16_t line = 0;
    std::uint8_t error = 0;
};

std::string describeObject(Ref objects, std::uint16_t index)
{
    Ref value = readElement(objects, index);
    Cell cell = refCell(value);
    std::string text;
    std::uint8_t type = typeOf(cell);
    if (type == typeFrozenByteArray) {
        std::string bytes;
        for (std::uint16_t i = 0; i < elementCount(value); ++i) bytes.push_back(static_cast<char>(readByteElement(value, i)));
        text = S(bytes);
    } else if (type == typeSmallInt || type == typeInt16 || type == typeInt32) {
        text = I(int32Value(value));
    } else {
        text = "type:" + std::to_string(type);
    }
    releaseRef(value);
    return text;
}

class LexerTest : public ::testing::Test {
protected:
    // A fresh heap and literal pool, and a reader over [text] that has
    // passed the header check.
    void open(const std::string& text)
    {
        initHeap();
        pool = newArray(kindCell, 4, 8);
        setObjectType(pool, typeWeakArray);
        buffer = std::make_unique<std::stringbuf>(text, std::ios::in | std::ios::binary);
        reader = std::make_unique<SourceReader>(buffer.get());
        lineNumber = 0;
        ASSERT_EQ(checkHeaderLine(*reader), "");
    }

    // Lexes the next statement, reads everything back and releases it.
    Statement next()
    {
        int freeBefore = freeSlots();
        TokenLine line;
        lexStatement(*reader, pool, line, lineNumber);
        Statement s;
        s.spacing = line.spacing;
        s.line = lineNumber;
        s.error = errorCode();
        for (std::uint16_t p = 0; tokenAt(line, p) != endToken; ++p) s.tokens.push_back(tokenAt(line, p));
        for (std::uint16_t i = 0; i < elementCount(line.tokens); ++i) s.narrow.push_back(readByteElement(line.tokens, i));
        s.hasWide = static_cast<bool>(line.wideTokens);
        if (s.hasWide) {
            for (std::uint16_t i = 0; i < elementCount(line.wideTokens); ++i) s.wide.push_back(readWordElement(line.wideTokens, i));
        }
        for (std::uint16_t i = 0; i < elementCount(line.objects); ++i) {
            s.objects.push_back(describeObject(line.objects, i));
            s.objectCells.push_back(readCellElement(line.objects, i));
        }
        EXPECT_EQ(errorCode(), s.error) << "reading the token line back raised an error";
        releaseTokenLine(line);
        // The lexer leaks no handle.
        EXPECT_EQ(freeSlots(), freeBefore);
        std::string why;
        EXPECT_TRUE(verifyHeap(&why)) << why;
        return s;
    }

    // Takes all but about [leave] bytes of the object area with one array,
    // so that running out of memory takes few collections.
    void fillHeap(std::uint16_t leave)
    {
        filler = newArray(kindByte, static_cast<std::uint16_t>(objectAreaLimit - heapUsed() - leave), 0);
        ASSERT_TRUE(filler);
    }

    Statement lexFirst(const std::string& text)
    {
        open(text);
        return next();
    }

    Ref pool;
    Ref filler;
    std::unique_ptr<std::stringbuf> buffer;
    std::unique_ptr<SourceReader> reader;
    std::uint16_t lineNumber = 0;
};

// ---- tokens and objects ----------------------------------------------------

struct TokenCase {
    std::string source;
    std::vector<std::uint16_t> tokens;
    std::vector<std::string> objects;
    std::uint8_t error;
};

TEST_F(LexerTest, FirstStatementTokensObjectsAndErrors)
{
    const std::vector<TokenCase> cases = {
        // Keywords only as whole words, in any case.
        {"FOR", {141}, {}, 0},
        {"For", {141}, {}, 0},
        {"for", {141}, {}, 0},
        {"for(", {141, 0}, {}, 0},
        {"FORX", {372}, {S("forx")}, 0},
        {"for_", {372}, {S("for_")}, 0},
        {"for1", {372}, {S("for1")}, 0},
        // A prefix of a longer name is an identifier.
        {"fo", {372}, {S("fo")}, 0},
        {"fo(", {372, 0}, {S("fo")}, 0},
        // Letters that begin no name start identifiers too.
        {"kq", {372}, {S("kq")}, 0},
        {"FooBar_9", {372}, {S("foobar_9")}, 0},
        {"x1", {372}, {S("x1")}, 0},
        {"1x", {373, 374}, {I(1), S("x")}, 0},
        {"zqkxw4mt", {369}, {}, 0},
        {"stm32f4x", {372}, {S("stm32f4x")}, 0},
        // The longest operator wins; a blank splits it.
        {"a<=b", {372, 9, 374}, {S("a"), S("b")}, 0},
        {"a< =b", {372, 7, 11, 374}, {S("a"), S("b")}, 0},
        {"a<>b", {372, 10, 374}, {S("a"), S("b")}, 0},
        {"a<<b>>c", {372, 8, 374, 14, 376}, {S("a"), S("b"), S("c")}, 0},
        {"x>=-1", {372, 13, 5, 375}, {S("x"), I(1)}, 0},
        {"[*+]", {15, 2, 3, 16}, {}, 0},
        {std::string("-\x01", 2), {6}, {}, 0},
        // ':' ends the first statement.
        {"x = 1 : y = 2", {372, 11, 375}, {S("x"), I(1)}, 0},
        // A comment ends the statement.
        {"x ! y z", {372}, {S("x")}, 0},
        // Decimal literals and their limit.
        {"0", {373}, {I(0)}, 0},
        {"007", {373}, {I(7)}, 0},
        {"2147483647", {373}, {I(2147483647)}, 0},
        {"2147483648", {}, {}, 4},
        {"x 99999999999", {372}, {S("x")}, 4},
        {"-5", {5, 373}, {I(5)}, 0},
        // Hexadecimal literals: low 32 bits, signed.
        {"$ff", {373}, {I(255)}, 0},
        {"$FF", {373}, {I(255)}, 0},
        {"$0ff", {373}, {I(255)}, 0},
        {"$ ", {373}, {I(0)}, 0},
        {"$", {373}, {I(0)}, 0},
        {"$100000001", {373}, {I(1)}, 0},
        {"$ffffffff", {373}, {I(-1)}, 0},
        {"$7FFFFFFF", {373}, {I(2147483647)}, 0},
        {"$80000000", {373}, {I(-2147483647 - 1)}, 0},
        {"$1g", {373, 374}, {I(1), S("g")}, 0},
        // String literals keep their case.
        {"\"FoO\"", {373}, {S("FoO")}, 0},
        {"\"\"", {373}, {S("")}, 0},
        {"\"a\\\"b\"", {373}, {S("a\"b")}, 0},
        {"\"a:b!c\"", {373}, {S("a:b!c")}, 0},
        {"\"a\r\nb\"", {373}, {S("a\r\nb")}, 0},
        // Character literals.
        {"'a'", {373}, {I(97)}, 0},
        {"'\\x41'", {373}, {I(65)}, 0},
        {"'\\d065'", {373}, {I(65)}, 0},
        {"'''", {373}, {I(39)}, 0},
        {"'\\''", {373}, {I(39)}, 0},
        {"'\\d255'", {373}, {I(255)}, 0},
        {"''x", {}, {}, 35},
        {"'ab'", {}, {}, 35},
        {"'", {}, {}, 35},
        // Bad escapes drop the literal.
        {"'\\d256'", {}, {}, 34},
        {"\"\\d256\"", {}, {}, 34},
        {"\"\\d2x5\"", {}, {}, 34},
        {"\"\\x4g\"", {}, {}, 34},
        {"\"\\xg4\"", {}, {}, 34},
        {"\"\\q\"", {}, {}, 34},
        {"\"\\N\"", {}, {}, 34},
        {"\"abc\\", {}, {}, 34},
        {"'\\x4", {}, {}, 34},
        {"x \"\\e\"", {372}, {S("x")}, 34},
        // A byte 0 inside a literal is a character; after a backslash it is
        // an escape like no other, and it is no closing apostrophe.
        {std::string("\"a\0b\"", 5), {373}, {S(std::string("a\0b", 3))}, 0},
        {std::string("\"\0\0\"", 4), {373}, {S(std::string(2, '\0'))}, 0},
        {std::string("\"\0:!\n\"", 6), {373}, {S(std::string("\0:!\n", 4))}, 0},
        {std::string("'\0'", 3), {373}, {I(0)}, 0},
        {std::string("\"\\\0\"", 4), {}, {}, 34},
        {std::string("'\\\0'", 4), {}, {}, 34},
        {std::string("\"\\x4\0\"", 6), {}, {}, 34},
        {std::string("\"\\d0\0" "1\"", 7), {}, {}, 34},
        {std::string("'a\0'", 4), {}, {}, 35},
        {std::string("'\0", 2), {}, {}, 35},
        // Continuation marks where no line end follows.
        {"_a", {}, {}, 33},
        {"x _ !c\ny", {372}, {S("x")}, 33},
        {"x _ y", {372}, {S("x")}, 33},
        {"x _ \"s\"", {372}, {S("x")}, 33},
        // Characters that start nothing.
        {"?", {}, {}, 32},
        {"a ?", {372}, {S("a")}, 32},
        {"\x80", {}, {}, 32},
        {"\xff", {}, {}, 32},
        {"\x01", {}, {}, 32},
        {"{", {}, {}, 32},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE("source: " + c.source);
        Statement s = lexFirst(c.source);
        EXPECT_EQ(s.tokens, c.tokens);
        EXPECT_EQ(s.objects, c.objects);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.spacing & 1, 1);
    }
}

TEST_F(LexerTest, EveryEscapeForm)
{
    // \" \' \\ \0 \b \f \n \r \t \x41 \xaF \d065 \d255 \d000
    Statement s = lexFirst("\"\\\"\\'\\\\\\0\\b\\f\\n\\r\\t\\x41\\xaF\\d065\\d255\\d000\"");
    const std::string expected{'"', '\'', '\\', '\0', '\b', '\f', '\n', '\r', '\t', 'A', '\xaf', 'A', '\xff', '\0'};
    ASSERT_EQ(s.error, 0);
    EXPECT_EQ(s.objects, std::vector<std::string>{S(expected)});
}

TEST_F(LexerTest, LiteralsTakeTheSmallestIntegerForm)
{
    Statement s = lexFirst("255 256 32767 32768 $ffff8000 $ffff7fff 'z'");
    ASSERT_EQ(s.error, 0);
    ASSERT_EQ(s.objectCells.size(), 7u);
    EXPECT_TRUE(isImmediate(s.objectCells[0]));
    EXPECT_EQ(typeOf(s.objectCells[1]), typeInt16);
    EXPECT_EQ(typeOf(s.objectCells[2]), typeInt16);
    EXPECT_EQ(typeOf(s.objectCells[3]), typeInt32);
    EXPECT_EQ(typeOf(s.objectCells[4]), typeInt16);
    EXPECT_EQ(typeOf(s.objectCells[5]), typeInt32);
    EXPECT_EQ(s.objectCells[6], 2 * 'z');
    EXPECT_EQ(s.objects, (std::vector<std::string>{I(255), I(256), I(32767), I(32768), I(-32768), I(-32769), I(122)}));
}

// ---- interning ---------------------------------------------------------------

TEST_F(LexerTest, EqualNamesAndStringsShareOneObject)
{
    Statement s = lexFirst("foo \"foo\" FOO \"FOO\" foo");
    ASSERT_EQ(s.error, 0);
    ASSERT_EQ(s.objectCells.size(), 5u);
    EXPECT_EQ(s.objects, (std::vector<std::string>{S("foo"), S("foo"), S("foo"), S("FOO"), S("foo")}));
    EXPECT_EQ(s.objectCells[1], s.objectCells[0]);
    EXPECT_EQ(s.objectCells[2], s.objectCells[0]);
    EXPECT_EQ(s.objectCells[4], s.objectCells[0]);
    EXPECT_NE(s.objectCells[3], s.objectCells[0]);
    EXPECT_EQ(typeOf(s.objectCells[0]), typeFrozenByteArray);
}

// ---- token storage -------------------------------------------------------------

struct StorageCase {
    std::string source;
    std::vector<std::uint16_t> narrow;
    bool hasWide;
    std::vector<std::uint16_t> wide;
};

TEST_F(LexerTest, FirstWideTokenMovesEveryLaterTokenToWordArray)
{
    const std::vector<StorageCase> cases = {
        {"( ) , [ ] = <> do", {0, 1, 4, 15, 16, 11, 10, 87}, false, {}},
        {"zqkxw4mt", {}, true, {369}},
        {"", {}, false, {}},
        {"x", {}, true, {372}},
        {"( x (", {0}, true, {372, 0}},
        {"to", {}, true, {344}},
        {"step 1", {}, true, {281, 373}},
        {"(\"s\")", {0}, true, {373, 1}},
        {"for i = 1 to 2", {141}, true, {372, 11, 375, 344, 377}},
    };
    for (const StorageCase& c : cases) {
        SCOPED_TRACE("source: " + c.source);
        Statement s = lexFirst(c.source);
        ASSERT_EQ(s.error, 0);
        EXPECT_EQ(s.narrow, c.narrow);
        EXPECT_EQ(s.hasWide, c.hasWide);
        EXPECT_EQ(s.wide, c.wide);
        std::vector<std::uint16_t> all = c.narrow;
        all.insert(all.end(), c.wide.begin(), c.wide.end());
        EXPECT_EQ(s.tokens, all);
    }
}

TEST_F(LexerTest, TokenAtReadsBothArraysThenTheEndToken)
{
    open("( x ) y");
    TokenLine line;
    lexStatement(*reader, pool, line, lineNumber);
    ASSERT_FALSE(errorPending());
    EXPECT_EQ(tokenAt(line, 0), 0);
    EXPECT_EQ(tokenAt(line, 1), 372);
    EXPECT_EQ(tokenAt(line, 2), 1);
    EXPECT_EQ(tokenAt(line, 3), 374);
    EXPECT_EQ(tokenAt(line, 4), endToken);
    EXPECT_EQ(tokenAt(line, 0xFFFF), endToken);
    // The direct read and the checked one agree everywhere.
    for (std::uint16_t position : {0, 1, 2, 3, 4, 5, 255, 256, 0xFFFF}) {
        EXPECT_EQ(tokenAt(line, position), tokenAtChecked(line, position)) << position;
    }
    releaseTokenLine(line);
    EXPECT_EQ(tokenAt(line, 0), endToken);
    EXPECT_FALSE(errorPending());

    // Only narrow tokens: past them is the end, with no wide array to ask.
    open("( )");
    lexStatement(*reader, pool, line, lineNumber);
    ASSERT_FALSE(errorPending());
    EXPECT_FALSE(line.wideTokens);
    for (std::uint16_t position : {0, 1, 2, 0xFFFF}) {
        EXPECT_EQ(tokenAt(line, position), tokenAtChecked(line, position)) << position;
    }
    EXPECT_EQ(tokenAt(line, 2), endToken);
    releaseTokenLine(line);
}

// Token places: where each token begins (a literal at its quote, a name at
// its first letter, across a continued line) and where the statement ends
// (its ':', its comment, its line end). Recording them changes no token.
TEST_F(LexerTest, TokenPlacesAndStatementEnds)
{
    const std::string text = "  x = \"a b\" + _\n    $ff : y ! note\nz\r\n";
    auto placesOf = [](const TokenPlaces& places) {
        std::string out;
        for (const SourcePoint& at : places.starts) {
            out += std::to_string(at.line) + ":" + std::to_string(at.column) + "@" + std::to_string(at.offset) + " ";
        }
        const SourcePoint& end = places.end;
        return out + "end " + std::to_string(end.line) + ":" + std::to_string(end.column) + "@" + std::to_string(end.offset);
    };
    open(text);
    std::vector<std::string> seen;
    std::vector<std::vector<std::uint16_t>> plainTokens;
    for (int i = 0; i < 3; ++i) plainTokens.push_back(next().tokens);
    open(text);
    for (int i = 0; i < 3; ++i) {
        TokenLine line;
        TokenPlaces places;
        lexStatement(*reader, pool, line, lineNumber, &places);
        std::vector<std::uint16_t> tokens;
        for (std::uint16_t p = 0; tokenAt(line, p) != endToken; ++p) tokens.push_back(tokenAt(line, p));
        EXPECT_EQ(tokens, plainTokens[i]);
        EXPECT_EQ(places.starts.size(), tokens.size());
        seen.push_back(placesOf(places));
        releaseTokenLine(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "1:3@2 1:5@4 1:7@6 1:13@12 2:5@20 end 2:9@24",
                        "2:11@26 end 2:13@28",
                        "3:1@35 end 3:2@36",
                    }));
}

TEST_F(LexerTest, ReleaseOrderIsTokensWideTokensObjects)
{
    open("x");
    TokenLine line;
    lexStatement(*reader, pool, line, lineNumber);
    ASSERT_TRUE(line.tokens && line.wideTokens && line.objects);
    Ref tokens = line.tokens;
    Ref wide = line.wideTokens;
    Ref objects = line.objects;
    releaseTokenLine(line);
    EXPECT_FALSE(line.tokens || line.wideTokens || line.objects);
    // The free list is a stack: the last one released is on top.
    EXPECT_EQ(freeHandleHead(), objects.slot);
    EXPECT_EQ(readHeapWord(objects.slot), wide.slot);
    EXPECT_EQ(readHeapWord(wide.slot), tokens.slot);
}

// The compiler reads tokens from the native copy the lexer keeps beside the
// heap arrays. After every way a statement can end (complete, with a lexical
// error, with the heap running out before any token or part way through the
// token appends), the copy holds what the arrays hold, position by position.
TEST_F(LexerTest, TokenCopyHoldsWhatTheArraysHold)
{
    struct CopyCase {
        std::string source;
        // 0: a fresh heap; else the bytes left free before lexing.
        std::uint16_t leave;
    };
    const std::string longStatement = "a = b + c * (d - e) + f(g, h) + i[j] + k + l + m + n + o + p + q";
    const std::vector<CopyCase> cases = {
        {"( )", 0},
        {"( x ) y", 0},
        {"print 1, 2, \"s\"", 0},
        {longStatement, 0},
        {"x = 1 + 99999999999 + y", 0},
        {"x = \"a\\q\" + y", 0},
        {"x = 'ab' + y", 0},
        {longStatement, 40},
        {longStatement, 80},
        {longStatement, 120},
        {longStatement, 200},
        {longStatement, 300},
    };
    int failedPartWay = 0;
    for (const CopyCase& c : cases) {
        SCOPED_TRACE("source: " + c.source + " leave " + std::to_string(c.leave));
        open(c.source);
        if (c.leave > 0) fillHeap(c.leave);
        TokenLine line;
        lexStatement(*reader, pool, line, lineNumber);
        std::vector<std::uint16_t> held;
        for (std::uint16_t p = 0; tokenAtChecked(line, p) != endToken; ++p) held.push_back(tokenAtChecked(line, p));
        EXPECT_EQ(line.copy, held);
        for (std::uint16_t p = 0; p <= held.size() + 2; ++p) {
            EXPECT_EQ(tokenAt(line, p), tokenAtChecked(line, p)) << p;
        }
        EXPECT_EQ(tokenAt(line, 0xFFFF), endToken);
        // The object tokens number the elements of objects in order. Each
        // one has its element, except that the last one's append may have
        // failed when the heap ran out.
        const std::uint16_t objectCount = line.objects ? elementCount(line.objects) : 0;
        std::uint16_t nextObject = 0;
        for (std::uint16_t token : held) {
            if (token < firstObjectToken) continue;
            EXPECT_EQ(objectIndex(token), nextObject) << token;
            ++nextObject;
        }
        if (errorCode() == errorOutOfMemory && objectCount + 1 == nextObject) {
            EXPECT_GE(held.back(), firstObjectToken);
        } else {
            EXPECT_EQ(objectCount, nextObject);
        }
        if (errorCode() == errorOutOfMemory && !held.empty()) ++failedPartWay;
        releaseTokenLine(line);
        EXPECT_TRUE(line.copy.empty());
        EXPECT_EQ(tokenAt(line, 0), endToken);
    }
    // The heap runs out part way through the tokens in some of the cases.
    EXPECT_GE(failedPartWay, 2);
}

TEST_F(LexerTest, ArraysGrowWithTheirSpareRoom)
{
    open("a b c d e");
    TokenLine line;
    lexStatement(*reader, pool, line, lineNumber);
    ASSERT_FALSE(errorPending());
    // tokens: created empty with 32 spare bytes and never used.
    EXPECT_EQ(blockSize(refCell(line.tokens)), 2 + 32);
    // wideTokens: created without room; the first word grows it to
    // 4 bytes + 16 spare, which holds the 5 words (12 bytes).
    EXPECT_EQ(elementCount(line.wideTokens), 5);
    EXPECT_EQ(blockSize(refCell(line.wideTokens)), 4 + 16);
    // objects: 2 + 8 spare holds 4 Cells; the fifth grows it to 12 + 8.
    EXPECT_EQ(elementCount(line.objects), 5);
    EXPECT_EQ(blockSize(refCell(line.objects)), 12 + 8);
    releaseTokenLine(line);
}

// ---- spacing -----------------------------------------------------------------

TEST_F(LexerTest, SpacingRecordsBlanksBeforeTheFirstSevenItems)
{
    const std::vector<std::pair<std::string, std::uint8_t>> cases = {
        // Bits 1, 2: blanks before foo and "("; none before 1, ")", the end.
        {"  foo (1)\n", 0x07},
        {"  foo (1)", 0x07},
        {"a", 0x01},
        {"a\n", 0x01},
        {" a \n", 0x07},
        {"a: b", 0x01},
        {"a : b", 0x05},
        {"a \t: b", 0x05},
        {"\n", 0x01},
        {"  \n", 0x03},
        {" ! comment", 0x03},
        {"a ! comment", 0x05},
        {"a b c d e f g h", 0xFD},
        {" a b c d e f g h", 0xFF},
        {"a b c d e f g", 0xFD},
        {"x _\n  y", 0x05},
    };
    for (const auto& [source, spacing] : cases) {
        SCOPED_TRACE("source: " + source);
        Statement s = lexFirst(source);
        ASSERT_EQ(s.error, 0);
        EXPECT_EQ(s.spacing, spacing);
    }
}

// ---- line numbers ----------------------------------------------------------------

struct LineCase {
    std::string source;
    std::vector<std::uint16_t> linesAfterEachCall;
};

TEST_F(LexerTest, LineNumberAfterEachCall)
{
    const std::vector<LineCase> cases = {
        {"a\nb", {1, 2, 3}},
        {"a\r\nb", {1, 2, 3}},
        {"a\rb", {1, 2, 3}},
        {"a\n\rb", {1, 2, 3, 4}},
        // A CR as the last byte is not counted; the end of input is.
        {"a\r", {0, 1, 2}},
        {"a\n\r", {1, 1, 2}},
        {"a\n\n", {1, 2, 3}},
        {"", {1, 2, 3}},
        {"x = 1 : y = 2\n", {0, 1, 2}},
        {"\"a\nb\rc\"\nd", {1, 2, 3}},
        {"x _\n y\nz", {2, 3}},
        {"x _", {2, 3}},
        {"! comment\nx", {1, 2}},
        {"! comment", {1, 2}},
        // A byte 0 outside a literal ends the input.
        {std::string("a\0b\nc", 5), {1, 2, 3}},
        {std::string("! a\0b\nc", 7), {1, 2, 3}},
        {std::string("x\0\"b\nc\"", 7), {1, 2}},
        // Inside a literal it does not: the line after it is read.
        {std::string("\"a\0b\"\nc\nd", 9), {1, 2, 3}},
        {std::string("'\0' \"\0\r\n\"\r\nc", 12), {1, 2, 3}},
        // The first call consumes the header line's end.
        {"#Tarvex 2\nx", {1, 2, 3}},
        {"#Tarvex 2, v07\r\nx\r\n", {1, 2, 3}},
        {"#Tarvex 2", {1, 2}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE("source: " + c.source);
        open(c.source);
        std::vector<std::uint16_t> lines;
        for (std::size_t i = 0; i < c.linesAfterEachCall.size(); ++i) lines.push_back(next().line);
        EXPECT_EQ(lines, c.linesAfterEachCall);
        EXPECT_FALSE(errorPending());
    }
}

TEST_F(LexerTest, StatementsAcrossLinesAndSeparators)
{
    open("x = 1 : y\n  z _\n  w\n\n");
    Statement first = next();
    EXPECT_EQ(first.tokens, (std::vector<std::uint16_t>{372, 11, 375}));
    Statement second = next();
    EXPECT_EQ(second.tokens, std::vector<std::uint16_t>{372});
    EXPECT_EQ(second.objects, std::vector<std::string>{S("y")});
    EXPECT_EQ(second.line, 1);
    Statement third = next();
    EXPECT_EQ(third.tokens, (std::vector<std::uint16_t>{372, 374}));
    EXPECT_EQ(third.objects, (std::vector<std::string>{S("z"), S("w")}));
    EXPECT_EQ(third.line, 3);
    Statement empty = next();
    EXPECT_TRUE(empty.tokens.empty());
    EXPECT_EQ(empty.line, 4);
    Statement atEnd = next();
    EXPECT_TRUE(atEnd.tokens.empty());
    EXPECT_EQ(atEnd.line, 5);
    EXPECT_FALSE(errorPending());
}

// ---- errors ----------------------------------------------------------------------

struct ErrorCase {
    std::string source;
    std::uint8_t error;
    // The line number when the error is raised, and the byte then under the reader.
    std::uint16_t line;
    std::uint8_t current;
};

TEST_F(LexerTest, ErrorsStopTheStatementAndLaterCalls)
{
    const std::vector<ErrorCase> cases = {
        {"a\nb ? c\n", 32, 1, '?'},
        {"a\n\nx _ y\n", 33, 2, 'y'},
        {"\"\\q\" x\n", 34, 0, 'q'},
        {"'ab' x\n", 35, 0, '\''},
        {"12345678901 x\n", 4, 0, '1'},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE("source: " + c.source);
        open(c.source);
        Statement s;
        for (int i = 0; i < 4 && s.error == 0; ++i) s = next();
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.line, c.line);
        EXPECT_EQ(reader->current(), c.current);
        // Later calls give empty statements and leave everything as it is.
        Statement after = next();
        EXPECT_TRUE(after.tokens.empty());
        EXPECT_TRUE(after.objects.empty());
        EXPECT_EQ(after.line, c.line);
        EXPECT_EQ(after.spacing, 0x01);
        EXPECT_EQ(after.error, c.error);
        EXPECT_EQ(reader->current(), c.current);
    }
}

TEST_F(LexerTest, InputEndingInsideAStringExhaustsTheHeap)
{
    // The whole object area is taken by 0 bytes before the string fails.
    Statement s = lexFirst("x = \"abc");
    EXPECT_EQ(s.error, errorOutOfMemory);
    EXPECT_EQ(s.line, 0);
    EXPECT_EQ(s.tokens, (std::vector<std::uint16_t>{372, 11}));

    // A byte 0 inside the quotes is kept and reading goes on; only the real
    // end of the file leaves the string open.
    open(std::string("\n\"a\0b", 5));
    EXPECT_EQ(next().line, 1);
    fillHeap(2000);
    s = next();
    EXPECT_EQ(s.error, errorOutOfMemory);
    EXPECT_EQ(s.line, 1);
    EXPECT_TRUE(s.tokens.empty());
}

TEST_F(LexerTest, ZeroByteEndsTheInputOnlyOutsideLiterals)
{
    open(std::string("x = \"a\0b\" : y = '\0'\nz\0 w ?\n", 27));
    Statement first = next();
    ASSERT_EQ(first.error, 0);
    EXPECT_EQ(first.tokens, (std::vector<std::uint16_t>{372, 11, 375}));
    EXPECT_EQ(first.objects, (std::vector<std::string>{S("x"), S(std::string("a\0b", 3))}));
    EXPECT_EQ(first.line, 0);
    Statement second = next();
    EXPECT_EQ(second.tokens, (std::vector<std::uint16_t>{372, 11, 375}));
    EXPECT_EQ(second.objects, (std::vector<std::string>{S("y"), I(0)}));
    EXPECT_EQ(second.line, 1);
    // The 0 after z stands between tokens: the input ends there, and every
    // later call stays on it (the '?' after it is never read).
    Statement third = next();
    EXPECT_EQ(third.tokens, std::vector<std::uint16_t>{372});
    EXPECT_EQ(third.objects, std::vector<std::string>{S("z")});
    EXPECT_EQ(third.line, 2);
    for (std::uint16_t line = 3; line <= 4; ++line) {
        Statement atEnd = next();
        EXPECT_TRUE(atEnd.tokens.empty());
        EXPECT_EQ(atEnd.line, line);
    }
    EXPECT_EQ(reader->current(), 0);
    EXPECT_FALSE(errorPending());
}

TEST_F(LexerTest, IdentifierTooLongForTheHeapRaisesOutOfMemory)
{
    open("x = " + std::string(5000, 'q') + " y\n");
    fillHeap(2000);
    Statement s = next();
    EXPECT_EQ(s.error, errorOutOfMemory);
    EXPECT_EQ(s.line, 0);
    EXPECT_EQ(s.tokens, (std::vector<std::uint16_t>{372, 11}));
    // Reading stops at the failure: the rest of the name stays unread.
    EXPECT_EQ(reader->current(), 'q');
}

TEST_F(LexerTest, ArbitraryBytesEndInTokensOrACleanError)
{
    // Deterministic pseudo-random inputs built from the bytes and pieces that
    // matter to the lexer; each must end (no hang), release its handles and
    // leave either no error or one of the lexer's codes. A double quote only
    // comes in pieces that end the string (an unterminated string takes the
    // slow out-of-memory path, tested on its own above).
    const std::string bytes = std::string("'\\$_!:\r\n \t09afxdAFz<=>-(") + std::string("\0\x01\x80\xff", 4);
    const std::vector<std::string> pieces = {"\"s\"", "\"\\t\"", "\"\\x4g\"", "\"\\dx\"", "\"\\q\"", "'\"'"};
    std::uint32_t state = 12345;
    auto random = [&state](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % n;
    };
    for (int round = 0; round < 500; ++round) {
        std::string source;
        std::uint32_t length = random(24);
        for (std::uint32_t i = 0; i < length; ++i) {
            std::uint32_t pick = random(static_cast<std::uint32_t>(bytes.size() + pieces.size()));
            if (pick < bytes.size()) {
                source.push_back(bytes[pick]);
            } else {
                source += pieces[pick - bytes.size()];
            }
        }
        SCOPED_TRACE("round " + std::to_string(round) + ": " + testing::PrintToString(source));
        open(source);
        for (int call = 0; call < 40 && reader->current() != 0 && !errorPending(); ++call) next();
        std::uint8_t code = errorCode();
        EXPECT_TRUE(code == 0 || code == 4 || (code >= 32 && code <= 35)) << int(code);
    }
}

} // namespace
