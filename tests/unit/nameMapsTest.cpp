// The gapped sorted maps: search over gaps, opening a gap, compaction and
// respreading, insertion into both kinds of map checked against an ordered
// model, interning, weak pool entries and running out of memory.
#include "symbols/nameMaps.h"

#include "heap/collector.h"
#include "heap/compactor.h"
#include "heap/heap.h"
#include "heap/heapCheck.h"
#include "heap/values.h"
#include "support/heapFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace tarvex;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A new writable byteArray holding [content].
Ref makeString(const Bytes& content)
{
    Ref ref = newArray(kindByte, static_cast<std::uint16_t>(content.size()), 0);
    for (std::size_t i = 0; i < content.size(); ++i) {
        writeByteElement(ref, static_cast<std::uint16_t>(i), content[i]);
    }
    return ref;
}

Bytes bytesOf(Cell cell)
{
    Bytes out;
    const std::uint16_t start = dataStart(cell);
    for (std::uint16_t i = 0; i < elementCount(cell); ++i) {
        out.push_back(readHeapByte(static_cast<std::uint16_t>(start + i)));
    }
    return out;
}

std::uint16_t slotSizeOf(MapKind kind) { return kind == MapKind::literalPool ? 1 : 2; }

// The key Cell of every slot, 0 for a gap.
std::vector<Cell> keysOf(Ref map, MapKind kind)
{
    std::vector<Cell> keys;
    const std::uint16_t s = slotSizeOf(kind);
    for (std::uint16_t i = 0; i < elementCount(map); i = static_cast<std::uint16_t>(i + s)) {
        keys.push_back(readCellElement(map, i));
    }
    return keys;
}

// The pool's strings in slot order, gaps left out.
std::vector<Bytes> poolStrings(Ref pool)
{
    std::vector<Bytes> strings;
    for (Cell key : keysOf(pool, MapKind::literalPool)) {
        if (key != 0) strings.push_back(bytesOf(key));
    }
    return strings;
}

// A globalTable laid out from [keys] (small integers, 0 for a gap); each
// entry's value is the small integer key + 1 so that moves can be followed.
void layOut(Ref table, const std::vector<int>& keys)
{
    ASSERT_TRUE(resizeArray(table, static_cast<std::uint16_t>(2 * keys.size()), 0, true));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Cell key = static_cast<Cell>(2 * keys[i]);
        writeCellElement(table, static_cast<std::uint16_t>(2 * i), key);
        writeCellElement(table, static_cast<std::uint16_t>(2 * i + 1), key == 0 ? 0 : static_cast<Cell>(key + 2));
    }
}

// The small-integer keys of a globalTable (0 for a gap), checking that every
// value element still belongs to its key.
std::vector<int> layoutOf(Ref table)
{
    std::vector<int> keys;
    for (std::uint16_t i = 0; i + 1 < elementCount(table); i = static_cast<std::uint16_t>(i + 2)) {
        const Cell key = readCellElement(table, i);
        const Cell value = readCellElement(table, static_cast<std::uint16_t>(i + 1));
        EXPECT_EQ(value, key == 0 ? 0 : key + 2) << "value of slot " << i / 2;
        keys.push_back(key / 2);
    }
    return keys;
}

class NameMaps : public HeapFixture {
protected:
    void SetUp() override
    {
        HeapFixture::SetUp();
        pool = newArray(kindCell, 4, 8);
        setObjectType(pool, typeWeakArray);
        table = newArray(kindCell, 4, 8);
    }

    void TearDown() override
    {
        releaseRef(table);
        releaseRef(pool);
        HeapFixture::TearDown();
    }

    // Interns a fresh copy of [content] and gives the pooled object's Cell.
    Cell intern(const Bytes& content)
    {
        Ref ref = internString(pool, makeString(content));
        const Cell cell = refCell(ref);
        releaseRef(ref);
        return cell;
    }

    Ref pool;
    Ref table;
};

// ---- search and opening a gap ----------------------------------------------

struct GapCase {
    const char* name;
    std::vector<int> layout;
    int key;
    bool found;
    int slot;
    int lastEmpty;
    // Only for absent keys: the result of mapOpenGap, the slot it leaves,
    // and the layout after the key is written there (unchanged on failure).
    int shifted;
    int gapSlot;
    std::vector<int> after;
};

