// The command line: image names, which files are read and written, the
// output lines and the exit status of whole runs.
#include "driver/diagnostics.h"
#include "heap/imageFormat.h"
#include "driver/run.h"

#include "support/scratchFolder.h"

#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using tarvex::testing::readFile;
using tarvex::testing::writeFile;

namespace fs = std::filesystem;
using namespace tarvex;

TEST(ImageName, IsDerivedFromTheSourceName)
{
    const std::pair<std::string, std::string> cases[] = {
        {"RUN_V07.BAS", "RUN_V07.BIN"},
        {"prog.bas", "PROG.BIN"},
        {"demo.bas", "DEMO.BIN"},
        {"Demo", "DEMO.BIN"},
        {"a.b.c", "A.BIN"},
        {"dir/test.old.bas", "DIR/TEST.BIN"},
        {"./x.bas", ".BIN"},
        {"my_script-1.txt", "MY_SCRIPT-1.BIN"},
        {"caf\xc3\xa9z.bas", "CAF\xc3\xa9Z.BIN"},
        {"", ".BIN"},
    };
    for (const auto& [source, image] : cases) EXPECT_EQ(deriveImageName(source), image) << source;
}

TEST(ImageName, HasNoLengthLimit)
{
    std::string source(100000, 'a');
    EXPECT_EQ(deriveImageName(source + ".bas"), std::string(100000, 'A') + ".BIN");
}

// Each test runs in a fresh empty folder, with the output lines captured.
class Driver : public tarvex::testing::ScratchFolderTest {
protected:
    int run(std::vector<std::string> arguments)
    {
        lines.clear();
        return runCompiler(arguments, [this](std::string_view line) { lines.emplace_back(line); });
    }

    std::vector<std::string> lines;
};

const char goodScript[] = "#Tarvex 2, v07\nx = 1\n";
const char badScript[] = "#Tarvex 2, v07\nx = 1\nx = (\n";
const char warningScript[] = "#Tarvex 2, v07\nlater\nprocedure later\nend\n";

TEST_F(Driver, NoArgumentsCompileTheDefaultScript)
{
    writeFile("RUN_V07.BAS", goodScript);
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(lines.empty());
    std::string image = readFile("RUN_V07.BIN");
    ASSERT_GE(image.size(), 48u);
    EXPECT_EQ(image.substr(0, 6), std::string("\x21\x00\x03\x00\x01\x00", 6));
}

TEST_F(Driver, ArgumentCountsChooseTheFiles)
{
    writeFile("demo.bas", goodScript);
    writeFile("RUN_V07.BAS", goodScript);
    EXPECT_EQ(run({"demo.bas"}), 0);
    EXPECT_TRUE(fs::exists("DEMO.BIN"));
    EXPECT_EQ(run({"demo.bas", "out.img"}), 0);
    EXPECT_TRUE(fs::exists("out.img"));
    EXPECT_EQ(run({"demo.bas", "a", "b"}), 0);
    EXPECT_TRUE(fs::exists("RUN_V07.BIN"));
    EXPECT_EQ(files(), (std::vector<std::string>{"DEMO.BIN", "RUN_V07.BAS", "RUN_V07.BIN", "demo.bas", "out.img"}));
    EXPECT_EQ(readFile("DEMO.BIN"), readFile("out.img"));
}

TEST_F(Driver, ACompileErrorWritesNoImageAndKeepsAnOlderOne)
{
    writeFile("bad.bas", badScript);
    writeFile("BAD.BIN", "older image");
    EXPECT_EQ(run({"bad.bas"}), 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u);
    EXPECT_EQ(readFile("BAD.BIN"), "older image");
}

TEST_F(Driver, AHeaderErrorNamesItsPosition)
{
    writeFile("h.bas", "#Tarvex 2, v06\r\nx = 1\r\n");
    EXPECT_EQ(run({"h.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Error: Major Version number of Compiler (=07) does not match in Line 1, position 15"}));
    EXPECT_FALSE(fs::exists("H.BIN"));
}

