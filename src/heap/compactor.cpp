// The fast compacting collector.
//
//   mark     depth first from the used handle slots with a native stack; a
//            survivor is noted by one bit, at its first word, in a bitmap
//            over the object area's words
//   assign   the survivors in address order (their bits, in order) are
//            numbered 0, 1, 2 ...; a side table keyed by that number holds
//            each one's old address, size after this collection and new
//            address (consecutive from the area start, the kept object
//            last). A stored address finds its new address at its first
//            word in the table of strong reference counts, which holds it
//            there until the counts are put back at the new addresses (or
//            counted anew)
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
//
// compactHeap reads as the full collection: mark from the used handle slots,
// relocate (assignAddresses, relocateHandleSlots, updateAndMoveRuns,
// placeKeptObject), rememberEverything. collectChanges, the collection of
// what changed since the last one, reads as its own steps, one named
// function each. The contract, the record and the fallbacks: collector.h.
#include "heap/compactor.h"

#include <algorithm>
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
// Per survivor, in address order.
Word oldAddress[areaWords];
Word newAddress[areaWords];
Word keptSize[areaWords];
// Survivors whose fields are still to be followed; each one is pushed once,
// when it is marked.
Word markStack[areaWords];
// Per survivor while the survivors move (the mark stack is empty then): its
// count of strong references.
Word* const movedCounts = markStack;
// The smaller of the kept object and the objects that follow it, while the
// two trade places.
std::uint8_t scratch[objectAreaLimit / 2 + 2];

#if defined(TARVEX_SHADOW_GC)
CompactorFault fault = CompactorFault::none;
#endif

// ---- what a collection leaves for the next one ----------------------------
// Valid from the end of one collection to the start of the next, while
// layoutKnown holds.

bool layoutKnown = false;
// The end of the area and its last object (0: the area was empty).
Word layoutEnd = objectAreaStart;
Word lastObject = 0;
// Bit i: an object starts at the word objectAreaStart + 2i. Also kept for
// the objects created since, during a collection.
std::uint64_t startBits[bitmapWords];
// What the cards of the last layout held before their first write since the
// last collection, to tell what a changed field held before.
constexpr unsigned logCapacity = 512;
std::uint8_t cardLog[logCapacity][cardBytes];
std::uint16_t cardLogEntry[cardCount];
unsigned logLength = 0;
bool logOverflowed = false;
// Cards below this one are logged (0: none, the layout is not known).
unsigned loggedCards = 0;
// The cards written since the last collection, in the order of their first
// write.
std::uint16_t dirtyList[cardCount];
unsigned dirtyLength = 0;
// Per object (by its first word): the strong fields of the heap that refer
// to it. While the survivors move, a numbered survivor's entry holds its new
// address instead (see assignAddresses).
std::uint16_t strongRefs[areaWords];
// Per card: the highest Cell in a field within the card (0 for none), to
// find the fields that refer to objects that move.
Word cardHigh[cardCount];
// A written card's mark in dirtyCards (heap.h) is 1; during a collection of
// changes the fix of the fields below the numbered objects sets it to
// freshHigh when it has computed the card's cardHigh anew after the card's
// last write, so that the record for the next collection takes it as it is
// (no table of its own: the marks are cleared with the write record).
constexpr std::uint8_t freshHigh = 2;
// Per 16 cards: at least their highest cardHigh.
Word blockHigh[cardCount / 16];
// Per 16 blocks: at least their highest blockHigh.
Word superHigh[cardCount / 256];

// A card's fields now reach [high]: its block and super-block summaries are
// raised to it.
void raiseSummaries(unsigned card, Word high)
{
    if (high > blockHigh[card >> 4]) blockHigh[card >> 4] = high;
    if (high > superHigh[card >> 8]) superHigh[card >> 8] = high;
}
// The same for the cards from [first] to [last] (none when first > last),
// one block at a time.
void raiseSummariesOver(unsigned first, unsigned last)
{
    for (unsigned card = first; card <= last;) {
        const unsigned blockEnd = std::min(last, card | 15u);
        Word high = cardHigh[card];
        for (++card; card <= blockEnd; ++card) high = std::max(high, cardHigh[card]);
        raiseSummaries(blockEnd, high);
    }
}
// The objects the handle slots held.
Word lastRoots[handleSlotCount];
unsigned lastRootCount = 0;

// Per object, during a collection of changes.
enum : std::uint8_t {
    flagRoot = 1,
    flagGray = 2,
    flagBlack = 4,
};
std::uint8_t flags[areaWords];
// The candidates and the objects reachable from them.
Word graph[areaWords];
// The dead of a collection of changes; then the cards whose fields reach
// the objects that move.
Word workList[areaWords];

#if defined(TARVEX_SHADOW_GC)
std::uint8_t savedCards[cardCount];
bool savedLayoutKnown = false;
unsigned savedLogLength = 0;
bool savedLogOverflowed = false;
unsigned savedDirtyLength = 0;
unsigned savedLoggedCards = 0;
#endif

// The collector's two kinds of write. A recorded write notes its card
// (dirtyCards and the dirty list) as the heap's write helpers do; every
// rewritten reference field and handle slot is written so. Below the
// numbered objects the fix of their fields gives such a card its highest
// Cell (freshHigh); in the numbered objects the note falls on cards whose
// highest Cells come from the update. A raw write is not noted: the moves,
// and the header and count-copy fixes of the numbered objects. All of the
// write record is cleared when the collection ends.
//
// The collector reads and writes raw at heap.memory + (address - heapBase)
// taken in int: every address it reaches is heapBase or above, and so the
// compiler folds heapBase into each access instead of wrapping the
// difference to 16 bits first (heapPointer's form, for any address).
std::uint8_t* rawBytes(Word address) { return heap.memory + (static_cast<int>(address) - heapBase); }
std::uint8_t loadByte(Word address) { return *rawBytes(address); }
Word loadWord(Word address)
{
    const std::uint8_t* p = rawBytes(address);
    return static_cast<Word>(p[0] | p[1] << 8);
}

