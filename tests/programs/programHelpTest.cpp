// Every program answers --help with a usage that lists each of its options,
// and --version with its name and the project's version; tarvexc's command
// line stays one of file names.
#include "support/runTool.h"
#include "support/scratchFolder.h"
#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using tarvex::testing::readFile;
using tarvex::testing::runTool;
using tarvex::testing::writeFile;

struct Program {
    const char* name;
    std::string path;
    std::vector<std::string> options;  // every option the program takes
};

std::vector<Program> programs()
{
    std::vector<Program> list = {
        {"tarvexc", TARVEXC_PATH, {"SOURCE", "IMAGE", "-h", "--help", "--version"}},
        {"tarvexdump", TARVEXDUMP_PATH, {"--code", "--source", "--summary", "-h", "--help", "--version"}},
        {"tarvexref", TARVEXREF_PATH, {"--check", "--textmate", "--vim", "-h", "--help", "--version"}},
        {"tarvexrun", TARVEX_RUN_PATH,
         {"--model", "--assume", "--trace", "--globals", "--max-steps", "--max-depth", "--strict", "--expect-text",
          "--expect-trace", "--source", "--model-skeleton", "--assumptions", "-h", "--help", "--version"}},
        {"tarvexcheck", TARVEXCHECK_PATH,
         {"--format", "text", "json", "sarif", "--json", "--size", "--disable=", "-h", "--help", "--version"}},
    };
#ifdef TARVEXLS_PATH
    list.push_back({"tarvexls", TARVEXLS_PATH, {"--stdio", "-h", "--help", "--version"}});
#endif
    return list;
}

class ProgramCommandLine : public tarvex::testing::ScratchFolderTest {};

TEST_F(ProgramCommandLine, HelpListsEveryOptionAndVersionNamesTheProgram)
{
    for (const Program& program : programs()) {
        SCOPED_TRACE(program.name);
        std::string help;
        EXPECT_EQ(runTool(program.path, "--help", "out.txt", help), 0);
        EXPECT_TRUE(help.rfind("Usage: ", 0) == 0 || help.rfind("usage: ", 0) == 0) << help;
        EXPECT_NE(help.find(program.name), std::string::npos);
        for (const std::string& option : program.options) {
            EXPECT_NE(help.find(option), std::string::npos) << option << " missing from\n" << help;
        }
        std::string shortHelp;
        EXPECT_EQ(runTool(program.path, "-h", "out.txt", shortHelp), 0);
        EXPECT_EQ(shortHelp, help);
        std::string version;
        EXPECT_EQ(runTool(program.path, "--version", "out.txt", version), 0);
        EXPECT_EQ(version, std::string(program.name) + " " + TARVEX_VERSION + "\n");
    }
}

const char* const script = "print \"hello\"\nx = 5\n";

// The words are help only when they stand alone and name no file: every
// other command line compiles exactly what it compiled before.
TEST_F(ProgramCommandLine, TarvexcTakesTheWordsAsFileNamesWhereTheyCouldBeOnes)
{
    struct Case {
        const char* arguments;
        int status;
        const char* output;  // empty: no output; "*": the usage
    };
    const Case cases[] = {
        {"--help extra", 2, "Error: Cannot open source file --help\n"},
        {"--version OUT.BIN", 2, "Error: Cannot open source file --version\n"},
        {"--HELP", 2, "Error: Cannot open source file --HELP\n"},
        {"-help", 2, "Error: Cannot open source file -help\n"},
        {"--help a b", 2, "Error: Cannot open source file RUN_V07.BAS\n"},
        {"", 2, "Error: Cannot open source file RUN_V07.BAS\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        std::string output;
        EXPECT_EQ(runTool(TARVEXC_PATH, c.arguments, "out.txt", output), c.status);
        EXPECT_EQ(output, c.output);
    }
    EXPECT_EQ(files(), std::vector<std::string>{"out.txt"});

    // A script named --help is compiled, into --HELP.BIN as any name without a dot.
    writeFile("--help", script);
    std::string output;
    EXPECT_EQ(runTool(TARVEXC_PATH, "--help", "out.txt", output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(readFile("--HELP.BIN").size(), 78u);
    // -h and --version still answer: no file has their names.
    EXPECT_EQ(runTool(TARVEXC_PATH, "-h", "out.txt", output), 0);
    EXPECT_EQ(output.rfind("Usage: tarvexc", 0), 0u);

    // A folder or a dangling link of that name is a file name too, which cannot be opened.
    std::filesystem::create_directory("--version");
    EXPECT_EQ(runTool(TARVEXC_PATH, "--version", "out.txt", output), 2);
    EXPECT_EQ(output, "Error: Cannot open source file --version\n");
#ifndef _WIN32
    std::filesystem::create_symlink("nowhere.bas", "-h");
    EXPECT_EQ(runTool(TARVEXC_PATH, "-h", "out.txt", output), 2);
    EXPECT_EQ(output, "Error: Cannot open source file -h\n");
#endif
}

} // namespace
