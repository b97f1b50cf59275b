// The compacting collector: weak elements, cycles, long-form arrays, keeping
// one object last, trimming, free slots, a randomized comparison of the
// reachable structure before and after every kind of collection, and the
// fast collector held to the in-place reference on all 64512 heap bytes.
#include "heap/collector.h"
#include "heap/compactor.h"
#include "heap/heapCheck.h"
#include "heap/values.h"
#include "support/heapFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tarvex;

namespace {

Cell cellOf(Ref ref) { return readHeapWord(ref.slot); }

std::uint16_t at(Cell cell, int offset) { return static_cast<std::uint16_t>(cell + offset); }

class Collector : public HeapFixture {
protected:
    // A byte array of [count] bytes, 1, 2, 3 ...; garbage when released.
    static Ref bytes(std::uint16_t count, std::uint16_t spare = 0)
    {
        Ref ref = newArray(kindByte, count, spare);
        for (std::uint16_t i = 0; i < count; ++i) writeByteElement(ref, i, static_cast<std::uint8_t>(i + 1));
        return ref;
    }

    static Ref refArray(std::uint16_t count, std::uint16_t spare = 0) { return newArray(kindCell, count, spare); }

    static std::vector<std::uint8_t> area()
    {
        std::vector<std::uint8_t> copy(heapUsed());
        for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = readHeapByte(static_cast<std::uint16_t>(objectAreaStart + i));
        return copy;
    }
};

TEST_F(Collector, WeakElementsToTheDeadBecomeZero)
{
    Ref garbage = bytes(10);
    Ref weak = refArray(3);
    setObjectType(weak, typeWeakArray);
    Ref dying = newInteger(1000);
    Ref living = newArray(kindWord, 1, 0);
    writeCellElement(weak, 0, cellOf(dying));
    writeCellElement(weak, 1, cellOf(living));
    writeCellElement(weak, 2, 2 * 77);
    releaseRef(dying);
    releaseRef(garbage);

    collectGarbage(0, false);
    EXPECT_EQ(cellOf(weak), 544);
    EXPECT_EQ(readCellElement(weak, 0), 0);
    EXPECT_EQ(cellOf(living), 544 + 8);
    EXPECT_EQ(readCellElement(weak, 1), cellOf(living));
    EXPECT_EQ(readCellElement(weak, 2), 2 * 77);
    EXPECT_EQ(heapUsed(), 8 + 4);
}

TEST_F(Collector, CyclesSurviveOnceAndKeepTheirShape)
{
    Ref garbage = bytes(20);
    Ref self = refArray(2);
    writeCellElement(self, 1, cellOf(self));
    Ref b = refArray(1);
    Ref c = newBox(b);
    writeCellElement(b, 0, cellOf(c));
    Ref d = refArray(1); // an unreachable cycle: d <-> e
    Ref e = newBox(d);
    writeCellElement(d, 0, cellOf(e));
    releaseRef(e);
    releaseRef(d);
    releaseRef(c);
    releaseRef(garbage);

    collectGarbage(0, true);
    Cell selfCell = cellOf(self);
    Cell bCell = cellOf(b);
    EXPECT_EQ(selfCell, 544);
    EXPECT_EQ(readCellElement(self, 1), selfCell);
    EXPECT_EQ(readCellElement(self, 0), 0);
    EXPECT_EQ(bCell, 544 + 6);
    Cell cCell = readCellElement(b, 0);
    EXPECT_EQ(cCell, 544 + 6 + 4);
    EXPECT_EQ(readHeapWord(at(cCell, 2)), bCell);
    EXPECT_EQ(heapUsed(), 6 + 4 + 4);
}

TEST_F(Collector, LongFormArraysKeepTheLowCountByteInByteOne)
{
    struct Case {
        std::uint8_t kind;
        std::uint16_t count;
        bool weak;
    };
    const Case cases[] = {{kindCell, 300, false}, {kindByte, 257, false}, {kindCell, 260, true}, {kindLong, 511, false}};
    Ref target = newInteger(-4);
    std::vector<Ref> arrays;
    for (const Case& c : cases) {
        Ref garbage = bytes(3);
        Ref array = newArray(c.kind, c.count, 0);
        EXPECT_EQ(readHeapByte(at(cellOf(array), 1)), 0);
        if (c.kind == kindCell) {
            writeCellElement(array, 0, cellOf(target));
            writeCellElement(array, static_cast<std::uint16_t>(c.count - 1), cellOf(array));
        }
        if (c.weak) setObjectType(array, typeWeakArray);
        releaseRef(garbage);
        arrays.push_back(array);
    }
    // A resized array keeps its old short count in byte 1 until collected.
    Ref grown = bytes(200, 100);
    ASSERT_TRUE(resizeArray(grown, 290, 0, true));
    EXPECT_EQ(readHeapByte(at(cellOf(grown), 1)), 200);
    arrays.push_back(grown);

    collectGarbage(0, false);
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        Cell cell = cellOf(arrays[i]);
        std::uint16_t count = i < std::size(cases) ? cases[i].count : 290;
        EXPECT_EQ(readHeapWord(at(cell, 2)), count);
        EXPECT_EQ(readHeapByte(at(cell, 1)), count & 0xFF);
        if (i < std::size(cases) && cases[i].kind == kindCell) {
            EXPECT_EQ(readCellElement(arrays[i], 0), cellOf(target));
            EXPECT_EQ(readCellElement(arrays[i], static_cast<std::uint16_t>(count - 1)), cell);
        }
    }
    EXPECT_EQ(readByteElement(grown, 199), 200);
}

