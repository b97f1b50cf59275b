/*
 * Turns script text into tokens, the tokens into statements, and the statements into an outline of
 * routines, catch points and variables. Tokens hold only byte ranges, so the text they were
 * scanned from is passed along wherever their words are read. Blanks, line ends and ':' leave no
 * token of their own; scanStatements finds them again in the gaps between tokens. scanOutline
 * walks the statements with the index of the open routine as its main state and files variables
 * and catch points under it. The look-ups on Outline work on that result, and findRoutine fills
 * its name index as it goes.
 */
#include "ls/sourceOutline.h"

#include "front/lexicalRules.h"

#include <algorithm>
#include <unordered_set>

namespace tarvex::ls {

namespace {

// The byte of [text] at [at] as the lexical rules take it.
std::uint8_t byteAt(std::string_view text, std::size_t at) { return static_cast<std::uint8_t>(text[at]); }

bool isBlank(char c) { return lexical::isBlank(static_cast<std::uint8_t>(c)); }
bool isLineEnd(char c) { return lexical::isLineEnd(static_cast<std::uint8_t>(c)); }
// Compared as unsigned bytes: where char is signed, a byte from 0x80 up would be negative and
// never equal its mark.
bool isMark(char c, std::uint8_t mark) { return static_cast<std::uint8_t>(c) == mark; }

// Past the escape that starts at the backslash at [at].
std::size_t skipEscape(std::string_view text, std::size_t at)
{
    std::size_t i = at + 1;
    // A backslash that is the last byte has nothing to skip, and the result is the end of the
    // text.
    if (i >= text.size()) return i;
    return std::min(text.size(), i + static_cast<std::size_t>(lexical::escapeLength(byteAt(text, i))));
}

std::string_view textOf(std::string_view text, const SourceToken& token)
{
    return text.substr(token.begin, token.end - token.begin);
}

// Only the token is folded, so [word] has to be given in lower case.
bool isWord(std::string_view text, const SourceToken& token, std::string_view word)
{
    return token.kind == SourceToken::Kind::word && foldCase(textOf(text, token)) == word;
}

} // namespace

// Folds byte for byte, so the result has the length of [text].
std::string foldCase(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded) c = static_cast<char>(lexical::foldCase(static_cast<std::uint8_t>(c)));
    return folded;
}

std::vector<SourceToken> scanTokens(std::string_view text)
{
    using Kind = SourceToken::Kind;
    std::vector<SourceToken> tokens;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (isBlank(c) || isLineEnd(c) || isMark(c, lexical::statementSeparator)) {
            ++i;
            continue;
        }
        SourceToken token;
        token.begin = i;
        const std::uint8_t byte = byteAt(text, i);
        if (byte == lexical::commentStart) {
            token.kind = Kind::comment;
            while (i < n && !isLineEnd(text[i])) ++i;
        } else if (byte == lexical::stringQuote) {
            // A string runs to its closing quote, across line ends.
            token.kind = Kind::string;
            ++i;
            // An escape is stepped over whole, so a quote inside it does not close the string.
            // Without a closing quote the token runs to the end of the text.
            while (i < n && !isMark(text[i], lexical::stringQuote))
                i = isMark(text[i], lexical::escapeMark) ? skipEscape(text, i) : i + 1;
            i = std::min(n, i + 1);
        } else if (byte == lexical::characterQuote) {
            token.kind = Kind::character;
            ++i;
            // Takes one character or one escape, and the closing quote only if it is there, so an
            // unclosed literal does not swallow what follows.
            if (i < n) i = isMark(text[i], lexical::escapeMark) ? skipEscape(text, i) : i + 1;
            if (i < n && isMark(text[i], lexical::characterQuote)) ++i;
        } else if (byte == lexical::hexadecimalPrefix) {
            token.kind = Kind::number;
            ++i;
            while (i < n && lexical::isHexDigit(byteAt(text, i))) ++i;
        } else if (lexical::isDigit(byte)) {
            token.kind = Kind::number;
            while (i < n && lexical::isDigit(byteAt(text, i))) ++i;
        } else if (lexical::isLetter(byte)) {
            token.kind = Kind::word;
            while (i < n && lexical::isNameCharacter(byteAt(text, i))) ++i;
        } else if (byte == lexical::continuationMark) {
            token.kind = Kind::continuation;
            ++i;
        } else {
            token.kind = Kind::punctuation;
            // The scan moves on only by this length, so it has to be at least 1 for the loop to
            // end.
            i += lexical::operatorLength(text.substr(i));
        }
        i = std::min(i, n);
        token.end = i;
        tokens.push_back(token);
    }
    return tokens;
}

