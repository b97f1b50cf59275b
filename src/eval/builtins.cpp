// The built-in operations dispatcher: gives the foldable built-ins their
// meaning on a stack array of Cells. The expression compiler pushes constant
// operands in source order, calls evaluateBuiltin, and finds the folded value
// on top of the stack.
#include "eval/builtins.h"

#include "heap/arithmetic.h"
#include "eval/constants.h"
#include "heap/values.h"
#include "symbols/dictionary.h"

#include <cstdint>

namespace tarvex {

namespace {

// The argument count pushed for char, int, long or vari written without an
// argument list (-1 read as 16 bits).
constexpr std::uint16_t bareNameCount = 0xFFFF;

// The growth room of the stack array, in bytes.
constexpr std::uint16_t stackSpare = 8;

// Takes the top element off [stack] as a new Ref. An empty stack raises 8
// "Illegal array index" and gives the null Ref.
[[nodiscard]] Ref popOperand(Ref stack)
{
    const std::uint16_t count = elementCount(stack);
    if (count == 0) {
        raiseError(errorIllegalIndex);
        return nullRef;
    }
    Ref value = readElement(stack, static_cast<std::uint16_t>(count - 1));
    // A failure leaves the sticky error pending, which ends the compile.
    (void)resizeArray(stack, static_cast<std::uint16_t>(count - 1), stackSpare, false);
    return value;
}

// char, int, long, vari (kind 0..3): pops the argument count, then that many
// arguments into a new array, the last argument into the last element. The
// bare name (count -1) stands for the element kind itself.
[[nodiscard]] Ref buildArray(std::uint8_t kind, Ref stack)
{
    Ref countRef = popOperand(stack);
    const std::uint16_t count = int16Value(countRef);
    releaseRef(countRef);
    if (count == bareNameCount) return newSmallInt(kind);

    Ref array = newArray(kind, count, 0);
    for (std::uint16_t i = count; i-- > 0;) {
        Ref value = popOperand(stack);
        writeElement(array, i, value);
        releaseRef(value);
    }
    return array;
}

// bnot(value, width): the bitwise complement of value in the width of the
// element kinds byte (0), word (1) and long (2), each in its smallest form.
// Any other width raises "Value out of range" and gives no value.
[[nodiscard]] Ref bitwiseNot(Ref value, Ref width)
{
    const std::int32_t v = int32Value(value);
    const std::uint8_t w = smallIntValue(width);
    const std::uint32_t complement = ~static_cast<std::uint32_t>(v);
    switch (w) {
    case kindByte: return newSmallInt(complement & 0xFF);
    case kindWord: return newInt16(static_cast<std::int16_t>(static_cast<std::uint16_t>(complement)));
    case kindLong: return newInt32(static_cast<std::int32_t>(complement));
    default: raiseError(errorValueRange); return nullRef;
    }
}

} // namespace

int binaryArithOp(std::uint16_t symbolId)
{
    switch (symbolId) {
    case symbolId::plus: return opAdd;
    case symbolId::minus: return opSubtract;
    case symbolId::times: return opMultiply;
    case symbolId::equal: return opEqual;
    case symbolId::notEqual: return opNotEqual;
    case symbolId::less: return opLess;
    case symbolId::lessEqual: return opLessEqual;
    case symbolId::greater: return opGreater;
    case symbolId::greaterEqual: return opGreaterEqual;
    case symbolId::bitAnd: return opAnd;
    case symbolId::bitXor: return opXor;
    case symbolId::bitOr: return opOr;
    case symbolId::unnamed23: return opNothing;
    case symbolId::div: return opDiv;
    case symbolId::mod: return opMod;
    case symbolId::shiftLeft: return opShiftLeft;
    case symbolId::shiftRight: return opShiftRight;
    default: return -1;
    }
}

Ref computeBuiltin(std::uint16_t symbolId, Ref first, Ref second, Ref stack)
{
    const int binaryOp = binaryArithOp(symbolId);
    if (binaryOp >= 0) return applyBinaryOperation(static_cast<std::uint8_t>(binaryOp), first, second);
    switch (symbolId) {
    case symbolId::negate: return applyUnaryOperation(opNegate, second);
    case symbolId::logicalNot: return applyUnaryOperation(opNot, second);
    case symbolId::indexRead: return readElement(first, int16Value(second));
    case symbolId::charBuilder: return buildArray(kindByte, stack);
    case symbolId::intBuilder: return buildArray(kindWord, stack);
    case symbolId::longBuilder: return buildArray(kindLong, stack);
    case symbolId::variBuilder: return buildArray(kindCell, stack);
    case symbolId::bnot: return bitwiseNot(first, second);
    default: return constantValue(symbolId);
    }
}

BuiltinShape builtinShape(std::uint16_t symbolId)
{
    const SymbolAttributes attributes = symbolAttributes(symbolId);
    BuiltinShape shape;
    if (attributes.isOperator()) {
        shape.operands = attributes.isBinary() ? 2 : 1;
    } else {
        shape.operands = attributes.hasVariableArguments() ? 0 : attributes.argumentCount();
        shape.pushesResult = attributes.returnsValue();
    }
    return shape;
}

// evaluateBuiltin(symbolId, stack): pops the operands that the attribute
// byte of [symbolId] calls for (the second, on top, before the first),
// computes the operation, releases the operands (the one popped last first)
// and pushes the result when the symbol returns one; an operation without a
// value pushes the small integer 0. Variable-count builders pop their own
// arguments. Faults stay as the sticky error code.
//
//   stack before: ... first second      stack after: ... result
void evaluateBuiltin(std::uint16_t symbolId, Ref stack)
{
    const BuiltinShape shape = builtinShape(symbolId);
    Ref second = shape.operands >= 1 ? popOperand(stack) : nullRef;
    Ref first = shape.operands >= 2 ? popOperand(stack) : nullRef;

    Ref result = computeBuiltin(symbolId, first, second, stack);

    releaseRef(first);
    releaseRef(second);

    if (shape.pushesResult) {
        if (!result) result = newSmallInt(0);
        // Only when even the 0 cannot be made (no handle slot, an error is
        // pending) is nothing pushed, rather than an element with no value.
        if (result) appendElement(stack, result);
    }
    releaseRef(result);
}

} // namespace tarvex
