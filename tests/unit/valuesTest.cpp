// Integers, arrays, boxes, element access, resizing and freezing.
#include "heap/values.h"
#include "heap/collector.h"
#include "support/heapFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace tarvex;

namespace {

// Checks values against the raw heap: the tests build integers, arrays and boxes, then read
// headers, counts, block sizes and handle slots back as bytes and words. A Ref holds the number of
// a handle slot, and the slot holds a Cell: twice the value for a small integer, otherwise the
// address of an object. On a fresh heap the slots start at 518 and the objects at 544, so exact
// positions can be predicted. initHeap restarts that state and clears a pending error, and Refs
// made before it must not be used afterwards.
class Values : public HeapFixture {
protected:
    // Reads the slot anew at each call, because a collection or a growth may put another address
    // there while the Ref stays the same.
    static Cell cellOf(Ref ref) { return readHeapWord(ref.slot); }

    // A byte array whose elements are the given bytes.
    static Ref byteArray(const std::vector<std::uint8_t>& bytes, std::uint16_t spare = 0)
    {
        // The vector may hold at most 65535 bytes, as the count is cut to 16 bits. The spare bytes
        // are extra room behind the elements.
        Ref ref = newArray(kindByte, static_cast<std::uint16_t>(bytes.size()), spare);
        for (std::size_t i = 0; i < bytes.size(); ++i) writeByteElement(ref, static_cast<std::uint16_t>(i), bytes[i]);
        return ref;
    }

    // An object built by hand, bypassing normalisation.
    static Ref rawInteger(std::uint8_t type, std::uint32_t value)
    {
        // An int32 object is a 2-byte header and 4 bytes of value, an int16 object a header and 2
        // bytes.
        std::uint16_t size = type == typeInt32 ? 6 : 4;
        std::uint16_t address = allocateObject(static_cast<std::uint8_t>(type << 4), size, size);
        // The low half goes to offset 2, and only an int32 has a high half, at offset 4. So 300
        // can be stored as an int32 with the words 300 and 0, a form newInteger would not choose.
        writeHeapWord(static_cast<std::uint16_t>(address + 2), static_cast<std::uint16_t>(value));
        if (type == typeInt32) writeHeapWord(static_cast<std::uint16_t>(address + 4), static_cast<std::uint16_t>(value >> 16));
        return newHandle(address);
    }
};

// ---- integers ----------------------------------------------------------------

TEST_F(Values, IntegersTakeTheSmallestForm)
{
    struct Case {
        std::int32_t value;
        std::uint8_t type;
    };
    // Both sides of each border: 0 to 255 fit a small integer, other values from -32768 to 32767
    // an int16 object, and the rest need an int32. 65535 needs an int32 because the int16 form is
    // signed.
    const Case cases[] = {
        {0, typeSmallInt},       {255, typeSmallInt},      {256, typeInt16},     {-1, typeInt16},
        {32767, typeInt16},      {-32768, typeInt16},      {32768, typeInt32},   {-32769, typeInt32},
        {INT32_MAX, typeInt32},  {INT32_MIN, typeInt32},   {65535, typeInt32},   {65536, typeInt32},
    };
    for (const Case& c : cases) {
        initHeap();
        Ref ref = newInteger(c.value);
        Cell cell = cellOf(ref);
        EXPECT_EQ(typeOf(cell), c.type) << c.value;
        EXPECT_EQ(int32Value(ref), c.value) << c.value;
        if (c.type == typeSmallInt) {
            // A small integer lives in its handle slot alone, so no object memory is used. The
            // largest, 255, gives 510, which is below the first object address, 544.
            EXPECT_EQ(cell, 2 * c.value);
            EXPECT_EQ(heapUsed(), 0);
        } else {
            std::uint16_t size = c.type == typeInt16 ? 4 : 6;
            EXPECT_EQ(heapUsed(), size) << c.value;
            // The high nibble is the type, 9 or A, and the low bit is set.
            EXPECT_EQ(readHeapByte(cell), c.type == typeInt16 ? 0x91 : 0xA1);
            EXPECT_EQ(readHeapByte(static_cast<std::uint16_t>(cell + 1)), 0);
            // The value is stored low half first. For -32769, which is 0xFFFF7FFF, the word at
            // offset 2 is 0x7FFF and the one at offset 4 is 0xFFFF.
            EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cell + 2)), static_cast<std::uint16_t>(c.value));
            if (c.type == typeInt32) {
                EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cell + 4)),
                          static_cast<std::uint16_t>(static_cast<std::uint32_t>(c.value) >> 16));
            }
        }
        EXPECT_FALSE(errorPending());
    }
}

TEST_F(Values, IntegerCellMakesTheObjectNewIntegerMakes)
{
    const std::int32_t values[] = {0, 255, 256, -1, 32767, -32768, 32768, -32769, INT32_MAX, INT32_MIN, 65535};
    for (std::int32_t value : values) {
        // Both calls start from an empty heap, so the object must land at the same address and the
        // two Cells can be compared directly.
        initHeap();
        Ref ref = newInteger(value);
        const Cell expected = cellOf(ref);
        const std::uint16_t used = heapUsed();
        // Copied before the heap is restarted, as the second object takes the same place. For a
        // small integer nothing is used and both copies are empty.
        std::vector<std::uint8_t> area(heapPointer(objectAreaStart), heapPointer(objectAreaStart) + used);
        releaseRef(ref);
        initHeap();
        const Cell cell = newIntegerCell(value);
        EXPECT_EQ(cell, expected) << value;
        // An ASSERT, since the comparison below reads as many bytes as the first run used.
        ASSERT_EQ(heapUsed(), used) << value;
        EXPECT_EQ(std::vector<std::uint8_t>(heapPointer(objectAreaStart), heapPointer(objectAreaStart) + used), area)
            << value;
        EXPECT_FALSE(errorPending());
    }
    // A full heap: 1 and no object, as newInteger gives the null Ref.
    initHeap();
    // Counts down to the largest byte array that leaves 2 bytes free: in an area of 64480 bytes,
    // 64474 elements and the 4-byte header take 64478. An int32 object needs 6, and the filler is
    // still held, so it cannot be reclaimed.
    std::uint32_t count = objectAreaLimit;
    while (arrayObjectSize(kindByte, count) > objectAreaLimit - 2u) --count;
    Ref filler = newArray(kindByte, static_cast<std::uint16_t>(count), 0);
    ASSERT_TRUE(filler);
    // Cell 0 is also the small integer 0, so the result alone does not show a failure; the error
    // code does.
    EXPECT_EQ(newIntegerCell(100000), 0);
    EXPECT_EQ(errorCode(), errorOutOfMemory);
    releaseRef(filler);
}

TEST_F(Values, NarrowingConstructorsReuseTheTemporarySlot)
{
    Ref other = newSmallInt(1); // 518 taken, so the results are not trivially the first slot
    ASSERT_EQ(other.slot, 518);

    // newInt32 first makes a 6-byte int32 object and then narrows it. 100 fits a small integer, so
    // the handle keeps slot 520 and its word becomes 200.
    Ref small = newInt32(100);
    EXPECT_EQ(small.slot, 520);
    EXPECT_EQ(cellOf(small), 200);
    EXPECT_EQ(heapUsed(), 6); // the int32Object is left behind as garbage

    // -5 needs an int16 object, made besides the temporary one: 6 bytes left over from before, 6
    // for the int32 and 4 for the int16 give 16.
    Ref word = newInt32(-5);
    EXPECT_EQ(word.slot, 522);
    EXPECT_EQ(typeOf(cellOf(word)), typeInt16);
    EXPECT_EQ(heapUsed(), 16);

    Ref fromInt16 = newInt16(7);
    EXPECT_EQ(fromInt16.slot, 524);
    EXPECT_EQ(cellOf(fromInt16), 14);
    // Four handles are in use, 518 to 524; a temporary slot that was not given back would show
    // here.
    EXPECT_EQ(freeHandleHead(), 526);
}

