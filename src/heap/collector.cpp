// The compacting collector.
//
// collectGarbage runs the fast collector (compactor.cpp). The in-place
// collector below is the reference it is held to: builds configured with
// TARVEX_SHADOW_GC run both on every collection and stop at the first byte
// in which they differ.
//
// The reference runs in place, with a handful of 16-bit variables and no memory outside
// the heap, because its result is the image the device loads:
//
//   1 tag      free handle slots get bit 0 set so they are not taken for roots
//   2 mark     depth first from each handle slot, by pointer reversal: the
//              field being descended through holds the way back
//   3 thread   every reference to a survivor is chained into a list that
//              starts in the survivor's own header word; weak references to
//              the dead become the small integer 0
//   4 assign   new addresses in slide order (a kept object last), written
//              along each chain, which also puts the header back
//   5 untag    bit 0 of the handle slots cleared again
//   6 slide    survivors copied down in address order, marks cleared, spare
//              room dropped when trimming
//   7 rotate   with a kept object, the objects that followed it are rotated
//              in front of it
//
// A word whose low byte has bit 0 set is a header; every Cell, address and
// link stored in a field is even. While a long-form array is being marked its
// count's low byte (byte 2) is parked in byte 1 and byte 2 holds 1, so that
// the backward field scan stops there as at a header; byte 1 keeps the copy.
#include "heap/collector.h"

#include "heap/compactor.h"

#if defined(TARVEX_SHADOW_GC)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace tarvex {

