// Error texts and the exact form of the error, header-error and warning lines.
#include "driver/diagnostics.h"
#include "support/compileHarness.h"

#include <gtest/gtest.h>

namespace {

using namespace tarvex;

// Pins the texts the compiler prints, from single functions up to whole compilations. The first
// tests call the formatting functions directly with chosen codes, lines and positions. The later
// ones compile short scripts through the harness and compare the exit status and the printed
// lines, so they also cover message order and line counting.
TEST(Diagnostics, ErrorTexts)
{
    // Codes 1 to 35 each have a text, and 6 and 22 share one. The last four rows probe 0, the
    // first code past the end and two far larger ones, which must give the fallback text.
    const std::pair<unsigned, const char*> cases[] = {
        {1, "Out of memory"},
        {2, "Root stack overflow"},
        {3, "Null pointer access"},
        {4, "Value out of range"},
        {5, "Division by zero"},
        {6, "Bad number of arguments"},
        {7, "Illegal function"},
        {8, "Illegal array index"},
        {9, "Type fault"},
        {10, "Control-c"},
        {11, "Syntax error"},
        {12, "Line end expected"},
        {13, "'(' expected"},
        {14, "')' expected"},
        {15, "Literal expected"},
        {16, "Identifier expected"},
        {17, "Illegal prefix"},
        {18, "Used binary operation as unary"},
        {19, "Malformed expression"},
        {20, "Binary operator expected"},
        {21, "Unary operator expected"},
        {22, "Bad number of arguments"},
        {23, "\"to\" or \"downto\" expected"},
        {24, "\"endif\" expected"},
        {25, "\"else\", \"elseif\" or \"endif\" expected"},
        {26, "\"end\" expected"},
        {27, "',' expected"},
        {28, "System call expected"},
        {29, "'=' expected"},
        {30, "\"next\" expected"},
        {31, "\"loop\" expected"},
        {32, "Illegal symbol"},
        {33, "Line break expected"},
        {34, "Illegal string literal"},
        {35, "Illegal character literal"},
        {0, "Unknown error number"},
        {36, "Unknown error number"},
        {255, "Unknown error number"},
        {100000, "Unknown error number"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(errorText(code), text) << code;
}

TEST(Diagnostics, LineForms)
{
    EXPECT_EQ(errorLine(19, 3), "Error: Malformed expression in Line 3");
    // The line field is a signed 16-bit number.
    EXPECT_EQ(errorLine(1, 32767), "Error: Out of memory in Line 32767");
    // 32768 does not fit a signed 16-bit number and wraps to 32768 - 65536 = -32768.
    EXPECT_EQ(errorLine(1, 32768), "Error: Out of memory in Line -32768");
    EXPECT_EQ(errorLine(1, 65535), "Error: Out of memory in Line -1");
    EXPECT_EQ(headerErrorLine("',' expected", 11), "Error: ',' expected in Line 1, position 11");
    EXPECT_EQ(headerErrorLine("x", 4000000000u), "Error: x in Line 1, position 4000000000");
    // Warnings print the line unsigned.
    EXPECT_EQ(warningLine("Call of undeclared function", 65535), "Warning: Call of undeclared function at line: 65535");
}

TEST(Diagnostics, WarningsSetTheStatusAndGoThroughTheSink)
{
    tarvex::testing::Compilation run = tarvex::testing::compileText("#Tarvex 2, v07\nx = 1\n\nlater 1\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines, std::vector<std::string>{"Warning: Call of undeclared procedure at line: 4"});
}

// A whole run: the line an error is reported on past 32767 prints negative,
// and a warning that comes first stays printed before the error line.
TEST(Diagnostics, ErrorLinePastLine32767)
{
    std::string script = "#Tarvex 2, v07\nlater\n" + std::string(32765, '\n') + "x = (\n";
    tarvex::testing::Compilation run = tarvex::testing::compileText(script);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Warning: Call of undeclared procedure at line: 2",
                                                   "Error: Malformed expression in Line -32768"}));
}

} // namespace
