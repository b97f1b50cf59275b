// Value objects and arrays on the managed heap.
//
// Integers always come out in their smallest form:
//   0 .. 255                       immediate Cell 2n, no object
//   -32768 .. -1, 256 .. 32767     int16Object  [0x91 | 0 | lo hi]
//   everything else                int32Object  [0xA1 | 0 | b0 b1 b2 b3]
//
// Arrays:
//   short form (count < 256)   [header | count | elements ... | pad]
//   long form  (count >= 256)  [header | spare byte | count lo hi | elements ... | pad]
// followed, when spareBit is set, by the 16-bit block size and the spare room.
#include "heap/values.h"

#include "heap/collector.h"
#include "support/check.h"

namespace tarvex {

namespace {

// Header bits of the integer objects (headerBit is added by the allocator).
constexpr std::uint8_t int16HeaderBits = typeInt16 << 4;
constexpr std::uint8_t int32HeaderBits = typeInt32 << 4;

// Capacities are handed to the allocator as 16-bit numbers. A wish larger
// than the whole area can never be met and behaves like any other wish that
// does not fit, so it is capped instead of being allowed to wrap.
constexpr std::uint32_t largestCapacity = 0xFFFE;

std::uint32_t readLong(std::uint16_t address)
{
    return static_cast<std::uint32_t>(readHeapWord(address)) |
           (static_cast<std::uint32_t>(readHeapWord(static_cast<std::uint16_t>(address + 2))) << 16);
}

void writeLong(std::uint16_t address, std::uint32_t value)
{
    writeHeapWord(address, static_cast<std::uint16_t>(value));
    writeHeapWord(static_cast<std::uint16_t>(address + 2), static_cast<std::uint16_t>(value >> 16));
}

// An integer object of [size] bytes with [headerBits], its value written by
// [store], taken by a new handle and brought to its smallest form.
template <typename Store>
[[nodiscard]] Ref newIntegerObject(std::uint8_t headerBits, std::uint16_t size, Store store)
{
    std::uint16_t address = allocateObject(headerBits, size, size);
    if (address == 0) return nullRef;
    store(static_cast<std::uint16_t>(address + 2));
    Ref ref = newHandle(address);
    if (!ref) return nullRef;
    return normaliseInteger(ref);
}


// Locates the word at byte index [index] and [index] + 1 of a byte array:
// the element checked is index + 1, which must exist. Gives the address of
// the word's first byte.
bool locateWordAt(Ref array, std::uint16_t index, std::uint16_t& address)
{
    if (!array) {
        raiseError(errorNullPointer);
        return false;
    }
    Cell cell = refCell(array);
    ElementLocation location;
    // index 65535 has no successor; locating 65535 itself fails the same way
    // (no array holds that many bytes), with 9 for a non-array and 8 else.
    std::uint16_t checked = index == 0xFFFF ? index : static_cast<std::uint16_t>(index + 1);
    if (!locateElement(cell, checked, location)) return false;
    TARVEX_CHECK(location.kind == kindByte, "dataModel", 20);
    address = static_cast<std::uint16_t>(dataStart(cell) + index);
    return true;
}

// Count of the array a Ref holds, for the append operations. Gives false
// (after raising 3 for a null Ref) when there is nothing to append to.
bool appendPosition(Ref array, std::uint16_t& count)
{
    if (!array) {
        raiseError(errorNullPointer);
        return false;
    }
    count = elementCount(refCell(array));
    if (count == 0xFFFF) {
        // One more element would wrap the count; no array can be that long.
        raiseError(errorOutOfMemory);
        return false;
    }
    return true;
}

// A growth in place, decoded once: the array at [cell] (header byte
// [header]) takes [newCount] elements in its block of [block] bytes; its
// elements then end at offset [end], its object at [newSize], and the first
// new element lies at [first].
struct Growth {
    Cell cell;
    std::uint8_t header;
    bool longForm;
    std::uint16_t newCount;
    std::uint16_t end;
    std::uint16_t newSize;
    std::uint16_t block;
    std::uint16_t first;
};

// The array [array] holds, when it can grow in place at all: a writable
// array, no collection stress. Gives 0 otherwise.
inline Cell growableArray(Ref array)
{
    if (!array || collectionStress()) return 0;
    const Cell cell = readHeapWord(array.slot);
    if (isImmediate(cell)) return 0;
    const std::uint8_t header = readHeapByte(cell);
    if (!isArrayHeader(header) || !isWritableHeader(header)) return 0;
    return cell;
}

// The cards that resizeArray's writes for the growth fall in, in the order
// of those writes: the padding byte's (one byte at most), the count's, the
// block size word's when room is left, the header's. A word at an even
// address lies in one card; so do the short form's header and count.
template <typename Visit>
inline void forEachGrowthCard(const Growth& g, Visit visit)
{
    if (g.end < g.newSize) visit(cardOf(static_cast<std::uint16_t>(g.cell + g.end)));
    visit(cardOf(static_cast<std::uint16_t>(g.cell + (g.longForm ? longCountOffset : shortCountOffset))));
    if (g.newSize < g.block) visit(cardOf(static_cast<std::uint16_t>(g.cell + g.newSize)));
    if (g.longForm) visit(cardOf(g.cell));
}

// resizeArray's writes for the growth, stored directly: the padding byte, the
// count, the block size word, the header byte. Their cards are noted before.
inline void storeGrowth(const Growth& g)
{
    std::uint8_t* object = heapPointer(g.cell);
    if (g.longForm) {
        detail::storeGrowthFields<true>(object, g.end, g.newSize, g.newCount, g.block, g.header);
    } else {
        detail::storeGrowthFields<false>(object, g.end, g.newSize, g.newCount, g.block, g.header);
    }
}

// The growth with its cards noted first, in the order of its writes, so that
// each card is noted before any byte of it changes, as one write at a time
// would note them. Out of line and rare (the first growth after a
// collection): the common path calls nothing and saves no registers.
[[gnu::noinline, gnu::cold]] std::uint16_t growNotingCards(Growth g)
{
    forEachGrowthCard(g, [](unsigned card) { noteCardWrite(card); });
    storeGrowth(g);
    return g.first;
}

// A growth by [added] elements of the writable array at [cell] with
// [header] in the form [longForm] (the header's), decoded once: resizeArray's
// writes there (the padding byte, the count, the block size word, the header
// byte). Where every card they fall in has been written since the last
// collection, as it nearly always has between two collections, the bytes are
// stored directly; otherwise growNotingCards notes the cards first. Gives the
// first new element's address, or 0, having changed nothing, when the form
// would change or the block has no room.
//
// A grown array is then given to [store](address, direct): the first new
// element's address and, where its card is known to be written already, a
// pointer to its bytes for direct stores (one element of one or two bytes);
// null otherwise, for the checked writes (after the cards were noted, or for
// a wider element, whose first bytes may lie in an earlier card).
template <bool longForm, typename Store>
inline std::uint16_t growAt(Cell cell, std::uint8_t header, std::uint16_t added, Store store)
{
    std::uint8_t* object = heapPointer(cell);
    const unsigned count =
        longForm ? (object[longCountOffset] | object[longCountOffset + 1] << 8) : object[shortCountOffset];
    const unsigned newCount = count + added;
    if (longForm ? newCount > 0xFFFF : newCount >= longFormMinimumCount) return 0;
    const unsigned bytes = elementSizeOfKind(headerElementKind(header));
    const unsigned oldEnd = dataOffset(longForm) + count * bytes;
    const unsigned oldSize = roundUpEven(oldEnd);
    const unsigned block = (header & spareBit) ? (object[oldSize] | object[oldSize + 1] << 8) : oldSize;
    const unsigned end = dataOffset(longForm) + newCount * bytes;
    const unsigned newSize = roundUpEven(end);
    if (newSize > block) return 0;
    // The header's card (and the long count's, which may start the next
    // one), the padding byte's (newSize - 1) and the block size word's
    // (newSize is even, so the word lies in one card). Where there is no
    // padding byte or no word, the test asks a little more than it needs.
    const unsigned base = static_cast<std::uint16_t>(cell - heapBase);
    if (!cardWritten(base >> cardShift) || (longForm && !cardWritten((base + longCountOffset) >> cardShift)) ||
        !cardWritten((base + newSize - 1) >> cardShift) || !cardWritten((base + newSize) >> cardShift)) {
        const std::uint16_t first =
            growNotingCards({cell, header, longForm, static_cast<std::uint16_t>(newCount),
                             static_cast<std::uint16_t>(end), static_cast<std::uint16_t>(newSize),
                             static_cast<std::uint16_t>(block), static_cast<std::uint16_t>(cell + oldEnd)});
        store(first, nullptr);
        return first;
    }
    // storeGrowth's stores, with the decoded values kept in registers (a
    // Growth built here would be kept in memory).
    detail::storeGrowthFields<longForm>(object, end, newSize, newCount, block, header);
    // One element of at most two bytes ends at newSize - 1 or newSize, and
    // starts in the even-odd pair of newSize - 1, so in its tested card.
    store(static_cast<std::uint16_t>(cell + oldEnd), added == 1 && bytes <= 2 ? object + oldEnd : nullptr);
    return static_cast<std::uint16_t>(cell + oldEnd);
}

// growAt for the array [array] holds, when it is a writable array whose
// header [accepts], with no collection stress; 0 (nothing done) otherwise.
template <typename Accepts, typename Store>
inline std::uint16_t growIf(Ref array, std::uint16_t added, Accepts accepts, Store store)
{
    const Cell cell = growableArray(array);
    if (cell == 0) return 0;
    const std::uint8_t header = readHeapByte(cell);
    if (!accepts(header)) return 0;
    return isLongFormHeader(header) ? growAt<true>(cell, header, added, store)
                                    : growAt<false>(cell, header, added, store);
}

inline bool anyArray(std::uint8_t) { return true; }

// A growth that leaves its new elements to the caller.
inline void storeNothing(std::uint16_t, std::uint8_t*) {}

// Stores of one new element: directly where growAt found its card written,
// checked otherwise.
struct StoreByte {
    std::uint8_t byte;
    void operator()(std::uint16_t address, std::uint8_t* direct) const
    {
        if (direct != nullptr) {
            *direct = byte;
        } else {
            writeHeapByte(address, byte);
        }
    }
};

struct StoreWordElement {
    std::uint16_t word;
    void operator()(std::uint16_t address, std::uint8_t* direct) const
    {
        if (direct != nullptr) {
            direct[0] = static_cast<std::uint8_t>(word);
            direct[1] = static_cast<std::uint8_t>(word >> 8);
        } else {
            writeHeapWord(address, word);
        }
    }
};

} // namespace

// ---- constructors ----------------------------------------------------------

// An array of [count] zero elements of [kind] (type 4 + kind; kind 3 is a
// refArray) in a block of objectSize + [spare] bytes, spare rounded down to
// even. The long form is chosen for 256 elements or more. An array whose size
// would exceed the object area raises 1 "Out of memory".
Ref newArray(std::uint8_t kind, std::uint16_t count, std::uint16_t spare)
{
    kind &= 3;
    std::uint32_t size = arrayObjectSize(kind, count);
    if (size > objectAreaLimit) {
        raiseError(errorOutOfMemory);
        return nullRef;
    }
    bool longForm = count >= 256;
    std::uint32_t capacity = size + (spare & ~1u);
    if (capacity > largestCapacity) capacity = largestCapacity;
    std::uint8_t headerBits = static_cast<std::uint8_t>(((typeByteArray + kind) << 4) | (longForm ? longCountBit : 0));
    std::uint16_t address = allocateObject(headerBits, static_cast<std::uint16_t>(size),
                                           static_cast<std::uint16_t>(capacity));
    if (address == 0) return nullRef;
    // The allocator may have dropped the spare room; the block is what it
    // added to heapUsed.
    std::uint16_t block = static_cast<std::uint16_t>(objectAreaStart + heapUsed() - address);
    if (block > size) {
        writeHeapByte(address, static_cast<std::uint8_t>(readHeapByte(address) | spareBit));
        writeHeapWord(static_cast<std::uint16_t>(address + size), block);
    }
    if (longForm) {
        writeHeapWord(static_cast<std::uint16_t>(address + longCountOffset), count);
    } else {
        writeHeapByte(static_cast<std::uint16_t>(address + shortCountOffset), static_cast<std::uint8_t>(count));
    }
    return newHandle(address);
}

// The small integer n & 255 in a new handle; no object is created.
Ref newSmallInt(std::uint32_t n)
{
    return newHandle(static_cast<Cell>(2 * (n & 0xFF)));
}

// [value] as an int16Object, then normalised (0..255 becomes immediate).
Ref newInt16(std::int16_t value)
{
    return newIntegerObject(int16HeaderBits, 4, [value](std::uint16_t at) {
        writeHeapWord(at, static_cast<std::uint16_t>(value));
    });
}

// [value] as an int32Object, then normalised to the smallest form.
Ref newInt32(std::int32_t value)
{
    return newIntegerObject(int32HeaderBits, 6, [value](std::uint16_t at) {
        writeLong(at, static_cast<std::uint32_t>(value));
    });
}

// [value] in its smallest form.
Ref newInteger(std::int32_t value)
{
    if (value >= 0 && value <= 255) return newSmallInt(static_cast<std::uint32_t>(value));
    if (value < -32768 || value > 32767) return newInt32(value);
    return newInt16(static_cast<std::int16_t>(value));
}

// newInteger without the handle: the smallest form is chosen before the
// object is made, so no object is made and then narrowed.
Cell newIntegerCell(std::int32_t value)
{
    if (value >= 0 && value <= 255) return static_cast<Cell>(2 * value);
    const bool wide = value < -32768 || value > 32767;
    const std::uint16_t size = wide ? 6 : 4;
    const std::uint16_t address = allocateObject(wide ? int32HeaderBits : int16HeaderBits, size, size);
    if (address == 0) return 0;
    if (wide) writeLong(static_cast<std::uint16_t>(address + 2), static_cast<std::uint32_t>(value));
    else writeHeapWord(static_cast<std::uint16_t>(address + 2), static_cast<std::uint16_t>(value));
    return address;
}

// Brings the integer [ref] holds to its smallest form. When the form changes
// the Ref is released first, so the result comes back in the same handle
// slot; the old object is left as garbage. Anything else is returned as is.
Ref normaliseInteger(Ref ref)
{
    Cell cell = refCell(ref);
    if (!ref || isImmediate(cell)) return ref;
    std::uint8_t type = typeOf(cell);
    if (type == typeInt32) {
        std::int32_t value = static_cast<std::int32_t>(readLong(static_cast<std::uint16_t>(cell + 2)));
        if (value < -32768 || value > 32767) return ref;
        releaseRef(ref);
        if (value < 0 || value > 255) return newInt16(static_cast<std::int16_t>(value));
        return newSmallInt(static_cast<std::uint32_t>(value));
    }
    if (type == typeInt16) {
        std::int16_t value = static_cast<std::int16_t>(readHeapWord(static_cast<std::uint16_t>(cell + 2)));
        if (value < 0 || value > 255) return ref;
        releaseRef(ref);
        return newSmallInt(static_cast<std::uint32_t>(value));
    }
    return ref;
}

// A box holding the Cell [ref] holds (read after the allocation, which may
// move it). A null ref raises 3.
Ref newBox(Ref ref)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return nullRef;
    }
    std::uint16_t address = allocateObject(typeBox << 4, 4, 4);
    if (address == 0) return nullRef;
    writeHeapWord(static_cast<std::uint16_t>(address + 2), refCell(ref));
    return newHandle(address);
}

