// The compacting collector. collectGarbage runs the fast one (compactor.h);
// the in-place one (mark by pointer reversal, thread references through the
// header words, assign addresses, slide, and optionally rotate one kept
// object to the end, with no memory outside the heap) is the reference whose
// result fixes every byte.
#pragma once

#include "heap/heap.h"

#include <cstdint>

namespace tarvex {

// Reclaims every object the 13 handle slots cannot reach and slides the
// survivors down in their order, rewriting every stored address.
// [keep] is an object address (the Cell of a Ref the caller holds) that ends
// up as the last object of the area, or 0. With [trim] every survivor loses
// its spare room.
void collectGarbage(std::uint16_t keep, bool trim);

// How many times collectGarbage has run in this process (the simulator
// reports the collections of a run).
extern std::uint64_t collectionCount;

// The in-place reference collector: same contract, same bytes.
void referenceCollectGarbage(std::uint16_t keep, bool trim);

#if defined(TARVEX_SHADOW_GC)
// Test builds: runs the reference collector, then the fast one on the same
// heap and the same record of changes, and leaves the fast one's result.
// Gives the first heap address at which the two differ, or 0 when all 64512
// bytes agree. Every collection runs through it in these builds.
std::uint16_t shadowFirstDifference(std::uint16_t keep, bool trim);
#endif

} // namespace tarvex
