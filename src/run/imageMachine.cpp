#include "run/imageMachine.h"

#include "compiler/opcodes.h"
#include "driver/diagnostics.h"
#include "eval/builtins.h"
#include "heap/arithmetic.h"
#include "heap/collector.h"
#include "heap/compactor.h"
#include "heap/heap.h"
#include "heap/objectFormat.h"
#include "heap/values.h"
#include "run/runTrace.h"
#include "symbols/dictionary.h"
#include "symbols/symbolIds.h"

#include <algorithm>
#include <cstring>
#include <ostream>

namespace tarvex::run {

namespace {

// The stack array's first capacity, in elements, and the room in bytes it
// asks for beyond one more element when the heap has no room to double it.
constexpr std::uint16_t stackInitialCapacity = 32;
constexpr std::uint16_t stackSpare = 64;

std::int32_t integerOf(Cell cell)
{
    if (isImmediate(cell)) return cell / 2;
    std::uint8_t type = typeOf(cell);
    if (type == typeInt16) return static_cast<std::int16_t>(readHeapWord(static_cast<std::uint16_t>(cell + boxValueOffset)));
    if (type == typeInt32) {
        auto low = readHeapWord(static_cast<std::uint16_t>(cell + boxValueOffset));
        auto high = readHeapWord(static_cast<std::uint16_t>(cell + boxValueOffset + 2));
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16));
    }
    return 0;
}

bool isInteger(Cell cell)
{
    std::uint8_t type = typeOf(cell);
    return type == typeSmallInt || type == typeInt16 || type == typeInt32;
}

bool isByteString(Cell cell) { return isArray(cell) && elementKind(cell) == kindByte; }

// The value of an integer in any of its three forms; false for every other
// value (arrays, boxes), which the dispatcher itself then takes.
bool integerCell(Cell cell, std::int32_t& value)
{
    if (isImmediate(cell)) {
        value = cell >> 1;
        return true;
    }
    const std::uint8_t type = headerType(readHeapByte(cell));
    const auto at = static_cast<std::uint16_t>(cell + boxValueOffset);
    if (type == typeInt16) {
        value = static_cast<std::int16_t>(readHeapWord(at));
        return true;
    }
    if (type != typeInt32) return false;
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(readHeapWord(at)) |
                                      (static_cast<std::uint32_t>(readHeapWord(static_cast<std::uint16_t>(at + 2))) << 16));
    return true;
}

// What the run loop does with a built-in call: the dispatcher's general path,
// or one of the two fast paths for the calls a compute loop makes most.
enum class BuiltinPath : std::uint8_t {
    general,
    // A foldable binary operator: two integers are combined by the
    // arithmetic's own integer rule without handles for the operands.
    binaryOperator,
    indexRead,
};

// One instruction as the run loop executes it, decoded from the routine's
// code once. [fits] is false when the instruction runs past the end of the
// code (its operand is then not read).
struct Instruction {
    Group group = Group::RET;
    std::uint8_t length = 1;
    bool fits = false;
    BuiltinPath path = BuiltinPath::general;
    std::uint8_t arithOp = 0; // the ArithOp of a binaryOperator call
    std::int32_t operand = 0;
};

// Decodes the instruction at [offset] of a routine's code whose
// instructions end before [codeEnd]; [byteAt] gives the code byte at an
// offset.
template <class ByteAt>
Instruction decodeInstruction(ByteAt byteAt, std::uint16_t offset, std::uint16_t codeEnd)
{
    Instruction in;
    const std::uint8_t op = byteAt(offset);
    in.group = groupOf(op);
    in.length = instructionLength(op);
    if (offset + in.length > codeEnd) return in;
    in.fits = true;
    in.operand = decodeOperand(op, [&byteAt, offset](std::size_t k) {
        return byteAt(static_cast<std::uint16_t>(offset + k));
    });
    std::int32_t id = -1;
    if (in.group == Group::CALLB && in.operand >= 0 && in.operand < symbolCount) id = in.operand;
    if (in.group == Group::CALLB2 && in.operand >= 0 && in.operand <= largestInlineOperand)
        id = in.operand + builtinHighBase;
    if (id < 0) return in;
    if (id == symbolId::indexRead) {
        in.path = BuiltinPath::indexRead;
        return in;
    }
    const SymbolAttributes a = symbolAttributes(static_cast<std::uint16_t>(id));
    const int arithOp = binaryArithOp(static_cast<std::uint16_t>(id));
    if (a.isFoldable() && a.isOperator() && a.isBinary() && arithOp >= 0) {
        in.path = BuiltinPath::binaryOperator;
        in.arithOp = static_cast<std::uint8_t>(arithOp);
    }
    return in;
}

std::string bytesOf(Cell cell)
{
    std::string text;
    std::uint16_t n = elementCount(cell);
    std::uint16_t data = dataStart(cell);
    for (std::uint16_t i = 0; i < n; ++i) text += static_cast<char>(readHeapByte(static_cast<std::uint16_t>(data + i)));
    return text;
}

} // namespace

// One active call of a script routine.
struct Frame {
    std::uint16_t base = 0;        // stack index of the routine
    std::uint16_t operandBase = 0; // first operand index
    std::uint16_t slots = 0;       // parameters + other locals
    std::uint16_t pc = 1;          // the next instruction
    std::uint16_t current = 1;     // the instruction being executed
    std::uint16_t codeEnd = 1;     // instructions lie in 1 .. codeEnd - 1
    bool returnsValue = false;
    bool wantsResult = false;
    std::uint16_t routineIndex = 0; // in the routine table
    // The routine's decoded code, indexed by code offset; null when the
    // machine decodes each instruction from the heap (a routine outside the
    // image's list, or after a script wrote into a routine's code).
    const Instruction* code = nullptr;
    // The routine object's element count (it is frozen).
    std::uint16_t elements = 0;
};

class ImageMachine::Impl {
public:
    Impl(const ImageMachine& owner, const std::vector<std::uint8_t>& heapBytes, std::uint16_t root,
         const std::vector<std::uint16_t>& routines, DeviceModel& model, const RunOptions& options,
         std::ostream& output, RunObserver* observer)
        : owner_(owner), model_(model), options_(options), output_(output), observer_(observer),
          imageRoutines_(routines)
    {
        initHeap();
        std::size_t n = std::min<std::size_t>(heapBytes.size(), heapBytes_);
        std::memcpy(heap.memory, heapBytes.data(), n);
        forgetHeapLayout();
        setErrorCode(0);
        root_ = Ref{root};
        // The image's routines in a Cell array, so that collections keep
        // their addresses current and a callee can be named.
        routineTable_ = newArray(kindCell, static_cast<std::uint16_t>(routines.size()), 0);
        for (std::size_t i = 0; i < routines.size(); ++i)
            writeCellElement(routineTable_, static_cast<std::uint16_t>(i), routines[i]);
        stack_ = newArray(kindCell, stackInitialCapacity, 0);
        capacity_ = elementCount(refCell(stack_));
        decoded_.resize(routines.size());
        // Collections slide objects down in their order, so a table in
        // ascending address order stays in it (routineIndexOf still looks
        // at every entry when the search misses).
        routinesAscending_ = std::adjacent_find(routines.begin(), routines.end(),
                                                [](std::uint16_t a, std::uint16_t b) { return a >= b; }) ==
                             routines.end();
    }

