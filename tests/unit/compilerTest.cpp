// Whole compilations through the library entry: the empty script's image byte
// for byte, nesting and size limits with generated scripts, routine headers
// past the short form, and warnings around errors.
#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "heap/heap.h"
#include "heap/imageFormat.h"
#include "support/compileHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace tarvex;

namespace {

using namespace tarvex::testing;
using CompileRun = Compilation;

const std::string header = "#Tarvex 2, v07\n";

std::string repeat(const std::string& text, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

// ---- the empty script, byte for byte -------------------------------------------
//
// Handle slots: literalPool 518, globalTable 520, the first token line's
// tokens 522 and objects 524, the main routine 526, its code buffer 528.
// compileRoutine releases 528; compileProgram releases 522 then 524; the
// driver releases 518 then 520. Free list: 520 -> 518 -> 524 -> 522 -> 528 ->
// 530 -> ... -> 542 -> 0. After the trimming collection only the routine
// (544: frozen refArray F1, count 1, element 0 = 548) and its code buffer
// (548: byteArray 41, count 1, header byte 01, padding 00) are left.
TEST(CompileProgram, EmptyScriptImageByteForByte)
{
    Bytes heapBytes = {
        0x08, 0x02, // freeHandleHead 520
        0x08, 0x00, // heapUsed 8
        0x00, 0x00, // errorCode
        0x0C, 0x02, // 518 -> 524
        0x06, 0x02, // 520 -> 518
        0x10, 0x02, // 522 -> 528
        0x0A, 0x02, // 524 -> 522
        0x20, 0x02, // 526: the routine at 544
        0x12, 0x02, 0x14, 0x02, 0x16, 0x02, 0x18, 0x02, 0x1A, 0x02, 0x1C, 0x02, 0x1E, 0x02, // 528..540
        0x00, 0x00, // 542 ends the list
        0xF1, 0x01, 0x24, 0x02, // routine
        0x41, 0x01, 0x01, 0x00, // code buffer
    };
    // Framing, heap bytes, magic; pushed byte by byte (GCC 12 at -O3 flags
    // a range insert into a vector of exactly 8 bytes with -Warray-bounds).
    Bytes expected;
    for (std::uint8_t b : {0x21, 0x00, 0x03, 0x00, 0x01, 0x00, 0x0E, 0x02}) expected.push_back(b);
    for (std::uint8_t b : heapBytes) expected.push_back(b);
    for (std::uint8_t b : {0xB3, 0x98, 0x4A, 0x5D}) expected.push_back(b);
    std::uint32_t crc = crc32Update(0, expected.data(), expected.size());
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));

    for (const std::string& text : {std::string(), header, std::string("#Tarvex 2, v07")}) {
        CompileRun run = compileText(text);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_EQ(hex(run.image), hex(expected)) << "source: " << text;
    }
}

// ---- a byte 0 in the source ----------------------------------------------------------

// Inside a literal a byte 0 is a character: the script compiles exactly as
// with the escape \0, and the string in the image holds the byte.
TEST(CompileProgram, ZeroByteInsideALiteralIsACharacter)
{
    CompileRun raw = compileText(std::string("x = \"a\0b\"\n", 10));
    ASSERT_EQ(raw.status, 0);
    EXPECT_TRUE(raw.lines.empty());
    CompileRun escaped = compileText("x = \"a\\0b\"\n");
    ASSERT_EQ(escaped.status, 0);
    EXPECT_EQ(hex(raw.image), hex(escaped.image));

    // Main routine: code, x's global box, then the string (its PUSHC 2).
    ImageView view(raw.image);
    std::uint16_t routine = view.mainRoutine();
    ASSERT_EQ(view.count(routine), 3);
    std::uint16_t literal = view.word(static_cast<std::uint16_t>(view.data(routine) + 4));
    EXPECT_EQ(view.type(literal), typeFrozenByteArray);
    ASSERT_EQ(view.count(literal), 3);
    std::uint16_t data = view.data(literal);
    Bytes text;
    for (std::uint16_t i = 0; i < 3; ++i) text.push_back(view.byte(static_cast<std::uint16_t>(data + i)));
    EXPECT_EQ(hex(text), "61 00 62");

    CompileRun character = compileText(std::string("x = '\0'\n", 8));
    ASSERT_EQ(character.status, 0);
    EXPECT_EQ(hex(character.image), hex(compileText("x = 0\n").image));
}

// Between statements a byte 0 ends the script: nothing after it is read.
TEST(CompileProgram, ZeroByteBetweenStatementsEndsTheScript)
{
    CompileRun expected = compileText(header + "x = 1\n");
    ASSERT_EQ(expected.status, 0);
    for (const std::string& tail : {std::string("\0y = ?\n", 7), std::string("\0\"open", 6)}) {
        CompileRun run = compileText(header + "x = 1\n" + tail);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.lines.empty());
        EXPECT_EQ(hex(run.image), hex(expected.image));
    }
}

// ---- limits -----------------------------------------------------------------------

std::string nestedDo(int depth) { return header + repeat("do\n", depth) + repeat("loop\n", depth); }

// The main block is the first of 500 active blocks: 499 nested loops fit. The
// 500th loop's block would be the 501st; it starts after line 1 + 500 + 1.
TEST(CompileLimits, NestedBlocks)
{
    CompileRun fits = compileText(nestedDo(499));
    EXPECT_EQ(fits.status, 0);
    EXPECT_TRUE(fits.lines.empty());

    CompileRun tooDeep = compileText(nestedDo(500));
    EXPECT_EQ(tooDeep.status, 2);
    EXPECT_EQ(tooDeep.lines, std::vector<std::string>{"Error: Out of memory in Line 502"});

    CompileRun huge = compileText(header + repeat("do\n", 100000));
    EXPECT_EQ(huge.lines, std::vector<std::string>{"Error: Out of memory in Line 502"});
}