// Byte 1 of a long-form array and the count byte it copies.
Word countCopyByte(Word object) { return static_cast<Word>(object + countCopyOffset); }
Word countLowByte(Word object) { return static_cast<Word>(object + longCountOffset); }

// objectSize and blockSize (heap.h) through those reads, with the same
// 16-bit arithmetic.
inline Word sizeOfObject(Word object)
{
    const std::uint8_t header = loadByte(object);
    const std::uint8_t kind = headerElementKind(header);
    if (!isArrayHeader(header)) return scalarObjectSize(kind);
    const Word count = countOf(header, [object](Word offset) { return loadByte(static_cast<Word>(object + offset)); });
    auto bytes = static_cast<Word>(roundUpEven(static_cast<Word>(shortFormDataOffset + count * elementSizeOfKind(kind))));
    if (isLongFormHeader(header)) bytes = static_cast<Word>(bytes + (longFormDataOffset - shortFormDataOffset));
    return bytes;
}
inline Word sizeOfBlock(Word object)
{
    const Word size = sizeOfObject(object);
    if (loadByte(object) & spareBit) return loadWord(static_cast<Word>(object + size));
    return size;
}

// A field or a slot is at an even address, so its two bytes share one card
// (writeHeapWord notes the card of each byte).
void recordedStoreWord(Word address, Word value)
{
    noteCardWrite(cardOf(address));
    std::uint8_t* p = rawBytes(address);
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}
void recordedStoreByte(Word address, std::uint8_t value) { writeHeapByte(address, value); }

unsigned wordIndex(Word address) { return static_cast<unsigned>(address - objectAreaStart) >> 1; }

// Bit [index] of a bitmap over the object area's words set.
void setBit(std::uint64_t* bits, unsigned index) { bits[index >> 6] |= std::uint64_t{1} << (index & 63); }

// Calls [visit] with the address of each used handle slot; the free ones
// are those of [freeSlots] (freeSlotMask).
template <class Visit>
void forEachUsedSlot(unsigned freeSlots, Visit visit)
{
    for (int i = 0; i < handleSlotCount; ++i) {
        if (freeSlots & (1u << i)) continue;
        visit(static_cast<Word>(firstHandleSlot + 2 * i));
    }
}

Word cardStartOf(unsigned card) { return static_cast<Word>(heapBase + (card << cardShift)); }

// The highest of 16 summaries from [values] on.
Word highestOf16(const Word* values)
{
    Word high = 0;
    for (unsigned i = 0; i < 16; ++i) high = std::max(high, values[i]);
    return high;
}

// The reference fields of an object: a box has one, a Cell array one per
// element. Empty when first > last.
struct Fields {
    Word first;
    Word last;
};

// The heap as it is.
struct HeapNow {
    static std::uint8_t byte(Word address) { return loadByte(address); }
    static Word word(Word address) { return loadWord(address); }
};

// The heap as the last collection left it, within its layout: a card
// written since reads from the log. A word at an even address never
// straddles two cards.
struct HeapBefore {
    static const std::uint8_t* place(Word address)
    {
        unsigned card = cardOf(address);
        if (dirtyCards[card] && card < loggedCards) return &cardLog[cardLogEntry[card]][address & (cardBytes - 1)];
        return rawBytes(address);
    }
    static std::uint8_t byte(Word address) { return *place(address); }
    static Word word(Word address)
    {
        const std::uint8_t* p = place(address);
        return static_cast<Word>(p[0] | p[1] << 8);
    }
};

// The heap as the last collection left it, in one written card whose bytes
// then are at [before] (an address in that card only).
struct CardBefore {
    const std::uint8_t* before;
    Word cardStart;
    std::uint8_t byte(Word address) const { return before[address - cardStart]; }
};

// The Cell fields of the object at [object] as [memory] shows it.
template <class Memory>
inline Fields fieldsIn(Word object, Memory memory = Memory{})
{
    std::uint8_t header = memory.byte(object);
    if (!holdsCells(headerType(header))) return {2, 0};
    if (!isArrayHeader(header)) {
        auto field = static_cast<Word>(object + boxValueOffset);
        return {field, field};
    }
    Word count = countOf(header, [object, memory](Word offset) { return memory.byte(static_cast<Word>(object + offset)); });
    auto first = static_cast<Word>(object + dataOffset(isLongFormHeader(header)));
    return {first, static_cast<Word>(first + 2 * count - 2)};
}

inline Fields referenceFields(Word object) { return fieldsIn<HeapNow>(object); }

// The part of [fields] that lies in the card from [cardStart] to [cardEnd];
// first > last when none does.
Fields fieldsInCard(Fields fields, Word cardStart, Word cardEnd)
{
    Word first = fields.first > cardStart ? fields.first : cardStart;
    Word last = fields.last < cardEnd - 2 ? fields.last : static_cast<Word>(cardEnd - 2);
    return {first, last};
}

// The fields that keep their objects alive (none in a weak array).
template <class Memory>
inline Fields strongFieldsIn(Word object, Memory memory = Memory{})
{
    if (!holdsStrongCells(headerType(memory.byte(object)))) return {2, 0};
    return fieldsIn(object, memory);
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
            if (headerType(loadByte(object)) == typeWeakArray) continue;
            Fields fields = referenceFields(object);
            for (Word field = fields.first; field <= fields.last; field = static_cast<Word>(field + 2)) {
                Word cell = loadWord(field);
                if (inArea(cell) && !isMarked(cell)) push(cell);
            }
        }
    }

    void push(Word object)
    {
        setBit(survivorBits, wordIndex(object));
        markStack[depth++] = object;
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
        // assignAddresses left the new address in the count's place.
        return strongRefs[wordIndex(cell)];
    }

    // Brings a survivor into its final state where it lies.
    // [destination] is where it goes; the highest Cell of each card there
    // is raised to what its fields now hold.
    void update(Word object, Word destination) const
    {
        std::uint8_t header = loadByte(object);
        std::uint8_t cleared = static_cast<std::uint8_t>(header & ~(markBit | (trim ? spareBit : 0)));
        if (cleared != header) *rawBytes(object) = cleared;
        // Raw: this object's cards get their highest Cells below.
        if (header & longCountBit) *rawBytes(countCopyByte(object)) = loadByte(countLowByte(object));
        Fields fields = referenceFields(object);
        for (Word field = fields.first; field <= fields.last; field = static_cast<Word>(field + 2)) {
            Word cell = loadWord(field);
            Word moved = relocate(cell);
            if (moved != cell) recordedStoreWord(field, moved);
            Word& high = cardHigh[cardOf(static_cast<Word>(field - object + destination))];
            if (moved > high) high = moved;
        }
    }
};

