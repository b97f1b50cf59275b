// The image file: the compacted heap framed by a version, a format word, the
// root Ref, a magic number and a CRC-32.
//
//   offset 0       2   image version 33
//          2       4   format word 0x00010003
//          6       2   root: the handle slot of the program root object
//          8  32 + U   heap bytes 512 .. 544 + U - 1 (header and objects)
//     40 + U       4   magic 0x5D4A98B3
//     44 + U       4   CRC-32 of bytes 0 .. 43 + U
// all little-endian, U = heapUsed.
#pragma once

#include "heap/heap.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvex {

inline constexpr std::uint16_t imageVersion = 33;
inline constexpr std::uint32_t imageFormatWord = 0x00010003;
inline constexpr std::uint32_t imageMagic = 0x5D4A98B3;
// Bytes of framing around the heap bytes: 8 before, 8 after.
inline constexpr std::size_t imageFramingBytes = 16;

// Feeds [size] bytes to a running CRC-32 (the standard reflected 0xEDB88320
// polynomial, preset and final inversion); start with crc = 0.
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// The image bytes of the current heap with [root] as its root Ref.
std::vector<std::uint8_t> buildImage(Ref root);

} // namespace tarvex
