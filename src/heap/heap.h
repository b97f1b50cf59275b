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
// Object header byte:
//   bit 0   headerBit     always 1 (tells headers from stored addresses)
//   bit 1   markBit       set only while a collection runs
//   bit 2   spareBit      block larger than the object; block size is the word
//                         right after the object's used bytes
//   bit 3   longCountBit  count is the word at bytes 2-3, else byte 1
//   bits 4-7 type         see ObjectType
//
// Native code never holds an object address across anything that can
// allocate: it holds a Ref (the address of a handle slot) and reads the Cell
// through it each time.
#pragma once

#include "support/errorCodes.h"

#include <cstdint>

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

inline constexpr std::uint8_t headerBit = 0x01;
inline constexpr std::uint8_t markBit = 0x02;
inline constexpr std::uint8_t spareBit = 0x04;
inline constexpr std::uint8_t longCountBit = 0x08;

// The type nibble of an object header (typeSmallInt is only ever reported by
// typeOf for an immediate; it is never stored).
enum ObjectType : std::uint8_t {
    typeBox = 0,
    typeWeakArray = 1,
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

struct Heap {
    std::uint8_t memory[heapBytes];
};

// The one process-wide heap.
extern Heap heap;

// ---- memory primitives (no checks: callers stay inside the heap) ----------

std::uint16_t readHeapWord(std::uint16_t address);
void writeHeapWord(std::uint16_t address, std::uint16_t value);
std::uint8_t readHeapByte(std::uint16_t address);
void writeHeapByte(std::uint16_t address, std::uint8_t value);
// Clears n bytes upward from address.
void zeroFill(std::uint16_t address, std::uint16_t n);
// Copies n bytes; backwards copies from the last byte down (for an
// overlapping move to a higher address).
void moveBytes(std::uint16_t destination, std::uint16_t source, std::uint16_t n, bool backwards);

// ---- header fields ---------------------------------------------------------

std::uint16_t freeHandleHead();
std::uint16_t heapUsed();
void setHeapUsed(std::uint16_t used);

// ---- heap and handles ------------------------------------------------------

// Clears the memory and chains the 13 handle slots into the free list in
// ascending order, heapUsed = 0. errorCode is left 0 (setErrorCode(0) is the
// driver's step, done here as well since the memory is cleared).
void initHeap();

// Takes the slot at the head of the free list and stores cell in it. With no
// slot free raises 2 "Root stack overflow" and returns the null Ref.
Ref newHandle(Cell cell);

// Pushes the slot back on the free list; the null Ref does nothing.
void releaseRef(Ref ref);

// The Cell a Ref holds; the null Ref raises 3 and gives 0.
Cell refCell(Ref ref);

// Replaces the Cell a Ref holds (the null Ref raises 3).
void setRefCell(Ref ref, Cell cell);

// ---- object queries on Cells ----------------------------------------------

inline constexpr bool isImmediate(Cell cell) { return cell < heapBase; }

std::uint8_t typeOf(Cell cell);
bool isArray(Cell cell);
std::uint8_t elementKind(Cell cell);
std::uint8_t elementSize(std::uint8_t kind);
bool isWritable(Cell cell);
bool isLongForm(Cell cell);
std::uint16_t elementCount(Cell cell);
std::uint16_t dataStart(Cell cell);
std::uint16_t objectSize(Cell cell);
std::uint16_t blockSize(Cell cell);
void setObjectType(Cell cell, std::uint8_t type);

// Array object size for a count of elements of the given kind:
// round up (2 + count * size), + 2 in the long form (count >= 256).
// Computed in 32 bits so that callers can reject sizes past the area limit.
std::uint32_t arrayObjectSize(std::uint8_t kind, std::uint32_t count);

// ---- allocation ------------------------------------------------------------

// Reserves a block of capacity bytes (size of them used) at the end of the
// object area, collecting first when it does not fit. Gives the object
// address with the header byte written as headerBits | 1 and the first size
// bytes cleared, or 0 after raising 1 "Out of memory". Every address taken
// before the call is stale afterwards.
std::uint16_t allocateObject(std::uint8_t headerBits, std::uint16_t size, std::uint16_t capacity);

// Test hook: with stress on, every allocation and every resize starts with a
// full collection, so that an object address held across one of them (a
// stale address) shows up at once. Images differ under stress (dead pooled
// strings are dropped earlier), so it serves only to find heap faults.
void setCollectionStress(bool on);
bool collectionStress();

// ---- the sticky error ------------------------------------------------------

void raiseError(std::uint8_t code);
bool errorPending();
void setErrorCode(std::uint8_t code);
std::uint8_t errorCode();

} // namespace tarvex
