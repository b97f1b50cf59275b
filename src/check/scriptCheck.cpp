// The checker: one compilation with an observer attached, whose events are
// turned into findings; the image is thrown away.
#include "check/scriptCheck.h"

#include "analysis/scriptModel.h"
#include "check/habitHints.h"
#include "check/modelFindings.h"
#include "compiler/compileObserver.h"
#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "front/lexicalRules.h"
#include "reference/languageReference.h"
#include "support/errorCodes.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

namespace tarvex {

namespace {

// The errors after the compiler's first one that a check reports at most.
constexpr std::size_t maxFurtherErrors = 50;

// ---- the dictionary, by name ------------------------------------------------------

const std::vector<ReferenceEntry>& reference()
{
    // Built on the first call and kept until the program ends, so the pointers that builtin()
    // hands out stay valid.
    static const std::vector<ReferenceEntry> entries = languageReference();
    return entries;
}

// The dictionary entry spelled exactly as [name], or null. Case is not folded here, so the
// caller's name must already have the dictionary's spelling.
const ReferenceEntry* builtin(std::string_view name)
{
    for (const ReferenceEntry& entry : reference()) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}


// The codes of what the compiler itself reports: the rejected header line,
// its error by number, the warning about a call of an undeclared routine.
constexpr std::string_view headerCode = "E0";
constexpr std::string_view callWarningCode = "W1";
std::string compilerErrorCode(std::uint8_t code) { return "E" + std::to_string(code); }

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// ---- what the compiler reports -------------------------------------------------------

struct Routine {
    std::string name;
    RoutineKind kind;
    SourcePoint at;
};

// Kept until the compilation is over, because the routine that explains the call may be defined
// further down in the script.
struct CallWarning {
    std::string name;
    bool function;
    SourcePoint at;
};

// A block the compiler has read the opening line of and not yet closed.
struct OpenBlock {
    std::string word; // if, for or do
    SourcePoint at;
};

// The error together with the context that exists only while it is raised. [routine] and [block]
// are filled in by the recorder alone; for errors taken from the model they stay empty, and
// errorDetail() then says less or nothing.
struct CompileError {
    std::uint8_t code;
    std::string name;
    SourcePoint at;
    // The procedure or function being compiled when the error arose.
    std::optional<Routine> routine;
    // For an error that asks for a block's closing word: the word that
    // opened the innermost such block, and its place.
    std::optional<OpenBlock> block;
};

struct Store {
    std::string variable;  // routine/name for a local, name for a global; empty: no variable
    std::string name;
    SourcePoint at;
    // True for a write to one element, false for an assignment to the variable as a whole. The
    // frozen-element check treats the two in separate passes.
    bool element;
    // For a whole assignment: the value is an array built from constants. For an element write:
    // the array written into is itself such an array.
    bool constantArray;
};

// [stepValue] is read only when [step] is StepKind::constant; loops with another kind of step are
// passed over.
struct Loop {
    std::string variable;
    bool downward;
    StepKind step;
    std::int32_t stepValue;
    SourcePoint stepAt;
};

// Collects while the compiler runs and judges nothing; checkScript() reads the lists afterwards.
// Two stacks follow the nesting: [open] holds the routines, [blocks] the if, for and do blocks of
// the current routine. Names are copied into strings, so no record depends on an event after its
// callback has returned.
class Recorder : public CompileObserver {
public:
    // The procedures and functions in the order they begin. They stay here after their end, unlike
    // in [open], and the main program is left out.
    std::vector<Routine> routines;
    std::vector<Routine> open;
    // The place of the first write to each global.
    std::map<std::string, SourcePoint> globalWrites;
    std::vector<CallWarning> warnings;
    std::optional<CompileError> error;
    std::optional<std::pair<std::string, SourcePoint>> header;
    std::vector<Store> stores;
    std::vector<Loop> loops;
    // The word that ended the main program, empty if none was reported. checkScript() looks for
    // dropped lines only when it is set.
    std::string mainCloser;
    SourcePoint mainClosedAt;
    // The script's text, where the opening and closing words of blocks are read.
    std::string_view source;
    std::vector<OpenBlock> blocks;

    // Only a view is kept: [text] must outlive the recorder, and the offsets in the events must
    // count from its first byte.
    explicit Recorder(std::string_view text) : source(text) {}

