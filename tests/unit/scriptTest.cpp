// Script tests: every tests/scripts/**/*.bas is compiled in-process and
// checked against the expectations written in its own "!" comments:
//   ! expect-status: N        exit status (default 0)
//   ! expect-out: <line>      each output line in order (none: no output)
//   ! expect-main: <hex>      the main routine's code, header byte included
//   ! expect-code: <hex>      each routine's code in order: main first, then
//                             the other routines in image address order
//   ! expect-listing: <ins>   the main routine's instructions in order, one a
//                             comment, as "MNEMONIC operand" (PUSHC 1,
//                             CALLB print, JMPF 12: a jump names its target)
//                             or with the constant a PUSHC pushes
//                             (PUSHC 1 ; "hi")
//   ! expect-listing K: <ins> the same for routine K in expect-code's order
//   <statement> ! expect error N
//                             the compilation fails with error N on this very
//                             line: status 2, and after any expect-out lines
//                             the one line "Error: <text of N> in Line <the
//                             line this comment stands on>"
// Every image written must also pass the image inspector's checks, and the
// heap must be consistent after every compilation. Every example script
// (examples/*.bas, any case) must compile cleanly: status 0, no output, a
// sound image; and tarvexcheck must find nothing in it.
//
// The whole suite runs a second time under collection stress (a collection
// before every allocation and resize): status and output must be the same
// and the heap sound; the images may differ (dead strings leave the literal
// pool sooner), so their bytes are not compared there.
#include "check/checkCommand.h"
#include "check/scriptCheck.h"
#include "driver/diagnostics.h"
#include "heap/heap.h"
#include "heap/heapCheck.h"
#include "inspect/imageInspector.h"
#include "support/compileHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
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
    // Routine index (main first) -> its instructions.
    std::map<int, std::vector<std::string>> listings;
    // Problems with the expectations themselves.
    std::vector<std::string> problems;
};

