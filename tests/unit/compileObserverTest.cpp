// The compile observer: attaching one changes no status, no output line and
// no image byte (every script test, every example and a generated corpus are
// compiled both ways); and the events of small scripts, with the true places
// of statements, names, warnings and errors.
#include "compiler/compileObserver.h"
#include "compiler/compiler.h"
#include "support/compileHarness.h"
#include "support/scriptGenerator.h"

#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using tarvex::testing::readFile;

namespace fs = std::filesystem;
using namespace tarvex;
using namespace tarvex::testing;

std::string place(const SourcePoint& at)
{
    return std::to_string(at.line) + ":" + std::to_string(at.column) + "@" + std::to_string(at.offset);
}

std::string joined(std::span<const std::string> names)
{
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

const char* kindName(RoutineKind kind)
{
    switch (kind) {
    case RoutineKind::mainProgram: return "main";
    case RoutineKind::function: return "function";
    case RoutineKind::procedure: return "procedure";
    }
    return "?";
}

const char* useName(GlobalUse use)
{
    switch (use) {
    case GlobalUse::read: return "read";
    case GlobalUse::write: return "write";
    case GlobalUse::call: return "call";
    case GlobalUse::definition: return "definition";
    }
    return "?";
}

// Writes every event as one line of text.
class RecordingObserver : public CompileObserver {
public:
    std::vector<std::string> events;
    int errors = 0;
    int warnings = 0;

    // The events whose line starts with [prefix].
    std::vector<std::string> only(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& event : events) {
            if (event.rfind(prefix, 0) == 0) out.push_back(event);
        }
        return out;
    }

    void headerRejected(std::string_view message, const SourcePoint& at) override
    {
        ++errors;
        events.push_back("header " + std::string(message) + " " + place(at));
    }
    void routineBegins(const RoutineEvent& event) override
    {
        events.push_back(std::string("begin ") + kindName(event.kind) + " " + std::string(event.name) + "(" +
                         joined(event.parameters) + ") " + place(event.at));
    }
    void routineEnds(const RoutineEvent& event) override
    {
        events.push_back(std::string("end ") + kindName(event.kind) + " " + std::string(event.name) + "(" +
                         joined(event.parameters) + ") locals " + joined(event.locals) + " code " +
                         std::to_string(event.codeSize) + (event.compiled ? " compiled" : " failed") + " by '" +
                         std::string(event.closingWord) + "' " + place(event.closedAt));
    }
    void statementBegins(const StatementEvent& event) override
    {
        events.push_back("statement " + place(event.at) + " line " + std::to_string(event.lineNumber) + " code " +
                         std::to_string(event.codeOffset));
    }
    void blockCloses(const BlockCloseEvent& event) override
    {
        events.push_back("close " + place(event.at) + " line " + std::to_string(event.lineNumber) + " code " +
                         std::to_string(event.codeOffset));
    }
    void constantEmitted(const ConstantEvent& event) override
    {
        events.push_back("constant " + place(event.from) + "-" + place(event.to) + " code " +
                         std::to_string(event.codeOffset));
    }
    void globalResolved(const GlobalEvent& event) override
    {
        events.push_back("global " + std::string(event.name) + " " + place(event.at) + " element " +
                         std::to_string(event.elementIndex) + (event.isNew ? " new " : " known ") + useName(event.use));
    }
    void valueStored(const StoreEvent& event) override
    {
        events.push_back(std::string(event.element ? "element-store " : "store ") + std::string(event.name) + " " +
                         place(event.at) + (event.isGlobal ? " global" : " local") +
                         (event.constantArray ? " constant-array" : ""));
    }
    void forLoop(const ForLoopEvent& event) override
    {
        std::string step = event.step == StepKind::none       ? "no step"
                           : event.step == StepKind::constant ? "step " + std::to_string(event.stepValue) + " " +
                                                                    place(event.stepAt)
                                                              : "computed step " + place(event.stepAt);
        events.push_back("for " + std::string(event.variable) + " " + place(event.at) +
                         (event.downward ? " downto " : " to ") + step);
    }
    void warningRaised(const DiagnosticEvent& event) override
    {
        ++warnings;
        events.push_back("warning " + std::string(event.text) + " `" + std::string(event.name) + "` " + place(event.at) +
                         " line " + std::to_string(event.lineNumber));
    }
    void errorRaised(const DiagnosticEvent& event) override
    {
        ++errors;
        events.push_back("error " + std::to_string(event.code) + " `" + std::string(event.name) + "` " +
                         place(event.at) + " line " + std::to_string(event.lineNumber));
    }
};

