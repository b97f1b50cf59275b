// The lexical rules: the character classes byte by byte, each escape as the
// lexer reads it, the two-character operators and the keyword spellings
// against the dictionary.
#include "front/lexer.h"
#include "front/lexicalRules.h"

#include "heap/values.h"
#include "support/heapFixture.h"
#include "symbols/dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarvex;

// The table samples each class and its neighbours, such as 'F' against 'g' for hex digits, while
// the case folding below is checked for all 256 byte values.
TEST(LexicalRules, CharacterClasses)
{
    struct Case {
        char c;
        bool blank, lineEnd, digit, letter, name;
        // The value of the hex digit, or -1 for a byte that is none. The expected isHexDigit is
        // derived from the sign, so 'g' with -1 must be refused there too.
        int hex;
    };
    const Case cases[] = {
        {' ', true, false, false, false, false, -1},  {'\t', true, false, false, false, false, -1},
        {'\n', false, true, false, false, false, -1}, {'\r', false, true, false, false, false, -1},
        {'0', false, false, true, false, true, 0},    {'9', false, false, true, false, true, 9},
        {'a', false, false, false, true, true, 10},   {'F', false, false, false, true, true, 15},
        {'g', false, false, false, true, true, -1},   {'Z', false, false, false, true, true, -1},
        {'_', false, false, false, false, true, -1},  {'$', false, false, false, false, false, -1},
        {'!', false, false, false, false, false, -1}, {'\v', false, false, false, false, false, -1},
        {'\0', false, false, false, false, false, -1}, {'\xC3', false, false, false, false, false, -1},
    };
    for (const Case& c : cases) {
        // Where char is signed, '\xC3' is negative; the cast makes it 195 before the predicates
        // see it.
        const auto b = static_cast<std::uint8_t>(c.c);
        SCOPED_TRACE(static_cast<int>(b));
        EXPECT_EQ(lexical::isBlank(b), c.blank);
        EXPECT_EQ(lexical::isLineEnd(b), c.lineEnd);
        EXPECT_EQ(lexical::isDigit(b), c.digit);
        EXPECT_EQ(lexical::isLetter(b), c.letter);
        EXPECT_EQ(lexical::isNameCharacter(b), c.name);
        EXPECT_EQ(lexical::hexDigitValue(b), c.hex);
        EXPECT_EQ(lexical::isHexDigit(b), c.hex >= 0);
    }
    // Only 'A' to 'Z' fold; bytes above 127 stay as they are.
    for (int b = 0; b < 256; ++b) {
        // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would
        // never end.
        const auto byte = static_cast<std::uint8_t>(b);
        // 'Z' is 90 and must become 122, while '[' at 91 must come back as it is.
        const std::uint8_t expected = b >= 'A' && b <= 'Z' ? static_cast<std::uint8_t>(b + 32) : byte;
        EXPECT_EQ(lexical::foldCase(byte), expected) << b;
    }
}

// The bytes of the string or character literal the lexer reads from
// [literal], or the error it raises.
struct Lexed {
    std::string bytes;
    std::uint8_t error = 0;
};

// Runs one literal through the real lexer as a whole source. The bytes stay empty on an error, or
// when the line holds any number of objects other than one, so callers compare both fields.
Lexed lexLiteral(const std::string& literal)
{
    initHeap();
    Ref pool = newArray(kindCell, 4, 8);
    setObjectType(pool, typeWeakArray);
    // The reader is given this buffer's address, so the buffer is declared first and destroyed
    // after it.
    std::stringbuf buffer(literal, std::ios::in | std::ios::binary);
    SourceReader reader(&buffer);
    EXPECT_EQ(checkHeaderLine(reader), "");
    std::uint16_t lineNumber = 0;
    TokenLine line;
    lexStatement(reader, pool, line, lineNumber);
    Lexed lexed;
    lexed.error = errorCode();
    // The error is tested first, so the objects of a line that failed are not looked at.
    if (lexed.error == 0 && elementCount(line.objects) == 1) {
        Ref value = readElement(line.objects, 0);
        // A string literal arrives as a frozen byte array and is copied byte by byte. Any other
        // object is read as an integer, whose low byte becomes the single result: a character
        // literal of value 10 gives one byte 10.
        if (typeOf(refCell(value)) == typeFrozenByteArray) {
            for (std::uint16_t i = 0; i < elementCount(value); ++i)
                lexed.bytes.push_back(static_cast<char>(readByteElement(value, i)));
        } else {
            lexed.bytes.push_back(static_cast<char>(int32Value(value)));
        }
        releaseRef(value);
    }
    // Stands outside the branch above, so the line and the pool are released after a lexing error
    // as well.
    releaseTokenLine(line);
    releaseRef(pool);
    return lexed;
}

