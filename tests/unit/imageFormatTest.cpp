// The image framing: CRC-32, field order and the rules every written image
// keeps.
#include "heap/imageFormat.h"
#include "heap/values.h"
#include "support/compileHarness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace tarvex;
using namespace tarvex::testing;

std::uint32_t readLong(const Bytes& bytes, std::size_t at)
{
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

TEST(ImageWriter, Crc32IsTheStandardOne)
{
    const char* check = "123456789";
    auto data = reinterpret_cast<const std::uint8_t*>(check);
    EXPECT_EQ(crc32Update(0, data, 9), 0xCBF43926u);
    EXPECT_EQ(crc32Update(0, data, 0), 0u);
    // Feeding the bytes in pieces gives the same value.
    EXPECT_EQ(crc32Update(crc32Update(0, data, 4), data + 4, 5), 0xCBF43926u);
}

TEST(ImageWriter, FramesTheHeapBytes)
{
    initHeap();
    Ref text = newArray(kindByte, 3, 0);
    for (std::uint8_t i = 0; i < 3; ++i) writeByteElement(text, i, static_cast<std::uint8_t>('a' + i));
    Bytes image = buildImage(text);

    ASSERT_EQ(image.size(), 48u + 6);
    EXPECT_EQ(hex(Bytes(image.begin(), image.begin() + 8)), "21 00 03 00 01 00 06 02");
    // The heap from address 512: free list head 520, heapUsed 6, no error,
    // slot 518 holding the array at 544, then the free list and the array.
    EXPECT_EQ(hex(Bytes(image.begin() + 8, image.begin() + 16)), "08 02 06 00 00 00 20 02");
    EXPECT_EQ(0, std::memcmp(image.data() + 8, heap.memory, 32 + 6));
    EXPECT_EQ(hex(Bytes(image.begin() + 40, image.begin() + 46)), "41 03 61 62 63 00");
    EXPECT_EQ(readLong(image, 46), 0x5D4A98B3u);
    EXPECT_EQ(readLong(image, 50), crc32Update(0, image.data(), 50));
}

// The rules every image keeps, checked on a compiled script with routines,
// strings and an int32 constant; and two runs give the same bytes.
TEST(ImageWriter, CompiledImagesKeepTheFramingRules)
{
    Compilation run = compileText("procedure p a\n  print a, \"x\"\nend\np 70000\ns = \"abc\" + \"def\"\n");
    ASSERT_EQ(run.status, 0);
    const Bytes& image = run.image;
    ImageView view(image);
    EXPECT_EQ(image.size(), 48u + view.heapUsed());
    EXPECT_EQ(view.word(516), 0);
    EXPECT_EQ(readLong(image, image.size() - 4), crc32Update(0, image.data(), image.size() - 4));
    EXPECT_EQ(readLong(image, image.size() - 8), 0x5D4A98B3u);
    std::uint16_t root = view.root();
    EXPECT_TRUE(root >= 518 && root <= 542 && root % 2 == 0);
    EXPECT_GE(view.word(root), 544);
    // No spare room and no mark bit anywhere in the compacted heap.
    for (std::uint16_t a = 544; a < 544 + view.heapUsed(); a = static_cast<std::uint16_t>(a + view.size(a))) {
        EXPECT_EQ(view.byte(a) & 0x07, 0x01) << a;
    }
    EXPECT_EQ(compileText("procedure p a\n  print a, \"x\"\nend\np 70000\ns = \"abc\" + \"def\"\n").image, image);
}

} // namespace
