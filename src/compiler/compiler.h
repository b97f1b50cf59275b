// The compile entry: turns the token lines of a script into routine objects.
#pragma once

#include "front/sourceReader.h"
#include "heap/heap.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarvex {

class CompileObserver;

// Receives each warning as it arises: its text ("Call of undeclared
// procedure") and the line it names.
using WarningSink = std::function<void(std::string_view text, std::uint16_t line)>;

// Compiles the script from [reader] (positioned after the header check),
// giving every warning to [warnings] the moment it arises, and telling
// [observer], when there is one, what it compiles (compileObserver.h). Gives
// the main program's frozen routine object, or, when an error is pending, the
// line number at which the compiler stood as an integer value.
[[nodiscard]] Ref compileProgram(SourceReader& reader, Ref literalPool, Ref globalTable, const WarningSink& warnings,
                   CompileObserver* observer = nullptr);

// Whether an expression of one name or literal is compiled without the
// general scan and classification (on by default). Off, every expression
// takes the general path; the tests compare the two.
void setLoneOperandShortcut(bool on);

// Whether a load or store of a local the routine already has finds its slot
// without taking a handle to the name (on by default). Off, every name goes
// through a handle, as the general path does; the tests compare the two.
void setKnownLocalShortcut(bool on);

} // namespace tarvex
