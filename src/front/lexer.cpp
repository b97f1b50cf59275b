// The lexer: reads one statement from the source reader into a TokenLine.
//
// A statement ends at a line end, at ':', at a comment ('!' to the line end)
// or at the end of input; '_' followed by a line end continues it on the next
// line. Tokens go into a byte array while they are all below 256; the first
// token of 256 or more opens a word array, and every later token of the
// statement goes there. Identifier names and literal values go into the
// objects array, and their tokens name their position in it.
#include "front/lexer.h"

#include "front/lexicalRules.h"
#include "heap/values.h"
#include "symbols/dictionary.h"
#include "symbols/nameMaps.h"

namespace tarvex {

namespace {

// Spare bytes for the arrays of a token line: the byte tokens start with
// room for 32 tokens, the word tokens with none (most statements never need
// them), every append asks for 16 more bytes; objects start with room for 4
// Cells and grow by 8 bytes, as every appendElement does.
constexpr std::uint16_t tokensInitialSpare = 32;
constexpr std::uint16_t wideTokensInitialSpare = 1;
constexpr std::uint16_t objectsInitialSpare = 8;
constexpr std::uint16_t tokenAppendSpare = 16;
// A string literal starts with no room and grows 8 bytes at a time; an
// identifier's name starts with and grows by 16.
constexpr std::uint16_t stringAppendSpare = 8;
constexpr std::uint16_t nameSpare = 16;

// spacing: the marker bit enters at bit 7 and moves down one bit per item;
// once it reaches bit 0 the statement is complete (or has 7 recorded items).
constexpr std::uint8_t spacingStart = 0x80;
constexpr std::uint8_t spacingBlank = 0x80;
constexpr std::uint8_t spacingDone = 0x01;

constexpr std::int64_t largestDecimal = 2147483647;

using lexical::foldCase;
using lexical::hexDigitValue;
using lexical::isBlank;
using lexical::isDigit;
using lexical::isLetter;
using lexical::isNameCharacter;

// The state of one lexStatement call.
struct Lexer {
    SourceReader& reader;
    Ref literalPool;
    TokenLine& line;
    std::uint16_t& lineNumber;
    // Source places of the tokens, when the caller wants them; tokenStart is
    // the place of the token being read.
    TokenPlaces* places;
    SourcePoint tokenStart;
    // The number of elements appended to objects so far.
    std::uint16_t objectCount = 0;

    std::uint8_t current() const { return reader.current(); }

    // Moves to the next byte. A byte 0 read from the file is an ordinary
    // byte to the reader, which moves past it; only the real end of the file
    // keeps it at 0. The tests that take a 0 for the end of input (line and
    // statement ends, comments, names, numbers) stop on it without moving
    // on, so a 0 between statements ends the script; the string and
    // character literal loops look only for their closing quote, so inside
    // a literal a 0 is a character like any other.
    void advance() { reader.advance(); }

    void skipBlanks()
    {
        while (isBlank(current())) advance();
    }

    // The end-of-line test of the lexical rules, on this statement's reader
    // and line counter.
    bool endOfLine() { return lexical::readLineEnd(reader, lineNumber); }

    // A ':' ends the statement but not the line.
    bool endOfStatement()
    {
        if (current() == lexical::statementSeparator) {
            advance();
            return true;
        }
        return endOfLine();
    }

    // Stores [token]: in the byte tokens while no token so far was 256 or
    // more, otherwise (from the first such token on) in the word tokens.
    void appendToken(std::uint16_t token)
    {
        if (places != nullptr) places->starts.push_back(tokenStart);
        line.copy.push_back(token);
        if (!line.wideTokens && token < 256) {
            appendByte(line.tokens, static_cast<std::uint8_t>(token), tokenAppendSpare);
            return;
        }
        if (!line.wideTokens) line.wideTokens = newArray(kindWord, 0, wideTokensInitialSpare);
        appendWord(line.wideTokens, token, tokenAppendSpare);
    }

    // The token of the next element of objects: 372 + 2k for an identifier,
    // 373 + 2k for a literal. k stays far below 32582 (the heap cannot hold
    // that many Cells and tokens), so the token fits 16 bits.
    std::uint16_t objectToken(bool literal)
    {
        return static_cast<std::uint16_t>(firstObjectToken + 2 * objectCount + (literal ? 1 : 0));
    }

    // Appends [value] to objects and releases the lexer's own Ref to it.
    // objectCount follows the array's count: the statement ends at the first
    // append that fails, before another token is made.
    void appendObject(Ref value)
    {
        appendElementAndRelease(line.objects, value);
        ++objectCount;
    }

