// Script tests: every tests/scripts/**/*.bas is compiled in-process and
// checked against the expectations written in its own "!" comment lines:
//   ! expect-status: N        exit status (default 0)
//   ! expect-out: <line>      each output line in order (none: no output)
//   ! expect-main: <hex>      the main routine's code, header byte included
//   ! expect-code: <hex>      each routine's code in order: main first, then
//                             the other routines in image address order
// Every image written must also pass the image inspector's checks.
// Every example script (examples/*.bas, any case) must compile cleanly: status
// 0, no output, a sound image; and tarvexcheck must find nothing in it.
#include "check/checkCommand.h"
#include "check/scriptCheck.h"
#include "inspect/imageInspector.h"
#include "support/compileHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace tarvex;
using namespace tarvex::testing;

struct Expectations {
    int status = 0;
    std::vector<std::string> out;
    std::string main;
    bool hasMain = false;
    std::vector<std::string> code;
};

std::string trim(std::string text)
{
    auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r'; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// Hex written with any spacing or case, normalised to "01 71 af".
std::string normaliseHex(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += static_cast<char>(std::tolower(c));
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        if (!out.empty()) out += ' ';
        out += digits.substr(i, 2);
    }
    return out;
}

// "key: value" at the start of [text]: the trimmed value goes to [value].
bool keyValue(const std::string& text, const std::string& key, std::string& value)
{
    if (text.rfind(key + ":", 0) != 0) return false;
    value = trim(text.substr(key.size() + 1));
    return true;
}

Expectations readExpectations(const std::string& source)
{
    Expectations expect;
    std::istringstream lines(source);
    std::string line;
    while (std::getline(lines, line)) {
        std::string text = trim(line);
        if (text.empty() || text[0] != '!') continue;
        text = trim(text.substr(1));
        std::string v;
        if (keyValue(text, "expect-status", v)) expect.status = std::stoi(v);
        else if (keyValue(text, "expect-out", v)) expect.out.push_back(v);
        else if (keyValue(text, "expect-main", v)) expect.main = normaliseHex(v), expect.hasMain = true;
        else if (keyValue(text, "expect-code", v)) expect.code.push_back(normaliseHex(v));
    }
    return expect;
}

std::vector<std::string> scriptFiles()
{
    std::vector<std::string> files;
    fs::path root = fs::path(TARVEX_SOURCE_DIR) / "tests" / "scripts";
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == ".bas") {
            files.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class ScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptTest, MeetsItsExpectations)
{
    fs::path path = fs::path(TARVEX_SOURCE_DIR) / "tests" / "scripts" / GetParam();
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Expectations expect = readExpectations(source);

    Compilation result = compileText(source);
    EXPECT_EQ(result.status, expect.status);
    EXPECT_EQ(result.lines, expect.out);
    EXPECT_EQ(result.image.empty(), result.status == 2);

    if (result.status == 2) return;
    ImageView view(result.image);
    // Only the root's slot is still in use: every other Ref was released.
    EXPECT_EQ(view.freeHandles(), 12);
    std::vector<Bytes> codes = view.routineCodes();
    ImageInspection inspection = inspectImage(result.image.data(), result.image.size());
    for (const std::string& fault : inspection.faults) ADD_FAILURE() << fault;
    if (expect.hasMain) {
        ASSERT_FALSE(codes.empty()) << "no main routine in the image";
        EXPECT_EQ(hex(codes[0]), expect.main);
    }
    if (!expect.code.empty()) {
        std::vector<std::string> actual;
        for (const auto& code : codes) actual.push_back(hex(code));
        EXPECT_EQ(actual, expect.code);
    }
}

std::string testName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTest, ::testing::ValuesIn(scriptFiles()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScriptTest);

std::vector<std::string> exampleFiles()
{
    std::vector<std::string> files;
    fs::path root = fs::path(TARVEX_SOURCE_DIR) / "examples";
    for (const auto& entry : fs::directory_iterator(root)) {
        std::string extension = entry.path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file() && extension == ".bas") files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class ExampleTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleTest, CompilesWithoutWarningsToASoundImage)
{
    fs::path path = fs::path(TARVEX_SOURCE_DIR) / "examples" / GetParam();
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    Compilation result = compileText(source);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.lines, std::vector<std::string>{});
    ASSERT_FALSE(result.image.empty());
    ImageView view(result.image);
    EXPECT_EQ(view.freeHandles(), 12);
    ImageInspection inspection = inspectImage(result.image.data(), result.image.size());
    for (const std::string& fault : inspection.faults) ADD_FAILURE() << fault;
    // The main routine and at least one routine of the script's own.
    EXPECT_GE(view.routineCodes().size(), 2u);
}

TEST_P(ExampleTest, PassesTheCheckerClean)
{
    fs::path path = fs::path(TARVEX_SOURCE_DIR) / "examples" / GetParam();
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const Finding& finding : checkScript(source)) ADD_FAILURE() << findingLine(GetParam(), finding);
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest, ::testing::ValuesIn(exampleFiles()), testName);

} // namespace
