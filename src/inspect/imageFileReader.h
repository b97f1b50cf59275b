// Reading an image file for the inspector. The path is as hostile as the
// bytes: a folder, a device or an endless stream gives an error, never an
// exception or an unbounded read.
#pragma once

#include "heap/imageFormat.h"
#include "heap/heap.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex {

// The longest image there can be: the framing around a heap header and a full
// object area.
inline constexpr std::size_t largestImageBytes = maximumImageBytes;

struct ImageFileContents {
    std::vector<std::uint8_t> bytes;
    // Empty when the file was read; otherwise the reason, as a sentence
    // naming the file: "Cannot open image file <path>", "Cannot read image
    // file <path>" (a folder, a device, a read error) or "Image file too
    // large <path>" (more than largestImageBytes).
    std::string error;

    bool ok() const { return error.empty(); }
};

// Reads at most largestImageBytes + 1 bytes of the file at [path]. A FIFO is
// read like a file (so a pipe can feed the inspector); folders, character
// and block devices and sockets are refused before any read.
ImageFileContents readImageFile(const std::string& path);

} // namespace tarvex