    // One character of a string or character literal, with its escapes:
    //   \" \' \\ \0 \b \f \n \r \t   the usual bytes
    //   \xHH                         two hexadecimal digits, high first
    //   \dDDD                        three decimal digits, at most 255
    // A bad escape raises 34 (the caller drops the literal). Afterwards
    // current() is the last character of the escape; the caller moves past it.
    std::uint8_t readCharacter()
    {
        if (current() != lexical::escapeMark) return current();
        advance();
        const int simple = lexical::simpleEscapeValue(current());
        if (simple >= 0) return static_cast<std::uint8_t>(simple);
        switch (current()) {
        case lexical::hexEscapeLetter: {
            unsigned value = 0;
            for (int i = 0; i < lexical::hexEscapeDigits; ++i) {
                advance();
                int digit = hexDigitValue(current());
                if (digit < 0) {
                    raiseError(errorIllegalStringLiteral);
                } else {
                    value = value * 16 + static_cast<unsigned>(digit);
                }
            }
            return static_cast<std::uint8_t>(value);
        }
        case lexical::decimalEscapeLetter: {
            unsigned value = 0;
            for (int i = 0; i < lexical::decimalEscapeDigits; ++i) {
                advance();
                if (isDigit(current())) {
                    value = value * 10 + (current() - '0');
                } else {
                    raiseError(errorIllegalStringLiteral);
                }
            }
            if (value > lexical::largestDecimalEscape) raiseError(errorIllegalStringLiteral);
            return static_cast<std::uint8_t>(value & 0xFF);
        }
        default:
            raiseError(errorIllegalStringLiteral);
            return 0;
        }
    }

    // String literal, at the opening double quote: the bytes up to the
    // closing quote, escapes resolved, line ends kept, frozen and interned.
    // Gives the null Ref when an error is pending. A byte 0 inside the
    // quotes is kept like any other byte. At the real end of the file the
    // string keeps taking 0 bytes until the heap is exhausted (error 1).
    [[nodiscard]] Ref readString()
    {
        advance();
        Ref text = newArray(kindByte, 0, 0);
        while (current() != lexical::stringQuote) {
            std::uint8_t c = readCharacter();
            if (errorPending()) {
                releaseRef(text);
                return nullRef;
            }
            appendByte(text, c, stringAppendSpare);
            advance();
        }
        advance();
        if (errorPending()) {
            releaseRef(text);
            return nullRef;
        }
        return internString(literalPool, text);
    }

    // Character literal, at the opening apostrophe: one character or escape
    // as a small integer, then the closing apostrophe (error 35 without it).
    [[nodiscard]] Ref readCharacterLiteral()
    {
        advance();
        std::uint8_t c = readCharacter();
        if (errorPending()) return nullRef;
        Ref value = newSmallInt(c);
        advance();
        if (current() != lexical::characterQuote) raiseError(errorIllegalCharacterLiteral);
        advance();
        return value;
    }

    // Hexadecimal literal, at '$': the low 32 bits of any number of digits,
    // read as a signed number ("$ffffffff" is -1); no digit at all gives 0.
    [[nodiscard]] Ref readHexadecimal()
    {
        advance();
        std::uint32_t value = 0;
        for (int digit = hexDigitValue(current()); digit >= 0; digit = hexDigitValue(current())) {
            value = value * 16 + static_cast<std::uint32_t>(digit);
            advance();
        }
        return newInt32(static_cast<std::int32_t>(value));
    }

    // Decimal literal, at its first digit. A value past 2147483647 raises 4
    // and leaves the digit that overflowed, and all after it, unread.
    [[nodiscard]] Ref readDecimal()
    {
        std::int64_t value = 0;
        while (isDigit(current())) {
            std::int64_t next = value * 10 + (current() - '0');
            if (next > largestDecimal) {
                raiseError(errorValueRange);
                return nullRef;
            }
            value = next;
            advance();
        }
        return newInt32(static_cast<std::int32_t>(value));
    }

    // The literal starting at current(), if any. [started] tells whether a
    // literal starts here; the value is null when it was dropped.
    [[nodiscard]] Ref readLiteral(bool& started)
    {
        started = true;
        std::uint8_t c = current();
        if (c == lexical::stringQuote) return readString();
        if (c == lexical::characterQuote) return readCharacterLiteral();
        if (c == lexical::hexadecimalPrefix) return readHexadecimal();
        if (isDigit(c)) return readDecimal();
        started = false;
        return nullRef;
    }

