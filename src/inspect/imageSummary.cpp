/*
 * Boils an inspection down to a few size figures and words them as one line; the caller supplies
 * the largest routine's name, as an inspection holds only addresses.
 */
#include "inspect/imageSummary.h"

#include "heap/heap.h"
#include "heap/imageFormat.h"

namespace tarvex {

ImageSummary summarizeImage(const ImageInspection& inspection)
{
    ImageSummary summary;
    summary.imageBytes = inspection.framing.length;
    // A file shorter than the framing counts as 0, since the unsigned subtraction would wrap; 78
    // bytes give 78 - 48 = 30.
    summary.heapBytes = inspection.framing.length >= imageFramingBytes ? inspection.framing.length - imageFramingBytes : 0;
    summary.routines = inspection.routines.size();
    for (std::uint16_t routine : inspection.routines) {
        std::size_t size = routineCodeSize(inspection, routine);
        // Strictly greater, so among equally large routines the one at the lowest address stays.
        if (size > summary.largestCodeBytes) {
            summary.largestCodeBytes = size;
            summary.largestRoutine = routine;
        }
    }
    return summary;
}

std::string heapShareText(std::size_t bytes)
{
    // Adding half the divisor rounds to the nearest tenth of a percent; 125 tenths print as
    // "12.5%".
    std::size_t tenths = (bytes * 1000 + tarvex::heapBytes / 2) / tarvex::heapBytes;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
}

std::string summaryLine(const ImageSummary& summary, const std::string& largestName)
{
    std::string line = std::to_string(summary.imageBytes) + " bytes, fills " + std::to_string(summary.heapBytes) +
                       " of the " + std::to_string(tarvex::heapBytes) + " heap bytes (" +
                       heapShareText(summary.heapBytes) + "), " + std::to_string(summary.routines) +
                       (summary.routines == 1 ? " routine" : " routines");
    if (summary.routines == 0) return line;
    // Built by appending: GCC 12's optimiser reports a false overlap for "@" + std::string.
    std::string which = largestName;
    // An empty name falls back to the address, such as "@552".
    if (which.empty()) which.append("@").append(std::to_string(summary.largestRoutine));
    return line + ", largest " + which + " with " +
           std::to_string(summary.largestCodeBytes) + " code bytes";
}

} // namespace tarvex
