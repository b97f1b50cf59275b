// The checker's findings over the model (T105 to T112): every fixture of
// tests/check/findings fires exactly where its "! expect T1nn" comments say,
// and every example, script test and checker fixture gives exactly the
// findings its own comments name (for the examples and whole programs:
// none).
#include "check/scriptCheck.h"
#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

bool isModelCode(const std::string& code)
{
    static const std::set<std::string> codes = {"T105", "T106", "T107", "T108", "T109", "T110", "T111", "T112"};
    return codes.count(code) != 0;
}

// "line code" for each "! expect T1nn" comment (several codes may follow
// one "expect").
std::set<std::string> expectedFindings(const std::string& source)
{
    std::set<std::string> expected;
    static const std::regex comment(R"(!\s*expect((\s+T\d+)+)\s*$)");
    static const std::regex code(R"(T\d+)");
    std::istringstream in(source);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::smatch match;
        if (!std::regex_search(line, match, comment)) continue;
        std::string codes = match[1];
        for (auto it = std::sregex_iterator(codes.begin(), codes.end(), code); it != std::sregex_iterator(); ++it) {
            if (isModelCode(it->str())) expected.insert(std::to_string(number) + " " + it->str());
        }
    }
    return expected;
}

// The compiler's own script tests outside programs/ are fragments whose
// variables exist to show the code they compile to; names read or written
// only once there are the point, not a slip.
bool isCompilerFragment(const fs::path& path)
{
    std::string text = path.generic_string();
    return text.find("tests/scripts/") != std::string::npos && text.find("tests/scripts/programs/") == std::string::npos;
}

