// The formatter: the layout it writes (a table of cases), and that it never
// changes what a script means: every script test, every example and
// generated scripts (as written and with their blanks and case scrambled)
// compile to the same status, lines and image bytes before and after, and
// formatting twice changes nothing.
#include "format/scriptFormatter.h"
#include "support/compileHarness.h"
#include "support/scriptGenerator.h"
#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvex::testing;
using tarvex::format::FormatOptions;
using tarvex::format::FormatResult;
using tarvex::format::formatScript;
using tarvex::format::WordCase;

// The whole formatted text is compared, line ends included; the name only labels a failure.
struct LayoutCase {
    const char* name;
    const char* source;
    const char* formatted;
};

// Several rows turn on a blank that decides the meaning. "print (1)" is a call and "print(1)" the
// start of an assignment, so neither may become the other. In "a-b[1] = 2" the blank goes only
// after the minus: one before it and none after would read as a call of `a` with the argument
// -b[1], the form "foo - 1" is given. "< =" stays apart because closed up it would be the single
// operator "<=", and "$ff a" would become one longer number.
const LayoutCase layoutCases[] = {
    // Operators, commas, brackets.
    {"binary operators get one space", "x=a+b*c\n", "x = a + b * c\n"},
    {"word operators and comparisons", "x=a   div 2 mod 3\ny=a<>b  and  c>=d\n",
     "x = a div 2 mod 3\ny = a <> b and c >= d\n"},
    {"commas: none before, one after", "print a ,b,  c\n", "print a, b, c\n"},
    {"no blanks inside brackets", "x = ( a + b )* c\ny = t[ i ]\n", "x = (a + b) * c\ny = t[i]\n"},
    {"a name and its bracket stay together", "x = size (t) + t [1]\n", "x = size(t) + t[1]\n"},
    {"prefix minus stays on its operand", "x = - a * -  b\ny = a- -b\n", "x = -a * -b\ny = a - -b\n"},
    {"minus after a keyword is a prefix", "for i = 10 downto -   2\nnext\n", "for i = 10 downto -2\nnext\n"},
    {"separators", "a=1:b=2 :  c=3\n", "a = 1 : b = 2 : c = 3\n"},
    // Blocks.
    {"loops and branches indent their blocks",
     "for i = 1 to 3\nif i = 2\nprint i\nelseif i = 3\nprint 3\nelse\ndo while 0\nloop\nendif\nnext\n",
     "for i = 1 to 3\n  if i = 2\n    print i\n  elseif i = 3\n    print 3\n  else\n    do while 0\n    loop\n  endif\nnext\n"},
    {"routines indent their bodies",
     "function f(a, b)\n      return a\n   end\nprocedure p x\nprint x\nend\n",
     "function f(a, b)\n  return a\nend\nprocedure p x\n  print x\nend\n"},
    {"a block on one line keeps the depth", "if 1 : x = 2 : endif\ny = 3\n", "if 1 : x = 2 : endif\ny = 3\n"},
    {"a closing word too many does not go below the margin", "next\n  x = 1\n", "next\nx = 1\n"},
    // What stays as written.
    {"comments and blank lines stay", "  ! a comment   \n\n   \nx=1   ! after code\n",
     "! a comment\n\n\nx = 1 ! after code\n"},
    {"comment lines take the block's depth", "do\n! inside\nloop\n", "do\n  ! inside\nloop\n"},
    {"literals and names keep their spelling", "MyName = \"A  b\"+'c'+$fF+007\n",
     "MyName = \"A  b\" + 'c' + $fF + 007\n"},
    {"line ends keep their bytes", "x=1\r\ny=2\rz=3", "x = 1\r\ny = 2\rz = 3"},
    {"blanks at the very end of a file without a line end stay", "x=1 :  ", "x = 1 :  "},
    {"a last line of blanks without a line end stays", "x=1\n   ", "x = 1\n   "},
    {"blanks between a CR and an LF stay", "x=1\r \ny=2\r\t\n", "x = 1\r \ny = 2\r\t\n"},
    {"a continued line of blanks between a CR and an LF stays", "x = 1 _\r  \n", "x = 1 _\r  \n"},
    {"the header line stays", "#Tarvex 2 ,  v07   ! x\nx=1\n", "#Tarvex 2 ,  v07   ! x\nx = 1\n"},
    {"a continued line is indented one level more", "x = 1 +  _\n2\n", "x = 1 + _\n  2\n"},
    {"a string with a line end stays whole", "do\nx = \"a\n  b\"\nloop\n", "do\n  x = \"a\n  b\"\nloop\n"},
    // Blanks that carry meaning.
    {"blanks that keep two tokens apart stay", "x = a< =b\ny = $ff a\n", "x = a < = b\ny = $ff a\n"},
    {"a call with a bracketed argument keeps its blank", "print (1)\nfoo (2)\nlocal  g (3)\n",
     "print (1)\nfoo (2)\nlocal g (3)\n"},
    {"a minus after the name of a call begins its argument", "print -(0)\nfoo - 1\nx = cr - 1\n",
     "print -(0)\nfoo -1\nx = cr - 1\n"},
    {"a built-in written against its bracket stays an assignment", "print(1)\n", "print(1)\n"},
    {"a name and a minus without a blank stay an assignment", "a-b[1] = 2\n", "a- b[1] = 2\n"},
    {"the blank before a continuation is the next token's", "print _\n(1)\n", "print _\n  (1)\n"},
    {"a line the lexer rejects stays as written", "x  =  1 # 2\ny=2\n", "x  =  1 # 2\ny = 2\n"},
    {"an unfinished string keeps the rest", "x=1\ny = \"abc\nz=2\n", "x = 1\ny = \"abc\nz=2\n"},
};

