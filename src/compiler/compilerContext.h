// The compiler's working record and the operations its three parts (routines
// and blocks, statements, expressions) share. Everything here is internal to
// the compiler; the driver sees only compileProgram (compiler.h).
#pragma once

#include "compiler/compiler.h"
#include "front/lexer.h"
#include "front/sourceReader.h"
#include "heap/heap.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tarvex {

enum class RoutineKind : std::uint8_t { mainProgram, function, procedure };

// "No position": the end limit of an expression that scans to its natural end,
// and what findToken gives when it finds nothing.
inline constexpr std::uint16_t noPosition = 0xFFFF;

// At most this many calls of compileBlock, and as many of compileExpression,
// may be active at once. Deeper nesting (blocks or brackets) raises
// "Out of memory" instead of exhausting the native stack. The main program's
// own block is the first active compileBlock.
inline constexpr std::uint16_t maxActiveCalls = 500;

// Spare room, in bytes, that the compiler's arrays ask for: the routine
// object when created and when the fold stack shrinks, the code buffer when
// created and whenever it grows (and when the long-form trailer is added),
// the local names when created.
inline constexpr std::uint16_t routineObjectSpare = 10;
inline constexpr std::uint16_t foldStackSpare = 8;
inline constexpr std::uint16_t codeSpare = 20;
inline constexpr std::uint16_t trailerSpare = 8;
inline constexpr std::uint16_t localNamesSpare = 5;

// What lives for one routine: the main program, or a procedure or function
// defined in it. Compiling a definition pushes a new one, linked to the
// routine around it, and pops it when the definition ends.
struct RoutineState {
    RoutineState(RoutineKind routineKind, RoutineState* around) : kind(routineKind), enclosing(around) {}

    RoutineKind kind;
    // The routine object being compiled (null after a failed routine) and its
    // code buffer (element 0 of the routine object).
    Ref object;
    Ref code;
    // refArray of the routine's local names, parameters first; null for the
    // main program.
    Ref localNames;
    // Pending break placeholders (operand positions in the code buffer), one
    // list per open loop and one for the routine, innermost last. Keeping them
    // apart from the bytes means a patched jump of distance 0 is never taken
    // for a break.
    std::vector<std::vector<std::uint16_t>> pendingBreaks;
    // The routine object's element count below the fold stack of the
    // expression being folded.
    std::uint16_t foldBase = 0;
    // The routine this one is defined in; null for the main program.
    RoutineState* enclosing;
};

// Which warning globalBox gives when a call target turns out to be a name
// never seen before.
enum class WarningMode : std::uint8_t { none = 0, function = 1, procedure = 2 };

// What lives for the whole compile.
struct CompilerContext {
    SourceReader* reader = nullptr;
    // The two maps created by the driver.
    Ref literalPool;
    Ref globalTable;
    // The tokens of the current statement, and the next one to look at.
    TokenLine line;
    std::uint16_t position = 0;
    // Line ends consumed so far; kept by the lexer.
    std::uint16_t lineNumber = 0;
    // Where warnings go; none when null.
    const WarningSink* warnings = nullptr;
    // Active calls of compileBlock and compileExpression (nesting limit).
    std::uint16_t activeBlocks = 0;
    std::uint16_t activeExpressions = 0;
    // The innermost routine being compiled.
    RoutineState* routine = nullptr;
};

// ---- routines, blocks, tokens (compiler.cpp) --------------------------------

// The token at [position] of the current line; the end token past its last
// token and for positions "before" its start (0xFFFF and the like).
std::uint16_t tokenAt(const CompilerContext& context, std::uint16_t position);
// Reads lines until one is not empty, the input ends or an error is pending;
// gives the first token of the line read last.
std::uint16_t nextLine(CompilerContext& context);
// Raises [code] unless the token at [position] is dictionary word [index].
void expectToken(CompilerContext& context, std::uint16_t position, std::uint16_t index, std::uint8_t code);
// Raises 12 "Line end expected" unless the token at [position] is the end token.
void expectLineEnd(CompilerContext& context, std::uint16_t position);
// Raises 16 "Identifier expected" unless the token at [position] is an
// identifier; in every case gives element (object index of that token) of
// objects (null when there is none).
[[nodiscard]] Ref expectIdentifier(CompilerContext& context, std::uint16_t position);
// The global box of [name], created (holding 0) on the first reference, when
// the warning for an undeclared call target that [mode] names is given. A null
// name gives null.
[[nodiscard]] Ref globalBox(CompilerContext& context, Ref name, WarningMode mode = WarningMode::none);
// Compiles the innermost routine (context.routine) from the current line on;
// leaves its frozen routine object in its state, or null after an error.
void compileRoutine(CompilerContext& context);
// Compiles statements until a line begins with a block-closing word or the
// input ends.
void compileBlock(CompilerContext& context);
// Compiles a procedure or function definition met in the main program.
void compileDefinition(CompilerContext& context);

// ---- statements (statements.cpp) --------------------------------------------

void compileStatement(CompilerContext& context);
void compileCallStatement(CompilerContext& context);
void compileAssignment(CompilerContext& context);

// ---- expressions (expressions.cpp) ------------------------------------------

// The first position from [start] in steps of [step] (+1 or -1) whose token is
// dictionary word [index] at bracket depth 0, or noPosition.
std::uint16_t findToken(const CompilerContext& context, std::uint16_t index, std::uint16_t start, int step);
// Finds the end of the expression at position (at most [end]), its lowest
// binary operator precedence outside brackets ([lowest], 255 for none) and
// whether a bracket opens after its first token ([hasSuffix]). Gives whether it
// can be computed while compiling.
bool scanExpression(CompilerContext& context, std::uint8_t level, std::uint16_t& end, std::uint8_t& lowest,
                    bool& hasSuffix);
// Compiles the expression at position (up to [end], or its natural end for
// noPosition) whose operators all bind tighter than [level]. A foldable
// expression leaves its value on the fold stack, or emits it when [emitValue].
void compileExpression(CompilerContext& context, bool emitValue, std::uint8_t level, std::uint16_t end);
// Reads an optional "local"/"global" prefix; gives whether the name that
// follows is global.
bool parseScope(CompilerContext& context, bool defaultGlobal);
// The load/store operand of [name]: its global box's element index, or its
// local slot. A null name gives 0. [name] stays the caller's.
std::uint16_t resolveVariable(CompilerContext& context, Ref name, bool isGlobal,
                              WarningMode mode = WarningMode::none);
// The local slot of [name], appended to the local names when new.
std::uint16_t localIndex(CompilerContext& context, Ref name);
// Compiles an optionally prefixed name as a load of its value; [mode] is the
// warning for a global name never seen before (a call target).
void compileVariableLoad(CompilerContext& context, bool defaultGlobal, WarningMode mode = WarningMode::none);
// Pushes the literal at position onto the fold stack.
void compileLiteral(CompilerContext& context);

} // namespace tarvex
