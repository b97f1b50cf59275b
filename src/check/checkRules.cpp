/*
 * Holds the fixed table of checker rules, with the code, severity and summary of each, and answers
 * lookups in it. Code that has a CheckId gets its rule by direct indexing, while a code given as
 * text is found by a linear search. Direct indexing relies on each row standing at the position of
 * its id, which is verified at compile time.
 */
#include "check/checkRules.h"

#include <algorithm>
#include <cstddef>

namespace tarvex {

namespace {

// A row's position is its id's numeric value: frozenElementWrite is the fourth row, so the id must
// equal 3. A new rule needs its row and its enumerator at the same place. The codes are what
// --disable accepts, and the summaries are printed in the help text, so both are visible to users.
constexpr CheckRule rules[] = {
    {CheckId::undeclaredCall, "T100", Severity::error,
     "call of a procedure or function that the script never defines (tarvexc only warns)"},
    {CheckId::stepAgainstLoop, "T101", Severity::warning,
     "a for loop whose constant step runs against its direction (to with a negative step, downto with a positive "
     "one, or step 0)"},
    {CheckId::topLevelCloser, "T102", Severity::warning,
     "a closing word at the top level (endif, next, loop, end, else, elseif) that ends the main program and leaves "
     "the rest of the file uncompiled"},
    {CheckId::frozenElementWrite, "T103", Severity::warning,
     "a write into an element of an array or string built from constants, which is frozen in the image"},
    {CheckId::byteOrderMark, "T104", Severity::error, "a byte-order mark at the start of the file"},
    {CheckId::callKindOrCount, "T105", Severity::error,
     "a call of the wrong kind or count: a script function called as a statement, a procedure in an expression, "
     "another number of arguments than the routine's parameters (device error 6), a variable that holds a number, "
     "string or array called like a routine (device error 7)"},
    {CheckId::hiddenGlobal, "T106", Severity::warning,
     "a routine reads a name before writing it (a new local that starts at 0) while the main program writes that "
     "name: it needs `global`"},
    {CheckId::neverWritten, "T107", Severity::warning,
     "a name read but written nowhere in its scope (it reads 0), with a did-you-mean"},
    {CheckId::neverRead, "T108", Severity::warning,
     "a variable written but never read: a routine's local, or a main-program variable a slip away from a name the "
     "script reads"},
    {CheckId::bangComment, "T109", Severity::warning,
     "`!` right after a value and before `=`, as in `x != 1`: the comment drops the comparison; not-equal is `<>`"},
    {CheckId::kindMismatch, "T110", Severity::warning,
     "a string or array joined with, computed with or ordered against a number where the script tells both kinds "
     "(device error 9, \"Type fault\")"},
    {CheckId::unreachableCatch, "T111", Severity::warning,
     "a catch point that no failing instruction of its routine can reach (it stands before all of them)"},
    {CheckId::neverRuns, "T112", Severity::warning, "statements that never run: after `return` or `break` in the same block"},
};

// The table is indexed by CheckId: every entry stands at its own id's place.
constexpr bool tableInIdOrder()
{
    for (std::size_t i = 0; i < std::size(rules); ++i) {
        if (static_cast<std::size_t>(rules[i].id) != i) return false;
    }
    return true;
}
// Swapping two rows, or inserting an enumerator in the middle without its row, stops the build
// here instead of letting checkRule give another rule's code and severity.
static_assert(tableInIdOrder(), "the rule table lists the rules in the order of CheckId");

} // namespace

// The span views the static table, so it stays valid for the whole run and callers need not copy
// it.
std::span<const CheckRule> checkRules() { return rules; }

// No range check is made: the id must be one that has a row in the table.
const CheckRule& checkRule(CheckId id) { return rules[static_cast<std::size_t>(id)]; }

// Compares the code exactly, including case, and gives null when no rule has it, so callers must
// test the result. A pointer that isn't null refers into the static table and must not be freed.
const CheckRule* findCheckRule(std::string_view code)
{
    auto found = std::find_if(std::begin(rules), std::end(rules), [&](const CheckRule& rule) { return rule.code == code; });
    return found == std::end(rules) ? nullptr : found;
}

} // namespace tarvex
