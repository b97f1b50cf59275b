// The compile entry, routines and blocks, the global namespace and the token
// checks shared by the statement and expression compilers.
#include "compiler/compiler.h"

#include "compiler/bytecode.h"
#include "compiler/compilerContext.h"
#include "heap/values.h"
#include "symbols/dictionary.h"
#include "symbols/nameMaps.h"

namespace tarvex {

namespace {

// Dictionary indices of the words that close a block; a block ends at a line
// that begins with one of them.
bool isBlockClosingWord(std::uint16_t token)
{
    return token == idxElse || token == idxElseif || token == idxEnd || token == idxEndif || token == idxLoop ||
           token == idxNext;
}


} // namespace

void readStatement(CompilerContext& context)
{
    context.lexing = true;
    lexStatement(*context.reader, context.literalPool, context.line, context.lineNumber,
                 context.observer != nullptr ? &context.places : nullptr);
    context.lexing = false;
}

void raiseAt(CompilerContext& context, std::uint16_t position, std::uint8_t code)
{
    std::uint16_t saved = context.faultPosition;
    context.faultPosition = position;
    raiseError(code);
    context.faultPosition = saved;
}

std::uint16_t nextLine(CompilerContext& context)
{
    std::uint16_t token;
    do {
        context.position = 0;
        releaseTokenLine(context.line);
        readStatement(context);
        token = tokenAt(context, 0);
    } while (token == endToken && context.reader->current() != 0 && !errorPending());
    return token;
}

void expectToken(CompilerContext& context, std::uint16_t position, std::uint16_t index, std::uint8_t code)
{
    if (tokenAt(context, position) != index) raiseAt(context, position, code);
}

void expectLineEnd(CompilerContext& context, std::uint16_t position)
{
    if (tokenAt(context, position) != endToken) raiseAt(context, position, errorLineEnd);
}

Ref expectIdentifier(CompilerContext& context, std::uint16_t position)
{
    std::uint16_t token = tokenAt(context, position);
    if (!isIdentifierToken(token)) raiseAt(context, position, errorIdentifier);
    return readElement(context.line.objects, objectIndex(token));
}

// Looks the name up in the globalTable, inserting it with the value 0 when it
// is absent. A name met for the first time gets a box holding 0, which then
// stands in the table as its value; if that first reference is a call, the
// warning for an undeclared procedure or function is printed.
Ref globalBox(CompilerContext& context, Ref name, WarningMode mode, std::uint16_t namePosition, bool& isNew)
{
    isNew = false;
    if (!name) return nullRef;
    Ref value;
    if (refCell(name) == 0) {
        // Only a failed expectIdentifier (error pending) hands over the
        // small integer 0. As a key it would read as an empty slot and break
        // the map's order, so it gets a fresh box outside the table, as a key
        // that is never found would.
        Ref zero = newSmallInt(0);
        value = newBox(zero);
        releaseRef(zero);
        isNew = true;
    } else {
        Ref zero = newSmallInt(0);
        std::uint16_t slot = mapFindOrInsert(context.globalTable, MapKind::globalTable, name, zero);
        releaseRef(zero);
        if (slot == noSlot) return nullRef;
        auto valueIndex = static_cast<std::uint16_t>(2 * slot + 1);
        value = readElement(context.globalTable, valueIndex);
        if (!value) return nullRef;
        if (typeOf(refCell(value)) == typeSmallInt) {
            Ref box = newBox(value);
            releaseRef(value);
            writeElement(context.globalTable, valueIndex, box);
            value = box;
            isNew = true;
        }
    }
    if (isNew && mode != WarningMode::none) {
        const char* text = mode == WarningMode::function ? "Call of undeclared function" : "Call of undeclared procedure";
        if (context.warnings != nullptr) (*context.warnings)(text, context.lineNumber);
        observeWarning(context, text, name, namePosition, mode == WarningMode::function);
    }
    return value;
}

// Compiles one routine. For a procedure or function the current line is its
// header, keyword at position 0:
//   "procedure" name [param {"," param}]
//   "function" name "(" [param {"," param}] ")"
// followed by the body and an "end" line. The main program is just a block.
void compileRoutine(CompilerContext& context)
{
    RoutineState& routine = *context.routine;
    routine.object = newArray(kindCell, 1, routineObjectSpare);
    routine.code = newArray(kindByte, 1, codeSpare);
    writeElement(routine.object, 0, routine.code);
    openBreakScope(context);

    bool isMain = routine.kind == RoutineKind::mainProgram;
    bool isFunction = routine.kind == RoutineKind::function;
    std::uint16_t params = 0;
    if (!isMain) {
        routine.localNames = newArray(kindCell, 0, localNamesSpare);
        const std::uint16_t keyword = 0;
        Ref name = expectIdentifier(context, keyword + 1);
        context.position = keyword + 2;

        // The routine is stored in its box before its body is compiled, so
        // that it can call itself.
        bool isNew = false;
        Ref box = globalBox(context, name, WarningMode::none, keyword + 1, isNew);
        if (!errorPending()) observeGlobal(context, name, keyword + 1, 0, isNew, GlobalUse::definition);
        releaseRef(name);
        if (!errorPending()) setBoxValue(box, routine.object);
        releaseRef(box);

        if (isFunction) {
            expectToken(context, context.position, idxOpenParen, errorOpenParen);
            ++context.position;
        }
        std::uint16_t token = tokenAt(context, context.position);
        if (token != endToken && token != idxCloseParen) {
            for (;;) {
                Ref parameter = expectIdentifier(context, context.position);
                ++context.position;
                if (parameter) appendElement(routine.localNames, parameter);
                releaseRef(parameter);
                ++params;
                if (params > maxParameters) raiseError(errorArgumentCount);
                token = tokenAt(context, context.position);
                if ((isFunction && token == idxCloseParen) || token == endToken) break;
                expectToken(context, context.position, idxComma, errorCommaExpected);
                ++context.position;
                if (errorPending()) break;
            }
        }
        if (isFunction) {
            expectToken(context, context.position, idxCloseParen, errorCloseParen);
            ++context.position;
        }
        expectLineEnd(context, context.position);
    }
    observeRoutineBegins(context);

    compileBlock(context);
    const std::uint16_t closerPosition = context.position;

    if (!isMain) {
        expectToken(context, context.position, idxEnd, errorEndExpected);
        ++context.position;
        expectLineEnd(context, context.position);
    }
    resolveBreaks(context, 1, codeCount(context));
    std::uint16_t locals = 0;
    if (!isMain) locals = static_cast<std::uint16_t>(elementCount(routine.localNames) - params);
    writeRoutineHeader(context, routine.kind != RoutineKind::procedure, params, locals);
    observeRoutineEnds(context, params, closerPosition);

    releaseRef(routine.localNames);
    releaseRef(routine.code);
    routine.localNames = nullRef;
    routine.code = nullRef;
    if (errorPending()) {
        releaseRef(routine.object);
        routine.object = nullRef;
    } else {
        freezeObject(routine.object);
    }
}

// Compiles statements until a line begins with "else", "elseif", "end",
// "endif", "loop" or "next" (position is left on that word), the input ends,
// or an error is pending.
void compileBlock(CompilerContext& context)
{
    if (context.activeBlocks >= maxActiveCalls) {
        raiseError(errorOutOfMemory);
        return;
    }
    ++context.activeBlocks;
    for (;;) {
        std::uint16_t token = tokenAt(context, context.position);
        if (token == endToken) {
            if (context.reader->current() == 0) break;
            token = nextLine(context);
        }
        if (errorPending()) break;
        if (isBlockClosingWord(token)) {
            observeBlockCloses(context);
            break;
        }
        // A line left unfinished by an assignment is dispatched again with
        // position past 0: that is no new statement.
        if (context.position == 0) observeStatement(context);
        compileStatement(context);
    }
    --context.activeBlocks;
}

// A definition inside the main program compiles into its own routine object,
// which lives on through its global box: push a routine, compile it, pop it.
// The main program's code buffer Ref is given up meanwhile and taken again
// from element 0 afterwards, which keeps the handle slots' order (the free
// list is written into the image).
void compileDefinition(CompilerContext& context)
{
    RoutineState& enclosing = *context.routine;
    releaseRef(enclosing.code);
    enclosing.code = nullRef;

    RoutineState definition(tokenAt(context, 0) == idxProcedure ? RoutineKind::procedure : RoutineKind::function,
                            &enclosing);
    context.routine = &definition;
    compileRoutine(context);
    releaseRef(definition.object);
    context.routine = definition.enclosing;

    enclosing.code = readElement(enclosing.object, 0);
}

Ref compileProgram(SourceReader& reader, Ref literalPool, Ref globalTable, const WarningSink& warnings,
                   CompileObserver* observer)
{
    RoutineState mainProgram(RoutineKind::mainProgram, nullptr);
    CompilerContext context;
    context.reader = &reader;
    context.literalPool = literalPool;
    context.globalTable = globalTable;
    context.warnings = &warnings;
    context.routine = &mainProgram;
    context.observer = observer;
    ErrorReporting errorReporting(context);

    readStatement(context);
    compileRoutine(context);
    releaseTokenLine(context.line);

    if (mainProgram.object && !errorPending()) return mainProgram.object;
    releaseRef(mainProgram.object);
    return newInt16(static_cast<std::int16_t>(context.lineNumber));
}

} // namespace tarvex
