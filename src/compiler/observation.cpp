// What the compiler tells its observer. Every event is built from raw reads
// of the heap: no Ref is taken, nothing is allocated and no error can be
// raised here, so a compilation with an observer writes the very image that
// one without writes. The reads are checked against the object area, since
// an error can arrive while an operation is half done.
#include "compiler/compilerContext.h"
#include "compiler/opcodes.h"
#include "symbols/dictionary.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tarvex {

namespace {

// ---- raw reads ----------------------------------------------------------------

Cell cellOf(Ref ref)
{
    if (ref.slot < firstHandleSlot || ref.slot > lastHandleSlot) return 0;
    return readHeapWord(ref.slot);
}

// An object header inside the used object area.
bool isObject(Cell cell)
{
    return cell >= objectAreaStart && (cell & 1) == 0 &&
           static_cast<std::uint32_t>(cell) < static_cast<std::uint32_t>(objectAreaStart) + heapUsed() &&
           (readHeapByte(cell) & headerBit) != 0;
}

// The element count of an array object, 0 for anything else.
std::uint16_t arrayCount(Cell cell)
{
    if (!isObject(cell) || !isArray(cell)) return 0;
    std::uint16_t count = elementCount(cell);
    // Never read past the object area, whatever the count says.
    std::uint32_t end = dataStart(cell) + static_cast<std::uint32_t>(count) * elementSize(elementKind(cell));
    if (end > static_cast<std::uint32_t>(objectAreaStart) + heapUsed()) return 0;
    return count;
}

// The bytes of a byte array (a name or a string), empty for anything else.
std::string textOf(Cell cell)
{
    std::string text;
    std::uint16_t count = arrayCount(cell);
    if (count == 0 || elementKind(cell) != kindByte) return text;
    std::uint16_t data = dataStart(cell);
    for (std::uint16_t i = 0; i < count; ++i) {
        text.push_back(static_cast<char>(readHeapByte(static_cast<std::uint16_t>(data + i))));
    }
    return text;
}

// Element [index] of a Cell array, 0 when there is none.
Cell elementOf(Cell array, std::uint16_t index)
{
    if (index >= arrayCount(array) || elementKind(array) != kindCell) return 0;
    return readHeapWord(static_cast<std::uint16_t>(dataStart(array) + 2 * index));
}

std::string nameOf(Ref name) { return textOf(cellOf(name)); }

// The text of the token at [position]: an identifier's name, a dictionary
// word; empty for a literal and past the last token.
std::string tokenText(const CompilerContext& context, std::uint16_t position)
{
    std::uint16_t token = tokenAt(context, position);
    if (isIdentifierToken(token)) return textOf(elementOf(cellOf(context.line.objects), objectIndex(token)));
    std::string text;
    if (isDictionaryToken(token)) {
        BoundedBuffer<std::uint8_t> name = entryName(token);
        for (std::size_t i = 0; i < name.size(); ++i) text.push_back(static_cast<char>(name[i]));
    }
    return text;
}

// The source place of the token at [position]; past the last token, the
// place where the statement ends.
SourcePoint placeOf(const CompilerContext& context, std::uint16_t position)
{
    if (position < context.places.starts.size()) return context.places.starts[position];
    return context.places.end;
}

std::uint16_t rawCodeCount(const CompilerContext& context) { return arrayCount(cellOf(context.routine->code)); }

std::uint8_t codeByte(const CompilerContext& context, std::uint16_t index)
{
    Cell code = cellOf(context.routine->code);
    if (index >= arrayCount(code) || elementKind(code) != kindByte) return 0;
    return readHeapByte(static_cast<std::uint16_t>(dataStart(code) + index));
}

// The single instruction that the code from [start] to [end] consists of.
struct SingleInstruction {
    bool found = false;
    Group group = Group::RET;
    std::int32_t operand = 0;
};

SingleInstruction singleInstruction(const CompilerContext& context, std::uint16_t start, std::uint16_t end)
{
    SingleInstruction result;
    if (start >= end || end > rawCodeCount(context)) return result;
    std::uint8_t opcode = codeByte(context, start);
    if (start + instructionLength(opcode) != end) return result;
    result.found = true;
    result.group = groupOf(opcode);
    result.operand = decodeOperand(opcode, [&context, start](std::uint16_t offset) {
        return codeByte(context, static_cast<std::uint16_t>(start + offset));
    });
    return result;
}

// The constant a PUSHC instruction pushes: element [index] of the routine object.
Cell constantOf(const CompilerContext& context, std::int32_t index)
{
    if (index < 1) return 0;
    return elementOf(cellOf(context.routine->object), static_cast<std::uint16_t>(index));
}

bool isFrozenArray(Cell cell)
{
    if (!isObject(cell)) return false;
    std::uint8_t type = typeOf(cell);
    return type >= typeFrozenByteArray && type <= typeFrozenRefArray;
}

// Whether the code from [start] to [end] pushes an array or string built
// from constants (a PUSHC of a frozen array).
bool pushesConstantArray(const CompilerContext& context, std::uint16_t start, std::uint16_t end)
{
    SingleInstruction single = singleInstruction(context, start, end);
    return single.found && single.group == Group::PUSHC && isFrozenArray(constantOf(context, single.operand));
}

// The local names of the innermost routine from [first] on.
std::vector<std::string> localNames(const CompilerContext& context, std::uint16_t first)
{
    std::vector<std::string> names;
    Cell locals = cellOf(context.routine->localNames);
    std::uint16_t count = arrayCount(locals);
    for (std::uint16_t i = first; i < count; ++i) names.push_back(textOf(elementOf(locals, i)));
    return names;
}

std::string routineName(const CompilerContext& context)
{
    if (context.routine->kind == RoutineKind::mainProgram) return {};
    return tokenText(context, 1);
}

void reportFirstError(void* data, std::uint8_t code)
{
    const auto& context = *static_cast<const CompilerContext*>(data);
    DiagnosticEvent event{code, {}, {}, context.lineNumber, {}};
    std::string name;
    if (context.lexing) {
        event.at = context.reader->point();
    } else {
        std::uint16_t position = context.faultPosition != noPosition ? context.faultPosition : context.position;
        event.at = placeOf(context, position);
        name = tokenText(context, position);
        event.name = name;
    }
    context.observer->errorRaised(event);
}

} // namespace