TEST_F(NameMaps, SearchAndOpenGapFollowTheGaps)
{
    const GapCase cases[] = {
        {"all empty: absent at slot 0", {0, 0, 0, 0}, 5, false, 0, 0, 0, 0, {5, 0, 0, 0}},
        {"found directly", {10, 0, 30, 0}, 30, true, 2, -1, 0, 0, {}},
        {"found after stepping over a gap", {10, 0, 0, 40}, 40, true, 3, 2, 0, 0, {}},
        {"larger key narrows hi to the first probe", {10, 0, 0, 40}, 20, false, 1, 1, 0, 1, {10, 20, 0, 40}},
        {"insertion slot is itself the gap", {10, 20, 0, 40, 50, 60}, 30, false, 2, 2, 0, 2, {10, 20, 30, 40, 50, 60}},
        {"shift right to the gap above", {10, 20, 30, 0}, 15, false, 1, -1, 2, 1, {10, 15, 20, 30}},
        {"gap seen below: shift left first", {10, 0, 30, 40, 0, 0}, 35, false, 3, 1, 1, 2, {10, 30, 35, 40, 0, 0}},
        {"right fails, then left", {10, 0, 20, 30, 40, 50}, 35, false, 4, -1, 2, 3, {10, 20, 30, 35, 40, 50}},
        {"after all entries, gap at the bottom", {0, 20, 30, 40}, 50, false, 4, -1, 3, 3, {20, 30, 40, 50}},
        {"full map, key inside", {10, 20, 30, 40}, 25, false, 2, -1, -1, 0, {10, 20, 30, 40}},
        {"full map, key before all", {10, 20, 30, 40}, 5, false, 0, -1, -1, 0, {10, 20, 30, 40}},
        {"full map, key after all", {10, 20, 30, 40}, 50, false, 4, -1, -1, 0, {10, 20, 30, 40}},
    };
    for (const GapCase& c : cases) {
        SCOPED_TRACE(c.name);
        layOut(table, c.layout);
        Ref key = newSmallInt(static_cast<std::uint32_t>(c.key));
        const MapSearch search = mapSearch(table, MapKind::globalTable, key);
        EXPECT_EQ(search.found, c.found);
        EXPECT_EQ(search.slot, c.slot);
        EXPECT_EQ(search.lastEmpty, c.lastEmpty);
        if (!c.found) {
            std::uint16_t slot = search.slot;
            const std::int32_t shifted = mapOpenGap(table, MapKind::globalTable, slot, search.lastEmpty);
            EXPECT_EQ(shifted, c.shifted);
            if (shifted >= 0) {
                EXPECT_EQ(slot, c.gapSlot);
                writeCellElement(table, static_cast<std::uint16_t>(2 * slot), static_cast<Cell>(2 * c.key));
                writeCellElement(table, static_cast<std::uint16_t>(2 * slot + 1), static_cast<Cell>(2 * c.key + 2));
            }
            EXPECT_EQ(layoutOf(table), c.after);
        }
        releaseRef(key);
        EXPECT_FALSE(errorPending());
    }
}

TEST_F(NameMaps, SearchInFreshPoolIsAbsentAtSlotZero)
{
    Ref key = makeString(bytes("abc"));
    freezeObject(key);
    const MapSearch search = mapSearch(pool, MapKind::literalPool, key);
    EXPECT_FALSE(search.found);
    EXPECT_EQ(search.slot, 0);
    releaseRef(key);
    EXPECT_FALSE(errorPending());
}

TEST_F(NameMaps, PoolComparisonLeavesTheFreeListAsItWas)
{
    // b d f _: the search for a compares three times (f, d, b). An odd count,
    // so releases in the wrong order could not swap the free list back.
    for (const char* text : {"b", "d", "f"}) intern(bytes(text));
    Ref key = makeString(bytes("a"));
    freezeObject(key);
    const std::vector<std::uint16_t> before = freeList();
    mapSearch(pool, MapKind::literalPool, key);
    EXPECT_EQ(freeList(), before);
    releaseRef(key);
}

// ---- compaction and respreading ----------------------------------------------

TEST_F(NameMaps, CompactMovesEntriesDownInOrder)
{
    layOut(table, {0, 10, 0, 20, 30, 0});
    EXPECT_EQ(mapCompact(table, MapKind::globalTable), 3);
    EXPECT_EQ(layoutOf(table), (std::vector<int>{10, 20, 30, 0, 0, 0}));
}

struct RespreadCase {
    const char* name;
    std::vector<int> layout;
    std::vector<int> after;
};

