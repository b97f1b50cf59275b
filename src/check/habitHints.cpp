#include "check/habitHints.h"

#include "front/lexicalRules.h"
#include "support/errorCodes.h"

#include <algorithm>
#include <initializer_list>

namespace tarvex {

namespace {

using lexical::foldCase;

// The parts one after the other. (Built by appending: GCC 12 warns falsely
// about a literal joined to a temporary string when it inlines the join.)
std::string join(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (std::string_view part : parts) text += part;
    return text;
}

std::uint8_t byteAt(std::string_view source, std::size_t offset)
{
    return offset < source.size() ? static_cast<std::uint8_t>(source[offset]) : 0;
}

bool isMark(std::uint8_t byte, char mark) { return byte == static_cast<std::uint8_t>(mark); }

// The first byte at or after [offset] that is no blank (0 at the end).
std::uint8_t nextNonBlank(std::string_view source, std::size_t offset)
{
    while (offset < source.size() && lexical::isBlank(byteAt(source, offset))) ++offset;
    return byteAt(source, offset);
}

// The offset where the line holding [offset] begins.
std::size_t lineStart(std::string_view source, std::size_t offset)
{
    offset = std::min(offset, source.size());
    while (offset > 0 && !lexical::isLineEnd(byteAt(source, offset - 1))) --offset;
    return offset;
}

// The word (a name, folded) that begins at [offset], after blanks.
std::string wordAt(std::string_view source, std::size_t offset)
{
    while (offset < source.size() && lexical::isBlank(byteAt(source, offset))) ++offset;
    std::string word;
    while (offset < source.size() && lexical::isNameCharacter(byteAt(source, offset)))
        word.push_back(static_cast<char>(foldCase(byteAt(source, offset++))));
    return word;
}

// The first word of the line holding [offset].
std::string firstWordOfLine(std::string_view source, std::size_t offset)
{
    return wordAt(source, lineStart(source, offset));
}

// The word that ends right before [offset] (blanks between allowed), folded.
std::string wordBefore(std::string_view source, std::size_t offset)
{
    std::size_t end = std::min(offset, source.size());
    while (end > 0 && lexical::isBlank(byteAt(source, end - 1))) --end;
    std::size_t begin = end;
    while (begin > 0 && lexical::isNameCharacter(byteAt(source, begin - 1))) --begin;
    std::string word;
    for (std::size_t i = begin; i < end; ++i) word.push_back(static_cast<char>(foldCase(byteAt(source, i))));
    return word;
}

// The hint for operators other languages write, at the illegal or misplaced
// symbol at [offset].
std::string operatorHint(std::string_view source, std::size_t offset)
{
    const std::uint8_t here = byteAt(source, offset);
    const std::uint8_t next = byteAt(source, offset + 1);
    const std::uint8_t before = offset > 0 ? byteAt(source, offset - 1) : 0;
    // x += 1: the compiler stops at the operator, or for '-' (which is also
    // a sign) at the '=' after it.
    // The assignment written out with the script's own variable and value
    // where they can be read, such as `x = x + 2`.
    auto compound = [&](std::uint8_t op) {
        const std::size_t opAt = isMark(here, '=') ? offset - 1 : offset;
        std::string variable = wordBefore(source, opAt);
        std::string value;
        for (std::size_t i = opAt + 2; i < source.size(); ++i) {
            std::uint8_t byte = byteAt(source, i);
            if (lexical::isLineEnd(byte) || byte == lexical::commentStart || byte == lexical::statementSeparator) break;
            value.push_back(static_cast<char>(byte));
        }
        while (!value.empty() && lexical::isBlank(static_cast<std::uint8_t>(value.front()))) value.erase(0, 1);
        while (!value.empty() && lexical::isBlank(static_cast<std::uint8_t>(value.back()))) value.pop_back();
        if (variable.empty() || lexical::isDigit(static_cast<std::uint8_t>(variable[0]))) variable.assign(1, 'x');
        if (value.empty()) value.assign(1, '1');
        // Division and remainder are words: `div` and `mod`.
        const char symbol[2] = {static_cast<char>(op), 0};
        const std::string_view written = isMark(op, '/') ? "div" : isMark(op, '%') ? "mod" : std::string_view(symbol);
        return join({"there is no `", symbol, "=`: write the assignment out, such as `", variable, " = ", variable, " ",
                     written, " ", value, "`"});
    };
    if ((isMark(here, '+') || isMark(here, '-') || isMark(here, '*') || isMark(here, '/') || isMark(here, '%')) &&
        isMark(next, '=')) {
        return compound(here);
    }
    if (isMark(here, '=') && (isMark(before, '+') || isMark(before, '-') || isMark(before, '*'))) return compound(before);
    if (isMark(here, '=') && isMark(before, '=')) {
        return "a comparison is written with one `=`, such as `if x = 1`; `==` is no operator";
    }
    if (isMark(here, '/') && isMark(next, '/')) {
        return "a comment starts with `!` and runs to the line end; `//` is no comment mark";
    }
    if (isMark(here, '/')) return "whole numbers are divided with `div`, such as `7 div 2` (gives 3)";
    if (isMark(here, '%')) return "the remainder is `mod`, such as `7 mod 2` (gives 1)";
    if (isMark(here, '&') && isMark(next, '&')) {
        return "`and` joins conditions, such as `if a > 0 and b > 0` (it works bit by bit, and a comparison gives 1 "
               "or 0)";
    }
    if (isMark(here, '|') && isMark(next, '|')) {
        return "`or` joins conditions, such as `if a > 0 or b > 0` (it works bit by bit, and a comparison gives 1 "
               "or 0)";
    }
    if (isMark(here, '&')) return "`and` is the bitwise and, such as `x and $0F`; strings are joined with `+`";
    if (isMark(here, '|')) return "`or` is the bitwise or, such as `x or $80`";
    return {};
}

// A name that begins with 'x' right after a lone '0': 0x1F written for $1F.
bool isHexadecimalHabit(std::string_view name, std::string_view source, std::size_t offset)
{
    if (name.empty() || name[0] != 'x' || offset == 0 || !isMark(byteAt(source, offset - 1), '0')) return false;
    if (offset >= 2 && lexical::isNameCharacter(byteAt(source, offset - 2))) return false;
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (!lexical::isHexDigit(static_cast<std::uint8_t>(name[i]))) return false;
    }
    return name.size() > 1;
}

// A character literal that fails where a comment was meant: the apostrophe
// before [offset] on its line opens text that holds a blank before any
// closing apostrophe, or no closing apostrophe at all.
bool isApostropheComment(std::string_view source, std::size_t offset)
{
    std::size_t start = lineStart(source, offset);
    std::size_t quote = std::min(offset, source.size());
    while (quote > start && !isMark(byteAt(source, quote - 1), static_cast<char>(lexical::characterQuote))) --quote;
    if (quote == start) return false;
    // quote is one past the apostrophe.
    for (std::size_t i = quote; i < source.size() && !lexical::isLineEnd(byteAt(source, i)); ++i) {
        std::uint8_t byte = byteAt(source, i);
        if (byte == lexical::characterQuote) return false;
        if (lexical::isBlank(byte) && i > quote) return true;
    }
    return true;
}

// Whether the line holding [offset] has a comment that begins with `!=`
// right after an operand: `x != 1` written for `x <> 1`.
bool hasNotEqualComment(std::string_view source, std::size_t offset)
{
    std::size_t i = lineStart(source, offset);
    std::uint8_t lastSeen = 0; // the last byte before i that is no blank
    while (i < source.size() && !lexical::isLineEnd(byteAt(source, i))) {
        const std::uint8_t byte = byteAt(source, i);
        if (byte == lexical::stringQuote || byte == lexical::characterQuote) {
            // A literal on this line: past its closing quote (or give up at the line's end).
            ++i;
            while (i < source.size() && byteAt(source, i) != byte && !lexical::isLineEnd(byteAt(source, i))) {
                i += byteAt(source, i) == lexical::escapeMark ? 2 : 1;
            }
            lastSeen = byte;
            ++i;
            continue;
        }
        if (byte == lexical::commentStart) {
            const bool afterOperand = lexical::isNameCharacter(lastSeen) || isMark(lastSeen, ')') ||
                                      isMark(lastSeen, ']') || lastSeen == lexical::stringQuote ||
                                      lastSeen == lexical::characterQuote;
            return afterOperand && isMark(byteAt(source, i + 1), '=');
        }
        if (!lexical::isBlank(byte)) lastSeen = byte;
        ++i;
    }
    return false;
}

} // namespace