// ---- integer readers -------------------------------------------------------

// The small integer [ref] holds. An array raises 9, any other object 4; both
// give 0, as does a null ref (error 3).
std::uint8_t smallIntValue(Ref ref)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return 0;
    }
    Cell cell = refCell(ref);
    if (isImmediate(cell)) return static_cast<std::uint8_t>(cell >> 1);
    raiseError(isArray(cell) ? errorTypeFault : errorValueRange);
    return 0;
}

// The 16 bits of an int16Object or a small integer; anything else as
// smallIntValue (an int32Object raises 4).
std::uint16_t int16Value(Ref ref)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return 0;
    }
    Cell cell = refCell(ref);
    if (!isImmediate(cell) && typeOf(cell) == typeInt16) return readHeapWord(static_cast<std::uint16_t>(cell + 2));
    return smallIntValue(ref);
}

// The value of an int32Object, else int16Value extended with its sign.
std::int32_t int32Value(Ref ref)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return 0;
    }
    Cell cell = refCell(ref);
    if (!isImmediate(cell) && typeOf(cell) == typeInt32) {
        return static_cast<std::int32_t>(readLong(static_cast<std::uint16_t>(cell + 2)));
    }
    return static_cast<std::int16_t>(int16Value(ref));
}

// ---- element access --------------------------------------------------------

