#include "ls/quickFixes.h"

#include "front/lexicalRules.h"
#include "ls/sourceOutline.h"

#include <algorithm>

namespace tarvex::ls {

namespace {

using analysis::NameRole;
using analysis::NameUse;

std::uint8_t byteAt(std::string_view text, std::size_t i)
{
    return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
}

bool isBlankByte(std::string_view text, std::size_t i)
{
    return lexical::isBlank(byteAt(text, i));
}

// [text] is a name a script may give: letters, digits and '_' after a
// letter or '_', and no word of the language.
bool isScriptName(std::string_view text)
{
    if (text.empty() || !lexical::isNameStart(byteAt(text, 0))) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!lexical::isNameCharacter(byteAt(text, i))) return false;
    }
    return !isLanguageWord(foldCase(text));
}

// The one name of "did you mean `name`?" in [message], or empty when it
// names none or several.
std::string oneSuggestion(std::string_view message)
{
    constexpr std::string_view head = "did you mean `";
    std::size_t at = message.find(head);
    if (at == std::string_view::npos) return {};
    std::size_t begin = at + head.size();
    std::size_t close = message.find('`', begin);
    if (close == std::string_view::npos || message.substr(close, 2) != "`?") return {};
    return std::string(message.substr(begin, close - begin));
}

// The tokens of the statement that holds byte [offset]: those on its line
// between the statement separators around it (comments left out).
std::vector<SourceToken> statementTokensAround(std::string_view text, std::size_t offset)
{
    std::size_t lineBegin = offset;
    while (lineBegin > 0 && !lexical::isLineEnd(byteAt(text, lineBegin - 1))) --lineBegin;
    std::size_t lineEnd = offset;
    while (lineEnd < text.size() && !lexical::isLineEnd(byteAt(text, lineEnd))) ++lineEnd;
    std::string_view line = text.substr(lineBegin, lineEnd - lineBegin);
    std::vector<SourceToken> statement;
    std::size_t previousEnd = lineBegin;
    for (SourceToken token : scanTokens(line)) {
        token.begin += lineBegin;
        token.end += lineBegin;
        bool separated = false;
        for (std::size_t i = previousEnd; i < token.begin; ++i) {
            if (byteAt(text, i) == lexical::statementSeparator) separated = true;
        }
        previousEnd = token.end;
        if (separated) {
            if (token.begin > offset) break;
            statement.clear();
        }
        if (token.kind == SourceToken::Kind::comment || token.kind == SourceToken::Kind::continuation) continue;
        statement.push_back(token);
    }
    return statement;
}

std::string wordAt(std::string_view text, const SourceToken& token)
{
    return token.kind == SourceToken::Kind::word ? foldCase(text.substr(token.begin, token.end - token.begin))
                                                 : std::string();
}

bool isMark(std::string_view text, const SourceToken& token, std::string_view mark)
{
    return token.kind == SourceToken::Kind::punctuation && text.substr(token.begin, token.end - token.begin) == mark;
}

// The edited script reads as the fix intends: no more errors than before,
// and, for an error, none left on its line.
bool readsAsIntended(const ScriptIndex& index, const QuickFix& fix, bool error, std::uint32_t line)
{
    analysis::ScriptModel after = analysis::buildScriptModel(applyEdits(index.text(), fix.edits));
    if (after.headerRejected || after.errors.size() > index.model().errors.size()) return false;
    if (error) {
        for (const analysis::ModelError& found : after.errors) {
            if (found.at.line == line) return false;
        }
    }
    return true;
}

std::optional<QuickFix> didYouMean(const ScriptIndex& index, std::string_view message, std::size_t begin, std::size_t end)
{
    std::string meant = oneSuggestion(message);
    std::string_view text = index.text();
    if (meant.empty() || end <= begin) return std::nullopt;
    std::string_view written = text.substr(begin, end - begin);
    // A name of the script's own, and the name meant: another, or a built-in
    // (never a keyword or an operator).
    if (!isScriptName(written)) return std::nullopt;
    if (!isScriptName(meant) && !isValueOrRoutineWord(foldCase(meant))) return std::nullopt;
    return QuickFix{"Replace `" + std::string(written) + "` with `" + meant + "`", {{begin, end, meant}}};
}

