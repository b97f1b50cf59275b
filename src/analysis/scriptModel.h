// The tools' model of a script: what the checker and the language server
// reason about beyond the compiler's single pass.
//
// buildScriptModel reads the script with the compiler's own rules, statement
// by statement, and keeps going after a bad statement:
//   - tokens with their exact places (line:column and length);
//   - routines with their parameters and local slots in slot order, as the
//     compiler assigns them;
//   - statements with their places, the compiler's line counter and the
//     block they stand in; blocks nested in statements;
//   - every name: resolved to a local slot or a global, read, written,
//     called or defined; built-in names and named constants by their family;
//   - every call: of a built-in or of a script routine, as a statement or in
//     an expression, with its number of arguments;
//   - value kinds where the text tells them (integer, byte string, array,
//     unknown); a routine's name is known by the routines themselves;
//   - per statement the flow facts: whether its code can fail (a call, an
//     index, an operation on values only known when it runs), whether it
//     leaves its block (return, break), whether it is a catch point;
//   - the errors: the first one is the compiler's (code and line counter);
//     after it the model resumes at the next statement and records the
//     errors of later statements, each marked whether it stands on its own
//     or may follow from an earlier one.
//
// tarvexc does not use the model; the tools do, and a test holds the model
// to the compile observer over every corpus script. The model never
// computes constant expressions: a fault that only their value shows
// (division by zero, a value out of range, a type fault while folding) and
// the heap running out are the compiler's alone.
#pragma once

#include "compiler/compileObserver.h"
#include "front/sourceReader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::analysis {

// Indices of routines, blocks, statements and local slots: the model keeps
// reading after an error, so they are not bounded by the heap.
using Index = std::uint32_t;
inline constexpr Index noIndex = 0xFFFFFFFF;

enum class TokenKind : std::uint8_t { dictionary, identifier, literal };
// What a value is where the text tells it: a number, a byte string (a
// string literal), an array made by a builder (char, int, long, vari) or by
// dim, or unknown.
enum class ValueKind : std::uint8_t { unknown, integer, byteString, array };

struct Token {
    TokenKind kind = TokenKind::dictionary;
    // Dictionary tokens: the dictionary index.
    std::uint16_t entry = 0;
    // Identifiers: the name folded to lower case; dictionary tokens: the
    // entry's name; literals: empty.
    std::string name;
    // Literals: the value's kind, its integer value and its bytes.
    ValueKind literalKind = ValueKind::unknown;
    std::int32_t value = 0;
    std::string bytes;
    SourcePoint at;
    std::uint32_t length = 0;
    bool blankBefore = false;
};

enum class StatementKind : std::uint8_t {
    assignment,         // name = value
    elementAssignment,  // array[index] = value
    routineCall,        // a call statement of a script routine (or a value held in a name)
    builtinCall,        // a call statement of a built-in procedure
    returnStatement,
    breakStatement,
    catchPoint,
    forLoop,
    doLoop,
    ifChain,
    definition,         // a procedure or function defined inside the main program
};

struct Statement {
    StatementKind kind = StatementKind::assignment;
    Index routine = 0;
    // The block that holds it (index into ScriptModel::blocks).
    Index block = 0;
    SourcePoint at;
    // The compiler's line counter when the statement begins (what tarvexc prints).
    std::uint16_t lineNumber = 0;
    // Its own code can fail at run time (not counting the blocks it holds).
    bool canFail = false;
    // It holds a call of a script routine or of a device built-in.
    bool calls = false;
    // An error was found in it.
    bool faulty = false;
};

// A sequence of statements: a routine's body, or one block of a loop or an
// if-chain branch.
struct Block {
    Index routine = 0;
    // The statement that holds the block; noIndex for a routine's body.
    Index owner = noIndex;
    std::vector<Index> statements;
};

struct Routine {
    RoutineKind kind = RoutineKind::mainProgram;
    std::string name;
    SourcePoint at;
    std::vector<std::string> parameters;
    // Every local name in slot order: the parameters first.
    std::vector<std::string> slots;
    Index body = 0;
    // The statement that defines it (for the main program: noIndex).
    Index definition = noIndex;
    // Its header and closing line were read without an error.
    bool complete = false;
};