// Builds a heap in which everything is reachable: spare room, long forms,
// shared children, a cycle, a weak array. Gives the last object's Ref.
Ref buildAllReachable()
{
    Ref shared = newInteger(123456);
    Ref list = newArray(kindCell, 3, 6);
    writeCellElement(list, 0, cellOf(shared));
    writeCellElement(list, 1, cellOf(list));
    Ref longBytes = newArray(kindByte, 300, 12);
    writeByteElement(longBytes, 299, 9);
    Ref weak = newArray(kindCell, 2, 0);
    setObjectType(weak, typeWeakArray);
    writeCellElement(weak, 0, cellOf(shared));
    Ref box = newBox(list);
    Ref longRefs = newArray(kindCell, 256, 2);
    writeCellElement(longRefs, 255, cellOf(box));
    writeCellElement(longRefs, 0, cellOf(longBytes));
    releaseRef(box);
    releaseRef(shared);
    return longRefs;
}

TEST_F(Collector, PlainCollectionOfALiveHeapOnlyFixesByteOne)
{
    Ref last = buildAllReachable();
    std::vector<std::uint8_t> before = area();
    std::vector<HeapObject> objects = listObjects();
    collectGarbage(0, false);
    std::vector<std::uint8_t> expected = before;
    for (const HeapObject& o : objects) {
        if (o.header & longCountBit) expected[o.address - 544 + 1] = static_cast<std::uint8_t>(o.count);
    }
    EXPECT_EQ(area(), expected);
    // Keeping the object that is already last changes nothing either.
    collectGarbage(cellOf(last), false);
    EXPECT_EQ(area(), expected);
}

TEST_F(Collector, TrimmingDropsAllSpareRoom)
{
    Ref last = buildAllReachable();
    std::vector<HeapObject> before = listObjects();
    std::uint16_t total = 0;
    for (const HeapObject& o : before) total = static_cast<std::uint16_t>(total + o.size);
    collectGarbage(cellOf(last), true);
    std::vector<HeapObject> after = listObjects();
    ASSERT_EQ(after.size(), before.size());
    std::uint16_t address = 544;
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].address, address);
        EXPECT_EQ(after[i].header, before[i].header & ~spareBit);
        EXPECT_EQ(after[i].block, before[i].size);
        address = static_cast<std::uint16_t>(address + after[i].block);
    }
    EXPECT_EQ(heapUsed(), total);
}

TEST_F(Collector, KeptObjectMovesToTheEndWithItsSpareRoom)
{
    Ref a = refArray(2);
    Ref b = newArray(kindWord, 3, 10); // block 18
    Ref c = newBox(b);
    Ref d = newInteger(-2);
    writeCellElement(a, 0, cellOf(b));
    writeWordElement(b, 2, 0xCAFE);
    collectGarbage(cellOf(b), false);
    EXPECT_EQ(cellOf(a), 544);
    EXPECT_EQ(cellOf(c), 544 + 6);
    EXPECT_EQ(cellOf(d), 544 + 10);
    EXPECT_EQ(cellOf(b), 544 + 14);
    EXPECT_EQ(blockSize(cellOf(b)), 18);
    EXPECT_EQ(heapUsed(), 14 + 18);
    EXPECT_EQ(readCellElement(a, 0), cellOf(b));
    EXPECT_EQ(readHeapWord(at(cellOf(c), 2)), cellOf(b));
    EXPECT_EQ(readWordElement(b, 2), 0xCAFE);
    EXPECT_EQ(int32Value(d), -2);
}

