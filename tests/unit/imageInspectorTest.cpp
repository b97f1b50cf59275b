// The image inspector: framing checks, the heap walk, the disassembly and the
// hex code lines, on images built by hand in the heap and on damaged copies.
#include "inspect/imageInspector.h"

#include "heap/imageFormat.h"
#include "heap/heap.h"

#include "support/runTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace tarvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- building objects by raw writes -------------------------------------------

std::uint16_t rawObject(std::uint8_t type, std::uint16_t size)
{
    std::uint16_t a = allocateObject(static_cast<std::uint8_t>(type << 4), size, size);
    EXPECT_NE(a, 0);
    return a;
}

std::uint16_t rawByteArray(std::uint8_t type, const Bytes& bytes)
{
    std::uint16_t a = rawObject(type, static_cast<std::uint16_t>((2 + bytes.size() + 1) & ~1u));
    writeHeapByte(static_cast<std::uint16_t>(a + 1), static_cast<std::uint8_t>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        writeHeapByte(static_cast<std::uint16_t>(a + 2 + i), bytes[i]);
    return a;
}

std::uint16_t rawCellArray(std::uint8_t type, const std::vector<Cell>& cells)
{
    std::uint16_t a = rawObject(type, static_cast<std::uint16_t>(2 + 2 * cells.size()));
    writeHeapByte(static_cast<std::uint16_t>(a + 1), static_cast<std::uint8_t>(cells.size()));
    for (std::size_t i = 0; i < cells.size(); ++i)
        writeHeapWord(static_cast<std::uint16_t>(a + 2 + 2 * i), cells[i]);
    return a;
}

std::uint16_t rawBox(Cell cell)
{
    std::uint16_t a = rawObject(typeBox, 4);
    writeHeapWord(static_cast<std::uint16_t>(a + 2), cell);
    return a;
}

std::uint16_t rawInt32(std::int32_t value)
{
    std::uint16_t a = rawObject(typeInt32, 6);
    writeHeapWord(static_cast<std::uint16_t>(a + 2), static_cast<std::uint16_t>(value));
    writeHeapWord(static_cast<std::uint16_t>(a + 4), static_cast<std::uint16_t>(static_cast<std::uint32_t>(value) >> 16));
    return a;
}

// The main program's code: every instruction group and operand form, the
// built-ins without names, a forward and a backward jump.
const Bytes mainCode = {
    0x01,             //  0 header: returns a value, no parameters, no locals
    0x77,             //  1 PUSHI 7
    0x1E, 0x2A,       //  2 CALLB 42 print
    0x51,             //  4 PUSHC 1 "hi\n"
    0x1E, 0x2A,       //  5 CALLB 42 print
    0x62,             //  7 LOADG 2
    0xCF, 0x04, 0x00, //  8 JMPF +4: 11 + 4 = 15
    0x7E, 0x0E,       // 11 PUSHI 14
    0x92,             // 13 STOREG 2
    0x11,             // 14 CALLB 1 "-"
    0x63,             // 15 LOADG 3
    0x30,             // 16 CALL 0
    0xBF, 0x12, 0x00, // 17 JMPB 18: 20 - 18 = 2
    0x1F, 0x5B, 0x01, // 20 CALLB 347 userexception
    0x1A,             // 23 CALLB 10 indexRead
    0x1B,             // 24 CALLB 11 indexWrite
    0x1E, 0x1D,       // 25 CALLB 29 catchValue
    0x12,             // 27 CALLB 2 prefix minus
    0x20,             // 28 CALLB2 0: ID 14 int
    0x7F, 0x80, 0x00, // 29 PUSHI 128
    0x7E, 0xFF,       // 32 PUSHI -1
    0x54,             // 34 PUSHC 4 100000
    0x01,             // 35 RET 1
};

// A procedure with 8 parameters: long header form with its trailer.
const Bytes procCode = {
    0xFE,             // 0 header: long form, no value
    0x41,             // 1 LOADL 1
    0x91,             // 2 STOREG 1
    0xAF, 0x00, 0x00, // 3 JMP +0: 6
    0x00,             // 6 trailer: RET 0
    0x08, 0x00, 0x00, // 7 params 8, locals 0
};

// Addresses of the fixture image, from the allocation order and the sizes:
//   544 main routine, frozen refArray of 5   12 bytes
//   556 main code, byteArray of 36           38
//   594 "hi\n", frozen byteArray of 3         6
//   600 global box holding 3                  4
//   604 box holding the procedure             4
//   608 int32Object 100000                    6
//   614 procedure routine, frozen refArray 2  6
//   620 procedure code, byteArray of 10      12   -> heapUsed 88
constexpr std::uint16_t mainAt = 544, mainCodeAt = 556, textAt = 594, globalAt = 600, procBoxAt = 604,
                        int32At = 608, procAt = 614, procCodeAt = 620;
constexpr std::uint16_t fixtureHeapUsed = 88;

// The file offset of heap address [a].
constexpr std::size_t fileOffset(std::uint16_t a) { return 8u + a - 512u; }

Bytes buildFixtureImage(bool withGarbage = false)
{
    initHeap();
    EXPECT_EQ(rawCellArray(typeFrozenRefArray, {mainCodeAt, textAt, globalAt, procBoxAt, int32At}), mainAt);
    EXPECT_EQ(rawByteArray(typeByteArray, mainCode), mainCodeAt);
    EXPECT_EQ(rawByteArray(typeFrozenByteArray, {'h', 'i', '\n'}), textAt);
    EXPECT_EQ(rawBox(6), globalAt);
    EXPECT_EQ(rawBox(procAt), procBoxAt);
    EXPECT_EQ(rawInt32(100000), int32At);
    EXPECT_EQ(rawCellArray(typeFrozenRefArray, {procCodeAt, procBoxAt}), procAt);
    EXPECT_EQ(rawByteArray(typeByteArray, procCode), procCodeAt);
    if (withGarbage) rawBox(0);
    EXPECT_EQ(heapUsed(), fixtureHeapUsed + (withGarbage ? 4 : 0));
    Ref root = newHandle(mainAt);
    EXPECT_EQ(root.slot, 518);
    return buildImage(root);
}

// Recomputes the CRC after a deliberate change, so that the check behind the
// framing is what sees the damage.
void reseal(Bytes& image)
{
    std::uint32_t crc = crc32Update(0, image.data(), image.size() - 4);
    for (int i = 0; i < 4; ++i) image[image.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

void setWord(Bytes& image, std::size_t offset, std::uint16_t value)
{
    image[offset] = static_cast<std::uint8_t>(value);
    image[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The text with every run of blanks collapsed to one, line by line, so that
// expected lines need not repeat the column widths.
std::vector<std::string> tokenLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string joined;
        for (std::string w; words >> w;) joined += (joined.empty() ? "" : " ") + w;
        lines.push_back(joined);
    }
    return lines;
}

bool hasLine(const std::string& text, const std::string& line)
{
    std::vector<std::string> lines = tokenLines(text);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string allFaults(const ImageInspection& in)
{
    std::string s;
    for (const std::string& f : in.faults) s += f + "\n";
    return s;
}

class ImageInspectorTest : public ::testing::Test {
protected:
    void SetUp() override { image = buildFixtureImage(); }
    ImageInspection inspect(const Bytes& bytes) { return inspectImage(bytes.data(), bytes.size()); }
    Bytes image;
};

// ---- a valid image ------------------------------------------------------------------

TEST_F(ImageInspectorTest, ValidImagePassesEveryCheck)
{
    ASSERT_EQ(image.size(), 48u + fixtureHeapUsed);
    ImageInspection in = inspect(image);
    EXPECT_TRUE(in.valid()) << allFaults(in);
    EXPECT_EQ(in.framing.version, 33);
    EXPECT_EQ(in.framing.formatWord, 0x00010003u);
    EXPECT_EQ(in.framing.root, 518);
    EXPECT_EQ(in.framing.heapUsed, fixtureHeapUsed);
    EXPECT_EQ(in.framing.magic, 0x5D4A98B3u);
    EXPECT_EQ(in.framing.storedCrc, in.framing.computedCrc);
    EXPECT_EQ(in.mainRoutine, mainAt);
    EXPECT_EQ(in.routines, (std::vector<std::uint16_t>{mainAt, procAt}));
    std::vector<std::uint16_t> addresses;
    for (const ImageObject& o : in.objects) addresses.push_back(o.address);
    EXPECT_EQ(addresses, (std::vector<std::uint16_t>{mainAt, mainCodeAt, textAt, globalAt, procBoxAt, int32At,
                                                      procAt, procCodeAt}));
    // The procedure and its box refer to each other: a cycle among routines
    // is what every recursive routine has, and it is valid.
    std::ostringstream out;
    EXPECT_EQ(dumpImage(image.data(), image.size(), false, out), 0);
}

TEST_F(ImageInspectorTest, MainRoutineDisassembly)
{
    ImageInspection in = inspect(image);
    std::vector<std::string> expected = {
        "header 0x01: returns a value, 0 parameters, 0 locals, short form",
        "1 77 PUSHI 7",
        "2 1e 2a CALLB print",
        "4 51 PUSHC 1 ; \"hi\\n\"",
        "5 1e 2a CALLB print",
        "7 62 LOADG 2",
        "8 cf 04 00 JMPF 15",
        "11 7e 0e PUSHI 14",
        "13 92 STOREG 2",
        "14 11 CALLB -",
        "15 63 LOADG 3",
        "16 30 CALL 0",
        "17 bf 12 00 JMPB 2",
        "20 1f 5b 01 CALLB userexception",
        "23 1a CALLB indexRead",
        "24 1b CALLB indexWrite",
        "25 1e 1d CALLB catchValue",
        "27 12 CALLB -unary",
        "28 20 CALLB2 int",
        "29 7f 80 00 PUSHI 128",
        "32 7e ff PUSHI -1",
        "34 54 PUSHC 4 ; 100000",
        "35 01 RET 1",
    };
    EXPECT_EQ(tokenLines(dumpRoutine(in, mainAt)), expected);
}

TEST_F(ImageInspectorTest, LongHeaderFormAndTrailer)
{
    ImageInspection in = inspect(image);
    std::vector<std::string> expected = {
        "header 0xfe: returns no value, 8 parameters, 0 locals, long form",
        "1 41 LOADL 1",
        "2 91 STOREG 1",
        "3 af 00 00 JMP 6",
        "6 00 RET 0",
        "7 08 00 00 trailer",
    };
    EXPECT_EQ(tokenLines(dumpRoutine(in, procAt)), expected);
    EXPECT_EQ(dumpRoutine(in, globalAt), "");
}

TEST_F(ImageInspectorTest, CodeLinesMainFirstThenAddressOrder)
{
    std::ostringstream out;
    EXPECT_EQ(dumpImage(image.data(), image.size(), true, out), 0);
    std::string expected = "01 77 1e 2a 51 1e 2a 62 cf 04 00 7e 0e 92 11 63 30 bf 12 00 1f 5b 01 1a 1b 1e 1d 12 20 "
                           "7f 80 00 7e ff 54 01\n"
                           "fe 41 91 af 00 00 00 08 00 00\n";
    EXPECT_EQ(out.str(), expected);
}

TEST_F(ImageInspectorTest, CodeLinesPutTheRootRoutineFirstWhereverItLies)
{
    // Root the procedure instead and keep the main routine alive in slot 520,
    // taken off the free list: the procedure lies after it, yet comes first.
    setWord(image, fileOffset(518), procAt);
    setWord(image, fileOffset(520), mainAt);
    setWord(image, fileOffset(freeHandleHeadAddress), 522);
    // The root is the main program, which has no local slots: its LOADL 1
    // becomes PUSHI 1.
    const Bytes procCode = {0xfe, 0x41, 0x91};
    auto at = std::search(image.begin(), image.end(), procCode.begin(), procCode.end());
    ASSERT_NE(at, image.end());
    at[1] = 0x71;
    reseal(image);
    std::ostringstream out;
    EXPECT_EQ(dumpImage(image.data(), image.size(), true, out), 0) << out.str();
    EXPECT_EQ(out.str().substr(0, 30), "fe 71 91 af 00 00 00 08 00 00\n");
}

TEST_F(ImageInspectorTest, ListingShowsFramingSlotsAndObjects)
{
    std::ostringstream out;
    ASSERT_EQ(dumpImage(image.data(), image.size(), false, out), 0);
    auto has = [&](const std::string& line) { return hasLine(out.str(), line); };
    EXPECT_TRUE(has("image: 136 bytes"));
    EXPECT_TRUE(has("length 136 = 48 + heapUsed 88 ok"));
    EXPECT_TRUE(has("version 33 ok"));
    EXPECT_TRUE(has("format word 0x00010003 ok"));
    EXPECT_TRUE(has("root 518 ok"));
    EXPECT_TRUE(has("magic 0x5D4A98B3 ok"));
    EXPECT_TRUE(has("freeHandleHead 520"));
    EXPECT_TRUE(has("errorCode 0"));
    EXPECT_TRUE(has("518 used @544 (root)"));
    EXPECT_TRUE(has("520 free next 522"));
    EXPECT_TRUE(has("542 free end"));
    EXPECT_TRUE(has("objects: 8"));
    EXPECT_TRUE(has("@544 frozenRefArray count 5 block 12 [@556, @594, @600, @604, @608]"));
    EXPECT_TRUE(has("@556 byteArray count 36 block 38 code of routine @544"));
    EXPECT_TRUE(has("@594 frozenByteArray count 3 block 6 \"hi\\n\""));
    EXPECT_TRUE(has("@600 box count 1 block 4 3"));
    EXPECT_TRUE(has("@604 box count 1 block 4 @614"));
    EXPECT_TRUE(has("@608 int32Object count 1 block 6 100000"));
    EXPECT_TRUE(has("routine @544 (main)"));
    EXPECT_TRUE(has("routine @614"));
    EXPECT_TRUE(has("image is valid"));
}

TEST(ImageInspectorNames, BuiltinCallsByDictionaryName)
{
    // Each call form with the name its ID carries in the dictionary.
    struct NameCase {
        Bytes bytes;
        const char* line;
    } cases[] = {
        {{0x10}, "1 10 CALLB +"},
        {{0x2D}, "1 2d CALLB2 >>"},
        {{0x29}, "1 29 CALLB2 #23"},
        {{0x12}, "1 12 CALLB -unary"},
        {{0x1E, 0x1D}, "1 1e 1d CALLB catchValue"},
        {{0x1F, 0xA7, 0x00}, "1 1f a7 00 CALLB zqkxw4mt"},
        {{0x1F, 0x80, 0x00}, "1 1f 80 00 CALLB fd_writesubarray"},
        {{0x1F, 0x5B, 0x01}, "1 1f 5b 01 CALLB userexception"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.line);
        initHeap();
        Bytes code = {0x00};
        code.insert(code.end(), c.bytes.begin(), c.bytes.end());
        std::uint16_t codeAt = rawByteArray(typeByteArray, code);
        std::uint16_t routine = rawCellArray(typeFrozenRefArray, {codeAt});
        Bytes image = buildImage(newHandle(routine));
        ImageInspection in = inspectImage(image.data(), image.size());
        EXPECT_TRUE(in.valid()) << allFaults(in);
        std::vector<std::string> lines = tokenLines(dumpRoutine(in, routine));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1], c.line);
    }
}

TEST(ImageInspectorListing, EachOperandShapeInTheStructuredListing)
{
    // The groups the fixture's main routine leaves out, each shape once more,
    // and one faulty operand: the structured listing carries the same texts
    // as the printed one, and a fault stays with its instruction.
    initHeap();
    const Bytes code = {
        0x00,             //  0 header: no value, no parameters, no locals
        0x82,             //  1 STOREL 2
        0x43,             //  2 LOADL 3
        0xDF, 0x04, 0x00, //  3 JMPBF 4: 6 - 4 = 2
        0xEF, 0x00, 0x00, //  6 JMPT 0: 9
        0xFF, 0x09, 0x00, //  9 JMPBT 9: 12 - 9 = 3
        0x3E, 0x0F,       // 12 CALL 15
        0x2D,             // 14 CALLB2 13: ID 27 ">>"
        0x51,             // 15 PUSHC 1 "hi"
        0x52,             // 16 PUSHC 2: no such element
        0x00,             // 17 RET 0
    };
    std::uint16_t codeAt = rawByteArray(typeByteArray, code);
    std::uint16_t text = rawByteArray(typeFrozenByteArray, {'h', 'i'});
    std::uint16_t routine = rawCellArray(typeFrozenRefArray, {codeAt, text});
    Bytes image = buildImage(newHandle(routine));
    ImageInspection in = inspectImage(image.data(), image.size());

    struct Expected {
        std::uint16_t offset;
        Bytes bytes;
        const char* mnemonic;
        const char* operand;
        const char* note;
        const char* fault;
    } const expected[] = {
        {1, {0x82}, "STOREL", "2", "", "STOREL at 1 names local slot 2; the main program has no local slots"},
        {2, {0x43}, "LOADL", "3", "", "LOADL at 2 names local slot 3; the main program has no local slots"},
        {3, {0xDF, 0x04, 0x00}, "JMPBF", "2", "", ""},
        {6, {0xEF, 0x00, 0x00}, "JMPT", "9", "", ""},
        {9, {0xFF, 0x09, 0x00}, "JMPBT", "3", "", ""},
        {12, {0x3E, 0x0F}, "CALL", "15", "", ""},
        {14, {0x2D}, "CALLB2", ">>", "", ""},
        {15, {0x51}, "PUSHC", "1", "\"hi\"", ""},
        {16, {0x52}, "PUSHC", "2", "", "PUSHC at 16 names element 2; the routine has elements 1 to 1"},
        {17, {0x00}, "RET", "0", "", ""},
    };
    std::vector<ListedInstruction> listed = listRoutine(in, routine);
    ASSERT_EQ(listed.size(), std::size(expected));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.offset);
        EXPECT_EQ(listed[i].offset, e.offset);
        EXPECT_EQ(listed[i].bytes, e.bytes);
        EXPECT_EQ(listed[i].mnemonic, e.mnemonic);
        EXPECT_EQ(listed[i].operand, e.operand);
        EXPECT_EQ(listed[i].note, e.note);
        EXPECT_EQ(listed[i].fault, e.fault);
    }
    ASSERT_EQ(in.faults.size(), 3u) << allFaults(in);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(in.faults[i], "routine @" + std::to_string(routine) + ": " + expected[i < 2 ? i : 8].fault);
    // No routine there, or a header that cannot be read: no instructions.
    EXPECT_TRUE(listRoutine(in, text).empty());
    EXPECT_TRUE(listRoutine(in, 0).empty());
}