    // The word (folded) that begins at [at].
    std::string wordAt(const SourcePoint& at) const
    {
        std::string word;
        // A place at or past the end of the text gives an empty word, which equals no keyword, so
        // the callers need no range check.
        for (std::size_t i = at.offset; i < source.size(); ++i) {
            auto byte = static_cast<std::uint8_t>(source[i]);
            if (!lexical::isNameCharacter(byte)) break;
            word.push_back(static_cast<char>(lexical::foldCase(byte)));
        }
        return word;
    }
    void statementBegins(const StatementEvent& event) override
    {
        std::string word = wordAt(event.at);
        namespace k = lexical::keyword;
        if (word == k::ifBranch || word == k::forLoop || word == k::doLoop) blocks.push_back({word, event.at});
    }
    void blockCloses(const BlockCloseEvent& event) override
    {
        std::string word = wordAt(event.at);
        namespace k = lexical::keyword;
        // A closing word of another kind (a `next` for an open `if`) is the
        // error the compiler is about to raise: the block stays open.
        if (blocks.empty()) return;
        // Only the innermost block is compared. A block left on the stack is what errorRaised()
        // later names as the one not closed.
        const std::string& open = blocks.back().word;
        if ((word == k::endif && open == k::ifBranch) || (word == k::next && open == k::forLoop) ||
            (word == k::loop && open == k::doLoop)) {
            blocks.pop_back();
        }
    }

    void headerRejected(std::string_view message, const SourcePoint& at) override
    {
        header = std::make_pair(std::string(message), at);
    }
    void routineBegins(const RoutineEvent& event) override
    {
        Routine routine{std::string(event.name), event.kind, event.at};
        // A block cannot reach from one routine into the next. A leftover entry would otherwise be
        // named as the opener in an error of this routine.
        blocks.clear();
        if (event.kind != RoutineKind::mainProgram) routines.push_back(routine);
        open.push_back(routine);
    }
    void routineEnds(const RoutineEvent& event) override
    {
        // The guard matters because pop_back() on an empty vector is undefined.
        if (!open.empty()) open.pop_back();
        if (event.kind == RoutineKind::mainProgram) {
            mainCloser = event.closingWord;
            mainClosedAt = event.closedAt;
        }
    }
    void globalResolved(const GlobalEvent& event) override
    {
        // emplace() leaves an existing entry alone, so later writes do not move the place that the
        // message calls "first assigned".
        if (event.use == GlobalUse::write) globalWrites.emplace(std::string(event.name), event.at);
    }
    void valueStored(const StoreEvent& event) override
    {
        std::string variable;
        if (!event.name.empty()) {
            // A local `a` of routine `p` gets the key `p/a`, a global `a` the key `a`. This keeps
            // variables of the same name apart, and dimHint() relies on the `/` to split the key
            // again. A store without a name keeps the empty key.
            variable = event.isGlobal || open.empty() ? std::string(event.name)
                                                      : open.back().name + "/" + std::string(event.name);
        }
        stores.push_back({variable, std::string(event.name), event.at, event.element, event.constantArray});
    }
    void forLoop(const ForLoopEvent& event) override
    {
        loops.push_back({std::string(event.variable), event.downward, event.step, event.stepValue, event.stepAt});
    }
    void warningRaised(const DiagnosticEvent& event) override
    {
        warnings.push_back({std::string(event.name), event.functionCall, event.at});
    }
    void errorRaised(const DiagnosticEvent& event) override
    {
        error = CompileError{event.code, std::string(event.name), event.at, std::nullopt, std::nullopt};
        // The block whose closing word the error asks for.
        std::string_view opener;
        // A missing `else` also belongs to an `if`. For other codes the opener stays empty, and
        // the search below does not run.
        switch (event.code) {
        case errorEndifExpected:
        case errorElseExpected: opener = lexical::keyword::ifBranch; break;
        case errorNextExpected: opener = lexical::keyword::forLoop; break;
        case errorLoopExpected: opener = lexical::keyword::doLoop; break;
        default: break;
        }
        // Goes from the innermost block outwards to the first one of the right kind. With an `if`
        // that holds an open `for`, an error asking for `endif` passes over the `for` and takes
        // the `if`.
        for (auto it = blocks.rbegin(); it != blocks.rend() && !opener.empty(); ++it) {
            if (it->word == opener) {
                error->block = *it;
                break;
            }
        }
        // The main program is skipped, since the text about a missing `end` names a procedure or
        // function.
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            if (it->kind != RoutineKind::mainProgram) {
                error->routine = *it;
                break;
            }
        }
    }
};

// ---- the source text around a place ---------------------------------------------------

// The first byte after [offset] + [length] that is no blank, or 0.
char nextCharacter(std::string_view source, std::uint32_t offset, std::size_t length)
{
    // With nothing left in the text the result is 0, which is neither `(` nor `=`, so callers can
    // compare it directly.
    for (std::size_t i = offset + length; i < source.size(); ++i) {
        if (!lexical::isBlank(static_cast<std::uint8_t>(source[i]))) return source[i];
    }
    return 0;
}

// 0x41 is shown as the quoted letter A. A blank, a control byte or a byte from 0x7F up is shown by
// number, such as `the byte 0xC3`, because alone it would be invisible or only part of a UTF-8
// character.
std::string byteText(char c)
{
    auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F) return quoted(std::string(1, c));
    // The text takes 13 characters and the closing zero, so 16 are enough.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "the byte 0x%02X", byte);
    return buffer;
}

