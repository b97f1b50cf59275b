#include "inspect/imageInspector.h"

#include "heap/imageFormat.h"
#include "heap/heap.h"
#include "symbols/dictionary.h"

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

const char* const mnemonics[16] = {
    "RET",  "CALLB", "CALLB2", "CALL", "LOADL", "PUSHC", "LOADG", "PUSHI",
    "STOREL", "STOREG", "JMP", "JMPB", "JMPF", "JMPBF", "JMPT", "JMPBT",
};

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

bool isByteArrayType(std::uint8_t type) { return type == typeByteArray || type == typeFrozenByteArray; }
bool isBoxType(std::uint8_t type) { return type == typeBox || type == typeFrozenBox; }
bool isCellArrayType(std::uint8_t type)
{
    return (type >= 1 && type <= 3) || type == typeRefArray || type == typeFrozenRefArray;
}

const ImageObject* objectAt(const ImageInspection& in, std::uint16_t address)
{
    int i = findObject(in, address);
    return i < 0 ? nullptr : &in.objects[static_cast<std::size_t>(i)];
}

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

// A constant as the code sees it: integers by value, strings as text.
std::string renderValue(const ImageInspection& in, Cell cell)
{
    if (cell < heapBase) return renderCell(cell);
    const ImageObject* o = objectAt(in, cell);
    if (o == nullptr) return renderCell(cell);
    HeapView view{in.heapBytes};
    switch (o->type) {
    case typeInt16: return textf("%d", static_cast<int>(static_cast<std::int16_t>(view.word(o->address + 2u))));
    case typeInt32: return textf("%ld", static_cast<long>(static_cast<std::int32_t>(view.longWord(o->address + 2u))));
    case typeByteArray:
    case typeFrozenByteArray: return quoted(byteElements(in, *o));
    default: return renderCell(cell) + " " + typeName(o->type);
    }
}

