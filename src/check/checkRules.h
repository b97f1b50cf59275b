// The checker's own findings, one entry each: the identifier the checks
// report them by, the code a user turns them off with, their severity and the
// one-line summary that --help, SARIF and the man page show. A new finding is
// one CheckId and one entry of the table (checkRules.cpp), in code order.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvex {

enum class Severity : std::uint8_t { warning, error };

enum class CheckId : std::uint8_t {
    undeclaredCall,     // T100
    stepAgainstLoop,    // T101
    topLevelCloser,     // T102
    frozenElementWrite, // T103
    byteOrderMark,      // T104
    callKindOrCount,    // T105
    hiddenGlobal,       // T106
    neverWritten,       // T107
    neverRead,          // T108
    bangComment,        // T109
    kindMismatch,       // T110
    unreachableCatch,   // T111
    neverRuns,          // T112
};

struct CheckRule {
    CheckId id;
    std::string_view code;
    Severity severity;
    std::string_view summary;
};

// Every rule, in code order (the order of CheckId).
std::span<const CheckRule> checkRules();

// The rule of [id].
const CheckRule& checkRule(CheckId id);

// The rule whose code is [code] (exactly, as in the table), or null.
const CheckRule* findCheckRule(std::string_view code);

} // namespace tarvex