// The number of lines after the one holding [offset] with something other
// than blanks and comments on them, and whether the rest of its own line has.
struct Remainder {
    std::size_t lines = 0;
    bool restOfLine = false;
};

bool hasContent(std::string_view line)
{
    for (char c : line) {
        const auto byte = static_cast<std::uint8_t>(c);
        // All before the comment sign was blank if the loop got this far, and the comment itself
        // is no content.
        if (byte == lexical::commentStart) return false;
        if (!lexical::isBlank(byte) && !lexical::isLineEnd(byte)) return true;
    }
    return false;
}

Remainder remainderAfter(std::string_view source, std::uint32_t offset, std::size_t wordLength)
{
    Remainder remainder;
    // Held to the size of the text, because substr() throws when its start lies past the end.
    std::size_t end = std::min(source.size(), static_cast<std::size_t>(offset) + wordLength);
    std::size_t lineEnd = source.find_first_of("\r\n", end);
    if (lineEnd == std::string_view::npos) lineEnd = source.size();
    remainder.restOfLine = hasContent(source.substr(end, lineEnd - end));
    std::size_t i = lineEnd;
    // Each round starts on a line end, steps over it and tests the line behind it. If `end` is
    // followed by an empty line and then `x = 1`, the first round adds nothing and the second
    // makes [lines] 1. A line end that closes the file adds nothing either.
    while (i < source.size()) {
        if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') ++i;
        ++i;
        std::size_t next = source.find_first_of("\r\n", i);
        if (next == std::string_view::npos) next = source.size();
        if (hasContent(source.substr(i, next - i))) ++remainder.lines;
        i = next;
    }
    return remainder;
}

// ---- messages ----------------------------------------------------------------------

const char* kindText(RoutineKind kind) { return kind == RoutineKind::function ? "function" : "procedure"; }

std::string lineText(const SourcePoint& at) { return "line " + std::to_string(at.line); }

// What to say about a reserved name used where a name of the script's own
// belongs, or nothing when [name] is no reserved word.
std::string reservedReason(std::string_view name, std::string_view use)
{
    const ReferenceEntry* entry = builtin(name);
    // Words only: punctuation and operators are no names at all.
    if (entry == nullptr || !lexical::isLetter(static_cast<std::uint8_t>(name[0]))) return {};
    return quoted(name) + " is " + familyText(entry->family) + ", so it cannot be " + std::string(use) +
           ": choose another name";
}

// Whether the line holding [offset] begins with the word [word] (any case).
bool lineBeginsWith(std::string_view source, std::uint32_t offset, std::string_view word)
{
    // An error at the end of the file may have an offset past the last byte; held to the size, the
    // walk back starts inside the text.
    std::size_t start = std::min<std::size_t>(offset, source.size());
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(source[at]); };
    while (start > 0 && !lexical::isLineEnd(byte(start - 1))) --start;
    while (start < source.size() && lexical::isBlank(byte(start))) ++start;
    // Keeps the comparison below from reading past the end of the text.
    if (source.size() - start < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        // Only the byte from the source is folded, so [word] has to be passed in folded form.
        if (lexical::foldCase(byte(start + i)) != static_cast<std::uint8_t>(word[i])) return false;
    }
    return true;
}

