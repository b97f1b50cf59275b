// Compile-time evaluation of the foldable built-ins on a stack array.
#pragma once

#include "heap/heap.h"

#include <cstdint>

namespace tarvex {

// Pops the operands of [symbolId] off the end of the Cell array [stack],
// computes the operation and pushes its result when it has one. Faults are
// raised as sticky error codes.
void evaluateBuiltin(std::uint16_t symbolId, Ref stack);

} // namespace tarvex
