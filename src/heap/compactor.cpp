// The fast compacting collector.
//
//   mark     depth first from the used handle slots with a native stack;
//            marking an object sets, in a bitmap of the object area's words,
//            the bits of the bytes it keeps (its block, or only its object
//            when trimming)
//   count    a running count of set bits per 64-bit bitmap word: an object's
//            new address is the area start plus twice the number of kept
//            words below it (less the kept object's size for those after it)
//   update   each survivor is brought into its final state where it lies:
//            header without spare room when trimming, byte 1 of the long
//            form set to the count's low byte, every reference field given
//            the new address of its object (0 for a weak element whose
//            object died)
//   move     each run of consecutive kept words moves with one memmove;
//            runs that stay in place are not touched, and the kept object
//            trades places with the objects that followed it through a
//            scratch copy of the smaller side
//
// The result equals the in-place collector's to the last byte, including the
// bytes past the new end of the area: there the in-place collector leaves
// each old block as it was just before its slide, which is exactly the old
// block updated in place as above (dead objects untouched), and every copy
// lands below the new end.
#include "heap/compactor.h"

#include <bit>
#include <cstring>

namespace tarvex {

namespace {

using Word = std::uint16_t;

// Words of the object area, and 64-bit words of a bitmap over them.
constexpr unsigned areaWords = objectAreaLimit / 2;
constexpr unsigned bitmapWords = (areaWords + 63) / 64;

// Bit i: the word at objectAreaStart + 2i moves with a survivor.
std::uint64_t keptWords[bitmapWords];
// Set bits in keptWords[0 .. w).
std::uint16_t keptBefore[bitmapWords + 1];
// Survivors whose fields are still to be followed; each object is pushed
// once, when it is marked.
Word markStack[areaWords];
// The smaller of the kept object and the objects that follow it, while the
// two trade places.
std::uint8_t scratch[objectAreaLimit / 2 + 2];

#if defined(TARVEX_SHADOW_GC)
CompactorFault fault = CompactorFault::none;
#endif

std::uint8_t* at(Word address) { return heap.memory + static_cast<Word>(address - heapBase); }

Word loadWord(Word address)
{
    const std::uint8_t* p = at(address);
    return static_cast<Word>(p[0] | (p[1] << 8));
}

void storeWord(Word address, Word value)
{
    std::uint8_t* p = at(address);
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

unsigned wordIndex(Word address) { return static_cast<unsigned>(address - objectAreaStart) >> 1; }

Word wordAddress(unsigned index) { return static_cast<Word>(objectAreaStart + 2 * index); }

bool isKept(unsigned index) { return (keptWords[index >> 6] >> (index & 63)) & 1; }

void keepWords(unsigned from, unsigned to)
{
    while (from < to) {
        unsigned bit = from & 63;
        unsigned n = to - from < 64 - bit ? to - from : 64 - bit;
        std::uint64_t mask = n == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << n) - 1) << bit;
        keptWords[from >> 6] |= mask;
        from += n;
    }
}

// The first index at or after [from] whose bit is [set], or [limit].
unsigned nextBit(unsigned from, unsigned limit, bool set)
{
    if (from >= limit) return limit;
    unsigned w = from >> 6;
    std::uint64_t bits = (set ? keptWords[w] : ~keptWords[w]) & (~std::uint64_t{0} << (from & 63));
    while (bits == 0) {
        if (++w >= (limit + 63) / 64) return limit;
        bits = set ? keptWords[w] : ~keptWords[w];
    }
    unsigned found = w * 64 + static_cast<unsigned>(std::countr_zero(bits));
    return found < limit ? found : limit;
}

// The reference fields of the object at [object]: boxes have one at + 2,
// Cell arrays (types 1, 2, 3, 7 and 15) one per element. Gives false when
// there are none.
bool referenceFields(Word object, Word& first, Word& last)
{
    std::uint8_t header = *at(object);
    std::uint8_t type = header >> 4;
    if (type == typeBox || type == typeFrozenBox) {
        first = last = static_cast<Word>(object + 2);
        return true;
    }
    bool cellArray = type == typeWeakArray || type == 2 || type == 3 || type == typeRefArray ||
                     type == typeFrozenRefArray;
    if (!cellArray) return false;
    Word count = (header & longCountBit) ? loadWord(static_cast<Word>(object + 2)) : *at(static_cast<Word>(object + 1));
    if (count == 0) return false;
    first = static_cast<Word>(object + ((header & longCountBit) ? 4 : 2));
    last = static_cast<Word>(first + 2 * (count - 1));
    return true;
}

// One collection's state.
struct Collection {
    bool trim;
    Word areaEnd;
    unsigned words;  // of the area in use
    Word keep;       // 0, or a survivor that goes last
    Word keepSize;   // its size after this collection
    Word keepTarget; // its new address
    unsigned depth = 0;

