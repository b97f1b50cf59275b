#include "compiler/bytecode.h"

#include "heap/values.h"
#include "symbols/nameMaps.h"
#include "support/check.h"

namespace tarvex {

namespace {

// Appends one byte to the code buffer: grown in place and stored in one
// call, or by appendByte (which notes cards, or resizes with codeSpare bytes
// of room).
void appendCodeByte(CompilerContext& context, std::uint8_t byte)
{
    if (appendBytesInPlace<1>(context.routine->code, byte)) return;
    appendByte(context.routine->code, byte, codeSpare);
}

// Appends a 16-bit little-endian operand to the code buffer.
void appendCodeWord(CompilerContext& context, std::uint16_t word)
{
    if (std::uint16_t address = growInPlace(context.routine->code, 2)) {
        writeHeapWord(address, word);
        return;
    }
    std::uint16_t count = codeCount(context);
    if (resizeArray(context.routine->code, count + 2, codeSpare, false)) writeWordAt(context.routine->code, count, word);
}

// Writes a jump distance into the operand word at [operandPosition], or raises
// "Out of memory" when the routine has grown past what a jump can span.
void writeJumpDistance(CompilerContext& context, std::uint16_t operandPosition, std::int32_t distance)
{
    if (distance > maxJumpDistance) {
        raiseError(errorOutOfMemory);
        return;
    }
    writeWordAt(context.routine->code, operandPosition, static_cast<std::uint16_t>(distance));
}

} // namespace

std::uint16_t codeCount(const CompilerContext& context) { return elementCount(context.routine->code); }

void emitInstruction(CompilerContext& context, Group group, std::int16_t operand, Width width)
{
    if (width == Width::narrow && operand >= 0 && operand <= largestInlineOperand) {
        appendCodeByte(context, opcodeOf(group, static_cast<std::uint8_t>(operand)));
    } else if (width == Width::narrow && operand >= INT8_MIN && operand <= INT8_MAX) {
        const std::uint8_t opcode = opcodeOf(group, byteOperandForm);
        const auto byte = static_cast<std::uint8_t>(operand);
        if (appendBytesInPlace<2>(context.routine->code, opcode | std::uint32_t{byte} << 8)) return;
        appendCodeByte(context, opcode);
        appendCodeByte(context, byte);
    } else {
        const std::uint8_t opcode = opcodeOf(group, wordOperandForm);
        const auto word = static_cast<std::uint16_t>(operand);
        if (appendBytesInPlace<3>(context.routine->code, opcode | std::uint32_t{word} << 8)) return;
        appendCodeByte(context, opcode);
        appendCodeWord(context, word);
    }
}

void emitBuiltinCall(CompilerContext& context, std::uint16_t id)
{
    if (id >= builtinHighBase && id <= builtinHighLast) {
        emitInstruction(context, Group::CALLB2, static_cast<std::int16_t>(id - builtinHighBase));
    } else {
        emitInstruction(context, Group::CALLB, static_cast<std::int16_t>(id));
    }
}

void emitLoad(CompilerContext& context, std::uint16_t index, bool isGlobal)
{
    emitInstruction(context, isGlobal ? Group::LOADG : Group::LOADL, static_cast<std::int16_t>(index));
}

void emitStore(CompilerContext& context, std::uint16_t index, bool isGlobal)
{
    emitInstruction(context, isGlobal ? Group::STOREG : Group::STOREL, static_cast<std::int16_t>(index));
}

void emitConstant(CompilerContext& context, Ref value)
{
    if (!value) return;
    std::uint8_t type = typeOf(refCell(value));
    if (type == typeSmallInt || type == typeInt16) {
        emitInstruction(context, Group::PUSHI, static_cast<std::int16_t>(int16Value(value)));
    } else {
        // Frozen, and a string replaced by the pool's object with its bytes.
        value = internString(context.literalPool, value);
        appendElement(context.routine->object, value);
        emitInstruction(context, Group::PUSHC, static_cast<std::int16_t>(elementCount(context.routine->object) - 1));
    }
    releaseRef(value);
}

std::uint16_t constantIndex(CompilerContext& context, Ref box)
{
    if (!box) return 0;
    Cell boxCell = refCell(box);
    std::uint16_t count = elementCount(context.routine->object);
    std::uint16_t found = findCellElement(context.routine->object, count, boxCell);
    if (found < count) {
        releaseRef(box);
        return found;
    }
    appendElement(context.routine->object, box);
    releaseRef(box);
    return count;
}

std::uint16_t emitForwardJump(CompilerContext& context, Group group, std::uint16_t provisional)
{
    emitInstruction(context, group, static_cast<std::int16_t>(provisional), Width::wide);
    return static_cast<std::uint16_t>(codeCount(context) - 2);
}

void patchJump(CompilerContext& context, std::uint16_t operandPosition, std::uint16_t target)
{
    writeJumpDistance(context, operandPosition, std::int32_t{target} - operandPosition - 2);
}

void emitBackwardJump(CompilerContext& context, Group group, std::uint16_t target)
{
    std::int32_t distance = std::int32_t{codeCount(context)} + 3 - target;
    if (distance > maxJumpDistance) raiseError(errorOutOfMemory);
    emitInstruction(context, group, static_cast<std::int16_t>(distance), Width::wide);
}

void openBreakScope(CompilerContext& context) { context.routine->pendingBreaks.emplace_back(); }

void emitBreakPlaceholder(CompilerContext& context)
{
    std::uint16_t operand = emitForwardJump(context, Group::JMP, 0);
    if (!context.routine->pendingBreaks.empty()) context.routine->pendingBreaks.back().push_back(operand);
}

// The breaks of the innermost scope are exactly the placeholders that a walk
// over the instructions from [from] to [to] would find still unresolved: the
// breaks of inner loops were resolved when those loops closed.
void resolveBreaks(CompilerContext& context, std::uint16_t from, std::uint16_t to)
{
    if (context.routine->pendingBreaks.empty()) return;
    for (std::uint16_t operand : context.routine->pendingBreaks.back()) {
        TARVEX_CHECK(errorPending() || (operand > from && operand + 2 <= to), "compilerLib", 1);
        TARVEX_CHECK(errorPending() || readByteElement(context.routine->code, operand - 1) == wideJumpOpcode, "compilerLib", 2);
        patchJump(context, operand, to);
    }
    (void)from;
    context.routine->pendingBreaks.pop_back();
}

void writeRoutineHeader(CompilerContext& context, bool returnsValue, std::uint16_t params, std::uint16_t locals)
{
    if (params <= maxShortFormParameters && locals <= maxShortFormLocals) {
        writeByteElement(context.routine->code, 0, shortRoutineHeader(returnsValue, params, locals));
        return;
    }
    writeByteElement(context.routine->code, 0, returnsValue ? longHeaderReturnsValue : longHeaderNoValue);
    std::uint16_t count = codeCount(context);
    if (!resizeArray(context.routine->code, count + longFormTrailerBytes, trailerSpare, false)) return;
    // The trailer's first byte is a RET without value that ends the code.
    writeByteElement(context.routine->code, count, opcodeOf(Group::RET, 0));
    writeByteElement(context.routine->code, count + 1, static_cast<std::uint8_t>(params));
    writeWordAt(context.routine->code, count + 2, locals);
}

} // namespace tarvex