    ~Impl()
    {
        releaseRef(stack_);
        releaseRef(routineTable_);
    }

    RunResult run();
    std::string renderValue(Cell cell, int depth = 0) const;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> mainGlobals() const;
    std::vector<FrameView> frames() const;
    bool hasElements(Cell cell) const;
    std::vector<ElementView> elementsOf(Cell cell) const;

private:
    // Offers the instruction about to run to the debugger; false when it
    // ends the run. Kept out of the run loop's code: without a debugger
    // the loop only tests the pointer.
    [[gnu::noinline, gnu::cold]] bool offerStep()
    {
        Frame& f = frames_.back();
        f.current = f.pc;
        if (options_.controller->beforeInstruction(owner_, placeOf(f), frames_.size())) return true;
        return stop("ended by the debugger");
    }
    // Tells the debugger of the error [code] just raised; false when it
    // ends the run.
    [[gnu::noinline, gnu::cold]] bool offerError(std::uint8_t code)
    {
        RaisedError raised{code, willBeCaught(), std::move(raisingCall_), std::move(raisingSource_)};
        raisingCall_.clear();
        raisingSource_.clear();
        if (options_.controller->errorRaised(owner_, raised)) return true;
        return stop("ended by the debugger");
    }
    // Whether a catch point of the current frame or a caller would take an
    // error raised now (what handleError will find).
    bool willBeCaught()
    {
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
            Frame probe = *it;
            if (findCatch(probe, probe.pc)) return true;
        }
        return false;
    }

    // ---- the stack array ----
    // The array's count is its capacity; top_ counts the elements in use.
    // Elements at top_ and above hold 0, so that a collection keeps nothing
    // alive through them.
    std::uint16_t depth() const { return top_; }
    // Where the stack array's elements begin; stale after anything that
    // may allocate or resize.
    std::uint16_t stackData() const { return dataStart(readHeapWord(stack_.slot)); }
    Cell stackCell(std::uint16_t index) const
    {
        return readHeapWord(static_cast<std::uint16_t>(stackData() + 2 * index));
    }
    void setStackCell(std::uint16_t index, Cell cell)
    {
        writeHeapWord(static_cast<std::uint16_t>(stackData() + 2 * index), cell);
    }
    void push(Cell cell)
    {
        if (top_ == capacity_) [[unlikely]] {
            pushGrowing(cell);
            return;
        }
        setStackCell(top_, cell);
        ++top_;
    }
    // push when the stack is full: grows it first (out of line, so that
    // the common push stays small).
    void pushGrowing(Cell cell);
    // Doubles the stack's capacity where the heap surely has room for the
    // doubled array; otherwise grows it by one element with some spare room,
    // as far as the heap has room. [cell], about to be pushed, is held across
    // the collections that may move it. False after raising 1 when not even
    // one element more fits.
    bool growStack(Cell& cell);
    // Gives the stack array as many more elements, up to [limit] in all,
    // as its block holds, in place (no collection); the capacity follows.
    // True when it grew.
    bool takeBlockRoom(std::uint16_t limit)
    {
        Cell s = refCell(stack_);
        const std::uint16_t block = blockSize(s);
        const std::uint16_t before = elementCount(s);
        std::uint16_t count = before;
        while (count < limit && arrayObjectSize(kindCell, count + 1u) <= block) ++count;
        if (count > before && !resizeArray(stack_, count, 0, true)) count = before;
        capacity_ = elementCount(refCell(stack_));
        return count > before;
    }
    // The two operands on top give way to [result]: the state that
    // truncating them and pushing it leaves.
    void replaceTwoOperands(Cell result)
    {
        const std::uint16_t data = stackData();
        writeHeapWord(static_cast<std::uint16_t>(data + 2 * (top_ - 2)), result);
        writeHeapWord(static_cast<std::uint16_t>(data + 2 * (top_ - 1)), 0);
        --top_;
    }
    void pushRef(Ref ref)
    {
        if (!ref) {
            push(0);
            return;
        }
        push(refCell(ref));
    }
    // Drops the elements from [count] on; they hold 0 again.
    void truncate(std::uint16_t count)
    {
        if (count >= top_) return;
        Cell s = readHeapWord(stack_.slot);
        std::uint16_t data = dataStart(s);
        for (std::uint16_t i = count; i < top_; ++i) writeHeapWord(static_cast<std::uint16_t>(data + 2 * i), 0);
        top_ = count;
    }
    // Pops the top operand of the current frame; false (the simulator
    // stops) when the frame has none.
    bool pop(Cell& cell)
    {
        if (top_ <= frames_.back().operandBase) [[unlikely]]
            return stopEmptyStack();
        --top_;
        cell = stackCell(top_);
        setStackCell(top_, 0);
        return true;
    }
    bool needOperands(std::uint16_t n)
    {
        if (depth() < frames_.back().operandBase + n) return stop("the operand stack of the routine is too short");
        return true;
    }

    // ---- code ----
    Cell routineCell(const Frame& f) const { return stackCell(f.base); }
    std::uint16_t codeData(const Frame& f) const
    {
        Cell routine = routineCell(f);
        Cell code = readHeapWord(dataStart(routine));
        return dataStart(code);
    }

    // Reads the header of the routine [routine]; false when it is no
    // routine the machine can run.
    bool readHeader(Cell routine, Frame& f);
    // The decoded code for [f] (whose routine is [routine]), decoding it on
    // the routine's first call; null where the frame decodes from the heap.
    const Instruction* decodedCode(const Frame& f, Cell routine);
    Instruction decodeFromHeap(const Frame& f) const;
    // A script that writes into a byte array that is a routine's code
    // changes what runs: from then on every instruction is decoded from the
    // heap as it stands.
    void noteByteArrayWrite(Cell array);
    std::uint16_t routineIndexOf(Cell routine) const;
    CodePlace placeOf(const Frame& f) const;

    // ---- steps ----
    bool step();
    bool call(std::uint16_t operand);
    bool doReturn(bool withValue);
    bool builtin(std::uint16_t id);
    bool binaryOperator(std::uint8_t op);
    bool indexRead();
    bool otherBuiltin(std::uint16_t id);
    bool assumed(std::uint16_t id, Ref args, Ref& result);
    bool handleError();
    bool findCatch(Frame& f, std::uint16_t from);
    bool jump(std::int32_t target);

    // "; the last N steps called a, b" for the step limit's message, naming
    // the distinct device calls among the last ones remembered.
    std::string recentCallsText() const
    {
        if (recentCalls_.empty()) return "; the last steps called no device built-in";
        std::vector<std::uint16_t> ids;
        for (const auto& [stepNumber, id] : recentCalls_)
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        std::string text = "; the last " + std::to_string(result_.steps - recentCalls_.front().first + 1) +
                           " steps called ";
        for (std::size_t i = 0; i < ids.size(); ++i) text += (i > 0 ? ", " : "") + symbolName(ids[i]);
        return text;
    }

    bool stopEmptyStack();
    bool stop(const std::string& reason)
    {
        if (stopped_) return false;
        stopped_ = true;
        result_.end = RunEnd::stopped;
        result_.reason = reason;
        return false;
    }
    void note(const std::string& text)
    {
        ++result_.notes;
        record(jsonObject({{"event", jsonString("note")}, {"text", jsonString(text)}, placeMembers()}));
        if (options_.strict) stop("--strict: " + text);
    }
    std::pair<std::string, std::string> placeMembers() const
    {
        CodePlace p = placeOf(frames_.back());
        return {"at", placeJson(p)};
    }
    // {"routine": address, "offset": n}, with the source line when the
    // script is known.
    std::string placeJson(const CodePlace& p) const
    {
        std::vector<std::pair<std::string, std::string>> members = {{"routine", std::to_string(p.routine)},
                                                                    {"offset", std::to_string(p.offset)}};
        if (options_.sourceLine) {
            std::uint32_t line = options_.sourceLine(p);
            if (line != 0) members.emplace_back("line", std::to_string(line));
        }
        return jsonObject(members);
    }
    void record(const std::string& text)
    {
        if (observer_ != nullptr) observer_->record(text);
    }

    static constexpr std::size_t heapBytes_ = tarvex::heapBytes;

    const ImageMachine& owner_;
    DeviceModel& model_;
    RunOptions options_;
    std::ostream& output_;
    RunObserver* observer_;
    std::vector<std::uint16_t> imageRoutines_;
    Ref root_;
    Ref routineTable_;
    Ref stack_;
    std::uint16_t top_ = 0;
    std::uint16_t capacity_ = 0;
    std::vector<Frame> frames_;
    // Per routine of the image (by table index): its code decoded once,
    // indexed by code offset (offset 0, the header, unused). Code does not
    // move when the heap does, so the arrays stay valid across collections.
    std::vector<std::vector<Instruction>> decoded_;
    bool decodeFromHeap_ = false;
    // The instruction step() decoded from the heap.
    Instruction decodedHere_;
    bool routinesAscending_ = false;
    // The device calls of the last steps, for naming a loop that the step
    // limit stops: (step, symbol ID), oldest first.
    std::vector<std::pair<std::uint64_t, std::uint16_t>> recentCalls_;
    RunResult result_;
    bool stopped_ = false;
    bool finished_ = false;
    // The device call that raised the pending error, for the debugger.
    std::string raisingCall_;
    std::string raisingSource_;
};

