// The fast compacting collector. It produces the same heap, byte for byte,
// as the in-place collector (collector.h), whose passes walk the whole live
// heap several times through the heap words themselves: this one marks with
// a native stack into a bitmap (one bit per survivor), keeps the forwarding
// addresses in a native side table (per survivor, found by counting the
// bits below it), and moves each run of survivors with one memmove. Nothing
// below the first object that moves is copied, and references below it are
// left as they are.
#pragma once

#include "heap/heap.h"

namespace tarvex {

// Same contract and same resulting bytes as the in-place collector: every
// object the 13 handle slots cannot reach is reclaimed, the survivors slide
// down in address order with [keep] (an object address or 0) moved last, and
// [trim] drops all spare room.
void compactHeap(std::uint16_t keep, bool trim);

#if defined(TARVEX_SHADOW_GC)
// Test builds only: deliberate faults, so that a test can show that the
// comparison with the in-place collector catches a wrong heap.
enum class CompactorFault {
    none,
    // Weak elements that refer to the dead keep their stale address.
    staleWeakElements,
    // The bytes between the new and the old end of the area are cleared
    // (the in-place collector leaves them as its passes left them).
    clearedTail,
};
void setCompactorFault(CompactorFault fault);
#endif

} // namespace tarvex
