// The checker: edit distance and did-you-mean, the findings of small scripts
// (codes, true places, the words that explain them), turning findings off,
// JSON escaping, the command line; and the fixtures of tests/check, each
// .expected file holding a command line, its exit status and its exact
// output.
#include "check/checkCommand.h"
#include "check/scriptCheck.h"
#include "support/compileHarness.h"
#include "support/scriptGenerator.h"

#include "support/jsonText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

// ---- edit distance and suggestions ----------------------------------------------------

TEST(ScriptCheck, EditDistanceCountsSlips)
{
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    // Swapping two neighbouring letters counts as one slip, so "lenght" against "length" and "ab"
    // against "ba" are 1, where single-letter replacements alone would give 2. "abc" to "cab"
    // stays 2: the c is dropped at the end and put back at the front. "kitten" to "sitting" is 3:
    // k to s, e to i, and a g added.
    const Case cases[] = {
        {"", "", 0},           {"abc", "", 3},         {"", "ab", 2},
        {"print", "print", 0}, {"prnt", "print", 1},   {"printt", "print", 1},
        {"pront", "print", 1}, {"lenght", "length", 1}, {"target_erse", "target_erase", 1},
        {"ab", "ba", 1},       {"abc", "cab", 2},      {"kitten", "sitting", 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        // The distance must not depend on which word comes first, so each pair is also measured
        // the other way round.
        EXPECT_EQ(editDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(ScriptCheck, ClosestNamesWithinReach)
{
    // "delay" stands here twice on purpose: a name listed more than once may be suggested only
    // once.
    const std::vector<std::string> names = {"target_erase", "target_read", "led_on", "led_off", "delay",
                                            "delay", "relay", "print", "sprint"};
    EXPECT_EQ(closestNames("target_erse", names), std::vector<std::string>{"target_erase"});
    // Ties at the best distance, alphabetical, each once; an exact match is
    // no suggestion.
    EXPECT_EQ(closestNames("led_of", names), (std::vector<std::string>{"led_off", "led_on"}));
    // "delay" is one slip away and "relay" two (d to r, and an e added), so only the nearer name
    // is given.
    EXPECT_EQ(closestNames("dlay", names), std::vector<std::string>{"delay"});
    // "print" itself is in the list but is passed over, which leaves "sprint", one added letter
    // away.
    EXPECT_EQ(closestNames("print", names), std::vector<std::string>{"sprint"});
    // A short name allows one slip only; nothing close gives nothing.
    EXPECT_EQ(closestNames("led", names), std::vector<std::string>{});
    EXPECT_EQ(closestNames("frobnicate", names), std::vector<std::string>{});
}

// ---- findings of small scripts ------------------------------------------------------------

std::string describe(const std::vector<Finding>& findings)
{
    // One line for each finding, "line:column severity code message". The tests use it only as
    // failure text, so its form can change without breaking an expectation.
    std::string out;
    for (const Finding& f : findings) {
        out += std::to_string(f.line) + ":" + std::to_string(f.column) + " " +
               (f.severity == Severity::error ? "error " : "warning ") + f.code + " " + f.message + "\n";
    }
    return out;
}

// The places are compared as a whole list, so an extra, missing or misplaced finding fails the
// case, and an empty list means the script must give no finding. The words are looked for in the
// first finding only; with no words the message goes unchecked.
struct FindingCase {
    std::string script;
    // "line:column code" of each finding, in order.
    std::vector<std::string> places;
    // Words the first finding's message must contain.
    std::vector<std::string> words;
};

TEST(ScriptCheck, FindingsOfSmallScripts)
{
    // Lines and columns count from 1. In "y = x @ 2" the `@` is the seventh character, hence 2:7;
    // in "for k = 3 to 0 step -1" the place is that of the step's minus sign, column 21, not that
    // of the loop; a bad escape is reported at the letter after the backslash, column 8 of the
    // third line.
    const FindingCase cases[] = {
        {"x = 1\n", {}, {}},
        // The compiler's error at its true place, with the reason.
        {"x = 1\nsize = 3\n", {"2:1 E28"}, {"`size` is a built-in function", "cannot be a variable"}},
        {"raw=1\n", {"1:1 E17"}, {"`raw` is a built-in constant"}},
        {"for flash = 1 to 2\nnext\n", {"1:5 E17"}, {"`flash` is a built-in constant"}},
        {"procedure page\nend\n", {"1:11 E16"}, {"`page` is a built-in constant", "name of your own"}},
        {"size s\n", {"1:1 E28"}, {"gives a value", "n = size(...)"}},
        {"print(1)\n", {"1:1 E11"}, {"put a blank between `print` and `(`"}},
        {"led_on 1\n", {"1:1 E22"}, {"`led_on` takes 2 arguments"}},
        {"x = 1\ny = x @ 2\n", {"2:7 E32"}, {"`@` begins no name"}},
        {"\n\ns = \"a\\q\"\n", {"3:8 E34"}, {"the escapes are"}},
        {"procedure p\n  x = 1\nnext\n", {"3:1 E26"}, {"procedure `p` (line 1) is not closed", "found `next`"}},
        {"#Tarvex 2, v09\n", {"1:15 E0"}, {"does not match", "`v07`"}},
        // Calls of routines nobody defines, and before their definition.
        {"target_erse 1\n", {"1:1 T100"}, {"undeclared procedure `target_erse`", "did you mean `target_erase`?"}},
        {"x = led_of(1)\n", {"1:5 T100"}, {"undeclared function `led_of`"}},
        {"p 1\nprocedure p n\nend\n", {"1:1 W1"}, {"defined later, at line 2"}},
        {"g 1\ng = 0\n", {"1:1 W1"}, {"it is a variable, first assigned at line 2"}},
        // After an error the rest of the file is unread: no T100.
        {"target_erse 1\nx = 1 +\nprocedure target_erse n\nend\n", {"1:1 W1", "2:8 E19"}, {"did you mean"}},
        // Silent traps.
        {"for k = 3 to 0 step -1\nnext\n", {"1:21 T101"}, {"negative step -1", "`downto`"}},
        {"for k = 3 downto 0 step 1\nnext\n", {"1:25 T101"}, {"positive step 1"}},
        {"for k = 3 downto 0 step -1\nnext\nfor k = 0 to 3 step k\nnext\n", {}, {}},
        {"x = 1\nloop\nx = 2\n", {"2:1 T102"}, {"`loop` at the top level", "the line after it is never compiled"}},
        {"x = 1\nnext : x = 2\n", {"2:1 T102"}, {"the rest of its line"}},
        {"x = 1\nend\n\n! done\n", {}, {}},
        {"s = \"ab\"\ns[0] = 1\n", {"2:1 T103"}, {"`s` holds an array built from constants (assigned at line 1)"}},
        {"v = vari(1, \"a\")\nv[1] = 2\n", {"2:1 T103"}, {}},
        {"s = \"ab\"\ns = dim(char, 2)\ns[0] = 1\n", {}, {}},
        {"procedure p s\n  s[0] = 1\nend\np \"ab\"\n", {}, {}},
        {"\xEF\xBB\xBFx = 1\n", {"1:1 T104"}, {"byte-order mark"}},
    };
    for (const FindingCase& c : cases) {
        SCOPED_TRACE(c.script);
        // The findings over the model have their own tests (modelFindingsTest).
        CheckOptions options;
        // The places below must match exactly, so one of these firing on a script would fail a
        // case that is about something else.
        options.disabled = {"T105", "T106", "T107", "T108", "T109", "T110", "T111", "T112"};
        std::vector<Finding> findings = checkScript(c.script, options);
        std::vector<std::string> places;
        for (const Finding& f : findings) places.push_back(std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.code);
        EXPECT_EQ(places, c.places) << describe(findings);
        for (const std::string& word : c.words) {
            // This has to be an ASSERT, since the next line reads findings[0]. It leaves the whole
            // test, so the cases after a failing one are not tried.
            ASSERT_FALSE(findings.empty());
            EXPECT_NE(findings[0].message.find(word), std::string::npos) << word << "\n" << describe(findings);
        }
    }
}

TEST(ScriptCheck, SeverityFollowsTheCode)
{
    // The script gives findings on both sides of the rule: the undeclared `target_erse` is T100,
    // an error, while the negative step (T101) and the call of `q` before its definition (W1) are
    // warnings.
    for (const Finding& f : checkScript("target_erse 1\nfor k = 1 to 0 step -1\nnext\nq 1\nprocedure q n\nend\n")) {
        // T104 counts as an error because tarvexc itself fails on a file with the mark; the next
        // test shows the E32 that comes when T104 is off.
        bool error = f.code[0] == 'E' || f.code == "T100" || f.code == "T104";
        EXPECT_EQ(f.severity == Severity::error, error) << f.code;
    }
    // The rule list holds the checker's own codes only. The codes of tarvexc are no rules, and the
    // command refuses to disable one such as `E19`.
    for (const CheckRule& rule : checkRules()) EXPECT_EQ(rule.code[0], 'T');
}

TEST(ScriptCheck, TurnedOffFindingsLeaveWhatTarvexcWouldSay)
{
    CheckOptions options;
    options.disabled = {"T100", "T101", "T102", "T103", "T104"};
    // Without T100 the call is tarvexc's warning again (with the guess).
    std::vector<Finding> findings = checkScript("target_erse 1\nfor k = 1 to 0 step -1\nnext\n", options);
    // Exactly one finding: T101 is off too, so the loop's negative step adds nothing. The ASSERT
    // also guards the reads of findings[0].
    ASSERT_EQ(findings.size(), 1u) << describe(findings);
    EXPECT_EQ(findings[0].code, "W1");
    EXPECT_NE(findings[0].message.find("did you mean `target_erase`?"), std::string::npos);
    // Without T104 the mark stays in the file, and tarvexc's error follows.
    findings = checkScript("\xEF\xBB\xBFx = 1\n", options);
    ASSERT_EQ(findings.size(), 1u) << describe(findings);
    // The same code that `@` gets in the table above: the mark is read as a character that begins
    // no name.
    EXPECT_EQ(findings[0].code, "E32");
    // The script stores into an array built from constants and closes a block that was never
    // opened, the traps behind T103 and T102. With both off it must come out without findings.
    EXPECT_EQ(checkScript("x = \"ab\"\nx[0] = 1\nendif\nx = 2\n", options).size(), 0u);
}

// Whatever tarvexc says about a script, the checker says at least as much:
// an error when tarvexc fails, a finding when it warns; and every finding
// lies inside the file.
void expectNoCleanerThanTarvexc(const std::string& source, const std::string& label)
{
    // Only one direction is checked. Status 2 demands an error and status 1 at least one finding,
    // but after status 0 the checker may still report traps that tarvexc passes in silence.
    tarvex::testing::Compilation run = tarvex::testing::compileText(source);
    std::vector<Finding> findings = checkScript(source);
    bool errors = std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::error; });
    if (run.status == 2) {
        EXPECT_TRUE(errors) << label;
    } else if (run.status == 1) {
        EXPECT_FALSE(findings.empty()) << label;
    }
    // An upper bound, not the exact number of lines. A lone CR may end a line, so CR and LF are
    // counted apart and a CR LF pair counts twice: "a\r\nb" gives 3 for two lines. The 1 added is
    // for a last line without a line end.
    auto lines = static_cast<std::uint32_t>(std::count(source.begin(), source.end(), '\n') +
                                            std::count(source.begin(), source.end(), '\r') + 1);
    for (const Finding& f : findings) {
        EXPECT_TRUE(f.line >= 1 && f.line <= lines && f.column >= 1 && !f.message.empty()) << label << "\n"
                                                                                           << describe(findings);
    }
}

TEST(ScriptCheck, NeverCleanerThanTarvexc)
{
    fs::path root = fs::path(TARVEX_SOURCE_DIR) / "tests" / "scripts";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".bas") continue;
        // Binary mode keeps the CRs in the file, so both programs read the line ends as they are
        // stored.
        std::ifstream in(entry.path(), std::ios::binary);
        std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        expectNoCleanerThanTarvexc(source, entry.path().string());
        ++files;
    }
    // Without this floor a moved or empty folder would let the loop pass with nothing compared.
    EXPECT_GT(files, 50);
    // The seed is fixed, so each run goes through the same sequence of random numbers.
    std::mt19937 random(7);
    for (int i = 0; i < 300; ++i) expectNoCleanerThanTarvexc(tarvex::testing::fragmentSoup(random), "soup");
}

