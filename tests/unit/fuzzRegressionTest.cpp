// Every finding of the fuzz targets stays a test: each file under
// tests/fuzz-regressions/compile is compiled, each under
// tests/fuzz-regressions/image inspected and each under
// tests/fuzz-regressions/check checked, by the same checks the fuzz targets
// apply (fuzz/fuzzChecks.h); each under tests/fuzz-regressions/model is
// loaded as a device model, and each under tests/fuzz-regressions/model and
// run is the device model of the small script's run (fuzz/runFuzzChecks.h).
#include "fuzzChecks.h"
#include "runFuzzChecks.h"

#include "run/deviceModel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> casesIn(const char* folder)
{
    std::vector<fs::path> files;
    fs::path root = fs::path(TARVEX_SOURCE_DIR) / "tests" / "fuzz-regressions" / folder;
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::uint8_t* bytesOf(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(FuzzRegressions, CompileFindingsHoldTheRules)
{
    std::vector<fs::path> files = casesIn("compile");
    EXPECT_FALSE(files.empty());
    for (const fs::path& file : files) {
        std::string input = contentsOf(file);
        EXPECT_EQ(tarvex::fuzz::checkCompile(bytesOf(input), input.size()), "") << file.filename();
    }
}

TEST(FuzzRegressions, ImageFindingsHoldTheRules)
{
    std::vector<fs::path> files = casesIn("image");
    EXPECT_FALSE(files.empty());
    for (const fs::path& file : files) {
        std::string input = contentsOf(file);
        EXPECT_EQ(tarvex::fuzz::checkImage(bytesOf(input), input.size()), "") << file.filename();
    }
}

TEST(FuzzRegressions, CheckerFindingsHoldTheRules)
{
    std::vector<fs::path> files = casesIn("check");
    EXPECT_FALSE(files.empty());
    for (const fs::path& file : files) {
        std::string input = contentsOf(file);
        EXPECT_EQ(tarvex::fuzz::checkScriptCheck(bytesOf(input), input.size()), "") << file.filename();
    }
}

TEST(FuzzRegressions, DeviceModelFindingsHoldTheRules)
{
    std::vector<fs::path> files = casesIn("model");
    EXPECT_FALSE(files.empty());
    for (const fs::path& file : files) {
        std::string input = contentsOf(file);
        EXPECT_EQ(tarvex::fuzz::checkDeviceModel(bytesOf(input), input.size()), "") << file.filename();
    }
}

// The model-run findings are bytes that pick a model (modelTextOf); the
// device model findings run the script as well, as the models they are.
TEST(FuzzRegressions, ModelRunFindingsHoldTheRules)
{
    std::vector<fs::path> files = casesIn("run");
    EXPECT_FALSE(files.empty());
    for (const fs::path& file : files) {
        std::string input = contentsOf(file);
        std::string text = tarvex::fuzz::modelTextOf(bytesOf(input), input.size());
        EXPECT_EQ(tarvex::fuzz::checkDeviceModel(bytesOf(text), text.size()), "") << file.filename();
        EXPECT_EQ(tarvex::fuzz::checkModelRun(bytesOf(text), text.size()), "") << file.filename();
    }
    for (const fs::path& file : casesIn("model")) {
        std::string input = contentsOf(file);
        EXPECT_EQ(tarvex::fuzz::checkModelRun(bytesOf(input), input.size()), "") << file.filename();
    }
}

// Any bytes pick a model the reader accepts, so that the model-run target
// runs the script on every input: the kept inputs and a run of generated
// byte strings of every length up to 300.
TEST(FuzzRegressions, EveryByteStringPicksALoadableModel)
{
    std::vector<std::string> inputs;
    for (const fs::path& file : casesIn("run")) inputs.push_back(contentsOf(file));
    std::uint32_t state = 12345;
    for (std::size_t length = 0; length <= 300; ++length) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            bytes += static_cast<char>(state >> 24);
        }
        inputs.push_back(bytes);
    }
    for (const std::string& input : inputs) {
        std::string text = tarvex::fuzz::modelTextOf(bytesOf(input), input.size());
        tarvex::run::DeviceModel model;
        std::string error;
        EXPECT_TRUE(model.load(text, error)) << error << "\n" << text;
    }
}

// The shipped device models load and run the script within the rules.
TEST(FuzzRegressions, ShippedModelsHoldTheRules)
{
    std::vector<fs::path> files;
    for (const char* folder : {"examples", "tests/run"}) {
        for (const auto& entry : fs::directory_iterator(fs::path(TARVEX_SOURCE_DIR) / folder)) {
            std::string name = entry.path().filename().string();
            if (name.size() > 11 && name.substr(name.size() - 11) == ".model.json") files.push_back(entry.path());
        }
    }
    EXPECT_GE(files.size(), 5u);
    for (const fs::path& file : files) {
        std::string input = contentsOf(file);
        EXPECT_EQ(tarvex::fuzz::checkDeviceModel(bytesOf(input), input.size()), "") << file.filename();
        EXPECT_EQ(tarvex::fuzz::checkModelRun(bytesOf(input), input.size()), "") << file.filename();
    }
}

} // namespace