TEST_F(Values, NormaliseIntegerKeepsTheHandleSlot)
{
    struct Case {
        std::uint8_t type;
        std::uint32_t stored;
        std::uint8_t expectedType;
        std::int32_t expectedValue;
    };
    // Some objects are wider than their value needs, the others already right. 0xFFFF8000 is
    // -32768 and shrinks to an int16, 40000 is above 32767 and stays, and the int16 word 0xFFFF is
    // -1, so it must not become a small integer.
    const Case cases[] = {
        {typeInt32, 300, typeInt16, 300},
        {typeInt32, 0xFFFF8000u, typeInt16, -32768},
        {typeInt32, 255, typeSmallInt, 255},
        {typeInt32, 40000, typeInt32, 40000},
        {typeInt16, 5, typeSmallInt, 5},
        {typeInt16, 0xFFFF, typeInt16, -1},
        {typeInt16, 256, typeInt16, 256},
    };
    for (const Case& c : cases) {
        initHeap();
        // Takes slot 518, so that a result in 520 shows the slot was kept and not merely that the
        // first slot was free.
        Ref first = newSmallInt(0);
        Ref ref = rawInteger(c.type, c.stored);
        ASSERT_EQ(ref.slot, 520);
        Ref result = normaliseInteger(ref);
        EXPECT_EQ(result.slot, 520) << c.stored;
        EXPECT_EQ(typeOf(cellOf(result)), c.expectedType) << c.stored;
        EXPECT_EQ(int32Value(result), c.expectedValue) << c.stored;
        // Two slots are taken, so normalising left no extra handle behind.
        EXPECT_EQ(freeHandleHead(), 522);
        EXPECT_FALSE(errorPending());
        releaseRef(result);
        releaseRef(first);
    }
}

TEST_F(Values, IntegerReadersAndTheirFaults)
{
    enum Source { smallSeven, int16Minus2, int16Big, int32Big, box, array, null };
    enum Reader { small, word, wide };
    struct Case {
        Source source;
        Reader reader;
        std::int64_t result;
        std::uint8_t error;
    };
    // The readers differ in what they accept. small takes small integers; word also takes int16
    // objects and gives their raw 16 bits, so -2 reads as 0xFFFE; wide gives the signed value. A
    // number too wide for the reader, or a box, gives error 4, an array 9 and null 3, and the
    // result is then 0.
    const Case cases[] = {
        {smallSeven, small, 7, 0},   {smallSeven, word, 7, 0},      {smallSeven, wide, 7, 0},
        {int16Minus2, small, 0, 4},  {int16Minus2, word, 0xFFFE, 0}, {int16Minus2, wide, -2, 0},
        {int16Big, small, 0, 4},     {int16Big, word, 1000, 0},     {int16Big, wide, 1000, 0},
        {int32Big, small, 0, 4},     {int32Big, word, 0, 4},        {int32Big, wide, -100000, 0},
        {box, small, 0, 4},          {box, word, 0, 4},             {box, wide, 0, 4},
        {array, small, 0, 9},        {array, word, 0, 9},           {array, wide, 0, 9},
        {null, small, 0, 3},         {null, word, 0, 3},            {null, wide, 0, 3},
    };
    for (const Case& c : cases) {
        initHeap();
        Ref ref = nullRef;
        switch (c.source) {
        case smallSeven: ref = newInteger(7); break;
        case int16Minus2: ref = newInteger(-2); break;
        case int16Big: ref = newInteger(1000); break;
        case int32Big: ref = newInteger(-100000); break;
        case box: ref = newBox(newSmallInt(3)); break;
        case array: ref = newArray(kindWord, 1, 0); break;
        case null: break;
        }
        // 64 bits hold both the unsigned 0xFFFE and the negative results, so one table serves the
        // three readers.
        std::int64_t result = 0;
        switch (c.reader) {
        case small: result = smallIntValue(ref); break;
        case word: result = int16Value(ref); break;
        case wide: result = int32Value(ref); break;
        }
        EXPECT_EQ(result, c.result) << c.source << "/" << c.reader;
        EXPECT_EQ(errorCode(), c.error) << c.source << "/" << c.reader;
    }
    // The last case leaves error 3 pending; restarting the heap clears it.
    initHeap();
}

// ---- arrays ------------------------------------------------------------------

TEST_F(Values, NewArrayLayout)
{
    struct Case {
        std::uint8_t kind;
        std::uint16_t count;
        std::uint16_t spare;
        std::uint8_t header;
        // The bytes of header, elements and padding, without spare room.
        std::uint16_t size;
        // The size plus the spare room, which is what the array takes from the heap.
        std::uint16_t block;
    };
    // The header is 2 bytes up to 255 elements and 4 from 256 on, and the size is rounded up to
    // even: three bytes give 2 + 3 = 5, so 6, and 300 Cells give 4 + 600 = 604. In the header byte
    // the high nibble is the kind plus 4, 0x04 marks spare room and 0x08 the long form, so 300
    // Cells with spare room give 0x7D.
    const Case cases[] = {
        {kindByte, 0, 0, 0x41, 2, 2},       {kindByte, 3, 0, 0x41, 6, 6},
        {kindByte, 1, 5, 0x45, 4, 8},       // spare rounded down to 4
        {kindWord, 2, 0, 0x51, 6, 6},       {kindLong, 2, 10, 0x65, 10, 20},
        {kindCell, 3, 0, 0x71, 8, 8},       {kindByte, 255, 0, 0x41, 258, 258},
        {kindByte, 256, 0, 0x49, 260, 260}, {kindCell, 300, 2, 0x7D, 604, 606},
    };
    for (const Case& c : cases) {
        initHeap();
        Ref ref = newArray(c.kind, c.count, c.spare);
        ASSERT_TRUE(ref);
        Cell cell = cellOf(ref);
        EXPECT_EQ(cell, objectAreaStart);
        EXPECT_EQ(readHeapByte(cell), c.header) << c.count;
        EXPECT_EQ(objectSize(cell), c.size) << c.count;
        EXPECT_EQ(blockSize(cell), c.block) << c.count;
        EXPECT_EQ(heapUsed(), c.block);
        EXPECT_EQ(elementCount(ref), c.count);
        // A new long-form array has zero at offset 1 and its count in the word at offset 2.
        if (c.count >= 256) {
            EXPECT_EQ(readHeapByte(static_cast<std::uint16_t>(cell + 1)), 0);
            EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cell + 2)), c.count);
        } else {
            EXPECT_EQ(readHeapByte(static_cast<std::uint16_t>(cell + 1)), c.count);
        }
        // The first word of the spare room stores the size of the whole block. Without spare room
        // there is no such word, and the block is just the object.
        if (c.block > c.size) {
            EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cell + c.size)), c.block);
        }
        // The elements, and the padding byte after an odd length, start as zero.
        for (std::uint16_t i = dataStart(cell); i < cell + c.size; ++i) EXPECT_EQ(readHeapByte(i), 0);
        expectHeapConsistent();
    }
}

