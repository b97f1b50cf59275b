#include "heap/imageFormat.h"

namespace tarvex {

namespace {

// The register after shifting each byte value through eight steps of the
// reflected polynomial, so that a byte takes one look-up.
struct CrcTable {
    std::uint32_t entries[256];
    constexpr CrcTable() : entries()
    {
        for (std::uint32_t byte = 0; byte < 256; ++byte) {
            std::uint32_t r = byte;
            for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
            entries[byte] = r;
        }
    }
};
constexpr CrcTable crcTable;

} // namespace

std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size)
{
    // The register is kept inverted between calls, so feeding bytes in pieces
    // gives the same value as one standard CRC-32 over all of them.
    std::uint32_t r = ~crc;
    for (std::size_t i = 0; i < size; ++i) r = (r >> 8) ^ crcTable.entries[(r ^ data[i]) & 0xFF];
    return ~r;
}

namespace {

void putWord(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putLong(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    putWord(out, static_cast<std::uint16_t>(value));
    putWord(out, static_cast<std::uint16_t>(value >> 16));
}

} // namespace

std::vector<std::uint8_t> buildImage(Ref root)
{
    std::size_t heapBytesUsed = heapHeaderBytes + heapUsed();
    std::vector<std::uint8_t> out;
    out.reserve(heapBytesUsed + imageFramingBytes);
    putWord(out, imageVersion);
    putLong(out, imageFormatWord);
    putWord(out, root.slot);
    out.insert(out.end(), heap.memory, heap.memory + heapBytesUsed);
    putLong(out, imageMagic);
    putLong(out, crc32Update(0, out.data(), out.size()));
    return out;
}

} // namespace tarvex
