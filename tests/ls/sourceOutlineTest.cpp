// The light scan: statements split where the compiler splits them, and the
// outline finds routines, parameters, catch points and variables in scripts
// written in every style the language allows.
#include "ls/sourceOutline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvex::ls;

namespace {

std::vector<std::string> statementTexts(const std::string& text)
{
    std::vector<std::string> out;
    for (const Statement& statement : scanStatements(text)) {
        std::string joined;
        for (const SourceToken& token : statement.tokens) {
            if (!joined.empty()) joined += ' ';
            joined += text.substr(token.begin, token.end - token.begin);
        }
        out.push_back(joined);
    }
    return out;
}

using Texts = std::vector<std::string>;

TEST(SourceOutline, SplitsStatementsLikeTheCompiler)
{
    struct Case {
        std::string text;
        Texts statements;
    };
    const Case cases[] = {
        {"x = 1 : y = 2\r\nz=3", {"x = 1", "y = 2", "z = 3"}},
        // Comments end a statement; '!' and ':' inside literals do not.
        {"s = \"a!b:c\" ! note: here\nt = ':'", {"s = \"a!b:c\"", "t = ':'"}},
        // A continuation joins two lines; a string may run across lines.
        {"foo 1, _\n    2\nw = \"x\ny\" + \"\\\"\"", {"foo 1 , 2", "w = \"x\ny\" + \"\\\"\""}},
        {"a<=b<>c<<2>>1 and $ff", {"a <= b <> c << 2 >> 1 and $ff"}},
        {"c = '\\x41' + '\\''", {"c = '\\x41' + '\\''"}},
        {"! only a comment\n\n   \n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(statementTexts(c.text), c.statements) << c.text;
}

TEST(SourceOutline, FindsRoutinesCatchPointsAndVariables)
{
    const std::string text =
        "#Tarvex 2, v07\n"
        "count = 0 : limit[0] = 3\n"
        "PROCEDURE Blink pin, times ! flashes a pin\n"
        "  for i = 1 to times\n"
        "    local t = i\n"
        "  next\n"
        "  catch err\n"
        "End\n"
        "function twice(v)\n"
        "  global total = v * 2\n"
        "  return total\n"
        "end\n"
        "catch e\n"
        "blink 1, 2\n";
    Outline outline = scanOutline(text);
    ASSERT_EQ(outline.routines.size(), 2u);
    const Routine& blink = outline.routines[0];
    EXPECT_EQ(blink.name, "Blink");
    EXPECT_FALSE(blink.isFunction);
    EXPECT_EQ(blink.parameters, (Texts{"pin", "times"}));
    EXPECT_EQ(blink.signature(), "procedure Blink pin, times");
    EXPECT_EQ(text.substr(blink.nameBegin, blink.nameEnd - blink.nameBegin), "Blink");
    EXPECT_EQ(text.substr(blink.begin, 9), "PROCEDURE");
    EXPECT_EQ(text.substr(blink.end - 3, 3), "End");
    const Routine& twice = outline.routines[1];
    EXPECT_TRUE(twice.isFunction);
    EXPECT_EQ(twice.signature(), "function twice(v)");
    EXPECT_EQ(text.substr(twice.end - 3, 3), "end");

    EXPECT_EQ(outline.findRoutine("BLINK"), &blink);
    EXPECT_EQ(outline.findRoutine("blinks"), nullptr);
    EXPECT_EQ(outline.routineAt(text.find("local")), 0);
    EXPECT_EQ(outline.routineAt(text.find("catch e\n")), -1);

    ASSERT_EQ(outline.catchPoints.size(), 2u);
    EXPECT_EQ(outline.catchPoints[0].variable, "err");
    EXPECT_EQ(outline.catchPoints[0].routine, 0);
    EXPECT_EQ(outline.catchPoints[1].variable, "e");
    EXPECT_EQ(outline.catchPoints[1].routine, -1);

    std::vector<std::string> variables;
    for (const Variable& v : outline.variables) variables.push_back(v.name + "@" + std::to_string(v.routine));
    EXPECT_EQ(variables, (Texts{"count@-1", "limit@-1", "i@0", "t@0", "err@0", "total@1", "e@-1"}));
}

TEST(SourceOutline, RoutineWithoutEndRunsToTheNextOrTheEnd)
{
    const std::string text = "procedure a\nx = 1\nprocedure b\ny = 2";
    Outline outline = scanOutline(text);
    ASSERT_EQ(outline.routines.size(), 2u);
    EXPECT_EQ(outline.routines[0].end, text.find("procedure b"));
    EXPECT_EQ(outline.routines[1].end, text.size());
    // A keyword alone is no routine.
    EXPECT_TRUE(scanOutline("procedure\nfunction (x)").routines.empty());
}

TEST(SourceOutline, TokenAtFindsTheTokenUnderTheCursor)
{
    const std::string text = "foo(bar)  ! c";
    std::vector<SourceToken> tokens = scanTokens(text);
    EXPECT_EQ(tokenAt(tokens, 0)->end, 3u);   // start of foo
    EXPECT_EQ(tokenAt(tokens, 3)->begin, 3u); // "(" starts where foo ends
    EXPECT_EQ(tokenAt(tokens, 6)->begin, 4u); // inside bar
    EXPECT_EQ(tokenAt(tokens, 9), nullptr);   // between two blanks
    EXPECT_EQ(tokenAt(tokens, 13)->kind, SourceToken::Kind::comment);
    EXPECT_EQ(tokenAt(scanTokens("ab cd"), 2)->begin, 0u); // just after a word
    EXPECT_EQ(tokenAt({}, 0), nullptr);
}

TEST(SourceOutline, ScannerCutsTokensWhereTheLexerDoes)
{
    // The scanner of the editor tools: the same literals, escapes, operators
    // and comments.
    const std::string text = "a_1 = \"x\\\"y\" + '\\'' <= $fF ! note\nb<>c _\n";
    std::vector<std::string> pieces;
    for (const SourceToken& token : scanTokens(text)) pieces.push_back(text.substr(token.begin, token.end - token.begin));
    const std::vector<std::string> expected = {"a_1", "=", "\"x\\\"y\"", "+", "'\\''", "<=", "$fF", "! note",
                                               "b", "<>", "c", "_"};
    EXPECT_EQ(pieces, expected);
}

// Names are looked up by hash: a routine defined twice is found as its first
// definition, a variable assigned again in the same routine is listed once
// (and once more in another routine), and a routine added to an outline
// after a look-up is found by the next one.
TEST(SourceOutline, RepeatedNamesAndLateRoutines)
{
    Outline outline = scanOutline("procedure p\n  x = 1\n  X = 2\nend\n"
                                  "procedure P\n  x = 3\nend\n"
                                  "x = 4\nx = 5\n");
    ASSERT_EQ(outline.routines.size(), 2u);
    EXPECT_EQ(outline.findRoutine("p"), &outline.routines[0]);
    std::vector<std::string> variables;
    for (const Variable& v : outline.variables) variables.push_back(v.name + "@" + std::to_string(v.routine));
    EXPECT_EQ(variables, (Texts{"x@0", "x@1", "x@-1"}));

    EXPECT_EQ(outline.findRoutine("q"), nullptr);
    Routine late;
    late.name = "Q";
    outline.routines.push_back(late);
    ASSERT_NE(outline.findRoutine("q"), nullptr);
    EXPECT_EQ(outline.findRoutine("q")->name, "Q");
    Outline copy = outline;
    EXPECT_EQ(copy.findRoutine("P"), &copy.routines[0]);
}

} // namespace
