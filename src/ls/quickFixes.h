// The one fix of a finding that has exactly one: the edits that turn the
// script into what the finding says was meant. Each fix is read from the
// script's text at the finding's place (and the model of the script), and
// is offered only when the edited script reads as the fix intends: no new
// error, and none left on the finding's line for an error.
//
//   a name with one "did you mean" (T100, T107, the compiler's errors)
//                     the name replaced by the one meant
//   T101 `to` with a negative constant step      `downto`
//   T103 a write into a variable's array built from constants
//                                                 `name = dim(kind, n)` and
//                                                 the builder's values written
//                                                 into it
//   T106 a routine's new local that hides a global `global` before each use
//   T109 `!=`                                     `<>`
//   `then` after a condition                      dropped
//   `x += v` (and -=, *=, /=, %=)                 `x = x + v` (v in brackets
//                                                 unless it is one token)
//   `/` between values                            `div`
#pragma once

#include "ls/scriptNavigation.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::ls {

struct TextEdit {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string text;
};

struct QuickFix {
    std::string title;
    std::vector<TextEdit> edits;
};

// The fix of the finding [code] with [message] whose place covers the bytes
// [begin, end) of the index's text, or none.
std::optional<QuickFix> quickFixFor(const ScriptIndex& index, std::string_view code, std::string_view message,
                                    std::size_t begin, std::size_t end);

// [text] with [edits] (in text order, not overlapping) applied.
std::string applyEdits(std::string_view text, const std::vector<TextEdit>& edits);

} // namespace tarvex::ls
