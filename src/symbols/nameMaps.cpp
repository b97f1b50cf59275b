// Gapped sorted maps (the libraryMap unit): the literalPool, which interns
// strings by content, and the globalTable, which maps each interned global
// name to its box.
//
// A map is a Cell array cut into slots of s elements (s = 1 for the
// literalPool, 2 for the globalTable: key, value). A slot whose key element
// holds the Cell 0 is a gap. The keys of the other slots, read in slot order,
// are strictly ascending:
//
//   slot:   0     1     2     3     4     5
//   key:    "ab"  0     "b"   "cd"  0     "x"      (literalPool, s = 1)
//
// Entries are copied between slots as raw Cells: nothing is allocated and no
// Ref is taken while entries move, so the only allocation a map operation can
// cause is the growth of the map's own array in mapRespread.
#include "symbols/nameMaps.h"

#include "heap/arithmetic.h"
#include "heap/values.h"
#include "support/check.h"

#include <array>

namespace tarvex {

namespace {

// Maps of this many elements or more are respread only when they have no gap
// left, never because a single insertion was expensive.
constexpr std::uint16_t expensiveRespreadLimit = 8000;
// A respread leaves at least this many slots, so a tiny map gets room to grow.
constexpr std::uint32_t minimumSlotsAfterRespread = 6;

enum class KeyOrder : std::uint8_t { storedSmaller, equal, storedLarger };

std::uint16_t slotSize(MapKind kind) { return kind == MapKind::literalPool ? 1 : 2; }

std::uint16_t slotCount(Ref map, MapKind kind)
{
    return static_cast<std::uint16_t>(elementCount(map) / slotSize(kind));
}

std::uint16_t firstElement(MapKind kind, std::uint32_t slot)
{
    return static_cast<std::uint16_t>(slot * slotSize(kind));
}

// Whether the maps' keys and elements are read (and, in the moves, written)
// where they lie; off, every access takes the checked accessors. The tests
// compare the heap bytes of both.
bool directMapReads = true;

// The elements of a map for the moves and the emptiness tests: where the map
// is a Cell array and direct reads are on, element i is the word at
// data + 2 i, read and written there with the bytes and card notes of the
// checked accessors; otherwise, and for an index not below the count, the
// checked accessors (which raise as always). Nothing here allocates, so the
// place stays valid until the map is resized.
class MapElements {
public:
    explicit MapElements(Ref map) : map_(map) { direct_ = directMapReads && arrayPlace(map, kindCell, data_, count_); }

    Cell read(std::uint16_t index) const
    {
        if (direct_ && index < count_) return readHeapWord(static_cast<std::uint16_t>(data_ + 2 * index));
        return readCellElement(map_, index);
    }
    void write(std::uint16_t index, Cell value) const
    {
        if (direct_ && index < count_) {
            writeHeapWord(static_cast<std::uint16_t>(data_ + 2 * index), value);
            return;
        }
        writeCellElement(map_, index, value);
    }

private:
    Ref map_;
    bool direct_ = false;
    std::uint16_t data_ = 0;
    std::uint16_t count_ = 0;
};

bool slotEmpty(const MapElements& elements, MapKind kind, std::uint32_t slot)
{
    return elements.read(firstElement(kind, slot)) == 0;
}

bool slotEmpty(Ref map, MapKind kind, std::uint32_t slot)
{
    return readCellElement(map, firstElement(kind, slot)) == 0;
}

// Copies every element of slot [from] to slot [to], key first.
void copySlot(const MapElements& elements, MapKind kind, std::uint32_t from, std::uint32_t to)
{
    const std::uint16_t s = slotSize(kind);
    for (std::uint16_t i = 0; i < s; ++i) {
        const std::uint16_t source = static_cast<std::uint16_t>(firstElement(kind, from) + i);
        elements.write(static_cast<std::uint16_t>(firstElement(kind, to) + i), elements.read(source));
    }
}

void clearSlot(const MapElements& elements, MapKind kind, std::uint32_t slot)
{
    const std::uint16_t s = slotSize(kind);
    for (std::uint16_t i = 0; i < s; ++i) {
        elements.write(static_cast<std::uint16_t>(firstElement(kind, slot) + i), 0);
    }
}

// Orders the key stored in [slot] against the sought [key].
//
// globalTable: keys are interned names, so identity is the order: the key
// Cells (object addresses) compared as unsigned 16-bit numbers.
//
// literalPool: content order, the three-way array comparison (0 stored key
// smaller, 2 larger, any other result equal). The stored key is read through
// a temporary Ref; the comparison result is released before it.
KeyOrder compareSlotKey(Ref map, MapKind kind, std::uint32_t slot, Ref key)
{
    if (kind == MapKind::globalTable) {
        const Cell stored = readCellElement(map, firstElement(kind, slot));
        const Cell sought = refCell(key);
        if (stored < sought) return KeyOrder::storedSmaller;
        if (stored > sought) return KeyOrder::storedLarger;
        return KeyOrder::equal;
    }
    const Ref stored = readElement(map, firstElement(kind, slot));
    const Ref result = applyBinaryOperation(opCompare, stored, key);
    // A failed comparison (no value: an error is pending) counts as equal.
    std::uint16_t three = 1;
    if (result) {
        const Cell cell = refCell(result);
        if (isImmediate(cell)) three = static_cast<std::uint16_t>(cell / 2);
    }
    releaseRef(result);
    releaseRef(stored);
    if (three == 0) return KeyOrder::storedSmaller;
    if (three == 2) return KeyOrder::storedLarger;
    return KeyOrder::equal;
}

// A map's key Cells and the sought key read where they lie, with the same
// outcome as slotEmpty and compareSlotKey. Where the map is not a Cell array
// or the key is null it takes the checked way. In the literal pool two byte
// arrays (strings) are compared where they lie: the general comparison takes
// two handles (the stored key and the result) and gives both back in the
// reverse order, which leaves the free list as it was, so with both keys byte
// arrays and two handle slots free the outcome and every heap byte are the
// same. Any other comparison takes the general way, which may allocate and
// move everything: the places are looked up again after it.
class MapReader {
public:
    MapReader(Ref map, MapKind kind, Ref key) : map_(map), key_(key), kind_(kind) { lookUp(); }

