// The annotated listing (tarvexdump --source): a small script's whole listing
// with names, labels, folded constants and source lines, worked out by hand
// from the code the compiler emits; the routine that a box holds when a name
// is defined twice; calls through a local; continued lines; a script that is
// not the image's source or does not compile; and the command-line option.
#include "inspect/annotatedListing.h"
#include "inspect/imageInspector.h"
#include "support/compileHarness.h"
#include "support/scriptGenerator.h"

#include "support/runTool.h"

#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

using tarvex::testing::readFile;
using tarvex::testing::writeFile;

using namespace tarvex;
using namespace tarvex::testing;

struct Dump {
    int status = 0;
    std::string text;
};

Dump annotated(const Bytes& image, const std::string& script, const std::string& name = "test.bas")
{
    std::ostringstream out;
    Dump dump;
    dump.status = dumpAnnotatedImage(image.data(), image.size(), script, name, out);
    dump.text = out.str();
    return dump;
}

std::string plainListing(const Bytes& image)
{
    std::ostringstream out;
    dumpImage(image.data(), image.size(), false, out);
    return out.str();
}

// [text] with every "{key}" replaced by its value.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
{
    for (const auto& [key, value] : values) {
        std::string mark = "{" + key + "}";
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Main program, element by element: 1 total, 2 square, 3 n, 4 i, 5 the
// folded string. Code offsets: the for loop's JMP at 11 lands on the store
// at 17 (L2), its increment starts at 14 (L1, the JMPB's target); the if's
// JMPF at 27 lands after the chain at 33 (L3), where "next" adds the JMPB;
// the loop's JMPF at 21 and the break at 30 land after the loop at 36 (L4).
// Labels are numbered in code order. The part of line 4 after the ':' has
// its own source line; "endif" and "next" stand above the code they add.
TEST(AnnotatedListing, SmallScriptInFull)
{
    const std::string script = "function square(x)\n"
                               "  return x * x\n"
                               "end\n"
                               "total = square(3) + 1 : n = 2 * 8\n"
                               "for i = 1 to n\n"
                               "  if i = 4\n"
                               "    break\n"
                               "  endif\n"
                               "next\n"
                               "print \"sum: \" + \"x\", total\n";
    Compilation compiled = compileText(script);
    ASSERT_EQ(compiled.status, 0);
    ImageInspection in = inspectImage(compiled.image.data(), compiled.image.size());
    ASSERT_EQ(in.routines.size(), 2u);
    std::uint16_t square = in.routines[0] == in.mainRoutine ? in.routines[1] : in.routines[0];

    const std::string expected = "source: test.bas, compiles to this image ({size} bytes)\n"
                                 "routine @{main} main program\n"
                                 "  header 0x01: returns a value, 0 parameters, 0 locals, short form\n"
                                 "  globals: 1 total, 2 square, 3 n, 4 i\n"
                                 "   4 | total = square(3) + 1\n"
                                 "        1  62        LOADG   2  ; square\n"
                                 "        2  73        PUSHI   3\n"
                                 "        3  33        CALL    3  ; square with 1 argument, wants a value\n"
                                 "        4  71        PUSHI   1\n"
                                 "        5  10        CALLB   +\n"
                                 "        6  91        STOREG  1  ; total\n"
                                 "   4 | n = 2 * 8\n"
                                 "        7  7e 10     PUSHI   16  ; from 2 * 8\n"
                                 "        9  93        STOREG  3  ; n\n"
                                 "   5 | for i = 1 to n\n"
                                 "       10  71        PUSHI   1\n"
                                 "       11  af 03 00  JMP     17  ; -> L2\n"
                                 "  L1:\n"
                                 "       14  64        LOADG   4  ; i\n"
                                 "       15  71        PUSHI   1\n"
                                 "       16  10        CALLB   +\n"
                                 "  L2:\n"
                                 "       17  94        STOREG  4  ; i\n"
                                 "       18  64        LOADG   4  ; i\n"
                                 "       19  63        LOADG   3  ; n\n"
                                 "       20  17        CALLB   <=\n"
                                 "       21  cf 0c 00  JMPF    36  ; -> L4\n"
                                 "   6 |   if i = 4\n"
                                 "       24  64        LOADG   4  ; i\n"
                                 "       25  74        PUSHI   4\n"
                                 "       26  14        CALLB   =\n"
                                 "       27  cf 03 00  JMPF    33  ; -> L3\n"
                                 "   7 |     break\n"
                                 "       30  af 03 00  JMP     36  ; -> L4\n"
                                 "  L3:\n"
                                 "   8 |   endif\n"
                                 "   9 | next\n"
                                 "       33  bf 16 00  JMPB    14  ; -> L1\n"
                                 "  L4:\n"
                                 "  10 | print \"sum: \" + \"x\", total\n"
                                 "       36  55        PUSHC   5  ; \"sum: x\" from \"sum: \" + \"x\"\n"
                                 "       37  61        LOADG   1  ; total\n"
                                 "       38  72        PUSHI   2\n"
                                 "       39  1e 2a     CALLB   print\n"
                                 "routine @{square} function square(x)\n"
                                 "  header 0x03: returns a value, 1 parameters, 0 locals, short form\n"
                                 "  local slots: 0 x\n"
                                 "   1 | function square(x)\n"
                                 "   2 |   return x * x\n"
                                 "        1  40        LOADL   0  ; x\n"
                                 "        2  40        LOADL   0  ; x\n"
                                 "        3  13        CALLB   *\n"
                                 "        4  01        RET     1\n"
                                 "   3 | end\n"
                                 "image is valid\n";
    Dump dump = annotated(compiled.image, script);
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.text, filled(expected, {{"size", std::to_string(compiled.image.size())},
                                           {"main", std::to_string(in.mainRoutine)},
                                           {"square", std::to_string(square)}}));
}

// A name defined twice: its box, and so the image, holds the routine
// defined last. A call through a local names the local; a continued line is
// shown whole; a named constant shows its name.
TEST(AnnotatedListing, RedefinitionLocalsContinuedLinesAndNamedConstants)
{
    const std::string script = "function f(a)\n"
                               "  return 1\n"
                               "end\n"
                               "function f(b)\n"
                               "  return b + _\n"
                               "    2\n"
                               "end\n"
                               "procedure show v\n"
                               "  g = global f\n"
                               "  print local g(v)\n"
                               "end\n"
                               "show f(flash)\n";
    Compilation compiled = compileText(script);
    ASSERT_EQ(compiled.status, 0);
    Dump dump = annotated(compiled.image, script);
    EXPECT_EQ(dump.status, 0);
    EXPECT_TRUE(contains(dump.text, " function f(b)\n")) << dump.text;
    EXPECT_FALSE(contains(dump.text, "function f(a)")) << dump.text;
    EXPECT_TRUE(contains(dump.text, "   5 |   return b + _\n   6 |     2\n")) << dump.text;
    EXPECT_TRUE(contains(dump.text, " procedure show v\n")) << dump.text;
    EXPECT_TRUE(contains(dump.text, "  local slots: 0 v, 1 g\n")) << dump.text;
    EXPECT_TRUE(contains(dump.text, "STOREL  1  ; g\n")) << dump.text;
    EXPECT_TRUE(contains(dump.text, "CALL    3  ; g with 1 argument, wants a value\n")) << dump.text;
    EXPECT_TRUE(contains(dump.text, "CALL    3  ; f with 1 argument, wants a value\n")) << dump.text;
    EXPECT_TRUE(contains(dump.text, "CALL    2  ; show with 1 argument\n")) << dump.text;
    EXPECT_TRUE(contains(dump.text, "  ; from flash\n")) << dump.text;
}

// Source lines are the reader's physical lines, whatever ends them; a ':'
// part has its own line; a continued line is shown with its continuation.
TEST(AnnotatedListing, SourceLinesAsTheReaderCountsThem)
{
    struct Case {
        const char* script;
        const char* lines;
    };
    const Case cases[] = {
        {"x = 1\ny = 2\n", "   1 | x = 1\n   2 | y = 2\n"},
        {"x = 1\r\ny = 2\r\n", "   1 | x = 1\n   2 | y = 2\n"},
        {"x = 1\ry = 2\r", "   1 | x = 1\n   2 | y = 2\n"},
        {"\n\n  x = 1 : y = 2  ! two\n", "   3 |   x = 1\n   3 | y = 2  ! two\n"},
        {"x = 1 + _\r\n  2\r\ny = 3\n", "   1 | x = 1 + _\n   2 |   2\n   3 | y = 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Compilation compiled = compileText(c.script);
        ASSERT_EQ(compiled.status, 0);
        std::string sourceLines;
        for (const std::string& line : linesOf(annotated(compiled.image, c.script).text))
            if (line.size() > 6 && line.compare(4, 3, " | ") == 0) sourceLines += line + "\n";
        EXPECT_EQ(sourceLines, c.lines);
    }
}

// A script that is not the image's source: one line that says so, then the
// plain listing, status 2. "x = 1" and "x = 2" give images of the same size
// whose first difference is the PUSHI in the code buffer: routine object
// (6 bytes) at 544, code buffer at 550, its header byte at 552 and the PUSHI
// at 553, which is file offset 8 + 553 - 512.
TEST(AnnotatedListing, ScriptThatIsNotTheSourceGivesThePlainListing)
{
    Compilation compiled = compileText("x = 1\n");
    ASSERT_EQ(compiled.status, 0);
    std::string size = std::to_string(compiled.image.size());

    Dump other = annotated(compiled.image, "x = 2\n", "other.bas");
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.text, "Note: other.bas is not the source of this image: it compiles to " + size +
                              " bytes, the image has " + size + "; first difference at offset 49; listing without source\n" +
                              plainListing(compiled.image));

    Dump longer = annotated(compiled.image, "x = 1\ny = 2\n", "longer.bas");
    EXPECT_EQ(longer.status, 2);
    EXPECT_TRUE(contains(longer.text, "the image has " + size + ";")) << longer.text;

    Dump failing = annotated(compiled.image, "x = 1 div 0\n", "bad.bas");
    EXPECT_EQ(failing.status, 2);
    EXPECT_EQ(failing.text, "Note: bad.bas does not compile (Error: Division by zero in Line 1); listing without "
                            "source\n" +
                                plainListing(compiled.image));

    // A damaged image is no compiler's output either.
    Bytes damaged = compiled.image;
    damaged[49] ^= 1;
    EXPECT_EQ(annotated(damaged, "x = 1\n").status, 2);
}

// ---- annotations only add, and name every variable --------------------------------

// An instruction line: "    <offset>  <bytes>  <MNEMONIC> ..." (and a long
// form's trailer line).
bool isInstructionLine(const std::string& line)
{
    return line.size() > 10 && line.compare(0, 4, "    ") == 0 && line[8] >= '0' && line[8] <= '9';
}

// The annotated listing of a script that compiles: every instruction line of
// the plain listing, in order, begins the annotated one; every routine has a
// title; every load and store of a variable names it; every jump names its
// label, and the label stands in the listing.
void expectAnnotationsOnlyAdd(const std::string& script, const std::string& label)
{
    SCOPED_TRACE(label);
    Compilation compiled = compileText(script);
    if (compiled.status == 2) return;
    Dump dump = annotated(compiled.image, script);
    ASSERT_EQ(dump.status, 0) << dump.text;

    // Instruction lines per routine (by the address its title begins with).
    auto byRoutine = [](const std::vector<std::string>& lines) {
        std::map<std::string, std::vector<std::string>> routines;
        std::string current;
        for (const std::string& line : lines) {
            if (line.rfind("routine @", 0) == 0) current = line.substr(0, line.find(' ', 9));
            else if (isInstructionLine(line)) routines[current].push_back(line);
        }
        return routines;
    };
    std::vector<std::string> lines = linesOf(dump.text);
    for (const std::string& line : lines) {
        if (line.rfind("routine @", 0) == 0) {
            EXPECT_NE(line.find(' ', 9), std::string::npos) << "untitled: " << line;
        }
        if (!isInstructionLine(line)) continue;
        for (const char* named : {"LOADG", "STOREG", "LOADL", "STOREL", "JMP"}) {
            if (line.compare(21, std::string(named).size(), named) == 0) {
                EXPECT_TRUE(contains(line, "  ; ")) << line;
            }
        }
        if (std::size_t arrow = line.find("; -> L"); arrow != std::string::npos) {
            std::string target = "  " + line.substr(arrow + 5) + ":";
            EXPECT_NE(std::find(lines.begin(), lines.end(), target), lines.end()) << line;
        }
    }
    auto plain = byRoutine(linesOf(plainListing(compiled.image)));
    auto annotatedRoutines = byRoutine(lines);
    ASSERT_EQ(annotatedRoutines.size(), plain.size());
    for (const auto& [routine, code] : plain) {
        const std::vector<std::string>& added = annotatedRoutines[routine];
        ASSERT_EQ(added.size(), code.size()) << routine;
        for (std::size_t i = 0; i < code.size(); ++i) EXPECT_EQ(added[i].rfind(code[i], 0), 0u) << code[i];
    }
}

TEST(AnnotatedListing, AnnotationsOnlyAddForScriptTestsExamplesAndGeneratedPrograms)
{
    namespace fs = std::filesystem;
    fs::path root(TARVEX_SOURCE_DIR);
    std::vector<fs::path> files;
    for (const char* folder : {"tests/scripts", "examples"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".bas" || extension == ".BAS")) files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);
    for (const fs::path& file : files) expectAnnotationsOnlyAdd(readFile(file), file.string());

    std::mt19937 random(20261215);
    ScriptGenerator generator(random);
    for (int i = 0; i < 100; ++i) expectAnnotationsOnlyAdd(generator.script(), "program " + std::to_string(i));
    expectAnnotationsOnlyAdd(manyRoutinesScript(40), "routines 40");
}