// The handle slots on the free list, one bit per slot.
unsigned freeSlotMask()
{
    unsigned freeSlots = 0;
    Word slot = freeHandleHead();
    for (int n = 0; n < handleSlotCount && slot >= firstHandleSlot && slot <= lastHandleSlot; ++n) {
        freeSlots |= 1u << ((slot - firstHandleSlot) / 2);
        slot = loadWord(slot);
    }
    return freeSlots;
}

Word wordAddress(unsigned index) { return static_cast<Word>(objectAreaStart + 2 * index); }

// The last object that starts at or below [address] (one must).
Word objectAt(Word address)
{
    unsigned index = wordIndex(address);
    unsigned w = index >> 6;
    unsigned bit = index & 63;
    std::uint64_t bits = startBits[w] & (bit == 63 ? ~std::uint64_t{0} : (std::uint64_t{2} << bit) - 1);
    while (bits == 0) bits = startBits[--w];
    return wordAddress(w * 64 + 63 - static_cast<unsigned>(std::countl_zero(bits)));
}

// The layout after a collection: survivors numbered from bitmap word
// [firstWord] (everything below it stays), their new addresses, and where
// the kept object and the objects that followed it trade places.
struct Relocation {
    unsigned count = 0;
    unsigned keptOrdinal = areaWords;
    Word numberedStart = 0;
    Word newEnd = 0;
    // Where the objects that followed the kept one begin, and their size.
    Word keepStart = 0;
    Word followingSize = 0;
    // Whether the kept object waits in the scratch copy (it is the smaller
    // side) or the objects that follow it do.
    bool keptAside = false;

    bool hasKept() const { return keptOrdinal < count; }
};

// Numbers the survivors of bitmap words [firstWord, used) in address order
// and gives each its new address from [start] on, the kept object last.
// Each one's count of strong references goes to movedCounts (by number), and
// its new address takes the count's place in strongRefs (by its old first
// word) until rememberLayout puts the counts back at the new addresses: the
// relocation of a Cell reads it there.
Relocation assignAddresses(unsigned firstWord, unsigned used, Word start, Word keep, bool trim)
{
    Relocation r;
    unsigned count = 0;
    Word next = start;
    r.numberedStart = start;
    for (unsigned w = firstWord; w < used; ++w) {
        for (std::uint64_t bits = survivorBits[w]; bits != 0; bits &= bits - 1) {
            const unsigned index = w * 64 + static_cast<unsigned>(std::countr_zero(bits));
            Word object = wordAddress(index);
            Word size = trim ? sizeOfObject(object) : sizeOfBlock(object);
            oldAddress[count] = object;
            keptSize[count] = size;
            movedCounts[count] = strongRefs[index];
            if (object == keep) {
                r.keptOrdinal = count;
            } else {
                newAddress[count] = next;
                strongRefs[index] = next;
                next = static_cast<Word>(next + size);
            }
            ++count;
        }
    }
    r.count = count;
    if (r.hasKept()) {
        r.keepStart = r.keptOrdinal + 1 < count ? newAddress[r.keptOrdinal + 1] : next;
        r.followingSize = static_cast<Word>(next - r.keepStart);
        newAddress[r.keptOrdinal] = next;
        strongRefs[wordIndex(keep)] = next;
        next = static_cast<Word>(next + keptSize[r.keptOrdinal]);
        r.keptAside = keptSize[r.keptOrdinal] <= r.followingSize;
    }
    r.newEnd = next;
    return r;
}

// The first place where the old and the new layout differ: the end of the
// leading survivors that stay where they are with nothing between them (no
// dead object, no spare room that trimming drops).
Word firstChangeOf(const Relocation& r)
{
    Word firstChange = r.numberedStart;
    for (unsigned k = 0; k < r.count && oldAddress[k] == firstChange && newAddress[k] == firstChange; ++k) {
        firstChange = static_cast<Word>(firstChange + keptSize[k]);
    }
    return firstChange;
}

// Relocates the handle slots [slots] (used slots: a Cell that is no object
// address stays) and gives what each holds afterwards in [relocated].
void relocateHandleSlots(const Collection& c, const Word* slots, unsigned slotCount, Word* relocated)
{
    for (unsigned k = 0; k < slotCount; ++k) {
        Word cell = loadWord(slots[k]);
        Word moved = c.relocate(cell);
        if (moved != cell) recordedStoreWord(slots[k], moved);
        relocated[k] = moved;
    }
}

// The cards the numbered objects take now and took before start afresh;
// each object's update raises the ones it lands in. (The first of them may
// also hold objects below the numbered ones: it is looked at whole
// afterwards.)
void clearNumberedCards(const Collection& c, const Relocation& r)
{
    if (r.count == 0) return;
    const Word last = static_cast<Word>((c.areaEnd > r.newEnd ? c.areaEnd : r.newEnd) - 1);
    for (unsigned card = cardOf(r.numberedStart); card <= cardOf(last); ++card) cardHigh[card] = 0;
}

