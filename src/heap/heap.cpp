/*
 * Sets up the heap and carries out its byte moves and the allocations that may need a collection.
 * Live objects fill the area from its start up to the used mark, so allocating means advancing
 * that mark, and collections make room by sliding survivors down. Free handle slots form a linked
 * list through their own words.
 */
#include "heap/heap.h"

#include "heap/collector.h"
#include "heap/compactor.h"
#include "support/check.h"

#include <cstring>

namespace tarvex {

Heap heap;
ErrorWatch errorWatch;
std::uint8_t dirtyCards[cardCount];

bool stressCollections = false;

void setCollectionStress(bool on) { stressCollections = on; }


// ---- memory primitives -----------------------------------------------------

void moveBytes(std::uint16_t destination, std::uint16_t source, std::uint16_t n, bool backwards)
{
    if (n == 0) return;
    // Must come before the copy, because the change log keeps what a card held before its first
    // write.
    noteHeapWrite(destination, n);
    std::uint8_t* d = heapPointer(destination);
    const std::uint8_t* s = heapPointer(source);
    // Where the byte order of the copy cannot matter (no overlap, or an
    // overlap the chosen direction handles), one memmove gives the same bytes.
    bool sameAsMove = backwards ? (d >= s || d + n <= s) : (d <= s || d >= s + n);
    // The other overlaps must run bytewise, since they repeat data: forwards with d = s + 1, every
    // byte becomes s[0].
    if (sameAsMove) {
        std::memmove(d, s, n);
    } else if (backwards) {
        for (std::uint16_t i = n; i-- > 0;) d[i] = s[i];
    } else {
        for (std::uint16_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

// ---- heap and handles ------------------------------------------------------

void initHeap()
{
    std::memset(heap.memory, 0, sizeof heap.memory);
    // The memset bypasses the dirty cards, so the remembered layout no longer matches.
    forgetHeapLayout();
    for (int i = 0; i < handleSlotCount - 1; ++i) {
        writeHeapWord(static_cast<std::uint16_t>(firstHandleSlot + 2 * i),
                      static_cast<std::uint16_t>(firstHandleSlot + 2 * (i + 1)));
    }
    writeHeapWord(lastHandleSlot, 0);
    writeHeapWord(freeHandleHeadAddress, firstHandleSlot);
    setHeapUsed(0);
    setErrorCode(0);
}





// ---- object queries --------------------------------------------------------

void setObjectType(Cell cell, std::uint8_t type)
{
    TARVEX_CHECK(!isImmediate(cell), "dataModel", 6);
    if (isImmediate(cell)) return;
    writeHeapByte(cell, static_cast<std::uint8_t>((type << typeShift) | (readHeapByte(cell) & formBitsMask)));
}

// ---- allocation ------------------------------------------------------------

std::uint16_t allocateObjectCollecting(std::uint8_t headerBits, std::uint16_t size, std::uint16_t capacity)
{
    auto freeRoom = [] { return static_cast<std::uint16_t>(objectAreaLimit - heapUsed()); };
    if (stressCollections) collectGarbage(0, false);
    if (freeRoom() < capacity) {
        // Survivors may move here, so object addresses held across this call can go stale.
        collectGarbage(0, false);
        if (freeRoom() < size) collectGarbage(0, true);
    }
    if (freeRoom() < size) {
        raiseError(errorOutOfMemory);
        return 0;
    }
    // Spare room is optional: with size 20, capacity 32 and 25 bytes free, the object gets exactly
    // 20.
    if (freeRoom() < capacity) capacity = size;
    std::uint16_t address = static_cast<std::uint16_t>(objectAreaStart + heapUsed());
    // Only size bytes are cleared; spare capacity beyond them keeps its old contents.
    zeroFill(address, size);
    writeHeapByte(address, static_cast<std::uint8_t>(headerBits | headerBit));
    setHeapUsed(static_cast<std::uint16_t>(heapUsed() + capacity));
    return address;
}

} // namespace tarvex