// The escapes of string and character literals, as the lexer reads them.
std::string escapeList()
{
    // Put together from the lexer's own tables, so the message follows when an escape is added
    // there. The digit counts are shown as repeated letters: a count of 2 gives `HH`.
    std::string text = "the escapes are";
    for (const lexical::SimpleEscape& escape : lexical::simpleEscapes) {
        text += " \\";
        text += escape.letter;
    }
    text += ", \\";
    text += lexical::hexEscapeLetter;
    text += std::string(lexical::hexEscapeDigits, 'H');
    text += " and \\";
    text += lexical::decimalEscapeLetter;
    text += std::string(lexical::decimalEscapeDigits, 'D');
    return text + " (at most " + std::to_string(lexical::largestDecimalEscape) + ")";
}

// The explanation that follows the compiler's own error text, or an empty string when there is
// nothing to add. What error.name holds depends on the code: the name that was called, or the word
// met where another was expected. It may be empty, so [entry] may be null in each case below.
std::string errorDetail(const CompileError& error, std::string_view source)
{
    const std::string& name = error.name;
    const ReferenceEntry* entry = name.empty() ? nullptr : builtin(name);
    switch (error.code) {
    case errorSyntax:
        if (entry != nullptr && entry->family == SymbolFamily::procedure &&
            nextCharacter(source, error.at.offset, name.size()) == '(') {
            return "put a blank between " + quoted(name) + " and `(`: a procedure takes its arguments without brackets";
        }
        return "a statement is a call (`name arg, ...`) or an assignment (`name = value`)";
    case errorIdentifier: {
        // A reserved word is explained first; the general "a name belongs here" is left for words
        // and signs that are not reserved.
        std::string reason = reservedReason(name, "a name of your own");
        if (!reason.empty()) return reason;
        // The bracket alone is not enough: the advice about parameters fits only a line that
        // begins with `procedure`.
        if (name == "(" && lineBeginsWith(source, error.at.offset, lexical::keyword::procedure)) {
            return "a procedure's parameters stand without brackets, such as `procedure p a, b`";
        }
        return name.empty() ? "a name belongs here" : "a name belongs here, not " + quoted(name);
    }
    case errorIllegalPrefix: {
        // Has to come before reservedReason(), which for a word in the dictionary would advise
        // choosing another name, and that is no help with these two.
        if (name == "local" || name == "global") return quoted(name) + " is only allowed inside a procedure or function";
        std::string reason = reservedReason(name, "a variable");
        if (!reason.empty()) return reason;
        if (!name.empty()) return "the statement goes on after its value, at " + quoted(name) + ": one value per assignment";
        return {};
    }
    case errorArgumentCount:
        // A name that is not built in, or an entry with a negative count, offers no number to
        // state, so the compiler's text stands alone.
        if (entry != nullptr && entry->arguments >= 0) {
            return quoted(name) + " takes " + std::to_string(entry->arguments) +
                   (entry->arguments == 1 ? " argument" : " arguments");
        }
        return {};
    case errorEndExpected:
        // An error from the model has no routine attached and gets no detail here.
        if (error.routine) {
            std::string text = std::string(kindText(error.routine->kind)) + " " + quoted(error.routine->name) +
                               " (" + lineText(error.routine->at) + ") is not closed with `end`";
            return name.empty() ? text : text + "; found " + quoted(name);
        }
        return {};
    case errorSystemCall:
        if (entry == nullptr) return {};
        if (entry->family == SymbolFamily::operatorSymbol) return "a statement cannot begin with the operator " + quoted(name);
        // The order of these tests decides the advice. For a built-in function `f`, the line `f =
        // 3` is meant as an assignment and is told that the name is reserved. Were the function
        // test first, it would be told to use `f` in an expression.
        if (nextCharacter(source, error.at.offset, name.size()) == '=') return reservedReason(name, "a variable");
        if (entry->family == SymbolFamily::function) {
            return quoted(name) + " is a built-in function that gives a value: use it in an expression, such as `n = " +
                   name + "(...)`";
        }
        if (entry->family == SymbolFamily::constant) return quoted(name) + " is a built-in constant, not a procedure";
        return {};
    case errorEndifExpected:
    case errorElseExpected:
    case errorNextExpected:
    case errorLoopExpected:
    {
        std::string found = name.empty() ? "found the end of the file" : "found " + quoted(name);
        // Without a known opener, as for errors taken from the model, only the word that was met
        // can be told.
        if (!error.block) return found;
        // `endif` needs no test of its own: `if` is the only other word that statementBegins()
        // puts on the stack.
        std::string closer = error.block->word == lexical::keyword::forLoop ? "next"
                             : error.block->word == lexical::keyword::doLoop ? "loop"
                                                                              : "endif";
        return "the " + quoted(error.block->word) + " of " + lineText(error.block->at) + " is not closed with " +
               quoted(closer) + "; " + found;
    }
    case errorIllegalSymbol:
        // checkScript() cuts the mark off while its own rule is on, so this text can come up only
        // with that rule disabled.
        if (error.at.offset == 0 && source.substr(0, 3) == "\xEF\xBB\xBF") {
            return "the file begins with a byte-order mark; save it without one";
        }
        if (error.at.offset < source.size()) return byteText(source[error.at.offset]) + " begins no name, number or operator";
        return {};
    case errorLineBreakExpected:
        return "`_` continues a statement only as the last thing on its line";
    case errorIllegalStringLiteral:
        return escapeList();
    case errorIllegalCharacterLiteral:
        return "a character literal holds one character or escape between apostrophes, such as 'A'";
    default:
        return name.empty() ? std::string() : "at " + quoted(name);
    }
}

