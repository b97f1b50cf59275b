// One compilation as a library call: the phases of a run from a source
// stream to the image bytes. Diagnostics go through the diagnostic sink as
// they arise; the caller writes the image.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

namespace tarvex {

struct CompileResult {
    // 0 success, 1 success with warnings, 2 error (no image).
    std::uint8_t status = 0;
    // The image bytes; empty when status is 2.
    std::vector<std::uint8_t> image;
};

// Runs one compilation of the script read from [source] (null reads as an
// empty input): heap, maps, header check, compile, final compaction, image.
CompileResult compileSource(std::streambuf* source);

} // namespace tarvex