bool ImageMachine::Impl::growStack(Cell& cell)
{
    if (capacity_ == 0xFFFF) {
        raiseError(errorOutOfMemory);
        return false;
    }
    Ref hold = newHandle(cell);
    // Room left in the array's block (after a trimming collection or
    // a growth by one) is taken first, without a collection.
    bool grown = takeBlockRoom(0xFFFF);
    if (!grown) {
        std::uint32_t wanted = std::max<std::uint32_t>(2u * capacity_, stackInitialCapacity);
        auto next = static_cast<std::uint16_t>(std::min<std::uint32_t>(wanted, 0xFFFF));
        // The doubled array must fit at the end of the area as the heap
        // stands, before the collection that growing starts with.
        if (arrayObjectSize(kindCell, next) > static_cast<std::uint32_t>(objectAreaLimit - heapUsed()))
            next = static_cast<std::uint16_t>(capacity_ + 1);
        grown = resizeArray(stack_, next, next == capacity_ + 1 ? stackSpare : 0, true);
        if (grown) capacity_ = next;
    }
    cell = refCell(hold);
    releaseRef(hold);
    return grown;
}

void ImageMachine::Impl::pushGrowing(Cell cell)
{
    if (!growStack(cell)) return;
    setStackCell(top_, cell);
    ++top_;
}

bool ImageMachine::Impl::stopEmptyStack() { return stop("the operand stack of the routine is empty"); }

bool ImageMachine::Impl::readHeader(Cell routine, Frame& f)
{
    if (typeOf(routine) != typeFrozenRefArray || elementCount(routine) == 0) return false;
    f.elements = elementCount(routine);
    Cell code = readHeapWord(dataStart(routine));
    if (isImmediate(code) || !isByteString(code)) return false;
    std::uint16_t n = elementCount(code);
    if (n == 0) return false;
    std::uint16_t data = dataStart(code);
    std::uint8_t h = readHeapByte(data);
    if (!isLongRoutineHeader(h)) {
        RoutineHeaderFields fields = decodeShortRoutineHeader(h);
        f.returnsValue = fields.returnsValue;
        f.slots = static_cast<std::uint16_t>(fields.params + fields.locals);
        f.codeEnd = n;
        f.operandBase = fields.params; // parameters, for the CALL check
        return true;
    }
    if (n < 1 + longFormTrailerBytes) return false;
    std::uint16_t trailer = static_cast<std::uint16_t>(n - (longFormTrailerBytes - 1));
    std::uint16_t params = readHeapByte(static_cast<std::uint16_t>(data + trailer));
    std::uint16_t locals = readHeapWord(static_cast<std::uint16_t>(data + trailer + 1));
    f.returnsValue = h == longHeaderReturnsValue;
    if (params + locals > 0xFFFF) return false;
    f.slots = static_cast<std::uint16_t>(params + locals);
    f.codeEnd = trailer;
    f.operandBase = params;
    return true;
}

std::uint16_t ImageMachine::Impl::routineIndexOf(Cell routine) const
{
    const auto n = static_cast<std::uint16_t>(imageRoutines_.size());
    const std::uint16_t data = dataStart(refCell(routineTable_));
    auto at = [data](std::uint16_t i) { return readHeapWord(static_cast<std::uint16_t>(data + 2 * i)); };
    if (routinesAscending_) {
        std::uint16_t low = 0;
        std::uint16_t high = n;
        while (low < high) {
            const auto middle = static_cast<std::uint16_t>(low + (high - low) / 2);
            if (at(middle) < routine) low = static_cast<std::uint16_t>(middle + 1);
            else high = middle;
        }
        if (low < n && at(low) == routine) return low;
        // Not found: a routine outside the table, or a table whose order a
        // move other than a collection's slide changed; look at every entry.
    }
    for (std::uint16_t i = 0; i < n; ++i)
        if (at(i) == routine) return i;
    return 0xFFFF;
}