// Runs of survivors that lie together before and after: updated where they
// lie, then moved as one. The kept object, and the objects after it when
// they are the smaller side, go to the scratch copy instead.
void updateAndMoveRuns(const Collection& c, const Relocation& r)
{
    for (unsigned first = 0; first < r.count;) {
        if (first == r.keptOrdinal) {
            c.update(oldAddress[first], newAddress[first]);
            if (r.keptAside) std::memcpy(scratch, rawBytes(oldAddress[first]), keptSize[first]);
            ++first;
            continue;
        }
        unsigned end = first;
        Word length = 0;
        do {
            c.update(oldAddress[end], newAddress[end]);
            length = static_cast<Word>(length + keptSize[end]);
            ++end;
        } while (end < r.count && end != r.keptOrdinal && oldAddress[end] == oldAddress[first] + length &&
                 newAddress[end] == newAddress[first] + length);
        Word from = oldAddress[first];
        Word to = newAddress[first];
        if (first > r.keptOrdinal && r.hasKept() && !r.keptAside) {
            std::memcpy(scratch + (to - r.keepStart), rawBytes(from), length);
        } else if (to != from) {
            std::memmove(rawBytes(to), rawBytes(from), length);
        }
        first = end;
    }
}

// The kept object and the objects that followed it finish trading places
// through the scratch copy.
void placeKeptObject(const Relocation& r)
{
    if (!r.hasKept()) return;
    const Word size = keptSize[r.keptOrdinal];
    if (r.keptAside) {
        std::memcpy(rawBytes(newAddress[r.keptOrdinal]), scratch, size);
    } else {
        std::memmove(rawBytes(newAddress[r.keptOrdinal]), rawBytes(oldAddress[r.keptOrdinal]), size);
        std::memcpy(rawBytes(r.keepStart), scratch, r.followingSize);
    }
}

// Numbers the survivors from bitmap word [firstWord] on, places them from
// [start], and brings every survivor and the handle slots [slots] into
// their final state ([relocatedSlots]: what the slots hold then). Gives the
// layout; c.firstChange is where it first differs from the old one.
Relocation relocate(Collection& c, unsigned firstWord, unsigned used, Word start, Word keep, const Word* slots,
                    unsigned slotCount, Word* relocatedSlots)
{
    Relocation r = assignAddresses(firstWord, used, start, keep, c.trim);
    c.firstChange = firstChangeOf(r);
    relocateHandleSlots(c, slots, slotCount, relocatedSlots);
    clearNumberedCards(c, r);
    updateAndMoveRuns(c, r);
    placeKeptObject(r);
#if defined(TARVEX_SHADOW_GC)
    if (fault == CompactorFault::clearedTail && r.newEnd < c.areaEnd) std::memset(rawBytes(r.newEnd), 0, c.areaEnd - r.newEnd);
#endif
    return r;
}

// ---- the record kept between collections -----------------------------------

// The cards written since the last collection, in address order.
void sortDirtyList() { std::sort(dirtyList, dirtyList + dirtyLength); }

// The cards from [first] to [last] whose highest Cell is [threshold] or
// more, in address order, appended to [out]; the block summaries that turn
// out too high are brought down on the way.
unsigned cardsReaching(unsigned first, unsigned last, Word threshold, std::uint16_t* out)
{
    unsigned n = 0;
    for (unsigned super = first >> 8; super <= last >> 8; ++super) {
        if (superHigh[super] < threshold) continue;
        const unsigned firstBlock = std::max(first >> 4, super * 16);
        const unsigned lastBlock = std::min(last >> 4, super * 16 + 15);
        bool lowered = false;
        for (unsigned block = firstBlock; block <= lastBlock; ++block) {
            if (blockHigh[block] < threshold) continue;
            const Word high = highestOf16(&cardHigh[block * 16]);
            if (high >= threshold) {
                // Each card of the range is written out, and counted when it
                // reaches the threshold.
                const unsigned lastInBlock = std::min(last, block * 16 + 15);
                for (unsigned card = std::max(first, block * 16); card <= lastInBlock; ++card) {
                    out[n] = static_cast<std::uint16_t>(card);
                    n += cardHigh[card] >= threshold ? 1 : 0;
                }
            }
            if (high != blockHigh[block]) {
                blockHigh[block] = high;
                lowered = true;
            }
        }
        // A super-block is only ever above its highest block after one of
        // its blocks came down.
        if (lowered) superHigh[super] = highestOf16(&blockHigh[super * 16]);
    }
    return n;
}

// The write record cleared: the next collection starts from here.
void clearWriteRecord(Word end)
{
    for (unsigned k = 0; k < dirtyLength; ++k) dirtyCards[dirtyList[k]] = 0;
    dirtyLength = 0;
    logLength = 0;
    logOverflowed = false;
    loggedCards = end > objectAreaStart ? cardOf(static_cast<Word>(end - 1)) + 1 : 0;
}

// The objects that lie in cards visited in ascending order, found through
// the start bits (which must describe every object below the limit given)
// without decoding a size: the one that reaches into a card from below or
// starts at its first word, then those that start in it. A card's 16 words
// are 16 bits of one bitmap word. When no object starts at a card's first
// word, the last one to start in the card before it reaches into it; after
// a gap the start bits are searched back from the card.
//
//     for (Word object = cursor.firstIn(card); object < limit; object = cursor.next())
//
// visits the objects of [card] that start below [limit] (the card starts
// below it, in the area).
struct ObjectCursor {
    // The card visited last (0, below the area: none), the last object that
    // starts at or below its end, and the word index of its first word.
    unsigned card = 0;
    Word last = 0;
    unsigned index = 0;
    // The objects still to visit in the card, one bit per word.
    std::uint32_t rest = 0;

    Word firstIn(unsigned c)
    {
        const Word cardStart = cardStartOf(c);
        index = wordIndex(cardStart);
        const auto starts = static_cast<std::uint32_t>(startBits[index >> 6] >> (index & 63)) & 0xFFFFu;
        Word object = cardStart;
        if ((starts & 1u) == 0) object = c == card + 1 && last != 0 ? last : objectAt(cardStart);
        card = c;
        last = starts != 0 ? wordAddress(index + 31 - static_cast<unsigned>(std::countl_zero(starts))) : object;
        rest = starts & ~1u;
        return object;
    }
    // The next object that starts in the card, or past every address.
    Word next()
    {
        if (rest == 0) return 0xFFFF;
        const unsigned bit = static_cast<unsigned>(std::countr_zero(rest));
        rest &= rest - 1;
        return wordAddress(index + bit);
    }
};

