// The compile entry, routines and blocks, the global namespace and the token
// checks shared by the statement and expression compilers.
#include "compiler/compiler.h"

#include "compiler/bytecode.h"
#include "compiler/compilerContext.h"
#include "driver/diagnostics.h"
#include "heap/values.h"
#include "symbols/dictionary.h"
#include "symbols/nameMaps.h"

namespace tarvex {

WarningMode warningMode = WarningMode::none;

namespace {

// Dictionary indices of the words that close a block; a block ends at a line
// that begins with one of them.
bool isBlockClosingWord(std::uint16_t token)
{
    return token == idxElse || token == idxElseif || token == idxEnd || token == idxEndif || token == idxLoop ||
           token == idxNext;
}


} // namespace

std::uint16_t tokenAt(const CompilerContext& context, std::uint16_t position)
{
    return tokenAt(context.line, position);
}

std::uint16_t nextLine(CompilerContext& context)
{
    std::uint16_t token;
    do {
        context.position = 0;
        releaseTokenLine(context.line);
        lexStatement(*context.reader, context.literalPool, context.line, context.lineNumber);
        token = tokenAt(context, 0);
    } while (token == endToken && context.reader->current() != 0 && !errorPending());
    return token;
}

void expectToken(CompilerContext& context, std::uint16_t position, std::uint16_t index, std::uint8_t code)
{
    if (tokenAt(context, position) != index) raiseError(code);
}

void expectLineEnd(CompilerContext& context, std::uint16_t position)
{
    if (tokenAt(context, position) != endToken) raiseError(errorLineEnd);
}

Ref expectIdentifier(CompilerContext& context, std::uint16_t position)
{
    std::uint16_t token = tokenAt(context, position);
    if (!isIdentifierToken(token)) raiseError(errorIdentifier);
    return readElement(context.line.objects, objectIndex(token));
}

// Looks the name up in the globalTable, inserting it with the value 0 when it
// is absent. A name met for the first time gets a box holding 0, which then
// stands in the table as its value; if that first reference is a call, the
// warning for an undeclared procedure or function is printed.
Ref globalBox(CompilerContext& context, Ref name)
{
    if (!name) return nullRef;
    bool isNew = false;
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
    if (isNew && warningMode == WarningMode::function) {
        printWarning("Call of undeclared function", context.lineNumber);
    } else if (isNew && warningMode == WarningMode::procedure) {
        printWarning("Call of undeclared procedure", context.lineNumber);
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
    context.routine = newArray(kindCell, 1, 10);
    context.code = newArray(kindByte, 1, 20);
    context.localNames = nullRef;
    writeElement(context.routine, 0, context.code);
    openBreakScope(context);

    bool isMain = context.kind == RoutineKind::mainProgram;
    bool isFunction = context.kind == RoutineKind::function;
    std::uint16_t params = 0;
    if (!isMain) {
        context.localNames = newArray(kindCell, 0, 5);
        const std::uint16_t keyword = 0;
        Ref name = expectIdentifier(context, keyword + 1);
        context.position = keyword + 2;

        // The routine is stored in its box before its body is compiled, so
        // that it can call itself.
        Ref box = globalBox(context, name);
        releaseRef(name);
        if (!errorPending()) setBoxValue(box, context.routine);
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
                if (parameter) appendElement(context.localNames, parameter);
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

    compileBlock(context);

    if (!isMain) {
        expectToken(context, context.position, idxEnd, errorEndExpected);
        ++context.position;
        expectLineEnd(context, context.position);
    }
    resolveBreaks(context, 1, codeCount(context));
    std::uint16_t locals = 0;
    if (!isMain) locals = static_cast<std::uint16_t>(elementCount(context.localNames) - params);
    writeRoutineHeader(context, context.kind != RoutineKind::procedure, params, locals);

    releaseRef(context.localNames);
    releaseRef(context.code);
    context.localNames = nullRef;
    context.code = nullRef;
    if (errorPending()) {
        releaseRef(context.routine);
        context.routine = nullRef;
    } else {
        freezeObject(context.routine);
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
        if (isBlockClosingWord(token)) break;
        compileStatement(context);
    }
    --context.activeBlocks;
}

// A definition inside the main program compiles into its own routine object,
// which lives on through its global box; the main program's code buffer Ref
// is given up meanwhile and taken again from element 0 afterwards.
void compileDefinition(CompilerContext& context)
{
    RoutineKind mainKind = context.kind;
    Ref mainRoutine = context.routine;
    releaseRef(context.code);
    context.code = nullRef;

    context.kind = tokenAt(context, 0) == idxProcedure ? RoutineKind::procedure : RoutineKind::function;
    compileRoutine(context);
    releaseRef(context.routine);

    context.routine = mainRoutine;
    context.code = readElement(context.routine, 0);
    context.kind = mainKind;
}

Ref compileProgram(SourceReader& reader, Ref literalPool, Ref globalTable)
{
    warningMode = WarningMode::none;
    CompilerContext context;
    context.reader = &reader;
    context.literalPool = literalPool;
    context.globalTable = globalTable;
    context.kind = RoutineKind::mainProgram;

    lexStatement(reader, literalPool, context.line, context.lineNumber);
    compileRoutine(context);
    releaseTokenLine(context.line);

    if (context.routine && !errorPending()) return context.routine;
    releaseRef(context.routine);
    return newInt16(static_cast<std::int16_t>(context.lineNumber));
}

} // namespace tarvex