TEST(ImageInspectorListing, LocalSlotsBelowTheRoutinesSlotCount)
{
    // A function with 1 parameter and 1 other local (header 0x13) has slots
    // 0 and 1; a procedure without any (0x00) has none.
    struct Case {
        Bytes code;
        const char* fault;
    } const cases[] = {
        {{0x13, 0x41, 0x80, 0x01}, ""},
        {{0x13, 0x42, 0x01}, "LOADL at 1 names local slot 2; the routine has slots 0 to 1"},
        {{0x13, 0x8E, 0x05, 0x00}, "STOREL at 1 names local slot 5; the routine has slots 0 to 1"},
        {{0x00, 0x80, 0x00}, "STOREL at 1 names local slot 0; the routine has no local slots"},
    };
    for (const Case& c : cases) {
        initHeap();
        std::uint16_t procCode = rawByteArray(typeByteArray, c.code);
        std::uint16_t proc = rawCellArray(typeFrozenRefArray, {procCode});
        std::uint16_t box = rawBox(proc);
        std::uint16_t mainCode = rawByteArray(typeByteArray, {0x01, 0x61, 0x30});
        std::uint16_t main = rawCellArray(typeFrozenRefArray, {mainCode, box});
        Bytes image = buildImage(newHandle(main));
        ImageInspection in = inspectImage(image.data(), image.size());
        SCOPED_TRACE(c.fault);
        if (*c.fault == 0) {
            EXPECT_TRUE(in.valid()) << allFaults(in);
            continue;
        }
        ASSERT_EQ(in.faults.size(), 1u) << allFaults(in);
        EXPECT_EQ(in.faults[0], "routine @" + std::to_string(proc) + ": " + c.fault);
    }
}