// `to` with a negative constant step counts down with `downto`.
std::optional<QuickFix> countDown(const ScriptIndex& index, std::size_t begin)
{
    std::string_view text = index.text();
    std::vector<SourceToken> statement = statementTokensAround(text, begin);
    if (statement.empty() || wordAt(text, statement.front()) != lexical::keyword::forLoop) return std::nullopt;
    const SourceToken* upward = nullptr;
    std::size_t step = statement.size();
    for (std::size_t i = 0; i < statement.size(); ++i) {
        std::string word = wordAt(text, statement[i]);
        if (word == loopDirectionWords()[0]) upward = &statement[i];
        if (word == lexical::keyword::step) step = i;
    }
    // The step is written as a minus sign and a number.
    if (!upward || step + 3 != statement.size() || !isMark(text, statement[step + 1], "-") ||
        statement[step + 2].kind != SourceToken::Kind::number)
        return std::nullopt;
    const std::string downward(loopDirectionWords()[1]);
    return QuickFix{"Count down with `" + downward + "`", {{upward->begin, upward->end, downward}}};
}

// A routine's new local that hides the main program's variable: `global`
// before each of its uses in the routine.
std::optional<QuickFix> makeGlobal(const ScriptIndex& index, std::size_t begin)
{
    std::optional<ScriptSymbol> symbol = index.symbolAt(begin);
    if (!symbol || symbol->isGlobal) return std::nullopt;
    for (const NameUse& use : index.model().names) {
        // A use written after `local` says the local is meant.
        if (!use.isGlobal && use.routine == symbol->routine && use.slot == symbol->slot && use.prefixed)
            return std::nullopt;
    }
    QuickFix fix{"Use the main program's `" + symbol->name + "`: `global " + symbol->name + "`", {}};
    for (const Occurrence& occurrence : index.occurrences(*symbol)) {
        if (occurrence.role == NameRole::parameter) return std::nullopt;
        fix.edits.push_back({occurrence.begin, occurrence.begin, std::string(lexical::keyword::global) + " "});
    }
    if (fix.edits.empty()) return std::nullopt;
    // Every use must now read the global.
    ScriptIndex after(applyEdits(index.text(), fix.edits));
    std::size_t shift = 0;
    for (const TextEdit& edit : fix.edits) {
        shift += edit.text.size();
        std::optional<ScriptSymbol> now = after.symbolAt(edit.begin + shift);
        if (!now || !now->isGlobal || now->name != symbol->name) return std::nullopt;
    }
    return fix;
}

// `!=` is written `<>`.
std::optional<QuickFix> notEqual(const ScriptIndex& index, std::size_t begin)
{
    std::string_view text = index.text();
    if (byteAt(text, begin) != lexical::commentStart || byteAt(text, begin + 1) != '=') return std::nullopt;
    return QuickFix{"Write not-equal as `<>`", {{begin, begin + 2, "<>"}}};
}

// `then` after a condition is dropped, with the blanks before it.
std::optional<QuickFix> dropThen(const ScriptIndex& index, std::size_t begin, std::size_t end)
{
    std::string_view text = index.text();
    if (foldCase(text.substr(begin, end - begin)) != "then") return std::nullopt;
    std::vector<SourceToken> statement = statementTokensAround(text, begin);
    if (statement.size() < 3 || statement.back().begin != begin) return std::nullopt;
    std::string first = wordAt(text, statement.front());
    if (first != lexical::keyword::ifBranch && first != lexical::keyword::elseifBranch) return std::nullopt;
    std::size_t from = begin;
    while (from > 0 && isBlankByte(text, from - 1)) --from;
    return QuickFix{"Drop `then`", {{from, end, ""}}};
}

