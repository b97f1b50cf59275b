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
//
// Between collections it remembers the layout the last one left (object
// starts, per object the number of strong references to it, per card the
// highest Cell in it) and, through the heap's dirty cards and a log of what
// each card held before its first write, what changed since: a collection
// without trimming then looks only at the changed objects, the new ones and
// what they reach, and at the objects that move. The record, its invariants
// and the cases that fall back to looking at everything: collector.h.
void compactHeap(std::uint16_t keep, bool trim);

// The heap was replaced or rewritten behind the collector's back (a fresh
// heap, the reference collector): the next collection looks at everything.
void forgetHeapLayout();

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
    // A collection of changes does not look at the objects the handle
    // slots held last time and let go of since.
    forgottenReleases,
};
void setCompactorFault(CompactorFault fault);

// Test builds only: the record of changes, kept aside while the reference
// collector runs on the same heap and put back before the fast one runs.
void saveCompactorState();
void restoreCompactorState();
#endif

} // namespace tarvex