TEST(ImageInspectorValues, ArraysOfEveryKindAndTextEscapes)
{
    initHeap();
    // A word array of 2 (-2, 300), a long array of 1 (-70000), a byte array
    // with a quote, a backslash, a tab and two unprintable bytes.
    std::uint16_t words = rawObject(typeWordArray, 6);
    writeHeapByte(static_cast<std::uint16_t>(words + 1), 2);
    writeHeapWord(static_cast<std::uint16_t>(words + 2), 0xFFFE);
    writeHeapWord(static_cast<std::uint16_t>(words + 4), 300);
    std::uint16_t longs = rawObject(typeLongArray, 6);
    writeHeapByte(static_cast<std::uint16_t>(longs + 1), 1);
    writeHeapWord(static_cast<std::uint16_t>(longs + 2), static_cast<std::uint16_t>(-70000));
    writeHeapWord(static_cast<std::uint16_t>(longs + 4), 0xFFFE);
    std::uint16_t text = rawByteArray(typeByteArray, {'"', '\\', '\t', 0x00, 0xFF, 'a'});
    std::uint16_t weak = rawCellArray(typeWeakArray, {0, 510, text});
    std::uint16_t code = rawByteArray(typeByteArray, {0x01, 0x00});
    std::uint16_t routine = rawCellArray(typeFrozenRefArray, {code, words, longs, weak, text});
    Ref root = newHandle(routine);
    Bytes image = buildImage(root);
    std::ostringstream out;
    EXPECT_EQ(dumpImage(image.data(), image.size(), false, out), 0) << out.str();
    // Addresses: words 544, longs 550, text 556 (8 bytes), weak 564, code 572.
    EXPECT_TRUE(hasLine(out.str(), "@544 wordArray count 2 block 6 [-2, 300]")) << out.str();
    EXPECT_TRUE(hasLine(out.str(), "@550 longArray count 1 block 6 [-70000]")) << out.str();
    EXPECT_TRUE(hasLine(out.str(), "@556 byteArray count 6 block 8 \"\\\"\\\\\\t\\x00\\xffa\"")) << out.str();
    EXPECT_TRUE(hasLine(out.str(), "@564 weakArray count 3 block 8 [0, 255, @556]")) << out.str();
    EXPECT_EQ(text, 556);
    EXPECT_EQ(weak, 564);
}