TEST_F(Values, ArraySizesNeverWrap)
{
    struct Case {
        std::uint8_t kind;
        std::uint16_t count;
        bool fits;
    };
    // The area holds 64480 bytes, so 64476 bytes after a 4-byte header fill it exactly. The
    // largest counts would wrap in 16 bits: 65535 longs need 262144 bytes, which would become 0,
    // and 32767 Cells need 65538, which would become 2.
    const Case cases[] = {
        {kindByte, 64476, true},  {kindByte, 64477, false}, {kindByte, 65535, false},
        {kindWord, 32238, true},  {kindWord, 32239, false}, {kindLong, 16119, true},
        {kindLong, 16120, false}, {kindLong, 65535, false}, {kindCell, 32767, false},
    };
    for (const Case& c : cases) {
        initHeap();
        Ref ref = newArray(c.kind, c.count, 0);
        EXPECT_EQ(static_cast<bool>(ref), c.fits) << c.count;
        EXPECT_EQ(errorCode(), c.fits ? 0 : errorOutOfMemory) << c.count;
        EXPECT_EQ(heapUsed(), c.fits ? objectAreaLimit : 0) << c.count;
    }
    initHeap();
    Ref small = newArray(kindWord, 1, 0);
    // 40000 words need 80004 bytes, which cut to 16 bits would be 14468 and seem to fit. The
    // refusal leaves the count and the 4-byte array as they were.
    EXPECT_FALSE(resizeArray(small, 40000, 0, false));
    EXPECT_EQ(errorCode(), errorOutOfMemory);
    EXPECT_EQ(elementCount(small), 1);
    EXPECT_EQ(heapUsed(), 4);
}

TEST_F(Values, ReadElementGivesNormalisedValues)
{
    struct Case {
        std::uint8_t kind;
        std::uint32_t raw;
        std::uint8_t type;
        std::int32_t value;
    };
    // Bytes are read as unsigned, words and longs as signed, and the result takes the smallest
    // form: the word 0xFFFF gives -1 and the long 0xFFFFFF00 gives -256, both as an int16.
    const Case cases[] = {
        {kindByte, 200, typeSmallInt, 200},     {kindWord, 7, typeSmallInt, 7},
        {kindWord, 0xFFFF, typeInt16, -1},       {kindWord, 0x8000, typeInt16, -32768},
        {kindLong, 5, typeSmallInt, 5},          {kindLong, 70000, typeInt32, 70000},
        {kindLong, 0xFFFFFF00u, typeInt16, -256}, {kindLong, 0x80000000u, typeInt32, INT32_MIN},
    };
    for (const Case& c : cases) {
        initHeap();
        Ref array = newArray(c.kind, 3, 0);
        ElementLocation location;
        ASSERT_TRUE(locateElement(cellOf(array), 2, location));
        EXPECT_EQ(location.kind, c.kind);
        // Index 2 lies two elements behind the 2-byte short header, for a long at 544 + 2 + 8 =
        // 554.
        EXPECT_EQ(location.address, objectAreaStart + 2 + 2 * elementSize(c.kind));
        for (int b = 0; b < elementSize(c.kind); ++b) {
            // Stored low byte first, straight into the heap, so that the reading side is tested
            // without writeElement.
            writeHeapByte(static_cast<std::uint16_t>(location.address + b), static_cast<std::uint8_t>(c.raw >> (8 * b)));
        }
        Ref value = readElement(array, 2);
        EXPECT_EQ(typeOf(cellOf(value)), c.type) << c.raw;
        EXPECT_EQ(int32Value(value), c.value) << c.raw;
        EXPECT_FALSE(errorPending());
    }
    initHeap();
    Ref refs = newArray(kindCell, 2, 0);
    Ref word = newInteger(1000);
    writeElement(refs, 1, word);
    Ref back = readElement(refs, 1);
    // A Cell array hands out the stored Cell itself, so both handles lead to the same object and
    // the number is not copied.
    EXPECT_EQ(cellOf(back), cellOf(word));
}

TEST_F(Values, WriteElementConvertsAndStoresZeroOnAMisfit)
{
    enum Source { small200, minus1, big70000, wordArray, box };
    struct Case {
        std::uint8_t kind;
        Source source;
        std::uint32_t stored; // the element's bytes afterwards
        std::uint8_t error;
    };
    // A value that does not fit still changes the element: it becomes zero and the error is
    // raised. -1 does not fit a byte, but a word stores it as 0xFFFF and a long as 0xFFFFFFFF,
    // while 70000 fits only the long.
    const Case cases[] = {
        {kindByte, small200, 200, 0},  {kindByte, minus1, 0, 4},  {kindByte, big70000, 0, 4},
        {kindByte, wordArray, 0, 9},   {kindByte, box, 0, 4},     {kindWord, small200, 200, 0},
        {kindWord, minus1, 0xFFFF, 0}, {kindWord, big70000, 0, 4}, {kindWord, wordArray, 0, 9},
        {kindLong, minus1, 0xFFFFFFFFu, 0}, {kindLong, big70000, 70000, 0}, {kindLong, box, 0, 4},
    };
    for (const Case& c : cases) {
        initHeap();
        Ref array = newArray(c.kind, 2, 0);
        Ref value = nullRef;
        switch (c.source) {
        case small200: value = newInteger(200); break;
        case minus1: value = newInteger(-1); break;
        case big70000: value = newInteger(70000); break;
        case wordArray: value = newArray(kindWord, 1, 0); break;
        case box: value = newBox(newSmallInt(1)); break;
        }
        ElementLocation location;
        ASSERT_TRUE(locateElement(cellOf(array), 1, location));
        // A pattern that is neither zero nor an expected value, so that an element left untouched
        // can be told from one set to zero.
        for (int b = 0; b < 4 && b < elementSize(c.kind); ++b) writeHeapByte(static_cast<std::uint16_t>(location.address + b), 0x5A);
        writeElement(array, 1, value);
        std::uint32_t stored = 0;
        // Goes from the highest byte down, which turns the bytes, stored low first, back into one
        // number.
        for (int b = elementSize(c.kind); b-- > 0;) {
            stored = (stored << 8) | readHeapByte(static_cast<std::uint16_t>(location.address + b));
        }
        EXPECT_EQ(stored, c.stored) << int(c.kind) << "/" << c.source;
        EXPECT_EQ(errorCode(), c.error) << int(c.kind) << "/" << c.source;
    }
    // The final case leaves error 4 behind; this clears it.
    initHeap();
}

TEST_F(Values, ElementAccessFaults)
{
    // Each step starts from a fresh heap with a word array of 3, an int16
    // object and the small integer 9.
    auto fresh = [](Ref& array, Ref& number, Ref& small) {
        // Clears the error of the step before. It also makes the older Refs stale, so all three
        // are assigned again through the reference parameters.
        initHeap();
        array = newArray(kindWord, 3, 0);
        number = newInteger(-7);
        small = newSmallInt(9);
    };
    Ref array, number, small;

    fresh(array, number, small);
    // Index 3 is one past the last of the three elements, and the result is the null Ref.
    EXPECT_FALSE(readElement(array, 3));
    EXPECT_EQ(errorCode(), errorIllegalIndex);

    fresh(array, number, small);
    writeElement(array, 3, small);
    EXPECT_EQ(errorCode(), errorIllegalIndex);

    fresh(array, number, small);
    // An int16 object has no elements to write, even at index 0, though elementCount gives 1 for
    // it.
    writeElement(number, 0, small);
    EXPECT_EQ(errorCode(), errorTypeFault);

    fresh(array, number, small);
    EXPECT_FALSE(readElement(small, 0));
    EXPECT_EQ(errorCode(), errorTypeFault);

    fresh(array, number, small);
    EXPECT_FALSE(readElement(nullRef, 0));
    EXPECT_EQ(errorCode(), errorNullPointer);

    fresh(array, number, small);
    // Array and index are right here; it is the value that is null.
    writeElement(array, 0, nullRef);
    EXPECT_EQ(errorCode(), errorNullPointer);

    fresh(array, number, small);
    EXPECT_EQ(readWordElement(array, 3), 0);
    // 0xFFFF is the largest index. Adding 1 to it in 16 bits gives 0, so a bound check must not
    // rely on that sum.
    writeWordElement(array, 0xFFFF, 1);
    EXPECT_EQ(errorCode(), errorIllegalIndex);

    fresh(array, number, small);
    EXPECT_EQ(elementCount(nullRef), 0);
    EXPECT_EQ(errorCode(), errorNullPointer);

    fresh(array, number, small);
    Ref zero = newSmallInt(0);
    // The integer 0 counts as empty, while 9 and -7 count as one element, be it a small integer or
    // an object. None of these is an error.
    EXPECT_EQ(elementCount(zero), 0);
    EXPECT_EQ(elementCount(small), 1);
    EXPECT_EQ(elementCount(number), 1);
    EXPECT_EQ(elementCount(array), 3);
    EXPECT_FALSE(errorPending());
}