TEST_F(Driver, WarningsGiveStatusOneAndAnImage)
{
    writeFile("w.bas", warningScript);
    EXPECT_EQ(run({"w.bas"}), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"Warning: Call of undeclared procedure at line: 2"}));
    EXPECT_TRUE(fs::exists("W.BIN"));
}

TEST_F(Driver, ASourceThatCannotBeOpenedIsReported)
{
    EXPECT_EQ(run({"missing.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Cannot open source file missing.bas"}));
    fs::create_directory("folder.bas");
    EXPECT_EQ(run({"folder.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Cannot open source file folder.bas"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"folder.bas"}));
}

TEST_F(Driver, AnImageThatCannotBeWrittenIsAnError)
{
    writeFile("s.bas", goodScript);
    fs::create_directory("S.BIN");
    EXPECT_EQ(run({"s.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Cannot write image file S.BIN"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"S.BIN", "s.bas"}));
    EXPECT_EQ(run({"s.bas", "no/such/folder/x.bin"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Cannot write image file no/such/folder/x.bin"}));
}

TEST_F(Driver, TheImageNeverOverwritesTheSource)
{
    writeFile("X.BIN", goodScript);
    EXPECT_EQ(run({"X.BIN"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Image file would overwrite the source file X.BIN"}));
    EXPECT_EQ(readFile("X.BIN"), goodScript);
    writeFile("y.bas", goodScript);
    EXPECT_EQ(run({"y.bas", "./y.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Image file would overwrite the source file y.bas"}));
    EXPECT_EQ(readFile("y.bas"), goodScript);
}

// A second argument naming an existing file with the source's extension is
// most likely another script: it is refused and left as it was. Any other
// existing file is an image and is replaced.
TEST_F(Driver, TheImageNeverOverwritesAnotherScript)
{
    struct Case {
        std::string source;
        std::string image;
        bool imageExists;
        bool refused;
    };
    const Case cases[] = {
        {"a.bas", "b.bas", true, true},
        {"a.bas", "B.BAS", true, true},
        {"a.Bas", "sub/c.bAS", true, true},
        {"a.bas", "old.bin", true, false},
        {"a.bas", "new.bas", false, false},
        {"a.bas", "b.bas.bin", true, false},
        {"a.bas", "sub.bas/plain", true, false},
        {"prog", "other", true, false},
        {"a.b.bas", "x.bas", true, true},
        {"a.bas", "b.txt", true, false},
    };
    fs::create_directories("sub");
    fs::create_directories("sub.bas");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.image);
        writeFile(c.source, goodScript);
        fs::remove(c.image);
        if (c.imageExists) writeFile(c.image, "another script\n");
        EXPECT_EQ(run({c.source, c.image}), c.refused ? 2 : 0);
        if (c.refused) {
            EXPECT_EQ(lines, (std::vector<std::string>{"Error: Image file would overwrite a source file " + c.image}));
            EXPECT_EQ(readFile(c.image), "another script\n");
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(readFile(c.image).substr(0, 2), std::string("\x21\x00", 2));
        }
        fs::remove(c.source);
        fs::remove(c.image);
    }
#ifndef _WIN32
    // A link to another script is that script.
    writeFile("a.bas", goodScript);
    writeFile("b.bas", "another script\n");
    fs::create_symlink("b.bas", "link.bas");
    EXPECT_EQ(run({"a.bas", "link.bas"}), 2);
    EXPECT_EQ(readFile("b.bas"), "another script\n");
#endif
    // With one argument the image name is derived and ends in .BIN: an
    // older image of that name is replaced.
    writeFile("p.bin", goodScript);
    writeFile("P.BIN", "older image");
    EXPECT_EQ(run({"p.bin"}), fs::equivalent("p.bin", "P.BIN") ? 2 : 0);
}

#ifndef _WIN32
// A FIFO (like a device) as the image name is written to, never replaced.
TEST_F(Driver, AnImageIntoAFifoKeepsTheFifo)
{
    writeFile("s.bas", goodScript);
    ASSERT_EQ(run({"s.bas", "s.img"}), 0);
    ASSERT_EQ(::mkfifo("pipe", 0644), 0);
    int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(run({"s.bas", "pipe"}), 0);
    EXPECT_TRUE(lines.empty());
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(received, readFile("s.img"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status("pipe")));
}
#endif

TEST_F(Driver, TwoRunsWriteIdenticalImages)
{
    writeFile("p.bas", warningScript);
    EXPECT_EQ(run({"p.bas", "one.bin"}), 1);
    EXPECT_EQ(run({"p.bas", "two.bin"}), 1);
    EXPECT_EQ(readFile("one.bin"), readFile("two.bin"));
}

std::string utf8(std::u8string_view text)
{
    return std::string(text.begin(), text.end());
}

fs::path u8path(std::u8string_view text)
{
    return fs::path(std::u8string(text));
}

// Names outside ASCII and outside any single-byte code page: the source
// opens, the derived image gets the name's bytes with only a..z upper-cased,
// and error lines print the name in UTF-8 as it was given.
TEST_F(Driver, UnicodeFileNames)
{
    const std::u8string_view cases[][2] = {
        {u8"x\u20AC.bas", u8"X\u20AC.BIN"},
        {u8"\u0442\u0435\u0441\u0442.bas", u8"\u0442\u0435\u0441\u0442.BIN"},
        {u8"\u6D4B\u8BD5.bas", u8"\u6D4B\u8BD5.BIN"},
        {u8"d\u00E9j\u00E0 vu.bas", u8"D\u00E9J\u00E0 VU.BIN"},
    };
    for (const auto& [source, image] : cases) {
        writeFile(u8path(source), goodScript);
        EXPECT_EQ(run({utf8(source)}), 0) << utf8(source);
        EXPECT_EQ(lines, std::vector<std::string>{});
        EXPECT_TRUE(fs::exists(u8path(image))) << utf8(image);
        EXPECT_EQ(readFile(u8path(source)), goodScript);
    }
    EXPECT_EQ(run({utf8(u8"x\u20AC.bas"), utf8(u8"\u043E\u0431\u0440\u0430\u0437.bin")}), 0);
    EXPECT_EQ(readFile(u8path(u8"\u043E\u0431\u0440\u0430\u0437.bin")), readFile(u8path(u8"X\u20AC.BIN")));

    EXPECT_EQ(run({utf8(u8"\u043D\u0435\u0442.bas")}), 2);
    EXPECT_EQ(lines, std::vector<std::string>{utf8(u8"Error: Cannot open source file \u043D\u0435\u0442.bas")});
    fs::create_directory(u8path(u8"\u6587\u4EF6.BIN"));
    EXPECT_EQ(run({utf8(u8"\u6D4B\u8BD5.bas"), utf8(u8"\u6587\u4EF6.BIN")}), 2);
    EXPECT_EQ(lines, std::vector<std::string>{utf8(u8"Error: Cannot write image file \u6587\u4EF6.BIN")});
}

// A name that is not UTF-8 is printed as given. On Linux its bytes name the
// file; on Windows no file can have it, and the run ends in a clean error.
TEST_F(Driver, ANameThatIsNotUtf8)
{
    const std::string source = "caf\xE9.bas";
#ifdef _WIN32
    EXPECT_EQ(run({source}), 2);
    EXPECT_EQ(lines, std::vector<std::string>{"Error: Cannot open source file " + source});
#else
    writeFile(source, goodScript);
    EXPECT_EQ(run({source}), 0);
    EXPECT_TRUE(fs::exists("CAF\xE9.BIN"));
#endif
}

// Names differing only in case are one file where the file system ignores
// case (Windows): the image must then never replace the source. Elsewhere
// they are two files and the compilation goes ahead.
TEST_F(Driver, AnImageNameDifferingOnlyInCaseNeverReplacesTheSource)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"prog.bin"}, "PROG.BIN"},            // the derived name
        {{"Prog.bas", "PROG.BAS"}, "PROG.BAS"}, // a given name
    };
    for (const auto& [arguments, image] : cases) {
        const std::string& source = arguments[0];
        writeFile(source, goodScript);
        bool oneFile = fs::exists(image);
        EXPECT_EQ(run(arguments), oneFile ? 2 : 0) << source;
        if (oneFile) {
            EXPECT_EQ(lines, std::vector<std::string>{"Error: Image file would overwrite the source file " + source});
        }
        EXPECT_EQ(readFile(source), goodScript) << source;
    }
#ifdef _WIN32
    EXPECT_EQ(files(), (std::vector<std::string>{"Prog.bas", "prog.bin"}));
#endif
}