ErrorReporting::ErrorReporting(CompilerContext& context) : saved_(errorWatch), active_(context.observer != nullptr)
{
    if (active_) errorWatch = {reportFirstError, &context};
}

ErrorReporting::~ErrorReporting()
{
    if (active_) errorWatch = saved_;
}

std::uint16_t codeMark(const CompilerContext& context)
{
    return context.observer != nullptr ? rawCodeCount(context) : 0;
}

void observeStatement(CompilerContext& context)
{
    if (context.observer == nullptr) return;
    StatementEvent event{placeOf(context, 0), context.lineNumber, rawCodeCount(context)};
    context.observer->statementBegins(event);
}

void observeBlockCloses(CompilerContext& context)
{
    if (context.observer == nullptr) return;
    BlockCloseEvent event{placeOf(context, context.position), context.lineNumber, rawCodeCount(context)};
    context.observer->blockCloses(event);
}

void observeConstant(CompilerContext& context, std::uint16_t start, std::uint16_t end, std::uint16_t codeOffset)
{
    if (context.observer == nullptr || errorPending()) return;
    ConstantEvent event{placeOf(context, start), placeOf(context, end), codeOffset};
    context.observer->constantEmitted(event);
}

void observeRoutineBegins(CompilerContext& context)
{
    if (context.observer == nullptr) return;
    RoutineState& routine = *context.routine;
    routine.observedName = routineName(context);
    routine.headerPlace = routine.kind == RoutineKind::mainProgram ? SourcePoint{} : placeOf(context, 0);
    std::vector<std::string> parameters = localNames(context, 0);
    RoutineEvent event{};
    event.kind = routine.kind;
    event.name = routine.observedName;
    event.at = routine.headerPlace;
    event.parameters = parameters;
    context.observer->routineBegins(event);
}