namespace {

using Word = std::uint16_t;

Word add(Word a, Word b) { return static_cast<Word>(a + b); }

Word sub(Word a, Word b) { return static_cast<Word>(a - b); }

// Reference fields of an object whose header is in place: the address of the
// last one, or 0 when it has none. Boxes have one; Cell arrays one per
// element.
Word lastReferenceField(Word object)
{
    std::uint8_t header = readHeapByte(object);
    std::uint8_t type = headerType(header);
    if (!holdsCells(type)) return 0;
    if (!isArrayHeader(header)) return add(object, boxValueOffset);
    Word count = countOf(header, [object](Word offset) { return readHeapByte(add(object, offset)); });
    if (header & longCountBit) return add(object, static_cast<Word>(2 * count + 2));
    if (count == 0) return 0;
    return add(object, static_cast<Word>(2 * count));
}

// The first reference field (only meaningful when there is a last one).
Word firstReferenceField(Word object)
{
    return add(object, dataOffset(isLongFormHeader(readHeapByte(object))));
}

// Size an object takes after this collection.
Word newSize(Word object, bool trim)
{
    return trim ? objectSize(object) : blockSize(object);
}

bool isUnmarkedHeader(Word word)
{
    return (word & headerBit) != 0 && (word & markBit) == 0;
}

// ---- step 1 and 5: free slot tags ------------------------------------------

// Sets bit 0 in the link of every free handle slot, so that marking and
// threading pass over them; the list is followed through the untagged links.
void tagFreeSlots()
{
    Word slot = freeHandleHead();
    while (slot != 0) {
        Word link = readHeapWord(slot);
        writeHeapWord(slot, static_cast<Word>(link | 1));
        slot = link;
    }
}

// Clears bit 0 of all 13 slots: free links come back as they were, used
// slots already hold even new addresses.
void untagSlots()
{
    for (Word slot = firstHandleSlot; slot <= lastHandleSlot; slot = add(slot, 2)) {
        writeHeapWord(slot, static_cast<Word>(readHeapWord(slot) & ~1u));
    }
}

// ---- step 2: mark by pointer reversal --------------------------------------

// Marks everything reachable from the object [root]. The traversal keeps
// three values: cur, back (the field through which the current object was
// entered, 0 at the root; that field holds the previous back) and the state.
//
//   visit   an unmarked object is marked and its scan starts at its last
//           field (weak arrays and objects without fields start at their
//           header); a marked one returns at once
//   scan    fields from the last down; an object address is descended into,
//           leaving back in the field; the header (or the planted 1 of a
//           long-form array) ends the scan
//   return  the parent field gets the child's address back and the parent's
//           scan continues below it
void markFrom(Word root)
{
    enum class State { visit, scan, ret };
    Word cur = root;
    Word back = 0;
    State state = State::visit;
    for (;;) {
        switch (state) {
        case State::visit: {
            if (!isUnmarkedHeader(readHeapWord(cur))) {
                state = State::ret;
                break;
            }
            std::uint8_t header = readHeapByte(cur);
            Word start = headerType(header) == typeWeakArray ? 0 : lastReferenceField(cur);
            if (start == 0) start = cur;
            writeHeapByte(cur, static_cast<std::uint8_t>(header | markBit));
            if (header & longCountBit) {
                writeHeapByte(add(cur, countCopyOffset), readHeapByte(add(cur, longCountOffset)));
                writeHeapByte(add(cur, longCountOffset), 1);
                if (start == cur) start = add(cur, longCountOffset);
            }
            cur = start;
            state = State::scan;
            break;
        }
        case State::scan: {
            bool descended = false;
            while ((readHeapByte(cur) & headerBit) == 0) {
                Word x = readHeapWord(cur);
                if (x >= heapBase) {
                    writeHeapWord(cur, back);
                    back = cur;
                    cur = x;
                    descended = true;
                    break;
                }
                cur = sub(cur, 2);
            }
            if (descended) {
                state = State::visit;
                break;
            }
            if ((readHeapByte(cur) & markBit) == 0) {
                // The planted 1 of a long-form array: restore the count's
                // low byte from byte 1 and step back to the header.
                writeHeapByte(cur, readHeapByte(sub(cur, 1)));
                cur = sub(cur, 2);
            }
            state = State::ret;
            break;
        }
        case State::ret: {
            if (back == 0) return;
            Word parent = back;
            back = readHeapWord(parent);
            writeHeapWord(parent, cur);
            cur = sub(parent, 2);
            state = State::scan;
            break;
        }
        }
    }
}

// Marks from every used handle slot holding an object, slot 0 first.
void markRoots()
{
    for (Word slot = firstHandleSlot; slot <= lastHandleSlot; slot = add(slot, 2)) {
        Word value = readHeapWord(slot);
        if (value < heapBase || (value & 1) != 0) continue;
        markFrom(value);
    }
}

// ---- step 3: thread --------------------------------------------------------

// Chains the field at [field] into the list of the object it refers to; a
// reference to a dead object (only weak elements hold any) becomes 0.
void threadField(Word field)
{
    Word target = readHeapWord(field);
    if (target < heapBase || (target & 1) != 0) return;
    Word word = readHeapWord(target);
    if (isUnmarkedHeader(word)) {
        writeHeapWord(field, 0);
        return;
    }
    writeHeapWord(field, word);
    writeHeapWord(target, field);
}

// The real header word of the object at [object], found at the end of its
// chain (the word itself when it has none).
Word chainEnd(Word object)
{
    Word word = readHeapWord(object);
    while ((word & headerBit) == 0) word = readHeapWord(word);
    return word;
}

// Threads the handle slots, then the fields of every marked object in
// address order. An object's header is put back only for as long as it
// takes to read its block size and its fields' range, since a field threaded
// later may still have to find the chain head in the header word.
void threadAll(Word areaEnd)
{
    for (Word slot = firstHandleSlot; slot <= lastHandleSlot; slot = add(slot, 2)) threadField(slot);
    Word object = objectAreaStart;
    while (object < areaEnd) {
        Word head = readHeapWord(object);
        Word header = chainEnd(object);
        writeHeapWord(object, header);
        Word next = add(object, blockSize(object));
        Word last = lastReferenceField(object);
        Word first = firstReferenceField(object);
        writeHeapWord(object, head);
        if ((header & markBit) != 0 && last != 0) {
            for (Word field = first; field <= last; field = add(field, 2)) threadField(field);
        }
        object = next;
    }
}

// ---- step 4: assign addresses ----------------------------------------------

// Gives the survivors in [from, to) consecutive new addresses from [q] on:
// every field on an object's chain receives it and the header goes back in
// place. Gives the next free new address.
Word assignAddresses(Word from, Word to, Word q, bool trim)
{
    Word object = from;
    while (object < to) {
        Word word = readHeapWord(object);
        if ((word & headerBit) == 0) {
            while ((word & headerBit) == 0) {
                Word next = readHeapWord(word);
                writeHeapWord(word, q);
                word = next;
            }
            writeHeapWord(object, word);
            q = add(q, newSize(object, trim));
        }
        object = add(object, blockSize(object));
    }
    return q;
}

// ---- step 6: slide ---------------------------------------------------------

// Copies [n] bytes (even) word by word, lowest first; the destination is
// never above the source, so an overlapping copy is safe.
void moveWords(Word destination, Word source, Word n)
{
    for (Word i = 0; i < n; i = add(i, 2)) writeHeapWord(add(destination, i), readHeapWord(add(source, i)));
}

// Copies every marked object down to the next free address, in address
// order, clearing its mark (and its spare room when trimming). Gives the end
// of the survivors.
Word slide(Word areaEnd, bool trim)
{
    Word destination = objectAreaStart;
    Word object = objectAreaStart;
    while (object < areaEnd) {
        Word next = add(object, blockSize(object));
        std::uint8_t header = readHeapByte(object);
        if (header & markBit) {
            Word size = newSize(object, trim);
            header = static_cast<std::uint8_t>(header & ~markBit);
            if (trim) header = static_cast<std::uint8_t>(header & ~spareBit);
            writeHeapByte(object, header);
            // An object already in place (the ones below the first gap)
            // is not copied onto itself.
            if (destination != object) moveWords(destination, object, size);
            destination = add(destination, size);
        }
        object = next;
    }
    return destination;
}

// ---- step 7: rotate --------------------------------------------------------

Word greatestCommonDivisor(Word a, Word b)
{
    while (b != 0) {
        Word r = static_cast<Word>(a % b);
        a = b;
        b = r;
    }
    return a;
}

// Rotates the [first] + [second] bytes at [start] so that the [second] bytes
// come first, by whole words and in place (juggling: gcd cycles, each moving
// every word of its cycle by [first] bytes down).
void rotateWords(Word start, Word first, Word second)
{
    if (first == 0 || second == 0) return;
    const Word words = static_cast<Word>((first + second) / 2);
    const Word shift = static_cast<Word>(first / 2);
    const Word cycles = greatestCommonDivisor(words, shift);
    for (Word i = 0; i < cycles; ++i) {
        Word saved = readHeapWord(add(start, static_cast<Word>(2 * i)));
        Word j = i;
        for (;;) {
            Word k = add(j, shift);
            if (k >= words) k = sub(k, words);
            if (k == i) break;
            writeHeapWord(add(start, static_cast<Word>(2 * j)), readHeapWord(add(start, static_cast<Word>(2 * k))));
            j = k;
        }
        writeHeapWord(add(start, static_cast<Word>(2 * j)), saved);
    }
}

} // namespace

