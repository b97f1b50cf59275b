// The compile entry: turns the token lines of a script into routine objects.
#pragma once

#include "front/sourceReader.h"
#include "heap/heap.h"

#include <cstdint>

namespace tarvex {

// Compiles the script from [reader] (positioned after the header check).
// Gives the main program's frozen routine object, or, when an error is
// pending, the line number at which the compiler stood as an integer value.
Ref compileProgram(SourceReader& reader, Ref literalPool, Ref globalTable);

} // namespace tarvex
