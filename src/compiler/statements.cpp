// Statements: one token line each. The structured statements read the lines
// of their blocks themselves and finish on the line of their closing word.
#include "compiler/bytecode.h"
#include "compiler/compilerContext.h"
#include "heap/values.h"
#include "symbols/dictionary.h"

namespace tarvex {

namespace {

// A built-in name: a dictionary word that carries a symbol ID.
bool isBuiltinName(std::uint16_t token) { return isDictionaryToken(token) && symbolIdOf(token) != keywordId; }

// Compiles a whole expression up to its natural end and emits its value.
void compileValue(CompilerContext& context) { compileExpression(context, true, 0, noPosition); }

// "return" expr   (main program and functions)    expr; RET 1
// "return"        (procedures)                    RET 0
void compileReturn(CompilerContext& context)
{
    context.position = 1;
    if (context.routine->kind == RoutineKind::procedure) {
        emitInstruction(context, Group::RET, 0);
    } else {
        compileValue(context);
        emitInstruction(context, Group::RET, 1);
    }
    expectLineEnd(context, context.position);
}

// ["local" | "global"] name "=": the variable that an assignment or a "for"
// loop stores into. Gives its load/store operand and sets [isGlobal] and
// [namePosition] (the name's token).
std::uint16_t compileTarget(CompilerContext& context, bool& isGlobal, std::uint16_t& namePosition)
{
    isGlobal = parseScope(context, false);
    namePosition = context.position;
    std::uint16_t local = 0;
    if (!isGlobal && knownLocalAt(context, namePosition, local)) {
        ++context.position;
        expectToken(context, context.position, idxEquals, errorEqualsExpected);
        ++context.position;
        return local;
    }
    Ref name = expectIdentifier(context, context.position);
    ++context.position;
    expectToken(context, context.position, idxEquals, errorEqualsExpected);
    ++context.position;
    std::uint16_t index = resolveVariable(context, name, namePosition, isGlobal, GlobalUse::write);
    releaseRef(name);
    return index;
}

// The rest of a loop's keyword line, the loop's block with its own scope
// for breaks, and the closing word [closer] ([code] when another word or the
// end of the input ends the block); position is left after the closing word.
void compileLoopBody(CompilerContext& context, std::uint16_t closer, ErrorCode code)
{
    expectLineEnd(context, context.position);
    openBreakScope(context);
    nextLine(context);
    compileBlock(context);
    expectToken(context, context.position, closer, code);
    ++context.position;
}

// "break": a JMP placeholder, pointed past the innermost loop when it closes,
// or at the end of the routine outside any loop.
void compileBreak(CompilerContext& context)
{
    context.position = 1;
    expectLineEnd(context, context.position);
    emitBreakPlaceholder(context);
}

// "catch" name: a catch point.
//        CALLB 29 (catchValue); store name
// After a run-time error the device resumes at the next catch point of the
// routine, which then stores the error instead.
void compileCatch(CompilerContext& context)
{
    context.position = 1;
    bool isGlobal = parseScope(context, false);
    std::uint16_t namePosition = context.position;
    Ref name = expectIdentifier(context, context.position);
    ++context.position;
    std::uint16_t index = resolveVariable(context, name, namePosition, isGlobal, GlobalUse::write);
    releaseRef(name);
    emitBuiltinCall(context, symbolId::catchValue);
    emitStore(context, index, isGlobal);
    expectLineEnd(context, context.position);
    observeStore(context, namePosition, isGlobal);
}

// "for" v "=" a ("to" | "downto") b ["step" s], block, "next"
//
//        a
//        JMP S
//    L:  load v; s (or PUSHI 1 / PUSHI -1); CALLB "+"
//    S:  store v; load v; b; CALLB "<=" (to) or ">=" (downto)
//        JMPF E
//        block
//        JMPB L
//    E:
// The limit and the step are evaluated on every pass; the direction word
// alone chooses the comparison.
void compileFor(CompilerContext& context)
{
    context.position = 1;
    bool isGlobal = false;
    std::uint16_t namePosition = 0;
    std::uint16_t index = compileTarget(context, isGlobal, namePosition);

    compileValue(context);
    std::uint16_t startJump = emitForwardJump(context, Group::JMP, 0);
    std::uint16_t loopStart = codeCount(context);

    std::uint16_t direction = tokenAt(context, context.position);
    ++context.position;
    bool upward = direction != idxDownto;
    if (direction != idxTo && direction != idxDownto) {
        raiseAt(context, static_cast<std::uint16_t>(context.position - 1), errorToOrDownto);
    }
    std::uint16_t limitStart = context.position;
    std::uint16_t stepAt = findToken(context, idxStep, context.position, +1);

    emitLoad(context, index, isGlobal);
    std::uint16_t stepEnd = 0;
    std::uint16_t stepCode = codeMark(context);
    if (stepAt == noPosition) {
        emitInstruction(context, Group::PUSHI, upward ? 1 : -1);
    } else {
        context.position = static_cast<std::uint16_t>(stepAt + 1);
        compileValue(context);
        stepEnd = context.position;
    }
    std::uint16_t stepCodeEnd = codeMark(context);
    context.position = limitStart;
    emitBuiltinCall(context, symbolId::plus);

    patchJump(context, startJump, codeCount(context));
    emitStore(context, index, isGlobal);
    emitLoad(context, index, isGlobal);
    compileValue(context);
    emitBuiltinCall(context, upward ? symbolId::lessEqual : symbolId::greaterEqual);
    std::uint16_t exitJump = emitForwardJump(context, Group::JMPF, 0);
    observeStore(context, namePosition, isGlobal);
    observeForLoop(context, namePosition, !upward, stepAt == noPosition ? noPosition : static_cast<std::uint16_t>(stepAt + 1),
                   stepCode, stepCodeEnd);

    if (stepAt != noPosition) context.position = stepEnd;
    compileLoopBody(context, idxNext, errorNextExpected);
    expectLineEnd(context, context.position);

    emitBackwardJump(context, Group::JMPB, loopStart);
    std::uint16_t loopEnd = codeCount(context);
    patchJump(context, exitJump, loopEnd);
    resolveBreaks(context, loopStart, loopEnd);
    ++context.position;
}

// "do" ["while" cond], block, "loop" ["until" stop]
//
//    S:  [cond; JMPF E]
//        block
//        [stop; JMPBF S | JMPB S]
//    E:
void compileDo(CompilerContext& context)
{
    context.position = 1;
    std::uint16_t loopStart = codeCount(context);
    std::uint16_t whileJump = 0;
    if (tokenAt(context, context.position) == idxWhile) {
        ++context.position;
        compileValue(context);
        whileJump = emitForwardJump(context, Group::JMPF, 0);
    }
    compileLoopBody(context, idxLoop, errorLoopExpected);
    if (tokenAt(context, context.position) == idxUntil) {
        ++context.position;
        compileValue(context);
        emitBackwardJump(context, Group::JMPBF, loopStart);
    } else {
        emitBackwardJump(context, Group::JMPB, loopStart);
    }
    std::uint16_t loopEnd = codeCount(context);
    if (whileJump != 0) patchJump(context, whileJump, loopEnd);
    resolveBreaks(context, loopStart, loopEnd);
    expectLineEnd(context, context.position);
}

// "if" c1, block 1, {"elseif" c, block}, ["else", block], "endif"
//
//        c1; JMPF A
//        block 1
//        JMP E            (elseif)
//    A:  c2; JMPF B
//        block 2
//        JMP E            (else)
//    B:  block 3
//    E:
// The pending JMP E instructions form a list threaded through their own
// operands (0 ends it; no operand lies at position 0).
void compileIf(CompilerContext& context)
{
    std::uint16_t falseJump = 0;
    std::uint16_t endJumps = 0;
    std::uint16_t word = idxIf;
    while (word != idxEndif) {
        ++context.position;
        if (word != idxIf) endJumps = emitForwardJump(context, Group::JMP, endJumps);
        if (falseJump != 0) {
            patchJump(context, falseJump, codeCount(context));
            falseJump = 0;
        }
        if (word == idxElse) {
            expectLineEnd(context, context.position);
            nextLine(context);
            compileBlock(context);
            if (tokenAt(context, context.position) != idxEndif) raiseError(errorEndifExpected);
            break;
        }
        if (word != idxIf && word != idxElseif) {
            raiseAt(context, static_cast<std::uint16_t>(context.position - 1), errorElseExpected);
            break;
        }
        compileValue(context);
        falseJump = emitForwardJump(context, Group::JMPF, 0);
        expectLineEnd(context, context.position);
        nextLine(context);
        if (errorPending()) break;
        compileBlock(context);
        word = tokenAt(context, context.position);
    }

    std::uint16_t chainEnd = codeCount(context);
    if (falseJump != 0) patchJump(context, falseJump, chainEnd);
    while (endJumps != 0) {
        std::uint16_t next = readWordAt(context.routine->code, endJumps);
        patchJump(context, endJumps, chainEnd);
        endJumps = next;
    }
    ++context.position;
    expectLineEnd(context, context.position);
}

} // namespace

// Which statement the line holds, by its first token (at position 0, wherever
// position stands: a line left unfinished by an assignment is dispatched again).
void compileStatement(CompilerContext& context)
{
    std::uint16_t first = tokenAt(context, 0);
    if (first == endToken) return;
    if (context.routine->kind == RoutineKind::mainProgram && (first == idxProcedure || first == idxFunction)) {
        compileDefinition(context);
        return;
    }
    switch (first) {
    case idxReturn:
        compileReturn(context);
        return;
    case idxBreak:
        compileBreak(context);
        return;
    case idxCatch:
        compileCatch(context);
        return;
    case idxFor:
        compileFor(context);
        return;
    case idxDo:
        compileDo(context);
        return;
    case idxIf:
        compileIf(context);
        return;
    default:
        break;
    }

    // A call statement names its target and then its arguments after a blank
    // ("p 1, 2", "print x"); anything else is an assignment ("x = 1",
    // "a[i] = 2"). Only "local" counts as a prefix here.
    std::uint16_t p = first == idxLocal ? 1 : 0;
    std::uint16_t name = tokenAt(context, p);
    std::uint16_t next = tokenAt(context, static_cast<std::uint16_t>(p + 1));
    bool blankBeforeNext = blankBeforeToken(context.line, static_cast<std::uint16_t>(p + 1));
    bool isCall = next == endToken ||
                  (blankBeforeNext && ((isIdentifierToken(name) && next != idxEquals && next != idxCloseBracket) ||
                                       isBuiltinName(name)));
    if (isCall) {
        compileCallStatement(context);
    } else {
        compileAssignment(context);
    }
}

// target [arg {"," arg}]
//   the script's routine:   LOADG/LOADL routine; args; CALL 2n
//   a built-in procedure:   args; [PUSHI n]; CALLB id
// The target is global unless written after "local".
void compileCallStatement(CompilerContext& context)
{
    const std::uint16_t targetPosition = context.position;
    std::uint16_t target = tokenAt(context, targetPosition);
    bool builtin = isBuiltinName(target);
    std::uint16_t id = keywordId;
    if (!builtin) {
        compileVariableLoad(context, true, WarningMode::procedure);
    } else {
        ++context.position;
        id = symbolIdOf(target);
        SymbolAttributes attributes = symbolAttributes(id);
        if (attributes.isOperator() || attributes.returnsValue()) {
            raiseAt(context, targetPosition, errorSystemCall);
            return;
        }
    }

    std::int16_t count = 0;
    if (tokenAt(context, context.position) != endToken) {
        for (;;) {
            compileValue(context);
            if (errorPending()) return;
            ++count;
            std::uint16_t token = tokenAt(context, context.position);
            ++context.position;
            if (token == endToken) break;
            if (token != idxComma) {
                raiseAt(context, static_cast<std::uint16_t>(context.position - 1), errorCommaExpected);
                return;
            }
        }
    }

    if (!builtin) {
        emitInstruction(context, Group::CALL, static_cast<std::int16_t>(2 * count));
        return;
    }
    SymbolAttributes attributes = symbolAttributes(id);
    bool variable = attributes.hasVariableArguments();
    std::int16_t expected = variable ? 0 : attributes.argumentCount();
    if (count != expected) {
        if (variable) {
            emitInstruction(context, Group::PUSHI, count);
        } else {
            raiseAt(context, targetPosition, errorArgumentCount);
        }
    }
    emitBuiltinCall(context, id);
}

// ["local" | "global"] name "=" value          value; store name
// array "[" index "]" "=" value                array; index; value; CALLB 11
// The line end is not checked here: a value that stops early leaves the line
// unfinished, and the block dispatches the rest again (which then fails).
void compileAssignment(CompilerContext& context)
{
    std::uint16_t equals = findToken(context, idxEquals, 0, +1);
    if (equals == noPosition) raiseError(errorSyntax);

    if (tokenAt(context, static_cast<std::uint16_t>(equals - 1)) == idxCloseBracket) {
        std::uint16_t open = findToken(context, idxOpenBracket, static_cast<std::uint16_t>(equals - 1), -1);
        if (open == noPosition) {
            raiseError(errorMalformed);
            return;
        }
        std::uint16_t arrayStart = context.position;
        std::uint16_t arrayCode = codeMark(context);
        compileExpression(context, true, 0, open);
        std::uint16_t arrayCodeEnd = codeMark(context);
        ++context.position;
        compileExpression(context, true, 0, static_cast<std::uint16_t>(equals - 1));
        context.position = static_cast<std::uint16_t>(context.position + 2);
        compileValue(context);
        emitBuiltinCall(context, symbolId::indexWrite);
        observeElementStore(context, arrayStart, open, arrayCode, arrayCodeEnd);
        return;
    }

    bool isGlobal = false;
    std::uint16_t namePosition = 0;
    std::uint16_t index = compileTarget(context, isGlobal, namePosition);
    std::uint16_t valueCode = codeMark(context);
    compileValue(context);
    std::uint16_t valueCodeEnd = codeMark(context);
    emitStore(context, index, isGlobal);
    observeStore(context, namePosition, isGlobal, valueCode, valueCodeEnd);
}

} // namespace tarvex
