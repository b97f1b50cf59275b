// Hints for the habits users bring from other languages: `then`, `==`, `+=`,
// `/`, `%`, `&&`, `0x1F`, `'` and `//` comments, `else if`, `while`/`wend`,
// `exit for`, `next i`, `len(s)`, `sleep`, `n = size s`. Each hint looks at
// the error the compiler raised (its code, the token it names, its place) and
// at the script's text around that place, read through the lexical rules; it
// never looks at a message's text. The checker puts a hint where it would
// otherwise give its general explanation.
#pragma once

#include "front/sourceReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex {

// The hint for the compiler's error [code] raised at [at] on the token
// [name] (empty for a literal or the statement's end; [builtinFunction] when
// it is a built-in function) in [source], or the empty text when no habit
// explains it.
std::string errorHabitHint(std::uint8_t code, std::string_view name, bool builtinFunction, const SourcePoint& at,
                           std::string_view source);

// The hint for a call of the routine [name] that neither the script nor the
// built-ins define, when it is a word other languages use, else empty.
std::string callHabitHint(std::string_view name, bool function);

// The hint for a variable [name] that is read but written nowhere, when it
// is a word other languages use for a value (`true`, `false`), else empty.
// A read of such a name compiles: it is a variable that starts at 0.
std::string valueNameHint(std::string_view name);

// The opening quote of a string literal that is never closed (it runs to the
// end of the file, where the compiler runs out of memory), or none.
std::optional<SourcePoint> unclosedString(std::string_view source);

// The place of byte [offset] of [source]: every LF, CR LF or lone CR ends a
// line, as the source reader counts them.
SourcePoint pointAt(std::string_view source, std::size_t offset);

} // namespace tarvex