const Instruction* ImageMachine::Impl::decodedCode(const Frame& f, Cell routine)
{
    if (decodeFromHeap_ || f.routineIndex >= decoded_.size()) return nullptr;
    std::vector<Instruction>& code = decoded_[f.routineIndex];
    if (code.empty()) {
        const std::uint16_t data = dataStart(readHeapWord(dataStart(routine)));
        auto byteAt = [data](std::uint16_t offset) { return readHeapByte(static_cast<std::uint16_t>(data + offset)); };
        code.resize(std::max<std::size_t>(f.codeEnd, 1));
        for (std::uint16_t p = 1; p < f.codeEnd; ++p) code[p] = decodeInstruction(byteAt, p, f.codeEnd);
    }
    return code.data();
}

Instruction ImageMachine::Impl::decodeFromHeap(const Frame& f) const
{
    const std::uint16_t data = codeData(f);
    return decodeInstruction([data](std::uint16_t offset) { return readHeapByte(static_cast<std::uint16_t>(data + offset)); },
                             f.pc, f.codeEnd);
}

void ImageMachine::Impl::noteByteArrayWrite(Cell array)
{
    if (decodeFromHeap_ || !isByteString(array)) return;
    const std::uint16_t data = dataStart(refCell(routineTable_));
    for (std::size_t i = 0; i < imageRoutines_.size(); ++i) {
        const Cell routine = readHeapWord(static_cast<std::uint16_t>(data + 2 * i));
        if (readHeapWord(dataStart(routine)) != array) continue;
        decodeFromHeap_ = true;
        for (Frame& f : frames_) f.code = nullptr;
        decoded_.clear();
        return;
    }
}

CodePlace ImageMachine::Impl::placeOf(const Frame& f) const
{
    CodePlace p;
    p.routine = f.routineIndex < imageRoutines_.size() ? imageRoutines_[f.routineIndex] : 0;
    p.offset = f.current;
    return p;
}

std::string ImageMachine::Impl::renderValue(Cell cell, int level) const
{
    if (isInteger(cell)) return std::to_string(integerOf(cell));
    std::uint8_t type = typeOf(cell);
    if (isBoxType(type)) return "box";
    if (!isArray(cell)) return "?";
    if (type == typeFrozenRefArray) {
        std::uint16_t index = routineIndexOf(cell);
        if (index != 0xFFFF) {
            auto named = options_.routineNames.find(imageRoutines_[index]);
            if (named != options_.routineNames.end()) return named->second;
            return "routine@" + std::to_string(imageRoutines_[index]);
        }
    }
    std::uint8_t kind = elementKind(cell);
    std::uint16_t n = elementCount(cell);
    std::uint16_t data = dataStart(cell);
    if (kind == kindByte) {
        std::string text = "\"";
        for (std::uint16_t i = 0; i < n; ++i) {
            auto b = readHeapByte(static_cast<std::uint16_t>(data + i));
            if (b == '"' || b == '\\') text += '\\', text += static_cast<char>(b);
            else if (b >= 0x20 && b < 0x7F) text += static_cast<char>(b);
            else {
                static const char hex[] = "0123456789abcdef";
                text += "\\x";
                text += hex[b >> 4];
                text += hex[b & 15];
            }
        }
        return text + "\"";
    }
    std::string text = kind == kindWord ? "int[" : kind == kindLong ? "long[" : "vari[";
    constexpr std::uint16_t shown = 32;
    for (std::uint16_t i = 0; i < n && i < shown; ++i) {
        if (i > 0) text += ", ";
        if (kind == kindWord) text += std::to_string(static_cast<std::int16_t>(readHeapWord(static_cast<std::uint16_t>(data + 2 * i))));
        else if (kind == kindLong) {
            auto low = readHeapWord(static_cast<std::uint16_t>(data + 4 * i));
            auto high = readHeapWord(static_cast<std::uint16_t>(data + 4 * i + 2));
            text += std::to_string(static_cast<std::int32_t>(low | (static_cast<std::uint32_t>(high) << 16)));
        } else if (level >= 3)
            text += "...";
        else
            text += renderValue(readHeapWord(static_cast<std::uint16_t>(data + 2 * i)), level + 1);
    }
    if (n > shown) text += ", ...";
    return text + "]";
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> ImageMachine::Impl::mainGlobals() const
{
    std::vector<std::pair<std::uint16_t, std::uint16_t>> globals;
    Cell main = refCell(root_);
    std::uint16_t n = elementCount(main);
    for (std::uint16_t i = 1; i < n; ++i) {
        Cell element = readHeapWord(static_cast<std::uint16_t>(dataStart(main) + 2 * i));
        if (isImmediate(element) || !isBoxType(typeOf(element))) continue;
        globals.emplace_back(i, readHeapWord(static_cast<std::uint16_t>(element + boxValueOffset)));
    }
    return globals;
}

std::vector<FrameView> ImageMachine::Impl::frames() const
{
    std::vector<FrameView> views;
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        FrameView view;
        view.place = placeOf(*it);
        for (std::uint16_t i = 0; i < it->slots; ++i)
            view.locals.push_back(stackCell(static_cast<std::uint16_t>(it->base + 1 + i)));
        views.push_back(std::move(view));
    }
    return views;
}

bool ImageMachine::Impl::hasElements(Cell cell) const
{
    if (isImmediate(cell) || !isArray(cell)) return false;
    return typeOf(cell) != typeFrozenRefArray || routineIndexOf(cell) == 0xFFFF;
}

std::vector<ElementView> ImageMachine::Impl::elementsOf(Cell cell) const
{
    std::vector<ElementView> elements;
    if (!hasElements(cell)) return elements;
    std::uint8_t kind = elementKind(cell);
    std::uint16_t n = elementCount(cell);
    std::uint16_t data = dataStart(cell);
    for (std::uint16_t i = 0; i < n; ++i) {
        ElementView element;
        if (kind == kindByte) element.text = std::to_string(readHeapByte(static_cast<std::uint16_t>(data + i)));
        else if (kind == kindWord)
            element.text = std::to_string(static_cast<std::int16_t>(readHeapWord(static_cast<std::uint16_t>(data + 2 * i))));
        else if (kind == kindLong) {
            auto low = readHeapWord(static_cast<std::uint16_t>(data + 4 * i));
            auto high = readHeapWord(static_cast<std::uint16_t>(data + 4 * i + 2));
            element.text = std::to_string(static_cast<std::int32_t>(low | (static_cast<std::uint32_t>(high) << 16)));
        } else {
            element.cell = readHeapWord(static_cast<std::uint16_t>(data + 2 * i));
            element.text = renderValue(element.cell);
            element.hasElements = hasElements(element.cell);
        }
        elements.push_back(std::move(element));
    }
    return elements;
}