    Word newSize(Word object) const { return trim ? objectSize(object) : blockSize(object); }

    bool inArea(Word cell) const { return cell >= objectAreaStart && cell < areaEnd && (cell & 1) == 0; }

    bool isMarked(Word object) const { return isKept(wordIndex(object)); }

    void mark(Word object)
    {
        unsigned first = wordIndex(object);
        keepWords(first, first + newSize(object) / 2u);
        markStack[depth++] = object;
    }

    void markFrom(Word root)
    {
        if (!inArea(root) || isMarked(root)) return;
        mark(root);
        while (depth > 0) {
            Word object = markStack[--depth];
            if ((*at(object) >> 4) == typeWeakArray) continue;
            Word first, last;
            if (!referenceFields(object, first, last)) continue;
            for (Word field = first; field <= last; field = static_cast<Word>(field + 2)) {
                Word cell = loadWord(field);
                if (inArea(cell) && !isMarked(cell)) mark(cell);
            }
        }
    }

    // The address of a survivor after a plain slide: the area start plus
    // the kept words below it.
    static Word slidAddress(Word object)
    {
        unsigned index = wordIndex(object);
        unsigned w = index >> 6;
        std::uint64_t below = keptWords[w] & ((std::uint64_t{1} << (index & 63)) - 1);
        return static_cast<Word>(objectAreaStart + 2 * (keptBefore[w] + std::popcount(below)));
    }

    // The new address of a survivor: objects after the kept one move down
    // by its size, and it goes last.
    Word forward(Word object) const
    {
        if (keepSize == 0 || object < keep) return slidAddress(object);
        if (object == keep) return keepTarget;
        return static_cast<Word>(slidAddress(object) - keepSize);
    }

    // A stored Cell after this collection: an object's new address, 0 for a
    // dead object (only weak elements hold any), an immediate as it is.
    Word relocate(Word cell) const
    {
        if (cell < heapBase || (cell & 1) != 0) return cell;
        if (!inArea(cell) || !isMarked(cell)) {
#if defined(TARVEX_SHADOW_GC)
            if (fault == CompactorFault::staleWeakElements) return cell;
#endif
            return 0;
        }
        return forward(cell);
    }

    // Brings a survivor into its final state where it lies.
    void update(Word object) const
    {
        std::uint8_t header = *at(object);
        std::uint8_t cleared = static_cast<std::uint8_t>(header & ~(markBit | (trim ? spareBit : 0)));
        if (cleared != header) *at(object) = cleared;
        if (header & longCountBit) *at(static_cast<Word>(object + 1)) = *at(static_cast<Word>(object + 2));
        Word first, last;
        if (!referenceFields(object, first, last)) return;
        for (Word field = first; field <= last; field = static_cast<Word>(field + 2)) {
            Word cell = loadWord(field);
            Word moved = relocate(cell);
            if (moved != cell) storeWord(field, moved);
        }
    }
};

} // namespace

#if defined(TARVEX_SHADOW_GC)
void setCompactorFault(CompactorFault f) { fault = f; }
#endif

