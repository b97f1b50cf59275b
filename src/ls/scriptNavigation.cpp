/*
 * Answers an editor's questions about one script: which symbol stands at a byte offset, where it
 * is used and defined, what to show on hover, what a rename would edit. ScriptIndex builds a model
 * of its text once; symbolAt() turns an offset into a ScriptSymbol, and the other queries match
 * that symbol against the model's name uses through sameSymbol(). callSiteAt() and
 * completionPlaceAt() use no model: they read only the tokens of the statement before the cursor,
 * which may be unfinished. Words are case-folded before they are looked up in the table of the
 * language's words.
 */
#include "ls/scriptNavigation.h"

#include "front/lexicalRules.h"
#include "ls/sourceOutline.h"
#include "reference/languageReference.h"

#include <algorithm>
#include <map>
#include <span>
#include <unordered_map>

namespace tarvex::ls {

using analysis::Index;
using analysis::NameRole;
using analysis::NameUse;
using analysis::ValueKind;

namespace {

// The dictionary's words by name: no script name may take one.
const std::unordered_map<std::string, SymbolFamily>& reservedWords()
{
    // Built on the first call and shared from then on; emplace keeps the first family when the
    // reference lists a name twice.
    static const std::unordered_map<std::string, SymbolFamily> words = [] {
        std::unordered_map<std::string, SymbolFamily> found;
        for (const ReferenceEntry& entry : languageReference()) found.emplace(entry.name, entry.family);
        return found;
    }();
    return words;
}


// A global is one symbol in all routines, so its name decides. A local is told by its routine and
// slot, since two routines may each have a local of the same name.
bool sameSymbol(const NameUse& use, const ScriptSymbol& symbol)
{
    if (use.isGlobal != symbol.isGlobal) return false;
    if (use.isGlobal) return use.name == symbol.name;
    return use.routine == symbol.routine && use.slot == symbol.slot;
}

// For a global the routine and slot keep their defaults and mean nothing, so readers must test
// isGlobal before using them.
ScriptSymbol symbolOf(const NameUse& use)
{
    ScriptSymbol symbol;
    symbol.isGlobal = use.isGlobal;
    symbol.name = use.name;
    if (!use.isGlobal) {
        symbol.routine = use.routine;
        symbol.slot = use.slot;
    }
    return symbol;
}

// The phrases carry their article because hoverText() puts them straight after "Holds" or into a
// list.
std::string_view valueKindText(ValueKind kind)
{
    switch (kind) {
    case ValueKind::integer: return "a number";
    case ValueKind::byteString: return "a byte string";
    case ValueKind::array: return "an array";
    case ValueKind::unknown: break;
    }
    return "not known from the text";
}

// Tests the spelling only; planRename() checks for words of the language separately. The casts
// keep bytes above 127 from turning negative where char is signed.
bool isName(std::string_view name)
{
    if (name.empty() || !lexical::isNameStart(static_cast<std::uint8_t>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return lexical::isNameCharacter(static_cast<std::uint8_t>(c)); });
}


} // namespace

// A function shows its brackets even when empty, a procedure shows none: `function f(a, b)` and
// `function f()`, but `procedure p a, b` and `procedure p`.
std::string routineSignature(const analysis::Routine& routine)
{
    const bool isFunction = routine.kind == RoutineKind::function;
    std::string text = (isFunction ? "function " : "procedure ") + routine.name;
    text += isFunction ? "(" : (routine.parameters.empty() ? "" : " ");
    for (std::size_t i = 0; i < routine.parameters.size(); ++i) {
        if (i > 0) text += ", ";
        text += routine.parameters[i];
    }
    if (isFunction) text += ")";
    return text;
}

// The lookup is exact, so the caller must fold the case first.
bool isLanguageWord(const std::string& folded)
{
    return reservedWords().count(folded) != 0;
}

// False for a word that is not in the table as well as for keywords and operators.
bool isValueOrRoutineWord(const std::string& folded)
{
    auto found = reservedWords().find(folded);
    return found != reservedWords().end() && found->second != SymbolFamily::keyword &&
           found->second != SymbolFamily::operatorSymbol;
}

std::string_view symbolKindText(SymbolKind kind)
{
    switch (kind) {
    case SymbolKind::variable: return "variable";
    case SymbolKind::parameter: return "parameter";
    case SymbolKind::catchVariable: return "catch variable";
    case SymbolKind::loopVariable: return "loop variable";
    case SymbolKind::procedure: return "procedure";
    case SymbolKind::function: return "function";
    }
    return "name";
}

// Members are initialised in the order they are declared, so text_ must stay declared before
// model_: the model is built from the stored text, the parameter having been moved from.
ScriptIndex::ScriptIndex(std::string text) : text_(std::move(text)), model_(analysis::buildScriptModel(text_)) {}

std::optional<ScriptSymbol> ScriptIndex::symbolAt(std::size_t offset) const
{
    // A name that holds the offset before one that ends there (in `a+b`,
    // the offset of `b` is also the end of `a`).
    const NameUse* ending = nullptr;
    for (const NameUse& use : model_.names) {
        // A use of no length covers no text, so no cursor can stand on it.
        if (use.length == 0) continue;
        if (use.at.offset <= offset && offset < use.at.offset + use.length) return symbolOf(use);
        // For a name of length 3 at offset 4, offsets 4 to 6 lie in it and 7 only ends it. That
        // weaker match is kept aside until no other name turns out to hold the offset, so a cursor
        // just behind a name still finds it.
        if (offset == use.at.offset + use.length && ending == nullptr) ending = &use;
    }
    if (ending) return symbolOf(*ending);
    return std::nullopt;
}

// The map keeps one entry for each place and sorts by offset. planRename() depends on both, as it
// copies the text between the edits from front to back.
std::vector<Occurrence> ScriptIndex::occurrences(const ScriptSymbol& symbol) const
{
    std::map<std::size_t, Occurrence> byPlace;
    for (const NameUse& use : model_.names) {
        if (use.length == 0 || !sameSymbol(use, symbol)) continue;
        auto [it, added] = byPlace.try_emplace(use.at.offset, Occurrence{use.at.offset, use.at.offset + use.length, use.role});
        // A loop's variable is written and read at one place: it counts as
        // the write.
        if (!added && use.role != NameRole::read) it->second.role = use.role;
    }
    std::vector<Occurrence> found;
    found.reserve(byPlace.size());
    for (auto& [offset, occurrence] : byPlace) found.push_back(occurrence);
    return found;
}

// Entry 0 is the main program, so the search starts at 1. The pointer leads into model_ and is
// good only as long as this index lives.
const analysis::Routine* ScriptIndex::routineNamed(const std::string& folded) const
{
    for (std::size_t i = 1; i < model_.routines.size(); ++i) {
        if (model_.routines[i].name == folded) return &model_.routines[i];
    }
    return nullptr;
}

// Tries the roles from strongest to weakest. The occurrences come in text order, so the earliest
// of the best role wins; a symbol that is only read gives its first read.
std::optional<Occurrence> ScriptIndex::definition(const ScriptSymbol& symbol) const
{
    std::vector<Occurrence> all = occurrences(symbol);
    if (all.empty()) return std::nullopt;
    for (NameRole wanted : {NameRole::definition, NameRole::parameter, NameRole::write}) {
        for (const Occurrence& occurrence : all) {
            if (occurrence.role == wanted) return occurrence;
        }
    }
    return all.front();
}

// Parameters take a routine's first slots: with two parameters, slots 0 and 1 are parameters and
// slot 2 is an ordinary local. For the rest a single catch use settles the kind at once, while a
// loop use is only noted, because a catch use further on outranks it.
SymbolKind ScriptIndex::kindOf(const ScriptSymbol& symbol) const
{
    if (symbol.isGlobal) {
        if (const analysis::Routine* routine = routineNamed(symbol.name))
            return routine->kind == RoutineKind::function ? SymbolKind::function : SymbolKind::procedure;
    } else if (symbol.routine < model_.routines.size() &&
               symbol.slot < model_.routines[symbol.routine].parameters.size()) {
        return SymbolKind::parameter;
    }
    bool loop = false;
    for (const NameUse& use : model_.names) {
        if (!sameSymbol(use, symbol)) continue;
        if (use.catchVariable) return SymbolKind::catchVariable;
        loop = loop || use.loopVariable;
    }
    return loop ? SymbolKind::loopVariable : SymbolKind::variable;
}

std::pair<std::uint32_t, std::uint32_t> ScriptIndex::lineAndColumn(std::size_t offset) const
{
    std::uint32_t line = 1;
    std::size_t lineStart = 0;
    const std::size_t end = std::min(offset, text_.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, static_cast<std::uint32_t>(end - lineStart + 1)};
}

std::string ScriptIndex::hoverText(const ScriptSymbol& symbol) const
{
    const SymbolKind kind = kindOf(symbol);
    std::string text = "**`" + symbol.name + "`** — ";
    if (kind == SymbolKind::procedure || kind == SymbolKind::function) {
        // Not null here: kindOf() gives these two kinds only when routineNamed() has found this
        // same name.
        const analysis::Routine* routine = routineNamed(symbol.name);
        text = "```tarvex\n" + routineSignature(*routine) + "\n```\n\nDefined on line " +
               std::to_string(lineAndColumn(routine->at.offset).first) + " of this script.";
        return text;
    }
    // A global belongs to the main program, entry 0. A local's routine is used as an index, so the
    // symbol must come from this index.
    const analysis::Routine& home = model_.routines[symbol.isGlobal ? 0 : symbol.routine];
    if (kind == SymbolKind::parameter) {
        // Slots count from 0 and the reader from 1: slot 0 is shown as parameter 1.
        text += "parameter " + std::to_string(symbol.slot + 1) + " of `" + routineSignature(home) + "` (a local)";
        return text;
    }
    text += symbol.isGlobal ? "global " : "local ";
    text += symbolKindText(kind);
    if (!symbol.isGlobal) text += " of " + std::string(home.kind == RoutineKind::function ? "function" : "procedure") + " `" + home.name + "`";
    // Where it is first written, and what the writes store.
    std::size_t firstWrite = std::string::npos;
    std::size_t writes = 0;
    std::size_t unknown = 0;
    std::vector<ValueKind> kinds;
    for (const NameUse& use : model_.names) {
        if (use.role != NameRole::write || !sameSymbol(use, symbol)) continue;
        ++writes;
        // npos is the largest value, so the first write replaces it; if it is still there after
        // the loop, the symbol has no write.
        firstWrite = std::min<std::size_t>(firstWrite, use.at.offset);
        if (use.stored == ValueKind::unknown) ++unknown;
        else if (std::find(kinds.begin(), kinds.end(), use.stored) == kinds.end()) kinds.push_back(use.stored);
    }
    if (firstWrite == std::string::npos) {
        text += "\n\nNever written: it reads 0.";
    } else {
        text += "\n\nFirst written on line " + std::to_string(lineAndColumn(firstWrite).first) + ".";
        // The kinds list holds each known kind once, and unknown writes are counted apart. Two
        // writes of numbers give "Holds a number."; adding one of unknown kind gives the "where
        // the text tells" wording; a number and an array are both listed; unknown writes alone
        // leave the kind open.
        if (kinds.size() == 1 && unknown == 0) {
            text += " Holds " + std::string(valueKindText(kinds[0])) + ".";
        } else if (kinds.size() > 1) {
            text += " Its writes store values of different kinds:";
            for (std::size_t i = 0; i < kinds.size(); ++i) text += (i == 0 ? " " : ", ") + std::string(valueKindText(kinds[i]));
            text += ".";
        } else if (kinds.size() == 1) {
            text += " Holds " + std::string(valueKindText(kinds[0])) + " where the text tells; other writes store values known only when it runs.";
        } else {
            text += " Its kind is known only when it runs.";
        }
    }
    return text;
}

// Changes nothing itself: it returns either the places to edit or a refusal with no edits. The
// cheap checks on the new name come first, then a trial rename is parsed and compared with the
// present model.
RenamePlan ScriptIndex::planRename(const ScriptSymbol& symbol, std::string_view newName) const
{
    RenamePlan plan;
    std::string folded = foldCase(newName);
    if (!isName(folded)) {
        plan.refusal = "`" + std::string(newName) +
                       "` is not a name: a name begins with a letter or '_' and goes on with letters, digits or '_'";
        return plan;
    }
    if (auto reserved = reservedWords().find(folded); reserved != reservedWords().end()) {
        plan.refusal = "`" + folded + "` is " + familyText(reserved->second) + " of the language";
        return plan;
    }
    plan.edits = occurrences(symbol);
    // The clash search below would find the symbol's own uses and refuse, so a rename to the
    // present name leaves here with its edits.
    if (folded == symbol.name) return plan;
    // A name the new one would meet: for a global every name of the script
    // (a routine may name it with `global`), for a local every name its
    // routine uses and the routines.
    for (const NameUse& use : model_.names) {
        if (use.name != folded) continue;
        // A local may thus take the name of another routine's local, or of a global variable its
        // own routine does not use, but not the name of a routine.
        bool meets = symbol.isGlobal || use.routine == symbol.routine || (use.isGlobal && routineNamed(folded));
        if (meets) {
            plan.refusal = "`" + folded + "` is already a name in this script (line " +
                           std::to_string(lineAndColumn(use.at.offset).first) + ")";
            plan.edits.clear();
            return plan;
        }
    }
    // The renamed text must read as the same script: the same names in the
    // same roles, the same errors.
    std::string renamed;
    // An upper bound, since the bytes of the replaced names are still counted.
    renamed.reserve(text_.size() + plan.edits.size() * folded.size());
    std::size_t copied = 0;
    // Copies the text up to each edit, then the new name. Renaming x to sum in `x = x + 1` writes
    // "sum", " = ", "sum", and the append after the loop adds " + 1". This needs edits in text
    // order that do not overlap.
    for (const Occurrence& edit : plan.edits) {
        renamed.append(text_, copied, edit.begin - copied);
        renamed += folded;
        copied = edit.end;
    }
    renamed.append(text_, copied, std::string::npos);
    analysis::ScriptModel after = analysis::buildScriptModel(renamed);
    // The sizes are compared first because the loops below use one index for both models.
    bool same = after.names.size() == model_.names.size() && after.errors.size() == model_.errors.size() &&
                after.calls.size() == model_.calls.size();
    for (std::size_t i = 0; same && i < after.names.size(); ++i) {
        const NameUse& was = model_.names[i];
        const NameUse& now = after.names[i];
        // Uses of the renamed symbol must carry the new name and all others their old one. Offsets
        // are left out of the comparison, as a name of another length shifts them; a changed slot
        // or routine means that a use now refers to something else.
        std::string expected = sameSymbol(was, symbol) ? folded : was.name;
        same = now.name == expected && now.role == was.role && now.isGlobal == was.isGlobal &&
               now.slot == was.slot && now.routine == was.routine;
    }
    // Only the codes are compared, since the places of errors move with the edits.
    for (std::size_t i = 0; same && i < after.errors.size(); ++i) same = after.errors[i].code == model_.errors[i].code;
    if (!same) {
        plan.refusal = "renaming to `" + folded + "` would change how the script reads";
        plan.edits.clear();
    }
    return plan;
}

namespace {

// The words that give a counting loop its direction.
constexpr std::string_view loopUpward = "to";
constexpr std::string_view loopDownward = "downto";

// The length is tested before the byte, so a longer mark that merely begins with [c] does not
// match.
bool isPunctuationMark(std::string_view text, const SourceToken& token, char c)
{
    return token.kind == SourceToken::Kind::punctuation && token.end == token.begin + 1 && text[token.begin] == c;
}

// The tokens of the statement that holds [offset], those that begin before
// it; none when the cursor stands after the statement's end.
std::vector<SourceToken> statementBefore(std::string_view text, std::size_t offset)
{
    // A line end (not after a continuation mark) or ':' between two places
    // ends a statement.
    auto endsStatement = [&](std::size_t from, std::size_t to, bool continued) {
        // Called only for the gaps between tokens, so a ':' inside a token, such as a string, ends
        // nothing.
        for (std::size_t i = from; i < to && i < text.size(); ++i) {
            const auto byte = static_cast<std::uint8_t>(text[i]);
            // A separator ends the statement even after a continuation mark; the mark only cancels
            // line ends.
            if (byte == lexical::statementSeparator || (lexical::isLineEnd(byte) && !continued)) return true;
        }
        return false;
    };
    std::vector<SourceToken> statement;
    std::size_t previousEnd = 0;
    bool continued = false;
    for (const SourceToken& token : scanTokens(text)) {
        // A token that begins before the offset and runs past it is kept: it is the one being
        // typed.
        if (token.begin >= offset) break;
        if (endsStatement(previousEnd, token.begin, continued)) statement.clear();
        // Must follow the test above: the mark covers the line ends of this gap and is then spent,
        // so the next line end counts again.
        for (std::size_t i = previousEnd; i < token.begin; ++i) {
            if (lexical::isLineEnd(static_cast<std::uint8_t>(text[i]))) continued = false;
        }
        // Set before comments are skipped, so that a comment's own text is never searched as a
        // gap.
        previousEnd = token.end;
        if (token.kind == SourceToken::Kind::comment) continue;
        if (token.kind == SourceToken::Kind::continuation) {
            continued = true;
            continue;
        }
        statement.push_back(token);
    }
    // The gap between the last token and the cursor counts too: with the cursor on the line after
    // `x = 1`, the statement is over and the result is empty.
    if (endsStatement(previousEnd, offset, continued)) statement.clear();
    return statement;
}

} // namespace

// Finds the call by counting brackets. At the end of `f(a, g(b), ` the bracket of g has been
// opened and closed again, f's is still open with two commas, and the site is f with
// activeArgument 2, the third argument. It does not check that the word found names a routine.
std::optional<CallSite> callSiteAt(std::string_view text, std::size_t offset)
{
    std::vector<SourceToken> tokens = statementBefore(text, offset);
    if (tokens.empty()) return std::nullopt;
    // These pointers lead into tokens, which must not be changed from here on.
    std::vector<const SourceToken*> statement;
    for (const SourceToken& token : tokens) statement.push_back(&token);
    auto isPunctuation = [&](const SourceToken& token, char c) { return isPunctuationMark(text, token, c); };
    // The innermost bracket still open, with the commas at its level.
    struct Open {
        std::size_t token;
        bool round;
        std::size_t commas = 0;
    };
    std::vector<Open> open;
    // Commas outside all brackets separate the arguments of a procedure called without brackets.
    std::size_t topCommas = 0;
    for (std::size_t i = 0; i < statement.size(); ++i) {
        const SourceToken& token = *statement[i];
        if (isPunctuation(token, '(') || isPunctuation(token, '[')) {
            open.push_back({i, text[token.begin] == '('});
        } else if (isPunctuation(token, ')') || isPunctuation(token, ']')) {
            // A closing bracket without an opening one is ignored, as the text may be half
            // written.
            if (!open.empty()) open.pop_back();
        } else if (isPunctuation(token, ',')) {
            (open.empty() ? topCommas : open.back().commas) += 1;
        }
    }
    CallSite site;
    if (!open.empty()) {
        const Open& inner = open.back();
        // An open '[' is no call. The test for token 0 also keeps the index below from going under
        // zero.
        if (!inner.round || inner.token == 0) return std::nullopt;
        const SourceToken& callee = *statement[inner.token - 1];
        if (callee.kind != SourceToken::Kind::word) return std::nullopt;
        site.calleeBegin = callee.begin;
        site.calleeEnd = callee.end;
        site.parenthesised = true;
        site.activeArgument = inner.commas;
    } else {
        // A statement that calls a procedure: its name, a blank, arguments.
        const SourceToken& callee = *statement.front();
        // While the cursor is in the name or right at its end, the name is still being typed. In
        // `p 1, 2` with the cursor at the end, one comma gives argument 1.
        if (callee.kind != SourceToken::Kind::word || offset <= callee.end) return std::nullopt;
        site.calleeBegin = callee.begin;
        site.calleeEnd = callee.end;
        site.activeArgument = topCommas;
    }
    // Folded for lookups, while calleeBegin and calleeEnd keep the place as it was written.
    site.callee = foldCase(text.substr(site.calleeBegin, site.calleeEnd - site.calleeBegin));
    return site;
}

std::span<const std::string_view> loopDirectionWords()
{
    // The order is part of the contract: countDown() takes entry 0 as the upward word and entry 1
    // as the downward one. Static storage is needed because the returned span only points at the
    // array.
    static constexpr std::string_view words[] = {loopUpward, loopDownward};
    return words;
}

CompletionPlace completionPlaceAt(std::string_view text, std::size_t offset)
{
    std::vector<SourceToken> statement = statementBefore(text, offset);
    // The word being typed is not yet part of what stands before it.
    if (!statement.empty() && statement.back().kind == SourceToken::Kind::word && statement.back().end >= offset)
        statement.pop_back();
    // Also reached when the only word was the one just taken off, so a first word half typed is
    // completed as a statement start.
    if (statement.empty()) return CompletionPlace::statementStart;
    auto wordOf = [&](const SourceToken& token) {
        return token.kind == SourceToken::Kind::word ? foldCase(text.substr(token.begin, token.end - token.begin))
                                                     : std::string();
    };
    const SourceToken& last = statement.back();
    // Tested before the loop rules, and it holds wherever in the statement the word stands.
    if (wordOf(last) == lexical::keyword::global) return CompletionPlace::afterGlobal;
    if (wordOf(statement.front()) == lexical::keyword::forLoop) {
        // The direction fits only once: after the '=' and its start value, and before a direction
        // word is there.
        bool assigned = false;
        bool directed = false;
        for (const SourceToken& token : statement) {
            assigned = assigned || isPunctuationMark(text, token, '=');
            std::string word = wordOf(token);
            directed = directed || word == loopUpward || word == loopDownward;
        }
        // The start value is complete when it ends in an operand.
        const bool operandEnd = last.kind == SourceToken::Kind::number || last.kind == SourceToken::Kind::string ||
                                last.kind == SourceToken::Kind::character || isPunctuationMark(text, last, ')') ||
                                isPunctuationMark(text, last, ']') ||
                                (last.kind == SourceToken::Kind::word && !reservedWords().count(wordOf(last)));
        // After `i = 1 ` in a loop, or `i = 1 t` with the t taken off, a direction can follow.
        // After `i = n + ` the value lacks an operand, and right behind the 1 the number may still
        // grow, so both stay expressions.
        if (assigned && !directed && operandEnd && !isPunctuationMark(text, last, '=') && last.end < offset)
            return CompletionPlace::loopDirection;
    }
    return CompletionPlace::expression;
}

} // namespace tarvex::ls
