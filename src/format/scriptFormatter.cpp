#include "format/scriptFormatter.h"

#include "front/lexicalRules.h"
#include "symbols/dictionary.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tarvex::format {

namespace {

using lexical::foldCase;
using lexical::isBlank;
using lexical::isDigit;
using lexical::isLineEnd;
using lexical::isNameCharacter;

enum class ItemKind : std::uint8_t { token, separator, continuation, comment };
enum class TokenKind : std::uint8_t { dictionary, identifier, literal };

// One piece of a statement line as the lexer meets it: a token, a ':'
// separator, a continuation mark with the line end after it, or a comment.
struct Item {
    ItemKind kind = ItemKind::token;
    // The bytes of the piece in the text it was read from: a token's text, a
    // comment from '!' to its line end, a continuation's line end.
    std::size_t begin = 0;
    std::size_t end = 0;
    TokenKind tokenKind = TokenKind::dictionary;
    std::uint16_t entry = 0;
    // Identifiers: the folded name.
    std::string name;
    // Tokens: a blank stood where the lexer looked before reading it (the
    // bit it records for the call-or-assignment reading).
    bool blankBefore = false;
};

// A statement line: everything from the start of a source line to the line
// end that ends its last statement (continuations and line ends inside
// literals included).
struct Group {
    std::size_t begin = 0;
    // The end of its content, and the end of the line end after it.
    std::size_t end = 0;
    std::size_t lineEndEnd = 0;
    std::vector<Item> items;
    // The lexer rejects something in it.
    bool fault = false;
    // The fault lies inside a string literal: where the literal ends cannot
    // be told, so everything from here on is kept as written.
    bool faultToEnd = false;
};

// Reads statement lines with the compiler's lexical rules.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::size_t position() const { return at_; }
    void moveTo(std::size_t at) { at_ = at; }
    bool atEnd() const { return at_ >= text_.size(); }

    // Reads one token at the current position; false (and no move) when the
    // lexer would raise an error there.
    bool readToken(Item& item)
    {
        std::size_t start = at_;
        item.kind = ItemKind::token;
        item.begin = start;
        bool ok = readTokenBody(item);
        if (!ok) {
            at_ = start;
            return false;
        }
        item.end = at_;
        return true;
    }

    // Reads the statement line that starts here.
    Group readGroup()
    {
        Group group;
        group.begin = at_;
        for (;;) {
            bool blank = isBlank(current());
            skipBlanks();
            std::uint8_t c = current();
            if (c == lexical::commentStart) {
                Item comment;
                comment.kind = ItemKind::comment;
                comment.begin = at_;
                while (!atEnd() && !isLineEnd(current())) ++at_;
                std::size_t last = at_;
                while (last > comment.begin && isBlank(static_cast<std::uint8_t>(text_[last - 1]))) --last;
                comment.end = last;
                group.items.push_back(comment);
                finishGroup(group);
                return group;
            }
            while (current() == lexical::continuationMark) {
                Item continuation;
                continuation.kind = ItemKind::continuation;
                ++at_;
                skipBlanks();
                if (!atEnd() && !isLineEnd(current())) {
                    faultGroup(group);
                    return group;
                }
                continuation.begin = at_;
                skipLineEnd();
                continuation.end = at_;
                group.items.push_back(continuation);
                skipBlanks();
            }
            c = current();
            if (atEnd() || isLineEnd(c)) {
                finishGroup(group);
                return group;
            }
            if (c == lexical::statementSeparator) {
                Item separator;
                separator.kind = ItemKind::separator;
                separator.begin = at_;
                ++at_;
                separator.end = at_;
                group.items.push_back(separator);
                continue;
            }
            Item token;
            if (!readToken(token)) {
                if (c == lexical::stringQuote) {
                    group.fault = true;
                    group.faultToEnd = true;
                    at_ = text_.size();
                    group.end = group.lineEndEnd = at_;
                    return group;
                }
                faultGroup(group);
                return group;
            }
            token.blankBefore = blank;
            group.items.push_back(token);
        }
    }

private:
    std::uint8_t current() const { return atEnd() ? 0 : static_cast<std::uint8_t>(text_[at_]); }
    std::uint8_t byteAt(std::size_t at) const { return at < text_.size() ? static_cast<std::uint8_t>(text_[at]) : 0; }
    void skipBlanks()
    {
        while (isBlank(current())) ++at_;
    }
    // LF, CR LF or CR.
    void skipLineEnd()
    {
        if (current() == '\r') {
            ++at_;
            if (current() == '\n') ++at_;
        } else if (current() == '\n') {
            ++at_;
        }
    }
    void finishGroup(Group& group)
    {
        group.end = at_;
        skipLineEnd();
        group.lineEndEnd = at_;
    }
    // The lexer stops here: the rest of the source line goes with the group.
    void faultGroup(Group& group)
    {
        group.fault = true;
        while (!atEnd() && !isLineEnd(current())) ++at_;
        finishGroup(group);
    }