// `x op= v` written out as `x = x op v`.
std::optional<QuickFix> writeOut(const ScriptIndex& index, std::size_t begin)
{
    std::string_view text = index.text();
    auto isCompound = [](std::uint8_t c) { return c == '+' || c == '-' || c == '*' || c == '/' || c == '%'; };
    std::size_t op = begin;
    if (byteAt(text, begin) == '=' && begin > 0 && isCompound(byteAt(text, begin - 1))) op = begin - 1;
    if (!isCompound(byteAt(text, op)) || byteAt(text, op + 1) != '=') return std::nullopt;
    std::vector<SourceToken> statement = statementTokensAround(text, op);
    // The statement is `name op= value`.
    if (statement.size() < 3 || statement[0].kind != SourceToken::Kind::word || statement[1].begin != op)
        return std::nullopt;
    std::string variable(text.substr(statement[0].begin, statement[0].end - statement[0].begin));
    // The value: the tokens after the operator (which may be read as one
    // token or as two).
    std::size_t first = 2;
    while (first < statement.size() && statement[first].begin < op + 2) ++first;
    if (first == statement.size()) return std::nullopt;
    const std::size_t valueBegin = statement[first].begin;
    const std::size_t valueEnd = statement.back().end;
    std::string value(text.substr(valueBegin, valueEnd - valueBegin));
    if (statement.size() - first > 1) value = "(" + value + ")";
    const std::uint8_t c = byteAt(text, op);
    std::string written = c == '/' ? "div" : c == '%' ? "mod" : std::string(1, static_cast<char>(c));
    std::string replacement = variable + " = " + variable + " " + written + " " + value;
    return QuickFix{"Write `" + replacement + "`", {{statement[0].begin, valueEnd, replacement}}};
}

// `/` between two values is `div`.
std::optional<QuickFix> divide(const ScriptIndex& index, std::size_t begin)
{
    std::string_view text = index.text();
    if (byteAt(text, begin) != '/' || byteAt(text, begin + 1) == '/' || byteAt(text, begin + 1) == '=')
        return std::nullopt;
    std::string replacement = "div";
    if (begin > 0 && !isBlankByte(text, begin - 1)) replacement.insert(0, " ");
    if (!isBlankByte(text, begin + 1)) replacement += " ";
    return QuickFix{"Divide with `div`", {{begin, begin + 1, replacement}}};
}

