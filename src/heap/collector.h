// The collector family: how the heap's garbage is reclaimed, and why every
// byte it leaves is the one the device expects.
//
// THE CONTRACT. The image is the heap byte for byte, so a collection's result
// is part of the output, down to the bytes past the new end of the area. The
// in-place reference collector (collector.cpp: tag, mark by pointer reversal,
// thread, assign, untag, slide, rotate; no memory outside the heap) fixes
// those bytes. collectGarbage runs the fast collector (compactor.cpp:
// bitmap mark, side table of new addresses, one memmove per run of
// survivors), which must leave exactly the same 64512 bytes. Nothing else
// decides an image byte during a collection.
//
// THE RECORD. Between collections the fast collector remembers the layout
// the last one left, so that the next one can look only at what changed
// (compactor.cpp, "what a collection leaves for the next one"):
//   - the start of every object (a bitmap), the end of the area and its
//     last object;
//   - per object, how many strong fields of the heap refer to it (handle
//     slots not counted; weak elements never count);
//   - per 32-byte card, the highest Cell stored in a field in it, with
//     summaries per 16 and per 256 cards that are never below it;
//   - the objects the used handle slots held;
//   - since the last collection: which cards were written (dirtyCards and
//     the list of them in the order of their first write) and, for the cards
//     of the last layout, what each held before its first write (the log).
// Invariants, from the end of one collection to the start of the next: the
// counts, starts and card highs describe the heap as that collection left
// it; every card written since is in the dirty list; a logged card's log
// entry holds its bytes as that collection left them.
//
// THE BARRIER RULE. Every write to the heap goes through the write helpers of
// heap.h (writeHeapWord, writeHeapByte, zeroFill, moveBytes), which note the
// card and log it before its first change. A write past them (through
// heapPointer, or to heap.memory) is invisible to the record: a dropped
// reference would go unnoticed and a dead object be kept. The fast collector
// itself writes raw where the record is rebuilt anyway and records where it
// relies on the card being looked at again; compactor.cpp names the two
// kinds of write apart.
//
// WHO FORGETS THE LAYOUT. Whoever replaces or rewrites the heap without the
// write helpers calls forgetHeapLayout (compactor.h): initHeap, and the
// reference collector after its passes. The next collection is then a full
// one and builds the record anew.
//
// THE FALLBACKS. A collection looks at everything (marks from the handle
// slots, numbers every survivor) and rebuilds the record when:
//   - the layout is not known (forgetHeapLayout since the last collection);
//   - it trims: any survivor may shrink, so the rule that everything below
//     the first dead or kept object stays where it is no longer holds;
//   - the end of the old layout's last object lies past the area's end or
//     before the remembered end (the area was cut back, or that object's
//     block shrank: the objects created since cannot be found from the
//     remembered end);
//   - the log overflowed: more than logCapacity (512) cards of the old
//     layout, 16 KiB of saved card contents, were written since. The bound
//     keeps the log's memory fixed; past it the earlier value of a changed
//     field is unknown, and without it a dropped reference cannot be counted.
//
// THE HARNESS. Builds configured with TARVEX_SHADOW_GC run every collection
// twice: the reference on a copy of the heap, then the fast one on the same
// heap with the same record, and abort at the first byte in which the two
// differ (shadowFirstDifference below). The Debug test builds turn it on, so
// every collection of every unit and script test is checked. Deliberate
// faults (setCompactorFault) show that the check catches a wrong heap;
// tests/unit/collectorTest.cpp drives random graphs and rounds of changes
// through both; collection stress (heap.h) finds addresses held across an
// allocation; tests/compareBuilds.sh holds the images of thousands of
// scripts to those of the previous build.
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