std::vector<Statement> scanStatements(std::string_view text)
{
    using Kind = SourceToken::Kind;
    std::vector<Statement> statements;
    Statement current;
    // Empty statements are dropped here, which lets scanOutline read the first token of each
    // statement unchecked.
    auto finish = [&] {
        if (!current.tokens.empty()) statements.push_back(std::move(current));
        current = Statement();
    };
    const std::vector<SourceToken> tokens = scanTokens(text);
    std::size_t previousEnd = 0;
    bool continued = false;
    for (const SourceToken& token : tokens) {
        // A line end or ':' between two tokens ends a statement, unless a
        // continuation mark stood before the line end.
        bool lineEnd = false;
        bool separator = false;
        // Only the gap before the token is searched, so a ':' or line end inside a string or
        // comment splits nothing.
        for (std::size_t i = previousEnd; i < token.begin; ++i) {
            if (isLineEnd(text[i])) lineEnd = true;
            if (isMark(text[i], lexical::statementSeparator)) separator = true;
        }
        if (separator || (lineEnd && !continued)) finish();
        // A continuation joins across one gap with a line end. In `a _`, a comment line, then `b`,
        // the gap before the comment uses it up and `b` starts a new statement.
        if (lineEnd) continued = false;
        previousEnd = token.end;
        // Skipped only after previousEnd has moved past the comment, so its text is never taken
        // for a gap.
        if (token.kind == Kind::comment) continue;
        if (token.kind == Kind::continuation) {
            continued = true;
            continue;
        }
        current.tokens.push_back(token);
    }
    finish();
    return statements;
}

std::string Routine::signature() const
{
    std::string text = isFunction ? "function " : "procedure ";
    text += name;
    // A procedure without parameters gets no trailing space, while a function keeps its brackets:
    // `procedure beep`, `function now()`.
    text += isFunction ? "(" : (parameters.empty() ? "" : " ");
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) text += ", ";
        text += parameters[i];
    }
    if (isFunction) text += ")";
    return text;
}

const Routine* Outline::findRoutine(std::string_view name) const
{
    // Fewer routines than were indexed means the list was cut or replaced, so the index is
    // rebuilt. Only the count is compared: routines already indexed must keep their names and
    // places.
    if (routinesIndexed_ > routines.size()) {
        routineByName_.clear();
        routinesIndexed_ = 0;
    }
    // emplace leaves an existing key alone, so the first of several routines with one name is the
    // one found.
    for (; routinesIndexed_ < routines.size(); ++routinesIndexed_)
        routineByName_.emplace(foldCase(routines[routinesIndexed_].name), routinesIndexed_);
    auto found = routineByName_.find(foldCase(name));
    return found == routineByName_.end() ? nullptr : &routines[found->second];
}

int Outline::routineAt(std::size_t offset) const
{
    for (std::size_t i = 0; i < routines.size(); ++i) {
        // The end counts as inside, so a cursor right after the closing `end` still belongs to the
        // routine. Where two routines touch, the earlier one wins.
        if (offset >= routines[i].begin && offset <= routines[i].end) return static_cast<int>(i);
    }
    return -1;
}