enum class NameRole : std::uint8_t { read, write, call, definition, parameter };

// One name of the script's own, where it stands.
struct NameUse {
    std::string name;
    SourcePoint at;
    std::uint32_t length = 0;
    Index routine = 0;
    Index statement = noIndex;
    bool isGlobal = true;
    // The local slot for a local name.
    Index slot = noIndex;
    NameRole role = NameRole::read;
    // A write: the kind of the value stored, where known.
    ValueKind stored = ValueKind::unknown;
    // A catch point's variable.
    bool catchVariable = false;
    // A "for" loop's variable.
    bool loopVariable = false;
    // Written after "local" or "global".
    bool prefixed = false;
    // A write whose value calls a routine or a built-in: the assignment
    // may be there to make the call.
    bool valueCalls = false;
    // A write whose value is an array written out whole: a string literal
    // ("char") or a builder call (char, int, long, vari), with its number of
    // elements.
    std::string builder;
    std::uint32_t elements = 0;
};

// A call: of a built-in, or of a value named by a script name (a script
// routine, or whatever a variable holds).
struct Call {
    Index routine = 0;
    Index statement = noIndex;
    SourcePoint at;               // the callee's name
    std::uint32_t length = 0;
    std::string callee;           // the name; empty for a computed callee
    bool builtin = false;
    std::uint16_t symbol = 0;     // built-ins: the symbol ID
    bool isGlobal = true;         // script names: resolved as a global
    bool inExpression = false;    // false: a call statement
    bool bare = false;            // a built-in named without an argument list
    std::uint16_t arguments = 0;
};

struct ModelError {
    std::uint8_t code = 0;
    SourcePoint at;
    std::uint16_t lineNumber = 0;
    Index statement = noIndex;
    // The token at the fault (a name, a built-in or a keyword); empty for a
    // literal or the statement's end.
    std::string name;
    // Raised by the lexer: the rest of its line was skipped.
    bool lexical = false;
    // No earlier error can have caused it: the statement and everything the
    // model needed to read it stand on their own.
    bool independent = true;
};

// A comment: '!' where a token could start, to the end of its line.
struct Comment {
    SourcePoint at;
    // It follows a value (a name, a literal, a closing bracket) in its statement.
    bool afterOperand = false;
    // The byte after the '!'.
    char next = 0;
};

// One operand of a binary operation: its kind where the text tells it, or
// the variable it reads (whose kind the script's writes may tell).
struct Operand {
    ValueKind kind = ValueKind::unknown;
    // Index into ScriptModel::names of the variable read; noName otherwise.
    std::uint32_t name = 0xFFFFFFFF;
};

// A binary operation as the device applies it, left to right.
struct Operation {
    SourcePoint at;                // the operator
    std::uint16_t symbol = 0;      // its symbol ID
    std::string text;              // as written
    Operand left;
    Operand right;
    Index statement = noIndex;
};

struct GlobalName {
    std::string name;
    SourcePoint at;               // its first reference
};

struct ScriptModel {
    // The header line was rejected: nothing else is read.
    bool headerRejected = false;
    std::string headerMessage;

    std::vector<Routine> routines;           // the main program first, then in order of definition
    std::vector<Statement> statements;       // in source order
    std::vector<Block> blocks;
    std::vector<NameUse> names;              // in the order the compiler resolves them
    std::vector<Call> calls;
    std::vector<GlobalName> globals;         // in order of first reference
    std::vector<ModelError> errors;          // in source order; the first is the compiler's
    std::vector<Comment> comments;
    std::vector<Operation> operations;
    // The word at the top level of the main program that ended it early
    // ("endif", "next", ...), and its place; empty when the input ended.
    std::string mainCloser;
    SourcePoint mainClosedAt;
};

// Builds the model of [source] (the bytes of a script file).
ScriptModel buildScriptModel(std::string_view source);

} // namespace tarvex::analysis
