// The object format of the heap: how a header byte, a count and the element
// bytes make an object. The heap, the collector, the heap checker, the image
// inspector and the tests all decode objects through this file.
//
// Header byte:
//   bit 0    headerBit     always 1 (tells a header from a stored address,
//                          which is always even)
//   bit 1    markBit       set only while a collection runs
//   bit 2    spareBit      the block is larger than the object; the block
//                          size is the word right after the object's bytes
//   bit 3    longCountBit  the count is the word at bytes 2-3 (long form),
//                          else byte 1 (short form)
//   bits 4-7 type          ObjectType; bit 7 set = frozen (read-only)
//
// Layouts, from the object address:
//   array, short form   0 header, 1 count, 2.. elements
//   array, long form    0 header, 1 (no meaning of its own), 2-3 count,
//                       4.. elements
//   box                 0 header, 1 zero, 2-3 the Cell
//   int16Object         0 header, 1 zero, 2-3 the value
//   int32Object         0 header, 1 zero, 2-5 the value
//
// Sizes: an array takes 2 + count * element size bytes rounded up to even,
// + 2 in the long form; a non-array takes element size + 1 rounded up (4 for
// a box and an int16Object, 6 for an int32Object).
#pragma once

#include <cstdint>

namespace tarvex {

inline constexpr std::uint8_t headerBit = 0x01;
inline constexpr std::uint8_t markBit = 0x02;
inline constexpr std::uint8_t spareBit = 0x04;
inline constexpr std::uint8_t longCountBit = 0x08;
// The low nibble: the bits that describe the block, not the type.
inline constexpr std::uint8_t formBitsMask = 0x0F;
inline constexpr std::uint8_t typeShift = 4;
// Bit 7 of the header, the high bit of the type: frozen objects.
inline constexpr std::uint8_t frozenHeaderBit = 0x80;

// The type nibble. typeSmallInt is only ever reported for an immediate; it is
// never stored in a header.
enum ObjectType : std::uint8_t {
    typeBox = 0,
    typeWeakArray = 1,
    // Types 2 and 3 are not created by the compiler; the device treats them
    // as plain Cell arrays, traced like a refArray.
    typeCellArray2 = 2,
    typeCellArray3 = 3,
    typeByteArray = 4,
    typeWordArray = 5,
    typeLongArray = 6,
    typeRefArray = 7,
    typeSmallInt = 8,
    typeInt16 = 9,
    typeInt32 = 10,
    typeFrozenBox = 11,
    typeFrozenByteArray = 12,
    typeFrozenWordArray = 13,
    typeFrozenLongArray = 14,
    typeFrozenRefArray = 15,
};

// Element kinds: 0 bytes, 1 words, 2 longs, 3 Cells.
enum ElementKind : std::uint8_t {
    kindByte = 0,
    kindWord = 1,
    kindLong = 2,
    kindCell = 3,
};

// Object sizes and offsets.
inline constexpr std::uint16_t shortFormDataOffset = 2;
inline constexpr std::uint16_t longFormDataOffset = 4;
// Counts from this one on use the long form.
inline constexpr std::uint32_t longFormMinimumCount = 256;
// The Cell of a box and the value of an integer object start here.
inline constexpr std::uint16_t boxValueOffset = 2;
// Where an array's count lies: byte 1 in the short form, the word at bytes
// 2-3 in the long form. Byte 1 of the long form holds a copy of the count's
// low byte (the collector parks it there while marking and leaves it).
inline constexpr std::uint16_t shortCountOffset = 1;
inline constexpr std::uint16_t longCountOffset = 2;
inline constexpr std::uint16_t countCopyOffset = 1;

constexpr std::uint8_t headerType(std::uint8_t header) { return header >> typeShift; }

// Types 1-7 and 12-15: header above 15 and top two bits not binary 10.
constexpr bool isArrayHeader(std::uint8_t header) { return header > 15 && (header & 0xC0) != 0x80; }

// 3 (Cells) for types 0-3, else the low two bits of the type.
constexpr std::uint8_t headerElementKind(std::uint8_t header)
{
    return header < 64 ? static_cast<std::uint8_t>(kindCell) : static_cast<std::uint8_t>(headerType(header) & 3);
}

// Bytes per element of each kind. At namespace scope, so that a call reads
// the one table instead of setting up a local copy.
inline constexpr std::uint8_t elementSizesOfKinds[4] = {1, 2, 4, 2};

constexpr std::uint8_t elementSizeOfKind(std::uint8_t kind)
{
    return elementSizesOfKinds[kind & 3];
}

constexpr bool isWritableHeader(std::uint8_t header) { return (header & frozenHeaderBit) == 0; }

constexpr bool isLongFormHeader(std::uint8_t header) { return (header & longCountBit) != 0; }

// Objects whose fields are Cells: boxes and every Cell array (weak, types 2
// and 3, refArray and their frozen forms). The collector follows or threads
// these fields, and every checker validates them.
constexpr bool holdsCells(std::uint8_t type)
{
    return type == typeBox || type == typeFrozenBox || type == typeWeakArray || type == typeCellArray2 ||
           type == typeCellArray3 || type == typeRefArray || type == typeFrozenRefArray;
}

// Cells that keep their targets alive: all but those of a weak array.
constexpr bool holdsStrongCells(std::uint8_t type) { return holdsCells(type) && type != typeWeakArray; }

// A box, writable or frozen: the one Cell-holding type that is no array.
constexpr bool isBoxType(std::uint8_t type) { return type == typeBox || type == typeFrozenBox; }

// The frozen form of a writable type: box 0 -> 11, arrays 4..7 -> 12..15.
constexpr std::uint8_t frozenType(std::uint8_t type)
{
    return type == typeBox ? static_cast<std::uint8_t>(typeFrozenBox) : static_cast<std::uint8_t>(type | 8);
}

constexpr std::uint16_t dataOffset(bool longForm) { return longForm ? longFormDataOffset : shortFormDataOffset; }

// The element count of an array whose header is [header], following the
// header's form bit. [byteAt] gives the byte at an offset from the object
// address, so that every reader shares this one decoding: the heap, an
// image's bytes, the collector's view of the heap before its changes.
template <class ByteAt>
constexpr std::uint16_t countOf(std::uint8_t header, ByteAt byteAt)
{
    if (!isLongFormHeader(header)) return byteAt(shortCountOffset);
    return static_cast<std::uint16_t>(byteAt(longCountOffset) | byteAt(longCountOffset + 1) << 8);
}

constexpr std::uint32_t roundUpEven(std::uint32_t n) { return (n + 1) & ~1u; }

// The object size of an array of [count] elements of [kind]. Computed in 32
// bits so that callers can reject sizes past the object area.
constexpr std::uint32_t arrayObjectSize(std::uint8_t kind, std::uint32_t count)
{
    std::uint32_t bytes = roundUpEven(shortFormDataOffset + count * elementSizeOfKind(kind));
    return count >= longFormMinimumCount ? bytes + (longFormDataOffset - shortFormDataOffset) : bytes;
}

// The object size of a box or an integer object of [kind].
constexpr std::uint16_t scalarObjectSize(std::uint8_t kind)
{
    return static_cast<std::uint16_t>(roundUpEven(elementSizeOfKind(kind) + 1u));
}

// The object size that a header byte and a count field describe, following
// the header's own form bit rather than the count (a checker reads objects
// whose form may be wrong). [count] is ignored for a non-array. 32 bits, so
// that sizes past the object area can be rejected.
constexpr std::uint32_t headerObjectSize(std::uint8_t header, std::uint32_t count)
{
    std::uint8_t kind = headerElementKind(header);
    if (!isArrayHeader(header)) return scalarObjectSize(kind);
    return roundUpEven(dataOffset(isLongFormHeader(header)) + count * elementSizeOfKind(kind));
}

static_assert(scalarObjectSize(kindCell) == 4 && scalarObjectSize(kindWord) == 4 && scalarObjectSize(kindLong) == 6);
static_assert(arrayObjectSize(kindByte, 255) == 258 && arrayObjectSize(kindByte, 256) == 260);
static_assert(isArrayHeader(0x11) && !isArrayHeader(0x01) && !isArrayHeader(0x91) && !isArrayHeader(0xB1) &&
              isArrayHeader(0xF1));
// A short-form array of 7 and a long-form one of 300 (0x012C, byte 1 the copy).
inline constexpr std::uint8_t countExampleBytes[2][4] = {{0x41, 7, 9, 9}, {0x49, 0x2C, 0x2C, 0x01}};
static_assert(countOf(0x41, [](std::uint16_t at) { return countExampleBytes[0][at]; }) == 7 &&
              countOf(0x49, [](std::uint16_t at) { return countExampleBytes[1][at]; }) == 300);
static_assert(frozenType(typeBox) == typeFrozenBox && frozenType(typeRefArray) == typeFrozenRefArray);
static_assert(headerObjectSize(0x49, 300) == arrayObjectSize(kindByte, 300) && headerObjectSize(0x41, 3) == 6 &&
              headerObjectSize(0xA1, 0) == 6 && headerObjectSize(0x79, 256) == arrayObjectSize(kindCell, 256));

} // namespace tarvex
