/*
 * Reads the state of the one global heap for tests: its free handle slots, a copy of its bytes and
 * card marks, and its consistency.
 */
#include "support/heapFixture.h"

#include "heap/heapCheck.h"

#include <string>

namespace tarvex {

std::vector<std::uint16_t> freeList() { return walkFreeList(freeHandleHead(), readHeapWord); }

int freeSlots() { return static_cast<int>(freeList().size()); }

HeapState heapState()
{
    HeapState state{std::vector<std::uint8_t>(heap.memory, heap.memory + heapBytes), {}};
    // Marks are reduced to written or not, so different nonzero values compare equal.
    for (unsigned card = 0; card < cardCount; ++card) state.written.push_back(dirtyCards[card] != 0);
    return state;
}

void expectHeapConsistent()
{
    std::string why;
    EXPECT_TRUE(verifyHeap(&why)) << why;
}

} // namespace tarvex