TEST_F(Values, WordsAtByteIndices)
{
    Ref bytes = byteArray({1, 2, 3, 4, 5});
    // The index counts bytes and the low byte comes first, so the bytes 1 and 2 read as 0x0201.
    EXPECT_EQ(readWordAt(bytes, 0), 0x0201);
    EXPECT_EQ(readWordAt(bytes, 3), 0x0504);
    writeWordAt(bytes, 1, 0xBBAA); // an odd address
    // The low byte went to index 1 and the high byte to index 2; the neighbour at index 3 must
    // keep its 4.
    EXPECT_EQ(readByteElement(bytes, 1), 0xAA);
    EXPECT_EQ(readByteElement(bytes, 2), 0xBB);
    EXPECT_EQ(readByteElement(bytes, 3), 4);
    EXPECT_FALSE(errorPending());

    EXPECT_EQ(readWordAt(bytes, 4), 0); // the last byte has no successor
    EXPECT_EQ(errorCode(), errorIllegalIndex);

    initHeap();
    bytes = byteArray({1, 2});
    // The second byte would be at index 0xFFFF + 1, which wraps to 0. Neither byte may be written,
    // as the unchanged 0x0201 shows.
    writeWordAt(bytes, 0xFFFF, 0x1234);
    EXPECT_EQ(errorCode(), errorIllegalIndex);
    EXPECT_EQ(readWordAt(bytes, 0), 0x0201);

    initHeap();
    Ref number = newInteger(1000);
    EXPECT_EQ(readWordAt(number, 0), 0);
    EXPECT_EQ(errorCode(), errorTypeFault);
}

TEST_F(Values, CompareBytes)
{
    Ref abc = byteArray({'a', 'b', 'c'});
    Ref abd = byteArray({'a', 'b', 'd'});
    Ref abc2 = byteArray({'a', 'b', 'c'});
    Ref abb = byteArray({'a', 'b', 'b'});
    Ref high = byteArray({'a', 0xFF, 'a'});
    // compareBytes takes heap addresses, not Refs. They are looked up after the last array is
    // made, since an allocation may move objects.
    auto data = [](Ref r) { return dataStart(readHeapWord(r.slot)); };
    struct Case {
        Ref a, b;
        std::uint16_t n;
        std::uint8_t expected;
    };
    // 0 means the first is smaller, 1 equal and 2 greater. The first difference decides and bytes
    // compare as unsigned, so 0xFF is above 'b'. With n = 0 the two are equal whatever they hold.
    const Case cases[] = {
        {abc, abd, 3, 0}, {abc, abc2, 3, 1}, {abc, abb, 3, 2}, {abc, abd, 2, 1},
        {abc, abb, 0, 1}, {high, abc, 3, 2}, {abc, high, 3, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(compareBytes(data(c.a), data(c.b), c.n), c.expected);
}

// ---- boxes and freezing ------------------------------------------------------

TEST_F(Values, FreezingMakesObjectsReadOnly)
{
    Ref refs = newArray(kindCell, 2, 0);
    Ref seven = newSmallInt(7);
    writeElement(refs, 0, seven);
    freezeObject(refs);
    EXPECT_EQ(typeOf(cellOf(refs)), typeFrozenRefArray);
    EXPECT_FALSE(isWritable(cellOf(refs)));
    // The refused write leaves element 1 at zero. The reads that follow work although the error is
    // still pending.
    writeElement(refs, 1, seven);
    EXPECT_EQ(errorCode(), errorTypeFault);
    EXPECT_EQ(readCellElement(refs, 1), 0);
    Ref read = readElement(refs, 0);
    EXPECT_EQ(cellOf(read), 14);

    initHeap();
    struct Case {
        std::uint8_t before, after;
    };
    // Weak arrays and integers keep their type: freezing them changes nothing and raises no error.
    const Case cases[] = {{typeBox, typeFrozenBox},        {typeByteArray, typeFrozenByteArray},
                          {typeWordArray, typeFrozenWordArray}, {typeLongArray, typeFrozenLongArray},
                          {typeRefArray, typeFrozenRefArray}, {typeWeakArray, typeWeakArray},
                          {typeInt16, typeInt16},            {typeInt32, typeInt32}};
    for (const Case& c : cases) {
        initHeap();
        Ref ref;
        if (c.before == typeBox) ref = newBox(newSmallInt(1));
        else if (c.before == typeInt16) ref = newInteger(-3);
        else if (c.before == typeInt32) ref = newInteger(1 << 20);
        else {
            // For the plain array types the kind is the type minus 4. A weak array is made as a
            // Cell array, kind 3, and gets its type afterwards.
            ref = newArray(static_cast<std::uint8_t>(c.before == typeWeakArray ? 3 : c.before - 4), 1, 0);
            setObjectType(ref, c.before);
        }
        // The low nibble holds the marks for spare room and the long form. Losing them would
        // change how the count and the block size are read.
        std::uint8_t lowBits = readHeapByte(cellOf(ref)) & 0x0F;
        freezeObject(ref);
        EXPECT_EQ(typeOf(cellOf(ref)), c.after);
        EXPECT_EQ(readHeapByte(cellOf(ref)) & 0x0F, lowBits);
        EXPECT_FALSE(errorPending());
    }

    initHeap();
    Ref small = newSmallInt(3);
    // A small integer has no header to change, so this does nothing, whereas null is an error.
    freezeObject(small);
    EXPECT_EQ(cellOf(small), 6);
    freezeObject(nullRef);
    EXPECT_EQ(errorCode(), errorNullPointer);

    initHeap();
    Ref frozen = newArray(kindByte, 2, 0);
    freezeObject(frozen);
    // A frozen array keeps its length too: the resize is refused and the count stays 2.
    EXPECT_FALSE(resizeArray(frozen, 3, 0, true));
    EXPECT_EQ(errorCode(), errorTypeFault);
    EXPECT_EQ(elementCount(frozen), 2);
}

TEST_F(Values, BoxesHoldOneCell)
{
    Ref value = newInteger(1000);
    Ref box = newBox(value);
    // A box has type 0, so just the low bit of its header is set. The held Cell is the word at
    // offset 2.
    EXPECT_EQ(readHeapByte(cellOf(box)), 0x01);
    EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cellOf(box) + 2)), cellOf(value));

    Ref nine = newSmallInt(9);
    freezeObject(box);
    setBoxValue(box, nine); // a frozen box is written like any other
    // What is stored is the Cell of 9, which is 18, and not the number of its handle slot.
    EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cellOf(box) + 2)), 18);
    EXPECT_FALSE(errorPending());

    Ref zero = newSmallInt(0);
    // The integer 0 as a target is passed over without an error, unlike the small integer 9 in the
    // table below, which gives error 9.
    setBoxValue(zero, nine);
    EXPECT_FALSE(errorPending());

    struct Case {
        Ref target;
        Ref value;
        std::uint8_t error;
    };
    Ref array = newArray(kindCell, 1, 0);
    Ref number = newInteger(-9);
    const Case cases[] = {{box, nullRef, 3}, {nullRef, nine, 3}, {array, nine, 9}, {number, nine, 9}, {nine, nine, 9}};
    for (const Case& c : cases) {
        // Clears the error alone; restarting the heap would drop the box, the array and the
        // numbers that the cases share.
        setErrorCode(0);
        setBoxValue(c.target, c.value);
        EXPECT_EQ(errorCode(), c.error);
    }
    setErrorCode(0);
    // Null cannot be boxed, and the result is the null Ref.
    EXPECT_FALSE(newBox(nullRef));
    EXPECT_EQ(errorCode(), errorNullPointer);
    setErrorCode(0);
}