// ---- an observer changes nothing ---------------------------------------------------

// Compiles [script] without and with an observer: same status, same lines,
// same image bytes; the observer heard exactly the run's warnings and its one
// error.
void expectObserverChangesNothing(const std::string& script, const std::string& label)
{
    SCOPED_TRACE(label);
    Compilation plain = compileText(script);
    RecordingObserver observer;
    Compilation observed = compileText(script, &observer);
    EXPECT_EQ(observed.status, plain.status);
    EXPECT_EQ(observed.lines, plain.lines);
    EXPECT_TRUE(observed.image == plain.image) << "image bytes differ";

    auto warningLines = std::count_if(plain.lines.begin(), plain.lines.end(),
                                      [](const std::string& line) { return line.rfind("Warning: ", 0) == 0; });
    EXPECT_EQ(observer.warnings, warningLines);
    EXPECT_EQ(observer.errors, plain.status == 2 ? 1 : 0);
}

TEST(CompileObserver, ChangesNothingForScriptTestsAndExamples)
{
    fs::path root(TARVEX_SOURCE_DIR);
    std::vector<fs::path> files = scriptsUnder(root / "tests" / "scripts");
    for (const fs::path& file : scriptsUnder(root / "examples")) files.push_back(file);
    ASSERT_GT(files.size(), 100u);
    for (const fs::path& file : files) expectObserverChangesNothing(readFile(file), file.string());
}

TEST(CompileObserver, ChangesNothingForGeneratedScripts)
{
    std::mt19937 random(20261215);
    for (int i = 0; i < 500; ++i) expectObserverChangesNothing(fragmentSoup(random), "soup " + std::to_string(i));
    ScriptGenerator generator(random);
    for (int i = 0; i < 500; ++i) expectObserverChangesNothing(generator.script(), "program " + std::to_string(i));
    expectObserverChangesNothing(straightLineScript(1000), "straight 1000");
    expectObserverChangesNothing(manyRoutinesScript(100), "routines 100");
    for (int depth : {499, 500}) expectObserverChangesNothing(nestedLoopsScript(depth), "nested");
}

// ---- expressions of one token ----------------------------------------------------------

// A shortcut of the compiler (an expression of one name or literal that
// skips the general scan; a known local found without a handle to its name)
// changes nothing: with it on and off, the same status, output lines, image
// bytes (the whole heap, handle slots and free list included) and observed
// events.
using ShortcutSwitch = void (*)(bool);

void expectShortcutChangesNothing(ShortcutSwitch setShortcut, const std::string& script, const std::string& label)
{
    SCOPED_TRACE(label);
    RecordingObserver shortObserver;
    Compilation shortcut = compileText(script, &shortObserver);
    setShortcut(false);
    RecordingObserver generalObserver;
    Compilation general = compileText(script, &generalObserver);
    setShortcut(true);
    EXPECT_EQ(shortcut.status, general.status);
    EXPECT_EQ(shortcut.lines, general.lines);
    EXPECT_TRUE(shortcut.image == general.image) << "image bytes differ";
    EXPECT_EQ(shortObserver.events, generalObserver.events);
}

// The same over the fixtures, every script test and example, and 300
// generated soups and programs from [seed].
void expectShortcutChangesNothingAnywhere(ShortcutSwitch setShortcut, const std::vector<std::string>& fixtures,
                                          unsigned seed)
{
    for (const std::string& fixture : fixtures) expectShortcutChangesNothing(setShortcut, fixture, fixture);

    fs::path root(TARVEX_SOURCE_DIR);
    std::vector<fs::path> files = scriptsUnder(root / "tests" / "scripts");
    for (const fs::path& file : scriptsUnder(root / "examples")) files.push_back(file);
    ASSERT_GT(files.size(), 100u);
    for (const fs::path& file : files) expectShortcutChangesNothing(setShortcut, readFile(file), file.string());

    std::mt19937 random(seed);
    for (int i = 0; i < 300; ++i) {
        expectShortcutChangesNothing(setShortcut, fragmentSoup(random), "soup " + std::to_string(i));
    }
    ScriptGenerator generator(random);
    for (int i = 0; i < 300; ++i) {
        expectShortcutChangesNothing(setShortcut, generator.script(), "program " + std::to_string(i));
    }
}