// Fields written away and back between two collections leave their card as
// the last collection left it; the collection after still finds what died
// and fixes the references to what moved, in that card and the others.
TEST_F(Collector, CardsWrittenBackToWhatTheyHeldAreFixedAndCounted)
{
    struct Case {
        const char* name;
        bool fillerDies;   // objects after it move down
        bool victimDies;   // its only reference, in another card, is dropped
        bool keepHolder;   // the holder of the fields moves to the end
    };
    const Case cases[] = {
        {"nothing moves, the last object dies", false, true, false},
        {"the fields' objects move", true, false, false},
        {"they move and one dies", true, true, false},
        {"the holder moves to the end", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        initHeap();
        Ref holder = refArray(40);
        // Past the bitmap word of the holder, so that the objects from the
        // first dead one on move and the holder stays below them.
        Ref pad = bytes(200);
        std::uint16_t used = heapUsed();
        Ref filler = bytes(30);
        const auto fillerBlock = static_cast<std::uint16_t>(heapUsed() - used);
        Ref target = bytes(5);
        used = heapUsed();
        Ref victim = bytes(7);
        const auto victimBlock = static_cast<std::uint16_t>(heapUsed() - used);
        writeCellElement(holder, 0, cellOf(target));
        writeCellElement(holder, 30, cellOf(victim));
        releaseRef(target);
        releaseRef(victim);
        collectGarbage(0, false);
        const std::uint16_t before = heapUsed();

        // Away and back: element 0 ends as it was, its object only ever
        // referred to from there.
        const Cell targetCell = readCellElement(holder, 0);
        Ref fresh = bytes(9);
        writeCellElement(holder, 0, cellOf(fresh));
        writeCellElement(holder, 0, targetCell);
        releaseRef(fresh);
        if (c.victimDies) writeCellElement(holder, 30, 0);
        if (c.fillerDies) releaseRef(filler);
        collectGarbage(c.keepHolder ? cellOf(holder) : 0, false);

        EXPECT_EQ(heapUsed(), before - (c.fillerDies ? fillerBlock : 0) - (c.victimDies ? victimBlock : 0));
        Ref kept = readElement(holder, 0);
        EXPECT_EQ(readByteElement(kept, 0), 1);
        EXPECT_EQ(readByteElement(kept, 4), 5);
        releaseRef(kept);
        if (c.victimDies) {
            EXPECT_EQ(readCellElement(holder, 30), 0);
        } else {
            Ref still = readElement(holder, 30);
            EXPECT_EQ(readByteElement(still, 6), 7);
            releaseRef(still);
        }
        EXPECT_EQ(readByteElement(pad, 199), 200);
        std::string why;
        EXPECT_TRUE(verifyHeap(&why)) << why;
    }
}

TEST_F(Collector, FreeSlotsKeepTheirLinks)
{
    std::vector<Ref> refs;
    for (int i = 0; i < 8; ++i) refs.push_back(bytes(static_cast<std::uint16_t>(i + 1)));
    releaseRef(refs[2]);
    releaseRef(refs[0]);
    releaseRef(refs[5]);
    std::vector<std::uint16_t> slots(13);
    for (int i = 0; i < 13; ++i) slots[i] = readHeapWord(static_cast<std::uint16_t>(518 + 2 * i));
    std::uint16_t head = freeHandleHead();
    collectGarbage(0, false);
    EXPECT_EQ(freeHandleHead(), head);
    std::uint16_t address = 544;
    for (int i = 0; i < 13; ++i) {
        std::uint16_t slot = static_cast<std::uint16_t>(518 + 2 * i);
        bool used = i < 8 && i != 0 && i != 2 && i != 5;
        if (!used) {
            EXPECT_EQ(readHeapWord(slot), slots[i]) << slot;
            continue;
        }
        EXPECT_EQ(readHeapWord(slot), address) << slot;
        EXPECT_EQ(readByteElement(Ref{slot}, static_cast<std::uint16_t>(i)), i + 1);
        address = static_cast<std::uint16_t>(address + ((i + 1 + 2 + 1) & ~1));
    }
    EXPECT_EQ(newHandle(0).slot, 528);
}

// Marking follows chains by pointer reversal, so depth costs no native stack.
TEST_F(Collector, DeepChainsNeedNoRecursion)
{
    Ref garbage = bytes(100);
    Ref chain = newSmallInt(0);
    const int depth = 12000;
    for (int i = 0; i < depth; ++i) {
        Ref next = newBox(chain);
        releaseRef(chain);
        chain = next;
    }
    releaseRef(garbage);
    collectGarbage(0, true);
    EXPECT_EQ(heapUsed(), 4 * depth);
    Cell cell = cellOf(chain);
    int length = 0;
    while (cell >= 512) {
        ++length;
        cell = readHeapWord(at(cell, 2));
    }
    EXPECT_EQ(length, depth);
    EXPECT_EQ(cellOf(chain), 544 + 4 * (depth - 1)); // the newest box was last
}

// ---- randomized comparison ---------------------------------------------------

// What one object looks like, independent of where it lies.
struct ObjectPicture {
    std::uint16_t address = 0;
    std::uint8_t header = 0;
    std::uint16_t count = 0;
    std::uint16_t size = 0;
    std::uint16_t block = 0;
    std::vector<std::uint8_t> bytes; // objectSize bytes, header, byte 1 of the long form and Cells zeroed
    std::vector<int> cells;          // the Cell fields, described
    bool operator==(const ObjectPicture&) const = default;
};

// The structure the handle slots reach. Objects are numbered in the order a
// depth-first walk over the strong references meets them, so two pictures
// of the same structure number alike wherever the objects lie.
struct HeapPicture {
    std::vector<ObjectPicture> objects;
    std::vector<int> slots; // per slot: a described Cell, or -2 when free
    std::uint16_t freeHead = 0;
    std::map<std::uint16_t, int> ids; // address -> number
};

// A Cell as a number that does not depend on addresses: an immediate as
// itself, an object as 1000 + its number, anything else as -1. A weak element
// whose object is not strongly reachable is described as the 0 it must become
// when [deadAsZero] is set.
int describe(Cell cell, const std::map<std::uint16_t, int>& ids, bool deadAsZero)
{
    if (cell < 512) return cell;
    auto found = ids.find(cell);
    if (found != ids.end()) return 1000 + found->second;
    return deadAsZero ? 0 : -1;
}

HeapPicture takePicture(bool deadAsZero)
{
    HeapPicture picture;
    picture.freeHead = freeHandleHead();
    std::vector<bool> isFree(13, false);
    for (std::uint16_t slot : freeList()) isFree[(slot - 518) / 2] = true;

    std::vector<std::uint16_t> order;
    std::vector<std::uint16_t> stack;
    for (int i = 12; i >= 0; --i) {
        Cell cell = readHeapWord(static_cast<std::uint16_t>(518 + 2 * i));
        if (!isFree[i] && cell >= 512) stack.push_back(cell);
    }
    while (!stack.empty()) {
        std::uint16_t object = stack.back();
        stack.pop_back();
        if (picture.ids.count(object)) continue;
        picture.ids[object] = static_cast<int>(order.size());
        order.push_back(object);
        std::uint8_t type = typeOf(object);
        if (!holdsCells(type) || type == typeWeakArray) continue;
        std::uint16_t count = isArray(object) ? elementCount(object) : 1;
        std::uint16_t first = isArray(object) ? dataStart(object) : at(object, 2);
        for (int i = count - 1; i >= 0; --i) {
            Cell cell = readHeapWord(static_cast<std::uint16_t>(first + 2 * i));
            if (cell >= 512) stack.push_back(cell);
        }
    }
    for (std::uint16_t object : order) {
        ObjectPicture o;
        o.address = object;
        o.header = readHeapByte(object);
        o.count = elementCount(object);
        o.size = objectSize(object);
        o.block = blockSize(object);
        for (std::uint16_t i = 0; i < o.size; ++i) o.bytes.push_back(readHeapByte(at(object, i)));
        o.bytes[0] = 0;
        if (o.header & longCountBit) o.bytes[1] = 0;
        if (holdsCells(typeOf(object))) {
            std::uint16_t count = isArray(object) ? o.count : 1;
            std::uint16_t first = static_cast<std::uint16_t>((isArray(object) ? dataStart(object) : at(object, 2)) - object);
            for (std::uint16_t i = 0; i < count; ++i) {
                std::uint16_t offset = static_cast<std::uint16_t>(first + 2 * i);
                o.cells.push_back(describe(readHeapWord(at(object, offset)), picture.ids, deadAsZero));
                o.bytes[offset] = o.bytes[offset + 1] = 0;
            }
        }
        picture.objects.push_back(o);
    }
    for (int i = 0; i < 13; ++i) {
        std::uint16_t slot = static_cast<std::uint16_t>(518 + 2 * i);
        picture.slots.push_back(isFree[i] ? -2 : describe(readHeapWord(slot), picture.ids, false));
    }
    return picture;
}

// Builds a random heap through the value operations: arrays of every kind
// and form with and without spare room, integers, boxes, weak arrays, shared
// children, cycles, frozen objects, resizing, appending and garbage, enough
// of it that allocations and growth collect on their own.
class GraphBuilder {
public:
    // Two long-lived arrays anchor the structure: a refArray that collects
    // stashed values and a weakArray that only notes some of them.
    explicit GraphBuilder(std::uint32_t seed) : random_(seed)
    {
        root_ = newArray(kindCell, 0, 0);
        weakRoot_ = newArray(kindCell, 0, 0);
        setObjectType(weakRoot_, typeWeakArray);
    }

    void build(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            if (live_.size() >= 8) stash();
            switch (pick(16)) {
            case 0: case 1: addArray(); break;
            case 2: addInteger(); break;
            case 3: addBox(); break;
            case 4: case 5: case 6: link(); break;
            case 7: resize(); break;
            case 8: append(); break;
            case 9: changeType(); break;
            case 10: if (!live_.empty()) release(pick(live_.size())); break;
            case 11: churn(); break;
            case 12: readOut(); break;
            case 13: note(); break;
            default: stash(); break;
            }
            ASSERT_FALSE(errorPending()) << "step " << step << " error " << int(errorCode());
            if (step % 16 == 0) {
                std::string why;
                ASSERT_TRUE(verifyHeap(&why)) << "step " << step << ": " << why;
            }
        }
    }

    // An object address a handle holds, or 0.
    std::uint16_t anyObject()
    {
        std::vector<Cell> objects;
        for (Ref ref : live_) {
            if (cellOf(ref) >= 512) objects.push_back(cellOf(ref));
        }
        return objects.empty() ? 0 : objects[pick(objects.size())];
    }

private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

    void release(std::size_t i)
    {
        releaseRef(live_[i]);
        live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(i));
    }

    std::uint16_t spare() { return static_cast<std::uint16_t>(pick(3) == 0 ? 0 : 2 * pick(12)); }

    std::uint16_t count()
    {
        switch (pick(10)) {
        case 0: case 1: return static_cast<std::uint16_t>(250 + pick(12)); // around the long form
        case 2: return static_cast<std::uint16_t>(9 + pick(40));
        default: return static_cast<std::uint16_t>(pick(9));
        }
    }

    void fillRandom(Cell cell, std::uint16_t from)
    {
        std::uint16_t count = elementCount(cell);
        std::uint8_t size = elementSize(elementKind(cell));
        for (std::uint32_t i = from * size; i < static_cast<std::uint32_t>(count) * size; ++i) {
            writeHeapByte(static_cast<std::uint16_t>(dataStart(cell) + i), static_cast<std::uint8_t>(pick(256)));
        }
    }

    // A Cell array or box among the live handles, or -1.
    int pickCellHolder()
    {
        std::vector<int> holders;
        for (std::size_t i = 0; i < live_.size(); ++i) {
            Cell cell = cellOf(live_[i]);
            if (cell >= 512 && holdsCells(typeOf(cell)) && elementCount(cell) > 0) holders.push_back(static_cast<int>(i));
        }
        return holders.empty() ? -1 : holders[pick(holders.size())];
    }

    // Stores a live value into a Cell holder (when there is one) and lets
    // its handle go: the structure grows instead of turning into garbage.
    void stash()
    {
        if (live_.empty()) return;
        std::size_t i = pick(live_.size());
        int holder = pickCellHolder();
        if (pick(2) == 0 && elementCount(cellOf(root_)) < 400) {
            appendElement(root_, live_[i]);
        } else if (holder >= 0 && static_cast<std::size_t>(holder) != i) {
            Ref ref = live_[static_cast<std::size_t>(holder)];
            Cell cell = cellOf(ref);
            if (isArray(cell)) writeCellElement(ref, static_cast<std::uint16_t>(pick(elementCount(cell))), cellOf(live_[i]));
            else setBoxValue(ref, live_[i]);
        }
        release(i);
    }

    // A weak note of a live value; it reads 0 once the value dies.
    void note()
    {
        if (live_.empty() || elementCount(cellOf(weakRoot_)) >= 300) return;
        appendElement(weakRoot_, live_[pick(live_.size())]);
    }

    void addArray()
    {
        std::uint8_t kind = static_cast<std::uint8_t>(pick(4));
        Ref ref = newArray(kind, count(), spare());
        if (kind != kindCell) fillRandom(cellOf(ref), 0);
        else {
            for (std::uint16_t i = 0; i < elementCount(cellOf(ref)); ++i) {
                if (pick(2)) writeCellElement(ref, i, static_cast<Cell>(2 * pick(256)));
            }
        }
        live_.push_back(ref);
    }

    void addInteger()
    {
        static const std::int32_t values[] = {0, 1, 255, 256, -1, 32767, -32768, 32768, -32769, 1 << 30};
        std::int32_t value = values[pick(std::size(values))] + static_cast<std::int32_t>(pick(3));
        live_.push_back(newInteger(value));
    }

    void addBox()
    {
        if (live_.empty()) {
            Ref value = newSmallInt(static_cast<std::uint32_t>(pick(256)));
            live_.push_back(newBox(value));
            releaseRef(value);
            return;
        }
        Ref box = newBox(live_[pick(live_.size())]);
        if (pick(4) == 0) freezeObject(box);
        live_.push_back(box);
    }

    void link()
    {
        int holder = pickCellHolder();
        if (holder < 0 || live_.empty()) return;
        Ref target = live_[pick(live_.size())]; // may be the holder itself: a cycle
        Ref ref = live_[static_cast<std::size_t>(holder)];
        Cell cell = cellOf(ref);
        if (isArray(cell)) {
            writeCellElement(ref, static_cast<std::uint16_t>(pick(elementCount(cell))), cellOf(target));
        } else {
            setBoxValue(ref, target);
        }
    }

    void resize()
    {
        if (live_.empty()) return;
        Ref ref = live_[pick(live_.size())];
        Cell cell = cellOf(ref);
        if (cell < 512 || !isArray(cell) || !isWritable(cell)) return;
        std::uint16_t oldCount = elementCount(cell);
        std::uint16_t newCount = count();
        bool cells = elementKind(cell) == kindCell;
        // Cell elements must never hold stray bytes, so they are cleared.
        ASSERT_TRUE(resizeArray(ref, newCount, spare(), cells || pick(2) == 0));
        if (!cells && newCount > oldCount && pick(2)) fillRandom(cellOf(ref), oldCount);
    }

    void append()
    {
        if (live_.empty()) return;
        Ref ref = live_[pick(live_.size())];
        Cell cell = cellOf(ref);
        if (cell < 512 || !isArray(cell) || !isWritable(cell) || elementCount(cell) >= 300) return;
        switch (elementKind(cell)) {
        case kindByte: appendByte(ref, static_cast<std::uint8_t>(pick(256)), spare()); break;
        case kindWord: appendWord(ref, static_cast<std::uint16_t>(pick(65536)), spare()); break;
        case kindLong: appendElementAndRelease(ref, newInteger(-70000)); break;
        default: appendElement(ref, live_[pick(live_.size())]); break;
        }
    }

    void changeType()
    {
        if (live_.empty()) return;
        Ref ref = live_[pick(live_.size())];
        Cell cell = cellOf(ref);
        if (cell < 512) return;
        if (typeOf(cell) == typeRefArray && pick(4) != 0) setObjectType(ref, typeWeakArray);
        else freezeObject(ref);
    }

    // Big garbage, so that allocations run out of room and collect.
    void churn()
    {
        Ref junk = newArray(kindByte, static_cast<std::uint16_t>(500 + pick(3000)), spare());
        releaseRef(junk);
    }

    // Holds an element of a Cell array directly, then maybe lets the array go.
    void readOut()
    {
        int holder = pickCellHolder();
        if (holder < 0) return;
        Ref ref = live_[static_cast<std::size_t>(holder)];
        Cell cell = cellOf(ref);
        Ref element = isArray(cell) ? readElement(ref, static_cast<std::uint16_t>(pick(elementCount(cell))))
                                    : newHandle(readHeapWord(at(cell, 2)));
        live_.push_back(element);
        if (pick(2)) release(static_cast<std::size_t>(holder));
    }

    std::mt19937 random_;
    Ref root_;
    Ref weakRoot_;
    std::vector<Ref> live_;
};

