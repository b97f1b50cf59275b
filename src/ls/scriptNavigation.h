// The editor's view of a script's own names, read from the tools' model of
// the script (src/analysis): which variable, parameter, routine or catch
// variable a name stands for, every place that names the same one, what to
// say about it on hover, whether a new name may replace it, which call the
// cursor stands in, and the meaning of each name for colouring. Offsets are
// bytes into the text the index was built from.
#pragma once

#include "analysis/scriptModel.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::ls {

// One thing a name of the script stands for: a global (a main-program
// variable or a routine, whose names share one space) or a routine's local
// slot (a parameter, a local variable or a catch variable).
struct ScriptSymbol {
    bool isGlobal = true;
    std::string name;                       // folded to lower case
    analysis::Index routine = 0;            // locals: the routine that holds the slot
    analysis::Index slot = analysis::noIndex;
    friend bool operator==(const ScriptSymbol&, const ScriptSymbol&) = default;
};

// One place a symbol is named.
struct Occurrence {
    std::size_t begin = 0;
    std::size_t end = 0;
    analysis::NameRole role = analysis::NameRole::read;
};

// What a symbol is, as the editor shows it.
enum class SymbolKind { variable, parameter, catchVariable, loopVariable, procedure, function };

// The answer to a proposed rename: the edits, or why it is refused.
struct RenamePlan {
    std::vector<Occurrence> edits;
    std::string refusal; // empty when the rename can be made
};

// The call the cursor stands in: its callee and the argument it is at.
struct CallSite {
    std::string callee;       // folded
    std::size_t calleeBegin = 0;
    std::size_t calleeEnd = 0;
    bool parenthesised = false;
    std::size_t activeArgument = 0; // 0-based
};

class ScriptIndex {
public:
    explicit ScriptIndex(std::string text);

    const std::string& text() const { return text_; }
    const analysis::ScriptModel& model() const { return model_; }

    // The symbol named by the name that holds [offset] (a name also holds the
    // offset just past its end), or none.
    std::optional<ScriptSymbol> symbolAt(std::size_t offset) const;
    // Every place [symbol] is named, in text order, each place once.
    std::vector<Occurrence> occurrences(const ScriptSymbol& symbol) const;
    // The place where [symbol] is defined: a routine's name in its header, a
    // parameter in its routine's header, a variable where it is first
    // written (or first named when it is never written).
    std::optional<Occurrence> definition(const ScriptSymbol& symbol) const;
    SymbolKind kindOf(const ScriptSymbol& symbol) const;
    // The routine [symbol] names, when it is one.
    const analysis::Routine* routineNamed(const std::string& folded) const;
    // Markdown: what the symbol is, where it is first written, its kind.
    std::string hoverText(const ScriptSymbol& symbol) const;
    // The edits that rename [symbol] to [newName], or the reason not to.
    RenamePlan planRename(const ScriptSymbol& symbol, std::string_view newName) const;

    // The 1-based line and column of [offset].
    std::pair<std::uint32_t, std::uint32_t> lineAndColumn(std::size_t offset) const;

private:
    std::string text_;
    analysis::ScriptModel model_;
};

// The call whose arguments hold [offset] in [text]: the innermost open
// bracket after a name, or a statement that begins with a name followed by
// its arguments; none elsewhere.
std::optional<CallSite> callSiteAt(std::string_view text, std::size_t offset);

// What may be written where the cursor stands in [text], for completion.
enum class CompletionPlace {
    statementStart, // a keyword, a procedure or a variable to assign
    loopDirection,  // after `for v = start`: `to` or `downto`
    afterGlobal,    // after `global`: a main-program variable
    expression,     // a value: functions, constants, variables
};
CompletionPlace completionPlaceAt(std::string_view text, std::size_t offset);
// The words offered after `for v = start`.
std::span<const std::string_view> loopDirectionWords();

// [folded] is a word of the language (a keyword, operator, built-in or
// constant), which no script name may be.
bool isLanguageWord(const std::string& folded);
// [folded] is a built-in function, procedure or constant.
bool isValueOrRoutineWord(const std::string& folded);

// "procedure name a, b" or "function name(a, b)".
std::string routineSignature(const analysis::Routine& routine);

// The text of [kind] for the editor ("global variable", "parameter", ...).
std::string_view symbolKindText(SymbolKind kind);

} // namespace tarvex::ls
