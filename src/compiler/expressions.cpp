// Expressions: a range of tokens of the current line compiled into stack code
// that leaves one value, or, when the range names no variable and uses only
// foldable built-ins, computed while compiling on the fold stack and emitted
// as one constant. Also names and scopes, and calls.
#include "compiler/bytecode.h"
#include "compiler/compilerContext.h"
#include "eval/builtins.h"
#include "heap/values.h"
#include "symbols/dictionary.h"
#include "support/check.h"

namespace tarvex {

namespace {

constexpr std::uint8_t noOperator = 255;

bool loneOperandShortcut = true;
bool knownLocalShortcut = true;

// The symbol ID of a dictionary token, or keywordId for syntax words and for
// tokens that are not dictionary tokens.
std::uint16_t symbolOfToken(std::uint16_t token)
{
    return isDictionaryToken(token) ? symbolIdOf(token) : keywordId;
}

int bracketDelta(std::uint16_t token)
{
    if (token == idxOpenParen || token == idxOpenBracket) return 1;
    if (token == idxCloseParen || token == idxCloseBracket) return -1;
    return 0;
}

// ---- the fold stack: the tail of the routine object ----
// While an error is pending the fold stack is left alone: its content no
// longer matters, and popping could reach the routine's own elements.

void pushFold(CompilerContext& context, Ref value)
{
    if (value && !errorPending()) appendElement(context.routine->object, value);
    releaseRef(value);
}

[[nodiscard]] Ref popFold(CompilerContext& context)
{
    if (errorPending()) return nullRef;
    std::uint16_t count = elementCount(context.routine->object);
    Ref value = readElement(context.routine->object, static_cast<std::uint16_t>(count - 1));
    // A failure leaves the sticky error pending, which ends the compile.
    (void)resizeArray(context.routine->object, static_cast<std::uint16_t>(count - 1), foldStackSpare, false);
    return value;
}

// The number of fold stack elements built-in [id] takes; [argumentCount] is
// the count pushed for a variable-argument built-in (-1 for a bare name),
// which lies on top of its arguments.
std::uint16_t operandsTaken(std::uint16_t id, std::int16_t argumentCount)
{
    SymbolAttributes attributes = symbolAttributes(id);
    if (attributes.isOperator()) return attributes.isBinary() ? 2 : 1;
    if (attributes.hasVariableArguments()) return argumentCount < 0 ? 1 : static_cast<std::uint16_t>(argumentCount + 1);
    return attributes.argumentCount();
}

// Applies built-in [id]: on the fold stack when folding, else as a call.
// Folding never takes operands from below the fold stack's base (the
// routine's constants, boxes and code buffer): a built-in that would, a
// fixed-count one named without arguments, finds its stack empty and
// raises 8 "Illegal array index" as popping an empty stack does.
// A fault of the evaluation concerns the token at [at] (the operator, or the
// built-in's name).
void applyOperation(CompilerContext& context, bool foldable, std::uint16_t at, std::uint16_t id,
                    std::int16_t argumentCount = 0)
{
    if (!foldable) {
        emitBuiltinCall(context, id);
        return;
    }
    if (errorPending()) return;
    std::uint16_t available = static_cast<std::uint16_t>(elementCount(context.routine->object) - context.routine->foldBase);
    if (available < operandsTaken(id, argumentCount)) {
        raiseAt(context, at, errorIllegalIndex);
        return;
    }
    std::uint16_t saved = context.faultPosition;
    context.faultPosition = at;
    evaluateBuiltin(id, context.routine->object);
    context.faultPosition = saved;
}

// Pushes the argument count of a variable-argument built-in.
void pushArgumentCount(CompilerContext& context, bool foldable, std::int16_t count)
{
    if (foldable) {
        pushFold(context, newInteger(count));
    } else {
        emitInstruction(context, Group::PUSHI, count);
    }
}

// Counts one active compileExpression for as long as it lives.
class ExpressionDepth {
public:
    explicit ExpressionDepth(CompilerContext& context) : context_(context) { ++context_.activeExpressions; }
    ~ExpressionDepth() { --context_.activeExpressions; }
    ExpressionDepth(const ExpressionDepth&) = delete;
    ExpressionDepth& operator=(const ExpressionDepth&) = delete;

private:
    CompilerContext& context_;
};

// Sets the fold stack's base for the outermost folding expression and
// restores the enclosing one afterwards.
class FoldBase {
public:
    FoldBase(CompilerContext& context, bool outermost) : context_(context), saved_(context.routine->foldBase)
    {
        if (outermost) context_.routine->foldBase = elementCount(context_.routine->object);
    }
    ~FoldBase() { context_.routine->foldBase = saved_; }
    FoldBase(const FoldBase&) = delete;
    FoldBase& operator=(const FoldBase&) = delete;

private:
    CompilerContext& context_;
    std::uint16_t saved_;
};

void compileCall(CompilerContext& context, bool foldable, std::uint16_t end, std::uint16_t firstId);

} // namespace

std::uint16_t findToken(const CompilerContext& context, std::uint16_t index, std::uint16_t start, int step)
{
    int depth = 0;
    for (std::uint16_t i = start;; i = static_cast<std::uint16_t>(i + step)) {
        std::uint16_t token = tokenAt(context, i);
        if (token == endToken) return noPosition;
        depth += bracketDelta(token);
        if (token == index && depth == 0) return i;
    }
}

// Walks the range from position while i < end:
//   - stops at the end token, at a closing bracket of an enclosing construct,
//     and at depth 0 at "," "to" "downto" "step" and at an operator whose
//     precedence is not above [level];
//   - notes the lowest binary precedence at depth 0 and whether a bracket
//     opens at depth 0 after the first token (a call or an index suffix);
//   - a binary operator where an operand is expected is read as its prefix
//     form, or raises 18 when it has none.
bool scanExpression(CompilerContext& context, std::uint8_t level, std::uint16_t& end, std::uint8_t& lowest,
                    bool& hasSuffix)
{
    const std::uint16_t start = context.position;
    int depth = 0;
    bool foldable = true;
    bool expectOperand = true;
    lowest = noOperator;
    hasSuffix = false;
    std::uint16_t i = start;
    for (; i < end; ++i) {
        std::uint16_t token = tokenAt(context, i);
        if (!isDictionaryToken(token)) {
            if (token == endToken) break;
            // A name or a literal: no bracket and no operator; a name is
            // never foldable. An operand is expected after it only at the
            // line's first position.
            if (isIdentifierToken(token)) foldable = false;
            expectOperand = i == 0;
            continue;
        }
        int delta = bracketDelta(token);
        int previous = depth;
        depth += delta;
        if (previous == 0 && depth == 1 && i > start) hasSuffix = true;
        if (depth < 0) break;
        if (depth == 0 && (token == idxComma || token == idxTo || token == idxDownto || token == idxStep)) break;
        // After a dictionary token an operand is expected, unless it is a
        // built-in other than an operator at depth 0, or a closing bracket.
        bool operandNext = true;
        std::uint16_t id = symbolIdOf(token);
        if (id != keywordId) {
            SymbolAttributes attributes = symbolAttributes(id);
            if (attributes.isOperator() && depth == 0) {
                if (attributes.isBinary() && expectOperand) {
                    if (!attributes.hasPrefixForm()) {
                        raiseAt(context, i, errorBinaryAsUnary);
                        return true;
                    }
                    id = symbolIdOf(static_cast<std::uint16_t>(token + 1));
                    attributes = symbolAttributes(id);
                }
                std::uint8_t priority = attributes.operatorPriority();
                if (level >= priority) break;
                if (priority < lowest) lowest = priority;
            }
            if (!attributes.isFoldable()) foldable = false;
            if (depth == 0 && !attributes.isOperator()) operandNext = false;
        }
        // A "(" right after a closing bracket or a literal calls a value: the
        // call itself can never be computed while compiling.
        if (token == idxOpenParen && i > start) {
            std::uint16_t before = tokenAt(context, static_cast<std::uint16_t>(i - 1));
            if (before == idxCloseParen || before == idxCloseBracket || isLiteralToken(before)) foldable = false;
        }
        if (i == 0) operandNext = true;
        if (delta == -1) operandNext = false;
        expectOperand = operandNext;
    }
    end = i;
    return foldable;
}

namespace {

// What the scan found out about the expression range being compiled.
struct ExpressionRange {
    std::uint16_t end;
    // Lowest binary precedence at depth 0, noOperator when there is none.
    std::uint8_t lowest;
    bool hasSuffix;
    bool foldable;
    std::uint16_t first;
    std::uint16_t last;
    // The symbol ID of the first token, keywordId when it has none.
    std::uint16_t firstId;
    SymbolAttributes firstAttributes;
};

// Binary operators bind at priorities 1 to 8, the prefix operators at 10: a
// lowest precedence below this one means the range is a chain of binary
// operations.
constexpr std::uint8_t prefixPriority = 10;

// The forms of an expression, in the order they are tried.
enum class ExpressionForm { binary, unary, index, call, bareBuiltin, literal, variable, brackets };

ExpressionForm classify(const CompilerContext& context, const ExpressionRange& range)
{
    if (range.lowest < prefixPriority) return ExpressionForm::binary;
    if (range.firstId != keywordId && range.firstAttributes.isOperator()) return ExpressionForm::unary;
    if (range.last == idxCloseBracket) return ExpressionForm::index;
    if (range.hasSuffix) return ExpressionForm::call;
    if (range.end == context.position + 1 && range.firstId != keywordId) return ExpressionForm::bareBuiltin;
    if (isLiteralToken(range.first)) return ExpressionForm::literal;
    if (isIdentifierToken(range.last)) return ExpressionForm::variable;
    return ExpressionForm::brackets;
}

// operand {op operand} at the lowest precedence found: the operators of this
// level are applied left to right, each after its right operand.
void compileBinary(CompilerContext& context, const ExpressionRange& range)
{
    std::uint16_t op = keywordId;
    std::uint16_t opPosition = 0;
    for (;;) {
        compileExpression(context, !range.foldable, range.lowest, noPosition);
        if (op != keywordId) applyOperation(context, range.foldable, opPosition, op);
        if (context.position >= range.end || errorPending()) break;
        opPosition = context.position;
        op = symbolOfToken(tokenAt(context, context.position));
        ++context.position;
        if (op == keywordId) raiseAt(context, opPosition, errorBinaryExpected);
    }
}

// op operand; a binary operator stands for its prefix form.
void compileUnary(CompilerContext& context, const ExpressionRange& range)
{
    std::uint16_t id = range.firstId;
    const std::uint16_t at = context.position;
    if (range.firstAttributes.isBinary()) {
        if (!range.firstAttributes.hasPrefixForm()) {
            raiseAt(context, at, errorUnaryExpected);
            return;
        }
        id = symbolIdOf(static_cast<std::uint16_t>(range.first + 1));
    }
    ++context.position;
    compileExpression(context, !range.foldable, 0, range.end);
    applyOperation(context, range.foldable, at, id);
}

// array "[" index "]": array, index, indexRead.
void compileIndex(CompilerContext& context, const ExpressionRange& range)
{
    std::uint16_t open = findToken(context, idxOpenBracket, static_cast<std::uint16_t>(range.end - 1), -1);
    if (open == noPosition) {
        raiseError(errorMalformed);
        return;
    }
    compileExpression(context, !range.foldable, 0, open);
    ++context.position;
    compileExpression(context, !range.foldable, 0, static_cast<std::uint16_t>(range.end - 1));
    ++context.position;
    applyOperation(context, range.foldable, open, symbolId::indexRead);
}

// A built-in name without an argument list.
void compileBareBuiltin(CompilerContext& context, const ExpressionRange& range)
{
    if (range.firstAttributes.hasVariableArguments()) pushArgumentCount(context, range.foldable, -1);
    applyOperation(context, range.foldable, context.position, range.firstId, -1);
    ++context.position;
}

// "(" expression ")".
void compileBrackets(CompilerContext& context, const ExpressionRange& range)
{
    ++context.position;
    compileExpression(context, !range.foldable, 0, noPosition);
    ++context.position;
}

// Whether the expression at [start] is its one token, a name or a literal:
// the scan from [start] would stop right after it (at [end], at the end
// token, at a closing bracket, at "," "to" "downto" "step", or at an
// operator whose precedence is not above [level]). Such a range is not
// scanned and classified: it is a variable or a literal. At position 0 the
// scan expects an operand after the first token, so that position is left
// to the general path.
bool isLoneOperand(const CompilerContext& context, std::uint16_t start, std::uint8_t level, std::uint16_t end)
{
    if (start == 0 || end <= start) return false;
    const std::uint16_t first = tokenAt(context, start);
    if (first < firstObjectToken) return false;
    const auto after = static_cast<std::uint16_t>(start + 1);
    if (end == after) return true;
    const std::uint16_t next = tokenAt(context, after);
    if (next == endToken) return true;
    if (!isDictionaryToken(next)) return false;
    if (next == idxCloseParen || next == idxCloseBracket || next == idxComma || next == idxTo ||
        next == idxDownto || next == idxStep) {
        return true;
    }
    const std::uint16_t id = symbolIdOf(next);
    if (id == keywordId) return false;
    const SymbolAttributes attributes = symbolAttributes(id);
    return attributes.isOperator() && level >= attributes.operatorPriority();
}

// A range of one name or literal, as the general path compiles it: a name
// is never foldable, so its value is loaded; a literal goes onto the fold
// stack and is emitted when its value is.
void compileLoneOperand(CompilerContext& context, bool emitValue)
{
    if (errorPending()) return;
    const std::uint16_t start = context.position;
    const auto after = static_cast<std::uint16_t>(start + 1);
    if (isIdentifierToken(tokenAt(context, start))) {
        compileVariableLoad(context, false);
        if (context.position != after) raiseError(errorMalformed);
        return;
    }
    FoldBase foldBase(context, emitValue);
    compileLiteral(context);
    if (context.position != after) raiseError(errorMalformed);
    if (emitValue && !errorPending()) {
        std::uint16_t codeOffset = codeMark(context);
        emitConstant(context, popFold(context));
        observeConstant(context, start, after, codeOffset);
    }
}

// Compiles the expression range at position in the first form that fits
// (classify).
void compileRange(CompilerContext& context, bool emitValue, std::uint8_t level, std::uint16_t end)
{
    ExpressionDepth depth(context);

    const std::uint16_t start = context.position;
    std::uint8_t lowest = noOperator;
    bool hasSuffix = false;
    bool foldable = scanExpression(context, level, end, lowest, hasSuffix);
    if (!foldable) emitValue = true;
    if (context.position == end) raiseError(errorMalformed);
    if (errorPending()) return;
    // A foldable expression whose value is emitted is the outermost of its
    // fold: the fold stack starts above the routine's present elements.
    FoldBase foldBase(context, foldable && emitValue);

    std::uint16_t first = tokenAt(context, context.position);
    std::uint16_t firstId = symbolOfToken(first);
    ExpressionRange range{end,
                          lowest,
                          hasSuffix,
                          foldable,
                          first,
                          tokenAt(context, static_cast<std::uint16_t>(end - 1)),
                          firstId,
                          SymbolAttributes(firstId != keywordId ? attributeByte(firstId) : 0)};

    switch (classify(context, range)) {
    case ExpressionForm::binary: compileBinary(context, range); break;
    case ExpressionForm::unary: compileUnary(context, range); break;
    case ExpressionForm::index: compileIndex(context, range); break;
    case ExpressionForm::call: compileCall(context, foldable, end, firstId); break;
    case ExpressionForm::bareBuiltin: compileBareBuiltin(context, range); break;
    case ExpressionForm::literal: compileLiteral(context); break;
    case ExpressionForm::variable: compileVariableLoad(context, false); break;
    case ExpressionForm::brackets: compileBrackets(context, range); break;
    }

    // After an error both steps do nothing: the error stays the first one
    // and nothing is emitted.
    if (context.position != end) raiseError(errorMalformed);
    if (foldable && emitValue && !errorPending()) {
        std::uint16_t codeOffset = codeMark(context);
        emitConstant(context, popFold(context));
        observeConstant(context, start, end, codeOffset);
    }
}

} // namespace

void setLoneOperandShortcut(bool on) { loneOperandShortcut = on; }
void setKnownLocalShortcut(bool on) { knownLocalShortcut = on; }

// A range of one token takes the short path; it nests nothing, so it is not
// counted among the active expressions.
void compileExpression(CompilerContext& context, bool emitValue, std::uint8_t level, std::uint16_t end)
{
    if (context.activeExpressions >= maxActiveCalls) {
        raiseError(errorOutOfMemory);
        return;
    }
    if (loneOperandShortcut && isLoneOperand(context, context.position, level, end)) {
        compileLoneOperand(context, emitValue);
    } else {
        compileRange(context, emitValue, level, end);
    }
}

namespace {

// Call: the callee, then the arguments in order, then the call.
//   built-in:      args [PUSHI n for a variable count] CALLB id
//   other callee:  callee args CALL 2n+1
// The callee is a built-in when its name stands directly before the "(";
// a plain name is a global routine (LOADG); anything else is an expression
// of its own (a bracketed or indexed value, a prefixed name).
void compileCall(CompilerContext& context, bool foldable, std::uint16_t end, std::uint16_t firstId)
{
    std::uint16_t open = findToken(context, idxOpenParen, static_cast<std::uint16_t>(end - 1), -1);
    if (open == noPosition) {
        raiseError(errorMalformed);
        return;
    }
    bool builtin = open == context.position + 1 && firstId != keywordId;
    if (!builtin && open != context.position + 1) {
        compileExpression(context, !foldable, 0, open);
    } else if (builtin) {
        ++context.position;
    } else {
        compileVariableLoad(context, true, WarningMode::function);
    }
    // scanExpression marks every call of a value as not foldable; a callee
    // that ends in a built-in name before the "(" is malformed.
    TARVEX_CHECK(builtin || !foldable || errorPending(), "compilerLib", 3);

    ++context.position;
    std::int16_t count = 0;
    if (tokenAt(context, context.position) != idxCloseParen) {
        for (;;) {
            ++count;
            compileExpression(context, !foldable, 0, noPosition);
            std::uint16_t token = tokenAt(context, context.position);
            if (token == idxCloseParen || token == endToken || errorPending()) break;
            ++context.position;
        }
    }
    ++context.position;

    if (builtin) {
        SymbolAttributes attributes = symbolAttributes(firstId);
        const std::uint16_t name = static_cast<std::uint16_t>(open - 1);
        if (attributes.hasVariableArguments()) {
            pushArgumentCount(context, foldable, count);
        } else if (count != attributes.argumentCount()) {
            raiseAt(context, name, errorArgumentCount);
        }
        applyOperation(context, foldable, name, firstId, count);
    } else {
        emitInstruction(context, Group::CALL, static_cast<std::int16_t>(2 * count + 1));
    }
}

} // namespace

bool parseScope(CompilerContext& context, bool defaultGlobal)
{
    std::uint16_t token = tokenAt(context, context.position);
    bool top = context.routine->kind == RoutineKind::mainProgram;
    if (!isDictionaryToken(token)) return top || defaultGlobal;
    bool isGlobal;
    if (top) {
        raiseError(errorIllegalPrefix);
        isGlobal = true;
    } else if (defaultGlobal) {
        isGlobal = token != idxLocal;
        if (token != idxLocal && token != idxGlobal) raiseError(errorIllegalPrefix);
    } else {
        isGlobal = token == idxGlobal;
        if (token != idxLocal && token != idxGlobal) raiseError(errorIllegalPrefix);
    }
    ++context.position;
    return isGlobal;
}

std::uint16_t resolveVariable(CompilerContext& context, Ref name, std::uint16_t namePosition, bool isGlobal,
                              GlobalUse use, WarningMode mode)
{
    if (!name) return 0;
    if (!isGlobal) return localIndex(context, name);
    bool isNew = false;
    std::uint16_t index = constantIndex(context, globalBox(context, name, mode, namePosition, isNew));
    if (!errorPending()) observeGlobal(context, name, namePosition, index, isNew, use);
    return index;
}

std::uint16_t localIndex(CompilerContext& context, Ref name)
{
    Cell nameCell = refCell(name);
    const Ref names = context.routine->localNames;
    std::uint16_t count = elementCount(names);
    std::uint16_t found = findCellElement(names, count, nameCell);
    if (found < count) return found;
    appendElement(names, name);
    return count;
}

// The way through a handle takes the slot at the head of the free list for
// the name and gives it back before anything else is allocated, so the free
// list and every heap byte end as they began; a collection in between finds
// the name anyway (the token line's objects hold it). Reading the name's Cell
// where it lies therefore leaves the heap as that way does, wherever that way
// would only read: the handle is available and the name is found.
bool knownLocalAt(const CompilerContext& context, std::uint16_t position, std::uint16_t& index)
{
    if (!knownLocalShortcut) return false;
    const std::uint16_t token = tokenAt(context, position);
    if (!isIdentifierToken(token) || errorPending() || freeHandleHead() == 0) return false;
    std::uint16_t objects = 0;
    std::uint16_t objectCount = 0;
    if (!arrayPlace(context.line.objects, kindCell, objects, objectCount)) return false;
    const std::uint16_t object = objectIndex(token);
    if (object >= objectCount) return false;
    const Cell nameCell = readHeapWord(static_cast<std::uint16_t>(objects + 2 * object));
    std::uint16_t names = 0;
    std::uint16_t count = 0;
    if (!arrayPlace(context.routine->localNames, kindCell, names, count)) return false;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (readHeapWord(static_cast<std::uint16_t>(names + 2 * i)) == nameCell) {
            index = i;
            return true;
        }
    }
    return false;
}

void compileVariableLoad(CompilerContext& context, bool defaultGlobal, WarningMode mode)
{
    bool isGlobal = parseScope(context, defaultGlobal);
    std::uint16_t namePosition = context.position;
    std::uint16_t local = 0;
    if (!isGlobal && knownLocalAt(context, namePosition, local)) {
        ++context.position;
        emitLoad(context, local, false);
        return;
    }
    Ref name = expectIdentifier(context, context.position);
    ++context.position;
    GlobalUse use = mode == WarningMode::none ? GlobalUse::read : GlobalUse::call;
    emitLoad(context, resolveVariable(context, name, namePosition, isGlobal, use, mode), isGlobal);
    releaseRef(name);
}

void compileLiteral(CompilerContext& context)
{
    std::uint16_t token = tokenAt(context, context.position);
    pushFold(context, readElement(context.line.objects, objectIndex(token)));
    ++context.position;
}

} // namespace tarvex