RunResult ImageMachine::Impl::run()
{
    Frame main;
    Cell mainRoutine = refCell(root_);
    if (!readHeader(mainRoutine, main)) {
        stop("the root object is no routine");
        return result_;
    }
    push(mainRoutine);
    main.base = 0;
    main.routineIndex = routineIndexOf(mainRoutine);
    // The main program has no local slots.
    main.slots = 0;
    main.operandBase = 1;
    main.code = decodedCode(main, mainRoutine);
    frames_.push_back(main);
    result_.peakDepth = 1;
    const std::uint64_t collectionsBefore = collectionCount;
    // A debugger, if any, is asked before each instruction.
    StepController* const controller = options_.controller;
    while (!finished_ && !stopped_) {
        if (result_.steps >= options_.maxSteps) {
            stop("--max-steps " + std::to_string(options_.maxSteps) + " reached" + recentCallsText());
            break;
        }
        if (controller != nullptr) [[unlikely]] {
            if (!offerStep()) break;
        }
        ++result_.steps;
        bool ok = step();
        if (stopped_) break;
        if (errorPending()) {
            if (!handleError()) break;
        } else if (!ok) {
            break;
        }
    }
    if (!stopped_ && result_.end == RunEnd::finished && result_.notes > 0) result_.end = RunEnd::finishedWithNotes;
    if (stopped_ && !frames_.empty()) {
        result_.place = placeOf(frames_.back());
        for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) result_.callStack.push_back(placeOf(*it));
    }
    result_.collections = collectionCount - collectionsBefore;
    std::string how = result_.end == RunEnd::scriptError ? "error"
                      : stopped_                          ? "stopped"
                                                          : "finished";
    std::vector<std::pair<std::string, std::string>> members = {
        {"event", jsonString("end")},
        {"how", jsonString(how)},
        {"steps", std::to_string(result_.steps)},
        {"calls", std::to_string(result_.calls)},
        {"peakDepth", std::to_string(result_.peakDepth)},
        {"collections", std::to_string(result_.collections)},
        {"notes", std::to_string(result_.notes)}};
    if (result_.end == RunEnd::scriptError) members.emplace_back("error", std::to_string(result_.error));
    if (stopped_) members.emplace_back("reason", jsonString(result_.reason));
    record(jsonObject(members));
    return result_;
}

bool ImageMachine::Impl::jump(std::int32_t target)
{
    Frame& f = frames_.back();
    if (target < 1 || target > f.codeEnd) return stop("a jump lands outside the code");
    f.pc = static_cast<std::uint16_t>(target);
    return true;
}

bool ImageMachine::Impl::step()
{
    Frame& f = frames_.back();
    if (f.pc >= f.codeEnd) {
        // Running off the end returns without a value.
        f.current = f.pc;
        return doReturn(false);
    }
    f.current = f.pc;
    // The one place where an instruction is fetched.
    const Instruction& in = f.code != nullptr ? f.code[f.pc] : (decodedHere_ = decodeFromHeap(f));
    if (!in.fits) return stop("an instruction runs past the end of the code");
    const std::int32_t operand = in.operand;
    f.pc = static_cast<std::uint16_t>(f.pc + in.length);
    const std::int32_t end = f.pc;
    // The stack's elements where they lie: no case below allocates or
    // resizes before its last use of [data] (a push that must grow the
    // stack goes through pushGrowing).
    const std::uint16_t data = stackData();
    auto get = [data](std::uint16_t index) { return readHeapWord(static_cast<std::uint16_t>(data + 2 * index)); };
    auto put = [data](std::uint16_t index, Cell value) {
        writeHeapWord(static_cast<std::uint16_t>(data + 2 * index), value);
    };
    // The cases that push leave the value in [pushed] and break out of the
    // switch to the push at its end; those that pop take [cell] off first.
    Cell pushed = 0;
    Cell cell = 0;
    const bool canPop = top_ > f.operandBase;
    auto popHere = [this, &get, &put, &cell]() {
        --top_;
        cell = get(top_);
        put(top_, 0);
    };
    switch (in.group) {
    case Group::RET:
        if (operand != 0 && operand != 1) return stop("RET with an operand other than 0 or 1");
        return doReturn(operand == 1);
    case Group::CALLB:
        if (operand < 0 || operand >= symbolCount) return stop("call of an unknown built-in");
        if (in.path == BuiltinPath::binaryOperator && binaryOperator(in.arithOp)) return true;
        if (in.path == BuiltinPath::indexRead && indexRead()) return true;
        return builtin(static_cast<std::uint16_t>(operand));
    case Group::CALLB2:
        if (operand < 0 || operand > largestInlineOperand) return stop("call of an unknown built-in");
        if (in.path == BuiltinPath::binaryOperator && binaryOperator(in.arithOp)) return true;
        if (in.path == BuiltinPath::indexRead && indexRead()) return true;
        return builtin(static_cast<std::uint16_t>(operand + builtinHighBase));
    case Group::CALL:
        if (operand < 0) return stop("CALL with a negative operand");
        return call(static_cast<std::uint16_t>(operand));
    case Group::LOADL:
    case Group::STOREL: {
        if (operand < 0 || operand >= f.slots) return stop("a local slot the routine does not have");
        auto index = static_cast<std::uint16_t>(f.base + 1 + operand);
        if (in.group == Group::LOADL) {
            pushed = get(index);
            break;
        }
        if (!canPop) [[unlikely]]
            return stopEmptyStack();
        popHere();
        put(index, cell);
        return true;
    }
    case Group::PUSHC:
    case Group::LOADG:
    case Group::STOREG: {
        if (operand < 1 || operand >= f.elements) return stop("an element the routine object does not have");
        const Cell routine = get(f.base);
        const Cell element = readHeapWord(static_cast<std::uint16_t>(dataStart(routine) + 2 * operand));
        if (in.group == Group::PUSHC) {
            pushed = element;
            break;
        }
        if (isImmediate(element) || !isBoxType(typeOf(element))) return stop("a global that is no box");
        if (in.group == Group::LOADG) {
            pushed = readHeapWord(static_cast<std::uint16_t>(element + boxValueOffset));
            break;
        }
        // Popping writes in place: the box stays where it is.
        if (!canPop) [[unlikely]]
            return stopEmptyStack();
        popHere();
        if (typeOf(element) == typeFrozenBox) {
            raiseError(errorTypeFault);
            return true;
        }
        writeHeapWord(static_cast<std::uint16_t>(element + boxValueOffset), cell);
        return true;
    }
    case Group::PUSHI: {
        if (operand >= 0 && operand <= 255) {
            pushed = static_cast<Cell>(operand * 2);
            break;
        }
        push(newIntegerCell(operand));
        return true;
    }
    case Group::JMP: return jump(end + operand);
    case Group::JMPB: return jump(end - operand);
    case Group::JMPF:
    case Group::JMPBF:
    case Group::JMPT:
    case Group::JMPBT: {
        if (!canPop) [[unlikely]]
            return stopEmptyStack();
        popHere();
        Group g = in.group;
        bool onTrue = g == Group::JMPT || g == Group::JMPBT;
        bool backward = g == Group::JMPBF || g == Group::JMPBT;
        bool truth = cell != 0;
        if (truth != onTrue) return true;
        return jump(backward ? end - operand : end + operand);
    }
    }
    if (top_ == capacity_) [[unlikely]] {
        pushGrowing(pushed);
        return true;
    }
    put(top_, pushed);
    ++top_;
    return true;
}