    bool slotEmpty(std::uint32_t slot) const
    {
        if (!direct_) return tarvex::slotEmpty(map_, kind_, slot);
        return keyCell(slot) == 0;
    }

    KeyOrder compareSlotKey(std::uint32_t slot)
    {
        if (direct_) {
            const Cell stored = keyCell(slot);
            if (kind_ == MapKind::globalTable) {
                if (stored < sought_) return KeyOrder::storedSmaller;
                if (stored > sought_) return KeyOrder::storedLarger;
                return KeyOrder::equal;
            }
            if (bytesComparable_ && !isImmediate(stored)) {
                const std::uint8_t header = readHeapByte(stored);
                if (isArrayHeader(header) && headerElementKind(header) == kindByte) {
                    return compareByteArrays(stored, header);
                }
            }
        }
        const KeyOrder order = tarvex::compareSlotKey(map_, kind_, slot, key_);
        lookUp();
        return order;
    }

private:
    void lookUp()
    {
        std::uint16_t count = 0;
        direct_ = directMapReads && key_ && arrayPlace(map_, kindCell, data_, count);
        if (!direct_) return;
        slots_ = static_cast<std::uint16_t>(count / slotSize(kind_));
        sought_ = readHeapWord(key_.slot);
        const std::uint16_t firstFree = freeHandleHead();
        bytesComparable_ = kind_ == MapKind::literalPool && isArray(sought_) && elementKind(sought_) == kindByte &&
                           firstFree != 0 && readHeapWord(firstFree) != 0;
        if (bytesComparable_) {
            soughtCount_ = elementCount(sought_);
            soughtData_ = dataStart(sought_);
        }
    }

    Cell keyCell(std::uint32_t slot) const
    {
        return readHeapWord(static_cast<std::uint16_t>(data_ + 2 * firstElement(kind_, slot)));
    }

    // The byte array [stored] (whose header byte is [header]) against the
    // sought key in content order: the shorter first when one begins the
    // other. The sought key's count and data were taken once in lookUp, and
    // the stored key's come from the one header read.
    KeyOrder compareByteArrays(Cell stored, std::uint8_t header) const
    {
        const std::uint16_t storedCount =
            countOf(header, [stored](std::uint16_t offset) { return readHeapByte(static_cast<std::uint16_t>(stored + offset)); });
        const auto storedData = static_cast<std::uint16_t>(stored + dataOffset(isLongFormHeader(header)));
        const std::uint16_t soughtCount = soughtCount_;
        const std::uint16_t common = storedCount < soughtCount ? storedCount : soughtCount;
        const std::uint8_t order = compareBytes(storedData, soughtData_, common);
        if (order == 0) return KeyOrder::storedSmaller;
        if (order == 2) return KeyOrder::storedLarger;
        if (storedCount < soughtCount) return KeyOrder::storedSmaller;
        if (storedCount > soughtCount) return KeyOrder::storedLarger;
        return KeyOrder::equal;
    }

public:
    // Whether the search would compare every key with the sought one in
    // place: then reading a slot ahead of it changes nothing in the heap.
    bool comparesInPlace() const { return direct_ && bytesComparable_; }

