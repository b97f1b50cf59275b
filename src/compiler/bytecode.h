// Bytecode and the code buffer.
//
// A routine object is a refArray: element 0 is the code buffer (a byteArray),
// elements 1 and up are constants and global boxes in order of first need.
// While a routine is compiled, the tail of the routine object is also the
// fold stack of constant folding.
//
// Code buffer: byte 0 is the routine header, written last; instructions start
// at byte 1. Every instruction begins with opcode = group * 16 + form:
//
//   form 0..13   operand = form                      1 byte
//   form 14      operand = next byte, signed          2 bytes
//   form 15      operand = next word, signed, LE      3 bytes
//
// Jumps are always emitted in form 15, so patching never moves code.
//
// Routine header (byte 0), from returnsValue r, params p, other locals l:
//   short form (p <= 7, l <= 14): r + 2p + 16l          (at most 0xEF)
//   long form:  0xFF (r = 1) or 0xFE (r = 0), and after the last instruction
//               the trailer 0x00 (RET), p, l low, l high
#pragma once

#include "compiler/compilerContext.h"
#include "heap/heap.h"

#include <cstdint>

namespace tarvex {

// Instruction groups (the opcode's high nibble). The order is the device's.
enum class Group : std::uint8_t {
    RET = 0,     // return; operand 1 = with the value on top of the stack
    CALLB = 1,   // call built-in <operand>
    CALLB2 = 2,  // call built-in <operand> + 14
    CALL = 3,    // call the routine below the arguments; operand 2n (+1 for a result)
    LOADL = 4,   // push local slot
    PUSHC = 5,   // push element of the routine object
    LOADG = 6,   // push the content of the global box at that element
    PUSHI = 7,   // push the integer operand
    STOREL = 8,  // pop into local slot
    STOREG = 9,  // pop into the global box at that element
    JMP = 10,    // continue at the end of this instruction + operand
    JMPB = 11,   // continue at the end of this instruction - operand
    JMPF = 12,   // pop; when false, as JMP
    JMPBF = 13,  // pop; when false, as JMPB
    JMPT = 14,   // pop; when true, as JMP (never emitted)
    JMPBT = 15,  // pop; when true, as JMPB (never emitted)
};

enum class Width : std::uint8_t { narrow, wide };

// The opcode of a three-byte JMP: what a break placeholder starts with.
inline constexpr std::uint8_t wideJumpOpcode = 0xAF;
// The largest jump distance the signed 16-bit operand can carry.
inline constexpr std::int32_t maxJumpDistance = 32767;

// The code buffer's element count.
std::uint16_t codeCount(const CompilerContext& context);

// Appends one instruction: the shortest form for [operand] when narrow,
// always the three-byte form when wide (jumps).
void emitInstruction(CompilerContext& context, Group group, std::int16_t operand, Width width = Width::narrow);
// Appends a call of built-in [id]: one byte for 0..27, else CALLB with operand.
void emitBuiltinCall(CompilerContext& context, std::uint16_t id);
// LOADG/LOADL and STOREG/STOREL of [index].
void emitLoad(CompilerContext& context, std::uint16_t index, bool isGlobal);
void emitStore(CompilerContext& context, std::uint16_t index, bool isGlobal);
// Pushes a value computed while compiling: PUSHI for a 16-bit integer, else the
// value (frozen and interned) appended to the routine object and PUSHC of it.
// Releases [value]; a null value emits nothing.
void emitConstant(CompilerContext& context, Ref value);
// The element index of global box [box] in the routine object, appended on
// first use. Releases [box]; a null box gives 0.
std::uint16_t constantIndex(CompilerContext& context, Ref box);

// Emits a wide jump with a provisional operand; gives the operand position.
std::uint16_t emitForwardJump(CompilerContext& context, Group group, std::uint16_t provisional);
// Points the forward jump whose operand is at [operandPosition] at [target].
// A distance the operand cannot carry raises 1 "Out of memory".
void patchJump(CompilerContext& context, std::uint16_t operandPosition, std::uint16_t target);
// Emits a wide backward jump that lands on [target].
void emitBackwardJump(CompilerContext& context, Group group, std::uint16_t target);
// 3 for form 15, 2 for form 14, 1 otherwise.
std::uint8_t instructionLength(std::uint8_t opcode);

// Break placeholders: a scope is opened per loop and per routine; a break
// emits 0xAF 0x00 0x00 into the innermost scope; resolveBreaks closes the
// innermost scope and points its breaks at [to] (the position after the loop,
// or the end of the routine's code). [from] is the scope's first position.
void openBreakScope(CompilerContext& context);
void emitBreakPlaceholder(CompilerContext& context);
void resolveBreaks(CompilerContext& context, std::uint16_t from, std::uint16_t to);

// Writes byte 0 and, in the long form, appends the trailer.
void writeRoutineHeader(CompilerContext& context, bool returnsValue, std::uint16_t params, std::uint16_t locals);

} // namespace tarvex
