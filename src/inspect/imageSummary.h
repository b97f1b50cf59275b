// The one-line size summary of an image (tarvexdump --summary, tarvexcheck
// --size): how many bytes the file has, how much of the device's heap the
// image fills when the device loads it, how many routines it holds and
// which one has the most code.
//
//   1234 bytes, fills 1218 of the 64512 heap bytes (1.9%), 3 routines, largest @552 with 300 code bytes
//
// The heap part of an image is the 32-byte heap header and the objects: the
// file less its 8 bytes in front and its 8 bytes of magic and checksum.
#pragma once

#include "inspect/imageInspector.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex {

struct ImageSummary {
    std::size_t imageBytes = 0;
    std::size_t heapBytes = 0;           // of the device's 64512
    std::size_t routines = 0;
    std::uint16_t largestRoutine = 0;    // its address; the first one of that size
    std::size_t largestCodeBytes = 0;    // its code buffer's byte count
};

// The summary of an inspected image; meaningful for a valid one only.
ImageSummary summarizeImage(const ImageInspection& inspection);

// The share of the device's heap that [bytes] fill, with one decimal,
// rounded half up: 1218 bytes give "1.9%".
std::string heapShareText(std::size_t bytes);

// The summary line without a file name; [largestName] names the largest
// routine ("main program", "function square") instead of its address when
// not empty.
std::string summaryLine(const ImageSummary& summary, const std::string& largestName = {});

} // namespace tarvex
