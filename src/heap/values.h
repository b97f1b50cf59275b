// Value objects and arrays: integers in their three forms, arrays of the four
// element kinds, boxes, element access with its checks, growth with spare
// room, freezing and byte-wise comparison. Every operation that returns a Ref
// hands a new handle slot to the caller, who releases it. Failures raise an
// error code and return a neutral value (0, false, the null Ref).
#pragma once

#include "heap/heap.h"
#include "support/check.h"

#include <cstdint>
#include <cstring>

namespace tarvex {

// ---- constructors ----------------------------------------------------------

// An array of [count] zero elements of [kind] (kind 3 gives a refArray) in a
// block of objectSize + [spare] bytes (spare rounded down to even).
[[nodiscard]] Ref newArray(std::uint8_t kind, std::uint16_t count, std::uint16_t spare);
[[nodiscard]] Ref newSmallInt(std::uint32_t n);
[[nodiscard]] Ref newInt16(std::int16_t value);
[[nodiscard]] Ref newInt32(std::int32_t value);
// The smallest form of [value]: small integer, int16Object or int32Object.
[[nodiscard]] Ref newInteger(std::int32_t value);
// The object newInteger makes for [value] (the same bytes, the same
// allocation), given as its Cell without a handle: the caller stores it
// before anything else may allocate. 0 after raising 1 when it does not fit.
[[nodiscard]] Cell newIntegerCell(std::int32_t value);
// Brings an integer held by [ref] to its smallest form; a changed value comes
// back in the same handle slot (the old Ref is released first).
[[nodiscard]] Ref normaliseInteger(Ref ref);
// A box holding the Cell [ref] holds.
[[nodiscard]] Ref newBox(Ref ref);

// ---- integer readers ---------------------------------------------------------

std::uint8_t smallIntValue(Ref ref);
// 16 bits: callers read them as signed or as an unsigned index.
std::uint16_t int16Value(Ref ref);
std::int32_t int32Value(Ref ref);

// ---- element access ----------------------------------------------------------

struct ElementLocation {
    std::uint8_t kind = 0;
    std::uint16_t address = 0;
};

// Where the elements of the array [ref] holds begin, and how many there are,
// when it is an array of element kind [kind]; false (nothing read) for the
// null Ref, an immediate or any other object. For the fast paths that read
// and write elements where they lie.
[[nodiscard]] inline bool arrayPlace(Ref ref, std::uint8_t kind, std::uint16_t& data, std::uint16_t& count)
{
    if (!ref) return false;
    const Cell cell = readHeapWord(ref.slot);
    if (isImmediate(cell)) return false;
    const std::uint8_t header = readHeapByte(cell);
    if (!isArrayHeader(header) || headerElementKind(header) != kind) return false;
    const bool longForm = isLongFormHeader(header);
    count = countOf(header, [cell](std::uint16_t offset) { return readHeapByte(static_cast<std::uint16_t>(cell + offset)); });
    data = static_cast<std::uint16_t>(cell + dataOffset(longForm));
    return true;
}

// Locates element [index] of the array [cell]: raises 9 for a non-array and 8
// for an index not below the count, and gives false then. Inline, as are the
// raw element shortcuts below: the compiler reads and writes its tokens, code
// and tables through them at every step.
[[nodiscard]] inline bool locateElement(Cell cell, std::uint16_t index, ElementLocation& location)
{
    if (!isArray(cell)) {
        raiseError(errorTypeFault);
        return false;
    }
    if (index >= elementCount(cell)) {
        raiseError(errorIllegalIndex);
        return false;
    }
    location.kind = elementKind(cell);
    location.address = static_cast<std::uint16_t>(dataStart(cell) + index * elementSize(location.kind));
    return true;
}

// Locates element [index] of the array a Ref holds; a null Ref raises 3.
[[nodiscard]] inline bool locateThroughRef(Ref array, std::uint16_t index, ElementLocation& location)
{
    if (!array) {
        raiseError(errorNullPointer);
        return false;
    }
    return locateElement(refCell(array), index, location);
}

// The count of the object [ref] holds; the small integer 0 gives 0, any
// other non-array 1, the null Ref raises 3 and gives 0.
inline std::uint16_t elementCount(Ref ref)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return 0;
    }
    Cell cell = refCell(ref);
    if (cell == 0) return 0;
    return elementCount(cell);
}