// Joins the names as a sentence: two give "`a` or `b`", three give "`a`, `b` or `c`". An empty
// list gives an empty string, which the caller takes as no guess.
std::string suggestion(const std::vector<std::string>& names)
{
    if (names.empty()) return {};
    std::string text = "did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += quoted(names[i]);
    }
    return text + "?";
}

// The names a call of the given kind could have meant: the built-ins of that
// kind and the script's own routines of that kind.
std::vector<std::string> callCandidates(bool function, const std::vector<Routine>& routines)
{
    std::vector<std::string> names;
    SymbolFamily family = function ? SymbolFamily::function : SymbolFamily::procedure;
    for (const ReferenceEntry& entry : reference()) {
        if (entry.family == family) names.push_back(entry.name);
    }
    // The main program must not be in [routines]: its kind is not function, so the test below
    // would offer it as a procedure.
    for (const Routine& routine : routines) {
        if ((routine.kind == RoutineKind::function) == function) names.push_back(routine.name);
    }
    return names;
}

Finding finding(const SourcePoint& at, Severity severity, std::string code, std::string message)
{
    return Finding{at.line, at.column, severity, std::move(code), std::move(message)};
}

// The `dim` that makes a writable array of the kind and size the variable
// of [store] is assigned as constants: `dim(vari, 3)` for `vari(1, 2, 3)`,
// `dim(char, 5)` for "board"; `dim(char, 16)` where the model cannot tell.
std::string dimHint(const std::optional<analysis::ScriptModel>& model, const Store& store)
{
    // [model] is empty after a failed compilation or a rejected header; the general hint at the
    // end then has to do.
    if (model) {
        const bool global = store.variable.find('/') == std::string::npos;
        const std::string routine = global ? std::string() : store.variable.substr(0, store.variable.find('/'));
        for (const analysis::NameUse& use : model->names) {
            // The first write whose array kind is known decides; writes without a [builder] are
            // passed over.
            if (use.name != store.name || use.role != analysis::NameRole::write || use.builder.empty()) continue;
            // The name alone does not settle it: a local `a` of `p` must not get the size of a
            // global `a`. The routine's name is looked up only for locals, and only after the
            // scope has matched.
            if (use.isGlobal != global || (!global && model->routines[use.routine].name != routine)) continue;
            return "dim(" + use.builder + ", " + std::to_string(use.elements) + ")";
        }
    }
    return "dim(char, 16)";
}

} // namespace

// The number of inserted, deleted, replaced or swapped neighbouring bytes that turn [a] into [b].
// `pritn` is 1 away from `print`, because the swap counts once; with replacements alone it would
// be 2.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    // Optimal string alignment: three rows of the table.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    // Row 0: from an empty text, the first j bytes of [b] take j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // The last two bytes of both prefixes are the same pair in reverse. The tests on i and
            // j come first because they keep the indexes below from going under 0.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                // A swap builds on the prefixes without that pair, two rows up and two columns
                // back, which is why a third row is kept.
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        // The order of the swaps matters: the first moves row i - 1 into [before], the second
        // moves row i into [previous]. [current] is left with an outdated row, which the next
        // round overwrites from its first cell on.
        before.swap(previous);
        previous.swap(current);
    }
    // The swaps have put the last row here. If [a] is empty, this is still row 0, and the distance
    // is the length of [b].
    return previous[b.size()];
}