// ---- faults ---------------------------------------------------------------------------

struct DamageCase {
    const char* what;
    std::size_t offset;     // file offset of the changed byte
    std::uint8_t value;     // its new value
    bool resealed;          // CRC recomputed afterwards
    const char* fault;      // text the (first) fault must contain
};

// Each case changes one byte of the fixture image; with the CRC resealed the
// damage is left for the checks behind the framing to find.
const DamageCase damageCases[] = {
    {"image version", 0, 34, true, "image version 34, expected 33"},
    {"format word", 2, 0x04, true, "format word 0x00010004, expected 0x00010003"},
    {"magic", 48 + 88 - 8, 0xB2, true, "magic 0x5D4A98B2, expected 0x5D4A98B3"},
    {"checksum", 48 + 88 - 1, 0x00, false, "CRC-32 stored 0x00"},
    {"heap byte under the checksum", fileOffset(600) + 2, 8, false, "CRC-32 stored"},
    {"heapUsed against the length", fileOffset(514), 90, true,
     "length 136 does not match heapUsed 90 (expected 138 bytes)"},
    {"root at an object address", 6, 0x20, true, "root 544 is not a handle slot"},
    {"root at an odd address", 6, 0x07, true, "root 519 is not a handle slot"},
    {"root slot on the free list", 6, 0x08, true, "root slot 520 is on the free list"},
    {"root slot pointing into an object", fileOffset(518), 0x22, true, "holds 546, which is no object address"},
    {"root object not a routine", fileOffset(518), 0x58, true, "root object @600 is not a routine"},
    {"errorCode", fileOffset(516), 5, true, "errorCode is 5, an image has 0"},
    {"free list leaving the slots", fileOffset(512), 0x30, true, "free handle list: link 560 is not a handle slot"},
    {"free list cycle", fileOffset(540), 0x08, true, "free handle list: runs in a cycle at slot 520"},
    {"object size past heapUsed", fileOffset(procCodeAt) + 1, 200, true,
     "object @620: byteArray with 200 elements needs 202 bytes, past the end of the object area"},
    {"no header bit", fileOffset(procAt), 0xF0, true, "object @614: no object header here (byte 0xf0)"},
    {"type 8 in a header", fileOffset(procAt), 0x81, true, "object @614: type 8"},
    {"mark bit", fileOffset(procAt), 0xF3, true, "object @614: mark bit set"},
    {"spare bit without room", fileOffset(procCodeAt), 0x45, true, "object @620: the spare-room block size runs past"},
    {"cell outside the heap", fileOffset(mainAt) + 3, 0xFF, true, "object @544: element 0 holds 65324"},
    {"box holding an odd immediate", fileOffset(globalAt) + 2, 7, true, "object @600: holds odd value 7"},
    {"padding byte", fileOffset(textAt) + 5, 1, true, "object @594: the padding byte after the last element is not 0"},
    {"PUSHC past the elements", fileOffset(mainCodeAt) + 2 + 4, 0x55, true,
     "routine @544: PUSHC at 4 names element 5; the routine has elements 1 to 4"},
    {"PUSHC of element 0", fileOffset(mainCodeAt) + 2 + 4, 0x50, true, "PUSHC at 4 names element 0"},
    {"LOADG of a constant", fileOffset(mainCodeAt) + 2 + 7, 0x61, true,
     "routine @544: LOADG at 7 names element 1, which is no global box"},
    {"jump past the code", fileOffset(mainCodeAt) + 2 + 9, 0x7F, true,
     "routine @544: jump at 8 lands on 138, outside the code (1 to 36)"},
    {"jump before the code", fileOffset(mainCodeAt) + 2 + 18, 0x14, true, "jump at 17 lands on 0, outside the code"},
    {"jump into an instruction", fileOffset(mainCodeAt) + 2 + 9, 0x01, true, "jump at 8 lands on 12, inside an instruction"},
    {"unknown built-in", fileOffset(mainCodeAt) + 2 + 21, 0x5C, true, "call of unknown built-in 348 at 20"},
    {"CALLB2 past its range", fileOffset(mainCodeAt) + 2 + 28, 0x2E, true, "call of unknown built-in"},
    {"RET operand", fileOffset(mainCodeAt) + 2 + 35, 0x02, true, "RET at 35 with operand 2"},
    {"instruction past the end", fileOffset(mainCodeAt) + 2 + 35, 0x7F, true,
     "the instruction at 35 runs past the end of the code"},
    {"long header without trailer RET", fileOffset(procCodeAt) + 2 + 6, 0x01, true,
     "routine @614: the long-form trailer does not start with RET 0"},
};

