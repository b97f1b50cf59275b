#include "inspect/imageInspector.h"

#include "compiler/opcodes.h"
#include "heap/heap.h"
#include "heap/imageFormat.h"
#include "heap/objectFormat.h"
#include "heap/objectShape.h"
#include "symbols/dictionary.h"
#include "symbols/symbolIds.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>

namespace tarvex {

namespace {

// ---- formatting helpers ------------------------------------------------------

std::string textf(const char* pattern, auto... args)
{
    char buffer[160];
    int n = std::snprintf(buffer, sizeof buffer, pattern, args...);
    if (n < 0) return {};
    return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

std::string hexByte(std::uint8_t b) { return textf("%02x", static_cast<unsigned>(b)); }

std::string number(std::int32_t v) { return textf("%d", static_cast<int>(v)); }

// A byte string as quoted text: printable ASCII as it is, the usual escapes,
// everything else as \xNN.
std::string quoted(const std::vector<std::uint8_t>& text)
{
    std::string s = "\"";
    for (std::uint8_t b : text) {
        switch (b) {
        case '"': s += "\\\""; break;
        case '\\': s += "\\\\"; break;
        case '\n': s += "\\n"; break;
        case '\r': s += "\\r"; break;
        case '\t': s += "\\t"; break;
        default:
            if (b >= 0x20 && b < 0x7F) s += static_cast<char>(b);
            else s += "\\x" + hexByte(b);
        }
    }
    return s + "\"";
}

// The listing's name of each type nibble (objectFormat.h's ObjectType).
const char* typeName(std::uint8_t type)
{
    static const char* const names[16] = {
        "box",           "weakArray",       "cellArray2",      "cellArray3",
        "byteArray",     "wordArray",       "longArray",       "refArray",
        "smallInt",      "int16Object",     "int32Object",     "frozenBox",
        "frozenByteArray", "frozenWordArray", "frozenLongArray", "frozenRefArray",
    };
    return names[type & 15];
}

// ---- bounded reads of the copied heap ------------------------------------------

// Reads heap addresses from the inspection's own copy of the heap bytes;
// anything outside the copy reads as 0.
struct HeapView {
    const std::vector<std::uint8_t>& bytes;

    bool has(std::uint32_t address, std::uint32_t n) const
    {
        return address >= heapBase && address - heapBase + n <= bytes.size();
    }
    std::uint8_t byte(std::uint32_t address) const
    {
        return has(address, 1) ? bytes[address - heapBase] : 0;
    }
    std::uint16_t word(std::uint32_t address) const
    {
        return static_cast<std::uint16_t>(byte(address) | (byte(address + 1) << 8));
    }
    std::uint32_t longWord(std::uint32_t address) const
    {
        return word(address) | (static_cast<std::uint32_t>(word(address + 2)) << 16);
    }
};

std::uint16_t fileWord(const std::uint8_t* data, std::size_t offset)
{
    return static_cast<std::uint16_t>(data[offset] | (data[offset + 1] << 8));
}

std::uint32_t fileLong(const std::uint8_t* data, std::size_t offset)
{
    return fileWord(data, offset) | (static_cast<std::uint32_t>(fileWord(data, offset + 2)) << 16);
}

bool isHandleSlotAddress(std::uint16_t a)
{
    return a >= firstHandleSlot && a <= lastHandleSlot && a % 2 == 0;
}

// "(518 to 542, even)": where a root may point.
std::string handleSlotRange()
{
    return textf("(%u to %u, even)", static_cast<unsigned>(firstHandleSlot), static_cast<unsigned>(lastHandleSlot));
}

bool isByteArray(const ImageObject& o) { return o.isArray && headerElementKind(o.header) == kindByte; }

const ImageObject* objectAt(const ImageInspection& in, std::uint16_t address)
{
    int i = findObject(in, address);
    return i < 0 ? nullptr : &in.objects[static_cast<std::size_t>(i)];
}

// Element [i] of an object that holds Cells (a box's Cell is its element 0).
Cell cellElement(const ImageInspection& in, const ImageObject& o, std::uint16_t i)
{
    return HeapView{in.heapBytes}.word(static_cast<std::uint32_t>(o.dataStart) + 2u * i);
}

// A stored Cell: an immediate as its number, an object as @address.
std::string renderCell(Cell cell)
{
    if (cell < heapBase) {
        if (cell % 2 != 0) return textf("?%u", static_cast<unsigned>(cell));
        return textf("%u", static_cast<unsigned>(cell / 2));
    }
    return textf("@%u", static_cast<unsigned>(cell));
}

std::vector<std::uint8_t> byteElements(const ImageInspection& in, const ImageObject& o)
{
    HeapView view{in.heapBytes};
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i < o.count; ++i) out.push_back(view.byte(o.dataStart + i));
    return out;
}

// The value of an int16Object or int32Object [o].
std::string integerValue(const ImageInspection& in, const ImageObject& o)
{
    HeapView view{in.heapBytes};
    if (o.type == typeInt16)
        return textf("%d", static_cast<int>(static_cast<std::int16_t>(view.word(o.address + boxValueOffset))));
    return textf("%ld", static_cast<long>(static_cast<std::int32_t>(view.longWord(o.address + boxValueOffset))));
}

// A constant as the code sees it: integers by value, strings as text.
std::string renderValue(const ImageInspection& in, Cell cell)
{
    if (cell < heapBase) return renderCell(cell);
    const ImageObject* o = objectAt(in, cell);
    if (o == nullptr) return renderCell(cell);
    switch (o->type) {
    case typeInt16:
    case typeInt32: return integerValue(in, *o);
    case typeByteArray:
    case typeFrozenByteArray: return quoted(byteElements(in, *o));
    default: return renderCell(cell) + " " + typeName(o->type);
    }
}

// The name of a built-in: its dictionary name, or the compiler's own name
// for the IDs that have none ("-unary" for the prefix minus, which shares its
// name with the binary one). An ID without any name shows as #<id>.
std::string builtinName(int id)
{
    switch (id) {
    case symbolId::negate: return "-unary";
    case symbolId::indexRead: return "indexRead";
    case symbolId::indexWrite: return "indexWrite";
    case symbolId::catchValue: return "catchValue";
    default: break;
    }
    if (id < 0 || id >= symbolCount) return textf("#%d", id);
    std::uint16_t entry = entryOfSymbol(static_cast<std::uint16_t>(id));
    if (entry >= entryCount) return textf("#%d", id);
    BoundedBuffer<std::uint8_t> name = entryName(entry);
    std::string s;
    for (std::size_t i = 0; i < name.size(); ++i) s += static_cast<char>(name[i]);
    return s;
}

// ---- routine disassembly ---------------------------------------------------------
//
// In steps: readRoutineHeader reads byte 0 (and a long form's trailer),
// decodeCode cuts the code into instructions and records where each one
// starts, and renderOperand hands every instruction to the renderer of its
// operand shape (opcodes.h), which gives the operand's text and checks it.
// The listing, the structured disassembly and the image's own checks all run
// through these steps.

// The routine object at [address] when it is one: a frozen refArray with at
// least one element whose element 0 is a byte array.
const ImageObject* codeBufferOf(const ImageInspection& in, std::uint16_t address)
{
    const ImageObject* r = objectAt(in, address);
    if (r == nullptr || r->type != typeFrozenRefArray || r->count == 0) return nullptr;
    const ImageObject* code = objectAt(in, cellElement(in, *r, 0));
    if (code == nullptr || !isByteArray(*code)) return nullptr;
    return code;
}

struct HeaderReading {
    std::string line;       // the listing's header line
    std::string fault;      // what is wrong with the header, or empty
    bool decodable = false; // instructions can be read
    bool longForm = false;
    std::size_t codeEnd = 0; // instructions lie in 1 .. codeEnd - 1
    // The local slots the header gives: parameters, then the other locals.
    unsigned params = 0;
    unsigned locals = 0;
};

// Byte 0 of [code]: the short form's fields, or the long form's marker with
// its fields in the trailer (RET 0, parameters, locals 16-bit) at the end.
HeaderReading readRoutineHeader(const std::vector<std::uint8_t>& code)
{
    HeaderReading r;
    if (code.empty()) {
        r.line = "  header: none";
        r.fault = "the code buffer is empty";
        return r;
    }
    std::uint8_t h = code[0];
    const char* returns = (h & 1) ? "returns a value" : "returns no value";
    r.codeEnd = code.size();
    r.longForm = isLongRoutineHeader(h);
    if (!r.longForm) {
        RoutineHeaderFields fields = decodeShortRoutineHeader(h);
        r.line = textf("  header 0x%02x: %s, %u parameters, %u locals, short form", static_cast<unsigned>(h), returns,
                       static_cast<unsigned>(fields.params), static_cast<unsigned>(fields.locals));
        r.params = fields.params;
        r.locals = fields.locals;
        r.decodable = true;
        return r;
    }
    if (code.size() < 1u + longFormTrailerBytes) {
        r.line = textf("  header 0x%02x: %s, long form", static_cast<unsigned>(h), returns);
        r.fault = "long-form header without its four-byte trailer";
        return r;
    }
    // The trailer's RET 0 is the last instruction; its data bytes follow.
    std::size_t data = code.size() - (longFormTrailerBytes - 1u);
    r.codeEnd = data;
    unsigned params = code[data];
    unsigned locals = code[data + 1] | (code[data + 2] << 8);
    r.line = textf("  header 0x%02x: %s, %u parameters, %u locals, long form", static_cast<unsigned>(h), returns,
                   params, locals);
    if (code[data - 1] != opcodeOf(Group::RET, 0)) r.fault = "the long-form trailer does not start with RET 0 (0x00)";
    r.params = params;
    r.locals = locals;
    r.decodable = true;
    return r;
}

struct Instruction {
    std::uint16_t offset = 0;
    std::uint8_t length = 1;
    Group group = Group::RET;
    std::int32_t operand = 0;
    // The instruction runs past the end of the code (then always the last).
    bool truncated = false;
};

// The instructions of a routine's code and the positions they start at.
struct DecodedCode {
    std::vector<Instruction> instructions;
    // boundary[p]: an instruction starts at p, or p is the end of the code.
    std::vector<bool> boundary;
    std::size_t end = 0;
};

// Cuts code[1 .. end - 1] into instructions.
DecodedCode decodeCode(const std::vector<std::uint8_t>& code, std::size_t end)
{
    DecodedCode d;
    d.end = end;
    d.boundary.assign(end + 1, false);
    for (std::size_t p = 1; p < end;) {
        Instruction ins;
        ins.offset = static_cast<std::uint16_t>(p);
        std::uint8_t op = code[p];
        ins.group = groupOf(op);
        ins.length = instructionLength(op);
        d.boundary[p] = true;
        if (p + ins.length > end) {
            ins.length = static_cast<std::uint8_t>(end - p);
            ins.truncated = true;
            d.instructions.push_back(ins);
            break;
        }
        ins.operand = decodeOperand(op, [&code, p](std::uint32_t offset) { return code[p + offset]; });
        d.instructions.push_back(ins);
        p += ins.length;
    }
    d.boundary[end] = true;
    return d;
}

// What one routine's instructions are checked against.
struct RoutineContext {
    const ImageInspection& in;
    const ImageObject& routine;
    const DecodedCode& decoded;
    // The routine's local slots (0 for the main program, which has none).
    unsigned localSlots = 0;
    bool isMain = false;
};

// An operand as the listing shows it, and the fault it has.
struct RenderedOperand {
    explicit RenderedOperand(std::string shown) : text(std::move(shown)) {}
    std::string text;
    std::string note;
    std::string fault;
};

const char* mnemonic(Group group) { return infoOf(group).name; }

unsigned at(const Instruction& ins) { return static_cast<unsigned>(ins.offset); }

// ---- one renderer per operand shape ----

RenderedOperand renderReturnFlag(const RoutineContext&, const Instruction& ins)
{
    RenderedOperand r{number(ins.operand)};
    if (ins.operand != 0 && ins.operand != 1)
        r.fault = textf("%s at %u with operand %d", mnemonic(ins.group), at(ins), ins.operand);
    return r;
}

RenderedOperand renderBuiltinId(const Instruction& ins, int id, bool high)
{
    RenderedOperand r{builtinName(id)};
    bool outOfGroup = high && (id < builtinHighBase || id > builtinHighLast);
    if (id < 0 || id >= symbolCount || outOfGroup)
        r.fault = textf("call of unknown built-in %d at %u", id, at(ins));
    return r;
}

RenderedOperand renderBuiltin(const RoutineContext&, const Instruction& ins)
{
    return renderBuiltinId(ins, ins.operand, false);
}

RenderedOperand renderBuiltinHigh(const RoutineContext&, const Instruction& ins)
{
    return renderBuiltinId(ins, ins.operand + builtinHighBase, true);
}

RenderedOperand renderCallArguments(const RoutineContext&, const Instruction& ins)
{
    RenderedOperand r{number(ins.operand)};
    if (ins.operand < 0) r.fault = textf("%s at %u with negative operand %d", mnemonic(ins.group), at(ins), ins.operand);
    return r;
}

RenderedOperand renderPlainNumber(const RoutineContext&, const Instruction& ins)
{
    return RenderedOperand{number(ins.operand)};
}

// A local slot must be one the routine's header gives it; the main program
// has none.
RenderedOperand renderLocal(const RoutineContext& c, const Instruction& ins)
{
    RenderedOperand r{number(ins.operand)};
    if (ins.operand >= 0 && static_cast<unsigned>(ins.operand) < c.localSlots) return r;
    if (c.isMain)
        r.fault = textf("%s at %u names local slot %d; the main program has no local slots", mnemonic(ins.group),
                        at(ins), ins.operand);
    else if (c.localSlots == 0)
        r.fault = textf("%s at %u names local slot %d; the routine has no local slots", mnemonic(ins.group), at(ins),
                        ins.operand);
    else
        r.fault = textf("%s at %u names local slot %d; the routine has slots 0 to %u", mnemonic(ins.group), at(ins),
                        ins.operand, c.localSlots - 1);
    return r;
}

// An element of the routine object: constants and global boxes live there
// from element 1 on (element 0 is the code).
bool namesElement(const RoutineContext& c, const Instruction& ins, RenderedOperand& r)
{
    if (ins.operand >= 1 && ins.operand < c.routine.count) return true;
    r.fault = textf("%s at %u names element %d; the routine has elements 1 to %u", mnemonic(ins.group), at(ins),
                    ins.operand, static_cast<unsigned>(c.routine.count) - 1);
    return false;
}

RenderedOperand renderConstant(const RoutineContext& c, const Instruction& ins)
{
    RenderedOperand r{number(ins.operand)};
    if (namesElement(c, ins, r))
        r.note = renderValue(c.in, cellElement(c.in, c.routine, static_cast<std::uint16_t>(ins.operand)));
    return r;
}

RenderedOperand renderGlobal(const RoutineContext& c, const Instruction& ins)
{
    RenderedOperand r{number(ins.operand)};
    if (!namesElement(c, ins, r)) return r;
    const ImageObject* box = objectAt(c.in, cellElement(c.in, c.routine, static_cast<std::uint16_t>(ins.operand)));
    if (box == nullptr || !isBoxType(box->type))
        r.fault = textf("%s at %u names element %d, which is no global box", mnemonic(ins.group), at(ins),
                        ins.operand);
    return r;
}

// A jump shows its target; the target must start an instruction or be the
// end of the code.
RenderedOperand renderJump(const RoutineContext& c, const Instruction& ins, bool backward)
{
    std::int32_t end = ins.offset + ins.length;
    std::int32_t target = backward ? end - ins.operand : end + ins.operand;
    RenderedOperand r{number(target)};
    unsigned codeEnd = static_cast<unsigned>(c.decoded.end);
    if (target < 1 || target > static_cast<std::int32_t>(codeEnd))
        r.fault = textf("jump at %u lands on %d, outside the code (1 to %u)", at(ins), target, codeEnd);
    else if (!c.decoded.boundary[static_cast<std::size_t>(target)])
        r.fault = textf("jump at %u lands on %d, inside an instruction", at(ins), target);
    return r;
}

RenderedOperand renderOperand(const RoutineContext& c, const Instruction& ins)
{
    if (ins.truncated) {
        RenderedOperand r{"(truncated)"};
        r.fault = textf("the instruction at %u runs past the end of the code", at(ins));
        return r;
    }
    switch (infoOf(ins.group).shape) {
    case OperandShape::returnFlag: return renderReturnFlag(c, ins);
    case OperandShape::builtin: return renderBuiltin(c, ins);
    case OperandShape::builtinHigh: return renderBuiltinHigh(c, ins);
    case OperandShape::callArguments: return renderCallArguments(c, ins);
    case OperandShape::local: return renderLocal(c, ins);
    case OperandShape::constant: return renderConstant(c, ins);
    case OperandShape::global: return renderGlobal(c, ins);
    case OperandShape::integer: return renderPlainNumber(c, ins);
    case OperandShape::jumpForward: return renderJump(c, ins, false);
    case OperandShape::jumpBackward: return renderJump(c, ins, true);
    }
    return RenderedOperand{number(ins.operand)};
}

// A routine's code, its header and its instructions rendered and checked.
struct RoutineListing {
    std::vector<std::uint8_t> code;
    HeaderReading header;
    std::vector<ListedInstruction> instructions;
};

// Fills [listing] for the routine at [address]; gives false when [address] is
// no routine object.
bool listRoutineCode(const ImageInspection& in, std::uint16_t address, RoutineListing& listing)
{
    const ImageObject* routine = objectAt(in, address);
    const ImageObject* codeObject = codeBufferOf(in, address);
    if (routine == nullptr || codeObject == nullptr) return false;
    listing.code = byteElements(in, *codeObject);
    listing.header = readRoutineHeader(listing.code);
    if (!listing.header.decodable) return true;
    DecodedCode decoded = decodeCode(listing.code, listing.header.codeEnd);
    const bool isMain = address == in.mainRoutine;
    RoutineContext context{in, *routine, decoded, isMain ? 0u : listing.header.params + listing.header.locals, isMain};
    for (const Instruction& ins : decoded.instructions) {
        RenderedOperand operand = renderOperand(context, ins);
        ListedInstruction listed;
        listed.offset = ins.offset;
        listed.bytes.assign(listing.code.begin() + ins.offset, listing.code.begin() + ins.offset + ins.length);
        listed.mnemonic = mnemonic(ins.group);
        listed.operand = std::move(operand.text);
        listed.note = std::move(operand.note);
        listed.fault = std::move(operand.fault);
        listing.instructions.push_back(std::move(listed));
    }
    return true;
}

// Disassembles the routine at [address] into [text] (when not null) and adds
// its faults, each prefixed with the routine's address, to [faults].
void disassemble(const ImageInspection& in, std::uint16_t address, std::string* text,
                 std::vector<std::string>& faults, RoutineAnnotator* annotator = nullptr)
{
    RoutineAnnotator plain;
    if (annotator == nullptr) annotator = &plain;
    RoutineListing listing;
    if (!listRoutineCode(in, address, listing)) return;
    std::string prefix = textf("routine @%u: ", static_cast<unsigned>(address));
    auto fault = [&](const std::string& message) {
        if (message.empty()) return;
        faults.push_back(prefix + message);
        if (text != nullptr) *text += "        ; fault: " + message + "\n";
    };
    auto line = [&](const std::string& s) {
        if (text != nullptr) *text += s + "\n";
    };
    auto lines = [&](const std::string& s) {
        if (text != nullptr) *text += s;
    };

    line(listing.header.line);
    fault(listing.header.fault);
    if (listing.header.decodable) lines(annotator->afterHeader());
    for (const ListedInstruction& ins : listing.instructions) {
        lines(annotator->before(ins));
        std::string raw;
        for (std::uint8_t b : ins.bytes) {
            if (!raw.empty()) raw += ' ';
            raw += hexByte(b);
        }
        std::string comment = annotator->comment(ins);
        std::string operand = comment.empty() ? ins.operand : ins.operand + "  ; " + comment;
        line(textf("    %5u  %-9s %-7s %s", static_cast<unsigned>(ins.offset), raw.c_str(), ins.mnemonic.c_str(),
                   operand.c_str()));
        fault(ins.fault);
    }
    if (listing.header.decodable) lines(annotator->atEnd());
    if (listing.header.decodable && listing.header.longForm) {
        const std::vector<std::uint8_t>& code = listing.code;
        std::size_t t = listing.header.codeEnd;
        line(textf("    %5u  %02x %02x %02x  trailer", static_cast<unsigned>(t), static_cast<unsigned>(code[t]),
                   static_cast<unsigned>(code[t + 1]), static_cast<unsigned>(code[t + 2])));
    }
}

// ---- checks of the heap --------------------------------------------------------

// Walks the object area from its start to heapUsed bytes later, recording
// every object and stopping at the first one that cannot be read. Each
// object's shape is read by readObjectShape (objectShape.h), which the heap
// check shares; every field is read through the bounded view and checked
// against the end of the area before it is used.
void walkObjects(ImageInspection& in)
{
    HeapView view{in.heapBytes};
    std::uint32_t end = objectAreaStart + static_cast<std::uint32_t>(in.framing.heapUsed);
    std::uint32_t a = objectAreaStart;
    auto fault = [&](const std::string& message) { in.faults.push_back(textf("object @%u: ", a) + message); };
    while (a < end) {
        const ObjectShape shape = readObjectShape(view, a, end);
        switch (shape.fault) {
        case ShapeFault::none:
        case ShapeFault::badBlockSize:
            break;
        case ShapeFault::headerPastEnd:
            fault("the header runs past the end of the object area");
            return;
        case ShapeFault::noHeader:
            fault(textf("no object header here (byte 0x%02x)", static_cast<unsigned>(shape.header)));
            return;
        case ShapeFault::smallIntType:
            fault(textf("type %u (small integer) is never stored in a header", static_cast<unsigned>(typeSmallInt)));
            return;
        case ShapeFault::longCountPastEnd:
            fault("the long count runs past the end of the object area");
            return;
        case ShapeFault::sizePastEnd:
            fault(textf("%s with %u elements needs %u bytes, past the end of the object area (heapUsed %u)",
                        typeName(shape.type), static_cast<unsigned>(shape.count), shape.size,
                        static_cast<unsigned>(in.framing.heapUsed)));
            return;
        case ShapeFault::blockWordPastEnd:
            fault("the spare-room block size runs past the end of the object area");
            return;
        }
        const std::uint8_t h = shape.header;
        const bool longForm = shape.longForm;
        ImageObject o;
        o.address = static_cast<std::uint16_t>(a);
        o.header = h;
        o.type = shape.type;
        o.isArray = shape.isArray;
        o.elementSize = elementSizeOfKind(headerElementKind(h));
        o.count = shape.count;
        o.dataStart = static_cast<std::uint16_t>(shape.dataStart);
        if (h & spareBit) fault("spare room left in an image (spareBit set)");
        if (shape.fault == ShapeFault::badBlockSize) {
            fault(textf("block size %u does not fit the object (%u bytes) and the object area", shape.block, shape.size));
            return;
        }
        const std::uint32_t block = shape.block;
        o.objectSize = static_cast<std::uint16_t>(shape.size);
        o.blockSize = static_cast<std::uint16_t>(block);
        if (h & markBit) fault("mark bit set in an image");
        if (o.isArray && longForm) {
            if (o.count < longFormMinimumCount)
                fault(textf("long form with count %u (below %u)", static_cast<unsigned>(o.count),
                            static_cast<unsigned>(longFormMinimumCount)));
            if (view.byte(a + countCopyOffset) != (o.count & 0xFF))
                fault(textf("byte 1 of a long-form array is %u, not the low byte of its count",
                             static_cast<unsigned>(view.byte(a + countCopyOffset))));
        }
        if (!o.isArray) {
            if (longForm) fault("long-count bit set on an object that is no array");
            if (view.byte(a + 1) != 0) fault("byte 1 of a box or integer object is not 0");
        }
        if (isByteArray(o) && o.count % 2 == 1 && view.byte(o.dataStart + o.count) != 0)
            fault("the padding byte after the last element is not 0");
        in.objects.push_back(o);
        a += block;
    }
}

// A fault text when [cell] is neither an immediate nor the address of an
// object; empty otherwise.
std::string cellFault(const ImageInspection& in, Cell cell)
{
    if (cell < heapBase) return cell % 2 == 0 ? std::string() : textf("odd value %u below %u", cell, heapBase);
    if (findObject(in, cell) < 0) return textf("%u, which is no object address", cell);
    return {};
}

void checkCells(ImageInspection& in)
{
    for (const ImageObject& o : in.objects) {
        if (!holdsCells(o.type)) continue;
        if (!o.isArray) {
            std::string f = cellFault(in, cellElement(in, o, 0));
            if (!f.empty()) in.faults.push_back(textf("object @%u: holds ", o.address) + f);
        } else {
            for (std::uint16_t i = 0; i < o.count; ++i) {
                std::string f = cellFault(in, cellElement(in, o, i));
                if (!f.empty())
                    in.faults.push_back(textf("object @%u: element %u holds ", o.address, static_cast<unsigned>(i)) + f);
            }
        }
    }
}

// The free list: slots chained from freeHandleHead, ending with 0. Marks
// the free slots in [isFree] (index = slot number).
void checkHandleSlots(ImageInspection& in, bool (&isFree)[handleSlotCount])
{
    HeapView view{in.heapBytes};
    std::uint16_t link = view.word(freeHandleHeadAddress);
    for (int steps = 0; link != 0; ++steps) {
        if (!isHandleSlotAddress(link)) {
            in.faults.push_back(textf("free handle list: link %u is not a handle slot", link));
            break;
        }
        int slot = (link - firstHandleSlot) / 2;
        if (isFree[slot]) {
            in.faults.push_back(textf("free handle list: runs in a cycle at slot %u", link));
            break;
        }
        isFree[slot] = true;
        link = view.word(link);
    }
    for (int i = 0; i < handleSlotCount; ++i) {
        if (isFree[i]) continue;
        std::uint16_t slot = static_cast<std::uint16_t>(firstHandleSlot + 2 * i);
        std::string f = cellFault(in, view.word(slot));
        if (!f.empty()) in.faults.push_back(textf("handle slot %u: holds ", slot) + f);
    }
}

// An image holds no garbage: every object is reachable from a used handle
// slot through boxes and Cell arrays (weak arrays do not keep their targets).
void checkReachable(ImageInspection& in, const bool (&isFree)[handleSlotCount])
{
    HeapView view{in.heapBytes};
    std::vector<bool> reached(in.objects.size(), false);
    std::vector<std::size_t> pending;
    auto reach = [&](Cell cell) {
        int i = cell >= objectAreaStart ? findObject(in, cell) : -1;
        if (i >= 0 && !reached[static_cast<std::size_t>(i)]) {
            reached[static_cast<std::size_t>(i)] = true;
            pending.push_back(static_cast<std::size_t>(i));
        }
    };
    for (int i = 0; i < handleSlotCount; ++i)
        if (!isFree[i]) reach(view.word(static_cast<std::uint32_t>(firstHandleSlot + 2 * i)));
    while (!pending.empty()) {
        const ImageObject& o = in.objects[pending.back()];
        pending.pop_back();
        // A box's Cell is its element 0, and its count is 1.
        if (holdsStrongCells(o.type))
            for (std::uint16_t e = 0; e < o.count; ++e) reach(cellElement(in, o, e));
    }
    for (std::size_t i = 0; i < in.objects.size(); ++i)
        if (!reached[i])
            in.faults.push_back(textf("object @%u: not reachable from any handle slot (garbage in an image)",
                                      static_cast<unsigned>(in.objects[i].address)));
}

void checkRoot(ImageInspection& in, const bool (&isFree)[handleSlotCount])
{
    std::uint16_t root = in.framing.root;
    if (!isHandleSlotAddress(root)) {
        in.faults.push_back(textf("root %u is not a handle slot ", root) + handleSlotRange());
        return;
    }
    if (isFree[(root - firstHandleSlot) / 2]) {
        in.faults.push_back(textf("root slot %u is on the free list", root));
        return;
    }
    Cell cell = HeapView{in.heapBytes}.word(root);
    if (cell < objectAreaStart || findObject(in, cell) < 0) {
        in.faults.push_back(textf("root slot %u holds %u, which is no object address", root, cell));
        return;
    }
    if (codeBufferOf(in, cell) == nullptr) {
        in.faults.push_back(textf("root object @%u is not a routine (frozen refArray with code at element 0)", cell));
        return;
    }
    in.mainRoutine = cell;
}

// The routines of an image: the root's routine and every routine held in a
// global box that a routine refers to, found transitively, as the device
// finds them when it calls. A folded constant can look like a routine (a
// frozen Cell array such as vari(char(1), 2) starts with a byte array), so
// routines are not recognised by their shape alone.
void collectRoutines(ImageInspection& in)
{
    if (in.mainRoutine == 0) return;
    std::vector<std::uint16_t> work{in.mainRoutine};
    std::vector<std::uint16_t> found{in.mainRoutine};
    while (!work.empty()) {
        const ImageObject* routine = objectAt(in, work.back());
        work.pop_back();
        for (std::uint16_t i = 1; routine != nullptr && i < routine->count; ++i) {
            const ImageObject* box = objectAt(in, cellElement(in, *routine, i));
            if (box == nullptr || !isBoxType(box->type)) continue;
            Cell value = cellElement(in, *box, 0);
            if (codeBufferOf(in, value) == nullptr) continue;
            if (std::find(found.begin(), found.end(), value) != found.end()) continue;
            found.push_back(value);
            work.push_back(value);
        }
    }
    std::sort(found.begin(), found.end());
    in.routines = found;
}

} // namespace

// ---- public operations -------------------------------------------------------------

int findObject(const ImageInspection& in, std::uint16_t address)
{
    auto it = std::lower_bound(in.objects.begin(), in.objects.end(), address,
                               [](const ImageObject& o, std::uint16_t a) { return o.address < a; });
    if (it == in.objects.end() || it->address != address) return -1;
    return static_cast<int>(it - in.objects.begin());
}

ImageInspection inspectImage(const std::uint8_t* data, std::size_t size)
{
    ImageInspection in;
    ImageFraming& f = in.framing;
    f.length = size;
    // Each framing field is read when the file reaches its end; heapUsed is
    // the second word of the heap bytes.
    constexpr std::size_t heapUsedOffset = imageHeapOffset + (heapUsedAddress - heapBase);
    if (size >= imageVersionOffset + 2) f.version = fileWord(data, imageVersionOffset), f.hasVersion = true;
    if (size >= imageFormatWordOffset + 4) f.formatWord = fileLong(data, imageFormatWordOffset), f.hasFormatWord = true;
    if (size >= imageRootOffset + 2) f.root = fileWord(data, imageRootOffset), f.hasRoot = true;
    if (size >= heapUsedOffset + 2) f.heapUsed = fileWord(data, heapUsedOffset), f.hasHeapUsed = true;
    if (size >= imageFramingBytes) {
        // Magic and checksum are read from the end of the file, so that they
        // are still checked when the heapUsed field is wrong.
        f.hasTrailer = true;
        f.magic = fileLong(data, size - imageTrailerBytes);
        f.storedCrc = fileLong(data, size - 4);
        f.computedCrc = crc32Update(0, data, size - 4);
    }
    // The length the heapUsed field asks for.
    std::size_t expectedSize = imageSizeFor(f.heapUsed);

    if (size < minimumImageBytes)
        in.faults.push_back(textf("truncated: %zu bytes, an image has at least %zu", size, minimumImageBytes));
    if (f.hasVersion && f.version != imageVersion)
        in.faults.push_back(textf("image version %u, expected %u", f.version, static_cast<unsigned>(imageVersion)));
    if (f.hasFormatWord && f.formatWord != imageFormatWord)
        in.faults.push_back(textf("format word 0x%08lX, expected 0x%08lX", static_cast<unsigned long>(f.formatWord),
                                  static_cast<unsigned long>(imageFormatWord)));
    if (f.hasHeapUsed && size >= minimumImageBytes && size != expectedSize)
        in.faults.push_back(textf("length %zu does not match heapUsed %u (expected %zu bytes)", size, f.heapUsed,
                                  expectedSize));
    if (f.hasHeapUsed && f.heapUsed > objectAreaLimit)
        in.faults.push_back(textf("heapUsed %u exceeds the object area (%u bytes)", f.heapUsed,
                                  static_cast<unsigned>(objectAreaLimit)));
    if (f.hasHeapUsed && f.heapUsed % 2 != 0) in.faults.push_back(textf("heapUsed %u is odd", f.heapUsed));
    if (f.hasTrailer && f.magic != imageMagic)
        in.faults.push_back(textf("magic 0x%08lX, expected 0x%08lX", static_cast<unsigned long>(f.magic),
                                  static_cast<unsigned long>(imageMagic)));
    if (f.hasTrailer && f.storedCrc != f.computedCrc)
        in.faults.push_back(textf("CRC-32 stored 0x%08lX, computed 0x%08lX", static_cast<unsigned long>(f.storedCrc),
                                  static_cast<unsigned long>(f.computedCrc)));
    if (f.hasRoot && !isHandleSlotAddress(f.root) && size < minimumImageBytes)
        in.faults.push_back(textf("root %u is not a handle slot ", f.root) + handleSlotRange());

    // The heap is only read when the framing locates it exactly.
    if (size < minimumImageBytes || size != expectedSize || f.heapUsed > objectAreaLimit) return in;
    in.heapBytes.assign(data + imageHeapOffset, data + imageHeapOffset + heapHeaderBytes + f.heapUsed);
    in.heapReadable = true;

    HeapView view{in.heapBytes};
    if (view.word(heapUsedAddress) != f.heapUsed) in.faults.push_back("heapUsed field inconsistent");
    std::uint16_t errorWord = view.word(errorCodeAddress);
    if (errorWord != 0) in.faults.push_back(textf("errorCode is %u, an image has 0", errorWord));

    walkObjects(in);
    checkCells(in);
    bool isFree[handleSlotCount] = {};
    checkHandleSlots(in, isFree);
    checkRoot(in, isFree);
    checkReachable(in, isFree);

    collectRoutines(in);
    for (std::uint16_t r : in.routines) disassemble(in, r, nullptr, in.faults);
    return in;
}

std::string dumpRoutine(const ImageInspection& inspection, std::uint16_t address, RoutineAnnotator* annotator)
{
    std::string text;
    std::vector<std::string> faults;
    disassemble(inspection, address, &text, faults, annotator);
    return text;
}

std::vector<ListedInstruction> listRoutine(const ImageInspection& inspection, std::uint16_t address)
{
    RoutineListing listing;
    if (!listRoutineCode(inspection, address, listing)) return {};
    return std::move(listing.instructions);
}

std::uint16_t routineInBox(const ImageInspection& inspection, std::uint16_t routine, std::uint16_t element)
{
    const ImageObject* object = objectAt(inspection, routine);
    if (codeBufferOf(inspection, routine) == nullptr || element == 0 || element >= object->count) return 0;
    const ImageObject* box = objectAt(inspection, cellElement(inspection, *object, element));
    if (box == nullptr || !isBoxType(box->type)) return 0;
    Cell value = cellElement(inspection, *box, 0);
    return codeBufferOf(inspection, value) != nullptr ? value : 0;
}

std::size_t routineCodeSize(const ImageInspection& inspection, std::uint16_t address)
{
    const ImageObject* code = codeBufferOf(inspection, address);
    return code == nullptr ? 0 : code->count;
}

std::string routineCodeHex(const ImageInspection& inspection, std::uint16_t address)
{
    const ImageObject* code = codeBufferOf(inspection, address);
    if (code == nullptr) return {};
    std::string s;
    for (std::uint8_t b : byteElements(inspection, *code)) {
        if (!s.empty()) s += ' ';
        s += hexByte(b);
    }
    return s;
}

namespace {

// [codeOwner] maps a code buffer's address to the first routine using it.
std::string objectContents(const ImageInspection& in, const ImageObject& o,
                           const std::map<std::uint16_t, std::uint16_t>& codeOwner)
{
    HeapView view{in.heapBytes};
    switch (o.type) {
    case typeBox:
    case typeFrozenBox: return renderCell(cellElement(in, o, 0));
    case typeInt16:
    case typeInt32: return integerValue(in, o);
    case typeByteArray:
    case typeFrozenByteArray:
        if (auto owner = codeOwner.find(o.address); owner != codeOwner.end())
            return textf("code of routine @%u", static_cast<unsigned>(owner->second));
        return quoted(byteElements(in, o));
    default: break;
    }
    std::string s = "[";
    for (std::uint32_t i = 0; i < o.count; ++i) {
        if (i) s += ", ";
        std::uint32_t at = o.dataStart + i * o.elementSize;
        if (o.elementSize == 4) s += textf("%ld", static_cast<long>(static_cast<std::int32_t>(view.longWord(at))));
        else if (holdsCells(o.type)) s += renderCell(view.word(at));
        else s += textf("%d", static_cast<int>(static_cast<std::int16_t>(view.word(at))));
    }
    return s + "]";
}

const char* verdict(bool ok) { return ok ? "ok" : "FAULT"; }

void printFraming(const ImageInspection& in, std::ostream& out)
{
    const ImageFraming& f = in.framing;
    out << textf("image: %zu bytes\n", f.length);
    if (f.hasHeapUsed)
        out << textf("  length       %-40s %s\n",
                     textf("%zu = %zu + heapUsed %u", f.length, minimumImageBytes, f.heapUsed).c_str(),
                     verdict(f.length == imageSizeFor(f.heapUsed)));
    else
        out << textf("  length       %-40s %s\n", textf("%zu", f.length).c_str(), verdict(false));
    if (f.hasVersion)
        out << textf("  version      %-40u %s\n", f.version, verdict(f.version == imageVersion));
    if (f.hasFormatWord)
        out << textf("  format word  %-40s %s\n", textf("0x%08lX", static_cast<unsigned long>(f.formatWord)).c_str(),
                      verdict(f.formatWord == imageFormatWord));
    if (f.hasRoot) out << textf("  root         %-40u %s\n", f.root, verdict(in.mainRoutine != 0));
    if (f.hasHeapUsed)
        out << textf("  heapUsed     %-40u %s\n", f.heapUsed,
                      verdict(f.heapUsed <= objectAreaLimit && f.heapUsed % 2 == 0));
    if (f.hasTrailer) {
        out << textf("  magic        %-40s %s\n", textf("0x%08lX", static_cast<unsigned long>(f.magic)).c_str(),
                      verdict(f.magic == imageMagic));
        out << textf("  crc          %-40s %s\n",
                      textf("stored 0x%08lX, computed 0x%08lX", static_cast<unsigned long>(f.storedCrc),
                             static_cast<unsigned long>(f.computedCrc))
                          .c_str(),
                      verdict(f.storedCrc == f.computedCrc));
    }
}

void printHeap(const ImageInspection& in, std::ostream& out)
{
    HeapView view{in.heapBytes};
    out << "heap header\n";
    out << textf("  freeHandleHead  %u\n", view.word(freeHandleHeadAddress));
    out << textf("  heapUsed        %u\n", view.word(heapUsedAddress));
    out << textf("  errorCode       %u\n", view.word(errorCodeAddress));
    out << "handle slots\n";
    bool isFree[handleSlotCount] = {};
    std::uint16_t link = view.word(freeHandleHeadAddress);
    for (int steps = 0; steps < handleSlotCount && isHandleSlotAddress(link); ++steps) {
        isFree[(link - firstHandleSlot) / 2] = true;
        link = view.word(link);
    }
    for (int i = 0; i < handleSlotCount; ++i) {
        std::uint16_t slot = static_cast<std::uint16_t>(firstHandleSlot + 2 * i);
        std::uint16_t v = view.word(slot);
        if (isFree[i])
            out << textf("  %u  free  %s\n", slot, v == 0 ? "end" : textf("next %u", v).c_str());
        else
            out << textf("  %u  used  %s%s\n", slot, renderCell(v).c_str(), slot == in.framing.root ? "  (root)" : "");
    }
    std::map<std::uint16_t, std::uint16_t> codeOwner;
    for (std::uint16_t r : in.routines) codeOwner.emplace(codeBufferOf(in, r)->address, r);
    out << textf("objects: %zu\n", in.objects.size());
    for (const ImageObject& o : in.objects)
        out << textf("  @%-5u %-15s count %-5u block %-5u ", static_cast<unsigned>(o.address), typeName(o.type),
                      static_cast<unsigned>(o.count), static_cast<unsigned>(o.blockSize))
            << objectContents(in, o, codeOwner) << "\n";
}

} // namespace

void printListing(const ImageInspection& in, std::ostream& out)
{
    printFraming(in, out);
    if (in.heapReadable) {
        printHeap(in, out);
        for (std::uint16_t r : in.routines) {
            out << textf("routine @%u%s\n", static_cast<unsigned>(r), r == in.mainRoutine ? " (main)" : "");
            out << dumpRoutine(in, r);
        }
    }
    for (const std::string& fault : in.faults) out << "Fault: " << fault << "\n";
    if (in.valid()) out << "image is valid\n";
    else out << textf("image is faulty: %zu faults\n", in.faults.size());
}

int dumpImage(const std::uint8_t* data, std::size_t size, bool codeOnly, std::ostream& out)
{
    ImageInspection in = inspectImage(data, size);
    if (!codeOnly) {
        printListing(in, out);
    } else if (!in.valid()) {
        for (const std::string& fault : in.faults) out << "Fault: " << fault << "\n";
    } else {
        out << routineCodeHex(in, in.mainRoutine) << "\n";
        for (std::uint16_t r : in.routines)
            if (r != in.mainRoutine) out << routineCodeHex(in, r) << "\n";
    }
    return in.valid() ? 0 : 2;
}

} // namespace tarvex