TEST(CompileObserver, OneTokenExpressionsCompileAsTheGeneralPathDoes)
{
    // Names and literals where a range ends: at the line end, a bracket,
    // ",", "to", "downto", "step", a weaker operator, a bound given by the
    // caller; and where it does not (a call, an index, a stronger operator,
    // another operand), with the errors those raise.
    const std::vector<std::string> fixtures = {
        "x = 1\ny = x\nz = \"s\"\nc = 'c'\nh = $ff\n",
        "x = 1 + 2 * 3 - 4\ny = x * x + 1\nprint x, y, 1, \"s\"\n",
        "function f(a, b)\n  local z = a\n  return z\nend\nprint f(1, 2) + f(x, 3)\n",
        "for i = 1 to 10 step 2\n  print i\nnext\nfor j = x downto y step z\nnext\n",
        "x = (1)\ny = (x)\nz = -x\nw = - 1\nv = not x\n",
        "x = 1 2\n",
        "x = y z\n",
        "print 1 x\n",
        "x = 1 (2)\n",
        "x = \"s\"(1)\n",
        "1\n",
        "x\n",
        "x = \n",
        "x = )\n",
        "print , 1\n",
        "x = 1 < 2 and 3\ny = x = 1\n",
        "x = 99999999999\ny = 1\n",
    };
    expectShortcutChangesNothingAnywhere(setLoneOperandShortcut, fixtures, 20261218);
}

// ---- loads and stores of known locals ------------------------------------------------

// A load or store of a local the routine already has finds its slot without
// a handle to the name.
TEST(CompileObserver, KnownLocalsCompileAsTheGeneralPathDoes)
{
    // Locals met for the first time and again, as parameters, loads, stores,
    // loop variables and call arguments; prefixed names; a store without its
    // '='; a name after an error; globals and locals of the same name; a
    // routine with many locals (the heap collects while their code grows).
    std::string manyLocals = "#Tarvex 2\nprocedure p a\n";
    for (int i = 0; i < 60; ++i) manyLocals += "  v" + std::to_string(i) + " = a + " + std::to_string(i) + "\n";
    for (int i = 0; i < 60; ++i) manyLocals += "  a = v" + std::to_string(i) + " * v" + std::to_string(59 - i) + "\n";
    manyLocals += "end\np 1\n";
    const std::vector<std::string> fixtures = {
        "#Tarvex 2\nfunction f(a, b)\n  x = a\n  x = x + b\n  return x\nend\nprint f(1, 2)\n",
        "#Tarvex 2\nprocedure p n\n  for i = 1 to n\n    s = s + i\n  next\n  print s, i\nend\np 3\n",
        "#Tarvex 2\nprocedure p a\n  local a = 1\n  local b = a\n  global g = a\n  b = global g\nend\n",
        "#Tarvex 2\ng = 1\nprocedure p g\n  g = g + 1\n  global g = g\nend\n",
        "#Tarvex 2\nprocedure p a\n  a 1\n  a = \n  b = a\nend\n",
        "#Tarvex 2\nprocedure p a\n  a b\nend\n",
        "#Tarvex 2\nprocedure p a\n  x = y z\n  a = a\nend\n",
        "#Tarvex 2\nprocedure p a\n  catch e\n  e = a\n  print e\nend\n",
        manyLocals,
    };
    expectShortcutChangesNothingAnywhere(setKnownLocalShortcut, fixtures, 20261219);
    expectShortcutChangesNothing(setKnownLocalShortcut, manyRoutinesScript(100), "routines 100");
}

// ---- the events ------------------------------------------------------------------------

std::vector<std::string> eventsOf(const std::string& script, const std::string& prefix = "")
{
    RecordingObserver observer;
    compileText(script, &observer);
    return observer.only(prefix);
}

TEST(CompileObserver, StatementsWithTruePlacesAndCodeOffsets)
{
    // Line 1 is the header; "y = 2" shares line 3 with "x = 1" after a ':'.
    // The compiler's line counter has counted a statement's line end by the
    // time the statement begins, but not a ':' and not a line end inside a
    // string; the physical line counts them all.
    const std::string script = "#Tarvex 2\n"
                               "\n"
                               "x = 1 : y = 2\n"
                               "s = \"a\n"
                               "b\"\n"
                               "  z = 1 + _\n"
                               "      2\n"
                               "print z\n";
    EXPECT_EQ(eventsOf(script, "statement"), (std::vector<std::string>{
                                                 "statement 3:1@11 line 2 code 1",
                                                 "statement 3:9@19 line 3 code 3",
                                                 "statement 4:1@25 line 4 code 5",
                                                 "statement 6:3@37 line 6 code 7",
                                                 "statement 8:1@55 line 7 code 9",
                                             }));
}