TEST_F(ImageInspectorTest, EachDamageGivesItsFault)
{
    for (const DamageCase& c : damageCases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = image;
        ASSERT_LT(c.offset, damaged.size());
        damaged[c.offset] = c.value;
        if (c.resealed) reseal(damaged);
        ImageInspection in = inspect(damaged);
        ASSERT_FALSE(in.valid());
        EXPECT_NE(in.faults.front().find(c.fault), std::string::npos) << allFaults(in);
        std::ostringstream listing, code;
        EXPECT_EQ(dumpImage(damaged.data(), damaged.size(), false, listing), 2);
        EXPECT_NE(listing.str().find(std::string("Fault: ")), std::string::npos);
        EXPECT_EQ(dumpImage(damaged.data(), damaged.size(), true, code), 2);
        EXPECT_EQ(code.str().substr(0, 7), "Fault: ");
    }
}

TEST_F(ImageInspectorTest, GarbageAndWeakOnlyTargetsAreFaults)
{
    Bytes withGarbage = buildFixtureImage(true);
    ImageInspection in = inspect(withGarbage);
    ASSERT_EQ(in.faults.size(), 1u) << allFaults(in);
    EXPECT_EQ(in.faults[0], "object @632: not reachable from any handle slot (garbage in an image)");

    // A weak array does not keep its target: the string held only weakly is
    // garbage as well (the collector would have cleared the element).
    initHeap();
    std::uint16_t code = rawByteArray(typeByteArray, {0x01});
    std::uint16_t text = rawByteArray(typeFrozenByteArray, {'x'});
    std::uint16_t weak = rawCellArray(typeWeakArray, {text});
    std::uint16_t routine = rawCellArray(typeFrozenRefArray, {code, weak});
    Bytes image2 = buildImage(newHandle(routine));
    in = inspect(image2);
    ASSERT_EQ(in.faults.size(), 1u) << allFaults(in);
    EXPECT_EQ(in.faults[0], "object @" + std::to_string(text) + ": not reachable from any handle slot (garbage in an image)");
}

