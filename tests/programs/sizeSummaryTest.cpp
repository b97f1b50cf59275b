// The one-line size summary: tarvexdump --summary on an image file and
// tarvexcheck --size on a script give the same figures.
#include "check/sarifReport.h"
#include "inspect/imageSummary.h"
#include "support/runTool.h"
#include "support/scratchFolder.h"
#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarvex::testing::runTool;
using tarvex::testing::writeFile;

TEST(ImageSummary, HeapShareRoundsToOneDecimal)
{
    // Shares of 64512 bytes, by hand: 32256 is a half, 33 bytes are 0.0512%.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0.0%"}, {32, "0.0%"}, {33, "0.1%"}, {1218, "1.9%"}, {32256, "50.0%"}, {64480, "100.0%"}, {64512, "100.0%"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(tarvex::heapShareText(bytes), text) << bytes;
}

// From the image layout: 8 bytes in front of the heap, 8 behind it; the code
// buffers are the header byte and the instructions.
//   main: PUSHC 1, PUSHI 1, CALLB print (2 bytes), PUSHI 5, STOREG 2 -> 1 + 6 = 7 bytes
//   (78-byte image: 62 heap bytes, 0.096% -> 0.1%)
const char* const hello = "print \"hello\"\nx = 5\n";

// The procedure has the longer code: five prints (an argument, a count and
// a two-byte CALLB each) against the main program's one call.
const char* const twoRoutines =
    "procedure blink n\n"
    "  print n\n  print n\n  print n\n  print n\n  print n\n"
    "end\n"
    "blink 3\n";

class SizeSummary : public tarvex::testing::ScratchFolderTest {};

TEST_F(SizeSummary, DumpAndCheckAgree)
{
    writeFile("hello.bas", hello);
    std::string output;
    ASSERT_EQ(runTool(TARVEXC_PATH, "hello.bas", "out.txt", output), 0);
    EXPECT_EQ(runTool(TARVEXDUMP_PATH, "--summary HELLO.BIN", "out.txt", output), 0);
    std::string figures = "78 bytes, fills 62 of the 64512 heap bytes (0.1%), 1 routine, largest ";
    EXPECT_EQ(output.rfind("HELLO.BIN: " + figures + "@", 0), 0u) << output;
    EXPECT_NE(output.find(" with 7 code bytes\n"), std::string::npos) << output;
    EXPECT_EQ(runTool(TARVEXCHECK_PATH, "--size hello.bas", "out.txt", output), 0);
    EXPECT_EQ(output, "hello.bas: image " + figures + "main program with 7 code bytes\n");

    writeFile("blink.bas", twoRoutines);
    EXPECT_EQ(runTool(TARVEXCHECK_PATH, "--size blink.bas", "out.txt", output), 0);
    EXPECT_NE(output.find(", 2 routines, largest procedure blink with "), std::string::npos) << output;
    ASSERT_EQ(runTool(TARVEXC_PATH, "blink.bas", "out.txt", output), 0);
    std::string image = tarvex::testing::readFile("BLINK.BIN");
    EXPECT_EQ(runTool(TARVEXDUMP_PATH, "--summary BLINK.BIN", "out.txt", output), 0);
    EXPECT_NE(output.find(std::to_string(image.size()) + " bytes, fills " + std::to_string(image.size() - 16) +
                          " of the 64512 heap bytes"),
              std::string::npos)
        << output;
}

TEST_F(SizeSummary, FaultsAndScriptsThatDoNotCompile)
{
    writeFile("junk.bin", std::string(100, 'x'));
    std::string output;
    EXPECT_EQ(runTool(TARVEXDUMP_PATH, "--summary junk.bin", "out.txt", output), 2);
    EXPECT_EQ(output.rfind("junk.bin: not a valid image (", 0), 0u) << output;
    EXPECT_EQ(runTool(TARVEXDUMP_PATH, "--summary --code junk.bin", "out.txt", output), 2);
    EXPECT_EQ(output.rfind("Usage: tarvexdump", 0), 0u);

    // No size line for a script that does not compile: its error says why.
    writeFile("bad.bas", "x = (1\n");
    EXPECT_EQ(runTool(TARVEXCHECK_PATH, "--size bad.bas", "out.txt", output), 2);
    EXPECT_EQ(output.find("image"), std::string::npos) << output;
    EXPECT_EQ(output.rfind("bad.bas:1:", 0), 0u) << output;
    // The size line belongs to the text format.
    EXPECT_EQ(runTool(TARVEXCHECK_PATH, "--size --json bad.bas", "out.txt", output), 2);
}

TEST(SarifReport, UrisAndCodePointColumns)
{
    const std::pair<const char*, const char*> uris[] = {
        {"board.bas", "board.bas"},
        {"dir/my board.bas", "dir/my%20board.bas"},
        {"scripts\\prog.bas", "scripts/prog.bas"},
        {"C:\\work\\x.bas", "file:///C:/work/x.bas"},
        {"/abs/#1.bas", "/abs/%231.bas"},
        {"\xD1\x82.bas", "%D1%82.bas"},
    };
    for (const auto& [path, uri] : uris) EXPECT_EQ(tarvex::pathUri(path), uri) << path;

    // "é" is two bytes, "€" three: byte column 4 on line 2 is code point 3.
    std::string text = "a\r\n\xC3\xA9\x78y\nz\xE2\x82\xAC!\n";
    EXPECT_EQ(tarvex::codePointColumn(text, 1, 1), 1u);
    EXPECT_EQ(tarvex::codePointColumn(text, 2, 3), 2u);
    EXPECT_EQ(tarvex::codePointColumn(text, 2, 4), 3u);
    EXPECT_EQ(tarvex::codePointColumn(text, 3, 5), 3u);
    EXPECT_EQ(tarvex::codePointColumn(text, 3, 2), 2u);
}

} // namespace