std::vector<fs::path> scripts()
{
    std::vector<fs::path> files;
    for (const char* folder : {"examples", "tests/scripts", "tests/check"}) {
        for (fs::path& file : tarvex::testing::scriptsUnder(fs::path(TARVEX_SOURCE_DIR) / folder)) files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ModelFindings, EachScriptGivesExactlyTheFindingsItsCommentsName)
{
    int fixtures = 0;
    std::set<std::string> codesFired;
    for (const fs::path& path : scripts()) {
        std::string source = tarvex::testing::readFile(path);
        std::set<std::string> expected = expectedFindings(source);
        std::set<std::string> actual;
        std::string messages;
        for (const Finding& f : checkScript(source)) {
            if (!isModelCode(f.code)) continue;
            std::string key = std::to_string(f.line) + " " + f.code;
            if (isCompilerFragment(path) && (f.code == "T107" || f.code == "T108") && expected.count(key) == 0) continue;
            actual.insert(key);
            messages += "  " + std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.code + " " + f.message + "\n";
            codesFired.insert(f.code);
        }
        EXPECT_EQ(actual, expected) << path.string() << "\n" << messages;
        if (path.parent_path().filename() == "findings") ++fixtures;
    }
    EXPECT_GE(fixtures, 6);
    for (const char* code : {"T105", "T106", "T107", "T108", "T109", "T110", "T111", "T112"}) {
        EXPECT_EQ(codesFired.count(code), 1u) << code << " fires in no fixture";
    }
}

// The words of each finding: what it names and what to do.
TEST(ModelFindings, MessagesNameTheFaultAndTheRemedy)
{
    struct Case {
        const char* script;
        const char* code;
        const char* words;
    };
    const Case cases[] = {
        {"function twice(x)\n return x\nend\ntwice 3\n", "T105", "`twice` is a function (line 1)"},
        {"procedure p a\n print a\nend\nx = p(1)\nprint x\n", "T105", "`p` is a procedure (line 1), which gives no value"},
        {"procedure p a\n print a\nend\np 1, 2\n", "T105", "`p` takes 1 argument (line 1), not 2"},
        {"a = 5\nx = a(1)\nprint x\n", "T105", "device error 7"},
        {"a = dim(char, 4)\nx = a(1)\nprint x\n", "T105", "`a` is a variable that holds an array (assigned at line 1)"},
        {"prefix = 7\nfunction make_serial(n)\n return prefix + n\nend\nprint make_serial(1)\n", "T106",
         "`prefix` in `make_serial` is a new local that starts at 0; the main program's `prefix` needs `global prefix`"},
        {"total = 0\ntotal = totl + 1\nprint total\n", "T107", "did you mean `total`?"},
        {"ok = true\nprint ok\n", "T107", "write 1 instead"},
        {"ok = false\nprint ok\n", "T107", "write 0 instead"},
        {"count = 0\ncuont = count + 1\nprint count\n", "T108", "`cuont` is written but never read; did you mean `count`?"},
        {"procedure p\n n = 1\nend\np\n", "T108", "`n` in `p` is written but never read"},
        {"x = 1\nif x != 1\nendif\n", "T109", "not-equal is `<>`"},
        {"for slot = 1 to 3\n log_line \"slot \" + slot + \" ok\"\nnext\n", "T110",
         "`+` joins a string with `slot` (a number): on the device this fails (error 9, \"Type fault\")"},
        {"s = \"ab\"\nif s < 5\nendif\n", "T110", "`<` orders `s` (a string) against a number"},
        {"v = vari(1, \"a\", 3)\nv[1] = 2\n", "T103", "such as `v = dim(vari, 3)`"},
        {"w = long(7, 8)\nw[1] = 2\n", "T103", "such as `w = dim(long, 2)`"},
        {"catch e\nprint e\n", "T111", "calls below (line 2)"},
        {"x = 1\nbreak\nx = 2\nprint x\n", "T112", "`break` at line 2 ends the main program"},
        {"procedure p\n return\n print 1\nend\np\n", "T112", "`return` at line 2 leaves the routine"},
        {"do\n break\n print 1\nloop\n", "T112", "`break` at line 2 leaves the loop"},
    };
    for (const Case& c : cases) {
        std::string messages;
        bool found = false;
        for (const Finding& f : checkScript(c.script)) {
            messages += f.code + " " + f.message + "\n";
            if (f.code == c.code && f.message.find(c.words) != std::string::npos) found = true;
        }
        EXPECT_TRUE(found) << c.script << "\n" << messages;
    }
}

// A finding can be turned off by its code, and a script that fails to
// compile gets none of them (its rest was never read by the compiler).
TEST(ModelFindings, OffByCodeAndNoneAfterAnError)
{
    const std::string script = "count = 0\ncuont = 1\nprint count\n";
    CheckOptions off;
    off.disabled = {"T108"};
    bool fires = false;
    for (const Finding& f : checkScript(script)) fires = fires || f.code == "T108";
    EXPECT_TRUE(fires);
    for (const Finding& f : checkScript(script, off)) EXPECT_NE(f.code, "T108");
    for (const Finding& f : checkScript("cuont = 1\nx = (1]\n")) EXPECT_FALSE(isModelCode(f.code)) << f.message;
}

// ---- every error in one run -----------------------------------------------------------

std::vector<std::string> errorPlaces(const std::string& source)
{
    std::vector<std::string> places;
    for (const Finding& f : checkScript(source)) {
        if (f.code[0] == 'E') places.push_back(std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.code);
    }
    return places;
}

// Replaces [from] by [to] on line [number] (from 1) of [source].
void plant(std::string& source, int number, const std::string& from, const std::string& to)
{
    std::size_t start = 0;
    for (int line = 1; line < number; ++line) start = source.find('\n', start) + 1;
    std::size_t at = source.find(from, start);
    ASSERT_LT(at, source.find('\n', start)) << "line " << number << " holds no " << from;
    source.replace(at, from.size(), to);
}

TEST(EveryErrorInOneRun, FivePlantedMistakesGiveFiveErrors)
{
    std::string source =
        tarvex::testing::readFile(fs::path(TARVEX_SOURCE_DIR) / "examples" / "serial_numbers.bas");
    ASSERT_TRUE(errorPlaces(source).empty());
    // Five habits of other languages, each on a line of its own.
    plant(source, 26, "value div 10", "value / 10");
    plant(source, 38, "c <= '9'", "c <= '9' then");
    plant(source, 40, "n = n + 1", "n += 1");
    plant(source, 42, "next", "next i");
    plant(source, 55, "block[0] = size", "block[0] == size");
    EXPECT_EQ(errorPlaces(source),
              (std::vector<std::string>{"26:19 E32", "38:30 E19", "40:9 E18", "42:8 E12", "55:13 E18"}));
}

TEST(EveryErrorInOneRun, TheFirstErrorIsTheCompilersAndNothingFollowsFromIt)
{
    struct Case {
        const char* script;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        // Errors of independent statements, in blocks and in keyword lines.
        {"x = (1]\nif x > 1 then\n  y = 2 +\nendif\nprint x y\n", {"1:5 E19", "2:10 E19", "3:10 E19", "5:9 E19"}},
        // A block that is never closed is an error of its own, told where the
        // input ends.
        {"for i = 1 to 3\n  x = (1]\ny = 2 +\n", {"2:7 E19", "3:8 E19", "3:8 E30"}},
        // A closing word that ends the wrong block: what follows is not read
        // as if the blocks were right.
        {"for i = 1 to 3\n  endif\nnext\nx = (1]\n", {"2:3 E30"}},
        // A string that runs over line ends: nothing after it is sure.
        {"x = (1]\nprint \"a\nb\"\ny = (2]\n", {"1:5 E19"}},
        // Two statements on one line: only the first line's first error.
        {"x = (1] : y = (2]\nz = (3]\n", {"1:5 E19", "2:5 E19"}},
    };
    for (const Case& c : cases) EXPECT_EQ(errorPlaces(c.script), c.errors) << c.script;
}

TEST(EveryErrorInOneRun, AtMostFiftyFurtherErrors)
{
    std::string source;
    for (int i = 0; i < 60; ++i) source += "x = (1]\n";
    std::vector<std::string> errors = errorPlaces(source);
    ASSERT_EQ(errors.size(), 51u);
    EXPECT_EQ(errors.front(), "1:5 E19");
    EXPECT_EQ(errors.back(), "51:5 E19");
}

} // namespace