TEST(ScriptFormatter, WritesTheHouseLayout)
{
    for (const LayoutCase& c : layoutCases) {
        SCOPED_TRACE(c.name);
        // Formatted with the default options: two blanks for each level, and the case of words
        // kept.
        EXPECT_EQ(formatScript(c.source).text, c.formatted);
    }
}

TEST(ScriptFormatter, KeepsAFileWithAByteZero)
{
    // The length is given because a string built from the bare literal would stop at the zero
    // byte: four characters before it, the zero itself and four after make 9.
    std::string source("x=1\n\0y=2\n", 9);
    FormatResult result = formatScript(source);
    // One zero byte keeps the whole file as it is: even "x=1", which stands before it, gets no
    // blanks.
    EXPECT_TRUE(result.keptWhole);
    EXPECT_EQ(result.text, source);
}

TEST(ScriptFormatter, NormalisesTheCaseOfKeywordsAndBuiltinsOnRequest)
{
    // The source already has the house layout, so only the case of letters can change, and `keep`
    // must give it back unaltered. The variables I, n and Text and the string "Mixed" keep their
    // spelling in all three rows.
    const char* source = "For I = 1 TO n Step 2\n  Print Size(Text), CR, \"Mixed\"\nNext\n";
    struct CaseCase {
        WordCase wordCase;
        const char* formatted;
    } cases[] = {
        {WordCase::keep, source},
        {WordCase::lower, "for I = 1 to n step 2\n  print size(Text), cr, \"Mixed\"\nnext\n"},
        {WordCase::upper, "FOR I = 1 TO n STEP 2\n  PRINT SIZE(Text), CR, \"Mixed\"\nNEXT\n"},
    };
    for (const CaseCase& c : cases) {
        FormatOptions options;
        options.wordCase = c.wordCase;
        EXPECT_EQ(formatScript(source, options).text, c.formatted);
    }
}

TEST(ScriptFormatter, IndentsByTheChosenWidth)
{
    FormatOptions options;
    options.indentWidth = 4;
    EXPECT_EQ(formatScript("do\nx=1\nloop\n", options).text, "do\n    x = 1\nloop\n");
    // With width 0 the indentation already in the source is removed, not left alone.
    options.indentWidth = 0;
    EXPECT_EQ(formatScript("do\n  x=1\nloop\n", options).text, "do\nx = 1\nloop\n");
}

TEST(ScriptFormatter, ReportsKeptLinesAndSpans)
{
    FormatResult result = formatScript("x = 1\ny = 1 # 2\nz = \"a\nb\" + _\n 1\nw=1\n");
    // Lines are numbered from 0 here, unlike the checker's findings: 1 is the second line, which
    // the lexer rejects because of its `#`.
    EXPECT_EQ(result.keptLines, std::vector<std::uint32_t>{1});
    ASSERT_EQ(result.spans.size(), 1u);
    EXPECT_EQ(result.spans[0].first, 2u);
    EXPECT_EQ(result.spans[0].last, 4u);
}

// ---- the meaning stays ----------------------------------------------------------------

// [source] and its formatted form compile alike; formatting it again changes
// nothing. Returns whether formatting changed the text.
bool expectSameMeaning(const std::string& source, const std::string& label, const FormatOptions& options = {})
{
    SCOPED_TRACE(label);
    std::string formatted = formatScript(source, options).text;
    EXPECT_EQ(formatScript(formatted, options).text, formatted) << "formatting twice changes the text";
    // An unchanged text compiles the same by itself, so both compilations are skipped. The false
    // returned lets callers count how many scripts really put the formatter to the test.
    if (formatted == source) return false;
    Compilation before = compileText(source);
    Compilation after = compileText(formatted);
    EXPECT_EQ(after.status, before.status);
    // The compiler's messages must match too, so a script that does not compile still has to fail
    // with the same words after formatting.
    EXPECT_EQ(after.lines, before.lines);
    // Compared inside EXPECT_TRUE, so a failure prints the two scripts and not the bytes of the
    // images.
    EXPECT_TRUE(after.image == before.image) << "image bytes differ\n--- source\n"
                                             << source << "\n--- formatted\n"
                                             << formatted;
    return true;
}