// ---- output ---------------------------------------------------------------------------

TEST(CheckCommand, JsonTextEscapes)
{
    EXPECT_EQ(jsonText("plain `x`"), "\"plain `x`\"");
    EXPECT_EQ(jsonText("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(jsonText("\n\r\t\x01\x1f\x7f"), "\"\\n\\r\\t\\u0001\\u001f\\u007f\"");
    // Valid UTF-8 passes; a byte outside it is written as its own character.
    EXPECT_EQ(jsonText("\xC3\xA9t\xC3\xA9"), "\"\xC3\xA9t\xC3\xA9\"");
    EXPECT_EQ(jsonText("\xE2\x82\xAC"), "\"\xE2\x82\xAC\"");
    // The literal is split because a hex escape takes in every hex digit after it: the b would
    // become part of \xFF. The final C3 begins a two-byte character that never ends, so it is
    // written as a single byte.
    EXPECT_EQ(jsonText("a\xFF" "b\xC3"), "\"a\\u00ffb\\u00c3\"");
    // An overlong form is not valid UTF-8, so each of its bytes is escaped alone; the same goes
    // for the encoded surrogate on the next line.
    EXPECT_EQ(jsonText("\xC0\xAF"), "\"\\u00c0\\u00af\"");
    EXPECT_EQ(jsonText("\xED\xA0\x80"), "\"\\u00ed\\u00a0\\u0080\"");
}

TEST(CheckCommand, FindingLineForm)
{
    Finding finding{12, 7, Severity::warning, "T101", "a message"};
    EXPECT_EQ(findingLine("dir/a.bas", finding), "dir/a.bas:12:7: warning: a message [T101]");
    std::vector<FileFinding> none;
    // With no findings the output is still a complete JSON array, so a reader needs no special
    // case for it.
    EXPECT_EQ(findingsJson(none), "[]\n");
}

// Runs the command inside the test process, with string streams in place of standard output and
// standard error. Both strings are overwritten on each call, so a check sees the latest run only.
int runCommand(const std::vector<std::string>& arguments, std::string& out, std::string& err)
{
    std::ostringstream outStream;
    std::ostringstream errStream;
    int status = runCheckCommand(arguments, outStream, errStream);
    out = outStream.str();
    err = errStream.str();
    return status;
}

TEST(CheckCommand, CommandLineFaults)
{
    std::string out;
    std::string err;
    EXPECT_EQ(runCommand({}, out, err), 2);
    EXPECT_NE(err.find("Usage: tarvexcheck"), std::string::npos);
    // T101 is a code that may be disabled, so the message has to name the one that may not.
    EXPECT_EQ(runCommand({"--disable=T101,E19", "a.bas"}, out, err), 2);
    EXPECT_NE(err.find("not `E19`"), std::string::npos);
    EXPECT_EQ(runCommand({"--frobnicate", "a.bas"}, out, err), 2);
    EXPECT_NE(err.find("unknown option --frobnicate"), std::string::npos);
    // This looks at the --frobnicate run alone: a fault in the command line goes to the error
    // stream and leaves the output empty.
    EXPECT_EQ(out, "");
    EXPECT_EQ(runCommand({"--help"}, out, err), 0);
    // Ties the help text to the rule table: a rule added to checkRules() but absent from the help
    // fails here.
    for (const CheckRule& rule : checkRules()) EXPECT_NE(out.find(std::string(rule.code)), std::string::npos);
}

// ---- the fixtures ----------------------------------------------------------------------

std::vector<std::string> expectedFiles()
{
    // Called to build the parameter list, before the first test body runs, so a missing
    // tests/check folder throws there and not inside a test.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(TARVEX_SOURCE_DIR) / "tests" / "check")) {
        if (entry.path().extension() == ".expected") files.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order; sorting gives the fixtures the same order on
    // each machine.
    std::sort(files.begin(), files.end());
    return files;
}

// The parameter is the bare name of an .expected file; the test joins it to the folder itself.
class CheckFixture : public ::testing::TestWithParam<std::string> {};

// First line: the command (files relative to tests/check); second line:
// "status: N"; the rest: the exact output, with the files named as given.
TEST_P(CheckFixture, PrintsItsExpectedOutput)
{
    fs::path folder = fs::path(TARVEX_SOURCE_DIR) / "tests" / "check";
    std::ifstream in(folder / GetParam(), std::ios::binary);
    std::string command;
    std::string statusLine;
    ASSERT_TRUE(std::getline(in, command) && std::getline(in, statusLine));
    // Takes everything after the second line byte for byte, blank lines and the last line end
    // included.
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(statusLine.rfind("status: ", 0), 0u);

    // The command is split at blanks and knows no quoting, so a fixture's file names and options
    // cannot contain a blank.
    std::istringstream words(command);
    std::string word;
    words >> word;
    // The program's name is checked but not passed on, since runCheckCommand takes only the
    // arguments after it.
    ASSERT_EQ(word, "tarvexcheck");
    std::vector<std::string> arguments;
    // Forward slashes on each platform, so the prefix put before the file names is the same text
    // that is searched for in the output.
    const std::string prefix = folder.generic_string() + "/";
    while (words >> word) arguments.push_back(word[0] == '-' ? word : prefix + word);

    std::string out;
    std::string err;
    int status = runCommand(arguments, out, err);
    // Takes the folder out again, so the expected text does not depend on where the sources lie.
    // After an erase the rest of the output moves up to `at`, so the search goes on from the same
    // index.
    for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at)) out.erase(at, prefix.size());
    // The number starts after the eight characters of "status: ", which the ASSERT above has made
    // sure of.
    EXPECT_EQ(status, std::stoi(statusLine.substr(8)));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(err, "");
}