// The highest Cell in the fields that lie in [card], from the objects below
// [end] (startBits must describe them).
void computeCardHigh(unsigned card, Word end, ObjectCursor& cursor)
{
    const Word cardStart = cardStartOf(card);
    const auto cardEnd = static_cast<Word>(cardStart + cardBytes);
    Word high = 0;
    if (cardStart >= objectAreaStart && cardStart < end) {
        for (Word object = cursor.firstIn(card); object < end; object = cursor.next()) {
            const Fields fields = fieldsInCard(referenceFields(object), cardStart, cardEnd);
            for (Word field = fields.first; field <= fields.last && field >= fields.first;
                 field = static_cast<Word>(field + 2)) {
                Word cell = loadWord(field);
                if (cell > high) high = cell;
            }
        }
    }
    cardHigh[card] = high;
    raiseSummaries(card, high);
}

void rememberRoots(unsigned freeSlots)
{
    lastRootCount = 0;
    forEachUsedSlot(freeSlots, [](Word slot) {
        Word cell = loadWord(slot);
        if (cell >= objectAreaStart) lastRoots[lastRootCount++] = cell;
    });
}

// After a full collection: the whole record built anew from the heap.
void rememberEverything(unsigned freeSlots)
{
    const Word end = static_cast<Word>(objectAreaStart + heapUsed());
    std::memset(startBits, 0, sizeof startBits);
    std::memset(cardHigh, 0, sizeof cardHigh);
    lastObject = 0;
    for (Word object = objectAreaStart; object < end; object = static_cast<Word>(object + sizeOfBlock(object))) {
        setBit(startBits, wordIndex(object));
        strongRefs[wordIndex(object)] = 0;
        lastObject = object;
    }
    for (Word object = objectAreaStart; object < end; object = static_cast<Word>(object + sizeOfBlock(object))) {
        Fields fields = referenceFields(object);
        bool strong = holdsStrongCells(headerType(loadByte(object)));
        for (Word field = fields.first; field <= fields.last; field = static_cast<Word>(field + 2)) {
            Word cell = loadWord(field);
            if (cell >= objectAreaStart && strong) ++strongRefs[wordIndex(cell)];
            Word& high = cardHigh[cardOf(field)];
            if (cell > high) high = cell;
        }
    }
    for (unsigned block = 0; block < cardCount / 16; ++block) blockHigh[block] = highestOf16(&cardHigh[block * 16]);
    for (unsigned super = 0; super < cardCount / 256; ++super) superHigh[super] = highestOf16(&blockHigh[super * 16]);
    rememberRoots(freeSlots);
    layoutEnd = end;
    layoutKnown = true;
    clearWriteRecord(end);
}

// ---- a collection of what changed -------------------------------------------
//
// Every object the last collection left was alive then. One that died since
// lost a reference on the way from a handle slot: a field that changed, a
// slot that let go, or an object in between that died. So the candidates
// are the objects whose strong count dropped, the objects the slots held
// last time and no longer hold, and the objects created since; the dead are
// among them and the objects they reach. Over that part of the heap the
// references from inside are taken off the counts: what still has a count,
// or a handle slot, is held from outside it and lives, with all it reaches
// there; the rest is dead (this finds dead cycles as well). Only the objects
// from the first dead or kept one on move; references to them from below
// are found through the cards whose fields hold an address that high.

struct ChangeCollection {
    Collection c;
    // The end of the old layout, as its last object now ends.
    Word oldEnd = 0;
    // The cards the program wrote, in address order, are dirtyList[0 ..
    // writtenCards); the collection's own writes come after them.
    unsigned writtenCards = 0;
    unsigned graphCount = 0;
    unsigned deadCount = 0;
    // The objects the handle slots hold now, and those slots.
    Word roots[handleSlotCount];
    Word rootSlots[handleSlotCount];
    unsigned rootCount = 0;
    // The survivors from the first dead or kept object on, in the bitmap
    // from the word that holds it (the objects below it in that word stay).
    unsigned firstWord = 0;
    unsigned used = 0;
    Word start = 0;

    void dropReference(Word cell)
    {
        if (cell < objectAreaStart) return;
        --strongRefs[wordIndex(cell)];
        enterGraph(cell);
    }
    static void addReference(Word cell)
    {
        if (cell >= objectAreaStart) ++strongRefs[wordIndex(cell)];
    }
    // [object] joins the candidates' graph once (not a handle slot's object,
    // which lives: the slots are read first).
    void enterGraph(Word object)
    {
        std::uint8_t& f = flags[wordIndex(object)];
        if (f & (flagRoot | flagGray)) return;
        f |= flagGray;
        graph[graphCount++] = object;
    }

    // Whether the record still describes the heap: false sends the
    // collection to the full collector (collector.h, the fallbacks).
    bool begin()
    {
        c.trim = false;
        c.areaEnd = static_cast<Word>(objectAreaStart + heapUsed());
        oldEnd = lastObject != 0 ? static_cast<Word>(lastObject + sizeOfBlock(lastObject)) : objectAreaStart;
        if (oldEnd > c.areaEnd || oldEnd < layoutEnd || logOverflowed) return false;
        sortDirtyList();
        writtenCards = dirtyLength;
        return true;
    }

    // Objects created since: counts from zero (all the words they take, so
    // that a reference to a later one counts too), then their references.
    void countCreatedObjects()
    {
        if (oldEnd >= c.areaEnd) return;
        std::memset(&strongRefs[wordIndex(oldEnd)], 0, static_cast<unsigned>(c.areaEnd - oldEnd));
        for (Word object = oldEnd; object < c.areaEnd; object = static_cast<Word>(object + sizeOfBlock(object))) {
            setBit(startBits, wordIndex(object));
            enterGraph(object);
            Fields fields = strongFieldsIn<HeapNow>(object);
            for (Word f = fields.first; f <= fields.last; f = static_cast<Word>(f + 2)) addReference(loadWord(f));
        }
    }

