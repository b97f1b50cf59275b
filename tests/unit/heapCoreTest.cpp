// Handle slots, their free list and the sticky error of the heap header.
#include "heap/heap.h"

#include <gtest/gtest.h>

using namespace tarvex;

// Checks the handle slots and the error word of a single global heap, so each test that changes it
// starts with initHeap. Thirteen slots, two bytes apart from 518 to 542, are linked in address
// order, and a 0 in the last ends the chain.
TEST(HeapCore, InitChainsHandleSlotsAscending)
{
    initHeap();
    EXPECT_EQ(freeHandleHead(), 518);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(readHeapWord(518 + 2 * i), 518 + 2 * (i + 1));
    EXPECT_EQ(readHeapWord(542), 0);
    EXPECT_EQ(heapUsed(), 0);
    EXPECT_EQ(errorCode(), 0);
}

TEST(HeapCore, FreeListIsAStack)
{
    initHeap();
    Ref a = newHandle(0);
    Ref b = newHandle(2);
    EXPECT_EQ(a.slot, 518);
    EXPECT_EQ(b.slot, 520);
    releaseRef(a);
    EXPECT_EQ(newHandle(4).slot, 518);
    releaseRef(nullRef);
    EXPECT_FALSE(errorPending());
}

TEST(HeapCore, FourteenthHandleOverflowsTheRootStack)
{
    initHeap();
    // Dropping the returned Ref does not release its slot, so all thirteen stay taken and the next
    // request finds none.
    for (int i = 0; i < 13; ++i) EXPECT_TRUE(newHandle(0));
    EXPECT_FALSE(errorPending());
    EXPECT_EQ(newHandle(0), nullRef);
    EXPECT_EQ(errorCode(), errorRootStackOverflow);
}

TEST(HeapCore, NullRefCellRaisesNullPointer)
{
    initHeap();
    // 0 is also an immediate cell, so only the error code tells this failure from a real value.
    EXPECT_EQ(refCell(nullRef), 0);
    EXPECT_EQ(errorCode(), errorNullPointer);
}

TEST(HeapCore, FirstErrorSticks)
{
    initHeap();
    raiseError(5);
    raiseError(1);
    EXPECT_EQ(errorCode(), 5);
    EXPECT_TRUE(errorPending());
    EXPECT_EQ(readHeapWord(516), 5);
}

TEST(HeapCore, ImmediatesAreTypeEight)
{
    EXPECT_EQ(typeOf(0), 8);
    EXPECT_EQ(typeOf(510), 8);
    EXPECT_FALSE(isArray(0));
    EXPECT_FALSE(isWritable(510));
}
