// The one reading of an object's shape that the heap check and the image
// inspector share: each field it decodes, and each way an object fails to
// fit the area, on hand-made bytes.
#include "heap/objectShape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace tarvex;

// Bytes laid out from address 1000 on.
struct BytesView {
    std::vector<std::uint8_t> bytes;
    std::uint8_t byte(std::uint32_t address) const { return bytes.at(address - 1000); }
    std::uint16_t word(std::uint32_t address) const
    {
        return static_cast<std::uint16_t>(byte(address) | byte(address + 1) << 8);
    }
};

struct ShapeCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    // The area's end, from the object's address.
    std::uint32_t areaBytes;
    ShapeFault fault;
    std::uint16_t count;
    std::uint32_t dataOffsetFromObject;
    std::uint32_t size;
    std::uint32_t block;
};

TEST(ObjectShape, ReadsEachFormAndEachMisfit)
{
    // Headers: byteArray 0x41, wordArray long form 0x59, box 0x01, byteArray
    // with spare room 0x45; 0x40 lacks the header bit, 0x81 is type 8.
    const ShapeCase cases[] = {
        {"short byteArray of 3", {0x41, 3, 'a', 'b', 'c', 0}, 6, ShapeFault::none, 3, 2, 6, 6},
        {"long wordArray of 300", {0x59, 0x2C, 0x2C, 0x01}, 604, ShapeFault::none, 300, 4, 604, 604},
        {"box", {0x01, 0, 0x10, 0x00}, 4, ShapeFault::none, 1, 2, 4, 4},
        {"spare room: block of 10", {0x45, 1, 'x', 0, 10, 0}, 10, ShapeFault::none, 1, 2, 4, 10},
        {"header past the end", {0x41}, 1, ShapeFault::headerPastEnd, 1, 0, 0, 0},
        {"no header bit", {0x40, 0}, 2, ShapeFault::noHeader, 1, 0, 0, 0},
        {"type 8", {0x81, 0}, 2, ShapeFault::smallIntType, 1, 0, 0, 0},
        {"long count past the end", {0x59, 0x2C, 0x2C}, 3, ShapeFault::longCountPastEnd, 1, 0, 0, 0},
        {"200 bytes in 100", {0x41, 200}, 100, ShapeFault::sizePastEnd, 200, 2, 202, 202},
        {"block word past the end", {0x45, 1, 'x', 0, 10}, 5, ShapeFault::blockWordPastEnd, 1, 2, 4, 4},
        {"odd block", {0x45, 1, 'x', 0, 9, 0}, 10, ShapeFault::badBlockSize, 1, 2, 4, 9},
        {"block no larger than the object", {0x45, 1, 'x', 0, 4, 0}, 10, ShapeFault::badBlockSize, 1, 2, 4, 4},
        {"block past the end", {0x45, 1, 'x', 0, 12, 0}, 10, ShapeFault::badBlockSize, 1, 2, 4, 12},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        BytesView view{c.bytes};
        view.bytes.resize(c.areaBytes > c.bytes.size() ? c.areaBytes : c.bytes.size(), 0);
        const ObjectShape shape = readObjectShape(view, 1000, 1000 + c.areaBytes);
        EXPECT_EQ(shape.fault, c.fault);
        if (c.size == 0) continue;
        EXPECT_EQ(shape.count, c.count);
        EXPECT_EQ(shape.dataStart, 1000 + c.dataOffsetFromObject);
        EXPECT_EQ(shape.size, c.size);
        EXPECT_EQ(shape.block, c.block);
    }
}

} // namespace