// Element [index] of the array [cell]: its kind and address. A non-array
// (also an immediate) raises 9, an index not below the count raises 8.


// Element [index] as a new Ref: bytes as small integers, words as int16,
// longs as int32 (each normalised), Cells as they are. Frozen arrays may be
// read. Failure gives the null Ref.
Ref readElement(Ref array, std::uint16_t index)
{
    ElementLocation location;
    if (!locateThroughRef(array, index, location)) return nullRef;
    switch (location.kind) {
    case kindByte:
        return newSmallInt(readHeapByte(location.address));
    case kindWord:
        return newInt16(static_cast<std::int16_t>(readHeapWord(location.address)));
    case kindLong:
        return newInt32(static_cast<std::int32_t>(readLong(location.address)));
    default:
        return newHandle(readHeapWord(location.address));
    }
}

// Stores the value [value] holds into element [index], converted to the
// element kind. A value that does not fit raises 4 (9 for an array) and 0 is
// stored. A frozen array raises 9 and is not touched; a null value raises 3.
// [value] stays owned by the caller.
void writeElement(Ref array, std::uint16_t index, Ref value)
{
    if (!value) {
        raiseError(errorNullPointer);
        return;
    }
    ElementLocation location;
    if (!locateThroughRef(array, index, location)) return;
    if (!isWritable(refCell(array))) {
        raiseError(errorTypeFault);
        return;
    }
    switch (location.kind) {
    case kindByte:
        writeHeapByte(location.address, smallIntValue(value));
        break;
    case kindWord:
        writeHeapWord(location.address, int16Value(value));
        break;
    case kindLong:
        writeLong(location.address, static_cast<std::uint32_t>(int32Value(value)));
        break;
    default:
        writeHeapWord(location.address, refCell(value));
        break;
    }
}