// The box's Cell is read after the allocation, which may move the value.
TEST_F(Values, NewBoxReadsTheCellAfterCollecting)
{
    // Takes 102 bytes from 544 on, which puts the value at 646.
    Ref garbage = newArray(kindByte, 100, 0);
    Ref value = newArray(kindWord, 3, 0);
    writeWordElement(value, 2, 0x1234);
    // Released after the value was made, so a hole lies below it. The collection closes the hole
    // and moves the value from 646 to 544.
    releaseRef(garbage);
    // Fill the rest of the area so that the box needs a collection.
    std::uint16_t left = static_cast<std::uint16_t>(objectAreaLimit - heapUsed());
    // The filler has a 4-byte long-form header and what is left is even, so it fills the area
    // exactly. The 4-byte box then cannot be made without a collection.
    Ref filler = newArray(kindByte, static_cast<std::uint16_t>(left - 4), 0);
    ASSERT_EQ(heapUsed(), objectAreaLimit);
    Ref box = newBox(value);
    ASSERT_TRUE(box);
    EXPECT_EQ(cellOf(value), objectAreaStart);
    // A box filled with the Cell read before the allocation would hold 646, where the value no
    // longer is.
    EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cellOf(box) + 2)), objectAreaStart);
    EXPECT_EQ(readWordElement(value, 2), 0x1234);
    (void)filler;
}

// ---- resizing ----------------------------------------------------------------

TEST_F(Values, ShortToLongFormMovesTheElementsUp)
{
    std::vector<std::uint8_t> bytes(255);
    // The values 1 to 255 are all different and none is zero, so an element that was misplaced or
    // cleared is noticed.
    for (int i = 0; i < 255; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    Ref array = byteArray(bytes, 20);
    Cell cell = cellOf(array);
    EXPECT_EQ(readHeapByte(cell), 0x45);
    EXPECT_EQ(readHeapByte(static_cast<std::uint16_t>(cell + 1)), 255);

    // 258 + 20 spare = 278: the long form of 256 bytes (260) fits in place.
    ASSERT_TRUE(resizeArray(array, 256, 0, true));
    EXPECT_EQ(cellOf(array), cell);
    // 0x41 with both marks, 0x04 for spare room and 0x08 for the long form.
    EXPECT_EQ(readHeapByte(cell), 0x4D);
    EXPECT_EQ(readHeapByte(static_cast<std::uint16_t>(cell + 1)), 255); // the old short count stays
    EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cell + 2)), 256);
    // The header grows by 2, so the elements move up by 2 within the same memory. Source and
    // target overlap, and a bytewise copy from the lowest element up would repeat the first two
    // through the whole array.
    for (int i = 0; i < 255; ++i) EXPECT_EQ(readHeapByte(static_cast<std::uint16_t>(cell + 4 + i)), i + 1);
    // This byte belonged to the old block-size word at offset 258: 278 is 0x0116, and its high
    // byte 0x01 would remain here if the new element were not cleared.
    EXPECT_EQ(readHeapByte(static_cast<std::uint16_t>(cell + 4 + 255)), 0);
    EXPECT_EQ(objectSize(cell), 260);
    // The spare room now begins at offset 260, so the unchanged block size is written there.
    EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cell + 260)), 278);
    EXPECT_EQ(heapUsed(), 278);

    // And back: the first three elements move down to offset 2.
    ASSERT_TRUE(resizeArray(array, 3, 0, false));
    EXPECT_EQ(readHeapByte(cell), 0x45);
    EXPECT_EQ(readHeapByte(static_cast<std::uint16_t>(cell + 1)), 3);
    EXPECT_EQ(readByteElement(array, 0), 1);
    EXPECT_EQ(readByteElement(array, 2), 3);
    // Offset 5 held element 1, with the value 2, in the long form. It must become zero although
    // the call did not ask for clearing.
    EXPECT_EQ(readHeapByte(static_cast<std::uint16_t>(cell + 5)), 0); // padding
    EXPECT_EQ(blockSize(cell), 278);
}

TEST_F(Values, ResizeInPlaceUsesAndCreatesSpareRoom)
{
    Ref array = newArray(kindWord, 4, 8); // size 10, block 18
    for (std::uint16_t i = 0; i < 4; ++i) writeWordElement(array, i, static_cast<std::uint16_t>(0x100 + i));
    Cell cell = cellOf(array);

    // The 100 spare bytes asked for have no effect when the new size fits the block. 2 + 16 fills
    // it exactly, so the spare mark goes away.
    ASSERT_TRUE(resizeArray(array, 8, 100, false)); // size 18: exactly the block
    EXPECT_EQ(cellOf(array), cell);
    EXPECT_EQ(readHeapByte(cell), 0x51);
    EXPECT_EQ(blockSize(cell), 18);
    EXPECT_EQ(heapUsed(), 18);

    ASSERT_TRUE(resizeArray(array, 1, 0, false)); // shrinking keeps the block
    EXPECT_EQ(readHeapByte(cell), 0x55);
    // One word leaves a size of 4, so the block size is written at offset 4, over what was element
    // 1.
    EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(cell + 4)), 18);
    EXPECT_EQ(readWordElement(array, 0), 0x100);

    ASSERT_TRUE(resizeArray(array, 4, 0, true)); // cleared on request
    // Element 1 lies at offset 4, where the block size was; without the clearing it would read as
    // 18.
    for (std::uint16_t i = 1; i < 4; ++i) EXPECT_EQ(readWordElement(array, i), 0);
    EXPECT_EQ(heapUsed(), 18);

    Ref zero = newSmallInt(0);
    // The integer 0 is refused without an error, and 500 with the type fault. A caller has to look
    // at the result, not just at the error code.
    EXPECT_FALSE(resizeArray(zero, 4, 0, false));
    EXPECT_FALSE(errorPending());
    Ref number = newInteger(500);
    EXPECT_FALSE(resizeArray(number, 4, 0, false));
    EXPECT_EQ(errorCode(), errorTypeFault);
    setErrorCode(0);
    EXPECT_FALSE(resizeArray(nullRef, 4, 0, false));
    EXPECT_EQ(errorCode(), errorNullPointer);
    setErrorCode(0);
}

TEST_F(Values, GrowingMovesTheArrayToTheEnd)
{
    Ref array = byteArray({7, 8, 9});        // 544, block 6
    Ref other = newArray(kindLong, 1, 0);     // 550, block 6
    ASSERT_TRUE(resizeArray(array, 10, 20, false)); // size 12 > 6: moves behind other
    // The old 6 bytes of the array are closed up, so the other one slides from 550 to 544. A Cell
    // read before a growth may therefore be out of date for either array.
    EXPECT_EQ(cellOf(other), 544);
    EXPECT_EQ(cellOf(array), 550);
    // Size 12 plus the 20 bytes asked for; the word at offset 12, just behind the elements,
    // records it.
    EXPECT_EQ(blockSize(cellOf(array)), 32);
    EXPECT_EQ(heapUsed(), 6 + 32);
    EXPECT_EQ(readByteElement(array, 2), 9);
    EXPECT_EQ(readHeapWord(static_cast<std::uint16_t>(550 + 12)), 32);
}

