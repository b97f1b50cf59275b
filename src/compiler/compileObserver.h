// The compile observer: a passive listener that the compiler tells what it
// sees while it compiles — each statement and each line that closes a block,
// each routine, each global name it resolves, each constant it computes, each
// store into a variable, each counting loop, the warnings and the error —
// with the true place in the source file. Tools (the checker, an
// annotated listing) build on these events instead of on tarvexc's printed
// lines.
//
// Attaching an observer changes nothing the compiler does: no event is built
// without one, and building an event only reads the heap. In return an
// observer must not touch the heap or the compiler from inside an event:
// every event arrives in the middle of a compilation (an error even from
// inside the heap operation that raised it), where an allocation or a
// released handle would change the image. The texts and lists an event
// carries are valid only during the call; copy what you keep.
#pragma once

#include "front/sourceReader.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvex {

enum class RoutineKind : std::uint8_t { mainProgram, function, procedure };

// A statement is about to be compiled (a line or a ':' part of one that is
// neither empty nor a block-closing word).
struct StatementEvent {
    SourcePoint at;              // its first token
    std::uint16_t lineNumber;    // the compiler's line counter: what tarvexc prints
    std::uint16_t codeOffset;    // where its code begins in the current routine's code buffer
};

// A line that begins with a block-closing word ("next", "loop", "else",
// "elseif", "endif", "end") ends the block before it. The code of the line
// itself (a loop's jump back, an "until" condition, the jump over the rest of
// an if-chain, an "elseif" condition) begins at codeOffset.
struct BlockCloseEvent {
    SourcePoint at;              // the closing word
    std::uint16_t lineNumber;    // the compiler's line counter
    std::uint16_t codeOffset;    // the code buffer's count when the block ended
};

// A routine begins (after its header line) or ends (after its closing line).
struct RoutineEvent {
    RoutineKind kind;
    std::string_view name;                  // empty for the main program
    SourcePoint at;                         // the header's first token; the file's start for the main program
    std::span<const std::string> parameters;
    // routineEnds only: the other local names in slot order (after the
    // parameters), the code size, whether the routine compiled without an
    // error, and the word that closed its block ("end" for a routine; for
    // the main program a stray closing word at its top level, such as
    // "endif", after which nothing more is read) with its place. The word is
    // empty when the input ended.
    std::span<const std::string> locals;
    std::uint16_t codeSize = 0;
    bool compiled = false;
    std::string_view closingWord;
    SourcePoint closedAt;
};

enum class GlobalUse : std::uint8_t { read, write, call, definition };

// A global name was resolved to its global box.
struct GlobalEvent {
    std::string_view name;
    SourcePoint at;
    // The routine object element through which the current routine's code
    // reaches the box (LOADG/STOREG operand); 0 for a definition, whose
    // routine is stored in the box directly.
    std::uint16_t elementIndex;
    bool isNew;                  // the first reference to the name in the script
    GlobalUse use;
};

// A value is stored: into a variable (x = v, a "for" or "catch" variable) or
// into an element of an array (a[i] = v).
struct StoreEvent {
    // The variable, or for an element store the variable that holds the
    // array; empty when the array is not a plain variable.
    std::string_view name;
    SourcePoint at;              // the target's name (or the array expression)
    bool isGlobal;
    bool element;
    // Variable store: the value is an array or string made of constants,
    // built while compiling and frozen into the image. Element store: the
    // array itself is such a constant.
    bool constantArray;
};

// An expression was computed while compiling and its value emitted as one
// PUSHI or PUSHC instruction (a literal alone counts as well).
struct ConstantEvent {
    SourcePoint from;            // the expression's first token
    // Where the token after the expression begins, or where the statement
    // ends: the expression's text lies before it, perhaps with blanks.
    SourcePoint to;
    std::uint16_t codeOffset;    // the instruction that pushes the value
};

enum class StepKind : std::uint8_t { none, constant, computed };

// A "for" loop's header has been compiled.
struct ForLoopEvent {
    SourcePoint at;              // the word "for"
    std::string_view variable;
    bool downward;               // "downto"
    StepKind step;
    std::int32_t stepValue;      // the step when it is a constant
    SourcePoint stepAt;          // the step expression, when there is one
};

// A warning or the error.
struct DiagnosticEvent {
    std::uint8_t code;           // the error code; 0 for a warning
    std::string_view text;       // the warning's text; empty for an error
    SourcePoint at;              // the true place of the fault
    std::uint16_t lineNumber;    // the line tarvexc prints with it
    // The name concerned: the called routine of a warning; for an error the
    // token at the fault (a name of the script, a built-in or a keyword),
    // empty when it is a literal or the statement's end.
    std::string_view name;
    // A warning about a call of an undeclared routine: whether the call
    // expects a value (a function) rather than none (a procedure).
    bool functionCall = false;
};

class CompileObserver {
public:
    virtual ~CompileObserver() = default;

    // The header line was rejected; nothing is compiled.
    virtual void headerRejected(std::string_view /*message*/, const SourcePoint& /*at*/) {}
    virtual void routineBegins(const RoutineEvent&) {}
    virtual void routineEnds(const RoutineEvent&) {}
    virtual void statementBegins(const StatementEvent&) {}
    virtual void blockCloses(const BlockCloseEvent&) {}
    virtual void constantEmitted(const ConstantEvent&) {}
    virtual void globalResolved(const GlobalEvent&) {}
    virtual void valueStored(const StoreEvent&) {}
    virtual void forLoop(const ForLoopEvent&) {}
    virtual void warningRaised(const DiagnosticEvent&) {}
    // The first error of the compilation, at the moment it is raised (only
    // the first one counts; tarvexc reports the same one).
    virtual void errorRaised(const DiagnosticEvent&) {}
};

} // namespace tarvex