// Raw element access: the caller knows the kind; neither kind nor
// writability is tested. Locating failures (3, 9, 8) read 0 and write nothing.






// The little-endian word at byte index [index] and [index] + 1 of a byte
// array (it may start at an odd address). Index + 1 must be below the count,
// else 8 is raised and 0 read / nothing written.
std::uint16_t readWordAt(Ref array, std::uint16_t index)
{
    std::uint16_t address = 0;
    if (!locateWordAt(array, index, address)) return 0;
    return readHeapWord(address);
}

void writeWordAt(Ref array, std::uint16_t index, std::uint16_t value)
{
    std::uint16_t address = 0;
    if (!locateWordAt(array, index, address)) return;
    writeHeapWord(address, value);
}

std::uint16_t findCellElement(Ref array, std::uint16_t count, Cell cell)
{
    std::uint16_t data = 0;
    std::uint16_t elements = 0;
    if (arrayPlace(array, kindCell, data, elements) && count <= elements) {
        for (std::uint16_t i = 0; i < count; ++i) {
            if (readHeapWord(static_cast<std::uint16_t>(data + 2 * i)) == cell) return i;
        }
        return count;
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        if (readCellElement(array, i) == cell) return i;
    }
    return count;
}

namespace {

// The appends where the growth in place does not apply: the checks of the
// position (null, a count that would wrap), then the general resize (which
// may collect) and the checked element write. Out of line, so that the
// common path of an append saves no registers for them.

[[gnu::noinline]] void appendElementChecked(Ref array, Ref value)
{
    std::uint16_t count = 0;
    if (!appendPosition(array, count)) return;
    // Other kinds than Cells, and a null value, may still grow in place;
    // the checked write converts or raises.
    if (growByOneInPlace(array) != 0) {
        writeElement(array, count, value);
        return;
    }
    if (resizeArray(array, static_cast<std::uint16_t>(count + 1), 8, false)) writeElement(array, count, value);
}

[[gnu::noinline]] void appendByteChecked(Ref array, std::uint8_t byte, std::uint16_t spare)
{
    std::uint16_t count = 0;
    if (!appendPosition(array, count)) return;
    if (resizeArray(array, static_cast<std::uint16_t>(count + 1), spare, false)) writeByteElement(array, count, byte);
}

[[gnu::noinline]] void appendWordChecked(Ref array, std::uint16_t word, std::uint16_t spare)
{
    std::uint16_t count = 0;
    if (!appendPosition(array, count)) return;
    if (resizeArray(array, static_cast<std::uint16_t>(count + 1), spare, false)) writeWordElement(array, count, word);
}

} // namespace

