// The compiler's working record and the operations its three parts (routines
// and blocks, statements, expressions) share. Everything here is internal to
// the compiler; the driver sees only compileProgram (compiler.h).
#pragma once

#include "compiler/compileObserver.h"
#include "compiler/compiler.h"
#include "front/lexer.h"
#include "front/sourceReader.h"
#include "heap/heap.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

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
    // For the observer only: the routine's name and the place of its header.
    std::string observedName;
    SourcePoint headerPlace;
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

    // The observer, when one is attached; null for tarvexc. Everything below
    // serves it and stays untouched without one.
    CompileObserver* observer = nullptr;
    // Where the current line's tokens stand in the source file.
    TokenPlaces places;
    // True while the lexer reads a statement: an error raised then lies at
    // the reader's place, not at a token.
    bool lexing = false;
    // The token an error about to be raised concerns, when it is not the one
    // at position (noPosition: position's).
    std::uint16_t faultPosition = noPosition;
};

// ---- routines, blocks, tokens (compiler.cpp) --------------------------------

// Lexes the next statement into the current line (position is not touched).
void readStatement(CompilerContext& context);
// raiseError, noting that the error concerns the token at [position].
void raiseAt(CompilerContext& context, std::uint16_t position, std::uint8_t code);

// The token at [position] of the current line; the end token past its last
// token and for positions "before" its start (0xFFFF and the like).
inline std::uint16_t tokenAt(const CompilerContext& context, std::uint16_t position)
{
    return tokenAt(context.line, position);
}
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
// the warning for an undeclared call target that [mode] names is given (the
// name stands at token [namePosition]); [isNew] tells whether it was created.
// A null name gives null.
[[nodiscard]] Ref globalBox(CompilerContext& context, Ref name, WarningMode mode, std::uint16_t namePosition,
                            bool& isNew);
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
// The load/store operand of [name], which stands at token [namePosition]: its
// global box's element index, or its local slot. [use] says what the code
// does with a global (read, write, call); [mode] is the warning for a call
// target never seen before. A null name gives 0. [name] stays the caller's.
std::uint16_t resolveVariable(CompilerContext& context, Ref name, std::uint16_t namePosition, bool isGlobal,
                              GlobalUse use, WarningMode mode = WarningMode::none);
// The local slot of [name], appended to the local names when new.
std::uint16_t localIndex(CompilerContext& context, Ref name);
// Whether the identifier at [position] names a local the routine already
// has; then [index] is its slot. The name is read where it lies, without a
// handle. False (nothing read) where the way through expectIdentifier and
// localIndex could do more than read: no identifier there, an error pending,
// no handle slot free, or a name the routine does not have yet.
bool knownLocalAt(const CompilerContext& context, std::uint16_t position, std::uint16_t& index);
// Compiles an optionally prefixed name as a load of its value; [mode] is the
// warning for a global name never seen before (a call target).
void compileVariableLoad(CompilerContext& context, bool defaultGlobal, WarningMode mode = WarningMode::none);
// Pushes the literal at position onto the fold stack.
void compileLiteral(CompilerContext& context);

// ---- the compile observer (observation.cpp) ---------------------------------
// Each of these tells the observer what the compiler just did and does
// nothing without one. They only read the heap (raw reads that can neither
// allocate, take a handle nor raise an error), so the compile goes on exactly
// as it would without them. Positions are token positions in the current
// line; code positions are offsets in the current routine's code buffer.

// While alive, reports the first error raised to the observer (if any).
class ErrorReporting {
public:
    explicit ErrorReporting(CompilerContext& context);
    ~ErrorReporting();
    ErrorReporting(const ErrorReporting&) = delete;
    ErrorReporting& operator=(const ErrorReporting&) = delete;

private:
    ErrorWatch saved_;
    bool active_;
};

// The code buffer's count for the positions handed to the observe calls: a
// raw read, 0 without an observer.
std::uint16_t codeMark(const CompilerContext& context);
void observeStatement(CompilerContext& context);
// compileBlock stops at the block-closing word at position.
void observeBlockCloses(CompilerContext& context);
// The foldable expression from token [start] to [end] was emitted by the
// instruction at code offset [codeOffset].
void observeConstant(CompilerContext& context, std::uint16_t start, std::uint16_t end, std::uint16_t codeOffset);
// After the header line of the innermost routine (at once for the main program).
void observeRoutineBegins(CompilerContext& context);
// At the end of the innermost routine, whose block ended at token
// [closerPosition] (a closing word, or the end token at the end of input).
void observeRoutineEnds(CompilerContext& context, std::uint16_t params, std::uint16_t closerPosition);
void observeGlobal(CompilerContext& context, Ref name, std::uint16_t namePosition, std::uint16_t elementIndex,
                   bool isNew, GlobalUse use);
void observeWarning(CompilerContext& context, std::string_view text, Ref name, std::uint16_t namePosition,
                    bool functionCall);
// A store into the variable named at [namePosition], whose value compiled to
// the code from [valueCode] to [valueCodeEnd] (noPosition: a value that is
// never a constant).
void observeStore(CompilerContext& context, std::uint16_t namePosition, bool isGlobal,
                  std::uint16_t valueCode = noPosition, std::uint16_t valueCodeEnd = noPosition);
// An element store whose array expression spans tokens [arrayStart, arrayEnd)
// and compiled to the code from [arrayCode] to [arrayCodeEnd].
void observeElementStore(CompilerContext& context, std::uint16_t arrayStart, std::uint16_t arrayEnd,
                         std::uint16_t arrayCode, std::uint16_t arrayCodeEnd);
// A "for" header whose variable stands at [variablePosition]; [stepPosition]
// is the token after "step" (noPosition without one) and the step compiled to
// the code from [stepCode] to [stepCodeEnd].
void observeForLoop(CompilerContext& context, std::uint16_t variablePosition, bool downward,
                    std::uint16_t stepPosition, std::uint16_t stepCode, std::uint16_t stepCodeEnd);

} // namespace tarvex
