#include "support/heapFixture.h"

#include "heap/heapCheck.h"

#include <string>

namespace tarvex {

std::vector<std::uint16_t> freeList() { return walkFreeList(freeHandleHead(), readHeapWord); }

int freeSlots() { return static_cast<int>(freeList().size()); }

void expectHeapConsistent()
{
    std::string why;
    EXPECT_TRUE(verifyHeap(&why)) << why;
}

} // namespace tarvex
