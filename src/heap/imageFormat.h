// The image format: the compacted heap framed by a version, a format word,
// the root Ref, a magic number and a CRC-32. The writer is here; the
// inspector reads images with its own bounds-checked reads but takes every
// constant of the format from this file.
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
// Offsets of the framing fields, and the heap bytes (from address 512) after
// them.
inline constexpr std::size_t imageVersionOffset = 0;
inline constexpr std::size_t imageFormatWordOffset = 2;
inline constexpr std::size_t imageRootOffset = 6;
inline constexpr std::size_t imageHeapOffset = 8;
// The heap header (freeHandleHead, heapUsed, errorCode, 13 handle slots)
// comes before the objects in the heap bytes.
inline constexpr std::size_t heapHeaderBytes = objectAreaStart - heapBase;
// The magic and the CRC-32 after the heap bytes.
inline constexpr std::size_t imageTrailerBytes = 8;
// Bytes of framing around the heap bytes: 8 before, 8 after.
inline constexpr std::size_t imageFramingBytes = imageHeapOffset + imageTrailerBytes;
// The smallest image: framing and the heap header, no objects.
inline constexpr std::size_t minimumImageBytes = imageFramingBytes + heapHeaderBytes;
// The largest image: a full object area.
inline constexpr std::size_t maximumImageBytes = minimumImageBytes + objectAreaLimit;
// An image of heapUsed U has this many bytes.
constexpr std::size_t imageSizeFor(std::uint16_t heapUsedBytes) { return minimumImageBytes + heapUsedBytes; }
static_assert(minimumImageBytes == 48 && heapHeaderBytes == 32);

// Feeds [size] bytes to a running CRC-32 (the standard reflected 0xEDB88320
// polynomial, preset and final inversion); start with crc = 0.
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// The image bytes of the current heap with [root] as its root Ref.
std::vector<std::uint8_t> buildImage(Ref root);

} // namespace tarvex