// The candidates at the smallest distance from [name], three at most. The distance allowed grows
// with the length: 5 bytes give (5 + 2) / 4 = 1, 6 give 2, and 10 or more give 3.
std::vector<std::string> closestNames(std::string_view name, std::span<const std::string> candidates)
{
    // One slip for short names, up to three for long ones.
    std::size_t reach = std::clamp<std::size_t>((name.size() + 2) / 4, 1, 3);
    // One more than the reach, so the first candidate within reach counts as better and sets the
    // mark.
    std::size_t best = reach + 1;
    std::vector<std::string> closest;
    for (const std::string& candidate : candidates) {
        // Distance 0 would beat all others and suggest the very name that was not found.
        if (candidate == name) continue;
        std::size_t distance = editDistance(name, candidate);
        if (distance > reach || distance > best) continue;
        // A nearer name throws out those collected so far; one at the same distance joins them.
        if (distance < best) {
            best = distance;
            closest.clear();
        }
        // A name that is listed twice among the candidates is offered once.
        if (std::find(closest.begin(), closest.end(), candidate) == closest.end()) closest.push_back(candidate);
    }
    // Sorting before the cut makes the three that remain depend on their spelling and not on the
    // order of the candidates.
    std::sort(closest.begin(), closest.end());
    if (closest.size() > 3) closest.resize(3);
    return closest;
}

bool CheckOptions::isDisabled(std::string_view code) const
{
    return std::find(disabled.begin(), disabled.end(), code) != disabled.end();
}

