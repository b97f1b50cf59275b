// Value arithmetic: the script's operators on heap values. Integers are signed
// 32-bit values computed with 64-bit intermediates and wrapped on storing;
// arrays can be concatenated and compared. Faults are raised as sticky error
// codes and never stop the computation.
#pragma once

#include "heap/heap.h"

#include <cstdint>

namespace tarvex {

// Operation codes; a code above 13 is a comparison.
enum ArithOp : std::uint8_t {
    opAdd = 0,
    opSubtract = 1,
    opNegate = 2,
    opMultiply = 3,
    opNothing = 4,
    opDiv = 5,
    opMod = 6,
    opCompare = 7,
    opShiftLeft = 8,
    opShiftRight = 9,
    opNot = 10,
    opAnd = 11,
    opXor = 12,
    opOr = 13,
    opLess = 14,
    opLessEqual = 15,
    opGreater = 16,
    opGreaterEqual = 17,
    opEqual = 18,
    opNotEqual = 19,
};

// [left] and [right] stay owned by the caller; the result is a new Ref or the
// null Ref (no value).
[[nodiscard]] Ref applyBinaryOperation(std::uint8_t op, Ref left, Ref right);
[[nodiscard]] Ref applyUnaryOperation(std::uint8_t op, Ref operand);

// The pure integer rule for codes 0..13; [fault] receives 5 on a division by
// zero (the caller clears it beforehand).
std::int64_t integerOperation(std::uint8_t op, std::int64_t a, std::int64_t b, std::uint8_t& fault);
// The pure rule for the comparisons 14..19.
bool integerComparison(std::uint8_t op, std::int64_t a, std::int64_t b);
// Three-way comparison of two arrays: 0 less, 1 equal, 2 greater.
std::uint8_t compareValues(Ref left, Ref right);
// A new writable array holding the elements of [left] then [right].
[[nodiscard]] Ref concatenateArrays(Ref left, Ref right, std::uint16_t spare);

} // namespace tarvex
