// tarvexrun on the scripts of tests/run: each NAME.bas is compiled with
// tarvexc and run with tarvexrun; what it prints, its trace and its exit
// status are compared with NAME.expected:
//
//   status N
//   --- output
//   (standard output)
//   --- trace
//   (the JSON lines of --trace)
//   --- stderr
//   (standard error: the error line of an uncaught error, a stop, notes)
//
// Optional beside the script: NAME.model.json (given with --model) and
// NAME.args (further options, one line; "IMAGE" stands for the image path
// when the image is not the last argument) and NAME.text (copied to
// expected.txt, for --expect-text expected.txt). TARVEX_UPDATE_EXPECTATIONS=1
// rewrites the .expected files; review the difference before committing.
#include "support/runTool.h"
#include "support/scratchFolder.h"
#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvex::testing::readFile;
using tarvex::testing::runTool;
using tarvex::testing::writeFile;

const fs::path runFolder = fs::path(TARVEX_SOURCE_DIR) / "tests" / "run";

std::vector<fs::path> goldenScripts()
{
    std::vector<fs::path> scripts;
    for (const auto& entry : fs::directory_iterator(runFolder))
        if (entry.path().extension() == ".bas") scripts.push_back(entry.path());
    std::sort(scripts.begin(), scripts.end());
    return scripts;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The outcome of one run in the form of the .expected files.
std::string runScript(const fs::path& script)
{
    const std::string stem = script.stem().string();
    writeFile("script.bas", readFile(script));
    std::string output;
    int compiled = runTool(TARVEXC_PATH, "script.bas SCRIPT.BIN", "compile.txt", output);
    if (compiled != 0 && compiled != 1) return "tarvexc failed:\n" + output;
    std::string arguments = "--trace trace.jsonl";
    fs::path model = runFolder / (stem + ".model.json");
    // The model is copied beside the image, so that messages name it alike
    // on every machine.
    if (fs::exists(model)) {
        writeFile("model.json", readFile(model));
        arguments += " --model model.json";
    }
    fs::path text = runFolder / (stem + ".text");
    if (fs::exists(text)) writeFile("expected.txt", readFile(text));
    fs::path args = runFolder / (stem + ".args");
    std::string extra = fs::exists(args) ? trimmed(readFile(args)) : std::string();
    if (extra.find("IMAGE") != std::string::npos) arguments += " " + extra.replace(extra.find("IMAGE"), 5, "SCRIPT.BIN");
    else arguments += (extra.empty() ? "" : " " + extra) + " SCRIPT.BIN";
    std::remove("trace.jsonl");
    int status = runTool(TARVEX_RUN_PATH, arguments + " 2> stderr.txt", "out.txt", output);
    std::string trace = readFile("trace.jsonl");
    std::string errors;
    for (char c : readFile("stderr.txt"))
        if (c != '\r') errors += c;
    std::string result = "status " + std::to_string(status) + "\n--- output\n" + output + "--- trace\n" + trace +
                       "--- stderr\n" + errors;
    return result;
}

class RunGolden : public tarvex::testing::ScratchFolderTest {};

TEST_F(RunGolden, EveryScriptGivesItsExpectedRun)
{
    const bool update = std::getenv("TARVEX_UPDATE_EXPECTATIONS") != nullptr;
    std::vector<fs::path> scripts = goldenScripts();
    ASSERT_FALSE(scripts.empty());
    for (const fs::path& script : scripts) {
        std::string actual = runScript(script);
        fs::path expectedPath = script;
        expectedPath.replace_extension(".expected");
        if (update) {
            writeFile(expectedPath, actual);
            continue;
        }
        ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath;
        EXPECT_EQ(actual, readFile(expectedPath)) << script.filename().string();
    }
}

// docs/assumptions.md is what tarvexrun --assumptions prints.
TEST_F(RunGolden, AssumptionsDocumentMatchesTheSimulator)
{
    std::string output;
    ASSERT_EQ(runTool(TARVEX_RUN_PATH, "--assumptions", "out.txt", output), 0);
    const fs::path document = fs::path(TARVEX_SOURCE_DIR) / "docs" / "assumptions.md";
    if (std::getenv("TARVEX_UPDATE_EXPECTATIONS") != nullptr) writeFile(document, output);
    EXPECT_EQ(output, readFile(document)) << "docs/assumptions.md differs: TARVEX_UPDATE_EXPECTATIONS=1 rewrites it";
}

} // namespace