// Compiles [source] once with a recorder attached, then turns the records into findings: header,
// errors, calls, loop steps, lines after the main program, writes to frozen arrays. The findings
// from the script model follow, if the script compiled. They are added check by check and put in
// order of place only at the end.
std::vector<Finding> checkScript(std::string_view source, const CheckOptions& options)
{
    std::vector<Finding> findings;
    auto enabled = [&](CheckId id) { return !options.isDisabled(id); };
    // A finding of the checker's own: its code and severity come from the rule table.
    auto report = [&](CheckId id, const SourcePoint& at, std::string message) {
        const CheckRule& rule = checkRule(id);
        findings.push_back(finding(at, rule.severity, std::string(rule.code), std::move(message)));
    };

    // A byte-order mark makes tarvexc fail at once ("Illegal symbol in Line
    // 0"); told as such, the rest of the file is checked without it.
    static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (source.substr(0, byteOrderMark.size()) == byteOrderMark && enabled(CheckId::byteOrderMark)) {
        report(CheckId::byteOrderMark, {},
                                   "byte-order mark at the start of the file: tarvexc takes it for an illegal symbol "
                                   "(\"Illegal symbol in Line 0\"); save the file without one");
        source.remove_prefix(byteOrderMark.size());
    }

    // Made after the mark is cut off: the recorder and the compiler's input must begin at the same
    // byte, or the offsets in the events would point to the wrong words.
    Recorder recorder(source);
    std::string text(source);
    std::stringbuf input(text, std::ios::in | std::ios::binary);
    // The compiler's output goes to a function that drops it; only the status and the recorded
    // events are used.
    CompileResult result = compileSource(&input, [](std::string_view) {}, &recorder);
    const bool failed = result.status == compileFailed;

    if (recorder.header) {
        const auto& [message, at] = *recorder.header;
        bool version = message == headerVersionTooLow || message == headerVersionMismatch;
        findings.push_back(finding(at, Severity::error, std::string(headerCode),
                                   "header line: " + message +
                                       (version ? ": this compiler's major version is 07; ask for `v07`, or for 05 "
                                                  "or later with `v05+`"
                                                : ": the header line reads `#Tarvex 2`, optionally with a version "
                                                  "such as `, v07`")));
    }
    if (recorder.error) {
        const CompileError& error = *recorder.error;
        // A string without its closing quote takes in the rest of the file,
        // and the compiler runs out of memory past its end: told at the quote.
        std::optional<SourcePoint> unclosed;
        // Only an out-of-memory error placed at or past the end of the text is traced back to an
        // open quote. One raised inside the text keeps its own place and message.
        if (error.code == errorOutOfMemory && error.at.offset >= source.size()) unclosed = unclosedString(source);
        if (unclosed) {
            findings.push_back(finding(*unclosed, Severity::error, compilerErrorCode(error.code),
                                       "string not closed: the `\"` here has no closing `\"`, so the string runs to "
                                       "the end of the file (tarvexc reports \"" +
                                           std::string(errorText(error.code)) + "\")"));
        } else {
            const ReferenceEntry* entry = error.name.empty() ? nullptr : builtin(error.name);
            const bool builtinFunction = entry != nullptr && entry->family == SymbolFamily::function;
            std::string message = errorText(error.code);
            // errorHabitHint() is asked first and errorDetail() only if it has nothing to say, so
            // an error gets one explanation and not two.
            std::string detail = errorHabitHint(error.code, error.name, builtinFunction, error.at, source);
            if (detail.empty()) detail = errorDetail(error, source);
            if (!detail.empty()) message += ": " + detail;
            findings.push_back(finding(error.at, Severity::error, compilerErrorCode(error.code), message));
        }
        // Every error in one run: the model reads on after the compiler's
        // first error and gives the errors of later lines that no earlier
        // error can have caused, at most maxFurtherErrors of them.
        analysis::ScriptModel model = analysis::buildScriptModel(source);
        // Counts the errors that are reported; those passed over do not use up the limit.
        std::size_t further = 0;
        for (const analysis::ModelError& e : model.errors) {
            if (further == maxFurtherErrors) break;
            // Errors up to and including the line of the compiler's own error are dropped, which
            // keeps that error from being told twice.
            if (!e.independent || e.at.line <= error.at.line) continue;
            // The model's error brings no open routine or block, so both stay empty and
            // errorDetail() gives its shorter texts.
            CompileError next{e.code, e.name, e.at, std::nullopt, std::nullopt};
            std::string text = errorText(e.code);
            const ReferenceEntry* nextEntry = e.name.empty() ? nullptr : builtin(e.name);
            const bool nextBuiltinFunction = nextEntry != nullptr && nextEntry->family == SymbolFamily::function;
            std::string why = errorHabitHint(e.code, e.name, nextBuiltinFunction, e.at, source);
            if (why.empty()) why = errorDetail(next, source);
            if (!why.empty()) text += ": " + why;
            findings.push_back(finding(e.at, Severity::error, compilerErrorCode(e.code), text));
            ++further;
        }
    }

    for (const CallWarning& warning : recorder.warnings) {
        const char* kind = warning.function ? "function" : "procedure";
        std::string message = std::string("call of undeclared ") + kind + " " + quoted(warning.name);
        // The compilation is over, so the list also holds routines that begin below the call, as
        // far as the compiler read.
        auto defined = std::find_if(recorder.routines.begin(), recorder.routines.end(),
                                    [&](const Routine& routine) { return routine.name == warning.name; });
        auto written = recorder.globalWrites.find(warning.name);
        if (defined != recorder.routines.end()) {
            findings.push_back(finding(warning.at, Severity::warning, std::string(callWarningCode),
                                       message + ": it is defined later, at " + lineText(defined->at) +
                                           "; define it above its first call"));
            continue;
        }
        // Tried after the routines: where a name is both a routine and a written global, the
        // routine is the explanation given.
        if (written != recorder.globalWrites.end()) {
            findings.push_back(finding(warning.at, Severity::warning, std::string(callWarningCode),
                                       message + ": it is a variable, first assigned at " + lineText(written->second)));
            continue;
        }
        // callHabitHint() goes before the search by spelling, so names that merely look alike are
        // offered only when it knows nothing about the name.
        std::string guess = callHabitHint(warning.name, warning.function);
        if (guess.empty()) guess = suggestion(closestNames(warning.name, callCandidates(warning.function, recorder.routines)));
        // After an error the rest of the file was not read: the routine may
        // be defined there.
        if (!failed && enabled(CheckId::undeclaredCall)) {
            report(CheckId::undeclaredCall, warning.at,
                                       message + (guess.empty() ? ": no " + std::string(kind) +
                                                                      " of that name is built in or defined in the script"
                                                                : "; " + guess));
        } else {
            // The warning keeps the compiler's code when the rule is off or the compilation
            // failed. Without a guess the message ends here: it does not say that no such routine
            // exists, since the unread part may define it.
            findings.push_back(finding(warning.at, Severity::warning, std::string(callWarningCode), message + (guess.empty() ? "" : "; " + guess)));
        }
    }

    if (enabled(CheckId::stepAgainstLoop)) {
        for (const Loop& loop : recorder.loops) {
            // Without a constant step there is no value to judge, and the loop is left alone.
            if (loop.step != StepKind::constant) continue;
            std::string v = quoted(loop.variable);
            std::string step = std::to_string(loop.stepValue);
            // Zero is handled first because it fits neither direction. After that the sign must go
            // against the direction: step -1 is reported for `to` and passes for `downto`, step 1
            // the other way round.
            if (loop.stepValue == 0) {
                report(CheckId::stepAgainstLoop, loop.stepAt,
                                           "step 0: " + v + " never changes, so the loop never runs or never ends");
            } else if (!loop.downward && loop.stepValue < 0) {
                report(CheckId::stepAgainstLoop, loop.stepAt,
                                           "`to` with the negative step " + step + ": the loop runs while " + v +
                                               " <= the limit, so it never runs (or never ends); count down with `downto`");
            } else if (loop.downward && loop.stepValue > 0) {
                report(CheckId::stepAgainstLoop, loop.stepAt,
                                           "`downto` with the positive step " + step + ": the loop runs while " + v +
                                               " >= the limit, so it never runs (or never ends); count up with `to`, "
                                               "or give `downto` a negative step");
            }
        }
    }

    // After an error the rest of the file is unread anyway, so lines that were dropped are looked
    // for only when the compilation succeeded.
    if (enabled(CheckId::topLevelCloser) && !failed && !recorder.mainCloser.empty()) {
        Remainder rest = remainderAfter(source, recorder.mainClosedAt.offset, recorder.mainCloser.size());
        if (rest.lines > 0 || rest.restOfLine) {
            // Later lines take precedence: text on the closing word's own line is mentioned only
            // when no line below has content.
            std::string dropped = rest.lines == 0   ? "the rest of its line is"
                                  : rest.lines == 1 ? "the line after it is"
                                                    : "the " + std::to_string(rest.lines) + " lines after it are";
            report(CheckId::topLevelCloser, recorder.mainClosedAt,
                                       quoted(recorder.mainCloser) +
                                           " at the top level closes no block: it ends the main program, and " +
                                           dropped + " never compiled");
        }
    }

    // The model of the script, for the findings that need it.
    std::optional<analysis::ScriptModel> model;
    // Built only for a script that compiled and whose header was accepted, as modelFindings()
    // expects. In the other cases dimHint() falls back to its general form and no model findings
    // are added.
    if (!failed && !recorder.header) model = analysis::buildScriptModel(source);

    if (enabled(CheckId::frozenElementWrite)) {
        // A variable every store of which is a constant array holds one
        // wherever its elements are written.
        std::map<std::string, std::pair<bool, SourcePoint>> constantVariables;
        for (const Store& store : recorder.stores) {
            if (store.element || store.variable.empty()) continue;
            // The first whole assignment sets the flag and the place given in the message.
            auto [it, added] = constantVariables.emplace(store.variable, std::make_pair(store.constantArray, store.at));
            // Further assignments can only clear the flag. With `a = "board"` in one place and `a
            // = dim(char, 5)` in another it ends up false, and writes to elements of `a` are not
            // reported, whichever comes first.
            if (!added) it->second.first = it->second.first && store.constantArray;
        }
        // Needs a pass of its own, because an assignment further down can still clear the flag for
        // a write that stands above it.
        for (const Store& store : recorder.stores) {
            if (!store.element) continue;
            // A variable with element writes but no recorded whole assignment is not found here
            // and is left alone, since nothing is known about its array.
            auto it = constantVariables.find(store.variable);
            // Here the array written into is known to be constant by itself, so the history of a
            // variable is not needed, and the store may have no name at all.
            if (store.constantArray) {
                report(CheckId::frozenElementWrite, store.at,
                                           "writing an element of an array built from constants: it is frozen in the "
                                           "image, and the write fails on the device");
            } else if (!store.variable.empty() && it != constantVariables.end() && it->second.first) {
                report(CheckId::frozenElementWrite, store.at,
                                           quoted(store.name) + " holds an array built from constants (assigned at " +
                                               lineText(it->second.second) +
                                               "), frozen in the image: writing its elements fails on the device; "
                                               "make it with `dim`, such as `" +
                                               store.name + " = " + dimHint(model, store) + "`");
            }
        }
    }

    if (model) {
        // The options are passed on because the rules behind these findings are switched on and
        // off there, not here.
        std::vector<Finding> more = modelFindings(*model, source, options);
        findings.insert(findings.end(), more.begin(), more.end());
    }

    // Findings come in by check, not by place. The stable sort keeps that order for findings at
    // the same line and column, so a compiler error stays ahead of a model finding there, and the
    // output is the same on each run.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return findings;
}

} // namespace tarvex