TEST_F(ImageInspectorTest, DisassemblyMarksFaultsInPlace)
{
    image[fileOffset(mainCodeAt) + 2 + 9] = 0x7F; // JMPF to 138
    reseal(image);
    ImageInspection in = inspect(image);
    std::vector<std::string> lines = tokenLines(dumpRoutine(in, mainAt));
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[6], "8 cf 7f 00 JMPF 138");
    EXPECT_EQ(lines[7], "; fault: jump at 8 lands on 138, outside the code (1 to 36)");
}

TEST_F(ImageInspectorTest, EveryTruncationIsAFault)
{
    for (std::size_t n = 0; n < image.size(); ++n) {
        ImageInspection in = inspect(Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_FALSE(in.valid()) << n;
        std::ostringstream out;
        EXPECT_EQ(dumpImage(image.data(), n, false, out), 2) << n;
    }
    ImageInspection empty = inspectImage(nullptr, 0);
    EXPECT_NE(allFaults(empty).find("truncated: 0 bytes, an image has at least 48"), std::string::npos);
}

TEST_F(ImageInspectorTest, HeapCutShortWithConsistentFramingIsAFault)
{
    // Drop the last [cut] heap bytes, lower heapUsed to match and reseal: the
    // framing is then right, and the heap walk or the references must notice.
    for (std::uint16_t cut = 2; cut <= fixtureHeapUsed; cut = static_cast<std::uint16_t>(cut + 2)) {
        Bytes damaged(image.begin(), image.end() - 8 - cut);
        damaged.insert(damaged.end(), image.end() - 8, image.end());
        setWord(damaged, fileOffset(heapUsedAddress), static_cast<std::uint16_t>(fixtureHeapUsed - cut));
        reseal(damaged);
        ImageInspection in = inspect(damaged);
        EXPECT_FALSE(in.valid()) << cut;
        EXPECT_EQ(in.framing.length, 48u + fixtureHeapUsed - cut);
    }
}

// Random damage must never crash, hang or read outside the buffer (the
// sanitizer build checks the last); unsealed damage is always a fault.
TEST_F(ImageInspectorTest, RandomFlipsAndGarbage)
{
    std::mt19937 random(20240611);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int round = 0; round < 3000; ++round) {
        Bytes damaged = image;
        int flips = 1 + static_cast<int>(below(4));
        for (int i = 0; i < flips; ++i) damaged[below(damaged.size())] ^= static_cast<std::uint8_t>(1 + below(255));
        bool resealed = round % 2 == 0;
        if (resealed) reseal(damaged);
        std::ostringstream listing, code;
        int status = dumpImage(damaged.data(), damaged.size(), false, listing);
        EXPECT_EQ(dumpImage(damaged.data(), damaged.size(), true, code), status);
        EXPECT_TRUE(status == 0 || status == 2);
        if (!resealed && damaged != image) {
            EXPECT_EQ(status, 2) << round;
        }
    }
    for (int round = 0; round < 2000; ++round) {
        // Garbage behind a correct frame, and garbage of any length.
        bool framed = round % 2 == 0;
        std::size_t heapLength = below(400) & ~std::size_t{1};
        Bytes garbage(framed ? 48 + heapLength : below(200));
        for (std::uint8_t& b : garbage) b = static_cast<std::uint8_t>(random());
        if (framed) {
            setWord(garbage, 0, 33);
            setWord(garbage, 2, 3);
            setWord(garbage, 4, 1);
            setWord(garbage, 6, static_cast<std::uint16_t>(518 + 2 * below(13)));
            setWord(garbage, fileOffset(heapUsedAddress), static_cast<std::uint16_t>(heapLength));
            setWord(garbage, fileOffset(errorCodeAddress), 0);
            std::size_t m = garbage.size() - 8;
            setWord(garbage, m, 0x98B3);
            setWord(garbage, m + 2, 0x5D4A);
            reseal(garbage);
        }
        std::ostringstream out;
        int status = dumpImage(garbage.data(), garbage.size(), round % 4 < 2, out);
        EXPECT_TRUE(status == 0 || status == 2);
    }
}

