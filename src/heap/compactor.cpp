// The fast compacting collector.
//
//   mark     depth first from the used handle slots with a native stack; a
//            survivor is noted by one bit, at its first word, in a bitmap
//            over the object area's words
//   assign   the survivors in address order (their bits, in order) are
//            numbered 0, 1, 2 ...; a side table keyed by that number holds
//            each one's old address, size after this collection and new
//            address (consecutive from the area start, the kept object
//            last). A stored address finds its number as the count of
//            survivor bits below it: a running count per 64-bit bitmap word
//            plus the bits below it in its own word
//   update   each survivor is brought into its final state where it lies:
//            header without spare room when trimming, byte 1 of the long
//            form set to the count's low byte, every reference field given
//            the new address of its object (0 for a weak element whose
//            object died)
//   move     each run of survivors that lie together before and after the
//            collection moves with one memmove; a run that stays in place
//            is not copied, and the kept object trades places with the
//            objects that followed it through a scratch copy of the smaller
//            side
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

// Words of the object area, and 64-bit words of a bitmap over them. An
// object takes at least one word, so the area holds at most areaWords.
constexpr unsigned areaWords = objectAreaLimit / 2;
constexpr unsigned bitmapWords = (areaWords + 63) / 64;

// Bit i: a survivor starts at the word objectAreaStart + 2i.
std::uint64_t survivorBits[bitmapWords];
// Survivors in survivorBits[0 .. w).
std::uint16_t survivorsBefore[bitmapWords + 1];
// Per survivor, in address order.
Word oldAddress[areaWords];
Word newAddress[areaWords];
Word keptSize[areaWords];
// Survivors whose fields are still to be followed; each one is pushed once,
// when it is marked.
Word markStack[areaWords];
// The smaller of the kept object and the objects that follow it, while the
// two trade places.
std::uint8_t scratch[objectAreaLimit / 2 + 2];

#if defined(TARVEX_SHADOW_GC)
CompactorFault fault = CompactorFault::none;
#endif

std::uint8_t* at(Word address) { return heapPointer(address); }
Word loadWord(Word address) { return readHeapWord(address); }
void storeWord(Word address, Word value) { writeHeapWord(address, value); }

// Set bits of a 64-bit word, without a library call on targets that have
// no population count instruction in their base set.
unsigned countBits(std::uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((x * 0x0101010101010101u) >> 56);
}

unsigned wordIndex(Word address) { return static_cast<unsigned>(address - objectAreaStart) >> 1; }

// The reference fields of an object: a box has one, a Cell array one per
// element. Empty when first > last.
struct Fields {
    Word first;
    Word last;
};

inline Fields referenceFields(Word object)
{
    std::uint8_t header = *at(object);
    if (!holdsCells(headerType(header))) return {2, 0};
    if (!isArrayHeader(header)) {
        auto field = static_cast<Word>(object + boxValueOffset);
        return {field, field};
    }
    bool longForm = isLongFormHeader(header);
    Word count = longForm ? loadWord(static_cast<Word>(object + 2)) : *at(static_cast<Word>(object + 1));
    auto first = static_cast<Word>(object + dataOffset(longForm));
    return {first, static_cast<Word>(first + 2 * count - 2)};
}

// One collection's state.
struct Collection {
    bool trim = false;
    Word areaEnd = 0;
    // Below this address every object survives and stays where it is.
    Word firstChange = objectAreaStart;
    unsigned depth = 0;

    bool inArea(Word cell) const { return cell >= objectAreaStart && cell < areaEnd && (cell & 1) == 0; }

    static bool isMarked(Word object)
    {
        unsigned index = wordIndex(object);
        return (survivorBits[index >> 6] >> (index & 63)) & 1;
    }

    void markFrom(Word root)
    {
        if (!inArea(root) || isMarked(root)) return;
        push(root);
        while (depth > 0) {
            Word object = markStack[--depth];
            if (headerType(*at(object)) == typeWeakArray) continue;
            Fields fields = referenceFields(object);
            for (Word field = fields.first; field <= fields.last; field = static_cast<Word>(field + 2)) {
                Word cell = loadWord(field);
                if (inArea(cell) && !isMarked(cell)) push(cell);
            }
        }
    }

    void push(Word object)
    {
        unsigned index = wordIndex(object);
        survivorBits[index >> 6] |= std::uint64_t{1} << (index & 63);
        markStack[depth++] = object;
    }

    // The number of a survivor: the survivors below it.
    static unsigned ordinal(Word object)
    {
        unsigned index = wordIndex(object);
        unsigned w = index >> 6;
        return survivorsBefore[w] + countBits(survivorBits[w] & ((std::uint64_t{1} << (index & 63)) - 1));
    }

    // A stored Cell after this collection: an object's new address, 0 for a
    // dead object (only weak elements hold any), an immediate as it is.
    Word relocate(Word cell) const
    {
        if (cell < firstChange || (cell & 1) != 0) return cell;
        if (!inArea(cell) || !isMarked(cell)) {
#if defined(TARVEX_SHADOW_GC)
            if (fault == CompactorFault::staleWeakElements) return cell;
#endif
            return 0;
        }
        return newAddress[ordinal(cell)];
    }