// Grows the array by one element (8 bytes of spare room wanted) and stores
// the value [value] holds there, converted as by writeElement. A Cell array
// grown in place takes the value's Cell as writeElement would store it.
void appendElement(Ref array, Ref value)
{
    if (value) {
        const auto cells = [](std::uint8_t header) { return headerElementKind(header) == kindCell; };
        if (growIf(array, 1, cells, StoreWordElement{refCell(value)}) != 0) return;
    }
    appendElementChecked(array, value);
}

void appendElementAndRelease(Ref array, Ref value)
{
    appendElement(array, value);
    releaseRef(value);
}

// Grows a byte array by one element, wanting [spare] bytes of room, and
// stores [byte] there.
void appendByte(Ref array, std::uint8_t byte, std::uint16_t spare)
{
    if (growIf(array, 1, anyArray, StoreByte{byte}) != 0) return;
    appendByteChecked(array, byte, spare);
}

// Grows a word (or Cell) array by one element, wanting [spare] bytes of
// room, and stores the raw [word] there. A byte array takes the checked way,
// whose word write refuses it.
void appendWord(Ref array, std::uint16_t word, std::uint16_t spare)
{
    const auto notBytes = [](std::uint8_t header) { return headerElementKind(header) != kindByte; };
    if (growIf(array, 1, notBytes, StoreWordElement{word}) != 0) return;
    appendWordChecked(array, word, spare);
}