[[nodiscard]] Ref readElement(Ref array, std::uint16_t index);
void writeElement(Ref array, std::uint16_t index, Ref value);

// Raw shortcuts for callers that know the element kind.
inline std::uint8_t readByteElement(Ref array, std::uint16_t index)
{
    ElementLocation location;
    if (!locateThroughRef(array, index, location)) return 0;
    return readHeapByte(location.address);
}

inline void writeByteElement(Ref array, std::uint16_t index, std::uint8_t value)
{
    ElementLocation location;
    if (!locateThroughRef(array, index, location)) return;
    writeHeapByte(location.address, value);
}

inline std::uint16_t readWordElement(Ref array, std::uint16_t index)
{
    ElementLocation location;
    if (!locateThroughRef(array, index, location)) return 0;
    TARVEX_CHECK(location.kind != kindByte, "dataModel", 21);
    return readHeapWord(location.address);
}

inline void writeWordElement(Ref array, std::uint16_t index, std::uint16_t value)
{
    ElementLocation location;
    if (!locateThroughRef(array, index, location)) return;
    TARVEX_CHECK(location.kind != kindByte, "dataModel", 22);
    writeHeapWord(location.address, value);
}

inline Cell readCellElement(Ref array, std::uint16_t index)
{
    ElementLocation location;
    if (!locateThroughRef(array, index, location)) return 0;
    TARVEX_CHECK(location.kind != kindByte, "dataModel", 23);
    return readHeapWord(location.address);
}

inline void writeCellElement(Ref array, std::uint16_t index, Cell value)
{
    ElementLocation location;
    if (!locateThroughRef(array, index, location)) return;
    TARVEX_CHECK(location.kind != kindByte, "dataModel", 24);
    writeHeapWord(location.address, value);
}

// The index of the first of the first [count] elements of [array] that holds
// the Cell [cell], or [count] when none does. A Cell array is read where its
// elements lie (nothing here allocates); anything else element by element,
// with readCellElement's checks.
std::uint16_t findCellElement(Ref array, std::uint16_t count, Cell cell);

// A little-endian word in a byte array at byte index i and i + 1.
std::uint16_t readWordAt(Ref array, std::uint16_t index);
void writeWordAt(Ref array, std::uint16_t index, std::uint16_t value);

void appendElement(Ref array, Ref value);
// As appendElement, then releases [value].
void appendElementAndRelease(Ref array, Ref value);
void appendByte(Ref array, std::uint8_t byte, std::uint16_t spare);
void appendWord(Ref array, std::uint16_t word, std::uint16_t spare);

// ---- shape changes -----------------------------------------------------------

// Gives [array] [newCount] elements (and [spare] bytes of room); false, with
// the error raised, when it could not.
[[nodiscard]] bool resizeArray(Ref array, std::uint16_t newCount, std::uint16_t spare, bool clearTail);
// resizeArray to [added] more elements where that needs no collection and
// no change of form; gives the first new element's address, or 0 (nothing
// done) where resizeArray has to do it.
[[nodiscard]] std::uint16_t growInPlace(Ref array, std::uint16_t added);
// growInPlace by one element.
[[nodiscard]] std::uint16_t growByOneInPlace(Ref array);
void freezeObject(Ref ref);
void setObjectType(Ref ref, std::uint8_t type);
void setBoxValue(Ref box, Ref value);

// ---- comparison --------------------------------------------------------------

// Compares n bytes at heap addresses a and b as unsigned numbers: 0 when the
// first differing byte of a is smaller, 2 when larger, 1 when all n bytes are
// equal. Inline: the literal pool's search compares keys with it.
inline std::uint8_t compareBytes(std::uint16_t a, std::uint16_t b, std::uint16_t n)
{
    if (n == 0) return 1;
    // memcmp orders by the first differing byte as unsigned char.
    const int order = std::memcmp(heapPointer(a), heapPointer(b), n);
    return order < 0 ? 0 : (order > 0 ? 2 : 1);
}

// ---- appends of a few bytes in one growth ----------------------------------