#ifdef _WIN32
// A backslash separates folders; the derived image lands beside the source.
TEST_F(Driver, BackslashesSeparateFolders)
{
    fs::create_directory("sub");
    writeFile("sub/prog.bas", goodScript);
    EXPECT_EQ(run({"sub\\prog.bas"}), 0);
    EXPECT_TRUE(fs::exists("sub/PROG.BIN"));
    EXPECT_EQ(run({"sub\\prog.bas", "sub\\out.img"}), 0);
    EXPECT_EQ(readFile("sub/out.img"), readFile("sub/PROG.BIN"));
    EXPECT_EQ(run({"sub\\prog.bas", "SUB\\PROG.BAS"}), 2);
    EXPECT_EQ(lines, std::vector<std::string>{"Error: Image file would overwrite the source file sub\\prog.bas"});
}

// A file held open by someone else (the C runtime shares files for reading
// and writing, not for deletion or renaming) cannot be replaced: a clean
// error, the old image kept, no temporary file left behind.
TEST_F(Driver, AnImageHeldOpenIsKept)
{
    writeFile("held.bas", goodScript);
    writeFile("HELD.BIN", "older image");
    {
        std::ifstream holder("HELD.BIN", std::ios::binary);
        ASSERT_TRUE(holder);
        EXPECT_EQ(run({"held.bas"}), 2);
        EXPECT_EQ(lines, std::vector<std::string>{"Error: Cannot write image file HELD.BIN"});
    }
    EXPECT_EQ(readFile("HELD.BIN"), "older image");
    EXPECT_EQ(files(), (std::vector<std::string>{"HELD.BIN", "held.bas"}));
    EXPECT_EQ(run({"held.bas"}), 0);
    EXPECT_NE(readFile("HELD.BIN"), "older image");
}
#endif

