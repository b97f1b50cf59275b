// The code buffer and the emitter.
//
// A routine object is a refArray: element 0 is the code buffer (a byteArray),
// elements 1 and up are constants and global boxes in order of first need.
// While a routine is compiled, the tail of the routine object is also the
// fold stack of constant folding. The instruction format is compiler/opcodes.h;
// jumps are always emitted in the three-byte form, so patching never moves
// code.
#pragma once

#include "compiler/compilerContext.h"
#include "compiler/opcodes.h"
#include "heap/heap.h"

#include <cstdint>

namespace tarvex {

enum class Width : std::uint8_t { narrow, wide };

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