TEST_F(Values, AppendingGrowsWithSpareRoom)
{
    Ref array = newArray(kindCell, 0, 0);
    // The value's handle is given back with each append, so the loop does not use up slots.
    for (int i = 0; i < 6; ++i) appendElementAndRelease(array, newSmallInt(static_cast<std::uint32_t>(10 + i)));
    EXPECT_EQ(elementCount(array), 6);
    for (std::uint16_t i = 0; i < 6; ++i) EXPECT_EQ(readCellElement(array, i), 2 * (10 + i));
    // 1st element: size 4, block 4 + 8 = 12, which holds up to 5 elements;
    // the 6th needs 14 and gets 14 + 8.
    EXPECT_EQ(blockSize(cellOf(array)), 22);
    EXPECT_EQ(freeHandleHead(), 520); // every value released

    Ref bytes = newArray(kindByte, 0, 0);
    appendByte(bytes, 0xAB, 0);
    // One byte behind the 2-byte header leaves a padding byte, so the second byte fits without
    // growth and the 4 asked for is not used.
    appendByte(bytes, 0xCD, 4);
    Ref words = newArray(kindWord, 0, 0);
    appendWord(words, 0xBEEF, 2);
    EXPECT_EQ(readWordAt(bytes, 0), 0xCDAB);
    EXPECT_EQ(readWordElement(words, 0), 0xBEEF);
    // A size of 2 + 2 and the 2 spare bytes asked for.
    EXPECT_EQ(blockSize(cellOf(words)), 6);
    EXPECT_FALSE(errorPending());

    appendElement(nullRef, words);
    EXPECT_EQ(errorCode(), errorNullPointer);
    setErrorCode(0);
}

// Appending a value writes the same heap bytes as growing through resizeArray
// and storing through writeElement, for every element kind, with room in the
// block and without; a null value still raises 3 after the growth.
TEST_F(Values, AppendingAnElementMatchesResizeAndWrite)
{
    for (std::uint8_t kind : {kindByte, kindWord, kindLong, kindCell}) {
        // Without spare room the third element makes the block grow, even for bytes, where 2 + 3
        // rounds up to 6 against a block of 4. With 8 bytes it fits, even for longs: 14 against a
        // block of 18.
        for (std::uint16_t spare : {0, 8}) {
            for (bool nullValue : {false, true}) {
                SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " spare " << spare << (nullValue ? " null" : ""));
                // Both ways start from the same steps, with the same slots and addresses, so the
                // whole heap can be compared byte by byte.
                auto build = [&] {
                    initHeap();
                    Ref array = newArray(kind, 2, spare);
                    Ref value = nullValue ? nullRef : newSmallInt(21);
                    return std::pair{array, value};
                };
                auto [array, value] = build();
                appendElement(array, value);
                // Saved before build runs again, as restarting the heap clears the error.
                const std::uint8_t appendedError = errorCode();
                std::vector<std::uint8_t> appended(heap.memory, heap.memory + heapBytes);

                std::tie(array, value) = build();
                // 8 is the spare room appendElement asks for; another number would give a
                // different block where the array has no room.
                ASSERT_TRUE(resizeArray(array, 3, 8, false));
                writeElement(array, 2, value);
                std::vector<std::uint8_t> checked(heap.memory, heap.memory + heapBytes);
                EXPECT_EQ(appended, checked);
                EXPECT_EQ(appendedError, nullValue ? errorNullPointer : 0);
                setErrorCode(0);
            }
        }
    }
}

// The first element holding a Cell, among the first [count]: read directly
// from a Cell array, element by element from anything else, alike.
TEST_F(Values, FindCellElementLooksAtTheFirstCountElements)
{
    Ref cells = newArray(kindCell, 4, 0);
    Ref words = newArray(kindWord, 4, 0);
    // Taken as Cells these are the small integers 1, 2, 3 and 2. The word array gets the same
    // 16-bit patterns.
    const Cell values[] = {2, 4, 6, 4};
    for (std::uint16_t i = 0; i < 4; ++i) {
        writeCellElement(cells, i, values[i]);
        writeWordElement(words, i, values[i]);
    }
    for (Ref array : {cells, words}) {
        EXPECT_EQ(findCellElement(array, 4, 4), 1);  // the first of two
        // In the word array the raw word is compared: the word 4 read as an integer would have the
        // Cell 8, yet 8 is not found.
        EXPECT_EQ(findCellElement(array, 4, 8), 4);  // none: the count
        EXPECT_EQ(findCellElement(array, 2, 6), 2);  // past the count is not looked at
        EXPECT_EQ(findCellElement(array, 0, 2), 0);
    }
    // With a count of 0 there is nothing to look at, so null raises no error.
    EXPECT_EQ(findCellElement(nullRef, 0, 2), 0);
    EXPECT_FALSE(errorPending());
}

// Growing in place by one or more elements does exactly what resizeArray and
// the element writes do, byte for byte and card for card, in the short and
// the long form, with the array's cards written since the last collection
// (stored directly) and right after one (noted first), and where it does not
// apply (no room in the block, a change of form ahead, a frozen array) it
// changes nothing. growByOneInPlace is the one-element case.
// An array of [kind] with [count] elements and [spare] bytes of room, made
// after another array that is then let go (so a collection has something to
// move), its elements even bytes (in a Cell array they stay small
// integers), frozen when [frozen].
Ref arrayAfterAnother(std::uint8_t kind, std::uint16_t count, std::uint16_t spare, bool frozen)
{
    initHeap();
    // Takes 8 bytes, 2 + 5 rounded up, in front of the array. Once released they are the gap that
    // a collection closes.
    Ref other = newArray(kindByte, 5, 0);
    Ref array = newArray(kind, count, spare);
    // The values run from 2 to 200 and start again at 2 after 100 elements, so they fit one byte.
    for (std::uint16_t i = 0; i < count; ++i) writeByteElement(array, i, static_cast<std::uint8_t>(2 * (i % 100) + 2));
    // Comes after the writes, since writing to a frozen array is a fault.
    if (frozen) freezeObject(array);
    releaseRef(other);
    return array;
}

TEST_F(Values, GrowingInPlaceMatchesResize)
{
    struct Case {
        std::uint8_t kind;
        std::uint16_t count;
        std::uint16_t spare;
        bool frozen;
        std::uint16_t added;
        bool collected;
    };
    std::vector<Case> cases;
    for (bool collected : {false, true}) {
        for (std::uint16_t added : {1, 2, 3}) {
            for (std::uint8_t kind : {kindByte, kindWord, kindLong, kindCell}) {
                // Odd and even counts try the padding byte of byte arrays, and 253 to 255 with 1
                // to 3 added try the border at 256, where the header changes from 2 to 4 bytes.
                for (std::uint16_t count : {0, 1, 2, 3, 14, 15, 253, 254, 255, 256, 300, 301}) {
                    // An odd spare is rounded down to even, so 1 gives no extra room.
                    for (std::uint16_t spare : {0, 1, 2, 4, 8}) cases.push_back({kind, count, spare, false, added, collected});
                }
                // One more element would fit the 8 spare bytes in these two cases, so with one
                // added it is the freezing that makes the growth fail.
                cases.push_back({kind, 3, 8, true, added, collected});
                cases.push_back({kind, 300, 8, true, added, collected});
            }
        }
    }
    std::size_t grown[2] = {0, 0};
    std::size_t grownClean = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " count " << c.count << " spare " << c.spare
                                        << " added " << c.added << (c.frozen ? " frozen" : "")
                                        << (c.collected ? " collected" : ""));
        auto build = [&] {
            Ref array = arrayAfterAnother(c.kind, c.count, c.spare, c.frozen);
            // A collection leaves no card written.
            if (c.collected) collectGarbage(0, false);
            return array;
        };
        const std::uint16_t newBytes = static_cast<std::uint16_t>(c.added * elementSizeOfKind(c.kind));
        Ref array = build();
        const HeapState before = heapState();
        // Noted before the growth, because the writes that follow may mark the card.
        const bool clean = !dirtyCards[cardOf(refCell(array))];
        // Both return the address of the first new element, or 0 when they refuse. Objects start
        // at 544, so 0 cannot be an address here. The new bytes are left for the caller to fill
        // in.
        std::uint16_t address = c.added == 1 ? growByOneInPlace(array) : growInPlace(array, c.added);
        for (std::uint16_t i = 0; address != 0 && i < newBytes; ++i) {
            // Each new byte gets another value, 0x50, 0x52 and so on, so swapped or shifted bytes
            // show.
            writeHeapByte(static_cast<std::uint16_t>(address + i), static_cast<std::uint8_t>(0x50 + 2 * i));
        }
        const HeapState fast = heapState();
        // After a refusal the bytes and cards must be as before, so that a caller can still go
        // through resizeArray from the same state.
        if (address == 0) {
            EXPECT_EQ(fast, before);
            continue;
        }
        EXPECT_FALSE(c.frozen);
        // 254 and one more stays short, but 254 and two more makes 256 and needs the long header,
        // so growing in place has to refuse that.
        EXPECT_EQ(c.count >= longFormMinimumCount, c.count + c.added >= longFormMinimumCount);
        ++grown[c.count >= longFormMinimumCount ? 1 : 0];
        if (clean) ++grownClean;

        array = build();
        // The growth fits the block in the cases that get here, so the spare passed has no effect
        // and the array stays where it is.
        ASSERT_TRUE(resizeArray(array, static_cast<std::uint16_t>(c.count + c.added), c.spare, false));
        const auto first = static_cast<std::uint16_t>(dataStart(refCell(array)) + c.count * elementSizeOfKind(c.kind));
        EXPECT_EQ(first, address);
        for (std::uint16_t i = 0; i < newBytes; ++i) {
            writeHeapByte(static_cast<std::uint16_t>(first + i), static_cast<std::uint8_t>(0x50 + 2 * i));
        }
        EXPECT_TRUE(fast == heapState());
        EXPECT_FALSE(errorPending());
    }
    // Both forms were grown in place somewhere in the table, and so were
    // arrays whose cards had to be noted.
    EXPECT_GT(grown[0], 0u);
    EXPECT_GT(grown[1], 0u);
    EXPECT_GT(grownClean, 0u);
}