#ifndef _WIN32
// The program itself: exit status and output of the real executable.
TEST_F(Driver, TheExecutableReportsItsStatus)
{
    writeFile("ok.bas", goodScript);
    writeFile("bad.bas", badScript);
    std::string program = TARVEXC_PATH;
    int ok = std::system((program + " ok.bas > ok.out 2> ok.err").c_str());
    int bad = std::system((program + " bad.bas > bad.out 2> bad.err").c_str());
    ASSERT_TRUE(WIFEXITED(ok) && WIFEXITED(bad));
    EXPECT_EQ(WEXITSTATUS(ok), 0);
    EXPECT_EQ(WEXITSTATUS(bad), 2);
    EXPECT_EQ(readFile("ok.out"), "");
    EXPECT_EQ(readFile("bad.out"), "Error: Malformed expression in Line 3\n");
    EXPECT_EQ(readFile("ok.err") + readFile("bad.err"), "");
    EXPECT_TRUE(fs::exists("OK.BIN"));
    EXPECT_FALSE(fs::exists("BAD.BIN"));

    // Names reach the program as they were typed.
    writeFile(u8path(u8"\u6D4B\u8BD5.bas"), goodScript);
    int unicode = std::system((program + " '" + utf8(u8"\u6D4B\u8BD5.bas") + "' > u.out").c_str());
    int missing = std::system((program + " '" + utf8(u8"\u043D\u0435\u0442.bas") + "' > m.out").c_str());
    ASSERT_TRUE(WIFEXITED(unicode) && WIFEXITED(missing));
    EXPECT_EQ(WEXITSTATUS(unicode), 0);
    EXPECT_TRUE(fs::exists(u8path(u8"\u6D4B\u8BD5.BIN")));
    EXPECT_EQ(WEXITSTATUS(missing), 2);
    EXPECT_EQ(readFile("m.out"), utf8(u8"Error: Cannot open source file \u043D\u0435\u0442.bas\n"));
}
#endif

} // namespace