// ---- shape changes ---------------------------------------------------------

namespace {

// Extends the block of the array [array] holds, which is too small for
// [newSize] bytes, at the end of the area: a collection moves the array to
// the end (keeping everyone's spare room), a trimming collection follows when
// that is not enough, and the array then takes [spare] bytes of room beyond
// the new size, or half of what is left when less remains. Gives the new
// block size, or 0 after raising 1 (no room).
std::uint16_t extendBlock(Ref array, std::uint16_t oldSize, std::uint16_t oldBlock, std::uint16_t newSize,
                          std::uint16_t spare)
{
    collectGarbage(refCell(array), false);
    std::uint16_t block = oldBlock;
    if (static_cast<std::uint16_t>(objectAreaLimit - heapUsed()) < newSize - oldBlock) {
        // Still the last object; trimming shrinks its block to its size.
        collectGarbage(0, true);
        block = oldSize;
    }
    std::uint16_t room = static_cast<std::uint16_t>(objectAreaLimit - heapUsed() + block);
    if (room < newSize) {
        raiseError(errorOutOfMemory);
        return 0;
    }
    std::uint16_t capacity;
    if (static_cast<std::uint32_t>(room) < static_cast<std::uint32_t>(newSize) + spare) {
        std::uint16_t half = static_cast<std::uint16_t>((room - newSize) / 2);
        capacity = static_cast<std::uint16_t>(newSize + roundUpEven(half));
    } else {
        capacity = static_cast<std::uint16_t>(newSize + spare);
    }
    setHeapUsed(static_cast<std::uint16_t>(heapUsed() + capacity - block));
    return capacity;
}

// Moves the elements of the array at [cell] when its count crosses between
// the short form (data at + 2) and the long form (data at + 4).
void moveElementsForForm(Cell cell, bool oldLong, bool newLong, std::uint16_t oldCount, std::uint16_t newCount,
                         std::uint8_t elementBytes)
{
    auto shortData = static_cast<std::uint16_t>(cell + shortFormDataOffset);
    auto longData = static_cast<std::uint16_t>(cell + longFormDataOffset);
    if (!oldLong && newLong) {
        moveBytes(longData, shortData, static_cast<std::uint16_t>(oldCount * elementBytes), true);
    } else if (oldLong && !newLong) {
        moveBytes(shortData, longData, static_cast<std::uint16_t>(newCount * elementBytes), false);
    }
}

// Writes the count, the block size word (when the block has spare room) and
// the header byte of the resized array at [cell]; the type is kept.
void writeArrayHeader(Cell cell, std::uint16_t newCount, std::uint16_t newSize, std::uint16_t capacity)
{
    bool longForm = newCount >= longFormMinimumCount;
    if (longForm) {
        writeHeapWord(static_cast<std::uint16_t>(cell + longCountOffset), newCount);
    } else {
        writeHeapByte(static_cast<std::uint16_t>(cell + shortCountOffset), static_cast<std::uint8_t>(newCount));
    }
    bool hasSpare = newSize < capacity;
    if (hasSpare) writeHeapWord(static_cast<std::uint16_t>(cell + newSize), capacity);
    std::uint8_t header = static_cast<std::uint8_t>((readHeapByte(cell) & ~formBitsMask) | headerBit |
                                                    (longForm ? longCountBit : 0) | (hasSpare ? spareBit : 0));
    writeHeapByte(cell, header);
}

} // namespace