// The whole value is the first active compileExpression; each bracket adds one.
TEST(CompileLimits, NestedBrackets)
{
    auto nested = [](int depth) { return header + "x = " + repeat("(", depth) + "1" + repeat(")", depth) + "\n"; };
    CompileRun fits = compileText(nested(499));
    EXPECT_EQ(fits.status, 0);
    ImageView view(fits.image);
    EXPECT_EQ(hex(view.codeOf(view.mainRoutine())), "01 71 91");

    CompileRun tooDeep = compileText(nested(500));
    EXPECT_EQ(tooDeep.lines, std::vector<std::string>{"Error: Out of memory in Line 2"});

    // Long lines of brackets end in a clean error, not a native stack overflow.
    CompileRun openOnly = compileText(header + repeat("(", 30000) + "\n");
    EXPECT_EQ(openOnly.lines, std::vector<std::string>{"Error: Syntax error in Line 2"});
    CompileRun value = compileText(header + "x = " + repeat("(", 30000) + "\n");
    ASSERT_EQ(value.lines.size(), 1u);
    EXPECT_EQ(value.lines[0].rfind("Error: Out of memory in Line ", 0), 0u) << value.lines[0];
}

// A jump spans at most 32767 bytes. Each line "x = 1000" is 4 bytes
// (7F E8 03, 91); in "do" ... "loop" at position 1 the JMPB emitted at count
// n = 1 + 4k has the distance n + 3 - 1 = 4k + 3: k = 8191 gives 32767.
TEST(CompileLimits, JumpDistance)
{
    auto loop = [](int lines) { return header + "do\n" + repeat("x = 1000\n", lines) + "loop\n"; };
    CompileRun fits = compileText(loop(8191));
    EXPECT_EQ(fits.status, 0);
    ImageView view(fits.image);
    Bytes code = view.codeOf(view.mainRoutine());
    ASSERT_EQ(code.size(), 1u + 4 * 8191 + 3);
    EXPECT_EQ(hex(Bytes(code.end() - 3, code.end())), "bf ff 7f");

    CompileRun tooFar = compileText(loop(8192));
    EXPECT_EQ(tooFar.lines, std::vector<std::string>{"Error: Out of memory in Line 8195"});
}

std::string parameterList(int n, const char* prefix)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(prefix) + std::to_string(i);
    return out;
}

// 255 parameters fit the long header; the 256th is refused.
TEST(CompileLimits, ParameterCount)
{
    CompileRun fits = compileText(header + "procedure p " + parameterList(255, "a") + "\nend\nx = p\n");
    EXPECT_EQ(fits.status, 0);
    ImageView view(fits.image);
    std::vector<Bytes> codes = view.routineCodes();
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(hex(codes[1]), "fe 00 ff 00 00");

    CompileRun tooMany = compileText(header + "procedure p " + parameterList(256, "a") + "\nend\n");
    EXPECT_EQ(tooMany.lines, std::vector<std::string>{"Error: Bad number of arguments in Line 2"});
}

// More than 255 other locals: the long form carries the real count.
TEST(CompileLimits, LocalCountBeyondEightBits)
{
    std::string body;
    for (int i = 0; i < 300; ++i) {
        body += 'v';
        body += std::to_string(i);
        body += " = 0\n";
    }
    CompileRun run = compileText(header + "function f(a)\n" + body + "return a\nend\nx = f(1)\n");
    EXPECT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines[0]);
    ImageView view(run.image);
    std::vector<Bytes> codes = view.routineCodes();
    ASSERT_EQ(codes.size(), 2u);
    const Bytes& code = codes[1];
    // Local v0 is slot 1 (after a): 70 81; v14 is slot 15: 70 8F; v299 is
    // slot 300: 70 8F 2C 01.
    EXPECT_EQ(hex(Bytes(code.begin(), code.begin() + 3)), "ff 70 81");
    // ... "return a": 40 01, then the trailer 00, 1 param, 300 locals.
    EXPECT_EQ(hex(Bytes(code.end() - 6, code.end())), "40 01 00 01 2c 01");
}

// ---- warnings and errors together ---------------------------------------------

TEST(CompileDiagnostics, WarningAfterAnErrorIsStillPrinted)
{
    CompileRun run = compileText(header + "x = 2 (3)\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Warning: Call of undeclared function at line: 2",
                                                   "Error: Identifier expected in Line 2"}));
}

TEST(CompileDiagnostics, NoHandleLeaksIntoTheImage)
{
    CompileRun run = compileText(header +
                          "procedure p a\n  print a\nend\nfunction f(b)\n  return b * 2\nend\n"
                          "for i = 1 to 3\n  if f(i) > 2\n    p i\n  else\n  endif\nnext\n");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(ImageView(run.image).freeHandles(), 12);
}

TEST(CompileDiagnostics, ShippedExampleCompilesWithoutWarnings)
{
    std::ifstream in(std::filesystem::path(TARVEX_SOURCE_DIR) / "examples" / "RUN_V07.BAS", std::ios::binary);
    ASSERT_TRUE(in);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CompileRun run = compileText(text);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.lines.empty()) << run.lines[0];
}

} // namespace