    // A hash of the sought key's bytes (only when comparesInPlace).
    std::uint32_t soughtHash() const
    {
        std::uint32_t hash = 2166136261u ^ soughtCount_;
        for (std::uint16_t i = 0; i < soughtCount_; ++i) {
            hash = (hash ^ readHeapByte(static_cast<std::uint16_t>(soughtData_ + i))) * 16777619u;
        }
        return hash ^ (hash >> 16);
    }

    // Whether [slot] is one of the map's slots and holds a byte array with
    // the sought key's bytes, read in place (only when comparesInPlace).
    bool slotHoldsSought(std::uint32_t slot) const
    {
        if (slot >= slots_) return false;
        const Cell stored = keyCell(slot);
        if (stored == 0 || isImmediate(stored)) return false;
        const std::uint8_t header = readHeapByte(stored);
        return isArrayHeader(header) && headerElementKind(header) == kindByte &&
               compareByteArrays(stored, header) == KeyOrder::equal;
    }

private:
    Ref map_;
    Ref key_;
    MapKind kind_;
    bool direct_ = false;
    bool bytesComparable_ = false;
    std::uint16_t data_ = 0;
    std::uint16_t slots_ = 0;
    Cell sought_ = 0;
    std::uint16_t soughtCount_ = 0;
    std::uint16_t soughtData_ = 0;
};

// Frees slot [t] by moving the entries of slots e + 1 .. t one slot down,
// where e is the nearest gap at or below t. Gives t - e, or -1 when there is
// no gap below. Slot t keeps a stale copy until the caller overwrites it.
std::int32_t shiftLeft(Ref map, MapKind kind, std::uint16_t t)
{
    const MapElements elements(map);
    std::int32_t e = t;
    while (e >= 0 && !slotEmpty(elements, kind, static_cast<std::uint32_t>(e))) --e;
    if (e < 0) return -1;
    const std::uint16_t s = slotSize(kind);
    const std::uint32_t firstMoved = firstElement(kind, static_cast<std::uint32_t>(e) + 1);
    const std::uint32_t end = firstElement(kind, static_cast<std::uint32_t>(t) + 1);
    for (std::uint32_t i = firstMoved; i < end; ++i) {
        elements.write(static_cast<std::uint16_t>(i - s), elements.read(static_cast<std::uint16_t>(i)));
    }
    return t - e;
}

// Frees slot [t] by moving the entries of slots t .. e - 1 one slot up, where
// e is the nearest gap at or above t. Gives e - t, or -1 when t is past the
// last slot or there is no gap above.
std::int32_t shiftRight(Ref map, MapKind kind, std::uint16_t t)
{
    const std::uint32_t n = slotCount(map, kind);
    if (t >= n) return -1;
    const MapElements elements(map);
    std::uint32_t e = t;
    while (e < n && !slotEmpty(elements, kind, e)) ++e;
    if (e >= n) return -1;
    const std::uint16_t s = slotSize(kind);
    const std::uint32_t first = firstElement(kind, t);
    for (std::uint32_t i = firstElement(kind, e); i-- > first;) {
        elements.write(static_cast<std::uint16_t>(i + s), elements.read(static_cast<std::uint16_t>(i)));
    }
    return static_cast<std::int32_t>(e - t);
}

// The literal pool's remembered slots: for a hash of a string's bytes, one
// more than the slot where a string with that hash was last found or
// inserted (0: none). A lookup reads the remembered slot first and takes it
// when it holds the same bytes: the keys are distinct and ordered, so that is
// the slot the search would find. A stale entry (the entries have shifted or
// been respread since, the string was collected, another string with the
// same hash, another pool) fails that test and the search runs as always.
// The slot is read only when the search would compare in place, so taking it
// instead of searching leaves every heap byte as the search would.
constexpr std::uint32_t rememberedSlotCount = 1024;
std::array<std::uint16_t, rememberedSlotCount> rememberedSlots{};
constexpr std::uint32_t notRemembered = rememberedSlotCount;

void rememberSlot(std::uint32_t index, std::uint16_t slot)
{
    if (index != notRemembered) rememberedSlots[index] = static_cast<std::uint16_t>(slot + 1);
}

} // namespace

void setDirectMapReads(bool on) { directMapReads = on; }

// Binary search for [key] in [map] that steps over gaps. A probe that lands on
// a gap walks up to the next entry, remembering each gap it passes; a probe
// that runs into hi has found the range mid .. hi - 1 empty and halves again.
// A larger key narrows hi to the first probe position mid, not to the entry
// found above it, because the gaps in between may be where the key belongs.
//
// The search reads the map and the keys where they lie (MapReader); only a
// key comparison through the general comparison can allocate, and the
// reader looks everything up again after one.
MapSearch mapSearch(Ref map, MapKind kind, Ref key)
{
    MapSearch search;
    MapReader reader(map, kind, key);
    std::uint32_t lo = 0;
    std::uint32_t hi = slotCount(map, kind);
    while (lo < hi) {
        std::uint32_t mid = (lo + hi) / 2;
        std::uint32_t p = mid;
        while (reader.slotEmpty(p)) {
            search.lastEmpty = static_cast<std::int32_t>(p);
            ++p;
            if (p == hi) {
                hi = mid;
                mid = (lo + hi) / 2;
                p = mid;
                if (lo >= hi) {
                    search.slot = static_cast<std::uint16_t>(p);
                    return search;
                }
            }
        }
        switch (reader.compareSlotKey(p)) {
        case KeyOrder::storedSmaller:
            lo = p + 1;
            break;
        case KeyOrder::storedLarger:
            hi = mid;
            break;
        case KeyOrder::equal:
            search.found = true;
            search.slot = static_cast<std::uint16_t>(p);
            return search;
        }
    }
    search.slot = static_cast<std::uint16_t>(lo);
    return search;
}

// Makes the insertion slot [slot] free to be overwritten. Entries below the
// insertion slot are smaller than the key, so shifting them left frees the
// slot just below it (slot - 1); shifting right frees [slot] itself.
// When the search stepped over a gap below the insertion slot, left is tried
// first, otherwise right. Gives the number of slots shifted, or -1 when
// neither direction has a gap.
std::int32_t mapOpenGap(Ref map, MapKind kind, std::uint16_t& slot, std::int32_t lastEmpty)
{
    if (lastEmpty != noEmptySlot && lastEmpty < static_cast<std::int32_t>(slot)) {
        --slot;
        const std::int32_t shifted = shiftLeft(map, kind, slot);
        if (shifted >= 0) return shifted;
        ++slot;
        return shiftRight(map, kind, slot);
    }
    const std::int32_t shifted = shiftRight(map, kind, slot);
    if (shifted >= 0) return shifted;
    if (slot == 0) return -1;
    --slot;
    return shiftLeft(map, kind, slot);
}

// Moves all entries of [map] to its lowest slots, keeping their order, clears
// every element after them and gives the number of entries.
std::uint16_t mapCompact(Ref map, MapKind kind)
{
    const std::uint32_t n = slotCount(map, kind);
    const MapElements elements(map);
    std::uint32_t next = 0;
    for (std::uint32_t slot = 0; slot < n; ++slot) {
        if (slotEmpty(elements, kind, slot)) continue;
        if (slot != next) copySlot(elements, kind, slot, next);
        ++next;
    }
    const std::uint32_t count = elementCount(map);
    for (std::uint32_t i = firstElement(kind, next); i < count; ++i) {
        elements.write(static_cast<std::uint16_t>(i), 0);
    }
    return static_cast<std::uint16_t>(next);
}

// Compacts [map], resizes it to k + k/2 slots (at least 6) for its k entries
// and spreads the entries evenly over the slots, so that a third of them are
// gaps. The spread runs from the top: an accumulator gains k per slot, and a
// slot takes the next entry down whenever the accumulator reaches the slot
// count n. With k = 4 and n = 6 the entries land in slots 0, 1, 3 and 4.
// When the array cannot grow (an error is pending then), the entries are
// spread over the slots it already has.
void mapRespread(Ref map, MapKind kind)
{
    const std::uint32_t k = mapCompact(map, kind);
    std::uint32_t wanted = k + k / 2;
    if (wanted < minimumSlotsAfterRespread) wanted = minimumSlotsAfterRespread;
    const std::uint32_t elements = wanted * slotSize(kind);
    if (elements > 0xFFFF) {
        // No array can hold that many elements in a 16-bit heap.
        raiseError(errorOutOfMemory);
    } else {
        // The new elements are not cleared: the spread below writes every slot.
        (void)resizeArray(map, static_cast<std::uint16_t>(elements), 0, false);
    }

    const std::uint32_t n = slotCount(map, kind);
    const MapElements cells(map);
    std::uint32_t acc = 0;
    std::uint32_t src = k;
    std::uint32_t dst = n;
    while (src > 0) {
        acc += k;
        --dst;
        if (acc < n) {
            clearSlot(cells, kind, dst);
        } else {
            acc -= n;
            --src;
            copySlot(cells, kind, src, dst);
        }
    }
    while (dst > 0) clearSlot(cells, kind, --dst);
}

// The slot of [key] in [map], inserting it first when absent (with the Cell
// [value] in the value element for the globalTable; [value] is not used for
// the literalPool). A map without a gap is respread first. An insertion that
// shifted so many entries that 2^(shifted / 4) reaches the slot count (or
// shifted / 4 > 23) respreads the map afterwards, unless the map has 8000
// elements or more. Gives noSlot when the map could not grow (the heap's
// error is pending then). Neither [key] nor [value] is released. In the
// literalPool the slot remembered for the key's bytes is tried before the
// search, and the slot found or filled is remembered.
std::uint16_t mapFindOrInsert(Ref map, MapKind kind, Ref key, Ref value)
{
    std::uint32_t remembered = notRemembered;
    if (kind == MapKind::literalPool) {
        const MapReader reader(map, kind, key);
        if (reader.comparesInPlace()) {
            remembered = reader.soughtHash() % rememberedSlotCount;
            const std::uint16_t last = rememberedSlots[remembered];
            if (last != 0 && reader.slotHoldsSought(last - 1u)) return static_cast<std::uint16_t>(last - 1);
        }
    }

    MapSearch search = mapSearch(map, kind, key);
    if (search.found) {
        rememberSlot(remembered, search.slot);
        return search.slot;
    }

    std::uint16_t slot = search.slot;
    std::int32_t shifted = mapOpenGap(map, kind, slot, search.lastEmpty);
    if (shifted < 0) {
        mapRespread(map, kind);
        search = mapSearch(map, kind, key);
        TARVEX_CHECK(!search.found, "libraryMap", 495);
        slot = search.slot;
        shifted = mapOpenGap(map, kind, slot, search.lastEmpty);
        if (shifted < 0) return noSlot;
    }
    TARVEX_CHECK(slot < slotCount(map, kind), "libraryMap", 503);

    writeCellElement(map, firstElement(kind, slot), refCell(key));
    if (kind == MapKind::globalTable) {
        writeCellElement(map, static_cast<std::uint16_t>(firstElement(kind, slot) + 1), refCell(value));
    }

    const std::uint32_t m = static_cast<std::uint32_t>(shifted) / 4;
    if (elementCount(map) < expensiveRespreadLimit
        && (m > 23 || (std::uint32_t{1} << m) >= slotCount(map, kind))) {
        mapRespread(map, kind);
        search = mapSearch(map, kind, key);
        TARVEX_CHECK(search.found, "libraryMap", 516);
        slot = search.slot;
    }
    rememberSlot(remembered, slot);
    return slot;
}

// Freezes the object [value] holds. A string (now a frozen byteArray) is
// looked up in [literalPool] and inserted when new; the caller's Ref is then
// replaced by a new Ref to the pooled string, so equal bytes always end up as
// one object. Any other value is handed back in the caller's own Ref.
// When the pool cannot take the string (out of memory is pending), the
// caller's Ref is released and the null Ref is handed back.
Ref internString(Ref literalPool, Ref value)
{
    freezeObject(value);
    if (!value) return value;
    if (typeOf(refCell(value)) != typeFrozenByteArray) return value;

    const std::uint16_t slot = mapFindOrInsert(literalPool, MapKind::literalPool, value, nullRef);
    const Ref pooled = slot == noSlot ? nullRef : readElement(literalPool, slot);
    releaseRef(value);
    return pooled;
}

} // namespace tarvex