// appendByte, appendWord and appendElement (of a Cell array) leave the same
// bytes and written cards as resizeArray followed by the checked element
// write, for every element kind they take, both forms, with room and without,
// with the array's cards written since the last collection and right after
// one. (A word is never appended to a byte array: a checked build stops.)
TEST_F(Values, AppendsMatchResizeAndElementWrite)
{
    enum class Append { byte, word, cell };
    struct Case {
        Append append;
        std::uint8_t kind;
        std::uint16_t count;
        std::uint16_t spare;
        bool collected;
    };
    std::vector<Case> cases;
    for (bool collected : {false, true}) {
        // From 255 one more element changes the form, and the old elements then have to move up by
        // 2 bytes as well.
        for (std::uint16_t count : {0, 1, 14, 15, 30, 254, 255, 300, 301}) {
            for (std::uint16_t spare : {0, 2, 8}) {
                for (std::uint8_t kind : {kindByte, kindWord, kindLong, kindCell}) {
                    cases.push_back({Append::byte, kind, count, spare, collected});
                    if (kind != kindByte) cases.push_back({Append::word, kind, count, spare, collected});
                }
                cases.push_back({Append::cell, kindCell, count, spare, collected});
            }
        }
    }
    // The spare room asked for by the byte and word appends in both runs. appendElement takes no
    // such argument and asks for 8, so its comparison run does the same.
    constexpr std::uint16_t wish = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "append " << int(c.append) << " kind " << int(c.kind) << " count " << c.count
                                        << " spare " << c.spare << (c.collected ? " collected" : ""));
        auto build = [&] {
            initHeap();
            Ref other = newArray(kindByte, 3, 0);
            Ref array = newArray(c.kind, c.count, c.spare);
            // Made in each run, even where it is not appended, so the handle slots are alike in
            // both.
            Ref value = newSmallInt(33);
            for (std::uint16_t i = 0; i < c.count; ++i) writeByteElement(array, i, static_cast<std::uint8_t>(2 * (i % 90) + 2));
            releaseRef(other);
            if (c.collected) collectGarbage(0, false);
            return std::pair{array, value};
        };
        auto [array, value] = build();
        switch (c.append) {
        case Append::byte: appendByte(array, 0xA7, wish); break;
        // The two bytes differ, so their order in the heap is checked too.
        case Append::word: appendWord(array, 0xC3B5, wish); break;
        case Append::cell: appendElement(array, value); break;
        }
        const std::uint8_t appendedError = errorCode();
        const HeapState appended = heapState();

        std::tie(array, value) = build();
        const std::uint16_t count = c.count;
        switch (c.append) {
        case Append::byte:
            // The old count is the index of the new element, which exists only if the growth
            // succeeded.
            if (resizeArray(array, static_cast<std::uint16_t>(count + 1), wish, false)) writeByteElement(array, count, 0xA7);
            break;
        case Append::word:
            if (resizeArray(array, static_cast<std::uint16_t>(count + 1), wish, false)) writeWordElement(array, count, 0xC3B5);
            break;
        case Append::cell:
            if (resizeArray(array, static_cast<std::uint16_t>(count + 1), 8, false)) writeElement(array, count, value);
            break;
        }
        EXPECT_EQ(appendedError, 0);
        EXPECT_EQ(errorCode(), 0);
        EXPECT_TRUE(appended == heapState());
    }
}

// Appending n bytes in one growth leaves the same bytes and written cards as
// n calls of appendByte, in the short and the long form, across the change
// of form, with room and without, with the array's cards all written, none
// written (right after a collection), only the header's written, and only
// the header's and the new size's (the old end may lie in a card between);
// where it does not apply (another element kind, a frozen array, no room, a
// card to note) it changes nothing.
TEST_F(Values, AppendingBytesInOneGrowthMatchesAppendByte)
{
    // Which of the array's cards are marked as written before the append. The order matters: the
    // value is the index into done and refused, and the checks at the end use these numbers.
    enum class Cards { written, collected, headerOnly, headerAndEnd };
    struct Case {
        std::uint8_t kind;
        bool frozen;
        std::uint16_t count;
        std::uint16_t spare;
        unsigned n;
        Cards cards;
    };
    std::vector<Case> cases;
    std::vector<std::uint16_t> counts = {252, 253, 254, 255, 256, 300, 301};
    // Every place of the old end in a card, in both forms.
    for (std::uint16_t count = 0; count < 40; ++count) counts.push_back(count);
    for (std::uint16_t count = 320; count < 360; ++count) counts.push_back(count);
    for (Cards cards : {Cards::written, Cards::collected, Cards::headerOnly, Cards::headerAndEnd}) {
        for (unsigned n : {1u, 2u, 3u}) {
            for (std::uint16_t count : counts) {
                for (std::uint16_t spare : {0, 1, 2, 4, 8}) cases.push_back({kindByte, false, count, spare, n, cards});
            }
            // The 8 spare bytes are enough for 3 more in both frozen arrays, so the freezing is
            // what stops them. The two arrays after them are refused for their element kind.
            cases.push_back({kindByte, true, 3, 8, n, cards});
            cases.push_back({kindByte, true, 300, 8, n, cards});
            cases.push_back({kindWord, false, 3, 8, n, cards});
            cases.push_back({kindCell, false, 3, 8, n, cards});
        }
    }
    // Taken from the low byte up: A7 for n = 1, then B5 and C3. The top byte is not reached, as n
    // ends at 3.
    const std::uint32_t bytes = 0x00C3B5A7;
    auto appendInOne = [&](Ref array, unsigned n) {
        // The number of bytes is a template argument, so the run-time n has to be mapped to it.
        // The default stands for 3, the largest n in the table.
        switch (n) {
        case 1: return appendBytesInPlace<1>(array, bytes);
        case 2: return appendBytesInPlace<2>(array, bytes);
        default: return appendBytesInPlace<3>(array, bytes);
        }
    };
    std::size_t done[4] = {0, 0, 0, 0};
    std::size_t refused[4] = {0, 0, 0, 0};
    std::size_t doneLong = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " count " << c.count << " spare " << c.spare
                                        << " n " << c.n << " cards " << int(c.cards) << (c.frozen ? " frozen" : ""));
        auto build = [&] {
            Ref array = arrayAfterAnother(c.kind, c.count, c.spare, c.frozen);
            // Clears the marks that building left, so that the lines below can set just the chosen
            // ones again.
            if (c.cards != Cards::written) collectGarbage(0, false);
            const Cell cell = refCell(array);
            // Writing a byte back over itself marks its card and leaves the contents as they are.
            if (c.cards == Cards::headerOnly || c.cards == Cards::headerAndEnd) writeHeapByte(cell, readHeapByte(cell));
            if (c.cards == Cards::headerAndEnd) {
                // The byte at the new size, as the growth would leave it.
                const unsigned newSize = (dataStart(cell) - cell + c.count + c.n + 1u) & ~1u;
                const auto at = static_cast<std::uint16_t>(cell + newSize);
                writeHeapByte(at, readHeapByte(at));
            }
            return array;
        };
        Ref array = build();
        const HeapState before = heapState();
        const bool appended = appendInOne(array, c.n);
        const HeapState fast = heapState();
        const auto slot = static_cast<std::size_t>(c.cards);
        if (!appended) {
            EXPECT_TRUE(fast == before);
            ++refused[slot];
            continue;
        }
        EXPECT_EQ(c.kind, kindByte);
        EXPECT_FALSE(c.frozen);
        ++done[slot];
        if (c.count >= longFormMinimumCount) ++doneLong;

        array = build();
        // The same bytes one at a time, low byte first. The block already has room for all of them
        // where the single growth succeeded, so the 6 spare bytes asked for have no effect.
        for (unsigned i = 0; i < c.n; ++i) appendByte(array, static_cast<std::uint8_t>(bytes >> (8 * i)), 6);
        EXPECT_TRUE(fast == heapState());
        EXPECT_EQ(elementCount(array), c.count + c.n);
        EXPECT_FALSE(errorPending());
    }
    // Grown in one somewhere in both forms; never with no card written; and
    // with only the header's card written, some arrays could and some could
    // not (their end lies in another card).
    EXPECT_GT(done[0], 0u);
    EXPECT_GT(doneLong, 0u);
    EXPECT_EQ(done[1], 0u);
    EXPECT_GT(done[2], 0u);
    EXPECT_GT(refused[2], 0u);
    EXPECT_GT(done[3], 0u);
    EXPECT_GT(refused[3], 0u);
}