    // A dictionary name or an identifier at current(). The matcher takes the
    // longest run of characters that begins some name. A run of letters,
    // digits and '_' (starting with no digit) that is followed by another
    // identifier character, or that is only a prefix of a longer name, is an
    // identifier: folded to lower case and interned. Anything else accepted
    // is the name itself. Gives false when nothing was accepted and no
    // identifier starts here.
    bool readWordOrSymbol()
    {
        DictionaryMatcher matcher;
        while (matcher.feedCharacter(foldCase(current()))) advance();
        std::uint16_t accepted = matcher.accepted();
        BoundedBuffer<std::uint8_t> name = matcher.candidateName();

        bool identifier = lexical::readsAsIdentifier(name, accepted, current());
        if (identifier) {
            Ref text = newArray(kindByte, 0, nameSpare);
            // The accepted characters go into the new array's room at once
            // where they fit (the same bytes as one append each); otherwise
            // one append each, which grows the array as it must.
            if (std::uint16_t address = accepted > 0 ? growInPlace(text, accepted) : 0) {
                for (std::uint16_t i = 0; i < accepted; ++i) writeHeapByte(static_cast<std::uint16_t>(address + i), name[i]);
            } else {
                for (std::uint16_t i = 0; i < accepted; ++i) appendByte(text, name[i], nameSpare);
            }
            // Stop at the first failure: a name too long for the heap must
            // not make every remaining byte of it retry the allocation.
            while (isNameCharacter(foldCase(current())) && !errorPending()) {
                appendByte(text, foldCase(current()), nameSpare);
                advance();
            }
            if (errorPending()) {
                releaseRef(text);
                return true;
            }
            Ref interned = internString(literalPool, text);
            appendToken(objectToken(false));
            appendObject(interned);
            return true;
        }
        if (accepted > 0) {
            appendToken(matcher.candidate());
            return true;
        }
        return false;
    }

    // Notes the place of current() as where the next token would begin and,
    // until one is read, where the statement ends.
    void markPlace()
    {
        if (places != nullptr) places->end = tokenStart = reader.point();
    }

    void run();
};

// One statement:
//   repeat
//     at the end of input: count the line, done
//     record whether a blank precedes this item (first 7 items)
//     skip blanks; '!' comment to the line end: done
//     '_' blanks line-end: continue on the next line
//     ':' or line end: done
//     literal | name | identifier
void Lexer::run()
{
    line.tokens = newArray(kindByte, 0, tokensInitialSpare);
    line.objects = newArray(kindCell, 0, objectsInitialSpare);
    line.wideTokens = nullRef;
    line.spacing = spacingStart;
    line.copy.clear();
    if (places != nullptr) places->starts.clear();

    for (;;) {
        markPlace();
        if (errorPending()) break;
        if (current() == 0) {
            ++lineNumber;
            break;
        }
        if ((line.spacing & spacingDone) == 0) {
            line.spacing = static_cast<std::uint8_t>(line.spacing >> 1);
            if (isBlank(current())) line.spacing |= spacingBlank;
        }
        skipBlanks();
        markPlace();
        // Most items begin with a letter: a name or an identifier. A letter
        // starts no comment, continuation, statement end or literal, so those
        // tests are only made for the other characters.
        if (!isLetter(current())) {
            if (current() == lexical::commentStart) {
                while (!endOfLine()) advance();
                break;
            }
            while (current() == lexical::continuationMark) {
                advance();
                skipBlanks();
                if (!endOfLine()) {
                    raiseError(errorLineBreakExpected);
                    break;
                }
                skipBlanks();
            }
            markPlace();
            if (endOfStatement()) break;

            bool started = false;
            Ref value = readLiteral(started);
            if (errorPending()) {
                releaseRef(value);
                break;
            }
            if (started) {
                appendToken(objectToken(true));
                appendObject(value);
                if (errorPending()) break;
                continue;
            }
        }
        if (!readWordOrSymbol()) raiseError(errorIllegalSymbol);
    }

    while ((line.spacing & spacingDone) == 0) line.spacing = static_cast<std::uint8_t>(line.spacing >> 1);

    // A failed append left its token out of the arrays: the copy is then
    // read back from what they hold.
    if (errorPending()) {
        line.copy.clear();
        for (std::uint16_t position = 0;; ++position) {
            std::uint16_t token = tokenAtChecked(line, position);
            if (token == endToken) break;
            line.copy.push_back(token);
        }
    }
}

} // namespace

void lexStatement(SourceReader& reader, Ref literalPool, TokenLine& line, std::uint16_t& lineNumber,
                  TokenPlaces* places)
{
    Lexer lexer{reader, literalPool, line, lineNumber, places, {}};
    lexer.run();
}

std::uint16_t tokenAtChecked(const TokenLine& line, std::uint16_t position)
{
    // A missing array (its creation failed, an error is pending) holds no tokens.
    std::uint32_t narrow = line.tokens ? elementCount(line.tokens) : 0;
    if (position < narrow) return readByteElement(line.tokens, position);
    if (line.wideTokens) {
        std::uint32_t wide = elementCount(line.wideTokens);
        if (position < narrow + wide) return readWordElement(line.wideTokens, static_cast<std::uint16_t>(position - narrow));
    }
    return endToken;
}

void releaseTokenLine(TokenLine& line)
{
    releaseRef(line.tokens);
    if (line.wideTokens) releaseRef(line.wideTokens);
    releaseRef(line.objects);
    line.tokens = nullRef;
    line.wideTokens = nullRef;
    line.objects = nullRef;
    line.copy.clear();
}

} // namespace tarvex