// GoogleTest allows only letters, digits and underscores in a test name, so "a-b.expected" becomes
// "a_b_expected". Names must also be unique: two files that differ only in such characters would
// clash.
std::string fixtureName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Each .expected file becomes a test of its own, so a new fixture needs no change here.
INSTANTIATE_TEST_SUITE_P(Fixtures, CheckFixture, ::testing::ValuesIn(expectedFiles()), fixtureName);

#if defined(TARVEXCHECK_PATH) && !defined(_WIN32)
// The program itself: the exit status reaches the shell, findings go to
// standard output and nothing to standard error.
TEST(CheckCommand, ProgramExitStatus)
{
    fs::path folder = fs::path(TARVEX_SOURCE_DIR) / "tests" / "check";
    std::string out = ::testing::TempDir() + "tarvexcheck_out.txt";
    std::string err = ::testing::TempDir() + "tarvexcheck_err.txt";
    auto run = [&](const std::string& file) {
        // The quotes keep paths with blanks whole in the shell. Each run truncates both output
        // files, so a size check speaks of the run just before it.
        std::string command = std::string("\"") + TARVEXCHECK_PATH + "\" \"" + (folder / file).string() + "\" > \"" +
                              out + "\" 2> \"" + err + "\"";
        int raw = std::system(command.c_str());
        // std::system gives a wait status, not the exit code itself. A program ended by a signal
        // gives -1, which matches no expected status.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    auto size = [](const std::string& path) { return fs::file_size(path); };
    EXPECT_EQ(run("clean.bas"), 0);
    EXPECT_EQ(size(out), 0u);
    EXPECT_EQ(run("for_step.bas"), 1);
    EXPECT_GT(size(out), 0u);
    // The three files cover the three statuses: 0 with nothing to say, 1 for warnings such as the
    // step's, 2 when a finding is an error, as an undeclared call is.
    EXPECT_EQ(run("undeclared_calls.bas"), 2);
    EXPECT_EQ(size(err), 0u);
}
#endif

} // namespace