struct Mode {
    bool keep;
    bool trim;
};

void checkCollection(std::uint32_t seed, Mode mode)
{
    SCOPED_TRACE("seed " + std::to_string(seed) + (mode.keep ? " keep" : "") + (mode.trim ? " trim" : ""));
    initHeap();
    GraphBuilder builder(seed);
    builder.build(200);
    if (::testing::Test::HasFatalFailure()) return;

    std::uint16_t keep = mode.keep ? builder.anyObject() : 0;
    HeapPicture before = takePicture(true);
    int keepId = keep ? before.ids.at(keep) : -1;
    std::vector<std::uint16_t> freeLinks(13);
    for (int i = 0; i < 13; ++i) {
        if (before.slots[i] == -2) freeLinks[i] = readHeapWord(static_cast<std::uint16_t>(518 + 2 * i));
    }

    collectGarbage(keep, mode.trim);

    std::string why;
    ASSERT_TRUE(verifyHeap(&why)) << why;
    HeapPicture after = takePicture(false);
    ASSERT_EQ(after.objects.size(), before.objects.size());
    EXPECT_EQ(listObjects().size(), before.objects.size()); // the unreachable are gone
    EXPECT_EQ(after.slots, before.slots);
    EXPECT_EQ(after.freeHead, before.freeHead);
    for (int i = 0; i < 13; ++i) {
        if (before.slots[i] == -2) {
            EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(518 + 2 * i)), freeLinks[i]);
        }
    }

    std::uint32_t total = 0;
    for (std::size_t id = 0; id < before.objects.size(); ++id) {
        const ObjectPicture& b = before.objects[id];
        const ObjectPicture& a = after.objects[id];
        SCOPED_TRACE("object " + std::to_string(id));
        EXPECT_EQ(a.bytes, b.bytes);
        EXPECT_EQ(a.cells, b.cells);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.size, b.size);
        if (mode.trim) {
            EXPECT_EQ(a.header, b.header & ~spareBit);
            EXPECT_EQ(a.block, a.size);
        } else {
            EXPECT_EQ(a.header, b.header);
            EXPECT_EQ(a.block, b.block);
        }
        if (a.header & longCountBit) {
            EXPECT_EQ(readHeapByte(at(a.address, 1)), a.count & 0xFF);
        }
        total += a.block;
    }
    EXPECT_EQ(heapUsed(), total);

    // Relative order is kept; the kept object is last.
    std::vector<int> byOldAddress;
    for (std::size_t id = 0; id < before.objects.size(); ++id) {
        if (static_cast<int>(id) != keepId) byOldAddress.push_back(static_cast<int>(id));
    }
    std::sort(byOldAddress.begin(), byOldAddress.end(),
              [&](int x, int y) { return before.objects[x].address < before.objects[y].address; });
    for (std::size_t i = 1; i < byOldAddress.size(); ++i) {
        EXPECT_LT(after.objects[byOldAddress[i - 1]].address, after.objects[byOldAddress[i]].address);
    }
    if (keepId >= 0) {
        const ObjectPicture& kept = after.objects[keepId];
        EXPECT_EQ(kept.address + kept.block, 544 + heapUsed());
    }

    // A second plain collection finds everything alive and changes nothing.
    std::vector<std::uint8_t> settled;
    for (std::uint16_t i = 0; i < heapUsed(); ++i) settled.push_back(readHeapByte(static_cast<std::uint16_t>(544 + i)));
    collectGarbage(0, false);
    for (std::uint16_t i = 0; i < heapUsed(); ++i) {
        if (readHeapByte(static_cast<std::uint16_t>(544 + i)) != settled[i]) {
            ADD_FAILURE() << "second collection changed byte " << 544 + i;
            break;
        }
    }
}

