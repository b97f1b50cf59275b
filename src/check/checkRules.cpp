#include "check/checkRules.h"

#include <algorithm>
#include <cstddef>

namespace tarvex {

namespace {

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
};

// The table is indexed by CheckId: every entry stands at its own id's place.
constexpr bool tableInIdOrder()
{
    for (std::size_t i = 0; i < std::size(rules); ++i) {
        if (static_cast<std::size_t>(rules[i].id) != i) return false;
    }
    return true;
}
static_assert(tableInIdOrder(), "the rule table lists the rules in the order of CheckId");

} // namespace

std::span<const CheckRule> checkRules() { return rules; }

const CheckRule& checkRule(CheckId id) { return rules[static_cast<std::size_t>(id)]; }

const CheckRule* findCheckRule(std::string_view code)
{
    auto found = std::find_if(std::begin(rules), std::end(rules), [&](const CheckRule& rule) { return rule.code == code; });
    return found == std::end(rules) ? nullptr : found;
}

} // namespace tarvex