TEST_F(NameMaps, RespreadSpreadsEntriesEvenlyFromTheTop)
{
    const RespreadCase cases[] = {
        {"4 entries over 6 slots", {10, 20, 30, 40}, {10, 20, 0, 30, 40, 0}},
        {"no entries: 6 empty slots", {0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {"7 entries over 10 slots", {1, 2, 3, 0, 4, 5, 6, 7}, {1, 2, 3, 0, 4, 5, 0, 6, 7, 0}},
        {"2 entries shrink 10 slots to 6", {0, 0, 0, 5, 0, 0, 9, 0, 0, 0}, {5, 0, 0, 9, 0, 0}},
    };
    for (const RespreadCase& c : cases) {
        SCOPED_TRACE(c.name);
        layOut(table, c.layout);
        mapRespread(table, MapKind::globalTable);
        EXPECT_EQ(layoutOf(table), c.after);
        EXPECT_FALSE(errorPending());
    }
}

TEST_F(NameMaps, FifthPoolInsertionRespreadsToSixSlots)
{
    const std::vector<std::string> first = {"b", "d", "f", "h"};
    for (std::size_t i = 0; i < first.size(); ++i) {
        Ref key = makeString(bytes(first[i]));
        freezeObject(key);
        EXPECT_EQ(mapFindOrInsert(pool, MapKind::literalPool, key, nullRef), i);
        releaseRef(key);
    }
    EXPECT_EQ(elementCount(pool), 4);

    // No gap: compact, grow to max(6, 4 + 2) slots as b d _ f h _, then the
    // search puts c at slot 1 and d shifts up into the gap.
    Ref key = makeString(bytes("c"));
    freezeObject(key);
    EXPECT_EQ(mapFindOrInsert(pool, MapKind::literalPool, key, nullRef), 1);
    EXPECT_EQ(elementCount(pool), 6);
    EXPECT_EQ(readCellElement(pool, 1), refCell(key));
    EXPECT_EQ(poolStrings(pool), (std::vector<Bytes>{bytes("b"), bytes("c"), bytes("d"), bytes("f"), bytes("h")}));
    EXPECT_EQ(readCellElement(pool, 5), 0);
    releaseRef(key);
    EXPECT_FALSE(errorPending());
}

// An insertion that shifts [entries] keys into the gap above them in a map of
// [slots] slots: respread when 2^(shifted / 4) reaches the slot count, but
// never in a map of 8000 elements or more.
struct ExpensiveCase {
    const char* name;
    int slots;
    int entries;
    int countAfter;
};

TEST_F(NameMaps, ExpensiveInsertionRespreadsSmallMaps)
{
    const ExpensiveCase cases[] = {
        {"19 shifted in 32 slots: 2^4 < 32", 32, 19, 64},
        {"20 shifted in 32 slots: 2^5 >= 32", 32, 20, 2 * (21 + 10)},
        {"31 shifted in 32 slots", 32, 31, 2 * (32 + 16)},
        {"7998 elements are respread", 3999, 60, 2 * (61 + 30)},
        {"8000 elements are not", 4000, 60, 8000},
    };
    for (const ExpensiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> layout(static_cast<std::size_t>(c.slots), 0);
        for (int i = 0; i < c.entries; ++i) layout[static_cast<std::size_t>(i)] = 100 + 2 * i;
        layOut(table, layout);
        Ref key = newSmallInt(50);
        Ref value = newSmallInt(51);
        const std::uint16_t slot = mapFindOrInsert(table, MapKind::globalTable, key, value);
        EXPECT_EQ(slot, 0);
        EXPECT_EQ(elementCount(table), c.countAfter);
        std::vector<int> keys = layoutOf(table);
        EXPECT_EQ(keys[slot], 50);
        keys.erase(std::remove(keys.begin(), keys.end(), 0), keys.end());
        EXPECT_EQ(keys.size(), static_cast<std::size_t>(c.entries + 1));
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        releaseRef(value);
        releaseRef(key);
        EXPECT_FALSE(errorPending());
    }
}

// ---- insertion orders against an ordered model ---------------------------------

enum class Order { ascending, descending, random };

std::vector<std::size_t> insertionOrder(std::size_t n, Order order)
{
    std::vector<std::size_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) ids[i] = i;
    if (order == Order::descending) std::reverse(ids.begin(), ids.end());
    if (order == Order::random) {
        std::mt19937 generator(12345);
        std::shuffle(ids.begin(), ids.end(), generator);
    }
    return ids;
}

class MapOrders : public NameMaps, public ::testing::WithParamInterface<Order> {};

// The pool's order of contents: unsigned bytes compared one by one, a prefix
// before the longer string. (A plain loop rather than the vector's own
// ordering, whose inlined memcmp GCC 12 flags with -Wstringop-overread.)
struct ContentOrder {
    bool operator()(const Bytes& a, const Bytes& b) const
    {
        std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i) {
            if (a[i] != b[i]) return a[i] < b[i];
        }
        return a.size() < b.size();
    }
};