// Each table entry is tried by direct lookup, inside a string and as a character literal, so the
// table and the lexer cannot drift apart unnoticed.
TEST(LexicalRules, EachSimpleEscapeIsTheByteTheLexerReads)
{
    std::set<char> letters;
    for (const lexical::SimpleEscape& escape : lexical::simpleEscapes) {
        SCOPED_TRACE(std::string(1, escape.letter));
        // The second member is false when the letter is already in the set, so a duplicate entry
        // fails here.
        EXPECT_TRUE(letters.insert(escape.letter).second);
        EXPECT_EQ(lexical::simpleEscapeValue(static_cast<std::uint8_t>(escape.letter)), escape.value);
        EXPECT_EQ(lexical::escapeLength(static_cast<std::uint8_t>(escape.letter)), 1);
        const std::string text = std::string("\\") + escape.letter;
        // The neighbours a and b show that the escape takes exactly one letter: reading one too
        // many would swallow the b.
        Lexed inString = lexLiteral("\"a" + text + "b\"");
        EXPECT_EQ(inString.error, 0);
        EXPECT_EQ(inString.bytes, std::string("a") + static_cast<char>(escape.value) + "b");
        Lexed inCharacter = lexLiteral("'" + text + "'");
        EXPECT_EQ(inCharacter.error, 0);
        EXPECT_EQ(inCharacter.bytes, std::string(1, static_cast<char>(escape.value)));
    }
}

TEST(LexicalRules, NumericEscapesAndBadOnes)
{
    struct Case {
        const char* literal;
        const char* bytes;
        std::size_t size;
        std::uint8_t error;
    };
    // The digit count is fixed: \x41 is 65 and \d065 is also 65, but \d12x fails for want of a
    // third digit. \d256 has its three digits and fails because it exceeds a byte.
    const Case cases[] = {
        {R"("\x41\x7e")", "A~", 2, 0},
        {R"("\d065\d255")", "A\xFF", 2, 0},
        {R"("\d256")", "", 0, errorIllegalStringLiteral},
        {R"("\x4g")", "", 0, errorIllegalStringLiteral},
        {R"("\d12x")", "", 0, errorIllegalStringLiteral},
        {R"("\q")", "", 0, errorIllegalStringLiteral},
        {R"("\a")", "", 0, errorIllegalStringLiteral},
    };
    for (const Case& c : cases) {
        Lexed lexed = lexLiteral(c.literal);
        EXPECT_EQ(lexed.error, c.error) << c.literal;
        EXPECT_EQ(lexed.bytes, std::string(c.bytes, c.size)) << c.literal;
    }
    // The length counts the letter and its digits but not the backslash, so \x41 gives 3.
    EXPECT_EQ(lexical::escapeLength('x'), 1 + lexical::hexEscapeDigits);
    EXPECT_EQ(lexical::escapeLength('d'), 1 + lexical::decimalEscapeDigits);
    // No letter is both a simple escape and a numeric one.
    EXPECT_LT(lexical::simpleEscapeValue(lexical::hexEscapeLetter), 0);
    EXPECT_LT(lexical::simpleEscapeValue(lexical::decimalEscapeLetter), 0);
}

// Copies by the stored size, so a control byte within a name is kept.
std::string entryText(std::uint16_t index)
{
    BoundedBuffer<std::uint8_t> name = entryName(index);
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) text.push_back(static_cast<char>(name[i]));
    return text;
}

TEST(LexicalRules, TwoCharacterOperatorsAreTheDictionarys)
{
    // Every dictionary name of two characters that is no word, and no more
    // (unary minus, "-" and byte 1, is an entry no script can write).
    std::set<std::string> fromDictionary;
    for (std::uint16_t i = 0; i < entryCount; ++i) {
        std::string name = entryText(i);
        // Without the cast, bytes above 127 would be negative where char is signed and would count
        // as unwritable.
        bool writable = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<std::uint8_t>(c) > ' '; });
        // Testing the first character for a letter is enough to drop two-letter words such as "do"
        // and "if".
        if (name.size() == 2 && writable && !lexical::isLetter(static_cast<std::uint8_t>(name[0])))
            fromDictionary.insert(name);
    }
    std::set<std::string> fromRules(lexical::twoCharacterOperators.begin(), lexical::twoCharacterOperators.end());
    // Comparing whole sets catches both an operator missing from the rules and one the dictionary
    // lacks; order plays no part.
    EXPECT_EQ(fromRules, fromDictionary);

    struct Case {
        const char* text;
        std::size_t length;
    };
    // Only the start of the text counts: "<=1" gives 2, but "< =" gives 1 because the space parts
    // the pair. "==" is no operator of two characters and gives 1, and empty text gives 0.
    const Case cases[] = {{"<=1", 2}, {"<>", 2}, {">>x", 2}, {"<<", 2}, {">=", 2}, {"< =", 1}, {"=<", 1},
                          {"==", 1},  {"!=", 1}, {"+=", 1},  {"(", 1},  {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(lexical::operatorLength(c.text), c.length) << c.text;
}

TEST(LexicalRules, KeywordSpellingsAreDictionaryNames)
{
    struct Case {
        std::string_view spelling;
        std::uint16_t index;
    };
    namespace k = lexical::keyword;
    const Case cases[] = {
        {k::catchPoint, idxCatch}, {k::doLoop, idxDo},         {k::elseBranch, idxElse}, {k::elseifBranch, idxElseif},
        {k::end, idxEnd},          {k::endif, idxEndif},       {k::forLoop, idxFor},     {k::function, idxFunction},
        {k::global, idxGlobal},    {k::ifBranch, idxIf},       {k::local, idxLocal},     {k::loop, idxLoop},
        {k::next, idxNext},        {k::procedure, idxProcedure}, {k::returnStatement, idxReturn},
        {k::step, idxStep},        {k::whileCondition, idxWhile},
    };
    // The comparison is exact, letter case included, so changing a spelling on one side alone
    // fails.
    for (const Case& c : cases) EXPECT_EQ(entryText(c.index), c.spelling);
}

} // namespace
