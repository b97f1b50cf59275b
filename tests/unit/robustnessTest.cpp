// Scripts made of random fragments: every run ends in status 0, 1 or 2 with
// well-formed output, and every image the compiler writes passes the image
// inspector's checks (framing, heap layout, no garbage, no leaked handle,
// bytecode operands and jump targets).
#include "heap/heap.h"
#include "inspect/imageInspector.h"
#include "support/compileHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace tarvex;
using namespace tarvex::testing;

// Fragments that make up statements, both well-formed and broken ones.
const char* const fragments[] = {
    "x", "y", "count", "f", "p", "data", "i", " = ", "=", " + ", "-", " * ", " div ", " mod ", " and ",
    " or ", " not ", "<", "<=", "<>", ">>", "(", ")", "[", "]", ", ", " ", "  ", "1", "0", "255", "256",
    "70000", "$ff", "$ffffffff", "'a'", "'\\n'", "\"text\"", "\"\"", "\"a\\x41\"", "char(1, 2)", "int(300)",
    "vari(\"s\", 1)", "bnot(5, 1)", "size(data)", "print ", "led_on ", "target_open(swd, stm32f4, 0)",
    "hex", "sys_companyname", "local ", "global ", "for i = 1 to 3", "next", "do", "do while x < 3", "loop",
    "loop until x", "if x", "elseif y", "else", "endif", "break", "return", "return x", "catch e",
    "procedure p a, b", "function f(a)", "end", "f(1)", "p 1, 2", "x[1]", "x[1] = 2", ":", " _\n",
    "! comment", "\n", "\n", "\n", "\r\n", "\t", "?", "\x01", "\xff",
};

std::string randomScript(std::mt19937& random)
{
    std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
    std::uniform_int_distribution<int> length(0, 60);
    std::string script = random() % 4 == 0 ? "" : "#Tarvex 2, v07\n";
    for (int n = length(random); n > 0; --n) script += fragments[pick(random)];
    return script;
}

// Well-formed scripts: routines, nested blocks and expressions of every kind,
// a third of them with one random fragment spliced into a line.
class ScriptGenerator {
public:
    explicit ScriptGenerator(std::mt19937& random) : random_(random) {}