// ---- the command-line tool ------------------------------------------------------------

#if defined(TARVEXDUMP_PATH)
int runTool(const std::string& arguments, std::string& output)
{
    return tarvex::testing::runTool(TARVEXDUMP_PATH, arguments, ::testing::TempDir() + "tarvexdump_source_out.txt", output);
}

TEST(AnnotatedListing, ToolOption)
{
    const std::string script = "count = 3\nprint count\n";
    Compilation compiled = compileText(script);
    ASSERT_EQ(compiled.status, 0);
    std::string dir = ::testing::TempDir();
    std::string scriptPath = dir + "tarvexdump_source.bas";
    std::string imagePath = dir + "tarvexdump_source.bin";
    writeFile(scriptPath, script);
    writeFile(imagePath, std::string(compiled.image.begin(), compiled.image.end()));
    std::string quotedScript = "\"" + scriptPath + "\"";
    std::string quotedImage = "\"" + imagePath + "\"";

    std::string output;
    EXPECT_EQ(runTool("--source " + quotedScript + " " + quotedImage, output), 0);
    EXPECT_EQ(output, annotated(compiled.image, script, scriptPath).text);
    EXPECT_TRUE(contains(output, "   2 | print count\n")) << output;

    writeFile(scriptPath, "count = 4\nprint count\n");
    EXPECT_EQ(runTool("--source " + quotedScript + " " + quotedImage, output), 2);
    EXPECT_EQ(output.rfind("Note: ", 0), 0u) << output;

    EXPECT_EQ(runTool("--source " + quotedScript + ".missing " + quotedImage, output), 2);
    EXPECT_EQ(output, "Error: Cannot open source file " + scriptPath + ".missing\n");
#if !defined(_WIN32)
    // A folder opens but cannot be read: one error line, no crash.
    std::string folder = dir.substr(0, dir.find_last_not_of('/') + 1);
    EXPECT_EQ(runTool("--source \"" + folder + "\" " + quotedImage, output), 2);
    EXPECT_EQ(output, "Error: Cannot read source file " + folder + "\n");
    EXPECT_EQ(runTool("\"" + folder + "\"", output), 2);
    EXPECT_EQ(output, "Error: Cannot read image file " + folder + "\n");
#endif
    EXPECT_EQ(runTool("--code --source " + quotedScript + " " + quotedImage, output), 2);
    EXPECT_EQ(output, "Usage: tarvexdump [--code] IMAGE\n       tarvexdump --source SCRIPT IMAGE\n");
    EXPECT_EQ(runTool("--source", output), 2);
    EXPECT_EQ(output, "Usage: tarvexdump [--code] IMAGE\n");
    std::remove(scriptPath.c_str());
    std::remove(imagePath.c_str());
}
#endif

} // namespace
