/*
 * Builds script text for tests in two ways: random text from a seeded engine, and large scripts of
 * a fixed shape computed from a count alone. The random side either strings fragments together
 * blindly or walks a small grammar. In the grammar walk, script() resets the shared state and then
 * calls routine() and statement(), which recurse through block() and expression() and append
 * finished text to out_ through line(). The count of routines defined so far decides which calls
 * may be written, so definitions must come out before the count goes up.
 */
#include "support/scriptGenerator.h"

#include <iterator>
#include <sstream>

namespace tarvex::testing {

namespace {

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

// [head] followed by [tail]. Built by appending: GCC 12 at -O3 flags the
// inlined insert-at-front of `"text" + std::string&&` with -Wrestrict.
std::string prefixed(const char* head, const std::string& tail)
{
    std::string text = head;
    text += tail;
    return text;
}

} // namespace

std::string fragmentSoup(std::mt19937& random)
{
    // Both ends of uniform_int_distribution are inclusive, hence the minus one; without it the
    // pick could index one past the last fragment.
    std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
    std::uniform_int_distribution<int> length(0, 60);
    std::string script = random() % 4 == 0 ? "" : "#Tarvex 2, v07\n";
    for (int n = length(random); n > 0; --n) script += fragments[pick(random)];
    return script;
}

std::string ScriptGenerator::script()
{
    // The state is reset here so that one generator can write many scripts. The engine is not
    // reset, so each call continues its sequence where the last one stopped.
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

// A number from 0 to n - 1. n must be positive, since it is the divisor of the remainder.
int ScriptGenerator::below(int n)
{
    return static_cast<int>(random_() % static_cast<unsigned>(n));
}

std::string ScriptGenerator::variable()
{
    return std::string(1, static_cast<char>('a' + below(6)));
}

std::string ScriptGenerator::expression(int depth)
{
    static const char* const leaves[] = {"0", "7", "255", "256", "-3", "70000", "$7fffffff", "'x'",
                                         "hex", "stm32f4", "char", "vari", "sys_getsystemtime"};
    static const char* const operators[] = {" + ", " - ", " * ", " div ", " mod ", " and ", " or ",
                                            " xor ", " = ", " <> ", " < ", " >= ", " << ", " >> "};
    // Ends the recursion: the cases below go one level deeper, so at depth 4 only a variable or a
    // leaf is written. A caller that starts at 1 instead of 0 gets an expression one level
    // shallower.
    if (depth > 3) return below(2) ? variable() : leaves[below(std::size(leaves))];
    switch (below(9)) {
    case 0: return leaves[below(std::size(leaves))];
    case 1: return variable();
    case 2: return expression(depth + 1) + operators[below(std::size(operators))] + expression(depth + 1);
    case 3: return prefixed(below(2) ? "-" : "not ", expression(depth + 1));
    case 4: return prefixed("(", expression(depth + 1)) + ")";
    case 5: return variable() + "[" + expression(depth + 1) + "]";
    case 6: return "int(" + std::to_string(below(256)) + ", " + std::to_string(below(256)) + ")[1]";
    case 7: return "size(" + expression(depth + 1) + ")";
    // Calls a function only once one is defined. With routines_ at 2, below(2) picks f0 or f1;
    // with 0 there is nothing to call, and below(0) would divide by zero, so a variable stands in.
    default: return routines_ > 0 ? prefixed("f", std::to_string(below(routines_))) + "(" + expression(depth + 1) + ")"
                                  : variable();
    }
}

// Values that arithmetic does not take: strings and arrays.
std::string ScriptGenerator::value()
{
    static const char* const values[] = {"\"str\"", "\"\"", "\"a\" + \"b\"", "sys_companyname",
                                         "char(1, 2) + char(3)", "vari(\"s\", 1, char(9))", "long(70000)"};
    return values[below(std::size(values))];
}

// Appends one statement at two spaces per level. One time in five it ends with " : " instead of a
// newline, so the next statement, with its indentation, lands on the same source line.
void ScriptGenerator::line(int depth, const std::string& text)
{
    std::string spliced = text;
    // Clearing splice_ first limits a script to one spliced fragment. The position runs from 0 to
    // the text's length, both included: for "next" below(5) gives 0 to 4, and 4 appends. A short
    // script may end before the one-in-eight chance comes up and then stays unspliced.
    if (splice_ && below(8) == 0) splice_ = false, spliced.insert(below(static_cast<int>(text.size()) + 1), fragments[below(std::size(fragments))]);
    out_ += std::string(2 * depth, ' ') + spliced + (below(5) == 0 ? " : " : "\n");
}

void ScriptGenerator::block(int depth, bool inLoop)
{
    for (int n = below(4); n > 0; --n) statement(depth, inLoop);
}

void ScriptGenerator::statement(int depth, bool inLoop)
{
    // Below depth 4 only the four one-line statements are drawn, which bounds the nesting, as the
    // compound ones recurse through block().
    switch (depth > 4 ? below(4) : below(10)) {
    case 0: line(depth, variable() + " = " + (below(4) ? expression(0) : value())); break;
    case 1: line(depth, variable() + "[" + expression(1) + "] = " + expression(0)); break;
    case 2: line(depth, "print " + expression(0) + ", " + expression(0)); break;
    // A break is written only inside a loop; elsewhere the same draw gives a catch. The if
    // branches pass inLoop on unchanged, so a break may sit in an if within a loop.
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
        line(depth, routines_ > 0 ? prefixed("q", std::to_string(below(routines_))) + " " + expression(0)
                                  : "led_on " + expression(0) + ", 1");
        break;
    }
}

// A function f<n>(x) and a procedure q<n> x, defined before any use.
void ScriptGenerator::routine()
{
    std::string n = std::to_string(routines_);
    line(0, "function f" + n + "(x)");
    block(1, false);
    line(1, "return " + expression(0));
    line(0, "end");
    line(0, "procedure q" + n + " x");
    block(1, false);
    line(0, "end");
    // Counted only after both bodies are written, so a routine can call earlier ones but not
    // itself or its partner. While f1 and q1 are being written routines_ is 1, and below(1) yields
    // only f0 or q0.
    ++routines_;
}

// Straight-line statements: assignments, folded constants and calls.
std::string straightLineScript(int statements)
{
    std::ostringstream s;
    s << "#Tarvex 2, v07\n";
    for (int i = 0; i < statements; ++i) {
        // The remainders keep the script to the 50 names v0 to v49 however long it grows;
        // statement 45 reads v2, as 52 % 50 is 2.
        s << 'v' << i % 50 << " = v" << (i + 7) % 50 << " * 3 + (1 << 4) - hex\n";
        // The prints come on top of the requested count: 250 statements give 250 assignments and
        // 50 prints.
        if (i % 5 == 0) s << "print \"line\", v" << i % 50 << '\n';
    }
    return s.str();
}

// Many small procedures, each called once after its definition.
std::string manyRoutinesScript(int routines)
{
    std::ostringstream s;
    s << "#Tarvex 2, v07\n";
    for (int i = 0; i < routines; ++i) {
        s << "procedure p" << i << " a, b\n  if a > b : c = a : else : c = b : endif\nend\n";
        // The first argument stays within 0 to 199, so p203 is called with 3.
        s << 'p' << i << ' ' << i % 200 << ", 3\n";
    }
    return s.str();
}

// Loops nested [depth] deep, repeated to fill the script.
std::string nestedLoopsScript(int depth)
{
    std::ostringstream s;
    s << "#Tarvex 2, v07\n";
    // The loops are opened once each, outermost first, and closed by as many "loop" lines. A depth
    // of 2 gives "do while x < 0", "do while x < 1", the assignment and two "loop" lines.
    for (int i = 0; i < depth; ++i) s << "do while x < " << i << '\n';
    s << "x = x + 1\n";
    for (int i = 0; i < depth; ++i) s << "loop\n";
    return s.str();
}

} // namespace tarvex::testing
