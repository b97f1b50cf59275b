// The one reading of an object's shape for every checker of objects: the
// heap check on the live heap and the image inspector on an image's bytes.
// Each reads through its own memory view; this decides what the header,
// the count and the block size word say and whether they fit the area.
#pragma once

#include "heap/objectFormat.h"

#include <cstdint>

namespace tarvex {

// Why an object cannot be read; past the first one nothing after it can be
// found (the next object starts where this one's block ends).
enum class ShapeFault : std::uint8_t {
    none,
    // Not even the header and the byte after it lie before the area's end.
    headerPastEnd,
    // The byte at the address has no header bit.
    noHeader,
    // Type 8 (small integer) is never stored in a header.
    smallIntType,
    // The long form's count word runs past the area's end.
    longCountPastEnd,
    // The object's own bytes run past the area's end.
    sizePastEnd,
    // spareBit is set but the block size word runs past the area's end.
    blockWordPastEnd,
    // The block size word is odd, not larger than the object, or the block
    // runs past the area's end.
    badBlockSize,
};

struct ObjectShape {
    ShapeFault fault = ShapeFault::none;
    std::uint8_t header = 0;
    std::uint8_t type = 0;
    bool isArray = false;
    bool longForm = false;
    // The element count (1 for a box or an integer object).
    std::uint16_t count = 1;
    std::uint32_t dataStart = 0;
    // The object's bytes, and its block (the stored block size with
    // spareBit, else the object's bytes). 32 bits, so that sizes past the
    // area are seen as such.
    std::uint32_t size = 0;
    std::uint32_t block = 0;
};

// The shape of the object at [address] in an object area that ends at
// [areaEnd]. [view] gives byte(address) and word(address) for any address
// below [areaEnd]. The fields are filled as far as they could be read.
template <class View>
ObjectShape readObjectShape(const View& view, std::uint32_t address, std::uint32_t areaEnd)
{
    ObjectShape shape;
    if (address + shortFormDataOffset > areaEnd) {
        shape.fault = ShapeFault::headerPastEnd;
        return shape;
    }
    shape.header = view.byte(address);
    if ((shape.header & headerBit) == 0) {
        shape.fault = ShapeFault::noHeader;
        return shape;
    }
    shape.type = headerType(shape.header);
    if (shape.type == typeSmallInt) {
        shape.fault = ShapeFault::smallIntType;
        return shape;
    }
    shape.isArray = isArrayHeader(shape.header);
    shape.longForm = isLongFormHeader(shape.header);
    if (shape.isArray) {
        if (shape.longForm && address + longCountOffset + 2 > areaEnd) {
            shape.fault = ShapeFault::longCountPastEnd;
            return shape;
        }
        shape.count = countOf(shape.header, [&view, address](std::uint32_t offset) { return view.byte(address + offset); });
        shape.dataStart = address + dataOffset(shape.longForm);
    } else {
        shape.dataStart = address + boxValueOffset;
    }
    shape.size = headerObjectSize(shape.header, shape.count);
    shape.block = shape.size;
    if (address + shape.size > areaEnd) {
        shape.fault = ShapeFault::sizePastEnd;
        return shape;
    }
    if (shape.header & spareBit) {
        // The block size word follows the object's own bytes.
        if (address + shape.size + 2 > areaEnd) {
            shape.fault = ShapeFault::blockWordPastEnd;
            return shape;
        }
        shape.block = view.word(address + shape.size);
        if (shape.block < shape.size + 2 || shape.block % 2 != 0 || address + shape.block > areaEnd) {
            shape.fault = ShapeFault::badBlockSize;
        }
    }
    return shape;
}

} // namespace tarvex
