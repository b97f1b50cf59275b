// Test support: the fixture of every unit test that works on the heap, and
// the one reader of the free handle list.
#pragma once

#include "heap/heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarvex {

// The slots of a free handle list from [head] on, where [next] gives the word
// a slot holds (the next free slot, 0 at the end). The walk stops after one
// step more than there are slots, so a list that runs in a cycle ends it (and
// shows as one slot too many).
template <typename NextSlot>
std::vector<std::uint16_t> walkFreeList(std::uint16_t head, NextSlot next)
{
    std::vector<std::uint16_t> slots;
    for (std::uint16_t slot = head; slot != 0 && slots.size() <= handleSlotCount; slot = next(slot))
        slots.push_back(slot);
    return slots;
}

// The heap's free handle slots, from freeHandleHead on.
std::vector<std::uint16_t> freeList();

// How many handle slots are free.
int freeSlots();

// The heap's bytes and which cards are marked written since the last
// collection: what a fast path must leave exactly as the general path does.
struct HeapState {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> written;
    friend bool operator==(const HeapState&, const HeapState&) = default;
};
HeapState heapState();

// Adds a failure naming the first fault when the heap fails verifyHeap.
void expectHeapConsistent();

// A fresh heap before each test (initHeap); after it, whatever the test did,
// the heap must still pass verifyHeap.
class HeapFixture : public ::testing::Test {
protected:
    void SetUp() override { initHeap(); }
    void TearDown() override { expectHeapConsistent(); }
};

} // namespace tarvex