    // One character or escape of a literal, starting at at_; leaves at_ on
    // its last byte. False where the lexer raises an error.
    bool readCharacter()
    {
        if (atEnd()) return false;
        if (current() != lexical::escapeMark) return true;
        ++at_;
        if (atEnd()) return false;
        std::uint8_t letter = current();
        if (lexical::simpleEscapeValue(letter) >= 0) return true;
        if (letter == lexical::hexEscapeLetter) {
            for (int i = 0; i < lexical::hexEscapeDigits; ++i) {
                ++at_;
                if (!lexical::isHexDigit(current())) return false;
            }
            return true;
        }
        if (letter == lexical::decimalEscapeLetter) {
            unsigned value = 0;
            for (int i = 0; i < lexical::decimalEscapeDigits; ++i) {
                ++at_;
                if (!isDigit(current())) return false;
                value = value * 10 + (current() - '0');
            }
            return value <= lexical::largestDecimalEscape;
        }
        return false;
    }

    bool readTokenBody(Item& item)
    {
        std::uint8_t c = current();
        if (c == lexical::stringQuote) {
            item.tokenKind = TokenKind::literal;
            ++at_;
            for (;;) {
                if (atEnd()) return false;
                if (current() == lexical::stringQuote) break;
                if (!readCharacter()) return false;
                ++at_;
            }
            ++at_;
            return true;
        }
        if (c == lexical::characterQuote) {
            item.tokenKind = TokenKind::literal;
            ++at_;
            if (!readCharacter()) return false;
            ++at_;
            if (current() != lexical::characterQuote) return false;
            ++at_;
            return true;
        }
        if (c == lexical::hexadecimalPrefix) {
            item.tokenKind = TokenKind::literal;
            ++at_;
            while (lexical::isHexDigit(current())) ++at_;
            return true;
        }
        if (isDigit(c)) {
            item.tokenKind = TokenKind::literal;
            std::int64_t value = 0;
            while (isDigit(current())) {
                value = value * 10 + (current() - '0');
                if (value > 2147483647) return false;
                ++at_;
            }
            return true;
        }
        DictionaryMatcher matcher;
        std::size_t start = at_;
        while (!atEnd() && matcher.feedCharacter(foldCase(current()))) ++at_;
        std::uint16_t accepted = matcher.accepted();
        BoundedBuffer<std::uint8_t> name = matcher.candidateName();
        if (lexical::readsAsIdentifier(name, accepted, current())) {
            item.tokenKind = TokenKind::identifier;
            item.name.clear();
            for (std::size_t i = start; i < at_; ++i) item.name.push_back(static_cast<char>(foldCase(byteAt(i))));
            while (!atEnd() && isNameCharacter(foldCase(current()))) {
                item.name.push_back(static_cast<char>(foldCase(current())));
                ++at_;
            }
            return true;
        }
        if (accepted == 0) return false;
        item.tokenKind = TokenKind::dictionary;
        item.entry = matcher.candidate();
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

bool isEntry(const Item* item, std::uint16_t entry)
{
    return item != nullptr && item->kind == ItemKind::token && item->tokenKind == TokenKind::dictionary &&
           item->entry == entry;
}

bool hasSymbol(const Item& item)
{
    return item.tokenKind == TokenKind::dictionary && symbolIdOf(item.entry) != keywordId;
}

bool isOperator(const Item& item)
{
    return hasSymbol(item) && symbolAttributes(symbolIdOf(item.entry)).isOperator();
}

// A token after which a value stands complete: a name, a literal, a closing
// bracket, a built-in that is no operator.
bool endsOperand(const Item* item)
{
    if (item == nullptr) return false;
    if (item->tokenKind != TokenKind::dictionary) return true;
    if (item->entry == idxCloseParen || item->entry == idxCloseBracket) return true;
    return hasSymbol(*item) && !isOperator(*item);
}

// An operator written before its one operand: a minus where no operand
// ends before it, or an operator that has no two-operand form.
bool isPrefixOperator(const Item* before, const Item& item)
{
    if (!isOperator(item)) return false;
    if (item.entry == idxMinus) return !endsOperand(before);
    return !symbolAttributes(symbolIdOf(item.entry)).isBinary();
}

// The house spacing between [previous] (after [beforePrevious]) and [item].
bool wantsBlank(const Item* beforePrevious, const Item& previous, const Item& item)
{
    if (isEntry(&item, idxComma) || isEntry(&item, idxCloseParen) || isEntry(&item, idxCloseBracket)) return false;
    if (isEntry(&previous, idxOpenParen) || isEntry(&previous, idxOpenBracket)) return false;
    if (isEntry(&previous, idxComma)) return true;
    if (isPrefixOperator(beforePrevious, previous) && previous.entry == idxMinus) return false;
    if (isEntry(&item, idxOpenParen) || isEntry(&item, idxOpenBracket)) return !endsOperand(&previous);
    return true;
}

// The statement dispatch: whether a statement that begins with none of
// "return", "break", "catch", "for", "do", "if" is read as a call rather
// than an assignment. It depends on the blank before the token after the
// name (the name follows "local" when the line begins with it).
bool readsAsCall(const std::vector<const Item*>& tokens)
{
    if (tokens.empty()) return false;
    const Item* first = tokens[0];
    for (std::uint16_t entry : {idxReturn, idxBreak, idxCatch, idxFor, idxDo, idxIf}) {
        if (isEntry(first, entry)) return false;
    }
    std::size_t p = isEntry(first, idxLocal) ? 1 : 0;
    if (p + 1 >= tokens.size()) return true;
    const Item* name = tokens[p];
    const Item* next = tokens[p + 1];
    if (!next->blankBefore) return false;
    if (name->tokenKind == TokenKind::identifier) {
        return !(isEntry(next, idxEquals) || isEntry(next, idxCloseBracket));
    }
    return hasSymbol(*name);
}

// The statements of a group: the tokens of each, split at separators.
std::vector<std::vector<const Item*>> statementsOf(const Group& group)
{
    std::vector<std::vector<const Item*>> statements(1);
    for (const Item& item : group.items) {
        if (item.kind == ItemKind::separator) statements.emplace_back();
        if (item.kind == ItemKind::token) statements.back().push_back(&item);
    }
    return statements;
}

// Whether the token [first] ends where it ends when [second] follows it
// without a blank (the lexer would not read one token across both).
bool readsApart(std::string_view first, std::string_view second)
{
    std::string joined(first);
    joined.append(second);
    Scanner scanner(joined);
    Item item;
    return scanner.readToken(item) && item.end == first.size();
}

bool sameToken(const Item& a, std::string_view aText, const Item& b, std::string_view bText)
{
    if (a.tokenKind != b.tokenKind) return false;
    switch (a.tokenKind) {
    case TokenKind::dictionary: return a.entry == b.entry;
    case TokenKind::identifier: return a.name == b.name;
    case TokenKind::literal: return aText.substr(a.begin, a.end - a.begin) == bText.substr(b.begin, b.end - b.begin);
    }
    return false;
}

bool isCloser(const Item* first)
{
    return isEntry(first, idxNext) || isEntry(first, idxLoop) || isEntry(first, idxEndif) || isEntry(first, idxEnd);
}

bool isOpener(const Item* first)
{
    return isEntry(first, idxFor) || isEntry(first, idxDo) || isEntry(first, idxIf) || isEntry(first, idxProcedure) ||
           isEntry(first, idxFunction);
}

std::uint32_t countLineEnds(std::string_view text)
{
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ++count;
        if (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n')) ++count;
    }
    return count;
}

class Formatter {
public:
    Formatter(std::string_view source, const FormatOptions& options) : source_(source), options_(options) {}

    FormatResult run()
    {
        FormatResult result;
        if (source_.find('\0') != std::string_view::npos) {
            result.text.assign(source_);
            result.keptWhole = true;
            return result;
        }
        Scanner scanner(source_);
        std::uint32_t line = 0;
        if (!source_.empty() && source_[0] == lexical::headerStart[0]) {
            // The header line is the header check's: kept as written.
            std::size_t end = 0;
            while (end < source_.size() && !isLineEnd(static_cast<std::uint8_t>(source_[end]))) ++end;
            if (end < source_.size() && source_[end] == '\r') ++end;
            if (end < source_.size() && source_[end] == '\n') ++end;
            result.text.append(source_.substr(0, end));
            scanner.moveTo(end);
            line = 1;
        }
        while (!scanner.atEnd()) {
            Group group = scanner.readGroup();
            std::string_view original = source_.substr(group.begin, group.lineEndEnd - group.begin);
            std::uint32_t lines = countLineEnds(source_.substr(group.begin, group.end - group.begin));
            if (lines > 0) result.spans.push_back({line, line + lines});
            std::vector<std::vector<const Item*>> statements = statementsOf(group);
            std::string formatted;
            bool kept = group.fault;
            if (!kept) {
                formatted = layOut(group, source_, statements);
                kept = !readsTheSame(group, statements, formatted, original);
                // A line of blanks between a CR and an LF keeps its blanks:
                // without them the two would read as one line end.
                if (!result.text.empty() && result.text.back() == '\r' && !formatted.empty() && formatted[0] == '\n') {
                    kept = true;
                }
            } else {
                trackDepth(statements);
            }
            if (kept) {
                result.keptLines.push_back(line);
                result.text.append(original);
            } else {
                result.text.append(formatted);
            }
            line += countLineEnds(original);
        }
        return result;
    }

private:
    // The indentation of the group's first line; moves depth_ past the
    // group's statements.
    int trackDepth(const std::vector<std::vector<const Item*>>& statements)
    {
        int indent = -1;
        for (const std::vector<const Item*>& tokens : statements) {
            const Item* first = tokens.empty() ? nullptr : tokens[0];
            int level = depth_;
            if (isCloser(first)) {
                depth_ = std::max(0, depth_ - 1);
                level = depth_;
            } else if (isEntry(first, idxElse) || isEntry(first, idxElseif)) {
                level = std::max(0, depth_ - 1);
            }
            if (indent < 0 && first != nullptr) indent = level;
            if (isOpener(first)) ++depth_;
        }
        return indent < 0 ? depth_ : indent;
    }

    std::string tokenText(const Item& item, std::string_view text) const
    {
        std::string written(text.substr(item.begin, item.end - item.begin));
        if (item.tokenKind == TokenKind::dictionary && options_.wordCase != WordCase::keep && !written.empty() &&
            lexical::isLetter(static_cast<std::uint8_t>(written[0]))) {
            for (char& c : written) {
                if (options_.wordCase == WordCase::lower) c = static_cast<char>(foldCase(static_cast<std::uint8_t>(c)));
                else if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
        }
        return written;
    }

    // The group written in the house layout.
    std::string layOut(const Group& group, std::string_view text,
                       const std::vector<std::vector<const Item*>>& statements)
    {
        int indent = trackDepth(statements);
        // The blank wanted before each token: the house spacing, the
        // statement's reading kept, no two tokens joined.
        std::vector<bool> blank(group.items.size(), false);
        for (const std::vector<const Item*>& tokens : statements) {
            // In a call statement the name called ends no operand: a minus
            // after it begins the first argument.
            std::size_t callee = !tokens.empty() && isEntry(tokens[0], idxLocal) ? 1 : 0;
            bool call = readsAsCall(tokens);
            std::vector<Item> chosen;
            for (std::size_t k = 0; k < tokens.size(); ++k) {
                chosen.push_back(*tokens[k]);
                if (k == 0) continue;
                const Item* beforePrevious = k >= 2 && !(call && k - 2 == callee) ? tokens[k - 2] : nullptr;
                chosen[k].blankBefore = wantsBlank(beforePrevious, *tokens[k - 1], *tokens[k]);
            }
            std::vector<const Item*> chosenTokens;
            for (const Item& item : chosen) chosenTokens.push_back(&item);
            if (readsAsCall(chosenTokens) != readsAsCall(tokens)) {
                std::size_t p = isEntry(tokens[0], idxLocal) ? 1 : 0;
                chosen[p + 1].blankBefore = tokens[p + 1]->blankBefore;
            }
            for (std::size_t k = 1; k < tokens.size(); ++k) {
                std::size_t index = static_cast<std::size_t>(tokens[k] - group.items.data());
                bool continued = group.items[index - 1].kind == ItemKind::continuation;
                bool wanted = chosen[k].blankBefore;
                if (!wanted) {
                    std::string next = continued ? std::string(1, lexical::continuationMark) : tokenText(*tokens[k], text);
                    if (!readsApart(tokenText(*tokens[k - 1], text), next)) wanted = true;
                }
                blank[index] = wanted;
            }
        }

        std::string out;
        std::string lineIndent(static_cast<std::size_t>(indent * options_.indentWidth), ' ');
        std::string continuedIndent(static_cast<std::size_t>((indent + 1) * options_.indentWidth), ' ');
        bool lineStart = true;
        const std::string* pendingIndent = &lineIndent;
        auto startContent = [&]() {
            if (lineStart && pendingIndent != nullptr) out += *pendingIndent;
        };
        for (std::size_t i = 0; i < group.items.size(); ++i) {
            const Item& item = group.items[i];
            const Item* previous = i > 0 ? &group.items[i - 1] : nullptr;
            switch (item.kind) {
            case ItemKind::token:
                startContent();
                if (!lineStart && previous != nullptr) {
                    if (previous->kind == ItemKind::separator) out += ' ';
                    else if (previous->kind == ItemKind::token && blank[i]) out += ' ';
                }
                out += tokenText(item, text);
                lineStart = false;
                break;
            case ItemKind::separator:
                startContent();
                if (!lineStart && previous != nullptr && previous->kind == ItemKind::token) out += ' ';
                out += lexical::statementSeparator;
                lineStart = false;
                break;
            case ItemKind::continuation: {
                startContent();
                if (!lineStart && previous != nullptr) {
                    // The blank before the mark is the one the lexer records
                    // for the token after it.
                    bool space = true;
                    if (previous->kind == ItemKind::token) {
                        std::size_t j = i;
                        while (j < group.items.size() && group.items[j].kind == ItemKind::continuation) ++j;
                        if (j < group.items.size() && group.items[j].kind == ItemKind::token) space = blank[j];
                    }
                    if (space) out += ' ';
                }
                out += lexical::continuationMark;
                out.append(text.substr(item.begin, item.end - item.begin));
                lineStart = true;
                pendingIndent = &continuedIndent;
                break;
            }
            case ItemKind::comment:
                startContent();
                if (!lineStart) out += ' ';
                out.append(text.substr(item.begin, item.end - item.begin));
                lineStart = false;
                break;
            }
        }
        if (group.lineEndEnd == text.size() && group.end == group.lineEndEnd) {
            // The file ends without a line end: its blanks at the very end
            // stay, since whether the reader stands at the end of the input
            // after the last statement decides how many (empty) statements
            // the compiler reads there, and that shows in the image.
            std::size_t last = group.end;
            while (last > group.begin && isBlank(static_cast<std::uint8_t>(text[last - 1]))) --last;
            out.append(text.substr(last, group.end - last));
        }
        out.append(text.substr(group.end, group.lineEndEnd - group.end));
        return out;
    }

    // Whether [formatted] reads as the same statements as [group]: the same
    // pieces, the same tokens, the same call-or-assignment readings.
    bool readsTheSame(const Group& group, const std::vector<std::vector<const Item*>>& statements,
                      const std::string& formatted, std::string_view original) const
    {
        // The same lines: a CR and an LF brought together by dropped blanks
        // would make one line end of two.
        if (countLineEnds(formatted) != countLineEnds(original)) return false;
        Scanner scanner(formatted);
        Group again = scanner.readGroup();
        if (again.fault || again.lineEndEnd != formatted.size() || again.items.size() != group.items.size()) {
            return false;
        }
        for (std::size_t i = 0; i < group.items.size(); ++i) {
            const Item& a = group.items[i];
            const Item& b = again.items[i];
            if (a.kind != b.kind) return false;
            if (a.kind == ItemKind::token && !sameToken(a, source_, b, formatted)) return false;
        }
        std::vector<std::vector<const Item*>> statementsAgain = statementsOf(again);
        for (std::size_t s = 0; s < statements.size(); ++s) {
            if (readsAsCall(statements[s]) != readsAsCall(statementsAgain[s])) return false;
        }
        return true;
    }

    std::string_view source_;
    const FormatOptions& options_;
    int depth_ = 0;
};

} // namespace

FormatResult formatScript(std::string_view source, const FormatOptions& options)
{
    return Formatter(source, options).run();
}

} // namespace tarvex::format