SourcePoint pointAt(std::string_view source, std::size_t offset)
{
    SourcePoint point;
    std::size_t start = 0;
    offset = std::min(offset, source.size());
    for (std::size_t i = 0; i < offset; ++i) {
        std::uint8_t byte = byteAt(source, i);
        if (isMark(byte, '\n') || (isMark(byte, '\r') && !isMark(byteAt(source, i + 1), '\n'))) {
            ++point.line;
            start = i + 1;
        }
    }
    point.offset = static_cast<std::uint32_t>(offset);
    point.column = static_cast<std::uint32_t>(offset - start + 1);
    return point;
}

std::string errorHabitHint(std::uint8_t code, std::string_view name, bool builtinFunction, const SourcePoint& at,
                           std::string_view source)
{
    const std::size_t offset = at.offset;
    const std::string lineWord = firstWordOfLine(source, offset);
    namespace k = lexical::keyword;

    if (hasNotEqualComment(source, offset)) {
        return "`!` starts a comment, so this line ends before `!=`: not-equal is `<>`, such as `x <> 1`";
    }
    if (name == "then" && (lineWord == k::ifBranch || lineWord == k::elseifBranch)) {
        return "`then` is not written: the condition ends the line, and the block follows on the next lines";
    }
    if (isHexadecimalHabit(name, source, offset)) {
        std::string digits(name.substr(1));
        for (char& c : digits) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
        return join({"hexadecimal numbers begin with `$`, such as `$", digits, "`"});
    }
    switch (code) {
    case errorMalformed:
        if (lineWord == "exit") {
            // exit for, exit do, exit while: the word after `exit` names a loop.
            std::size_t after = lineStart(source, offset);
            while (after < source.size() && lexical::isBlank(byteAt(source, after))) ++after;
            const std::string loopWord = wordAt(source, after + 4);
            if (loopWord == k::forLoop || loopWord == k::doLoop || loopWord == k::whileCondition ||
                loopWord == k::loop) {
                return "`break` leaves the innermost loop; `exit` is no word of this language";
            }
        }
        return operatorHint(source, offset);
    case errorIllegalSymbol:
    case errorBinaryAsUnary:
        return operatorHint(source, offset);
    case errorIllegalCharacterLiteral:
        if (isApostropheComment(source, offset)) {
            return "a comment starts with `!` and runs to the line end; `'` begins a character literal such as 'A'";
        }
        return {};
    case errorLineEnd:
        if (name == k::ifBranch && wordBefore(source, offset) == k::elseBranch) {
            return "`elseif` is one word: `elseif x = 2`";
        }
        if (lineWord == k::next && !name.empty() && lexical::isLetter(static_cast<std::uint8_t>(name[0]))) {
            return "`next` stands alone: the loop variable is not repeated after it";
        }
        return {};
    case errorSyntax:
        if (name == k::whileCondition && lineWord == k::whileCondition) {
            return "a loop with a condition is `do while` cond ... `loop`";
        }
        return {};
    case errorIllegalPrefix:
        // n = size s: a built-in function whose argument lacks its brackets.
        if (builtinFunction && nextNonBlank(source, offset + name.size()) != '=' &&
            lexical::isNameCharacter(nextNonBlank(source, offset + name.size()))) {
            return join({"`", name, "` is a built-in function: its argument goes in brackets, such as `", name, "(",
                         wordAt(source, offset + name.size()), ")`"});
        }
        return {};
    default:
        return {};
    }
}

