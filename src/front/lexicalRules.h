// The lexical rules of the script language in one place: which bytes are
// blanks, line ends, digits, letters and name characters, how names fold,
// the marks that start comments, literals and continuations, the escapes of
// string and character literals, the operators written with two characters,
// and the spellings of the keywords the tools look for. The compiler's lexer
// and source reader read the script through these rules, and so do the
// tools' scanners, the TextMate grammar and the checker's hints; a table
// test holds them to the dictionary.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarvex::lexical {

// ---- character classes -------------------------------------------------------------

inline constexpr bool isBlank(std::uint8_t c) { return c == ' ' || c == '\t'; }
inline constexpr bool isLineEnd(std::uint8_t c) { return c == '\r' || c == '\n'; }
inline constexpr bool isDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
inline constexpr bool isLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A name begins with a letter or '_' and goes on with letters, digits and '_'.
inline constexpr bool isNameStart(std::uint8_t c) { return isLetter(c) || c == '_'; }
inline constexpr bool isNameCharacter(std::uint8_t c) { return isLetter(c) || isDigit(c) || c == '_'; }

// The value of the hexadecimal digit [c], or -1 when it is none.
inline constexpr int hexDigitValue(std::uint8_t c)
{
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
inline constexpr bool isHexDigit(std::uint8_t c) { return hexDigitValue(c) >= 0; }

// Names and keywords are folded to lower case: 'A' to 'Z' only.
inline constexpr std::uint8_t foldCase(std::uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<std::uint8_t>(c - 'A' + 'a') : c;
}

// ---- words ---------------------------------------------------------------------------

// Whether the first [accepted] bytes of [name], the dictionary name a longest
// match took, read as the start of an identifier rather than as that name:
// they look like a name (a letter or '_' first, then letters, digits or '_'),
// and either a name character follows them ([next]) or they are only a prefix
// of the longer dictionary name.
template <class Bytes>
inline bool readsAsIdentifier(const Bytes& name, std::uint16_t accepted, std::uint8_t next)
{
    for (std::uint16_t i = 0; i < accepted; ++i) {
        if (!(i == 0 ? isNameStart(name[i]) : isNameCharacter(name[i]))) return false;
    }
    return isNameCharacter(foldCase(next)) || (accepted > 0 && accepted < name.size());
}

// ---- line ends ---------------------------------------------------------------------

// The end-of-line rule of the compiler's reader: consumes LF, CR LF or CR and
// counts the line; the end of input (the reader's 0 that does not move)
// counts as a line end without being consumed. A CR that is the last byte of
// the input ends the line without counting it (the next call counts the end
// of input instead). [reader] gives current() and advance().
template <class Reader>
inline bool readLineEnd(Reader& reader, std::uint16_t& lineNumber)
{
    std::uint8_t c = reader.current();
    if (c == 0) {
        ++lineNumber;
        return true;
    }
    if (c == '\n') {
        reader.advance();
        ++lineNumber;
        return true;
    }
    if (c == '\r') {
        reader.advance();
        if (reader.current() == 0) return true;
        if (reader.current() == '\n') reader.advance();
        ++lineNumber;
        return true;
    }
    return false;
}

// ---- marks -------------------------------------------------------------------------

// '!' starts a comment that runs to the line end.
inline constexpr std::uint8_t commentStart = '!';
// ':' ends a statement without ending the line.
inline constexpr std::uint8_t statementSeparator = ':';
// '_' as the last thing on a line continues the statement on the next one.
inline constexpr std::uint8_t continuationMark = '_';
inline constexpr std::uint8_t stringQuote = '"';
inline constexpr std::uint8_t characterQuote = '\'';
// '$' starts a hexadecimal number.
inline constexpr std::uint8_t hexadecimalPrefix = '$';
inline constexpr std::uint8_t escapeMark = '\\';

// ---- escapes in string and character literals ---------------------------------------

// A backslash and one letter or mark: the byte it stands for.
struct SimpleEscape {
    char letter;
    std::uint8_t value;
};
inline constexpr std::array<SimpleEscape, 9> simpleEscapes = {{
    {'"', 0x22},
    {'\'', 0x27},
    {'\\', 0x5C},
    {'0', 0x00},
    {'b', 0x08},
    {'f', 0x0C},
    {'n', 0x0A},
    {'r', 0x0D},
    {'t', 0x09},
}};

// '\x' and two hexadecimal digits, high first.
inline constexpr char hexEscapeLetter = 'x';
inline constexpr int hexEscapeDigits = 2;
// '\d' and three decimal digits, at most 255.
inline constexpr char decimalEscapeLetter = 'd';
inline constexpr int decimalEscapeDigits = 3;
inline constexpr unsigned largestDecimalEscape = 255;

// The byte of the simple escape whose letter is [c], or -1 when none has it.
inline constexpr int simpleEscapeValue(std::uint8_t c)
{
    for (const SimpleEscape& escape : simpleEscapes) {
        if (static_cast<std::uint8_t>(escape.letter) == c) return escape.value;
    }
    return -1;
}

// How many bytes after the backslash an escape whose letter is [c] spans
// when it is well formed (the letter and its digits).
inline constexpr int escapeLength(std::uint8_t c)
{
    if (c == hexEscapeLetter) return 1 + hexEscapeDigits;
    if (c == decimalEscapeLetter) return 1 + decimalEscapeDigits;
    return 1;
}

// ---- operators -------------------------------------------------------------------

// The operators written with two characters. Any other operator or
// punctuation mark is one character; the dictionary's longest match makes
// "<=" one token where "<" and "=" would otherwise be two.
inline constexpr std::array<std::string_view, 5> twoCharacterOperators = {"<<", "<=", "<>", ">=", ">>"};

// The length of the operator or punctuation mark that begins [text]: 2 when
// it starts with a two-character operator, else 1 (0 for the empty text).
inline constexpr std::size_t operatorLength(std::string_view text)
{
    if (text.empty()) return 0;
    for (std::string_view two : twoCharacterOperators) {
        if (text.substr(0, 2) == two) return 2;
    }
    return 1;
}

// ---- keyword spellings -----------------------------------------------------------

// The keywords the tools recognise by their spelling, as the dictionary
// writes them (lower case; the lexer folds what the script writes).
namespace keyword {
inline constexpr std::string_view catchPoint = "catch";
inline constexpr std::string_view doLoop = "do";
inline constexpr std::string_view elseBranch = "else";
inline constexpr std::string_view elseifBranch = "elseif";
inline constexpr std::string_view end = "end";
inline constexpr std::string_view endif = "endif";
inline constexpr std::string_view forLoop = "for";
inline constexpr std::string_view function = "function";
inline constexpr std::string_view global = "global";
inline constexpr std::string_view ifBranch = "if";
inline constexpr std::string_view local = "local";
inline constexpr std::string_view loop = "loop";
inline constexpr std::string_view next = "next";
inline constexpr std::string_view procedure = "procedure";
inline constexpr std::string_view returnStatement = "return";
inline constexpr std::string_view step = "step";
inline constexpr std::string_view whileCondition = "while";
} // namespace keyword

// The start of the optional header line: it names the device family.
inline constexpr std::string_view headerStart = "#Tarvex 2";

} // namespace tarvex::lexical
