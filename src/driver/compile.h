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
//
// [pinnedBytes] is for tests that run a script in a heap with less room:
// from 2 on, an object of that many bytes (an even number) is created first,
// below the two maps, and held until the script is compiled, taking that
// much of the object area and one handle slot from the rest of the run. The
// compiler itself always passes 0.
CompileResult compileSource(std::streambuf* source, std::uint16_t pinnedBytes = 0);

} // namespace tarvex