std::string valueNameHint(std::string_view name)
{
    if (name == "true") return "there is no `true`: write 1 (a comparison gives 1 when it holds, 0 when not)";
    if (name == "false") return "there is no `false`: write 0 (a comparison gives 1 when it holds, 0 when not)";
    return {};
}

std::string callHabitHint(std::string_view name, bool function)
{
    if (std::string hint = valueNameHint(name); !hint.empty()) return hint;
    if (name == "len" || name == "length" || name == "strlen") {
        return "the length of a string or array is `size(s)`";
    }
    if (name == "sleep" || name == "wait" || name == "pause") return "the built-in that waits is `delay`";
    if (name == "wend" && !function) return "a `do while` loop is closed with `loop`";
    if (name == "exit" && !function) return "`break` leaves the innermost loop, and outside any loop the routine";
    return {};
}

std::optional<SourcePoint> unclosedString(std::string_view source)
{
    std::size_t i = 0;
    const std::size_t n = source.size();
    // The header line is read by its own rules.
    if (n > 0 && isMark(byteAt(source, 0), lexical::headerStart.front())) {
        while (i < n && !lexical::isLineEnd(byteAt(source, i))) ++i;
    }
    while (i < n) {
        const std::uint8_t byte = byteAt(source, i);
        if (byte == lexical::commentStart) {
            while (i < n && !lexical::isLineEnd(byteAt(source, i))) ++i;
        } else if (byte == lexical::stringQuote) {
            const std::size_t opening = i++;
            while (i < n && byteAt(source, i) != lexical::stringQuote) {
                if (byteAt(source, i) == lexical::escapeMark)
                    i += 1 + static_cast<std::size_t>(lexical::escapeLength(byteAt(source, i + 1)));
                else
                    ++i;
            }
            if (i >= n) return pointAt(source, opening);
            ++i;
        } else if (byte == lexical::characterQuote) {
            ++i;
            if (i < n) {
                if (byteAt(source, i) == lexical::escapeMark)
                    i += 1 + static_cast<std::size_t>(lexical::escapeLength(byteAt(source, i + 1)));
                else
                    ++i;
            }
            if (i < n && byteAt(source, i) == lexical::characterQuote) ++i;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

} // namespace tarvex
