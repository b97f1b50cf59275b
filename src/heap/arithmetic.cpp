// Value arithmetic: the script's operators on heap values.
//
// Integers are read sign-extended from their three forms, combined in 64-bit
// intermediates and reduced to their low 32 bits when the result is stored,
// which is what makes overflowing results wrap. Arrays take part in
// concatenation (+) and in the comparisons; under every other operator two
// arrays give no value and no fault.
#include "heap/arithmetic.h"

#include "heap/values.h"

#include <algorithm>
#include <cstdint>

namespace tarvex {

namespace {

// The low 32 bits of v as a two's-complement number.
std::int32_t wrapTo32(std::int64_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

bool isComparison(std::uint8_t op) { return op > opOr; }

// True when [ref] holds an array object (a null Ref is no array).
bool holdsArray(Ref ref) { return ref && isArray(refCell(ref)); }

// The outcome of comparison [op] for a three-way result r (0 less, 1 equal,
// 2 greater).
bool comparisonHolds(std::uint8_t op, std::uint8_t r)
{
    switch (op) {
    case opLess: return r == 0;
    case opLessEqual: return r != 2;
    case opGreater: return r == 2;
    case opGreaterEqual: return r != 0;
    case opEqual: return r == 1;
    case opNotEqual: return r != 1;
    default: return false;
    }
}

} // namespace

// integerOperation(op, a, b, fault): the pure integer rule for codes 0..13 on
// sign-extended 32-bit operands. Sums, differences and products are formed
// modulo 2^64 (the caller keeps the low 32 bits). div truncates toward zero
// and mod takes the dividend's sign; both set [fault] to 5 and give 0 for a
// zero divisor. Shift counts use their low six bits only, so 64 acts as 0 and
// -1 as 63; >> propagates the sign. Codes without an integer meaning give 0.
std::int64_t integerOperation(std::uint8_t op, std::int64_t a, std::int64_t b, std::uint8_t& fault)
{
    const std::uint64_t ua = static_cast<std::uint64_t>(a);
    const std::uint64_t ub = static_cast<std::uint64_t>(b);
    switch (op) {
    case opAdd: return static_cast<std::int64_t>(ua + ub);
    case opSubtract: return static_cast<std::int64_t>(ua - ub);
    case opMultiply: return static_cast<std::int64_t>(ua * ub);
    case opDiv:
        if (b == 0) {
            fault = errorDivisionByZero;
            return 0;
        }
        // -2147483648 div -1 is 2147483648 here; the caller's reduction
        // turns it back into -2147483648.
        if (b == -1) return static_cast<std::int64_t>(0 - ua);
        return a / b;
    case opMod:
        if (b == 0) {
            fault = errorDivisionByZero;
            return 0;
        }
        if (b == -1) return 0;
        return a % b;
    case opCompare: return a < b ? 0 : (a > b ? 2 : 1);
    case opShiftLeft: return static_cast<std::int64_t>(ua << (ub & 63));
    case opShiftRight: return a >> (ub & 63);
    case opAnd: return a & b;
    case opXor: return a ^ b;
    case opOr: return a | b;
    default: return 0; // negate and not are unary; opNothing is always 0
    }
}

// integerComparison(op, a, b): the signed comparisons 14..19; any other code
// is false.
bool integerComparison(std::uint8_t op, std::int64_t a, std::int64_t b)
{
    switch (op) {
    case opLess: return a < b;
    case opLessEqual: return a <= b;
    case opGreater: return a > b;
    case opGreaterEqual: return a >= b;
    case opEqual: return a == b;
    case opNotEqual: return a != b;
    default: return false;
    }
}

// applyBinaryOperation(op, left, right): [op] on two values the caller keeps.
// Two arrays concatenate under 0 and compare under 7 and 14..19; an array
// against a number is unequal under = and <>, and a "Type fault" (read as 0)
// everywhere else. The right operand is read before the left. A division by
// zero still gives its result (0) after raising 5. Gives a new Ref or the
// null Ref (no value).
Ref applyBinaryOperation(std::uint8_t op, Ref left, Ref right)
{
    if (!left || !right) {
        raiseError(errorNullPointer);
        return nullRef;
    }
    const bool leftIsArray = holdsArray(left);
    const bool rightIsArray = holdsArray(right);

    if (leftIsArray && rightIsArray) {
        if (op == opAdd) return concatenateArrays(left, right, 0);
        if (op == opCompare) return newSmallInt(compareValues(left, right));
        if (isComparison(op)) return newSmallInt(comparisonHolds(op, compareValues(left, right)) ? 1 : 0);
        return nullRef;
    }

    if (isComparison(op)) {
        if (leftIsArray || rightIsArray) {
            if (op == opEqual) return newSmallInt(0);
            if (op == opNotEqual) return newSmallInt(1);
        }
        const std::int64_t b = int32Value(right);
        const std::int64_t a = int32Value(left);
        return newSmallInt(integerComparison(op, a, b) ? 1 : 0);
    }

    const std::int64_t b = int32Value(right);
    const std::int64_t a = int32Value(left);
    std::uint8_t fault = 0;
    const std::int64_t v = integerOperation(op, a, b, fault);
    Ref result = newInteger(wrapTo32(v));
    if (fault != 0) raiseError(fault);
    return result;
}

// applyUnaryOperation(op, operand): negation (2, wrapping, so the most
// negative number stays itself) or logical not (10: 1 for 0, else 0); any
// other code gives 0. Gives a new Ref, or the null Ref for a null operand.
Ref applyUnaryOperation(std::uint8_t op, Ref operand)
{
    if (!operand) {
        raiseError(errorNullPointer);
        return nullRef;
    }
    const std::int64_t v = int32Value(operand);
    std::int64_t result = 0;
    if (op == opNegate) result = -v;
    else if (op == opNot) result = v == 0 ? 1 : 0;
    return newInteger(wrapTo32(result));
}

// compareValues(left, right): three-way comparison of two arrays over their
// common length, then by length (a proper prefix is less). Two byte arrays
// compare as unsigned bytes; any other pair element by element through the
// three-way integer compare, so equal numbers compare equal whatever their
// storage width. An element that is itself an array raises "Type fault" and
// the arrays count as equal.
std::uint8_t compareValues(Ref left, Ref right)
{
    const std::uint16_t countLeft = elementCount(left);
    const std::uint16_t countRight = elementCount(right);
    const std::uint16_t common = std::min(countLeft, countRight);
    const std::uint8_t kindLeft = elementKind(refCell(left));
    const std::uint8_t kindRight = elementKind(refCell(right));

    if (kindLeft != kindByte || kindRight != kindByte) {
        for (std::uint16_t i = 0; i < common; ++i) {
            Ref x = readElement(left, i);
            Ref y = readElement(right, i);
            if (holdsArray(x) || holdsArray(y)) {
                releaseRef(y);
                releaseRef(x);
                raiseError(errorTypeFault);
                return 1;
            }
            Ref three = applyBinaryOperation(opCompare, x, y);
            const std::uint8_t r = smallIntValue(three);
            releaseRef(three);
            releaseRef(y);
            releaseRef(x);
            if (r != 1) return r;
        }
    } else if (common != 0) {
        // No allocation since the counts were read: the cells are current.
        const std::uint8_t r = compareBytes(dataStart(refCell(left)), dataStart(refCell(right)),
                                            static_cast<std::uint16_t>(common * elementSize(kindLeft)));
        if (r != 1) return r;
    }
    if (countLeft < countRight) return 0;
    if (countLeft > countRight) return 2;
    return 1;
}

// concatenateArrays(left, right, spare): a new writable array of left's kind
// holding left's elements followed by right's, with [spare] bytes of room for
// growth. Both must be arrays of the same element kind ("Type fault"
// otherwise). Cell elements are copied as Cells, so the result shares the
// element objects. Gives the null Ref when the array cannot be created.
Ref concatenateArrays(Ref left, Ref right, std::uint16_t spare)
{
    if (!left || !right) {
        raiseError(errorNullPointer);
        return nullRef;
    }
    const Cell leftCell = refCell(left);
    const Cell rightCell = refCell(right);
    if (!isArray(leftCell) || !isArray(rightCell) || elementKind(leftCell) != elementKind(rightCell)) {
        raiseError(errorTypeFault);
        return nullRef;
    }
    const std::uint8_t kind = elementKind(leftCell);
    const std::uint16_t countLeft = elementCount(leftCell);
    const std::uint16_t countRight = elementCount(rightCell);
    // A count past 65535 (an array joined with itself can get there) cannot
    // be held, and its object would not fit the area anyway.
    const std::uint32_t total = std::uint32_t{countLeft} + countRight;
    if (total > 0xFFFF) {
        raiseError(errorOutOfMemory);
        return nullRef;
    }
    Ref result = newArray(kind, static_cast<std::uint16_t>(total), spare);
    if (!result) return nullRef;

    // The allocation may have moved every object: read the cells again.
    const std::uint16_t size = elementSize(kind);
    const std::uint16_t leftBytes = static_cast<std::uint16_t>(countLeft * size);
    const std::uint16_t rightBytes = static_cast<std::uint16_t>(countRight * size);
    const std::uint16_t target = dataStart(refCell(result));
    moveBytes(target, dataStart(refCell(left)), leftBytes, false);
    moveBytes(static_cast<std::uint16_t>(target + leftBytes), dataStart(refCell(right)), rightBytes, false);
    return result;
}

} // namespace tarvex