// Distinct strings in ascending content order, among them the empty string,
// prefixes of each other and bytes above 127.
std::vector<Bytes> sortedStrings(std::size_t n)
{
    const std::uint8_t alphabet[] = {'a', 'b', 'z', 200};
    std::set<Bytes, ContentOrder> strings;
    std::mt19937 generator(777);
    while (strings.size() < n) {
        Bytes text(generator() % 5);
        for (auto& byte : text) byte = alphabet[generator() % 4];
        strings.insert(text);
    }
    return {strings.begin(), strings.end()};
}

TEST_P(MapOrders, PoolStaysAscendingAndInternsToOneObject)
{
    const std::vector<Bytes> strings = sortedStrings(150);
    Ref held = newArray(kindCell, static_cast<std::uint16_t>(strings.size()), 0);
    std::set<Bytes, ContentOrder> model;
    for (std::size_t id : insertionOrder(strings.size(), GetParam())) {
        const std::size_t freeBefore = freeList().size();
        Ref ref = internString(pool, makeString(strings[id]));
        ASSERT_TRUE(ref);
        EXPECT_EQ(typeOf(refCell(ref)), typeFrozenByteArray);
        writeCellElement(held, static_cast<std::uint16_t>(id), refCell(ref));
        releaseRef(ref);
        EXPECT_EQ(freeList().size(), freeBefore);
        model.insert(strings[id]);
        ASSERT_EQ(poolStrings(pool), std::vector<Bytes>(model.begin(), model.end()));
    }
    // The same bytes again give the same object, the pool unchanged.
    const std::vector<Cell> keys = keysOf(pool, MapKind::literalPool);
    for (std::size_t id = 0; id < strings.size(); ++id) {
        EXPECT_EQ(intern(strings[id]), readCellElement(held, static_cast<std::uint16_t>(id)));
    }
    EXPECT_EQ(keysOf(pool, MapKind::literalPool), keys);
    releaseRef(held);
    EXPECT_FALSE(errorPending());
}

TEST_P(MapOrders, GlobalTableStaysAscendingByAddress)
{
    // Keys created one after the other lie in ascending address order, and
    // collections keep that order; each key's byte is its number.
    constexpr std::uint16_t keyCount = 200;
    Ref keys = newArray(kindCell, keyCount, 0);
    for (std::uint16_t id = 0; id < keyCount; ++id) {
        Ref key = makeString(Bytes{static_cast<std::uint8_t>(id)});
        freezeObject(key);
        writeCellElement(keys, id, refCell(key));
        releaseRef(key);
    }
    std::set<int> model;
    for (std::size_t id : insertionOrder(keyCount, GetParam())) {
        Ref key = readElement(keys, static_cast<std::uint16_t>(id));
        Ref value = newSmallInt(static_cast<std::uint32_t>(id));
        const std::uint16_t slot = mapFindOrInsert(table, MapKind::globalTable, key, value);
        ASSERT_NE(slot, noSlot);
        EXPECT_EQ(readCellElement(table, static_cast<std::uint16_t>(2 * slot)), refCell(key));
        releaseRef(value);
        releaseRef(key);
        model.insert(static_cast<int>(id));

        std::vector<int> inTable;
        Cell previous = 0;
        for (std::uint16_t i = 0; i < elementCount(table); i = static_cast<std::uint16_t>(i + 2)) {
            const Cell k = readCellElement(table, i);
            const Cell v = readCellElement(table, static_cast<std::uint16_t>(i + 1));
            if (k == 0) {
                EXPECT_EQ(v, 0);
                continue;
            }
            EXPECT_GT(k, previous);
            previous = k;
            const int number = bytesOf(k)[0];
            EXPECT_EQ(v, 2 * number) << "value follows its key";
            inTable.push_back(number);
        }
        ASSERT_EQ(inTable, std::vector<int>(model.begin(), model.end()));
    }
    // Present keys are found where they are, and nothing moves.
    const std::vector<Cell> before = keysOf(table, MapKind::globalTable);
    for (std::uint16_t id = 0; id < keyCount; id = static_cast<std::uint16_t>(id + 17)) {
        Ref key = readElement(keys, id);
        const std::uint16_t slot = mapFindOrInsert(table, MapKind::globalTable, key, key);
        EXPECT_EQ(readCellElement(table, static_cast<std::uint16_t>(2 * slot)), refCell(key));
        releaseRef(key);
    }
    EXPECT_EQ(keysOf(table, MapKind::globalTable), before);
    releaseRef(keys);
    EXPECT_FALSE(errorPending());
}