// Heap: A (byte array, block 2) followed by a filler that leaves [free] bytes.
// Growing A moves it behind the filler; with less room than the new size plus
// the spare it takes half of what is left, rounded up to even.
TEST_F(Values, GrowthTakesHalfOfTheRemainingRoom)
{
    struct Case {
        std::uint16_t free;
        std::uint16_t newCount;
        std::uint16_t spare;
        std::uint16_t expectedBlock;
    };
    // room = free + 2 (A's old block); newSize = round up(2 + count)
    const Case cases[] = {
        {100, 10, 200, 12 + 46},  // room 102, left 90, half 45 -> 46
        {100, 12, 200, 14 + 44},  // room 102, left 88, half 44
        {100, 10, 90, 12 + 90},   // room 102 = newSize + spare: all of it
        {100, 10, 92, 12 + 46},   // one word short of the wish
        {100, 100, 0, 102},       // exactly the room: the area is full
    };
    for (const Case& c : cases) {
        initHeap();
        Ref a = newArray(kindByte, 0, 0);
        // Takes off A's 2 bytes, the room to leave and the filler's own 4-byte header, so exactly
        // the wanted number of bytes stays free.
        Ref filler = newArray(kindByte, static_cast<std::uint16_t>(objectAreaLimit - 2 - c.free - 4), 0);
        ASSERT_EQ(objectAreaLimit - heapUsed(), c.free);
        ASSERT_TRUE(resizeArray(a, c.newCount, c.spare, true));
        // A's old 2 bytes in front are closed up, so the filler now starts the area.
        EXPECT_EQ(cellOf(filler), 544);
        Cell cell = cellOf(a);
        EXPECT_EQ(cell, 544 + objectSize(cellOf(filler)));
        EXPECT_EQ(blockSize(cell), c.expectedBlock) << c.newCount << "/" << c.spare;
        EXPECT_EQ(heapUsed(), cell - 544 + c.expectedBlock);
        // The spare mark is set exactly when the block is larger than the object. The last case
        // fills the room with elements and must not have it.
        EXPECT_EQ((readHeapByte(cell) & spareBit) != 0, c.expectedBlock > objectSize(cell));
        expectHeapConsistent();
    }
}

// A (with spare room) and a filler with spare room. A growth that the first
// collection cannot serve runs a trimming one, which takes everyone's spare
// room; the array then counts only its own size as its block.
TEST_F(Values, GrowthFallsBackToATrimmingCollection)
{
    Ref a = newArray(kindByte, 0, 98);     // block 100
    Ref filler = newArray(kindByte, 1000, 40); // size 1004 (long), block 1044
    // This array's size is its count plus 4, so 60 bytes stay free beside the 100 and 1044 already
    // taken.
    Ref rest = newArray(kindByte, static_cast<std::uint16_t>(objectAreaLimit - 100 - 1044 - 60 - 4), 0);
    ASSERT_EQ(objectAreaLimit - heapUsed(), 60);
    // newSize 200 - old block 100 = 100 > 60: trim. Then free = 60 + 40 + 98,
    // room = 198 + 2 = 200 = newSize exactly.
    ASSERT_TRUE(resizeArray(a, 198, 0, false));
    EXPECT_EQ(heapUsed(), objectAreaLimit);
    EXPECT_EQ(cellOf(filler), 544);
    // The filler loses its 40 spare bytes although it is not the array being resized, so spare
    // room is no promise that lasts over an allocation.
    EXPECT_EQ(blockSize(cellOf(filler)), 1004);
    EXPECT_EQ(readHeapByte(cellOf(filler)) & spareBit, 0);
    // The array was the first object and is now the last; its 200 bytes end exactly at the end of
    // the area.
    EXPECT_EQ(cellOf(a), objectAreaStart + objectAreaLimit - 200);
    EXPECT_EQ(blockSize(cellOf(a)), 200);
    (void)rest;
}

TEST_F(Values, GrowthWithoutRoomFailsAndKeepsTheArray)
{
    Ref garbage = newArray(kindByte, 50, 0);     // 52 bytes
    Ref a = byteArray({1, 2, 3}, 10);            // block 16
    releaseRef(garbage);
    // Takes off 52 for the garbage, 16 for a, 4 for this array's own header and 4 that stay free.
    Ref rest = newArray(kindByte, static_cast<std::uint16_t>(objectAreaLimit - 52 - 16 - 4 - 4), 0);
    ASSERT_EQ(objectAreaLimit - heapUsed(), 4);
    // Reclaimable: 52 garbage + 10 spare + 4 free; room = 66 + 6 = 72 < 74.
    EXPECT_FALSE(resizeArray(a, 72, 0, false));
    EXPECT_EQ(errorCode(), errorOutOfMemory);
    // The failed call has collected and trimmed, but the count and the elements are as before.
    EXPECT_EQ(elementCount(a), 3);
    EXPECT_EQ(readByteElement(a, 2), 3);
    // What could be reclaimed is now free, 52 + 10 + 4 = 66, and a's block has shrunk from 16 to
    // 6.
    EXPECT_EQ(objectAreaLimit - heapUsed(), 66);
    setErrorCode(0);
    // One element less fits exactly.
    EXPECT_TRUE(resizeArray(a, 70, 0, false));
    EXPECT_EQ(heapUsed(), objectAreaLimit);
    EXPECT_EQ(readByteElement(a, 0), 1);
    (void)rest;
}

} // namespace
