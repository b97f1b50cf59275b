// Object header queries and the allocator's two collections at the edge of
// the object area.
#include "heap/collector.h"
#include "heap/heapCheck.h"
#include "heap/values.h"
#include "support/heapFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarvex;

namespace {

TEST(HeapQueries, HeaderColumnsFollowFromTheTypeNibble)
{
    struct Case {
        std::uint8_t type;
        bool array;
        std::uint8_t kind;
        bool writable;
    };
    const Case cases[] = {
        {0, false, 3, true},  {1, true, 3, true},   {2, true, 3, true},   {3, true, 3, true},
        {4, true, 0, true},   {5, true, 1, true},   {6, true, 2, true},   {7, true, 3, true},
        {9, false, 1, false}, {10, false, 2, false}, {11, false, 3, false}, {12, true, 0, false},
        {13, true, 1, false}, {14, true, 2, false}, {15, true, 3, false},
    };
    initHeap();
    for (const Case& c : cases) {
        writeHeapByte(objectAreaStart, static_cast<std::uint8_t>(c.type << 4 | headerBit));
        EXPECT_EQ(typeOf(objectAreaStart), c.type);
        EXPECT_EQ(isArray(objectAreaStart), c.array) << int(c.type);
        EXPECT_EQ(elementKind(objectAreaStart), c.kind) << int(c.type);
        EXPECT_EQ(isWritable(objectAreaStart), c.writable) << int(c.type);
    }
    EXPECT_EQ(elementKind(0), 0);
    EXPECT_EQ(elementCount(Cell{510}), 1);
}

// Where the block fits, allocateObject stores its bytes directly after noting
// their cards; the collecting path writes them one at a time. Both leave the
// same bytes, cards and heapUsed, for objects that start anywhere in a card
// and span one card or several, with the cards written since the last
// collection and right after one.
TEST(HeapAllocation, AllocationInPlaceMatchesTheCollectingPath)
{
    struct Case {
        std::uint16_t lead; // bytes allocated before, placing the object in its card
        std::uint16_t size;
        std::uint16_t extra; // capacity beyond the size
        bool collected;
    };
    std::vector<Case> cases;
    for (bool collected : {false, true}) {
        for (std::uint16_t lead : {2, 16, 28, 30, 32, 62}) {
            for (std::uint16_t size : {0, 2, 4, 6, 30, 34, 100}) {
                for (std::uint16_t extra : {0, 2, 40}) cases.push_back({lead, size, extra, collected});
            }
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "lead " << c.lead << " size " << c.size << " extra " << c.extra
                                        << (c.collected ? " collected" : ""));
        auto build = [&] {
            initHeap();
            Ref lead = newArray(kindByte, static_cast<std::uint16_t>(c.lead - 2), 0);
            if (c.collected) collectGarbage(0, false);
            return lead;
        };
        const std::uint8_t bits = typeWordArray << typeShift;
        const auto capacity = static_cast<std::uint16_t>(c.size + c.extra);
        Ref lead = build();
        const std::uint16_t inPlace = allocateObject(bits, c.size, capacity);
        const HeapState placed = heapState();
        releaseRef(lead);

        lead = build();
        const std::uint16_t collecting = allocateObjectCollecting(bits, c.size, capacity);
        EXPECT_EQ(inPlace, objectAreaStart + c.lead);
        EXPECT_EQ(collecting, inPlace);
        EXPECT_TRUE(placed == heapState());
        EXPECT_EQ(heapUsed(), c.lead + capacity);
        releaseRef(lead);
    }
}

// Heap: [garbage] [A: 10 bytes + spare] [filler leaving free bytes], then a
// byte array of requestCount elements with requestSpare is allocated.
// When the capacity does not fit, a plain collection runs; when then even
// the size does not fit, a trimming one (which takes A's spare room).
TEST(HeapAllocation, TwoCollectionsAtTheEdgeOfTheArea)
{
    struct Case {
        const char* name;
        std::uint16_t garbage, spareA, free, requestCount, requestSpare;
        bool ok;
        std::uint16_t blockA, used, requestBlock;
    };
    const Case cases[] = {
        {"fills the area exactly", 0, 0, 100, 98, 0, true, 12, 64480, 100},
        {"two bytes too many", 0, 0, 100, 100, 0, false, 12, 64380, 0},
        {"trimming makes room", 0, 10, 0, 8, 0, true, 12, 64480, 10},
        {"not even after trimming", 0, 10, 0, 10, 0, false, 12, 64470, 0},
        {"garbage makes room", 20, 10, 0, 18, 0, true, 22, 64480, 20},
        {"capacity dropped, no trimming", 20, 10, 0, 18, 10, true, 22, 64480, 20},
        {"garbage and trimming", 20, 10, 0, 20, 0, true, 12, 64472, 22},
        {"capacity fits exactly", 0, 0, 24, 2, 20, true, 12, 64480, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        initHeap();
        Ref garbage = c.garbage ? newArray(kindByte, static_cast<std::uint16_t>(c.garbage - 2), 0) : nullRef;
        Ref a = newArray(kindByte, 10, c.spareA);
        writeByteElement(a, 9, 99);
        std::uint16_t fillerSize = static_cast<std::uint16_t>(objectAreaLimit - c.garbage - 12 - c.spareA - c.free);
        Ref filler = newArray(kindByte, static_cast<std::uint16_t>(fillerSize - 4), 0);
        releaseRef(garbage);
        ASSERT_EQ(objectAreaLimit - heapUsed(), c.free);

        Ref request = newArray(kindByte, c.requestCount, c.requestSpare);
        EXPECT_EQ(static_cast<bool>(request), c.ok);
        EXPECT_EQ(errorCode(), c.ok ? 0 : errorOutOfMemory);
        EXPECT_EQ(heapUsed(), c.used);
        EXPECT_EQ(blockSize(refCell(a)), c.blockA);
        EXPECT_EQ(readByteElement(a, 9), 99);
        if (c.ok) {
            Cell cell = refCell(request);
            EXPECT_EQ(blockSize(cell), c.requestBlock);
            EXPECT_EQ((readHeapByte(cell) & spareBit) != 0, c.requestBlock > objectSize(cell));
            EXPECT_EQ(cell + blockSize(cell), objectAreaStart + heapUsed());
        }
        std::string why;
        EXPECT_TRUE(verifyHeap(&why)) << why;
        (void)filler;
    }
}

TEST(HeapAllocation, VerifyHeapSpotsDamage)
{
    initHeap();
    Ref box = newBox(newSmallInt(1));
    Ref array = newArray(kindCell, 2, 4);
    writeCellElement(array, 0, refCell(box));
    std::string why;
    ASSERT_TRUE(verifyHeap(&why)) << why;
    EXPECT_EQ(listObjects().size(), 2u);

    writeCellElement(array, 1, static_cast<Cell>(refCell(box) + 2)); // not a header
    EXPECT_FALSE(verifyHeap(&why));
    writeCellElement(array, 1, 0);
    writeHeapByte(refCell(box), static_cast<std::uint8_t>(readHeapByte(refCell(box)) | markBit));
    EXPECT_FALSE(verifyHeap(&why));
    writeHeapByte(refCell(box), 0x01);
    setHeapUsed(static_cast<std::uint16_t>(heapUsed() + 2));
    EXPECT_FALSE(verifyHeap(&why));
    setHeapUsed(static_cast<std::uint16_t>(heapUsed() - 2));
    releaseRef(array);
    releaseRef(array); // a loop in the free list
    EXPECT_FALSE(verifyHeap(&why));
}

} // namespace