INSTANTIATE_TEST_SUITE_P(Orders, MapOrders,
                         ::testing::Values(Order::ascending, Order::descending, Order::random),
                         [](const ::testing::TestParamInfo<Order>& info) {
                             switch (info.param) {
                             case Order::ascending: return std::string("Ascending");
                             case Order::descending: return std::string("Descending");
                             case Order::random: return std::string("Random");
                             }
                             return std::string();
                         });

// ---- the direct reads against the checked ones -----------------------------------

struct ReaderRun {
    MapSearch search;
    std::uint8_t error = 0;
    std::vector<std::uint8_t> heapBytes;
};

// One search for [key] from the heap [before], with the direct reads on or
// off. The heap is put back behind the collector's back, so its record of
// the layout is dropped.
ReaderRun searchFrom(const std::vector<std::uint8_t>& before, Ref map, MapKind kind, Ref key, bool direct)
{
    std::memcpy(heap.memory, before.data(), heapBytes);
    forgetHeapLayout();
    setDirectMapReads(direct);
    ReaderRun run;
    run.search = mapSearch(map, kind, key);
    setDirectMapReads(true);
    run.error = errorCode();
    run.heapBytes.assign(heap.memory, heap.memory + heapBytes);
    return run;
}

std::size_t firstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
}

// The search reads keys where they lie and compares two strings in place
// when two handle slots are free; with one free it must take the general
// comparison, which needs two. Each search runs both ways from the same heap,
// with many, two and one free slot: same outcome, same error, same bytes.
TEST_F(NameMaps, DirectReadsGiveTheCheckedOutcomeAndHeap)
{
    // Strings that begin one another, bytes above 127, the empty string and
    // long-form ones, held so that no collection clears them from the pool.
    const Bytes longText(300, 'q');
    Bytes longer = longText;
    longer.push_back('r');
    Bytes longLower = longText;
    longLower.back() = 'p';
    const std::vector<Bytes> stored = {bytes(""), bytes("a"),   bytes("ab"), bytes("abc"),
                                       bytes("b"), Bytes{0x80}, Bytes{0xFF, 0}, longText};
    Ref held = newArray(kindCell, static_cast<std::uint16_t>(stored.size()), 0);
    for (std::size_t i = 0; i < stored.size(); ++i) {
        Ref ref = internString(pool, makeString(stored[i]));
        writeCellElement(held, static_cast<std::uint16_t>(i), refCell(ref));
        releaseRef(ref);
    }
    layOut(table, {10, 0, 30, 0, 0, 60, 70, 0});
    ASSERT_FALSE(errorPending());

    std::vector<Bytes> poolProbes = stored;
    for (const Bytes& absent : {bytes("aa"), bytes("abd"), bytes("ac"), bytes("c"), Bytes{0x7F}, Bytes{0xFF},
                                Bytes{0xFF, 0, 0}, longer, longLower, Bytes(299, 'q')}) {
        poolProbes.push_back(absent);
    }
    const int tableProbes[] = {5, 10, 20, 30, 45, 60, 65, 70, 90};

    struct Probe {
        MapKind kind;
        Bytes text;
        int name;
        bool stored;
    };
    std::vector<Probe> probes;
    for (std::size_t i = 0; i < poolProbes.size(); ++i) probes.push_back({MapKind::literalPool, poolProbes[i], 0, i < stored.size()});
    for (int n : tableProbes) probes.push_back({MapKind::globalTable, {}, n, n == 10 || n == 30 || n == 60 || n == 70});

    for (std::size_t p = 0; p < probes.size(); ++p) {
        const Probe& probe = probes[p];
        Ref key = nullRef;
        if (probe.kind == MapKind::literalPool) {
            key = makeString(probe.text);
            freezeObject(key);
        } else {
            key = newSmallInt(static_cast<std::uint32_t>(probe.name));
        }
        ASSERT_FALSE(errorPending());
        const Ref map = probe.kind == MapKind::literalPool ? pool : table;
        for (int free : {freeSlots(), 2, 1}) {
            SCOPED_TRACE("probe " + std::to_string(p) + ", " + std::to_string(free) + " free slots");
            const std::vector<std::uint8_t> saved(heap.memory, heap.memory + heapBytes);
            std::vector<Ref> taken;
            while (freeSlots() > free) taken.push_back(newSmallInt(0));
            ASSERT_EQ(freeSlots(), free);
            const std::vector<std::uint8_t> before(heap.memory, heap.memory + heapBytes);
            const ReaderRun direct = searchFrom(before, map, probe.kind, key, true);
            const ReaderRun checked = searchFrom(before, map, probe.kind, key, false);
            EXPECT_EQ(direct.search.found, checked.search.found);
            EXPECT_EQ(direct.search.slot, checked.search.slot);
            EXPECT_EQ(direct.search.lastEmpty, checked.search.lastEmpty);
            EXPECT_EQ(direct.error, checked.error);
            const std::size_t at = firstDifference(direct.heapBytes, checked.heapBytes);
            EXPECT_EQ(at, heapBytes) << "first differing heap address " << heapBase + at;
            if (free >= 2) {
                EXPECT_EQ(checked.error, 0);
                EXPECT_EQ(checked.search.found, probe.stored);
            }
            // Back to the heap before the slots were taken.
            std::memcpy(heap.memory, saved.data(), heapBytes);
            forgetHeapLayout();
        }
        releaseRef(key);
    }
    releaseRef(held);
}