    // Brings a survivor into its final state where it lies.
    void update(Word object) const
    {
        std::uint8_t header = *at(object);
        std::uint8_t cleared = static_cast<std::uint8_t>(header & ~(markBit | (trim ? spareBit : 0)));
        if (cleared != header) *at(object) = cleared;
        if (header & longCountBit) *at(static_cast<Word>(object + 1)) = *at(static_cast<Word>(object + 2));
        Fields fields = referenceFields(object);
        for (Word field = fields.first; field <= fields.last; field = static_cast<Word>(field + 2)) {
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
    const unsigned used = (heapUsed() / 2u + 63) / 64;
    std::memset(survivorBits, 0, used * sizeof survivorBits[0]);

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

    // Number the survivors in address order and give them their new
    // addresses; the kept object (when it survives) is skipped and put last.
    unsigned count = 0;
    unsigned keptOrdinal = areaWords;
    Word next = objectAreaStart;
    for (unsigned w = 0; w < used; ++w) {
        survivorsBefore[w] = static_cast<std::uint16_t>(count);
        for (std::uint64_t bits = survivorBits[w]; bits != 0; bits &= bits - 1) {
            Word object = static_cast<Word>(objectAreaStart + 2 * (w * 64 + std::countr_zero(bits)));
            Word size = trim ? objectSize(object) : blockSize(object);
            oldAddress[count] = object;
            keptSize[count] = size;
            if (object == keep) {
                keptOrdinal = count;
            } else {
                newAddress[count] = next;
                next = static_cast<Word>(next + size);
            }
            ++count;
        }
    }
    survivorsBefore[used] = static_cast<std::uint16_t>(count);
    // Where the objects that followed the kept one begin, and their size.
    Word keepStart = 0;
    Word followingSize = 0;
    if (keptOrdinal < count) {
        keepStart = keptOrdinal + 1 < count ? newAddress[keptOrdinal + 1] : next;
        followingSize = static_cast<Word>(next - keepStart);
        newAddress[keptOrdinal] = next;
        next = static_cast<Word>(next + keptSize[keptOrdinal]);
    }
    const Word newEnd = next;
    // The first place where the old and the new layout differ: the end of
    // the leading survivors that stay where they are with nothing between
    // them (no dead object, no spare room that trimming drops).
    for (unsigned k = 0; k < count && oldAddress[k] == c.firstChange && newAddress[k] == c.firstChange; ++k) {
        c.firstChange = static_cast<Word>(c.firstChange + keptSize[k]);
    }
    // Whether the kept object waits in the scratch copy (it is the smaller
    // side) or the objects that follow it do.
    const bool keptAside = keptOrdinal < count && keptSize[keptOrdinal] <= followingSize;

    for (int i = 0; i < handleSlotCount; ++i) {
        if (freeSlots & (1u << i)) continue;
        Word address = static_cast<Word>(firstHandleSlot + 2 * i);
        Word cell = loadWord(address);
        Word moved = c.relocate(cell);
        if (moved != cell) storeWord(address, moved);
    }

    // Runs of survivors that lie together before and after: updated where
    // they lie, then moved as one.
    for (unsigned first = 0; first < count;) {
        if (first == keptOrdinal) {
            c.update(oldAddress[first]);
            if (keptAside) std::memcpy(scratch, at(oldAddress[first]), keptSize[first]);
            ++first;
            continue;
        }
        unsigned end = first;
        Word length = 0;
        do {
            c.update(oldAddress[end]);
            length = static_cast<Word>(length + keptSize[end]);
            ++end;
        } while (end < count && end != keptOrdinal && oldAddress[end] == oldAddress[first] + length &&
                 newAddress[end] == newAddress[first] + length);
        Word from = oldAddress[first];
        Word to = newAddress[first];
        if (first > keptOrdinal && keptOrdinal < count && !keptAside) {
            std::memcpy(scratch + (to - keepStart), at(from), length);
        } else if (to != from) {
            std::memmove(at(to), at(from), length);
        }
        first = end;
    }

    if (keptOrdinal < count) {
        Word size = keptSize[keptOrdinal];
        if (keptAside) {
            std::memcpy(at(newAddress[keptOrdinal]), scratch, size);
        } else {
            std::memmove(at(newAddress[keptOrdinal]), at(oldAddress[keptOrdinal]), size);
            std::memcpy(at(keepStart), scratch, followingSize);
        }
    }

#if defined(TARVEX_SHADOW_GC)
    if (fault == CompactorFault::clearedTail && newEnd < c.areaEnd) std::memset(at(newEnd), 0, c.areaEnd - newEnd);
#endif
    setHeapUsed(static_cast<Word>(newEnd - objectAreaStart));
}

} // namespace tarvex