void observeRoutineEnds(CompilerContext& context, std::uint16_t params, std::uint16_t closerPosition)
{
    if (context.observer == nullptr) return;
    // The header line is gone by now: its name and place were kept when
    // the routine began.
    const std::string& name = context.routine->observedName;
    SourcePoint at = context.routine->headerPlace;
    std::vector<std::string> all = localNames(context, 0);
    std::size_t split = std::min<std::size_t>(params, all.size());
    // The block ended at a closing word, or else at the end of the input.
    std::string closingWord;
    SourcePoint closedAt = context.reader->point();
    if (isDictionaryToken(tokenAt(context, closerPosition))) {
        closingWord = tokenText(context, closerPosition);
        closedAt = placeOf(context, closerPosition);
    }

    RoutineEvent event{};
    event.kind = context.routine->kind;
    event.name = name;
    event.at = at;
    event.parameters = std::span<const std::string>(all.data(), split);
    event.locals = std::span<const std::string>(all.data() + split, all.size() - split);
    event.codeSize = rawCodeCount(context);
    event.compiled = !errorPending();
    event.closingWord = closingWord;
    event.closedAt = closedAt;
    context.observer->routineEnds(event);
}

void observeGlobal(CompilerContext& context, Ref name, std::uint16_t namePosition, std::uint16_t elementIndex,
                   bool isNew, GlobalUse use)
{
    if (context.observer == nullptr) return;
    std::string text = nameOf(name);
    GlobalEvent event{text, placeOf(context, namePosition), elementIndex, isNew, use};
    context.observer->globalResolved(event);
}

void observeWarning(CompilerContext& context, std::string_view text, Ref name, std::uint16_t namePosition)
{
    if (context.observer == nullptr) return;
    std::string nameText = nameOf(name);
    DiagnosticEvent event{0, text, placeOf(context, namePosition), context.lineNumber, nameText};
    context.observer->warningRaised(event);
}

void observeStore(CompilerContext& context, std::uint16_t namePosition, bool isGlobal, std::uint16_t valueCode,
                  std::uint16_t valueCodeEnd)
{
    if (context.observer == nullptr || errorPending()) return;
    std::string name = tokenText(context, namePosition);
    bool constantArray = valueCode != noPosition && pushesConstantArray(context, valueCode, valueCodeEnd);
    StoreEvent event{name, placeOf(context, namePosition), isGlobal, false, constantArray};
    context.observer->valueStored(event);
}

void observeElementStore(CompilerContext& context, std::uint16_t arrayStart, std::uint16_t arrayEnd,
                         std::uint16_t arrayCode, std::uint16_t arrayCodeEnd)
{
    if (context.observer == nullptr || errorPending()) return;
    SingleInstruction single = singleInstruction(context, arrayCode, arrayCodeEnd);
    std::string name;
    bool isGlobal = false;
    bool constantArray = false;
    if (single.found && (single.group == Group::LOADG || single.group == Group::LOADL) && arrayEnd > arrayStart) {
        // A plain variable, perhaps after "local" or "global": its name is
        // the last token of the array expression.
        name = tokenText(context, static_cast<std::uint16_t>(arrayEnd - 1));
        isGlobal = single.group == Group::LOADG;
    } else if (single.found && single.group == Group::PUSHC) {
        constantArray = isFrozenArray(constantOf(context, single.operand));
    }
    StoreEvent event{name, placeOf(context, arrayStart), isGlobal, true, constantArray};
    context.observer->valueStored(event);
}

void observeForLoop(CompilerContext& context, std::uint16_t variablePosition, bool downward,
                    std::uint16_t stepPosition, std::uint16_t stepCode, std::uint16_t stepCodeEnd)
{
    if (context.observer == nullptr || errorPending()) return;
    std::string variable = tokenText(context, variablePosition);
    ForLoopEvent event{placeOf(context, 0), variable, downward, StepKind::none, downward ? -1 : 1, {}};
    if (stepPosition != noPosition) {
        event.stepAt = placeOf(context, stepPosition);
        event.step = StepKind::computed;
        SingleInstruction single = singleInstruction(context, stepCode, stepCodeEnd);
        if (single.found && single.group == Group::PUSHI) {
            event.step = StepKind::constant;
            event.stepValue = single.operand;
        } else if (single.found && single.group == Group::PUSHC) {
            Cell value = constantOf(context, single.operand);
            if (isObject(value) && typeOf(value) == typeInt32) {
                std::uint16_t data = static_cast<std::uint16_t>(value + boxValueOffset);
                std::uint32_t bits = readHeapWord(data) | (static_cast<std::uint32_t>(readHeapWord(static_cast<std::uint16_t>(data + 2))) << 16);
                event.step = StepKind::constant;
                event.stepValue = static_cast<std::int32_t>(bits);
            }
        }
    }
    context.observer->forLoop(event);
}

} // namespace tarvex