// ---- the command-line tool ------------------------------------------------------------

#if defined(TARVEXDUMP_PATH)
int runTool(const std::string& arguments, std::string& output)
{
    return tarvex::testing::runTool(TARVEXDUMP_PATH, arguments, ::testing::TempDir() + "tarvexdump_out.txt", output);
}

TEST_F(ImageInspectorTest, ToolExitStatusAndOutput)
{
    std::string path = ::testing::TempDir() + "tarvexdump_test.bin";
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    std::string output;
    EXPECT_EQ(runTool("--code \"" + path + "\"", output), 0);
    EXPECT_EQ(output.substr(0, 6), "01 77 ");
    EXPECT_EQ(runTool("\"" + path + "\"", output), 0);
    EXPECT_NE(output.find("image is valid"), std::string::npos);

    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.data()), 40);
    }
    EXPECT_EQ(runTool("\"" + path + "\"", output), 2);
    EXPECT_NE(output.find("Fault: truncated: 40 bytes"), std::string::npos);
    EXPECT_EQ(runTool("\"" + path + ".missing\"", output), 2);
    EXPECT_NE(output.find("Cannot open image file"), std::string::npos);
    EXPECT_EQ(runTool("", output), 2);
    EXPECT_NE(output.find("Usage: tarvexdump [--code] IMAGE"), std::string::npos);
    EXPECT_EQ(runTool("--bogus \"" + path + "\"", output), 2);

    // What is no image file ends in one line and status 2, never in an
    // exception or an endless read: a folder, a device, a file longer than
    // any image.
    {
        std::ofstream file(path, std::ios::binary);
        file << std::string(64529, '\0');
    }
    EXPECT_EQ(runTool("\"" + path + "\"", output), 2);
    EXPECT_EQ(output, "Error: Image file too large " + path + "\n");
    // Without its last separator: before a closing quote a backslash would
    // escape the quote on Windows.
    std::string folder = ::testing::TempDir();
    if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    EXPECT_EQ(runTool("\"" + folder + "\"", output), 2);
    EXPECT_EQ(output, "Error: Cannot read image file " + folder + "\n");
#if !defined(_WIN32)
    EXPECT_EQ(runTool("--code /dev/zero", output), 2);
    EXPECT_EQ(output, "Error: Cannot read image file /dev/zero\n");
#endif
    std::remove(path.c_str());
}
#endif

} // namespace
} // namespace tarvex