bool ImageMachine::Impl::call(std::uint16_t operand)
{
    std::uint16_t arguments = operand >> 1;
    if (!needOperands(static_cast<std::uint16_t>(arguments + 1))) return false;
    std::uint16_t base = static_cast<std::uint16_t>(depth() - arguments - 1);
    Cell callee = stackCell(base);
    if (typeOf(callee) != typeFrozenRefArray) {
        raiseError(7);
        return true;
    }
    Frame f;
    if (!readHeader(callee, f)) return stop("CALL of a frozen Cell array that holds no routine code (left open)");
    std::uint16_t params = f.operandBase;
    if (operand != 2 * params + (f.returnsValue ? 1 : 0)) {
        raiseError(6);
        return true;
    }
    if (frames_.size() >= options_.maxDepth)
        return stop("call depth limit " + std::to_string(options_.maxDepth) + " reached");
    f.base = base;
    f.wantsResult = (operand & 1) != 0;
    f.routineIndex = routineIndexOf(callee);
    f.code = decodedCode(f, callee);
    // The other locals start at 0.
    for (std::uint16_t i = params; i < f.slots; ++i) {
        push(0);
        if (errorPending()) return true;
    }
    f.operandBase = static_cast<std::uint16_t>(base + 1 + f.slots);
    f.pc = 1;
    f.current = 1;
    frames_.push_back(f);
    ++result_.calls;
    result_.peakDepth = std::max(result_.peakDepth, frames_.size());
    return true;
}

bool ImageMachine::Impl::doReturn(bool withValue)
{
    Frame f = frames_.back();
    Cell value = 0;
    if (withValue && !pop(value)) return false;
    if (frames_.size() == 1) {
        finished_ = true;
        return true;
    }
    Ref hold = newHandle(value);
    truncate(f.base);
    frames_.pop_back();
    if (f.wantsResult) push(f.returnsValue && withValue ? refCell(hold) : 0);
    releaseRef(hold);
    return true;
}

// A foldable binary operator on two integers: the arithmetic's own integer
// rule, and the same allocation as the dispatcher makes (the result in its
// smallest form, made while the operands are still reachable). False, with
// nothing done, for anything else, which the dispatcher takes.
bool ImageMachine::Impl::binaryOperator(std::uint8_t op)
{
    if (top_ < frames_.back().operandBase + 2) return false;
    const auto left = static_cast<std::uint16_t>(stackData() + 2 * (top_ - 2));
    std::int32_t a = 0;
    std::int32_t b = 0;
    if (!integerCell(readHeapWord(static_cast<std::uint16_t>(left + 2)), b) || !integerCell(readHeapWord(left), a))
        return false;
    Cell result = 0;
    std::uint8_t fault = 0;
    if (op > opOr) {
        result = integerComparison(op, a, b) ? 2 : 0;
    } else {
        const auto value = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(integerOperation(op, a, b, fault))));
        // A full heap raises 1 here and the result is 0, as the
        // dispatcher's path pushes it.
        result = newIntegerCell(value);
    }
    replaceTwoOperands(result);
    if (fault != 0) raiseError(fault);
    return true;
}

// An element read with a small index (immediate or 16-bit): the
// dispatcher's readElement, without handles for the index. False, with
// nothing done, for anything else.
bool ImageMachine::Impl::indexRead()
{
    if (top_ < frames_.back().operandBase + 2) return false;
    const std::uint16_t data = stackData();
    const Cell indexCell = readHeapWord(static_cast<std::uint16_t>(data + 2 * (top_ - 1)));
    std::uint16_t index = 0;
    if (isImmediate(indexCell)) index = static_cast<std::uint16_t>(indexCell >> 1);
    else if (typeOf(indexCell) == typeInt16) index = readHeapWord(static_cast<std::uint16_t>(indexCell + boxValueOffset));
    else return false;
    Ref array = newHandle(readHeapWord(static_cast<std::uint16_t>(data + 2 * (top_ - 2))));
    if (!array) return false;
    Ref value = readElement(array, index);
    releaseRef(array);
    // A failed read (8, 9 or 1 raised) gives 0, as on the dispatcher's path.
    const Cell result = value ? refCell(value) : 0;
    releaseRef(value);
    replaceTwoOperands(result);
    return true;
}

bool ImageMachine::Impl::builtin(std::uint16_t id)
{
    SymbolAttributes a = symbolAttributes(id);
    if (id == symbolId::indexRead || a.isFoldable()) {
        std::uint16_t needed = 0;
        if (id == symbolId::indexRead) needed = 2;
        else if (a.isOperator()) needed = a.isBinary() ? 2 : 1;
        else if (a.hasVariableArguments()) {
            if (!needOperands(1)) return false;
            Cell count = stackCell(static_cast<std::uint16_t>(depth() - 1));
            std::int32_t n = integerOf(count);
            needed = static_cast<std::uint16_t>(1 + ((n == -1 || n == 65535) ? 0 : std::max(n, 0)));
        } else
            needed = a.argumentCount();
        if (!needOperands(needed)) return false;
        const BuiltinShape shape = builtinShape(id);
        if (shape.operands == needed && needed <= 2) {
            // Operands the dispatcher takes itself: off the stack as Refs,
            // the second (on top) first, as the dispatcher pops them.
            Ref second = shape.operands >= 1 ? newHandle(stackCell(static_cast<std::uint16_t>(top_ - 1))) : nullRef;
            Ref first = shape.operands >= 2 ? newHandle(stackCell(static_cast<std::uint16_t>(top_ - 2))) : nullRef;
            truncate(static_cast<std::uint16_t>(top_ - needed));
            Ref result = computeBuiltin(id, first, second, nullRef);
            releaseRef(first);
            releaseRef(second);
            if (shape.pushesResult) {
                if (!result) result = newSmallInt(0);
                if (result) push(refCell(result));
            }
            releaseRef(result);
            return true;
        }
        // The dispatcher works on a stack array whose count is its depth:
        // the array gives up its unused elements for the call (its block
        // stays) and takes them back after it, in place.
        // A collection meanwhile may trim the block to the array's size:
        // then the capacity is what the block still holds, and the next push
        // grows it (that growth, not this call, meets a full heap).
        const std::uint16_t capacity = capacity_;
        if (!resizeArray(stack_, top_, 0, false)) return true;
        capacity_ = top_;
        evaluateBuiltin(id, stack_);
        top_ = elementCount(refCell(stack_));
        static_cast<void>(takeBlockRoom(std::max(capacity, top_)));
        return true;
    }
    if (id == symbolId::indexWrite) {
        if (!needOperands(3)) return false;
        std::uint16_t top = depth();
        Ref array = newHandle(stackCell(static_cast<std::uint16_t>(top - 3)));
        Ref index = newHandle(stackCell(static_cast<std::uint16_t>(top - 2)));
        Ref value = newHandle(stackCell(static_cast<std::uint16_t>(top - 1)));
        truncate(static_cast<std::uint16_t>(top - 3));
        noteByteArrayWrite(refCell(array));
        writeElement(array, int16Value(index), value);
        releaseRef(value);
        releaseRef(index);
        releaseRef(array);
        return true;
    }
    if (id == symbolId::catchValue) {
        note("catchValue reached in normal flow: the catch point stores 0");
        push(0);
        return true;
    }
    return otherBuiltin(id);
}

