/*
 * Finds, for the built-ins that the embedded example scripts call, a line that shows such a call.
 * The script model identifies a call by symbol id while callers ask by name, so the language
 * reference serves to translate one into the other. All scripts are analysed together at the first
 * lookup, and the finished map answers every later one.
 */
#include "ls/exampleCalls.h"

#include "analysis/scriptModel.h"
#include "front/lexicalRules.h"
#include "reference/languageReference.h"

#include <algorithm>
#include <map>
#include <vector>

namespace tarvex::ls {

namespace {

const ExampleScript scripts[] = {
#include "ls/exampleScripts.inc"
};

// The text of the line that holds [offset]: from its first non-blank byte to
// its end or the comment on it.
std::string lineAround(std::string_view text, std::size_t offset)
{
    std::size_t begin = offset;
    while (begin > 0 && !lexical::isLineEnd(static_cast<std::uint8_t>(text[begin - 1]))) --begin;
    while (begin < text.size() && lexical::isBlank(static_cast<std::uint8_t>(text[begin]))) ++begin;
    std::size_t end = begin;
    // The quote state is tracked from the start of the line, so that a comment character inside a
    // string literal does not cut the text short.
    bool inString = false;
    while (end < text.size() && !lexical::isLineEnd(static_cast<std::uint8_t>(text[end]))) {
        const auto byte = static_cast<std::uint8_t>(text[end]);
        if (byte == lexical::stringQuote) inString = !inString;
        if (byte == lexical::commentStart && !inString) break;
        ++end;
    }
    while (end > begin && lexical::isBlank(static_cast<std::uint8_t>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

std::map<std::string, ExampleCall> findCalls()
{
    std::map<std::uint16_t, std::string> names;
    for (const ReferenceEntry& entry : languageReference()) {
        // Other families are left out, so a call whose symbol belongs to one of them finds no name
        // below and is skipped.
        if (entry.family == SymbolFamily::function || entry.family == SymbolFamily::procedure)
            names.emplace(entry.symbolId, entry.name);
    }
    std::map<std::string, ExampleCall> calls;
    for (const ExampleScript& script : exampleScripts()) {
        analysis::ScriptModel model = analysis::buildScriptModel(script.text);
        for (const analysis::Call& call : model.calls) {
            if (!call.builtin) continue;
            auto name = names.find(call.symbol);
            // A name already in the map keeps its entry, so an earlier script wins over a later
            // one.
            if (name == names.end() || calls.count(name->second) != 0) continue;
            calls.emplace(name->second, ExampleCall{std::string(script.name), call.at.line, lineAround(script.text, call.at.offset)});
        }
    }
    return calls;
}

} // namespace

std::span<const ExampleScript> exampleScripts()
{
    return scripts;
}

const ExampleCall* exampleCallOf(const std::string& name)
{
    // Built once, by the first caller, and not changed afterwards; the pointers handed out stay
    // valid because the map's entries do not move.
    static const std::map<std::string, ExampleCall> calls = findCalls();
    auto found = calls.find(name);
    return found == calls.end() ? nullptr : &found->second;
}

} // namespace tarvex::ls