    std::string script()
    {
        out_ = "#Tarvex 2, v07\n";
        routines_ = 0;
        splice_ = below(3) == 0;
        int items = below(12) + 1;
        for (int i = 0; i < items; ++i) {
            if (below(4) == 0) routine();
            else statement(0, false);
        }
        return out_;
    }

private:
    int below(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

    std::string variable() { return std::string(1, static_cast<char>('a' + below(6))); }

    std::string expression(int depth)
    {
        static const char* const leaves[] = {"0", "7", "255", "256", "-3", "70000", "$7fffffff", "'x'",
                                             "hex", "stm32f4", "char", "vari", "sys_getsystemtime"};
        static const char* const operators[] = {" + ", " - ", " * ", " div ", " mod ", " and ", " or ",
                                                " xor ", " = ", " <> ", " < ", " >= ", " << ", " >> "};
        if (depth > 3) return below(2) ? variable() : leaves[below(std::size(leaves))];
        switch (below(9)) {
        case 0: return leaves[below(std::size(leaves))];
        case 1: return variable();
        case 2: return expression(depth + 1) + operators[below(std::size(operators))] + expression(depth + 1);
        case 3: return (below(2) ? "-" : "not ") + expression(depth + 1);
        case 4: return "(" + expression(depth + 1) + ")";
        case 5: return variable() + "[" + expression(depth + 1) + "]";
        case 6: return "int(" + std::to_string(below(256)) + ", " + std::to_string(below(256)) + ")[1]";
        case 7: return "size(" + expression(depth + 1) + ")";
        default: return routines_ > 0 ? "f" + std::to_string(below(routines_)) + "(" + expression(depth + 1) + ")"
                                      : variable();
        }
    }

    // Values that arithmetic does not take: strings and arrays.
    std::string value()
    {
        static const char* const values[] = {"\"str\"", "\"\"", "\"a\" + \"b\"", "sys_companyname",
                                             "char(1, 2) + char(3)", "vari(\"s\", 1, char(9))", "long(70000)"};
        return values[below(std::size(values))];
    }

    void line(int depth, const std::string& text)
    {
        std::string spliced = text;
        if (splice_ && below(8) == 0) splice_ = false, spliced.insert(below(static_cast<int>(text.size()) + 1), fragments[below(std::size(fragments))]);
        out_ += std::string(2 * depth, ' ') + spliced + (below(5) == 0 ? " : " : "\n");
    }

    void block(int depth, bool inLoop)
    {
        for (int n = below(4); n > 0; --n) statement(depth, inLoop);
    }

    void statement(int depth, bool inLoop)
    {
        switch (depth > 4 ? below(4) : below(10)) {
        case 0: line(depth, variable() + " = " + (below(4) ? expression(0) : value())); break;
        case 1: line(depth, variable() + "[" + expression(1) + "] = " + expression(0)); break;
        case 2: line(depth, "print " + expression(0) + ", " + expression(0)); break;
        case 3: line(depth, inLoop ? "break" : "catch " + variable()); break;
        case 4:
            line(depth, "for " + variable() + " = " + expression(1) + (below(2) ? " to " : " downto ") + expression(1) +
                            (below(2) ? " step " + expression(1) : ""));
            block(depth + 1, true);
            line(depth, "next");
            break;
        case 5:
            line(depth, below(2) ? "do while " + expression(0) : "do");
            block(depth + 1, true);
            line(depth, below(2) ? "loop until " + expression(0) : "loop");
            break;
        case 6:
        case 7:
            line(depth, "if " + expression(0));
            block(depth + 1, inLoop);
            for (int n = below(3); n > 0; --n) {
                line(depth, "elseif " + expression(0));
                block(depth + 1, inLoop);
            }
            if (below(2)) {
                line(depth, "else");
                block(depth + 1, inLoop);
            }
            line(depth, "endif");
            break;
        default:
            line(depth, routines_ > 0 ? "q" + std::to_string(below(routines_)) + " " + expression(0)
                                      : "led_on " + expression(0) + ", 1");
            break;
        }
    }

    // A function f<n>(x) and a procedure q<n> x, defined before any use.
    void routine()
    {
        std::string n = std::to_string(routines_);
        line(0, "function f" + n + "(x)");
        block(1, false);
        line(1, "return " + expression(0));
        line(0, "end");
        line(0, "procedure q" + n + " x");
        block(1, false);
        line(0, "end");
        ++routines_;
    }

    std::mt19937& random_;
    std::string out_;
    int routines_ = 0;
    // Whether this script still gets its one random fragment.
    bool splice_ = false;
};

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Compiles [script] and checks the run's status, output and image. Gives
// whether an image was written.
bool checkRun(const std::string& script)
{
    Compilation run = compileText(script);
    SCOPED_TRACE(script);
    EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2);
    std::size_t warnings = run.lines.size();
    if (run.status == 2) {
        if (run.lines.empty()) {
            ADD_FAILURE() << "an error without an error line";
            return false;
        }
        EXPECT_TRUE(startsWith(run.lines.back(), "Error: "));
        EXPECT_TRUE(run.image.empty());
        --warnings;
    }
    for (std::size_t i = 0; i < warnings; ++i) EXPECT_TRUE(startsWith(run.lines[i], "Warning: ")) << run.lines[i];
    EXPECT_EQ(run.status == 1, run.status != 2 && warnings > 0);
    if (run.status == 2) return false;
    ImageInspection inspection = inspectImage(run.image.data(), run.image.size());
    for (const std::string& fault : inspection.faults) ADD_FAILURE() << fault;
    EXPECT_EQ(ImageView(run.image).freeHandles(), 12);
    return true;
}

TEST(Robustness, FragmentSoupEndsCleanly)
{
    std::mt19937 random(20261215);
    for (int round = 0; round < 1500; ++round) checkRun(randomScript(random));
}

TEST(Robustness, GeneratedProgramsWriteValidImages)
{
    std::mt19937 random(4711);
    ScriptGenerator generator(random);
    int compiled = 0;
    for (int round = 0; round < 600; ++round) compiled += checkRun(generator.script()) ? 1 : 0;
    // Most generated programs are well-formed; the spliced fragments and the
    // folding faults (division by zero, values out of range) stop the rest.
    EXPECT_GT(compiled, 300) << compiled;
}

// With a collection before every allocation and resize, any object address
// that the lexer, the compiler or the evaluator holds across one of them
// goes stale at once; the images must still be sound.
TEST(Robustness, ProgramsCompileUnderCollectionStress)
{
    setCollectionStress(true);
    std::mt19937 random(99);
    ScriptGenerator generator(random);
    int compiled = 0;
    for (int round = 0; round < 60; ++round) compiled += checkRun(generator.script()) ? 1 : 0;
    for (const char* script : {"examples/RUN_V07.BAS", "tests/scripts/programs/board_logger.bas"}) {
        std::ifstream in(std::filesystem::path(TARVEX_SOURCE_DIR) / script, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(checkRun(text)) << script;
    }
    setCollectionStress(false);
    EXPECT_GT(compiled, 30) << compiled;
}

} // namespace