namespace detail {

// resizeArray's writes for a growth in place, stored directly into the
// object at [object] (its cards noted before): the padding byte after the
// elements when they end at an odd offset [end], the count [newCount], the
// block size word at [newSize] when room is left in the block of [block]
// bytes, and the header byte grown from [header] (the type kept).
template <bool longForm>
inline void storeGrowthFields(std::uint8_t* object, unsigned end, unsigned newSize, unsigned newCount,
                              unsigned block, std::uint8_t header)
{
    if (end < newSize) object[end] = 0;
    if (longForm) {
        object[longCountOffset] = static_cast<std::uint8_t>(newCount);
        object[longCountOffset + 1] = static_cast<std::uint8_t>(newCount >> 8);
    } else {
        object[shortCountOffset] = static_cast<std::uint8_t>(newCount);
    }
    const bool hasSpare = newSize < block;
    if (hasSpare) {
        object[newSize] = static_cast<std::uint8_t>(block);
        object[newSize + 1] = static_cast<std::uint8_t>(block >> 8);
    }
    object[0] = static_cast<std::uint8_t>((header & ~formBitsMask) | headerBit | (longForm ? longCountBit : 0) |
                                          (hasSpare ? spareBit : 0));
}

// appendBytesInPlace for the byte array at [cell] with [header] in the form
// [longForm] (the header's).
template <bool longForm, unsigned n>
inline bool appendBytesAt(Cell cell, std::uint8_t header, std::uint32_t bytes)
{
    std::uint8_t* object = heapPointer(cell);
    const unsigned count =
        longForm ? (object[longCountOffset] | object[longCountOffset + 1] << 8) : object[shortCountOffset];
    const unsigned newCount = count + n;
    if (longForm ? newCount > 0xFFFF : newCount >= longFormMinimumCount) return false;
    const unsigned oldEnd = dataOffset(longForm) + count;
    const unsigned oldSize = roundUpEven(oldEnd);
    const unsigned block = (header & spareBit) ? (object[oldSize] | object[oldSize + 1] << 8) : oldSize;
    const unsigned end = oldEnd + n;
    const unsigned newSize = roundUpEven(end);
    if (newSize > block) return false;
    // The one-byte appends write the header (and the long count), and bytes
    // from the old end up to the last block size word, newSize + 1: fewer
    // than a card's bytes, so in the card of the old end and in that of
    // newSize (an even offset, so the word lies in one card).
    const unsigned base = static_cast<std::uint16_t>(cell - heapBase);
    if (!cardWritten(base >> cardShift) || (longForm && !cardWritten((base + longCountOffset) >> cardShift)) ||
        !cardWritten((base + oldEnd) >> cardShift) || !cardWritten((base + newSize) >> cardShift)) {
        return false;
    }
    for (unsigned i = 0; i < n; ++i) object[oldEnd + i] = static_cast<std::uint8_t>(bytes >> (8 * i));
    storeGrowthFields<longForm>(object, end, newSize, newCount, block, header);
    return true;
}

} // namespace detail

// Appends the [n] (1 to 4) low bytes of [bytes], lowest first, to the byte
// array [array] holds in one growth, where that leaves exactly what n calls
// of appendByte would: each of them would grow in place (the n bytes fit the
// block, the form stays, no collection stress) and none would note a card
// (every card they write has been written since the last collection). Their
// bytes past the old end that a later one overwrites (a padding byte, a block
// size word) lie below the new size; what is left is the n bytes, the padding
// byte, the count, the block size word and the header byte, stored here.
// Gives false, having changed nothing, otherwise: the caller then appends
// them one at a time.
template <unsigned n>
[[nodiscard]] inline bool appendBytesInPlace(Ref array, std::uint32_t bytes)
{
    static_assert(n >= 1 && n <= 4);
    if (!array || collectionStress()) return false;
    const Cell cell = readHeapWord(array.slot);
    if (isImmediate(cell)) return false;
    // A writable byte array, in one test of the type.
    const std::uint8_t header = readHeapByte(cell);
    if (headerType(header) != typeByteArray) return false;
    return isLongFormHeader(header) ? detail::appendBytesAt<true, n>(cell, header, bytes)
                                    : detail::appendBytesAt<false, n>(cell, header, bytes);
}

} // namespace tarvex