// [source] with its blanks and the case of its letters scrambled outside
// string literals: another script (not always one that means the same),
// whose formatted form must mean what it means.
std::string scrambled(const std::string& source, std::mt19937& random)
{
    std::string out;
    // Flipped at each double quote, without regard to escapes or comments, so a quote in a comment
    // can turn the two states round. That does no harm here: the scrambled text is itself the
    // source that its formatted form is compared with.
    bool inString = false;
    for (char c : source) {
        if (c == '"') inString = !inString;
        if (!inString && (c == ' ' || c == '\t')) {
            // Each blank becomes none to three blanks or tabs. None can join two words, as "end
            // if" to "endif", which makes another script but still a fair one to format.
            int n = static_cast<int>(random() % 4);
            for (int i = 0; i < n; ++i) out += (random() % 3 == 0) ? '\t' : ' ';
            continue;
        }
        // Letters are only ever raised to upper case, about one in three. The casts are needed
        // because the character functions are undefined for negative values, which bytes above 127
        // can be.
        if (!inString && std::isalpha(static_cast<unsigned char>(c)) && random() % 3 == 0) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        out += c;
        if (!inString && (c == '=' || c == ',' || c == '(') && random() % 2 == 0) out += ' ';
    }
    return out;
}

TEST(ScriptFormatter, KeepsTheMeaningOfScriptTestsAndExamples)
{
    fs::path root(TARVEX_SOURCE_DIR);
    std::vector<fs::path> files = scriptsUnder(root / "tests" / "scripts");
    for (const fs::path& file : scriptsUnder(root / "examples")) files.push_back(file);
    // Guards against a wrong folder, with which the loop would pass after comparing little or
    // nothing.
    ASSERT_GT(files.size(), 100u);
    std::mt19937 random(28);
    FormatOptions upper;
    upper.wordCase = WordCase::upper;
    upper.indentWidth = 4;
    int changed = 0;
    for (const fs::path& file : files) {
        std::string source = readFile(file);
        changed += expectSameMeaning(source, file.string());
        changed += expectSameMeaning(scrambled(source, random), file.string() + " scrambled");
        // The result is left out of the count: changing words to upper case alters nearly any
        // script and would hide a formatter that no longer changes the layout.
        expectSameMeaning(source, file.string() + " upper", upper);
    }
    // The check compared something: most scrambled scripts change.
    EXPECT_GT(changed, static_cast<int>(files.size()));
}

TEST(ScriptFormatter, KeepsTheMeaningOfGeneratedScripts)
{
    std::mt19937 random(20261228);
    int changed = 0;
    for (int i = 0; i < 500; ++i) {
        std::string soup = fragmentSoup(random);
        changed += expectSameMeaning(soup, "soup " + std::to_string(i));
        // The soup and its scrambling draw from the same engine, so one more draw anywhere shifts
        // all the scripts after it.
        changed += expectSameMeaning(scrambled(soup, random), "scrambled soup " + std::to_string(i));
    }
    ScriptGenerator generator(random);
    for (int i = 0; i < 500; ++i) {
        std::string program = generator.script();
        changed += expectSameMeaning(program, "program " + std::to_string(i));
        changed += expectSameMeaning(scrambled(program, random), "scrambled program " + std::to_string(i));
    }
    // The two loops make 2000 comparisons, 500 rounds of two each, and more than half must have
    // changed the text.
    EXPECT_GT(changed, 1000);
}

// Short scripts of the characters that matter to the lexer (quotes,
// escapes, continuation marks, comments, separators, every kind of line
// end, blanks, brackets, operators, names and numbers) in random order.
TEST(ScriptFormatter, KeepsTheMeaningOfRandomCharacterSoup)
{
    // The pieces are joined with nothing between them, so tokens also form across their borders:
    // "<" and "=" give "<=", "$" and "a" a hex number, "_" and a line end a continued line,
    // "print" and "x1" a longer name.
    static const char* const pieces[] = {" ", "  ", "\t", "\n", "\r\n", "\r", "\"", "'", "\\", "_", "!", ":",
                                         "$", "(", ")", "[", "]", ",", "-", "+", "<", "=", ">", "a", "B", "x1",
                                         "7", "print", "for", "to", "next", "if", "endif", "do", "loop", "local",
                                         "procedure", "end", "dim", "\\x4", "\\d1", "#"};
    std::mt19937 random(2028);
    int changed = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string source;
        // From 1 to 40 pieces, so the script is never empty.
        int length = 1 + static_cast<int>(random() % 40);
        for (int j = 0; j < length; ++j) source += pieces[random() % std::size(pieces)];
        // The label carries the script itself, since there is no file to look it up in.
        changed += expectSameMeaning(source, "soup of characters " + std::to_string(i) + ": " + source);
    }
    // A lower floor than in the other tests, one script in six: lines that the lexer rejects stay
    // as written, and random characters make such lines often.
    EXPECT_GT(changed, 500);
}

} // namespace
