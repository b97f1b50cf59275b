// Gapped sorted maps in the heap. The entries of a map stand in sorted order
// inside a Cell array with empty slots scattered between them: lookups are
// binary searches that step over gaps, and an insertion shifts entries only up
// to the nearest gap.
//
//   literalPool  weakArray, slot = 1 element (the key: a frozen byteArray),
//                ordered by content; the collector clears dead keys to gaps
//   globalTable  refArray, slot = 2 elements (key = interned name, value),
//                ordered by the key's address
#pragma once

#include "heap/heap.h"

#include <cstdint>

namespace tarvex {

enum class MapKind : std::uint8_t { literalPool, globalTable };

// The value mapFindOrInsert gives when the map cannot take the key.
inline constexpr std::uint16_t noSlot = 0xFFFF;
// "No empty slot seen" in a search.
inline constexpr std::int32_t noEmptySlot = -1;

struct MapSearch {
    bool found = false;
    // The key's slot when found, otherwise the insertion slot.
    std::uint16_t slot = 0;
    // The last empty slot the search stepped over, or noEmptySlot.
    std::int32_t lastEmpty = noEmptySlot;
};

MapSearch mapSearch(Ref map, MapKind kind, Ref key);
// Frees the insertion slot [slot] by shifting entries toward the nearest gap;
// may lower [slot] by one. Gives the number of slots shifted, or -1 on failure.
std::int32_t mapOpenGap(Ref map, MapKind kind, std::uint16_t& slot, std::int32_t lastEmpty);
std::uint16_t mapCompact(Ref map, MapKind kind);
void mapRespread(Ref map, MapKind kind);
// Test hook: with [on] false every search reads the map through the checked
// element reads and compares keys through the general comparison, never
// where they lie, so that a test can hold the direct reads to the checked
// ones. On by default.
void setDirectMapReads(bool on);

// The slot of [key], inserting it (with [value] for the globalTable) when
// absent; noSlot when the map cannot be grown (an error is pending then).
std::uint16_t mapFindOrInsert(Ref map, MapKind kind, Ref key, Ref value);

// Freezes the object [value] holds; a frozen byteArray is replaced by the
// pool's entry with the same bytes (inserted when new). Gives the Ref to use
// from now on: a new one for a string ([value] is released), else [value].
[[nodiscard]] Ref internString(Ref literalPool, Ref value);

} // namespace tarvex