TEST(CompileObserver, BlockClosingLinesWithTheCodeTheyAdd)
{
    // for: PUSHI 1 @1, JMP @2, LOADG PUSHI CALLB+ @5, STOREG LOADG PUSHI
    // CALLB<= @8, JMPF @12; print i @15..18; "next" adds JMPB @19. if: LOADG
    // @22, JMPF @23; y = 1 @26; "else" adds JMP @28; y = 2 @31; "endif" adds
    // nothing @33. The procedure's "end" closes its empty body at 1.
    const std::string script = "for i = 1 to 2\n"
                               "  print i\n"
                               "next\n"
                               "if x\n"
                               "  y = 1\n"
                               "else\n"
                               "  y = 2\n"
                               "endif\n"
                               "procedure p\n"
                               "end\n";
    EXPECT_EQ(eventsOf(script, "close"), (std::vector<std::string>{
                                             "close 3:1@25 line 3 code 19",
                                             "close 6:1@43 line 6 code 28",
                                             "close 8:1@56 line 8 code 33",
                                             "close 10:1@74 line 10 code 1",
                                         }));
}

TEST(CompileObserver, ConstantsWithTheirSourceRangeAndInstruction)
{
    // One event per emitted constant: the whole folded expression (its
    // operands are folded, not emitted), each folded argument, a folded
    // operand of an expression that is not folded. The range ends where the
    // next token or the statement's end (a ':' or the line end) begins.
    const std::string script = "x = 1 + 2 * 3\n"
                               "print \"a\" + \"b\", x, -5\n"
                               "y = (4) : z = x + 2 * 3\n";
    EXPECT_EQ(eventsOf(script, "constant"), (std::vector<std::string>{
                                                "constant 1:5@4-1:14@13 code 1",
                                                "constant 2:7@20-2:16@29 code 3",
                                                "constant 2:21@34-2:23@36 code 5",
                                                "constant 3:5@41-3:9@45 code 10",
                                                "constant 3:19@55-3:24@60 code 13",
                                            }));
}

TEST(CompileObserver, RoutinesWithParametersLocalsAndClosingWords)
{
    const std::string script = "procedure show a, b\n"
                               "  t = a + b\n"
                               "  print t\n"
                               "end\n"
                               "function twice(v)\n"
                               "  return v * 2\n"
                               "end\n"
                               "show 1, twice(2)\n";
    EXPECT_EQ(eventsOf(script, "begin"), (std::vector<std::string>{
                                             "begin main () 1:1@0",
                                             "begin procedure show(a,b) 1:1@0",
                                             "begin function twice(v) 5:1@46",
                                         }));
    EXPECT_EQ(eventsOf(script, "end"), (std::vector<std::string>{
                                           "end procedure show(a,b) locals t code 9 compiled by 'end' 4:1@42",
                                           "end function twice(v) locals  code 5 compiled by 'end' 7:1@79",
                                           "end main () locals  code 7 compiled by '' 9:1@100",
                                       }));
}

TEST(CompileObserver, StrayClosingWordEndsTheMainProgram)
{
    const std::string script = "x = 1\n"
                               "  endif\n"
                               "y = 2\n";
    EXPECT_EQ(eventsOf(script, "end main"),
              (std::vector<std::string>{"end main () locals  code 3 compiled by 'endif' 2:3@8"}));
}

TEST(CompileObserver, GlobalsWithElementIndexNewnessAndUse)
{
    // Inside the procedure the unprefixed "count" is a local of its own.
    const std::string script = "procedure p x\n"
                               "  global count = count + x\n"
                               "end\n"
                               "count = 0\n"
                               "p count\n"
                               "q 1\n";
    EXPECT_EQ(eventsOf(script, "global"), (std::vector<std::string>{
                                              "global p 1:11@10 element 0 new definition",
                                              "global count 2:10@23 element 1 new write",
                                              "global count 4:1@45 element 1 known write",
                                              "global p 5:1@55 element 2 known call",
                                              "global count 5:3@57 element 1 known read",
                                              "global q 6:1@63 element 3 new call",
                                          }));
}

TEST(CompileObserver, WarningsNameTheCallTargetAtItsPlace)
{
    // tarvexc prints line 3 for both (the ':' part keeps the line number);
    // the events carry each name's own place.
    const std::string script = "#Tarvex 2\n"
                               "x = 1\n"
                               "target_erse x : y = lookup(2)\n";
    EXPECT_EQ(eventsOf(script, "warning"),
              (std::vector<std::string>{
                  "warning Call of undeclared procedure `target_erse` 3:1@16 line 2",
                  "warning Call of undeclared function `lookup` 3:21@36 line 3",
              }));
}

struct ErrorCase {
    const char* script;
    const char* event;
};

