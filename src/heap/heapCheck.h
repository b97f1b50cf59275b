// Heap inspection for tests: a consistency walk over the whole heap and a
// plain listing of the objects in the area. Neither changes the heap.
#pragma once

#include "heap/heap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex {

// One object of the area as listObjects sees it.
struct HeapObject {
    std::uint16_t address = 0;
    std::uint8_t header = 0;  // the header byte
    std::uint8_t type = 0;    // its type nibble
    std::uint16_t count = 0;  // elementCount (1 for non-arrays)
    std::uint16_t size = 0;   // objectSize
    std::uint16_t block = 0;  // blockSize
};

// Checks the heap's invariants outside a collection:
//  - heapUsed is even and within the area; the objects tile it exactly
//  - every header has headerBit, no markBit, a type that can be stored, the
//    long form exactly for counts of 256 or more, a stored block size
//    (even, larger than the object) exactly when spareBit is set, and a zero
//    padding byte; integer objects and boxes have byte 1 = 0
//  - every stored Cell (handle slots in use, box fields, Cell array
//    elements) is even and, from 512 on, the address of an object header
//  - the free handle list is well formed (distinct slots, ends in 0) and the
//    slots in use are exactly the others; errorCode's high byte is 0
// Gives false and, when [why] is given, a description of the first fault.
[[nodiscard]] bool verifyHeap(std::string* why = nullptr);

// The objects of the area in address order.
std::vector<HeapObject> listObjects();

} // namespace tarvex