// ---- interning ------------------------------------------------------------------

// The pool reads the slot where it last found or put a string before it
// searches. A run of interns into two pools (repeats, insertions that shift
// the remembered entries, respreads, a string collected and interned again,
// the same strings at other slots of the other pool) gives at every step the
// heap bytes of the same run with the direct reads off, which searches through
// the general comparison every time. The second run with them on starts with
// every slot the first one remembered, now stale.
TEST_F(NameMaps, RememberedSlotsGiveTheSearchedOutcomeAndHeap)
{
    Ref other = newArray(kindCell, 4, 8);
    setObjectType(other, typeWeakArray);
    struct Step {
        bool otherPool;
        const char* text; // nullptr: a collection
        bool keep;
    };
    const std::vector<Step> steps = {
        {false, "m", true},  {false, "m", true},   {false, "k", true},  {false, "m", false}, {false, "z", true},
        {false, "a", true},  {false, "m", true},   {false, "b", true},  {false, "c", true},  {false, "d", true},
        {false, "e", true},  {false, "k", false},  {false, "m", true},  {false, "gone", false}, {false, "gone", false},
        {true, "z", true},   {true, "m", true},    {true, "a", true},   {true, "m", true},   {false, nullptr, false},
        {false, "gone", true}, {false, "aa", true}, {false, "ab", true}, {false, "m", true}, {false, "z", true},
        {true, "m", true},   {false, "", true},    {false, "", true},   {false, "gone", true},
    };
    // Kept strings are held by this array, since a test has only 13 handles.
    Ref held = newArray(kindCell, static_cast<std::uint16_t>(steps.size()), 0);
    const std::vector<std::uint8_t> start(heap.memory, heap.memory + heapBytes);
    auto run = [&](bool direct) {
        std::memcpy(heap.memory, start.data(), heapBytes);
        forgetHeapLayout();
        setDirectMapReads(direct);
        std::vector<std::vector<std::uint8_t>> after;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            if (step.text == nullptr) {
                collectGarbage(0, false);
            } else {
                Ref ref = internString(step.otherPool ? other : pool, makeString(bytes(step.text)));
                EXPECT_TRUE(ref);
                if (step.keep) writeCellElement(held, static_cast<std::uint16_t>(i), refCell(ref));
                releaseRef(ref);
            }
            after.emplace_back(heap.memory, heap.memory + heapBytes);
        }
        setDirectMapReads(true);
        EXPECT_FALSE(errorPending());
        EXPECT_EQ(poolStrings(pool), (std::vector<Bytes>{bytes(""), bytes("a"), bytes("aa"), bytes("ab"), bytes("b"),
                                                         bytes("c"), bytes("d"), bytes("e"), bytes("gone"),
                                                         bytes("k"), bytes("m"), bytes("z")}));
        EXPECT_EQ(poolStrings(other), (std::vector<Bytes>{bytes("a"), bytes("m"), bytes("z")}));
        return after;
    };
    const auto checked = run(false);
    for (int round = 0; round < 2; ++round) {
        const auto direct = run(true);
        ASSERT_EQ(direct.size(), checked.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const std::size_t at = firstDifference(direct[i], checked[i]);
            EXPECT_EQ(at, heapBytes) << "round " << round << ", step " << i << ": first differing heap address "
                                     << heapBase + at;
        }
    }
    std::memcpy(heap.memory, start.data(), heapBytes);
    forgetHeapLayout();
    releaseRef(held);
    releaseRef(other);
}