// Reclaims every object the handle slots cannot reach and slides the
// survivors together in address order, rewriting every stored address. A
// non-zero [keep] (an object address a handle reaches) ends up as the last
// object; [trim] drops all spare room. Free handle slots, freeHandleHead and
// errorCode are left as they were.
void referenceCollectGarbage(std::uint16_t keep, bool trim)
{
    const Word keepBlock = keep != 0 ? blockSize(keep) : 0;
    const Word areaEnd = add(objectAreaStart, heapUsed());

    tagFreeSlots();
    markRoots();
    threadAll(areaEnd);

    Word q = objectAreaStart;
    Word keptStart = 0;
    Word keptSize = 0;
    Word followingSize = 0;
    if (keep == 0) {
        assignAddresses(objectAreaStart, areaEnd, q, trim);
    } else {
        q = assignAddresses(objectAreaStart, keep, q, trim);
        keptStart = q;
        q = assignAddresses(add(keep, keepBlock), areaEnd, q, trim);
        followingSize = sub(q, keptStart);
        Word afterKeep = assignAddresses(keep, add(keep, keepBlock), q, trim);
        keptSize = sub(afterKeep, q);
    }

    untagSlots();
    setHeapUsed(sub(slide(areaEnd, trim), objectAreaStart));
    if (keep != 0) rotateWords(keptStart, keptSize, followingSize);
    // What the fast collector remembers of the heap no longer holds.
    forgetHeapLayout();
}

#if defined(TARVEX_SHADOW_GC)

namespace {

// Collections since the process started, for naming the one that differs.
unsigned long shadowCollections = 0;
Heap shadowBefore;
Heap shadowExpected;

// Stops at the first collection whose fast result differs from the
// reference's.
void shadowCollect(std::uint16_t keep, bool trim)
{
    ++shadowCollections;
    std::uint16_t at = shadowFirstDifference(keep, trim);
    if (at == 0) return;
    std::uint32_t i = static_cast<std::uint32_t>(at - heapBase);
    std::fprintf(stderr,
                 "shadow collector check: collection %lu (keep %u, trim %d, heapUsed %u before) differs at "
                 "heap address %u: fast 0x%02x, reference 0x%02x\n",
                 shadowCollections, static_cast<unsigned>(keep), trim ? 1 : 0,
                 static_cast<unsigned>(shadowBefore.memory[heapUsedAddress - heapBase] |
                                       shadowBefore.memory[heapUsedAddress - heapBase + 1] << 8),
                 static_cast<unsigned>(at), heap.memory[i], shadowExpected.memory[i]);
    std::abort();
}

} // namespace

std::uint16_t shadowFirstDifference(std::uint16_t keep, bool trim)
{
    shadowBefore = heap;
    // The fast collector runs on exactly what it would have seen without
    // the reference: the same heap and the same record of changes.
    saveCompactorState();
    referenceCollectGarbage(keep, trim);
    shadowExpected = heap;
    heap = shadowBefore;
    restoreCompactorState();
    compactHeap(keep, trim);
    if (std::memcmp(heap.memory, shadowExpected.memory, heapBytes) == 0) return 0;
    for (std::uint32_t i = 0; i < heapBytes; ++i) {
        if (heap.memory[i] != shadowExpected.memory[i]) return static_cast<std::uint16_t>(heapBase + i);
    }
    return 0;
}

#endif

std::uint64_t collectionCount = 0;

void collectGarbage(std::uint16_t keep, bool trim)
{
    ++collectionCount;
#if defined(TARVEX_SHADOW_GC)
    shadowCollect(keep, trim);
#else
    compactHeap(keep, trim);
#endif
}

} // namespace tarvex
