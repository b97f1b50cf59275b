// Checking a script without writing an image: the compiler's own error and
// warnings told with the true line and column, the name concerned and what to
// do about it, plus the checker's findings for the traps that compile
// cleanly. tarvexcheck prints them; editors and CI read them.
//
// Codes of the findings:
//   E0          the header line is rejected
//   E1 .. E35   the compiler's error of that number (the first one, as tarvexc)
//   W1          a routine is called before its definition (tarvexc warns)
//   F1          the file cannot be read (tarvexcheck)
//   T100 ...    the checker's own findings (checkRules); each can be turned off
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

enum class Severity : std::uint8_t { warning, error };

struct Finding {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    Severity severity = Severity::error;
    std::string code;
    std::string message;
};

// A finding of the checker's own, with the code that turns it off.
struct CheckRule {
    std::string_view code;
    Severity severity;
    std::string_view summary;
};

// T100 .. T112, in code order.
std::span<const CheckRule> checkRules();

struct CheckOptions {
    // Codes of checker findings to leave out (T100 ...).
    std::vector<std::string> disabled;

    bool isDisabled(std::string_view code) const;
};

// Checks the script [source] (the bytes of the file) and gives its findings
// in the order of their places. Compiles it in the process-wide heap, like
// tarvexc, but writes nothing.
std::vector<Finding> checkScript(std::string_view source, const CheckOptions& options = {});

// The number of single-character insertions, deletions, substitutions and
// swaps of two neighbours that turn [a] into [b].
std::size_t editDistance(std::string_view a, std::string_view b);

// The names among [candidates] closest to [name] (a typing slip away: the
// distance allowed grows with the length), at most three, in alphabetical
// order; none when nothing is close enough.
std::vector<std::string> closestNames(std::string_view name, std::span<const std::string> candidates);

} // namespace tarvex
