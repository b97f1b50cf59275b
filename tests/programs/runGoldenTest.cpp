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
// Every example with a model of its own (examples/NAME.model.json) runs the
// same way, expected in tests/run/examples/NAME.expected.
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
const fs::path examplesFolder = fs::path(TARVEX_SOURCE_DIR) / "examples";

// One golden run: the script, its model, options and expectations.
struct Golden {
    fs::path script;
    fs::path model;     // may not exist
    fs::path args;      // may not exist
    fs::path text;      // may not exist
    fs::path expected;
};

// The scripts of tests/run, then every example that has a model beside it
// (examples/NAME.model.json), whose expectations live in tests/run/examples.
std::vector<Golden> goldenRuns()
{
    std::vector<Golden> runs;
    for (const auto& entry : fs::directory_iterator(runFolder)) {
        const fs::path& p = entry.path();
        if (p.extension() != ".bas") continue;
        const std::string stem = p.stem().string();
        runs.push_back({p, runFolder / (stem + ".model.json"), runFolder / (stem + ".args"),
                        runFolder / (stem + ".text"), runFolder / (stem + ".expected")});
    }
    for (const auto& entry : fs::directory_iterator(examplesFolder)) {
        const fs::path& p = entry.path();
        std::string extension = p.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) { return char(c | 0x20); });
        if (extension != ".bas") continue;
        const std::string stem = p.stem().string();
        fs::path model = examplesFolder / (stem + ".model.json");
        if (!fs::exists(model)) continue;
        runs.push_back({p, model, fs::path(), fs::path(), runFolder / "examples" / (stem + ".expected")});
    }
    std::sort(runs.begin(), runs.end(), [](const Golden& a, const Golden& b) { return a.expected < b.expected; });
    return runs;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool present(const fs::path& path) { return !path.empty() && fs::exists(path); }

// The outcome of one run in the form of the .expected files.
std::string runScript(const Golden& golden)
{
    writeFile("script.bas", readFile(golden.script));
    std::string output;
    std::remove("SCRIPT.BIN");
    int compiled = runTool(TARVEXC_PATH, "script.bas SCRIPT.BIN", "compile.txt", output);
    if (compiled != 0 && compiled != 1) return "tarvexc failed:\n" + output;
    std::string arguments = "--trace trace.jsonl";
    // The model is copied beside the image, so that messages name it alike
    // on every machine.
    if (present(golden.model)) {
        writeFile("model.json", readFile(golden.model));
        arguments += " --model model.json";
    }
    if (present(golden.text)) writeFile("expected.txt", readFile(golden.text));
    std::string extra = present(golden.args) ? trimmed(readFile(golden.args)) : std::string();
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
    std::vector<Golden> runs = goldenRuns();
    ASSERT_FALSE(runs.empty());
    for (const Golden& golden : runs) {
        std::string actual = runScript(golden);
        if (update) {
            fs::create_directories(golden.expected.parent_path());
            writeFile(golden.expected, actual);
            continue;
        }
        ASSERT_TRUE(fs::exists(golden.expected)) << golden.expected;
        EXPECT_EQ(actual, readFile(golden.expected)) << golden.script.filename().string();
    }
}

// The skeleton lists each open call of the image once, with its argument
// count from the dictionary and the default answer, and loads as a model.
TEST_F(RunGolden, ModelSkeletonListsTheOpenCallsAndLoads)
{
    writeFile("script.bas", "t = target_open(1, 2, 3)\ntarget_erase t, 1\ntarget_erase t, 2\nx = 1 + t\ndelay 5\n");
    std::string output;
    ASSERT_EQ(runTool(TARVEXC_PATH, "script.bas SCRIPT.BIN", "out.txt", output), 0) << output;
    ASSERT_EQ(runTool(TARVEX_RUN_PATH, "--model-skeleton SCRIPT.BIN", "skeleton.json", output), 0) << output;
    EXPECT_EQ(output, "{\n"
                      "  \"tarvexModel\": 1,\n"
                      "  \"calls\": {\n"
                      "    \"delay\": {\"arguments\": 1, \"always\": null},\n"
                      "    \"target_erase\": {\"arguments\": \"any\", \"always\": null},\n"
                      "    \"target_open\": {\"arguments\": 3, \"always\": 0}\n"
                      "  }\n"
                      "}\n");
    EXPECT_EQ(runTool(TARVEX_RUN_PATH, "--model skeleton.json SCRIPT.BIN", "out.txt", output), 0) << output;
}

// Every script test that compiles runs to an outcome the simulator defines
// (an end, an end with notes, an uncaught error, a stop), never a crash, an
// internal failure or a refused image.
TEST_F(RunGolden, EveryScriptTestRunsToADefinedOutcome)
{
    std::vector<fs::path> scripts;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TARVEX_SOURCE_DIR) / "tests" / "scripts"))
        if (entry.path().extension() == ".bas") scripts.push_back(entry.path());
    std::sort(scripts.begin(), scripts.end());
    int ran = 0;
    for (const fs::path& script : scripts) {
        writeFile("script.bas", readFile(script));
        std::string output;
        std::remove("SCRIPT.BIN");
        int compiled = runTool(TARVEXC_PATH, "script.bas SCRIPT.BIN", "compile.txt", output);
        if (compiled != 0 && compiled != 1) continue;
        ++ran;
        int status = runTool(TARVEX_RUN_PATH,
                             "--assume print,size,dim,throw,sprint,isarray,append --max-steps 20000 SCRIPT.BIN "
                             "2> stderr.txt",
                             "out.txt", output);
        std::string errors = readFile("stderr.txt");
        EXPECT_TRUE(status == 0 || status == 1 || status == 3 || status == 4)
            << script.filename().string() << ": status " << status << "\n" << errors;
        EXPECT_EQ(errors.find("Internal failure"), std::string::npos) << script.filename().string() << errors;
    }
    EXPECT_GT(ran, 20);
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
