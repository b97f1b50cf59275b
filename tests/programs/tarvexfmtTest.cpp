// tarvexfmt as a user runs it: standard input to standard output, files
// printed, --check naming the files that would change, --write rewriting
// only those, the notes on kept lines, and the exit statuses.
#include "support/runTool.h"
#include "support/scratchFolder.h"
#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using tarvex::testing::readFile;
using tarvex::testing::runTool;
using tarvex::testing::writeFile;

class Tarvexfmt : public tarvex::testing::ScratchFolderTest {};

// Formatting changes only the indentation and the spaces around the equals sign, so the first text
// stands for a file that would change and the second for one already in its final form.
const char* const messy = "do\nx=1\nloop\n";
const char* const tidy = "do\n  x = 1\nloop\n";

TEST_F(Tarvexfmt, FormatsStandardInputToStandardOutput)
{
    writeFile("in.bas", messy);
    std::string output;
    EXPECT_EQ(runTool(TARVEXFMT_PATH, "< in.bas", "out.txt", output), 0);
    EXPECT_EQ(output, tidy);
    // Upper case reaches the keywords do and loop but leaves the name x alone, and the wider
    // indent replaces the default of two spaces.
    EXPECT_EQ(runTool(TARVEXFMT_PATH, "--case=upper --indent=4 < in.bas", "out.txt", output), 0);
    EXPECT_EQ(output, "DO\n    x = 1\nLOOP\n");
}

TEST_F(Tarvexfmt, CheckNamesTheFilesThatWouldChangeAndWritesNothing)
{
    writeFile("a.bas", messy);
    writeFile("b.bas", tidy);
    std::string output;
    // One file that would change is enough for status 1; b.bas is already tidy, so it is not
    // named.
    EXPECT_EQ(runTool(TARVEXFMT_PATH, "--check a.bas b.bas", "out.txt", output), 1);
    EXPECT_EQ(output, "a.bas\n");
    EXPECT_EQ(readFile("a.bas"), messy);
    EXPECT_EQ(runTool(TARVEXFMT_PATH, "--check b.bas", "out.txt", output), 0);
    EXPECT_EQ(output, "");
}

TEST_F(Tarvexfmt, WriteRewritesTheFilesThatChange)
{
    writeFile("a.bas", messy);
    writeFile("b.bas", tidy);
    std::string output;
    EXPECT_EQ(runTool(TARVEXFMT_PATH, "--write a.bas b.bas", "out.txt", output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(readFile("a.bas"), tidy);
    EXPECT_EQ(readFile("b.bas"), tidy);
    // out.txt comes from runTool's own redirection. The exact list also shows that --write leaves
    // no temporary or backup file behind.
    EXPECT_EQ(files(), (std::vector<std::string>{"a.bas", "b.bas", "out.txt"}));
}

TEST_F(Tarvexfmt, PrintsFilesAndNotesKeptLines)
{
    writeFile("a.bas", "x=1\ny = 1 # 2\n");
    std::string output;
    EXPECT_EQ(runTool(TARVEXFMT_PATH, "a.bas 2> err.txt", "out.txt", output), 0);
    EXPECT_EQ(output, "x = 1\ny = 1 # 2\n");
    EXPECT_NE(readFile("err.txt").find("a.bas:2: note: statement line kept as written"), std::string::npos);
}

TEST_F(Tarvexfmt, WrongCommandLinesAndMissingFilesExitWithTwo)
{
    std::string output;
    for (const char* arguments : {"--case=title x.bas", "--indent=17 x.bas", "--indent=a x.bas", "--frobnicate"}) {
        SCOPED_TRACE(arguments);
        // A file that cannot be read gives status 2 as well, and x.bas does not exist here; the
        // usage text checked next is what tells a refused command line from a missing file.
        EXPECT_EQ(runTool(TARVEXFMT_PATH, std::string(arguments) + " 2> err.txt", "out.txt", output), 2);
        EXPECT_NE(readFile("err.txt").find("usage: tarvexfmt"), std::string::npos);
    }
    EXPECT_EQ(runTool(TARVEXFMT_PATH, "--check missing.bas 2> err.txt", "out.txt", output), 2);
    EXPECT_EQ(readFile("err.txt"), "tarvexfmt: cannot read missing.bas\n");
}

#if !defined(_WIN32)
TEST_F(Tarvexfmt, WriteKeepsPermissionsAndSymbolicLinks)
{
    writeFile("a.bas", messy);
    writeFile("b.bas", messy);
    // Mode 0740 has an execute bit that a newly created file does not normally get, so replacing
    // a.bas with a fresh file without copying its mode would show.
    std::filesystem::permissions("a.bas", std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
    std::filesystem::create_symlink("b.bas", "link.bas");
    std::string output;
    EXPECT_EQ(runTool(TARVEXFMT_PATH, "--write a.bas link.bas", "out.txt", output), 0);
    EXPECT_EQ(readFile("a.bas"), tidy);
    EXPECT_EQ(std::filesystem::status("a.bas").permissions(),
              std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
    // Renaming a new file over link.bas would turn the link into a regular file and leave b.bas
    // messy; both checks together rule that out.
    EXPECT_TRUE(std::filesystem::is_symlink("link.bas"));
    EXPECT_EQ(readFile("b.bas"), tidy);
}

TEST_F(Tarvexfmt, AnOutputThatCannotBeWrittenExitsWithTwo)
{
    writeFile("a.bas", messy);
    // The last case would give status 1 for the messy file if its name could be printed, so the
    // failed write has to win over the check's own result.
    for (const char* arguments : {"a.bas", "< a.bas", "--check < a.bas", "--check a.bas"}) {
        SCOPED_TRACE(arguments);
        // Writes to /dev/full fail as on a full disk. runTool does not fit here: it reads its
        // output file back to the end, and /dev/full yields zero bytes without end.
        std::string command =
            "\"" + std::string(TARVEXFMT_PATH) + "\" " + arguments + " 2> err.txt > /dev/full";
        int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 2);
        EXPECT_EQ(readFile("err.txt"), "tarvexfmt: cannot write standard output\n");
    }
}
#endif

} // namespace