TEST(CollectorProperty, RandomGraphsSurviveEveryKindOfCollection)
{
    const Mode modes[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        for (const Mode& mode : modes) {
            checkCollection(seed, mode);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// ---- the fast collector against the reference --------------------------------

// Runs the in-place reference collector and the fast one on the same heap
// and leaves the fast one's result. Gives the first heap address at which the
// two differ, or 0 when all 64512 bytes agree.
std::uint16_t firstDifference(std::uint16_t keep, bool trim)
{
    static Heap before;
    static Heap expected;
    before = heap;
    referenceCollectGarbage(keep, trim);
    expected = heap;
    heap = before;
    compactHeap(keep, trim);
    for (std::uint32_t i = 0; i < heapBytes; ++i) {
        if (heap.memory[i] != expected.memory[i]) return static_cast<std::uint16_t>(heapBase + i);
    }
    return 0;
}

// Random heaps, every mode, and a second round on the heap the first one
// left (whose freed tail then holds what the first collection left there).
TEST(CompactorProperty, SameHeapBytesAsTheReferenceInEveryMode)
{
    const Mode modes[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (std::uint32_t seed = 1; seed <= 80; ++seed) {
        for (std::size_t m = 0; m < std::size(modes); ++m) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(m));
            initHeap();
            GraphBuilder builder(seed * 7 + static_cast<std::uint32_t>(m));
            builder.build(150);
            if (::testing::Test::HasFatalFailure()) return;
            for (int round = 0; round < 2; ++round) {
                const Mode& mode = modes[(m + static_cast<std::size_t>(round)) % std::size(modes)];
                std::uint16_t keep = mode.keep ? builder.anyObject() : 0;
                ASSERT_EQ(firstDifference(keep, mode.trim), 0) << "round " << round;
                std::string why;
                ASSERT_TRUE(verifyHeap(&why)) << why;
                builder.build(60);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// The kept object trades places with the objects after it through a copy of
// the smaller side: both sides, with dead objects around them, with spare
// room, and when it is already last or first.
TEST_F(Collector, KeptObjectTradesPlacesLikeTheReference)
{
    struct Case {
        std::uint16_t keptBytes;
        std::uint16_t followingBytes;
        std::uint16_t spare;
        bool garbageBefore;
        bool trim;
    };
    const Case cases[] = {
        {400, 6, 0, true, false},   // kept object larger than what follows
        {400, 6, 20, false, true},  // the same, trimmed
        {6, 400, 0, true, false},   // kept object smaller
        {6, 400, 10, true, true},   // the same, trimmed
        {300, 0, 8, true, false},   // already last
        {300, 300, 0, false, false} // equal sides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kept " + std::to_string(c.keptBytes) + " following " + std::to_string(c.followingBytes));
        initHeap();
        Ref early = bytes(12);
        Ref dead = c.garbageBefore ? bytes(30) : nullRef;
        Ref kept = bytes(c.keptBytes, c.spare);
        Ref between = bytes(20);
        Ref following = c.followingBytes ? bytes(c.followingBytes, c.spare) : nullRef;
        Ref pointer = refArray(3);
        writeCellElement(pointer, 0, cellOf(kept));
        if (following) writeCellElement(pointer, 1, cellOf(following));
        writeCellElement(pointer, 2, cellOf(early));
        releaseRef(dead);
        releaseRef(between);
        ASSERT_EQ(firstDifference(cellOf(kept), c.trim), 0);
        EXPECT_EQ(cellOf(kept) + blockSize(cellOf(kept)), 544 + heapUsed());
        EXPECT_EQ(readCellElement(pointer, 0), cellOf(kept));
        EXPECT_EQ(readByteElement(kept, static_cast<std::uint16_t>(c.keptBytes - 1)), c.keptBytes & 0xFF);
        releaseRef(pointer);
        releaseRef(following);
        releaseRef(early);
        // Everything but the kept object dies: it becomes the first object.
        ASSERT_EQ(firstDifference(cellOf(kept), c.trim), 0);
        EXPECT_EQ(cellOf(kept), 544);
    }
}

#if defined(TARVEX_SHADOW_GC)
// Rounds of changes between collections (links cut and made, arrays grown,
// shrunk, retyped and switched between forms, handles let go, new objects,
// cycles), each collection checked against the reference on every byte;
// now and then one keeps an object last or trims.
TEST(CompactorProperty, CollectionsOfChangesMatchTheReference)
{
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        initHeap();
        GraphBuilder builder(seed * 13 + 5);
        builder.build(120);
        if (::testing::Test::HasFatalFailure()) return;
        compactHeap(0, false);
        for (int round = 0; round < 16; ++round) {
            builder.build(static_cast<int>(10 + (seed * 7 + static_cast<std::uint32_t>(round) * 3) % 50));
            if (::testing::Test::HasFatalFailure()) return;
            std::uint16_t keep = round % 3 == 1 ? builder.anyObject() : 0;
            bool trim = round % 8 == 7;
            // As firstDifference, but the fast collector keeps what it remembers of
            // the previous collection and the writes since.
            ASSERT_EQ(shadowFirstDifference(keep, trim), 0) << "round " << round;
            std::string why;
            ASSERT_TRUE(verifyHeap(&why)) << why;
        }
    }
}

// The shadow check of test builds stops at a collection whose heap differs
// from the reference's: a deliberately faulty fast collector is caught.
TEST(ShadowCheckDeathTest, AFaultyFastCollectorIsCaught)
{
    for (CompactorFault fault : {CompactorFault::staleWeakElements, CompactorFault::clearedTail}) {
        EXPECT_DEATH(
            {
                initHeap();
                Ref garbage = newArray(kindByte, 10, 0);
                for (std::uint16_t i = 0; i < 10; ++i) writeByteElement(garbage, i, static_cast<std::uint8_t>(i + 1));
                Ref weak = newArray(kindCell, 1, 0);
                setObjectType(weak, typeWeakArray);
                Ref dying = newInteger(1000);
                writeCellElement(weak, 0, cellOf(dying));
                releaseRef(dying);
                releaseRef(garbage);
                setCompactorFault(fault);
                collectGarbage(0, false);
            },
            "shadow collector check: collection [0-9]+ .*differs at heap address");
    }
    // A collection of changes that forgets what the handle slots let go of
    // keeps an object that only a released handle held.
    EXPECT_DEATH(
        {
            initHeap();
            Ref kept = newArray(kindCell, 1, 0);
            Ref dying = newArray(kindByte, 3, 0);
            collectGarbage(0, false);
            releaseRef(dying);
            Ref later = newInteger(1000);
            writeCellElement(kept, 0, cellOf(later));
            setCompactorFault(CompactorFault::forgottenReleases);
            collectGarbage(0, false);
        },
        "shadow collector check: collection 2 .*differs at heap address");
    // Without a fault the same heap passes.
    initHeap();
    Ref weak = newArray(kindCell, 1, 0);
    setObjectType(weak, typeWeakArray);
    Ref dying = newInteger(1000);
    writeCellElement(weak, 0, cellOf(dying));
    releaseRef(dying);
    collectGarbage(0, false);
    EXPECT_EQ(readCellElement(weak, 0), 0);
}
#endif

} // namespace
