// The script's own names as the editor sees them: which symbol a name stands
// for, every place of it, what hover says, renames made and refused, and the
// call the cursor stands in.
#include "ls/scriptNavigation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvex::ls;

namespace {

const std::string script =
    "#Tarvex 2, v07\n"            // 1
    "count = 0\n"                 // 2
    "procedure blink pin, times\n" // 3
    "  for i = 1 to times\n"      // 4
    "    led_on pin, 1\n"         // 5
    "    n = global count\n"      // 6
    "  next\n"                    // 7
    "end\n"                       // 8
    "function twice(v)\n"         // 9
    "  return v * 2\n"            // 10
    "end\n"                       // 11
    "catch e\n"                   // 12
    "blink 3, twice(count)\n"     // 13
    "count = count + e\n"         // 14
    "s = \"led_on\"\n"            // 15
    "b = dim(char, 4)\n";         // 16

// The byte offset of the [nth] (0-based) appearance of [word] as a whole word.
std::size_t offsetOf(const std::string& text, const std::string& word, int nth = 0)
{
    std::size_t at = 0;
    for (;;) {
        at = text.find(word, at);
        if (at == std::string::npos) return at;
        bool startOk = at == 0 || !(std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_');
        std::size_t end = at + word.size();
        bool endOk = end >= text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_');
        if (startOk && endOk && nth-- == 0) return at;
        ++at;
    }
}

// The line of each place, as "line:column".
std::vector<std::string> places(const ScriptIndex& index, const std::vector<Occurrence>& found)
{
    std::vector<std::string> out;
    for (const Occurrence& occurrence : found) {
        auto [line, column] = index.lineAndColumn(occurrence.begin);
        out.push_back(std::to_string(line) + ":" + std::to_string(column));
    }
    return out;
}

using Places = std::vector<std::string>;

TEST(ScriptNavigation, EveryPlaceOfEachSymbol)
{
    ScriptIndex index(script);
    struct Case {
        std::string word;
        int nth;
        Places expected;
    };
    const Case cases[] = {
        // A global variable: the main program's uses and a routine's `global` use.
        {"count", 0, {"2:1", "6:16", "13:16", "14:1", "14:9"}},
        {"count", 3, {"2:1", "6:16", "13:16", "14:1", "14:9"}},
        // A parameter: its header and its uses in the routine.
        {"pin", 1, {"3:17", "5:12"}},
        {"times", 0, {"3:22", "4:16"}},
        // A loop variable: written and read at one place, counted once.
        {"i", 0, {"4:7"}},
        // A routine: its header and its calls.
        {"blink", 1, {"3:11", "13:1"}},
        {"twice", 0, {"9:10", "13:10"}},
        {"v", 1, {"9:16", "10:10"}},
        // A catch variable.
        {"e", 1, {"12:7", "14:17"}},
    };
    for (const Case& c : cases) {
        std::size_t at = offsetOf(script, c.word, c.nth);
        ASSERT_NE(at, std::string::npos) << c.word;
        std::optional<ScriptSymbol> symbol = index.symbolAt(at + 1);
        ASSERT_TRUE(symbol) << c.word;
        EXPECT_EQ(places(index, index.occurrences(*symbol)), c.expected) << c.word << " #" << c.nth;
        // The offset just past a name still names it.
        EXPECT_EQ(index.symbolAt(at + c.word.size()), symbol) << c.word;
    }
    // Built-ins, keywords, literals and comments name no symbol of the script.
    for (const char* word : {"led_on", "for", "dim", "char"}) {
        EXPECT_FALSE(index.symbolAt(offsetOf(script, word) + 1)) << word;
    }
    EXPECT_FALSE(index.symbolAt(script.find("\"led_on\"") + 2));
    // Between two names with nothing between them, the one that starts there.
    const std::string joined = "#Tarvex 2, v07\na = 1\nb = 2\nc = a+b\n";
    ScriptIndex touching(joined);
    std::optional<ScriptSymbol> atB = touching.symbolAt(joined.rfind('b'));
    ASSERT_TRUE(atB);
    EXPECT_EQ(atB->name, "b");
    EXPECT_EQ(touching.symbolAt(joined.rfind('+'))->name, "a");
}

TEST(ScriptNavigation, DefinitionsAndKinds)
{
    ScriptIndex index(script);
    struct Case {
        std::string word;
        int nth;
        std::string definition;
        SymbolKind kind;
    };
    const Case cases[] = {
        {"count", 2, "2:1", SymbolKind::variable},
        {"pin", 1, "3:17", SymbolKind::parameter},
        {"i", 0, "4:7", SymbolKind::loopVariable},
        {"blink", 1, "3:11", SymbolKind::procedure},
        {"twice", 1, "9:10", SymbolKind::function},
        {"e", 1, "12:7", SymbolKind::catchVariable},
        {"n", 0, "6:5", SymbolKind::variable},
    };
    for (const Case& c : cases) {
        std::optional<ScriptSymbol> symbol = index.symbolAt(offsetOf(script, c.word, c.nth));
        ASSERT_TRUE(symbol) << c.word;
        std::optional<Occurrence> found = index.definition(*symbol);
        ASSERT_TRUE(found) << c.word;
        EXPECT_EQ(places(index, {*found}), Places{c.definition}) << c.word;
        EXPECT_EQ(index.kindOf(*symbol), c.kind) << c.word;
    }
}

TEST(ScriptNavigation, HoverSaysScopeFirstWriteAndKind)
{
    ScriptIndex index(script);
    struct Case {
        std::string word;
        int nth;
        std::vector<std::string> parts;
    };
    const Case cases[] = {
        {"count", 3, {"global variable", "First written on line 2", "Holds a number where the text tells"}},
        {"n", 0, {"local variable of procedure `blink`", "First written on line 6"}},
        {"pin", 1, {"parameter 1 of `procedure blink pin, times`"}},
        {"v", 1, {"parameter 1 of `function twice(v)`"}},
        {"e", 0, {"global catch variable"}},
        {"s", 0, {"global variable", "line 15", "Holds a byte string"}},
        {"b", 0, {"Holds an array"}},
        {"twice", 1, {"function twice(v)", "Defined on line 9"}},
    };
    for (const Case& c : cases) {
        std::optional<ScriptSymbol> symbol = index.symbolAt(offsetOf(script, c.word, c.nth));
        ASSERT_TRUE(symbol) << c.word;
        std::string text = index.hoverText(*symbol);
        for (const std::string& part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << c.word << ": " << text;
    }
    // A name read and written nowhere else reads 0.
    const std::string text = "#Tarvex 2, v07\nx = y + 1\n";
    ScriptIndex unwritten(text);
    std::optional<ScriptSymbol> y = unwritten.symbolAt(offsetOf(text, "y"));
    ASSERT_TRUE(y);
    EXPECT_NE(unwritten.hoverText(*y).find("Never written"), std::string::npos);
}

TEST(ScriptNavigation, RenamesOrRefusesWithAReason)
{
    ScriptIndex index(script);
    struct Case {
        std::string word;
        int nth;
        std::string newName;
        std::size_t edits;      // when it is made
        std::string refusal;    // a part of the reason when it is refused
    };
    const Case cases[] = {
        {"count", 0, "total", 5, ""},
        {"count", 0, "Total", 5, ""},
        {"pin", 0, "led", 2, ""},
        {"twice", 0, "double_it", 2, ""},
        {"e", 0, "fault", 2, ""},
        {"i", 0, "k", 1, ""},
        {"count", 0, "for", 0, "is a keyword"},
        {"count", 0, "led_on", 0, "is a built-in procedure"},
        {"count", 0, "size", 0, "built-in function"},
        {"count", 0, "1st", 0, "is not a name"},
        {"count", 0, "", 0, "is not a name"},
        {"count", 0, "a b", 0, "is not a name"},
        // Clashes: a global meets every name; a local meets its routine's.
        {"count", 0, "s", 0, "already a name in this script (line 15)"},
        {"count", 0, "n", 0, "already a name"},
        {"pin", 0, "times", 0, "already a name"},
        {"pin", 0, "n", 0, "already a name"},
        {"pin", 0, "twice", 0, "already a name"},
        // A local may take a name another routine uses for its own.
        {"v", 0, "n", 2, ""},
    };
    for (const Case& c : cases) {
        std::optional<ScriptSymbol> symbol = index.symbolAt(offsetOf(script, c.word, c.nth));
        ASSERT_TRUE(symbol) << c.word;
        RenamePlan plan = index.planRename(*symbol, c.newName);
        if (c.refusal.empty()) {
            EXPECT_EQ(plan.refusal, "") << c.word << " -> " << c.newName;
            EXPECT_EQ(plan.edits.size(), c.edits) << c.word << " -> " << c.newName;
        } else {
            EXPECT_NE(plan.refusal.find(c.refusal), std::string::npos) << c.word << " -> " << c.newName << ": " << plan.refusal;
            EXPECT_TRUE(plan.edits.empty());
        }
    }
}

TEST(ScriptNavigation, FindsTheCallTheCursorStandsIn)
{
    struct Case {
        std::string text;   // '|' marks the cursor
        std::string callee; // empty: no call
        std::size_t argument;
        bool parenthesised;
    };
    const Case cases[] = {
        {"led_on |", "led_on", 0, false},
        {"led_on pin, |", "led_on", 1, false},
        {"led_on pin, twice(|", "twice", 0, true},
        {"led_on pin, twice(a, |", "twice", 1, true},
        {"x = f(a, g(b), |", "f", 2, true},
        {"x = f(a, g(b, c|", "g", 1, true},
        {"x = a[f, |", "", 0, false},
        {"led_on|", "", 0, false},
        {"led_on 1, 2\n|", "", 0, false},
        {"x = 1 : blink |", "blink", 0, false},
        {"blink 1, _\n   |", "blink", 1, false},
        {"blink 1 ! note, here\n|", "", 0, false},
        {"|", "", 0, false},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        std::size_t cursor = text.find('|');
        text.erase(cursor, 1);
        std::optional<CallSite> site = callSiteAt(text, cursor);
        if (c.callee.empty()) {
            EXPECT_FALSE(site) << c.text;
            continue;
        }
        ASSERT_TRUE(site) << c.text;
        EXPECT_EQ(site->callee, c.callee) << c.text;
        EXPECT_EQ(site->activeArgument, c.argument) << c.text;
        EXPECT_EQ(site->parenthesised, c.parenthesised) << c.text;
    }
}

} // namespace