// Does what resizeArray does for a growth in place and gives the first new
// element's address; 0, having changed nothing, when the case does not apply.
std::uint16_t growInPlace(Ref array, std::uint16_t added)
{
    return growIf(array, added, anyArray, storeNothing);
}

// growInPlace by one element, with the count known to the compiler.
std::uint16_t growByOneInPlace(Ref array)
{
    return growIf(array, 1, anyArray, storeNothing);
}

// Gives the array [array] holds [newCount] elements.
//
// A size that fits the old block changes the array in place: a shrinking
// array keeps its block (the freed tail becomes spare room), a growing one
// uses its spare room. A block that is too small is extended at the end of
// the area (extendBlock). Elements change position when the count moves
// between the short form (< 256) and the long form. New elements are zeroed
// only with [clearTail]. Gives false after raising 3 (null), 9 (not a
// writable array) or 1 (no room); the small integer 0 gives false silently.
bool resizeArray(Ref array, std::uint16_t newCount, std::uint16_t spare, bool clearTail)
{
    if (!array) {
        raiseError(errorNullPointer);
        return false;
    }
    if (collectionStress()) collectGarbage(0, false);
    Cell cell = refCell(array);
    if (cell == 0) return false;
    if (!isWritable(cell) || !isArray(cell)) {
        raiseError(errorTypeFault);
        return false;
    }
    spare &= ~1u;
    const std::uint16_t oldCount = elementCount(cell);
    const std::uint16_t oldSize = objectSize(cell);
    const std::uint16_t oldBlock = blockSize(cell);
    const bool oldLong = isLongForm(cell);
    const std::uint8_t kind = elementKind(cell);
    const std::uint8_t elementBytes = elementSize(kind);
    const std::uint32_t wideSize = arrayObjectSize(kind, newCount);
    if (wideSize > objectAreaLimit) {
        raiseError(errorOutOfMemory);
        return false;
    }
    const std::uint16_t newSize = static_cast<std::uint16_t>(wideSize);
    const bool newLong = newCount >= longFormMinimumCount;
    std::uint16_t capacity = oldBlock;
    if (oldBlock < newSize) {
        capacity = extendBlock(array, oldSize, oldBlock, newSize, spare);
        if (capacity == 0) return false;
        cell = refCell(array);
    }

    moveElementsForForm(cell, oldLong, newLong, oldCount, newCount, elementBytes);
    const auto end = static_cast<std::uint16_t>(newCount * elementBytes + dataOffset(newLong));
    if (clearTail && newCount > oldCount) {
        auto added = static_cast<std::uint16_t>((newCount - oldCount) * elementBytes);
        zeroFill(static_cast<std::uint16_t>(cell + end - added), added);
    }
    // The padding byte of an odd byte count.
    if (end < newSize) zeroFill(static_cast<std::uint16_t>(cell + end), static_cast<std::uint16_t>(newSize - end));
    writeArrayHeader(cell, newCount, newSize, capacity);
    return true;
}

// Makes the object [ref] holds read-only for good: box 0 -> 11, arrays
// 4..7 -> 12..15. Other types and immediates stay as they are.
void freezeObject(Ref ref)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return;
    }
    Cell cell = refCell(ref);
    if (isImmediate(cell)) return;
    std::uint8_t type = typeOf(cell);
    if (type == typeBox || (type >= typeByteArray && type <= typeRefArray)) setObjectType(cell, frozenType(type));
}

// Replaces the type nibble of the object [ref] holds (the driver turns a
// refArray into a weakArray this way). A null ref raises 3.
void setObjectType(Ref ref, std::uint8_t type)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return;
    }
    setObjectType(refCell(ref), type);
}

// Stores the Cell [value] holds into the box [box] holds; frozen boxes too.
// Null refs raise 3, the small integer 0 is passed over, anything that is not
// a box (an array or a non-Cell object) raises 9.
void setBoxValue(Ref box, Ref value)
{
    if (!value || !box) {
        raiseError(errorNullPointer);
        return;
    }
    Cell cell = refCell(box);
    if (cell == 0) return;
    if (isArray(cell) || elementKind(cell) != kindCell) {
        raiseError(errorTypeFault);
        return;
    }
    writeHeapWord(static_cast<std::uint16_t>(cell + 2), refCell(value));
}

} // namespace tarvex
