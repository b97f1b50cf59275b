// The managed heap: one 64512-byte memory at 16-bit addresses 512..65023,
// laid out exactly as the device's own runtime lays out its heap, because the
// compacted heap is written byte for byte into the image.
//
//   512  freeHandleHead   first free handle slot, 0 = none free
//   514  heapUsed         bytes of the object area in use
//   516  errorCode        first error raised this run (low byte), 0 = none
//   518..542 handleSlots  13 root slots: a free slot links to the next free
//                         slot (0 ends the list), a used slot holds a Cell
//   544  object area      at most 64480 bytes of packed objects
//
// The objects in the area follow heap/objectFormat.h.
//
// Native code never holds an object address across anything that can
// allocate: it holds a Ref (the address of a handle slot) and reads the Cell
// through it each time.
#pragma once

#include "heap/objectFormat.h"
#include "support/check.h"
#include "support/errorCodes.h"

#include <cstdint>
#include <cstring>

namespace tarvex {

// A stored value: below 512 the immediate small integer n (0..255) as 2n,
// otherwise the address of an object header.
using Cell = std::uint16_t;

// A handle: 0 (null) or the address of one of the 13 handle slots.
struct Ref {
    std::uint16_t slot = 0;

    constexpr explicit operator bool() const { return slot != 0; }
    friend constexpr bool operator==(Ref, Ref) = default;
};

inline constexpr Ref nullRef{};

inline constexpr std::uint16_t heapBase = 512;
inline constexpr std::uint32_t heapBytes = 64512;
inline constexpr std::uint16_t freeHandleHeadAddress = 512;
inline constexpr std::uint16_t heapUsedAddress = 514;
inline constexpr std::uint16_t errorCodeAddress = 516;
inline constexpr std::uint16_t firstHandleSlot = 518;
inline constexpr std::uint16_t lastHandleSlot = 542;
inline constexpr int handleSlotCount = 13;
inline constexpr std::uint16_t objectAreaStart = 544;
inline constexpr std::uint16_t objectAreaLimit = 64480;

struct Heap {
    std::uint8_t memory[heapBytes];
};

// The one process-wide heap.
extern Heap heap;

// ---- memory primitives (no checks: callers stay inside the heap) ----------
// Inline: every heap operation runs through them, the collector most of all.
//
// Every write notes its 32-byte card in dirtyCards, so that a collection can
// look at what changed since the last one instead of at the whole heap.
// A card's mark is 0 (not written) or nonzero (written); the collector keeps
// a second nonzero value of its own there (compactor.cpp), so test it as a
// truth value.

inline constexpr unsigned cardShift = 5;
inline constexpr unsigned cardBytes = 1u << cardShift;
// Enough cards for any 16-bit address, counted from heapBase.
inline constexpr unsigned cardCount = 65536u >> cardShift;
extern std::uint8_t dirtyCards[cardCount];

inline unsigned cardOf(std::uint16_t address) { return static_cast<std::uint16_t>(address - heapBase) >> cardShift; }

// The first write to a card since the last collection: the collector
// (compactor.cpp) notes the card and keeps what it held.
void recordFirstWrite(unsigned card);

inline void noteCardWrite(unsigned card)
{
    if (!dirtyCards[card]) recordFirstWrite(card);
}

// Whether the card has been written since the last collection, so that a
// further write there has nothing to note. A path that checks every card it
// will write this way, before writing, may then store its bytes directly.
inline bool cardWritten(unsigned card) { return dirtyCards[card] != 0; }

// Notes a write of n >= 1 bytes from address.
inline void noteHeapWrite(std::uint16_t address, std::uint16_t n)
{
    unsigned last = cardOf(static_cast<std::uint16_t>(address + n - 1));
    for (unsigned card = cardOf(address); card <= last; ++card) noteCardWrite(card);
}

inline std::uint8_t* heapPointer(std::uint16_t address)
{
    return heap.memory + static_cast<std::uint16_t>(address - heapBase);
}

inline std::uint16_t readHeapWord(std::uint16_t address)
{
    const std::uint8_t* p = heapPointer(address);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline void writeHeapWord(std::uint16_t address, std::uint16_t value)
{
    noteCardWrite(cardOf(address));
    // The second byte starts the next card only when the first ends one.
    if ((static_cast<std::uint16_t>(address - heapBase) & (cardBytes - 1)) == cardBytes - 1) {
        noteCardWrite(cardOf(static_cast<std::uint16_t>(address + 1)));
    }
    std::uint8_t* p = heapPointer(address);
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline std::uint8_t readHeapByte(std::uint16_t address) { return *heapPointer(address); }

inline void writeHeapByte(std::uint16_t address, std::uint8_t value)
{
    noteCardWrite(cardOf(address));
    *heapPointer(address) = value;
}

// Stores a word whose cards the caller has noted already.
inline void storeNotedWord(std::uint16_t address, std::uint16_t value)
{
    std::uint8_t* p = heapPointer(address);
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

// Clears the n bytes of a new object from its header byte on, its cards
// noted already. Most objects are 2 or 4 bytes (an empty array, a box, an
// int16Object): those bytes are cleared one by one, the rest by one call.
inline void clearNotedObject(std::uint8_t* object, std::uint16_t n)
{
    if (n > 4) std::memset(object + 4, 0, n - 4u);
    if (n >= 4) {
        object[2] = 0;
        object[3] = 0;
    }
    if (n >= 2) {
        object[0] = 0;
        object[1] = 0;
    }
}

// Clears n bytes upward from address.
inline void zeroFill(std::uint16_t address, std::uint16_t n)
{
    if (n == 0) return;
    noteHeapWrite(address, n);
    std::memset(heapPointer(address), 0, n);
}

// Copies n bytes; backwards copies from the last byte down (for an
// overlapping move to a higher address).
void moveBytes(std::uint16_t destination, std::uint16_t source, std::uint16_t n, bool backwards);

// ---- header fields ---------------------------------------------------------

// The heap's header words and the handle slots all lie in the first card:
// a write there notes that one card.
inline constexpr unsigned headerCard = 0;
static_assert(((lastHandleSlot + 1u - heapBase) >> cardShift) == headerCard);

// Writes a word of the first card (header word or handle slot).
inline void writeHeaderWord(std::uint16_t address, std::uint16_t value)
{
    noteCardWrite(headerCard);
    std::uint8_t* p = heapPointer(address);
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

inline std::uint16_t freeHandleHead() { return readHeapWord(freeHandleHeadAddress); }
inline std::uint16_t heapUsed() { return readHeapWord(heapUsedAddress); }
inline void setHeapUsed(std::uint16_t used) { writeHeaderWord(heapUsedAddress, used); }

// ---- the sticky error ------------------------------------------------------
// Only the low byte of the errorCode word counts; the high byte is written 0.

inline bool errorPending() { return (readHeapWord(errorCodeAddress) & 0xFF) != 0; }
inline void setErrorCode(std::uint8_t code) { writeHeaderWord(errorCodeAddress, code); }

// Who wants to know the moment the first error is recorded (a compile
// observer, to note where the compiler stood). Called from inside raiseError,
// so it may be in the middle of any heap operation: it must only read.
struct ErrorWatch {
    void (*notify)(void* data, std::uint8_t code) = nullptr;
    void* data = nullptr;
};
extern ErrorWatch errorWatch;

inline void raiseError(std::uint8_t code)
{
    if (errorPending() || code == 0) return;
    setErrorCode(code);
    if (errorWatch.notify != nullptr) errorWatch.notify(errorWatch.data, code);
}
inline std::uint8_t errorCode() { return static_cast<std::uint8_t>(readHeapWord(errorCodeAddress)); }


// ---- heap and handles ------------------------------------------------------

// Clears the memory and chains the 13 handle slots into the free list in
// ascending order, heapUsed = 0. errorCode is left 0 (setErrorCode(0) is the
// driver's step, done here as well since the memory is cleared).
void initHeap();

// Inline: native code goes through its handles at every step.

inline bool isHandleSlot(std::uint16_t address)
{
    return address >= firstHandleSlot && address <= lastHandleSlot + 1;
}

// Takes the slot at the head of the free list and stores cell in it. With no
// slot free raises 2 "Root stack overflow" and returns the null Ref.
[[nodiscard]] inline Ref newHandle(Cell cell)
{
    std::uint16_t slot = freeHandleHead();
    if (slot == 0) {
        raiseError(errorRootStackOverflow);
        return nullRef;
    }
    TARVEX_CHECK(isHandleSlot(slot), "dataModel", 1);
    writeHeaderWord(freeHandleHeadAddress, readHeapWord(slot));
    writeHeaderWord(slot, cell);
    return Ref{slot};
}

// Pushes the slot back on the free list; the null Ref does nothing.
inline void releaseRef(Ref ref)
{
    if (!ref) return;
    TARVEX_CHECK(isHandleSlot(ref.slot), "dataModel", 2);
    writeHeaderWord(ref.slot, freeHandleHead());
    writeHeaderWord(freeHandleHeadAddress, ref.slot);
}

// The Cell a Ref holds; the null Ref raises 3 and gives 0.
inline Cell refCell(Ref ref)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return 0;
    }
    TARVEX_CHECK(isHandleSlot(ref.slot), "dataModel", 3);
    Cell cell = readHeapWord(ref.slot);
    TARVEX_CHECK(cell < heapBase || cell >= objectAreaStart, "dataModel", 4);
    return cell;
}

// Replaces the Cell a Ref holds (the null Ref raises 3).
inline void setRefCell(Ref ref, Cell cell)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return;
    }
    TARVEX_CHECK(isHandleSlot(ref.slot), "dataModel", 5);
    writeHeaderWord(ref.slot, cell);
}

// ---- object queries on Cells ----------------------------------------------
// An immediate reads as type 8: no array, kind 0, not writable, count 1.

inline constexpr bool isImmediate(Cell cell) { return cell < heapBase; }

inline std::uint8_t typeOf(Cell cell)
{
    return isImmediate(cell) ? static_cast<std::uint8_t>(typeSmallInt) : headerType(readHeapByte(cell));
}

inline bool isArray(Cell cell) { return !isImmediate(cell) && isArrayHeader(readHeapByte(cell)); }

inline std::uint8_t elementKind(Cell cell)
{
    return isImmediate(cell) ? static_cast<std::uint8_t>(kindByte) : headerElementKind(readHeapByte(cell));
}

inline std::uint8_t elementSize(std::uint8_t kind) { return elementSizeOfKind(kind); }

inline bool isWritable(Cell cell) { return !isImmediate(cell) && isWritableHeader(readHeapByte(cell)); }

inline bool isLongForm(Cell cell) { return !isImmediate(cell) && isLongFormHeader(readHeapByte(cell)); }

inline std::uint16_t elementCount(Cell cell)
{
    if (!isArray(cell)) return 1;
    return countOf(readHeapByte(cell), [cell](std::uint16_t offset) {
        return readHeapByte(static_cast<std::uint16_t>(cell + offset));
    });
}

inline std::uint16_t dataStart(Cell cell) { return static_cast<std::uint16_t>(cell + dataOffset(isLongForm(cell))); }

// The bytes the object itself takes (16-bit arithmetic, as stored).
inline std::uint16_t objectSize(Cell cell)
{
    std::uint8_t header = readHeapByte(cell);
    std::uint8_t kind = headerElementKind(header);
    if (!isArrayHeader(header)) return scalarObjectSize(kind);
    bool longForm = isLongFormHeader(header);
    std::uint16_t count = countOf(header, [cell](std::uint16_t offset) {
        return readHeapByte(static_cast<std::uint16_t>(cell + offset));
    });
    auto bytes = static_cast<std::uint16_t>(roundUpEven(
        static_cast<std::uint16_t>(shortFormDataOffset + count * elementSizeOfKind(kind))));
    if (longForm) bytes = static_cast<std::uint16_t>(bytes + (longFormDataOffset - shortFormDataOffset));
    return bytes;
}

// The object's block: its size, or the stored block size when it has spare
// room.
inline std::uint16_t blockSize(Cell cell)
{
    std::uint16_t size = objectSize(cell);
    if (readHeapByte(cell) & spareBit) return readHeapWord(static_cast<std::uint16_t>(cell + size));
    return size;
}

void setObjectType(Cell cell, std::uint8_t type);

// ---- allocation ------------------------------------------------------------

// Reserves a block of capacity bytes (size of them used) at the end of the
// object area, collecting first when it does not fit. Gives the object
// address with the header byte written as headerBits | 1 and the first size
// bytes cleared, or 0 after raising 1 "Out of memory". Every address taken
// before the call is stale afterwards.
[[nodiscard]] inline std::uint16_t allocateObject(std::uint8_t headerBits, std::uint16_t size, std::uint16_t capacity);

// Test hook: with stress on, every allocation and every resize starts with a
// full collection, so that an object address held across one of them (a
// stale address) shows up at once. Images differ under stress (dead pooled
// strings are dropped earlier), so it serves only to find heap faults.
void setCollectionStress(bool on);
extern bool stressCollections;
inline bool collectionStress() { return stressCollections; }

// allocateObject where the block does not fit as it is, or under stress: the
// collections, the capacity dropped to the size when only that fits, or
// "Out of memory" (heap.cpp).
[[nodiscard]] std::uint16_t allocateObjectCollecting(std::uint8_t headerBits, std::uint16_t size,
                                                     std::uint16_t capacity);

// Inline for the common case, where the block fits at the end of the area:
// the object's cleared bytes and header byte, then heapUsed. Their cards are
// noted first, in that order, then the bytes are stored directly.
inline std::uint16_t allocateObject(std::uint8_t headerBits, std::uint16_t size, std::uint16_t capacity)
{
    TARVEX_CHECK((size & 1) == 0 && (capacity & 1) == 0 && capacity >= size, "dataModel", 7);
    const std::uint16_t used = heapUsed();
    if (collectionStress() || objectAreaLimit - used < capacity) {
        return allocateObjectCollecting(headerBits, size, capacity);
    }
    const auto address = static_cast<std::uint16_t>(objectAreaStart + used);
    // The header byte is the first byte written even for an empty object.
    noteHeapWrite(address, size != 0 ? size : 1);
    noteCardWrite(headerCard);
    std::uint8_t* object = heapPointer(address);
    clearNotedObject(object, size);
    object[0] = static_cast<std::uint8_t>(headerBits | headerBit);
    storeNotedWord(heapUsedAddress, static_cast<std::uint16_t>(used + capacity));
    return address;
}

} // namespace tarvex