bool ImageMachine::Impl::otherBuiltin(std::uint16_t id)
{
    SymbolAttributes a = symbolAttributes(id);
    std::uint16_t count = 0;
    std::uint16_t taken = 0;
    if (a.hasVariableArguments()) {
        if (!needOperands(1)) return false;
        std::int32_t n = integerOf(stackCell(static_cast<std::uint16_t>(depth() - 1)));
        if (n < 0) return stop("call of " + symbolName(id) + " without an argument count (left open)");
        count = static_cast<std::uint16_t>(n);
        taken = static_cast<std::uint16_t>(count + 1);
    } else {
        count = a.argumentCount();
        taken = count;
    }
    if (!needOperands(taken)) return false;
    // The arguments move into an array of their own.
    Ref args = newArray(kindCell, count, 0);
    if (!args) return true;
    std::uint16_t first = static_cast<std::uint16_t>(depth() - taken);
    for (std::uint16_t i = 0; i < count; ++i)
        writeCellElement(args, i, stackCell(static_cast<std::uint16_t>(first + i)));
    truncate(first);
    for (std::uint16_t i = 0; i < count; ++i) noteByteArrayWrite(readCellElement(args, i));
    ++result_.calls;
    constexpr std::size_t remembered = 32;
    if (recentCalls_.size() == remembered) recentCalls_.erase(recentCalls_.begin());
    recentCalls_.emplace_back(result_.steps, id);

    // Long byte strings show their first bytes in the trace, then "...".
    auto bytesJson = [](Cell c) {
        std::string bytes = bytesOf(c);
        constexpr std::size_t shown = 64;
        if (bytes.size() <= shown) return jsonBytes(bytes);
        std::string text = jsonBytes(bytes.substr(0, shown));
        text.insert(text.size() - 1, "...");
        return text;
    };
    std::string argsJson = "[";
    for (std::uint16_t i = 0; i < count; ++i) {
        if (i > 0) argsJson += ",";
        Cell c = readCellElement(args, i);
        if (isInteger(c)) argsJson += std::to_string(integerOf(c));
        else if (isByteString(c)) argsJson += bytesJson(c);
        else argsJson += jsonString(renderValue(c));
    }
    argsJson += "]";

    const bool wantsValue = a.returnsValue();
    Ref answer;
    std::string source;
    std::string answerJson = "null";
    std::uint8_t raise = 0;
    if (model_.isAssumed(id)) {
        source = "assumed";
        if (!assumed(id, args, answer)) {
            releaseRef(answer);
            releaseRef(args);
            return false;
        }
        if (errorPending()) raise = errorCode();
    } else if (const ModelAnswer* m = model_.next(id)) {
        source = "model";
        switch (m->kind) {
        case ModelAnswer::Kind::none: break;
        case ModelAnswer::Kind::integer: answer = newInteger(m->integer); break;
        case ModelAnswer::Kind::bytes:
            answer = newArray(kindByte, static_cast<std::uint16_t>(m->bytes.size()), 0);
            for (std::size_t i = 0; i < m->bytes.size(); ++i)
                writeByteElement(answer, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(m->bytes[i]));
            break;
        case ModelAnswer::Kind::raise: raise = m->error; break;
        }
    } else {
        source = "default";
    }
    if (answer) {
        Cell c = refCell(answer);
        answerJson = isInteger(c) ? std::to_string(integerOf(c)) : isByteString(c) ? bytesJson(c)
                                                                                  : jsonString(renderValue(c));
    } else if (wantsValue && raise == 0) {
        answerJson = "0";
    }
    std::vector<std::pair<std::string, std::string>> members = {
        {"event", jsonString("call")}, {"name", jsonString(symbolName(id))}, {"args", argsJson}};
    if (raise != 0) members.emplace_back("raise", std::to_string(raise));
    else members.emplace_back("answer", answerJson);
    members.emplace_back("source", jsonString(source));
    members.push_back(placeMembers());
    record(jsonObject(members));
    if (source == "default") note("no model entry for " + symbolName(id) + ": default answer");
    if (raise != 0) {
        if (options_.controller != nullptr) {
            raisingCall_ = symbolName(id) + "(" + argsJson.substr(1, argsJson.size() - 2) + ")";
            raisingSource_ = source;
        }
        raiseError(raise);
    } else if (wantsValue)
        pushRef(answer);
    releaseRef(answer);
    releaseRef(args);
    return true;
}