// Insertions that shift entries both ways, fill every gap, respread and
// compact, into a globalTable (small-integer keys) and into the pool, with
// the maps' elements moved where they lie and with the checked accessors:
// the same slots and the same heap bytes after every step.
struct MoveCase {
    const char* name;
    MapKind kind;
    std::vector<int> layout; // globalTable only: the start (0 for a gap)
    std::vector<int> inserts;
};

TEST_F(NameMaps, MovesInPlaceGiveTheCheckedSlotsAndHeap)
{
    std::vector<int> ascending;
    std::vector<int> descending;
    std::vector<int> shuffled;
    for (int i = 1; i <= 80; ++i) {
        ascending.push_back(i);
        descending.push_back(200 - i);
        shuffled.push_back(1 + (i * 37) % 97);
    }
    for (int i = 1; i <= 10; ++i) shuffled.push_back(1 + (i * 37) % 97);
    std::vector<int> crowded(32, 0);
    for (int i = 0; i < 20; ++i) crowded[static_cast<std::size_t>(i)] = 100 + 2 * i;
    const std::vector<MoveCase> cases = {
        {"table ascending", MapKind::globalTable, {}, ascending},
        {"table descending", MapKind::globalTable, {}, descending},
        {"table shuffled, repeats", MapKind::globalTable, {}, shuffled},
        {"table crowded, below every entry", MapKind::globalTable, crowded, {50, 51, 52, 53}},
        {"table with gaps, between entries", MapKind::globalTable, {0, 10, 0, 20, 30, 0, 40, 50, 60, 0},
         {15, 35, 55, 45, 25, 5, 65, 70, 75, 80, 1}},
        {"pool ascending", MapKind::literalPool, {}, ascending},
        {"pool descending", MapKind::literalPool, {}, descending},
        {"pool shuffled, repeats", MapKind::literalPool, {}, shuffled},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.layout.empty()) layOut(table, c.layout);
        const std::vector<std::uint8_t> start(heap.memory, heap.memory + heapBytes);
        auto run = [&](bool direct) {
            std::memcpy(heap.memory, start.data(), heapBytes);
            forgetHeapLayout();
            setDirectMapReads(direct);
            std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> steps;
            for (int n : c.inserts) {
                std::uint16_t slot = noSlot;
                if (c.kind == MapKind::globalTable) {
                    Ref key = newSmallInt(static_cast<std::uint32_t>(n));
                    Ref value = newSmallInt(static_cast<std::uint32_t>(n + 1));
                    slot = mapFindOrInsert(table, MapKind::globalTable, key, value);
                    releaseRef(value);
                    releaseRef(key);
                } else {
                    // Two-byte strings, ordered as their numbers. The pool holds them
                    // weakly: a collection drops them in both runs alike.
                    Ref key = makeString(Bytes{static_cast<std::uint8_t>(n / 256), static_cast<std::uint8_t>(n % 256)});
                    freezeObject(key);
                    slot = mapFindOrInsert(pool, MapKind::literalPool, key, nullRef);
                    releaseRef(key);
                }
                steps.emplace_back(slot, std::vector<std::uint8_t>(heap.memory, heap.memory + heapBytes));
            }
            mapRespread(c.kind == MapKind::globalTable ? table : pool, c.kind);
            steps.emplace_back(0, std::vector<std::uint8_t>(heap.memory, heap.memory + heapBytes));
            setDirectMapReads(true);
            EXPECT_FALSE(errorPending());
            return steps;
        };
        const auto checked = run(false);
        const auto direct = run(true);
        ASSERT_EQ(direct.size(), checked.size());
        for (std::size_t i = 0; i < checked.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_NE(checked[i].first, noSlot);
            EXPECT_EQ(direct[i].first, checked[i].first);
            EXPECT_EQ(firstDifference(direct[i].second, checked[i].second), heapBytes);
        }
        if (c.kind == MapKind::globalTable) {
            std::vector<int> keys = layoutOf(table);
            keys.erase(std::remove(keys.begin(), keys.end(), 0), keys.end());
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
        }
    }
}

TEST_F(NameMaps, PrefixesSortShorterFirstAndBytesUnsigned)
{
    for (const Bytes& text : {bytes("abc"), Bytes{200}, bytes("b"), bytes("ab"), Bytes{100}, bytes("a")}) {
        intern(text);
    }
    EXPECT_EQ(poolStrings(pool),
              (std::vector<Bytes>{bytes("a"), bytes("ab"), bytes("abc"), bytes("b"), Bytes{100}, Bytes{200}}));
}