// A variable assigned an array built from constants, whose elements the
// script writes: the assignment makes the array with `dim` and writes the
// builder's values into it, element by element, so that the array starts
// with the same contents and can be written. Only for the plain form
// `name = kind(value, ...)` named in the finding ("assigned at line N",
// "such as `name = dim(kind, n)`").
std::optional<QuickFix> writableArray(const ScriptIndex& index, std::string_view message)
{
    std::string_view text = index.text();
    constexpr std::string_view assignedHead = "(assigned at line ";
    constexpr std::string_view hintHead = "such as `";
    const std::size_t assigned = message.find(assignedHead);
    const std::size_t hint = message.find(hintHead);
    if (assigned == std::string_view::npos || hint == std::string_view::npos) return std::nullopt;
    std::uint32_t line = 0;
    for (std::size_t i = assigned + assignedHead.size(); i < message.size() && lexical::isDigit(static_cast<std::uint8_t>(message[i])); ++i)
        line = line * 10 + static_cast<std::uint32_t>(message[i] - '0');
    const std::size_t hintEnd = message.find('`', hint + hintHead.size());
    if (line == 0 || hintEnd == std::string_view::npos) return std::nullopt;
    const std::string_view suggestion = message.substr(hint + hintHead.size(), hintEnd - hint - hintHead.size());
    const std::size_t equals = suggestion.find(" = ");
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string name = foldCase(suggestion.substr(0, equals));
    const std::string_view made = suggestion.substr(equals + 3);
    for (const Statement& statement : scanStatements(text)) {
        const std::vector<SourceToken>& t = statement.tokens;
        // name = kind ( ... )
        if (t.size() < 5 || index.lineAndColumn(t[0].begin).first != line || wordAt(text, t[0]) != name ||
            !isMark(text, t[1], "=") || t[2].kind != SourceToken::Kind::word || !isMark(text, t[3], "(") ||
            !isMark(text, t.back(), ")"))
            continue;
        // The builder's values: the tokens between the commas at depth 0.
        std::vector<std::string> values;
        std::size_t first = 4;
        int depth = 0;
        for (std::size_t i = 4; i + 1 <= t.size(); ++i) {
            const bool last = i + 1 == t.size();
            if (!last && (isMark(text, t[i], "(") || isMark(text, t[i], "["))) ++depth;
            if (!last && (isMark(text, t[i], ")") || isMark(text, t[i], "]"))) --depth;
            if (last || (depth == 0 && isMark(text, t[i], ","))) {
                if (i == first) return std::nullopt;
                values.emplace_back(text.substr(t[first].begin, t[i - 1].end - t[first].begin));
                first = i + 1;
            }
        }
        // The one write of the variable: another would still store the
        // frozen array.
        std::optional<ScriptSymbol> symbol = index.symbolAt(t[0].begin);
        if (!symbol) return std::nullopt;
        std::size_t writes = 0;
        for (const Occurrence& occurrence : index.occurrences(*symbol)) writes += occurrence.role == NameRole::write;
        if (writes != 1) return std::nullopt;
        const std::string kind = wordAt(text, t[2]);
        const std::string dim = "dim(" + kind + ", " + std::to_string(values.size()) + ")";
        if (dim != made) return std::nullopt;
        const std::string written(text.substr(t[0].begin, t[0].end - t[0].begin));
        std::string replacement = dim;
        for (std::size_t i = 0; i < values.size(); ++i)
            replacement += std::string(" ") + static_cast<char>(lexical::statementSeparator) + " " + written + "[" +
                           std::to_string(i) + "] = " + values[i];
        return QuickFix{"Make `" + written + "` with `" + dim + "` and write its " + std::to_string(values.size()) +
                            " values into it",
                        {{t[2].begin, t.back().end, replacement}}};
    }
    return std::nullopt;
}

} // namespace

std::string applyEdits(std::string_view text, const std::vector<TextEdit>& edits)
{
    std::string out;
    out.reserve(text.size() + 64);
    std::size_t copied = 0;
    for (const TextEdit& edit : edits) {
        out.append(text.substr(copied, edit.begin - copied));
        out += edit.text;
        copied = edit.end;
    }
    out.append(text.substr(copied));
    return out;
}

std::optional<QuickFix> quickFixFor(const ScriptIndex& index, std::string_view code, std::string_view message,
                                    std::size_t begin, std::size_t end)
{
    const std::string_view text = index.text();
    if (begin > text.size()) return std::nullopt;
    end = std::clamp(end, begin, text.size());
    std::optional<QuickFix> fix;
    if (code == "T101") fix = countDown(index, begin);
    else if (code == "T106") fix = makeGlobal(index, begin);
    else if (code == "T109") fix = notEqual(index, begin);
    else if (code == "T103") fix = writableArray(index, message);
    else if (code == "T100" || code == "T107" || (!code.empty() && code[0] == 'E')) fix = didYouMean(index, message, begin, end);
    if (!fix && !code.empty() && code[0] == 'E') {
        fix = dropThen(index, begin, end);
        if (!fix) fix = writeOut(index, begin);
        if (!fix) fix = divide(index, begin);
    }
    if (!fix) return std::nullopt;
    const bool error = !code.empty() && code[0] == 'E';
    if (!readsAsIntended(index, *fix, error, index.lineAndColumn(begin).first)) return std::nullopt;
    return fix;
}

} // namespace tarvex::ls