Outline scanOutline(std::string_view text)
{
    using Kind = SourceToken::Kind;
    Outline outline;
    int open = -1; // the routine being read
    // Each name once per routine: the names seen so far, keyed by the
    // routine's index and the folded name.
    std::unordered_set<std::string> seen;
    // The key joins routine and name, as in `-1:count` and `0:count`, so one name is listed once
    // for the main program and once for each routine that uses it.
    auto addVariable = [&](const SourceToken& token) {
        std::string name = foldCase(textOf(text, token));
        std::string key = std::to_string(open);
        key += ':';
        key += name;
        if (!seen.insert(std::move(key)).second) return;
        outline.variables.push_back({name, open});
    };
    for (const Statement& statement : scanStatements(text)) {
        const std::vector<SourceToken>& t = statement.tokens;
        const SourceToken& first = t.front();
        bool isProcedure = isWord(text, first, lexical::keyword::procedure);
        bool isFunction = isWord(text, first, lexical::keyword::function);
        if ((isProcedure || isFunction) && t.size() > 1 && t[1].kind == Kind::word) {
            // A new header closes a routine that had no `end`, at the point where the header
            // begins.
            if (open >= 0) outline.routines[static_cast<std::size_t>(open)].end = first.begin;
            Routine routine;
            routine.name = std::string(textOf(text, t[1]));
            routine.isFunction = isFunction;
            routine.begin = first.begin;
            routine.nameBegin = t[1].begin;
            routine.nameEnd = t[1].end;
            // Holds until a closing `end` or the next header sets the real end.
            routine.end = text.size();
            // Every word after the name is a parameter; brackets and commas are passed over, so
            // both header forms read alike.
            for (std::size_t i = 2; i < t.size(); ++i) {
                if (t[i].kind == Kind::word) routine.parameters.emplace_back(textOf(text, t[i]));
            }
            outline.routines.push_back(std::move(routine));
            // Kept as an index because a later push_back may move the routines in memory.
            open = static_cast<int>(outline.routines.size()) - 1;
            continue;
        }
        if (isWord(text, first, lexical::keyword::end) && t.size() == 1) {
            if (open >= 0) outline.routines[static_cast<std::size_t>(open)].end = first.end;
            open = -1;
            continue;
        }
        if (isWord(text, first, lexical::keyword::catchPoint)) {
            CatchPoint point;
            point.begin = first.begin;
            point.end = t.size() > 1 ? t[1].end : first.end;
            if (t.size() > 1 && t[1].kind == Kind::word) {
                point.variable = std::string(textOf(text, t[1]));
                addVariable(t[1]);
            }
            point.routine = open;
            outline.catchPoints.push_back(std::move(point));
            continue;
        }
        // Assignments (`x = ...`, `a[i] = ...`, `local x = ...`), for-loop
        // variables, and names declared local or global.
        std::size_t at = 0;
        // Steps to the name being assigned: in `for i = 1 to 9` that is token 1, in `local x = 2`
        // also token 1, in `x = 2` token 0.
        if (isWord(text, first, lexical::keyword::forLoop)) at = 1;
        if (at < t.size() && (isWord(text, t[at], lexical::keyword::local) || isWord(text, t[at], lexical::keyword::global))) ++at;
        if (at + 1 < t.size() && t[at].kind == Kind::word) {
            std::string_view next = textOf(text, t[at + 1]);
            if (next == "=" || next == "[") addVariable(t[at]);
        }
        // Finds declared names anywhere in the statement, such as `total` in `y = global total +
        // 1`. A name already added above is dropped by the key check.
        for (std::size_t i = 0; i + 1 < t.size(); ++i) {
            if ((isWord(text, t[i], lexical::keyword::local) || isWord(text, t[i], lexical::keyword::global)) && t[i + 1].kind == Kind::word)
                addVariable(t[i + 1]);
        }
    }
    return outline;
}

// Needs the tokens in text order. The candidate is the last token that begins at or before
// [offset], so where two touch the later one wins: in `x=1`, offset 1 gives `=`, and offset 3
// still gives `1`. The result points into [tokens].
const SourceToken* tokenAt(const std::vector<SourceToken>& tokens, std::size_t offset)
{
    auto after = std::upper_bound(tokens.begin(), tokens.end(), offset,
                                  [](std::size_t value, const SourceToken& token) { return value < token.begin; });
    if (after == tokens.begin()) return nullptr;
    const SourceToken& token = *(after - 1);
    return offset <= token.end ? &token : nullptr;
}

} // namespace tarvex::ls