void compactHeap(std::uint16_t keep, bool trim)
{
    Collection c;
    c.trim = trim;
    c.areaEnd = static_cast<Word>(objectAreaStart + heapUsed());
    c.words = heapUsed() / 2u;
    const unsigned used = (c.words + 63) / 64;
    std::memset(keptWords, 0, used * sizeof keptWords[0]);

    // Mark from the used handle slots; the free ones are on the free list.
    unsigned freeSlots = 0;
    Word slot = freeHandleHead();
    for (int n = 0; n < handleSlotCount && slot >= firstHandleSlot && slot <= lastHandleSlot; ++n) {
        freeSlots |= 1u << ((slot - firstHandleSlot) / 2);
        slot = loadWord(slot);
    }
    for (int i = 0; i < handleSlotCount; ++i) {
        if (freeSlots & (1u << i)) continue;
        c.markFrom(loadWord(static_cast<Word>(firstHandleSlot + 2 * i)));
    }

    keptBefore[0] = 0;
    for (unsigned w = 0; w < used; ++w) {
        keptBefore[w + 1] = static_cast<std::uint16_t>(keptBefore[w] + std::popcount(keptWords[w]));
    }
    const Word newEnd = static_cast<Word>(objectAreaStart + 2 * keptBefore[used]);

    // The kept object goes after every other survivor. Its natural place
    // (keepStart) is where the objects that followed it now begin.
    c.keep = 0;
    c.keepSize = 0;
    c.keepTarget = 0;
    Word keepStart = 0;
    Word followingSize = 0;
    if (c.inArea(keep) && c.isMarked(keep)) {
        c.keep = keep;
        c.keepSize = c.newSize(keep);
        c.keepTarget = static_cast<Word>(newEnd - c.keepSize);
        keepStart = Collection::slidAddress(keep);
        followingSize = static_cast<Word>(c.keepTarget - keepStart);
    }
    // Whether the kept object waits in the scratch copy (it is the smaller
    // side) or the objects that follow it do.
    const bool keptAside = c.keepSize != 0 && c.keepSize <= followingSize;

    for (int i = 0; i < handleSlotCount; ++i) {
        if (freeSlots & (1u << i)) continue;
        Word address = static_cast<Word>(firstHandleSlot + 2 * i);
        Word cell = loadWord(address);
        Word moved = c.relocate(cell);
        if (moved != cell) storeWord(address, moved);
    }

    // Copies [from, to) to its new place: in the heap, or into the scratch
    // copy for objects after the kept one when those wait there.
    auto move = [&](Word from, Word to) {
        if (from >= to) return;
        Word destination = c.forward(from);
        if (c.keepSize != 0 && from > c.keep && !keptAside) {
            std::memcpy(scratch + (destination - keepStart), at(from), to - from);
        } else if (destination != from) {
            std::memmove(at(destination), at(from), to - from);
        }
    };

    unsigned index = 0;
    while ((index = nextBit(index, c.words, true)) < c.words) {
        unsigned end = nextBit(index, c.words, false);
        Word runStart = wordAddress(index);
        Word runEnd = wordAddress(end);
        for (Word object = runStart; object < runEnd;) {
            Word size = c.newSize(object);
            c.update(object);
            object = static_cast<Word>(object + size);
        }
        if (c.keepSize != 0 && c.keep >= runStart && c.keep < runEnd) {
            move(runStart, c.keep);
            if (keptAside) std::memcpy(scratch, at(c.keep), c.keepSize);
            move(static_cast<Word>(c.keep + c.keepSize), runEnd);
        } else {
            move(runStart, runEnd);
        }
        index = end;
    }

    if (c.keepSize != 0) {
        if (keptAside) {
            std::memcpy(at(c.keepTarget), scratch, c.keepSize);
        } else {
            std::memmove(at(c.keepTarget), at(c.keep), c.keepSize);
            std::memcpy(at(keepStart), scratch, followingSize);
        }
    }

#if defined(TARVEX_SHADOW_GC)
    if (fault == CompactorFault::clearedTail && newEnd < c.areaEnd) std::memset(at(newEnd), 0, c.areaEnd - newEnd);
#endif
    setHeapUsed(static_cast<Word>(newEnd - objectAreaStart));
}

} // namespace tarvex