bool ImageMachine::Impl::assumed(std::uint16_t id, Ref args, Ref& result)
{
    switch (id) {
    case 42:   // print
    case 43: { // sprint
        std::string line;
        std::uint16_t n = elementCount(refCell(args));
        for (std::uint16_t i = 0; i < n; ++i) {
            Cell c = readCellElement(args, i);
            line += isByteString(c) ? bytesOf(c) : renderValue(c);
        }
        if (id == 42) {
            output_ << line << '\n';
            return true;
        }
        if (line.size() > 0xFFFF) {
            raiseError(errorOutOfMemory);
            return true;
        }
        result = newArray(kindByte, static_cast<std::uint16_t>(line.size()), 0);
        for (std::size_t i = 0; i < line.size() && result; ++i)
            writeByteElement(result, static_cast<std::uint16_t>(i), static_cast<std::uint8_t>(line[i]));
        return true;
    }
    case 39: // isarray
        result = newSmallInt(isArray(readCellElement(args, 0)) ? 1 : 0);
        return true;
    case 37: { // size
        Cell c = readCellElement(args, 0);
        if (!isArray(c)) {
            raiseError(errorTypeFault);
            return true;
        }
        result = newInteger(elementCount(c));
        return true;
    }
    case 28: { // throw
        Cell c = readCellElement(args, 0);
        std::int32_t n = isInteger(c) ? integerOf(c) : 0;
        raiseError(n >= 1 && n <= 255 ? static_cast<std::uint8_t>(n) : static_cast<std::uint8_t>(errorValueRange));
        return true;
    }
    case 12: { // dim
        Cell kind = readCellElement(args, 0);
        Cell count = readCellElement(args, 1);
        std::int32_t k = isInteger(kind) ? integerOf(kind) : -1;
        std::int32_t n = isInteger(count) ? integerOf(count) : -1;
        if (k < 0 || k > 3 || n < 0 || n > 0xFFFF) {
            raiseError(errorValueRange);
            return true;
        }
        result = newArray(static_cast<std::uint8_t>(k), static_cast<std::uint16_t>(n), 0);
        return true;
    }
    case 33:   // pop
    case 34: { // top
        Ref array = readElement(args, 0);
        Cell c = refCell(array);
        if (!isArray(c) || (id == 33 && !isWritable(c))) raiseError(errorTypeFault);
        else if (elementCount(c) == 0) raiseError(errorIllegalIndex);
        else {
            auto last = static_cast<std::uint16_t>(elementCount(c) - 1);
            result = readElement(array, last);
            if (id == 33) static_cast<void>(resizeArray(array, last, 0, false)); // a failure raises its error
        }
        releaseRef(array);
        return true;
    }
    case 35: { // copy
        Ref value = readElement(args, 0);
        Cell c = refCell(value);
        if (!isArray(c)) {
            result = value;
            return true;
        }
        std::uint16_t n = elementCount(c);
        result = newArray(elementKind(c), n, 0);
        for (std::uint16_t i = 0; i < n && result && !errorPending(); ++i) {
            Ref element = readElement(value, i);
            writeElement(result, i, element);
            releaseRef(element);
        }
        releaseRef(value);
        return true;
    }
    case 41: // same
        result = newSmallInt(readCellElement(args, 0) == readCellElement(args, 1) ? 1 : 0);
        return true;
    case 32:   // push
    case 36: { // append
        Ref array = readElement(args, 0);
        Ref value = readElement(args, 1);
        if (!isArray(refCell(array)) || !isWritable(refCell(array))) raiseError(errorTypeFault);
        else appendElement(array, value);
        releaseRef(value);
        releaseRef(array);
        return true;
    }
    default: return stop("no reading of " + symbolName(id));
    }
}

// Finds the first catch point at or after [from] in the frame's code: the
// catchValue call followed by the store into the catch variable.
bool ImageMachine::Impl::findCatch(Frame& f, std::uint16_t from)
{
    std::uint16_t code = codeData(f);
    static constexpr std::uint8_t catchCall[2] = {opcodeOf(Group::CALLB, byteOperandForm), symbolId::catchValue};
    // Walk instruction by instruction from the start, so that operand bytes
    // are never taken for opcodes.
    for (std::uint16_t p = 1; p < f.codeEnd;) {
        std::uint8_t op = readHeapByte(static_cast<std::uint16_t>(code + p));
        std::uint8_t length = instructionLength(op);
        if (p >= from && op == catchCall[0] && p + 2 < f.codeEnd &&
            readHeapByte(static_cast<std::uint16_t>(code + p + 1)) == catchCall[1]) {
            Group store = groupOf(readHeapByte(static_cast<std::uint16_t>(code + p + 2)));
            if (store == Group::STOREL || store == Group::STOREG) {
                f.pc = static_cast<std::uint16_t>(p + 2);
                return true;
            }
        }
        p = static_cast<std::uint16_t>(p + length);
    }
    return false;
}

bool ImageMachine::Impl::handleError()
{
    std::uint8_t code = errorCode();
    setErrorCode(0);
    if (options_.controller != nullptr && !offerError(code)) return false;
    Frame failing = frames_.back();
    CodePlace at = placeOf(failing);
    std::vector<CodePlace> callStack;
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) callStack.push_back(placeOf(*it));
    // The failing instruction ends at pc; the caller resumes after its call.
    for (;;) {
        Frame& f = frames_.back();
        if (findCatch(f, f.pc)) {
            truncate(f.operandBase);
            push(static_cast<Cell>(code * 2));
            CodePlace resume = placeOf(f);
            resume.offset = f.pc;
            record(jsonObject({{"event", jsonString("error")},
                               {"error", std::to_string(code)},
                               {"name", jsonString(errorNumberName(code))},
                               {"text", jsonString(errorText(code))},
                               {"at", placeJson(at)},
                               {"caught", placeJson(CodePlace{resume.routine,
                                                              static_cast<std::uint16_t>(resume.offset - 2)})}}));
            // No room left even for the error value: nothing can resume.
            if (errorPending()) return stop("out of memory while resuming at a catch point");
            return true;
        }
        if (frames_.size() == 1) break;
        truncate(f.base);
        frames_.pop_back();
    }
    result_.end = RunEnd::scriptError;
    result_.error = code;
    result_.place = at;
    result_.callStack = callStack;
    record(jsonObject({{"event", jsonString("error")},
                       {"error", std::to_string(code)},
                       {"name", jsonString(errorNumberName(code))},
                       {"text", jsonString(errorText(code))},
                       {"at", placeJson(at)},
                       {"caught", "false"}}));
    finished_ = true;
    return false;
}

ImageMachine::ImageMachine(const std::vector<std::uint8_t>& heapBytes, std::uint16_t root,
                           const std::vector<std::uint16_t>& routines, DeviceModel& model, const RunOptions& options,
                           std::ostream& output, RunObserver* observer)
    : impl_(std::make_unique<Impl>(*this, heapBytes, root, routines, model, options, output, observer))
{
}

ImageMachine::~ImageMachine() = default;

RunResult ImageMachine::run() { return impl_->run(); }

std::string ImageMachine::renderValue(std::uint16_t cell) const { return impl_->renderValue(cell); }

std::vector<std::pair<std::uint16_t, std::uint16_t>> ImageMachine::mainGlobals() const { return impl_->mainGlobals(); }

std::vector<FrameView> ImageMachine::frames() const { return impl_->frames(); }

bool ImageMachine::hasElements(std::uint16_t cell) const { return impl_->hasElements(cell); }

std::vector<ElementView> ImageMachine::elementsOf(std::uint16_t cell) const { return impl_->elementsOf(cell); }

} // namespace tarvex::run
