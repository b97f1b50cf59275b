#include "heap/heap.h"

#include "heap/collector.h"
#include "support/check.h"

#include <cstring>

namespace tarvex {

Heap heap;

namespace {
bool stressCollections = false;
} // namespace

void setCollectionStress(bool on) { stressCollections = on; }

bool collectionStress() { return stressCollections; }

namespace {

std::uint8_t* at(std::uint16_t address)
{
    return heap.memory + (static_cast<std::uint16_t>(address - heapBase));
}

[[maybe_unused]] bool isHandleSlot(std::uint16_t address)
{
    return address >= firstHandleSlot && address <= lastHandleSlot + 1;
}

} // namespace

// ---- memory primitives -----------------------------------------------------

std::uint16_t readHeapWord(std::uint16_t address)
{
    const std::uint8_t* p = at(address);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void writeHeapWord(std::uint16_t address, std::uint16_t value)
{
    std::uint8_t* p = at(address);
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t readHeapByte(std::uint16_t address) { return *at(address); }

void writeHeapByte(std::uint16_t address, std::uint8_t value) { *at(address) = value; }

void zeroFill(std::uint16_t address, std::uint16_t n)
{
    if (n != 0) std::memset(at(address), 0, n);
}

void moveBytes(std::uint16_t destination, std::uint16_t source, std::uint16_t n, bool backwards)
{
    if (n == 0) return;
    std::uint8_t* d = at(destination);
    const std::uint8_t* s = at(source);
    if (backwards) {
        for (std::uint16_t i = n; i-- > 0;) d[i] = s[i];
    } else {
        for (std::uint16_t i = 0; i < n; ++i) d[i] = s[i];
    }
}

// ---- header fields ---------------------------------------------------------

std::uint16_t freeHandleHead() { return readHeapWord(freeHandleHeadAddress); }

std::uint16_t heapUsed() { return readHeapWord(heapUsedAddress); }

void setHeapUsed(std::uint16_t used) { writeHeapWord(heapUsedAddress, used); }

// ---- heap and handles ------------------------------------------------------

void initHeap()
{
    std::memset(heap.memory, 0, sizeof heap.memory);
    for (int i = 0; i < handleSlotCount - 1; ++i) {
        writeHeapWord(static_cast<std::uint16_t>(firstHandleSlot + 2 * i),
                      static_cast<std::uint16_t>(firstHandleSlot + 2 * (i + 1)));
    }
    writeHeapWord(lastHandleSlot, 0);
    writeHeapWord(freeHandleHeadAddress, firstHandleSlot);
    setHeapUsed(0);
    setErrorCode(0);
}

Ref newHandle(Cell cell)
{
    std::uint16_t slot = freeHandleHead();
    if (slot == 0) {
        raiseError(errorRootStackOverflow);
        return nullRef;
    }
    TARVEX_CHECK(isHandleSlot(slot), "dataModel", 1);
    writeHeapWord(freeHandleHeadAddress, readHeapWord(slot));
    writeHeapWord(slot, cell);
    return Ref{slot};
}

void releaseRef(Ref ref)
{
    if (!ref) return;
    TARVEX_CHECK(isHandleSlot(ref.slot), "dataModel", 2);
    writeHeapWord(ref.slot, freeHandleHead());
    writeHeapWord(freeHandleHeadAddress, ref.slot);
}

Cell refCell(Ref ref)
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

void setRefCell(Ref ref, Cell cell)
{
    if (!ref) {
        raiseError(errorNullPointer);
        return;
    }
    TARVEX_CHECK(isHandleSlot(ref.slot), "dataModel", 5);
    writeHeapWord(ref.slot, cell);
}

// ---- object queries --------------------------------------------------------

std::uint8_t typeOf(Cell cell)
{
    if (isImmediate(cell)) return typeSmallInt;
    return readHeapByte(cell) >> 4;
}

bool isArray(Cell cell)
{
    if (isImmediate(cell)) return false;
    std::uint8_t h = readHeapByte(cell);
    return h > 15 && (h & 0xC0) != 0x80;
}

std::uint8_t elementKind(Cell cell)
{
    if (isImmediate(cell)) return kindByte;
    std::uint8_t h = readHeapByte(cell);
    if (h < 64) return kindCell;
    return (h >> 4) & 3;
}

std::uint8_t elementSize(std::uint8_t kind)
{
    static constexpr std::uint8_t sizes[4] = {1, 2, 4, 2};
    return sizes[kind & 3];
}

bool isWritable(Cell cell)
{
    return !isImmediate(cell) && (readHeapByte(cell) & 0x80) == 0;
}

bool isLongForm(Cell cell)
{
    return !isImmediate(cell) && (readHeapByte(cell) & longCountBit) != 0;
}

std::uint16_t elementCount(Cell cell)
{
    if (!isArray(cell)) return 1;
    if (isLongForm(cell)) return readHeapWord(static_cast<std::uint16_t>(cell + 2));
    return readHeapByte(static_cast<std::uint16_t>(cell + 1));
}

std::uint16_t dataStart(Cell cell)
{
    return static_cast<std::uint16_t>(cell + (isLongForm(cell) ? 4 : 2));
}

std::uint16_t objectSize(Cell cell)
{
    std::uint8_t size = elementSize(elementKind(cell));
    if (!isArray(cell)) return static_cast<std::uint16_t>((size + 1 + 1) & ~1u);
    std::uint16_t bytes = static_cast<std::uint16_t>(2 + elementCount(cell) * size);
    bytes = static_cast<std::uint16_t>((bytes + 1) & ~1u);
    if (isLongForm(cell)) bytes = static_cast<std::uint16_t>(bytes + 2);
    return bytes;
}

std::uint16_t blockSize(Cell cell)
{
    std::uint16_t size = objectSize(cell);
    if (readHeapByte(cell) & spareBit) return readHeapWord(static_cast<std::uint16_t>(cell + size));
    return size;
}

void setObjectType(Cell cell, std::uint8_t type)
{
    TARVEX_CHECK(!isImmediate(cell), "dataModel", 6);
    if (isImmediate(cell)) return;
    writeHeapByte(cell, static_cast<std::uint8_t>(type * 16 + (readHeapByte(cell) & 0x0F)));
}

std::uint32_t arrayObjectSize(std::uint8_t kind, std::uint32_t count)
{
    std::uint32_t bytes = 2 + count * elementSize(kind);
    bytes = (bytes + 1) & ~1u;
    if (count >= 256) bytes += 2;
    return bytes;
}

// ---- allocation ------------------------------------------------------------

std::uint16_t allocateObject(std::uint8_t headerBits, std::uint16_t size, std::uint16_t capacity)
{
    TARVEX_CHECK((size & 1) == 0 && (capacity & 1) == 0 && capacity >= size, "dataModel", 7);
    auto freeRoom = [] { return static_cast<std::uint16_t>(objectAreaLimit - heapUsed()); };
    if (stressCollections) collectGarbage(0, false);
    if (freeRoom() < capacity) {
        collectGarbage(0, false);
        if (freeRoom() < size) collectGarbage(0, true);
    }
    if (freeRoom() < size) {
        raiseError(errorOutOfMemory);
        return 0;
    }
    if (freeRoom() < capacity) capacity = size;
    std::uint16_t address = static_cast<std::uint16_t>(objectAreaStart + heapUsed());
    zeroFill(address, size);
    writeHeapByte(address, static_cast<std::uint8_t>(headerBits | headerBit));
    setHeapUsed(static_cast<std::uint16_t>(heapUsed() + capacity));
    return address;
}

// ---- the sticky error ------------------------------------------------------

void raiseError(std::uint8_t code)
{
    if ((readHeapWord(errorCodeAddress) & 0xFF) == 0) writeHeapWord(errorCodeAddress, code);
}

bool errorPending() { return (readHeapWord(errorCodeAddress) & 0xFF) != 0; }

void setErrorCode(std::uint8_t code) { writeHeapWord(errorCodeAddress, code); }

std::uint8_t errorCode() { return static_cast<std::uint8_t>(readHeapWord(errorCodeAddress)); }

} // namespace tarvex
