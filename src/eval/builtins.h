// Compile-time evaluation of the foldable built-ins on a stack array.
#pragma once

#include "heap/heap.h"

#include <cstdint>

namespace tarvex {

// Pops the operands of [symbolId] off the end of the Cell array [stack],
// computes the operation and pushes its result when it has one. Faults are
// raised as sticky error codes.
void evaluateBuiltin(std::uint16_t symbolId, Ref stack);

// What evaluateBuiltin takes and gives for [symbolId]: how many operands it
// pops itself (0 for the variable-count builders, which pop their own), and
// whether it pushes a result.
struct BuiltinShape {
    int operands = 0;
    bool pushesResult = true;
};
BuiltinShape builtinShape(std::uint16_t symbolId);

// The operation of evaluateBuiltin on operands already taken off the stack:
// [first] and [second] (the null Ref for those the symbol does not take;
// [second] is the only operand of a unary one); the variable-count builders
// pop their arguments off [stack]. Gives the result as a new Ref, or the
// null Ref.
[[nodiscard]] Ref computeBuiltin(std::uint16_t symbolId, Ref first, Ref second, Ref stack);

// The ArithOp (heap/arithmetic.h) that computeBuiltin applies for a binary
// operator's symbol ID, or -1 for an ID that is not a binary operator.
int binaryArithOp(std::uint16_t symbolId);

} // namespace tarvex
