/*
 * Walks the live heap without changing it, either to prove it consistent or to list its objects.
 * The consistency walk runs in stages that build on each other: heapUsed bounds the object area,
 * stepping block by block through that area collects the object addresses, and the free list tells
 * which handle slots are in use. Only then are the stored Cells tested against the collected
 * addresses. The first fault ends the walk, and its description goes to the caller's string if
 * there is one. The listing tests nothing, so it can also show a heap that fails the check.
 */
#include "heap/heapCheck.h"

#include "heap/objectShape.h"

#include <set>

namespace tarvex {

namespace {

// Returning false lets a check report and leave in one statement; a null why drops the text.
bool fail(std::string* why, const std::string& text)
{
    if (why) *why = text;
    return false;
}

std::string at(std::uint16_t address) { return " at " + std::to_string(address); }

// The live heap as a memory view for readObjectShape.
struct LiveHeapView {
    std::uint8_t byte(std::uint32_t address) const { return readHeapByte(static_cast<std::uint16_t>(address)); }
    std::uint16_t word(std::uint32_t address) const { return readHeapWord(static_cast<std::uint16_t>(address)); }
};

// Checks one object's header and shape; gives its block size in [block].
bool checkObject(std::uint16_t object, std::uint32_t areaEnd, std::uint16_t& block, std::string* why)
{
    const std::uint8_t header = readHeapByte(object);
    if ((header & headerBit) == 0) return fail(why, "no header bit" + at(object));
    if (header & markBit) return fail(why, "mark bit left" + at(object));
    const ObjectShape shape = readObjectShape(LiveHeapView{}, object, areaEnd);
    switch (shape.fault) {
    case ShapeFault::none:
        break;
    case ShapeFault::noHeader:
        return fail(why, "no header bit" + at(object));
    case ShapeFault::smallIntType:
        return fail(why, "type 8 stored" + at(object));
    case ShapeFault::headerPastEnd:
    case ShapeFault::longCountPastEnd:
    case ShapeFault::sizePastEnd:
        return fail(why, "object past the end" + at(object));
    case ShapeFault::blockWordPastEnd:
        return fail(why, "block size word past the end" + at(object));
    case ShapeFault::badBlockSize:
        // One fault covers two cases: a block of 8 for an object of 8 is bad in itself, while an
        // even 12 for that object can only have failed by passing the area's end.
        if (shape.block <= shape.size || (shape.block & 1) != 0) return fail(why, "bad block size" + at(object));
        return fail(why, "block past the end" + at(object));
    }
    if (!shape.isArray) {
        if (header & (longCountBit | spareBit)) return fail(why, "form bits on a non-array" + at(object));
        if (readHeapByte(static_cast<std::uint16_t>(object + 1)) != 0) return fail(why, "byte 1 of a non-array" + at(object));
    } else if (shape.longForm != (shape.count >= longFormMinimumCount)) {
        // The form must match the count both ways: 255 elements in the long form fail just as 256
        // in the short form do.
        return fail(why, "wrong count form" + at(object));
    }
    block = static_cast<std::uint16_t>(shape.block);
    if (shape.isArray) {
        // Offset just past the last element. A short-form byte array of 3 ends at 2 + 3 = 5 but
        // has size 6, so byte 5 is padding and must be 0; with 4 elements end equals size and
        // there is none.
        const std::uint32_t end = shape.dataStart - object + static_cast<std::uint32_t>(shape.count) *
                                                             elementSizeOfKind(headerElementKind(header));
        if (end < shape.size && readHeapByte(static_cast<std::uint16_t>(object + end)) != 0) {
            return fail(why, "padding byte not 0" + at(object));
        }
    }
    return true;
}

bool checkCell(Cell cell, const std::set<std::uint16_t>& objects, std::uint16_t where, std::string* why)
{
    if (cell & 1) return fail(why, "odd Cell " + std::to_string(cell) + at(where));
    // Even values below 512 are small integers and pass, 0 included. Looking the rest up among the
    // object starts also catches a Cell that points into the middle of an object or at the heap's
    // header.
    if (cell >= heapBase && objects.count(cell) == 0) {
        return fail(why, "Cell " + std::to_string(cell) + " is no object" + at(where));
    }
    return true;
}

} // namespace

bool verifyHeap(std::string* why)
{
    std::uint16_t used = heapUsed();
    if (used & 1) return fail(why, "odd heapUsed");
    if (used > objectAreaLimit) return fail(why, "heapUsed past the area");
    if (readHeapWord(errorCodeAddress) > 0xFF) return fail(why, "errorCode high byte set");
    const std::uint32_t areaEnd = objectAreaStart + static_cast<std::uint32_t>(used);

    // Must be complete before any Cell is tested, since a Cell may refer to an object at a higher
    // address.
    std::set<std::uint16_t> objects;
    std::uint32_t object = objectAreaStart;
    while (object < areaEnd) {
        std::uint16_t block = 0;
        if (!checkObject(static_cast<std::uint16_t>(object), areaEnd, block, why)) return false;
        objects.insert(static_cast<std::uint16_t>(object));
        object += block;
    }
    if (object != areaEnd) return fail(why, "blocks do not sum to heapUsed");

    std::set<std::uint16_t> freeSlots;
    std::uint16_t slot = freeHandleHead();
    while (slot != 0) {
        if (slot < firstHandleSlot || slot > lastHandleSlot || (slot & 1) != 0) {
            return fail(why, "free list link " + std::to_string(slot) + " is no handle slot");
        }
        // A repeated slot means a cycle; stopping here keeps the loop finite.
        if (!freeSlots.insert(slot).second) return fail(why, "free list loops" + at(slot));
        slot = readHeapWord(slot);
    }
    for (std::uint16_t s = firstHandleSlot; s <= lastHandleSlot; s = static_cast<std::uint16_t>(s + 2)) {
        // A slot missing from the free list counts as in use, so one that dropped off it still
        // holding a link such as 520 fails here as no object.
        if (freeSlots.count(s) == 0 && !checkCell(readHeapWord(s), objects, s, why)) return false;
    }

    for (std::uint16_t o : objects) {
        std::uint8_t type = headerType(readHeapByte(o));
        // Other types hold plain numbers, which may be odd or look like addresses. Weak arrays do
        // pass this filter, so their elements must name existing objects too.
        if (!holdsCells(type)) continue;
        if (!isArray(o)) {
            if (!checkCell(readHeapWord(static_cast<std::uint16_t>(o + 2)), objects, o, why)) return false;
            continue;
        }
        std::uint16_t count = elementCount(o);
        std::uint16_t first = dataStart(o);
        for (std::uint16_t i = 0; i < count; ++i) {
            std::uint16_t field = static_cast<std::uint16_t>(first + 2 * i);
            if (!checkCell(readHeapWord(field), objects, field, why)) return false;
        }
    }
    return true;
}

std::vector<HeapObject> listObjects()
{
    std::vector<HeapObject> list;
    const std::uint32_t areaEnd = objectAreaStart + static_cast<std::uint32_t>(heapUsed());
    std::uint32_t object = objectAreaStart;
    while (object < areaEnd) {
        HeapObject entry;
        entry.address = static_cast<std::uint16_t>(object);
        entry.header = readHeapByte(entry.address);
        entry.type = headerType(entry.header);
        entry.count = elementCount(entry.address);
        entry.size = objectSize(entry.address);
        entry.block = blockSize(entry.address);
        list.push_back(entry);
        // A stored block size of 0 would keep the walk at the same address forever. The entry is
        // already in the list, so the broken object shows up as the last one.
        if (entry.block == 0) break; // a broken heap; verifyHeap says why
        object += entry.block;
    }
    return list;
}

} // namespace tarvex