    // The counts brought up to date for one object of the old layout that
    // lies in a changed card. Gives the fields whose old and new values are
    // to be compared card by card (none: first > last).
    Fields diffObject(Word object, CardBefore card)
    {
        // The header and the count (bytes 0 to 3) taken from the card's
        // earlier bytes when they lie in the card.
        Fields before = object >= card.cardStart && static_cast<unsigned>(object - card.cardStart) <= cardBytes - 4
                            ? strongFieldsIn(object, card)
                            : strongFieldsIn<HeapBefore>(object);
        Fields now = strongFieldsIn<HeapNow>(object);
        bool beforeEmpty = before.first > before.last;
        bool nowEmpty = now.first > now.last;
        if (!beforeEmpty && !nowEmpty && before.first == now.first) {
            Word common = before.last < now.last ? before.last : now.last;
            for (auto f = static_cast<Word>(common + 2); f <= before.last; f = static_cast<Word>(f + 2)) {
                dropReference(HeapBefore::word(f));
            }
            for (auto f = static_cast<Word>(common + 2); f <= now.last; f = static_cast<Word>(f + 2)) {
                addReference(loadWord(f));
            }
            return {now.first, common};
        }
        // The fields moved (a change of form) or changed kind: all old ones
        // out, all new ones in.
        if (!beforeEmpty) {
            for (Word f = before.first; f <= before.last; f = static_cast<Word>(f + 2)) dropReference(HeapBefore::word(f));
        }
        if (!nowEmpty) {
            for (Word f = now.first; f <= now.last; f = static_cast<Word>(f + 2)) addReference(loadWord(f));
        }
        return {2, 0};
    }

    // Objects of the old layout in changed cards: each field that holds
    // something else than before moves a count from its old object to its
    // new one.
    void diffWrittenCards()
    {
        if (oldEnd <= objectAreaStart) return;
        const unsigned lastCard = cardOf(static_cast<Word>(oldEnd - 1));
        // The object diffed last (one that reaches over several written
        // cards is diffed once) and its fields to compare.
        Word current = 0;
        Fields compare{2, 0};
        ObjectCursor cursor;
        for (unsigned k = 0; k < writtenCards && dirtyList[k] <= lastCard; ++k) {
            unsigned card = dirtyList[k];
            if (card < cardOf(objectAreaStart)) continue;
            const Word cardStart = cardStartOf(card);
            const auto cardEnd = static_cast<Word>(cardStart + cardBytes);
            // The card as the last collection left it (HeapBefore, for this
            // written card).
            const std::uint8_t* before = card < loggedCards ? cardLog[cardLogEntry[card]] : rawBytes(cardStart);
            // A card written back to what it held changes no field and no
            // header or count in it; an object that reaches from it into a
            // changed card is diffed there.
            if (std::memcmp(before, rawBytes(cardStart), cardBytes) == 0) continue;
            for (Word object = cursor.firstIn(card); object < oldEnd; object = cursor.next()) {
                if (object != current) {
                    current = object;
                    compare = diffObject(object, {before, cardStart});
                }
                if (compare.first <= compare.last) {
                    const Fields compared = fieldsInCard(compare, cardStart, cardEnd);
                    for (Word f = compared.first; f <= compared.last; f = static_cast<Word>(f + 2)) {
                        const std::uint8_t* p = before + (f - cardStart);
                        Word was = static_cast<Word>(p[0] | p[1] << 8);
                        Word is = loadWord(f);
                        if (was != is) {
                            dropReference(was);
                            addReference(is);
                        }
                    }
                }
            }
        }
    }

    // The handle slots: what they hold lives; what they held and no longer
    // hold is a candidate. A free slot holds the next free slot or 0, below
    // the object area: all 13 slots are read, without the free list.
    void takeRoots()
    {
        for (Word slot = firstHandleSlot; slot <= lastHandleSlot; slot = static_cast<Word>(slot + 2)) {
            Word cell = loadWord(slot);
            if (cell < objectAreaStart) continue;
            flags[wordIndex(cell)] |= flagRoot;
            rootSlots[rootCount] = slot;
            roots[rootCount++] = cell;
        }
        for (unsigned k = 0; k < lastRootCount; ++k) {
#if defined(TARVEX_SHADOW_GC)
            if (fault == CompactorFault::forgottenReleases) break;
#endif
            enterGraph(lastRoots[k]);
        }
    }

    // Everything the candidates reach (not through a handle slot's object,
    // which lives), with the references from inside taken off the counts.
    void traceCandidates()
    {
        for (unsigned k = 0; k < graphCount; ++k) {
            Fields fields = strongFieldsIn<HeapNow>(graph[k]);
            for (Word field = fields.first; field <= fields.last; field = static_cast<Word>(field + 2)) {
                Word cell = loadWord(field);
                if (cell < objectAreaStart) continue;
                unsigned index = wordIndex(cell);
                if (flags[index] & flagRoot) continue;
                --strongRefs[index];
                enterGraph(cell);
            }
        }
    }

    // Held from outside: alive, with what it reaches; the counts come back.
    void keepWhatIsHeldFromOutside()
    {
        unsigned depth = 0;
        for (unsigned k = 0; k < graphCount; ++k) {
            unsigned index = wordIndex(graph[k]);
            if (strongRefs[index] > 0) {
                flags[index] |= flagBlack;
                markStack[depth++] = graph[k];
            }
        }
        while (depth > 0) {
            Fields fields = strongFieldsIn<HeapNow>(markStack[--depth]);
            for (Word field = fields.first; field <= fields.last; field = static_cast<Word>(field + 2)) {
                Word cell = loadWord(field);
                if (cell < objectAreaStart) continue;
                unsigned index = wordIndex(cell);
                if (flags[index] & flagRoot) continue;
                ++strongRefs[index];
                if (!(flags[index] & flagBlack)) {
                    flags[index] |= flagBlack;
                    markStack[depth++] = cell;
                }
            }
        }
    }