// The name of a built-in: its dictionary name, or the compiler's own name
// for the three IDs that have none.
std::string builtinName(int id)
{
    switch (id) {
    case symbolId::indexRead: return "indexRead";
    case symbolId::indexWrite: return "indexWrite";
    case symbolId::catchValue: return "catchValue";
    case 2: return "-unary";
    case 23: return "#23";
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

struct Instruction {
    std::uint16_t offset = 0;
    std::uint8_t length = 1;
    std::uint8_t group = 0;
    std::int32_t operand = 0;
};

// The routine object at [address] when it is one: a frozen refArray with at
// least one element whose element 0 is a byte array.
const ImageObject* codeBufferOf(const ImageInspection& in, std::uint16_t address)
{
    const ImageObject* r = objectAt(in, address);
    if (r == nullptr || r->type != typeFrozenRefArray || r->count == 0) return nullptr;
    const ImageObject* code = objectAt(in, cellElement(in, *r, 0));
    if (code == nullptr || !isByteArrayType(code->type)) return nullptr;
    return code;
}

// Disassembles the routine at [address] into [text] (when not null) and adds
// its faults, each prefixed with the routine's address, to [faults].
void disassemble(const ImageInspection& in, std::uint16_t address, std::string* text,
                 std::vector<std::string>& faults)
{
    const ImageObject* routine = objectAt(in, address);
    const ImageObject* codeObject = codeBufferOf(in, address);
    if (routine == nullptr || codeObject == nullptr) return;
    std::vector<std::uint8_t> code = byteElements(in, *codeObject);
    std::string prefix = textf("routine @%u: ", static_cast<unsigned>(address));
    auto fault = [&](const std::string& message) {
        faults.push_back(prefix + message);
        if (text != nullptr) *text += "        ; fault: " + message + "\n";
    };
    auto line = [&](const std::string& s) {
        if (text != nullptr) *text += s + "\n";
    };

    if (code.empty()) {
        line("  header: none");
        fault("the code buffer is empty");
        return;
    }
    // Header: short form returnsValue + params * 2 + locals * 16; long form
    // 0xFF/0xFE with the trailer 0x00, params, locals (16-bit) at the end.
    std::uint8_t h = code[0];
    std::size_t codeEnd = code.size();
    bool longForm = h >= 0xFE;
    if (longForm) {
        unsigned returns = h & 1;
        if (code.size() < 5) {
            line(textf("  header 0x%02x: %s, long form", static_cast<unsigned>(h),
                        returns ? "returns a value" : "returns no value"));
            fault("long-form header without its four-byte trailer");
            return;
        }
        codeEnd = code.size() - 3;
        unsigned params = code[code.size() - 3];
        unsigned locals = code[code.size() - 2] | (code[code.size() - 1] << 8);
        line(textf("  header 0x%02x: %s, %u parameters, %u locals, long form", static_cast<unsigned>(h),
                    returns ? "returns a value" : "returns no value", params, locals));
        if (code[codeEnd - 1] != 0x00) fault("the long-form trailer does not start with RET 0 (0x00)");
    } else {
        line(textf("  header 0x%02x: %s, %u parameters, %u locals, short form", static_cast<unsigned>(h),
                    (h & 1) ? "returns a value" : "returns no value", static_cast<unsigned>((h >> 1) & 7),
                    static_cast<unsigned>(h >> 4)));
    }

    // Pass 1: instruction boundaries, so that jumps into the middle of an
    // instruction can be told apart.
    std::vector<Instruction> instructions;
    std::vector<bool> boundary(codeEnd + 1, false);
    bool truncated = false;
    for (std::size_t p = 1; p < codeEnd;) {
        Instruction ins;
        ins.offset = static_cast<std::uint16_t>(p);
        std::uint8_t op = code[p];
        ins.group = op >> 4;
        unsigned form = op & 15;
        ins.length = form == 15 ? 3 : form == 14 ? 2 : 1;
        boundary[p] = true;
        if (p + ins.length > codeEnd) {
            ins.length = static_cast<std::uint8_t>(codeEnd - p);
            instructions.push_back(ins);
            truncated = true;
            break;
        }
        if (form <= 13) ins.operand = static_cast<std::int32_t>(form);
        else if (form == 14) ins.operand = static_cast<std::int8_t>(code[p + 1]);
        else ins.operand = static_cast<std::int16_t>(code[p + 1] | (code[p + 2] << 8));
        instructions.push_back(ins);
        p += ins.length;
    }
    boundary[codeEnd] = true;

    // Pass 2: one line per instruction, with the checks of its operand.
    for (const Instruction& ins : instructions) {
        std::string raw;
        for (std::size_t i = 0; i < ins.length; ++i) {
            if (i) raw += ' ';
            raw += hexByte(code[ins.offset + i]);
        }
        auto emit = [&](const std::string& operand) {
            line(textf("    %5u  %-9s %-7s %s", static_cast<unsigned>(ins.offset), raw.c_str(),
                        mnemonics[ins.group], operand.c_str()));
        };
        if (truncated && &ins == &instructions.back()) {
            emit("(truncated)");
            fault(textf("the instruction at %u runs past the end of the code", static_cast<unsigned>(ins.offset)));
            break;
        }
        std::int32_t v = ins.operand;
        switch (ins.group) {
        case 0:
            emit(textf("%d", v));
            if (v != 0 && v != 1) fault(textf("RET at %u with operand %d", static_cast<unsigned>(ins.offset), v));
            break;
        case 1:
        case 2: {
            int id = ins.group == 2 ? v + 14 : v;
            emit(builtinName(id));
            if (id < 0 || id >= symbolCount || (ins.group == 2 && (id < 14 || id > 27)))
                fault(textf("call of unknown built-in %d at %u", id, static_cast<unsigned>(ins.offset)));
            break;
        }
        case 3:
            emit(textf("%d", v));
            if (v < 0) fault(textf("CALL at %u with negative operand %d", static_cast<unsigned>(ins.offset), v));
            break;
        case 5:
        case 6:
        case 9: {
            bool inRange = v >= 1 && v < routine->count;
            Cell element = inRange ? cellElement(in, *routine, static_cast<std::uint16_t>(v)) : 0;
            if (ins.group == 5) {
                emit(inRange ? textf("%d  ; ", v) + renderValue(in, element) : textf("%d", v));
            } else {
                emit(textf("%d", v));
            }
            if (!inRange) {
                fault(textf("%s at %u names element %d; the routine has elements 1 to %u", mnemonics[ins.group],
                             static_cast<unsigned>(ins.offset), v, static_cast<unsigned>(routine->count) - 1));
            } else if (ins.group != 5) {
                const ImageObject* box = objectAt(in, element);
                if (box == nullptr || !isBoxType(box->type))
                    fault(textf("%s at %u names element %d, which is no global box", mnemonics[ins.group],
                                 static_cast<unsigned>(ins.offset), v));
            }
            break;
        }
        case 10:
        case 11:
        case 12:
        case 13:
        case 14:
        case 15: {
            bool backward = ins.group % 2 == 1;
            std::int32_t end = ins.offset + ins.length;
            std::int32_t target = backward ? end - v : end + v;
            emit(textf("%d", target));
            if (target < 1 || target > static_cast<std::int32_t>(codeEnd))
                fault(textf("jump at %u lands on %d, outside the code (1 to %u)", static_cast<unsigned>(ins.offset),
                             target, static_cast<unsigned>(codeEnd)));
            else if (!boundary[static_cast<std::size_t>(target)])
                fault(textf("jump at %u lands on %d, inside an instruction", static_cast<unsigned>(ins.offset),
                             target));
            break;
        }
        default: // LOADL, PUSHI, STOREL
            emit(textf("%d", v));
            break;
        }
    }
    if (longForm) {
        std::size_t t = code.size() - 3;
        line(textf("    %5u  %02x %02x %02x  trailer", static_cast<unsigned>(t), static_cast<unsigned>(code[t]),
                    static_cast<unsigned>(code[t + 1]), static_cast<unsigned>(code[t + 2])));
    }
}

// ---- checks of the heap --------------------------------------------------------

// Walks the object area from 544 to 544 + heapUsed, recording every object
// and stopping at the first one that cannot be read.
void walkObjects(ImageInspection& in)
{
    HeapView view{in.heapBytes};
    std::uint32_t end = objectAreaStart + static_cast<std::uint32_t>(in.framing.heapUsed);
    std::uint32_t a = objectAreaStart;
    auto fault = [&](const std::string& message) { in.faults.push_back(textf("object @%u: ", a) + message); };
    while (a < end) {
        if (a + 2 > end) {
            fault("the header runs past the end of the object area");
            return;
        }
        std::uint8_t h = view.byte(a);
        if ((h & headerBit) == 0) {
            fault(textf("no object header here (byte 0x%02x)", static_cast<unsigned>(h)));
            return;
        }
        ImageObject o;
        o.address = static_cast<std::uint16_t>(a);
        o.header = h;
        o.type = h >> 4;
        if (o.type == typeSmallInt) {
            fault("type 8 (small integer) is never stored in a header");
            return;
        }
        o.isArray = h > 15 && (h & 0xC0) != 0x80;
        std::uint8_t kind = h < 64 ? static_cast<std::uint8_t>(kindCell) : static_cast<std::uint8_t>((h >> 4) & 3);
        o.elementSize = kind == kindByte ? 1 : kind == kindLong ? 4 : 2;
        bool longForm = (h & longCountBit) != 0;
        std::uint32_t size;
        if (o.isArray) {
            if (longForm && a + 4 > end) {
                fault("the long count runs past the end of the object area");
                return;
            }
            o.count = longForm ? view.word(a + 2) : view.byte(a + 1);
            o.dataStart = static_cast<std::uint16_t>(a + (longForm ? 4 : 2));
            size = 2u + static_cast<std::uint32_t>(o.count) * o.elementSize;
            size = (size + 1) & ~1u;
            if (longForm) size += 2;
        } else {
            o.count = 1;
            o.dataStart = static_cast<std::uint16_t>(a + 2);
            size = (o.elementSize + 2u) & ~1u;
        }
        if (a + size > end) {
            fault(textf("%s with %u elements needs %u bytes, past the end of the object area (heapUsed %u)",
                         typeName(o.type), static_cast<unsigned>(o.count), size,
                         static_cast<unsigned>(in.framing.heapUsed)));
            return;
        }
        std::uint32_t block = size;
        if (h & spareBit) {
            if (a + size + 2 > end) {
                fault("the spare-room block size runs past the end of the object area");
                return;
            }
            block = view.word(a + size);
            fault("spare room left in an image (spareBit set)");
            if (block < size + 2 || block % 2 != 0 || a + block > end) {
                fault(textf("block size %u does not fit the object (%u bytes) and the object area", block, size));
                return;
            }
        }
        o.objectSize = static_cast<std::uint16_t>(size);
        o.blockSize = static_cast<std::uint16_t>(block);
        if (h & markBit) fault("mark bit set in an image");
        if (o.isArray && longForm) {
            if (o.count < 256) fault(textf("long form with count %u (below 256)", static_cast<unsigned>(o.count)));
            if (view.byte(a + 1) != (o.count & 0xFF))
                fault(textf("byte 1 of a long-form array is %u, not the low byte of its count",
                             static_cast<unsigned>(view.byte(a + 1))));
        }
        if (!o.isArray) {
            if (longForm) fault("long-count bit set on an object that is no array");
            if (view.byte(a + 1) != 0) fault("byte 1 of a box or integer object is not 0");
        }
        if (o.isArray && o.elementSize == 1 && o.count % 2 == 1 && view.byte(o.dataStart + o.count) != 0)
            fault("the padding byte after the last element is not 0");
        in.objects.push_back(o);
        a += block;
    }
}

// A fault text when [cell] is neither an immediate nor the address of an
// object; empty otherwise.
std::string cellFault(const ImageInspection& in, Cell cell)
{
    if (cell < heapBase) return cell % 2 == 0 ? std::string() : textf("odd value %u below 512", cell);
    if (findObject(in, cell) < 0) return textf("%u, which is no object address", cell);
    return {};
}

void checkCells(ImageInspection& in)
{
    HeapView view{in.heapBytes};
    for (const ImageObject& o : in.objects) {
        if (isBoxType(o.type)) {
            std::string f = cellFault(in, view.word(o.address + 2u));
            if (!f.empty()) in.faults.push_back(textf("object @%u: holds ", o.address) + f);
        } else if (isCellArrayType(o.type)) {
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
        if (isBoxType(o.type)) reach(view.word(o.address + 2u));
        else if (isCellArrayType(o.type) && o.type != typeWeakArray)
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
        in.faults.push_back(textf("root %u is not a handle slot (518 to 542, even)", root));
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
    HeapView view{in.heapBytes};
    std::vector<std::uint16_t> work{in.mainRoutine};
    std::vector<std::uint16_t> found{in.mainRoutine};
    while (!work.empty()) {
        const ImageObject* routine = objectAt(in, work.back());
        work.pop_back();
        for (std::uint16_t i = 1; routine != nullptr && i < routine->count; ++i) {
            const ImageObject* box = objectAt(in, cellElement(in, *routine, i));
            if (box == nullptr || !isBoxType(box->type)) continue;
            Cell value = view.word(static_cast<std::uint32_t>(box->address) + 2u);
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
    if (size >= 2) f.version = fileWord(data, 0), f.hasVersion = true;
    if (size >= 6) f.formatWord = fileLong(data, 2), f.hasFormatWord = true;
    if (size >= 8) f.root = fileWord(data, 6), f.hasRoot = true;
    if (size >= 12) f.heapUsed = fileWord(data, 10), f.hasHeapUsed = true;
    if (size >= 16) {
        // Magic and checksum are read from the end of the file, so that they
        // are still checked when the heapUsed field is wrong.
        f.hasTrailer = true;
        f.magic = fileLong(data, size - 8);
        f.storedCrc = fileLong(data, size - 4);
        f.computedCrc = crc32Update(0, data, size - 4);
    }

    if (size < 48) in.faults.push_back(textf("truncated: %zu bytes, an image has at least 48", size));
    if (f.hasVersion && f.version != imageVersion)
        in.faults.push_back(textf("image version %u, expected 33", f.version));
    if (f.hasFormatWord && f.formatWord != imageFormatWord)
        in.faults.push_back(textf("format word 0x%08lX, expected 0x00010003", static_cast<unsigned long>(f.formatWord)));
    if (f.hasHeapUsed && size >= 48 && size != 48u + f.heapUsed)
        in.faults.push_back(textf("length %zu does not match heapUsed %u (expected %u bytes)", size, f.heapUsed,
                                   48u + f.heapUsed));
    if (f.hasHeapUsed && f.heapUsed > objectAreaLimit)
        in.faults.push_back(textf("heapUsed %u exceeds the object area (64480 bytes)", f.heapUsed));
    if (f.hasHeapUsed && f.heapUsed % 2 != 0) in.faults.push_back(textf("heapUsed %u is odd", f.heapUsed));
    if (f.hasTrailer && f.magic != imageMagic)
        in.faults.push_back(textf("magic 0x%08lX, expected 0x5D4A98B3", static_cast<unsigned long>(f.magic)));
    if (f.hasTrailer && f.storedCrc != f.computedCrc)
        in.faults.push_back(textf("CRC-32 stored 0x%08lX, computed 0x%08lX", static_cast<unsigned long>(f.storedCrc),
                                   static_cast<unsigned long>(f.computedCrc)));
    if (f.hasRoot && !isHandleSlotAddress(f.root) && size < 48)
        in.faults.push_back(textf("root %u is not a handle slot (518 to 542, even)", f.root));

    // The heap is only read when the framing locates it exactly.
    if (size < 48 || size != 48u + f.heapUsed || f.heapUsed > objectAreaLimit) return in;
    in.heapBytes.assign(data + 8, data + 8 + 32 + f.heapUsed);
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

std::string dumpRoutine(const ImageInspection& inspection, std::uint16_t address)
{
    std::string text;
    std::vector<std::string> faults;
    disassemble(inspection, address, &text, faults);
    return text;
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
    case typeFrozenBox: return renderCell(view.word(o.address + 2u));
    case typeInt16: return textf("%d", static_cast<int>(static_cast<std::int16_t>(view.word(o.address + 2u))));
    case typeInt32: return textf("%ld", static_cast<long>(static_cast<std::int32_t>(view.longWord(o.address + 2u))));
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
        else if (isCellArrayType(o.type)) s += renderCell(view.word(at));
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
        out << textf("  length       %-40s %s\n", textf("%zu = 48 + heapUsed %u", f.length, f.heapUsed).c_str(),
                      verdict(f.length == 48u + f.heapUsed));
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