TEST(CompileObserver, ErrorsAtTheirTruePlace)
{
    const ErrorCase cases[] = {
        // Raised while reading characters: tarvexc prints the line before;
        // the event has the character's own line and column.
        {"x = 1\ny = 2 @ 3\n", "error 32 `` 2:7@12 line 1"},
        {"x = 1\ns = \"a\\q\"\n", "error 34 `` 2:8@13 line 1"},
        {"x = 1\nc = 'ab'\n", "error 35 `` 2:7@12 line 1"},
        {"x = 1\ny = 2 _ 3\n", "error 33 `` 2:9@14 line 1"},
        {"x = 99999999999\n", "error 4 `` 1:14@13 line 0"},
        {"\xEF\xBB\xBFx = 1\n", "error 32 `` 1:1@0 line 0"},
        // Found by the compiler: the token concerned.
        {"x = 1\nsize = 3\n", "error 28 `size` 2:1@6 line 2"},
        {"for raw = 1 to 2\nnext\n", "error 17 `raw` 1:5@4 line 1"},
        {"function f(raw)\nend\n", "error 16 `raw` 1:12@11 line 1"},
        {"x = 1 +\n", "error 19 `` 1:8@7 line 1"},
        {"x = 1 2\n", "error 19 `` 1:7@6 line 1"},
        {"x = (1 + 2\n", "error 19 `` 1:11@10 line 1"},
        {"y = 4 div 0\n", "error 5 `div` 1:7@6 line 1"},
        {"led_on 1\n", "error 22 `led_on` 1:1@0 line 1"},
        {"x = 2 * + 3\n", "error 18 `+` 1:9@8 line 1"},
        {"for i = 1, 3\nnext\n", "error 23 `,` 1:10@9 line 1"},
        {"for i = 1 too 3\nnext\n", "error 19 `too` 1:11@10 line 1"},
        {"if 1\nx = 1\nnext\n", "error 25 `next` 3:1@11 line 3"},
        {"break 1\n", "error 12 `` 1:7@6 line 1"},
        // The input ends where "end" should be: after the last statement.
        {"procedure p\nx = 1\n", "error 26 `` 2:6@17 line 2"},
        {"print 1 2, 3 4\n", "error 19 `` 1:9@8 line 1"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(eventsOf(c.script, "error"), std::vector<std::string>{c.event});
    }
}

TEST(CompileObserver, HeaderRejectedAtTheFailingByte)
{
    EXPECT_EQ(eventsOf("#Tarvex 2, V07\nx = 1\n"),
              std::vector<std::string>{"header 'v' expected 1:12@11"});
}

TEST(CompileObserver, StoresTellConstantArraysApart)
{
    const std::string script = "buf = \"abc\"\n"
                               "tab = char(1, 2) + char(3)\n"
                               "n = 70000\n"
                               "work = dim(char, 4)\n"
                               "work[0] = 1\n"
                               "buf[1] = 2\n"
                               "\"xy\"[0] = 3\n"
                               "procedure p t\n"
                               "  global tab[0] = t\n"
                               "  local v = \"q\"\n"
                               "  v[0] = 1\n"
                               "  catch e\n"
                               "end\n";
    EXPECT_EQ(eventsOf(script, "store"), (std::vector<std::string>{
                                             "store buf 1:1@0 global constant-array",
                                             "store tab 2:1@12 global constant-array",
                                             "store n 3:1@39 global",
                                             "store work 4:1@49 global",
                                             "store v 10:9@146 local constant-array",
                                             "store e 12:9@173 local",
                                         }));
    EXPECT_EQ(eventsOf(script, "element-store"), (std::vector<std::string>{
                                                     "element-store work 5:1@69 global",
                                                     "element-store buf 6:1@81 global",
                                                     "element-store  7:1@92 local constant-array",
                                                     "element-store tab 9:3@120 global",
                                                     "element-store v 11:3@156 local",
                                                 }));
}

TEST(CompileObserver, ForLoopsWithTheirStep)
{
    const std::string script = "for k = 3 to 0 step -1\nnext\n"
                               "for k = 0 downto -3\nnext\n"
                               "for k = 1 to 9 step 100000 - 1\nnext\n"
                               "for k = 1 to 9 step k\nnext\n";
    EXPECT_EQ(eventsOf(script, "for"), (std::vector<std::string>{
                                           "for k 1:1@0 to step -1 1:21@20",
                                           "for k 3:1@28 downto no step",
                                           "for k 5:1@53 to step 99999 5:21@73",
                                           "for k 7:1@89 to computed step 7:21@109",
                                       }));
}

} // namespace