    // The rest is dead: its references to the slots' objects go too. The
    // graph's flags are cleared on the way (none of its objects is a slot's
    // object) and the dead are listed in workList[0 .. deadCount). Gives the
    // first dead object (the area's end for none).
    Word dropTheDead()
    {
        Word firstDead = c.areaEnd;
        deadCount = 0;
        for (unsigned k = 0; k < graphCount; ++k) {
            Word object = graph[k];
            std::uint8_t& f = flags[wordIndex(object)];
            const bool alive = (f & flagBlack) != 0;
            f = 0;
            if (alive) continue;
            workList[deadCount++] = object;
            if (object < firstDead) firstDead = object;
            Fields fields = strongFieldsIn<HeapNow>(object);
            for (Word field = fields.first; field <= fields.last; field = static_cast<Word>(field + 2)) {
                Word cell = loadWord(field);
                if (cell >= objectAreaStart && (flags[wordIndex(cell)] & flagRoot)) --strongRefs[wordIndex(cell)];
            }
        }
        return firstDead;
    }

    // The survivors from [from] on marked in the bitmap, from the word that
    // holds it; nothing when [from] is the area's end.
    void markSurvivorsFrom(Word from)
    {
        used = (heapUsed() / 2u + 63) / 64;
        firstWord = used;
        start = c.areaEnd;
        if (from >= c.areaEnd) return;
        unsigned fromIndex = wordIndex(from);
        firstWord = fromIndex >> 6;
        const std::uint64_t stays = startBits[firstWord] & ((std::uint64_t{1} << (fromIndex & 63)) - 1);
        start = stays != 0 ? wordAddress(firstWord * 64 + static_cast<unsigned>(std::countr_zero(stays))) : from;
        // The start bits hold every object of the area (those of the last
        // layout, and those created since from countCreatedObjects), none
        // past its end: the survivors are they, less the dead in the
        // candidates' graph (none of them lies below [from]).
        for (unsigned w = firstWord; w < used; ++w) survivorBits[w] = startBits[w];
        for (unsigned k = 0; k < deadCount; ++k) {
            unsigned index = wordIndex(workList[k]);
            survivorBits[index >> 6] &= ~(std::uint64_t{1} << (index & 63));
        }
    }

    // Clears the flags left (the slots' objects: dropTheDead cleared the
    // graph's) while the addresses still hold.
    void clearRootFlags() const
    {
        for (unsigned k = 0; k < rootCount; ++k) flags[wordIndex(roots[k])] = 0;
    }

    // Fields below the numbered objects that refer to objects that moved or
    // died, in the cards that changed or that hold an address that high;
    // long forms there get byte 1 of the count.
    void fixFieldsBelow(const Relocation& r)
    {
        const Word below = r.numberedStart;
        if (below <= objectAreaStart) return;
        const unsigned lastCard = cardOf(static_cast<Word>(below - 1));
        const unsigned firstCard = cardOf(objectAreaStart);
        // The written cards merged with those that hold an address that high.
        std::uint16_t* reaching = workList;
        unsigned reachingCount = cardsReaching(firstCard, lastCard, c.firstChange, reaching);
        // The card shared with the numbered objects has lost its highest
        // Cell to their update: it is looked at in any case.
        const bool shared = r.count > 0 && cardOf(below) == lastCard;
        if (shared && (reachingCount == 0 || reaching[reachingCount - 1] != lastCard)) {
            reaching[reachingCount++] = static_cast<std::uint16_t>(lastCard);
        }
        unsigned w = 0;
        unsigned h = 0;
        ObjectCursor cursor;
        while (w < writtenCards && dirtyList[w] < firstCard) ++w;
        while (true) {
            bool moreWritten = w < writtenCards && dirtyList[w] <= lastCard;
            bool moreReaching = h < reachingCount;
            if (!moreWritten && !moreReaching) break;
            unsigned card;
            if (moreWritten && (!moreReaching || dirtyList[w] <= reaching[h])) {
                card = dirtyList[w++];
                if (moreReaching && reaching[h] == card) ++h;
            } else {
                card = reaching[h++];
            }
            bool dirty = dirtyCards[card] != 0;
            const Word cardStart = cardStartOf(card);
            const auto cardEnd = static_cast<Word>(cardStart + cardBytes);
            // Whether every field of the card is looked at (the same for
            // each object in it); then the highest Cell it holds afterwards
            // is known here.
            const bool allFields = cardHigh[card] >= c.firstChange || dirty || (shared && card == lastCard);
            Word high = 0;
            for (Word object = cursor.firstIn(card); object < below; object = cursor.next()) {
                std::uint8_t header = loadByte(object);
                if (dirty && isLongFormHeader(header)) {
                    // Recorded, as every write below the numbered objects: the
                    // byte may lie in the card before this one (a header in
                    // the last word of a card, its count in the next).
                    auto countLow = loadByte(countLowByte(object));
                    if (loadByte(countCopyByte(object)) != countLow) recordedStoreByte(countCopyByte(object), countLow);
                }
                if (!allFields) continue;
                const Fields fields = fieldsInCard(referenceFields(object), cardStart, cardEnd);
                for (Word field = fields.first; field <= fields.last && field >= fields.first;
                     field = static_cast<Word>(field + 2)) {
                    Word cell = loadWord(field);
                    Word moved = c.relocate(cell);
                    if (moved != cell) recordedStoreWord(field, moved);
                    if (moved > high) high = moved;
                }
            }
            // A written card that lies wholly below the numbered objects is
            // not written again in this collection (a count copy of an
            // object in a later card falls on a header byte, not a field):
            // its highest Cell is final, and the record need not walk it
            // again.
            if (allFields && dirtyCards[card] && cardEnd <= below) {
                cardHigh[card] = high;
                raiseSummaries(card, high);
                dirtyCards[card] = freshHigh;
            }
        }
    }