std::string trim(std::string text)
{
    auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r'; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// Runs of blanks collapsed to one, so that listings may be aligned freely.
std::string singleSpaced(const std::string& text)
{
    std::istringstream words(text);
    std::string joined;
    for (std::string w; words >> w;) joined += (joined.empty() ? "" : " ") + w;
    return joined;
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
    static const std::regex errorComment(R"(!\s*expect error\s+(\d+)\s*$)");
    static const std::regex listing(R"(expect-listing(\s+(\d+))?:(.*))");
    std::istringstream lines(source);
    std::string line;
    bool hasStatus = false;
    std::string errorOut;
    // Lines are counted as the compiler counts them: the first line is 1.
    for (int number = 1; std::getline(lines, line); ++number) {
        std::smatch match;
        if (std::regex_search(line, match, errorComment)) {
            if (!errorOut.empty()) {
                expect.problems.push_back("more than one expect error: only the first error is reported");
                continue;
            }
            unsigned code = static_cast<unsigned>(std::stoul(match[1]));
            errorOut = errorLine(code, static_cast<std::uint16_t>(number));
            continue;
        }
        std::string text = trim(line);
        if (text.empty() || text[0] != '!') continue;
        text = trim(text.substr(1));
        std::string v;
        if (keyValue(text, "expect-status", v)) expect.status = std::stoi(v), hasStatus = true;
        else if (keyValue(text, "expect-out", v)) expect.out.push_back(v);
        else if (keyValue(text, "expect-main", v)) expect.main = normaliseHex(v), expect.hasMain = true;
        else if (keyValue(text, "expect-code", v)) expect.code.push_back(normaliseHex(v));
        else if (std::regex_match(text, match, listing)) {
            int routine = match[2].matched ? std::stoi(match[2]) : 0;
            expect.listings[routine].push_back(singleSpaced(match[3]));
        }
    }
    if (!errorOut.empty()) {
        if (hasStatus && expect.status != 2) expect.problems.push_back("expect error with an exit status other than 2");
        expect.status = 2;
        expect.out.push_back(errorOut);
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

std::string readScript(const std::string& name)
{
    fs::path path = fs::path(TARVEX_SOURCE_DIR) / "tests" / "scripts" / name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << path;
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The routine objects of an inspected image in expect-code's order.
std::vector<std::uint16_t> routinesMainFirst(const ImageInspection& inspection)
{
    std::vector<std::uint16_t> routines;
    if (inspection.mainRoutine == 0) return routines;
    routines.push_back(inspection.mainRoutine);
    for (std::uint16_t routine : inspection.routines) {
        if (routine != inspection.mainRoutine) routines.push_back(routine);
    }
    return routines;
}

// Each instruction as "MNEMONIC operand", or with " ; note" where the
// expected line carries a note.
std::vector<std::string> listingOf(const ImageInspection& inspection, std::uint16_t routine,
                                   const std::vector<std::string>& expected)
{
    std::vector<std::string> lines;
    for (const ListedInstruction& ins : listRoutine(inspection, routine)) {
        std::string line = ins.mnemonic + " " + ins.operand;
        bool withNote = lines.size() < expected.size() && expected[lines.size()].find(" ; ") != std::string::npos;
        if (withNote && !ins.note.empty()) line += " ; " + ins.note;
        lines.push_back(line);
    }
    return lines;
}

struct CheckedRun {
    Compilation result;
    ImageInspection inspection;
};

// Status, output and the state the compilation left: the heap sound, and an
// image that passes the inspector with only the root's handle slot in use.
CheckedRun compileAndCheck(const std::string& source, const Expectations& expect)
{
    for (const std::string& problem : expect.problems) ADD_FAILURE() << problem;
    CheckedRun run;
    run.result = compileText(source);
    const Compilation& result = run.result;
    EXPECT_EQ(result.status, expect.status);
    EXPECT_EQ(result.lines, expect.out);
    EXPECT_EQ(result.image.empty(), result.status == 2);
    std::string why;
    EXPECT_TRUE(verifyHeap(&why)) << why;
    if (result.status == 2) return run;
    EXPECT_EQ(ImageView(result.image).freeHandles(), 12);
    run.inspection = inspectImage(result.image.data(), result.image.size());
    for (const std::string& fault : run.inspection.faults) ADD_FAILURE() << fault;
    return run;
}

class ScriptTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptTest, MeetsItsExpectations)
{
    std::string source = readScript(GetParam());
    Expectations expect = readExpectations(source);
    CheckedRun run = compileAndCheck(source, expect);
    const Compilation& result = run.result;
    if (result.status == 2) {
        EXPECT_TRUE(expect.listings.empty() && expect.code.empty() && !expect.hasMain) << "code expected, but no image";
        return;
    }

    ImageView view(result.image);
    std::vector<Bytes> codes = view.routineCodes();
    if (expect.hasMain) {
        ASSERT_FALSE(codes.empty()) << "no main routine in the image";
        EXPECT_EQ(hex(codes[0]), expect.main);
    }
    if (!expect.code.empty()) {
        std::vector<std::string> actual;
        for (const auto& code : codes) actual.push_back(hex(code));
        EXPECT_EQ(actual, expect.code);
    }
    std::vector<std::uint16_t> routines = routinesMainFirst(run.inspection);
    for (const auto& [index, expected] : expect.listings) {
        SCOPED_TRACE("expect-listing of routine " + std::to_string(index));
        ASSERT_LT(static_cast<std::size_t>(index), routines.size()) << "no such routine";
        EXPECT_EQ(listingOf(run.inspection, routines[static_cast<std::size_t>(index)], expected), expected);
    }
}

// Turns collection stress on for one scope.
class CollectionStress {
public:
    CollectionStress() { setCollectionStress(true); }
    ~CollectionStress() { setCollectionStress(false); }
    CollectionStress(const CollectionStress&) = delete;
    CollectionStress& operator=(const CollectionStress&) = delete;
};

class ScriptStressTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptStressTest, MeetsItsExpectationsUnderCollectionStress)
{
    std::string source = readScript(GetParam());
    Expectations expect = readExpectations(source);
    CollectionStress stress;
    compileAndCheck(source, expect);
}

std::string testName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptTest, ::testing::ValuesIn(scriptFiles()), testName);
INSTANTIATE_TEST_SUITE_P(Scripts, ScriptStressTest, ::testing::ValuesIn(scriptFiles()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScriptTest);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ScriptStressTest);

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