TEST_F(NameMaps, InterningTheSameBytesTwiceGivesOneObject)
{
    Ref first = internString(pool, makeString(bytes("count")));
    const std::vector<std::uint16_t> freeBefore = freeList();
    Ref copy = makeString(bytes("count"));
    const Cell copyCell = refCell(copy);
    Ref second = internString(pool, copy);
    EXPECT_EQ(refCell(second), refCell(first));
    EXPECT_NE(refCell(second), copyCell);
    // The copy was frozen, and its Ref was traded for the new one.
    EXPECT_EQ(typeOf(copyCell), typeFrozenByteArray);
    EXPECT_EQ(freeList().size() + 1, freeBefore.size());
    releaseRef(second);
    releaseRef(first);
}

TEST_F(NameMaps, NonStringsAreFrozenAndHandedBack)
{
    Ref words = newArray(kindWord, 2, 0);
    EXPECT_EQ(internString(pool, words), words);
    EXPECT_EQ(typeOf(refCell(words)), typeFrozenWordArray);
    Ref number = newSmallInt(7);
    EXPECT_EQ(internString(pool, number), number);
    EXPECT_EQ(refCell(number), 14);
    EXPECT_EQ(keysOf(pool, MapKind::literalPool), (std::vector<Cell>{0, 0, 0, 0}));
    releaseRef(number);
    releaseRef(words);
    EXPECT_FALSE(errorPending());
}

TEST_F(NameMaps, DroppedStringLeavesAGapAndComesBackAsANewObject)
{
    Ref kept = internString(pool, makeString(bytes("kept")));
    Ref dropped = internString(pool, makeString(bytes("dropped")));
    releaseRef(dropped);
    collectGarbage(0, false);

    // Only the kept string is left in the pool.
    std::vector<Cell> keys = keysOf(pool, MapKind::literalPool);
    keys.erase(std::remove(keys.begin(), keys.end(), Cell{0}), keys.end());
    EXPECT_EQ(keys, std::vector<Cell>{refCell(kept)});

    Ref fresh = makeString(bytes("dropped"));
    const Cell freshCell = refCell(fresh);
    Ref again = internString(pool, fresh);
    EXPECT_EQ(refCell(again), freshCell);
    EXPECT_EQ(poolStrings(pool), (std::vector<Bytes>{bytes("dropped"), bytes("kept")}));
    releaseRef(again);
    releaseRef(kept);
    EXPECT_FALSE(errorPending());
}

TEST_F(NameMaps, FullHeapGivesNoSlotWithOutOfMemoryPending)
{
    // A pool with its 4 slots taken, strings held alive, spare room dropped.
    Ref held = newArray(kindCell, 4, 0);
    const std::vector<std::string> texts = {"b", "d", "f", "h"};
    for (std::uint16_t i = 0; i < texts.size(); ++i) {
        Ref ref = internString(pool, makeString(bytes(texts[i])));
        writeCellElement(held, i, refCell(ref));
        releaseRef(ref);
    }
    Ref key = makeString(bytes("c"));
    freezeObject(key);
    Ref other = makeString(bytes("e"));
    collectGarbage(0, true);
    // Fill the rest of the object area exactly: a long-form byteArray of
    // count c has objectSize c + 4 (rounded up to even).
    const std::uint16_t room = static_cast<std::uint16_t>(objectAreaLimit - heapUsed());
    Ref filler = newArray(kindByte, static_cast<std::uint16_t>(room - 4), 0);
    ASSERT_TRUE(filler);
    ASSERT_EQ(heapUsed(), objectAreaLimit);
    ASSERT_FALSE(errorPending());

    const std::vector<Cell> keysBefore = keysOf(pool, MapKind::literalPool);
    EXPECT_EQ(mapFindOrInsert(pool, MapKind::literalPool, key, nullRef), noSlot);
    EXPECT_EQ(errorCode(), errorOutOfMemory);
    std::string why;
    EXPECT_TRUE(verifyHeap(&why)) << why;
    EXPECT_EQ(elementCount(pool), 4);
    EXPECT_EQ(poolStrings(pool), (std::vector<Bytes>{bytes("b"), bytes("d"), bytes("f"), bytes("h")}));

    // The caller's lookup of the slot fails without replacing the error.
    EXPECT_EQ(readElement(pool, noSlot), nullRef);
    EXPECT_EQ(errorCode(), errorOutOfMemory);

    // internString trades the caller's Ref for the null Ref.
    const std::size_t freeBefore = freeList().size();
    EXPECT_EQ(internString(pool, other), nullRef);
    EXPECT_EQ(freeList().size(), freeBefore + 1);
    EXPECT_EQ(errorCode(), errorOutOfMemory);

    releaseRef(filler);
    releaseRef(key);
    releaseRef(held);
}

} // namespace