    // The record for the next collection: counts and starts follow the
    // objects that moved, the cards written get their highest Cells again.
    void rememberLayout(const Relocation& r)
    {
        if (r.count > 0 || firstWord < used) {
            unsigned fromIndex = wordIndex(r.numberedStart);
            if (r.numberedStart < c.areaEnd) {
                unsigned w0 = fromIndex >> 6;
                startBits[w0] &= (std::uint64_t{1} << (fromIndex & 63)) - 1;
                for (unsigned w = w0 + 1; w < used; ++w) startBits[w] = 0;
            }
            for (unsigned k = 0; k < r.count; ++k) {
                unsigned index = wordIndex(newAddress[k]);
                setBit(startBits, index);
                strongRefs[index] = movedCounts[k];
            }
        }
        const Word newEnd = firstWord < used ? r.newEnd : c.areaEnd;
        setHeapUsed(static_cast<Word>(newEnd - objectAreaStart));
        if (newEnd > objectAreaStart) {
            const unsigned lastCard = cardOf(static_cast<Word>(newEnd - 1));
            const unsigned movedCard = r.numberedStart < newEnd ? cardOf(r.numberedStart) : lastCard + 1;
            ObjectCursor cursor;
            // The cards the program wrote, in address order, up to the moved
            // objects' first card. The collection's own writes below it need
            // no second look: fields of cards fixFieldsBelow gave their
            // highest Cells (freshHigh), or count copies in header words, which
            // hold no field.
            const unsigned stopCard = std::min(movedCard, lastCard + 1);
            for (unsigned k = 0; k < writtenCards && dirtyList[k] < stopCard; ++k) {
                unsigned card = dirtyList[k];
                if (dirtyCards[card] == freshHigh) continue;
                if (card >= cardOf(objectAreaStart)) computeCardHigh(card, newEnd, cursor);
            }
            // The cards of the numbered objects got their highest Cells in the
            // update; only the first, which may also hold objects below them, is
            // looked at again.
            if (movedCard <= lastCard) computeCardHigh(movedCard, newEnd, cursor);
            raiseSummariesOver(movedCard + 1, lastCard);
        }
        // The cards past the new end hold no fields (clearNumberedCards
        // cleared them when objects were numbered).
        if (r.count == 0) {
            const unsigned endCard = cardOf(static_cast<Word>(c.areaEnd - 1));
            for (unsigned card = newEnd > objectAreaStart ? cardOf(static_cast<Word>(newEnd - 1)) + 1 : 1; card <= endCard;
                 ++card) {
                cardHigh[card] = 0;
            }
        }
        // The last object: the kept one, or else the last one numbered.
        if (r.count > 0 && newEnd == r.newEnd) {
            lastObject = newAddress[r.hasKept() ? r.keptOrdinal : r.count - 1];
        } else {
            lastObject = newEnd > objectAreaStart ? objectAt(static_cast<Word>(newEnd - 2)) : 0;
        }
        layoutEnd = newEnd;
        // lastRoots[0 .. rootCount) got the slots' objects as relocated (each
        // lives, so it is still an object address).
        lastRootCount = rootCount;
        clearWriteRecord(newEnd);
    }
};

// A collection that looks only at what changed since the last one, in the
// steps of the section comment above. Gives false when the collection needs
// the full collector.
bool collectChanges(Word keep)
{
    ChangeCollection changes;
    if (!changes.begin()) return false;
    changes.takeRoots();
    changes.countCreatedObjects();
    changes.diffWrittenCards();
    changes.traceCandidates();
    changes.keepWhatIsHeldFromOutside();
    const Word firstDead = changes.dropTheDead();
    changes.markSurvivorsFrom(keep != 0 && keep < firstDead ? keep : firstDead);
    changes.clearRootFlags();
    // The slots' objects of the last collection have been compared with
    // these by now: lastRoots takes them as relocated.
    const Relocation r = relocate(changes.c, changes.firstWord, changes.used, changes.start, keep, changes.rootSlots,
                                  changes.rootCount, lastRoots);
    changes.fixFieldsBelow(r);
    changes.rememberLayout(r);
    return true;
}

} // namespace

#if defined(TARVEX_SHADOW_GC)
void setCompactorFault(CompactorFault f) { fault = f; }

void saveCompactorState()
{
    std::memcpy(savedCards, dirtyCards, sizeof dirtyCards);
    savedLayoutKnown = layoutKnown;
    savedLogLength = logLength;
    savedLogOverflowed = logOverflowed;
    savedDirtyLength = dirtyLength;
    savedLoggedCards = loggedCards;
}

// The entries past the saved lengths belong to the reference collector's
// writes; dropping them leaves the record as it was.
void restoreCompactorState()
{
    std::memcpy(dirtyCards, savedCards, sizeof dirtyCards);
    layoutKnown = savedLayoutKnown;
    logLength = savedLogLength;
    logOverflowed = savedLogOverflowed;
    dirtyLength = savedDirtyLength;
    loggedCards = savedLoggedCards;
}
#endif

void forgetHeapLayout()
{
    layoutKnown = false;
    loggedCards = 0;
}

void recordFirstWrite(unsigned card)
{
    dirtyCards[card] = 1;
    dirtyList[dirtyLength++] = static_cast<std::uint16_t>(card);
    if (card >= loggedCards) return;
    if (logLength == logCapacity) {
        logOverflowed = true;
        return;
    }
    std::memcpy(cardLog[logLength], heap.memory + (card << cardShift), cardBytes);
    cardLogEntry[card] = static_cast<std::uint16_t>(logLength++);
}

void compactHeap(std::uint16_t keep, bool trim)
{
    if (layoutKnown && !trim && collectChanges(keep)) return;

    Collection c;
    c.trim = trim;
    c.areaEnd = static_cast<Word>(objectAreaStart + heapUsed());
    const unsigned used = (heapUsed() / 2u + 63) / 64;
    std::memset(survivorBits, 0, used * sizeof survivorBits[0]);

    // Mark from the used handle slots; the free ones are on the free list.
    const unsigned freeSlots = freeSlotMask();
    Word slots[handleSlotCount];
    unsigned slotCount = 0;
    forEachUsedSlot(freeSlots, [&c, &slots, &slotCount](Word slot) {
        slots[slotCount++] = slot;
        c.markFrom(loadWord(slot));
    });
    Word relocated[handleSlotCount];
    Relocation r = relocate(c, 0, used, objectAreaStart, keep, slots, slotCount, relocated);
    setHeapUsed(static_cast<Word>(r.newEnd - objectAreaStart));
    rememberEverything(freeSlots);
}

} // namespace tarvex
