// One compilation as a library call: the phases of a run from a source
// stream to the image bytes. Diagnostics go to the caller's sink as they
// arise; the caller writes the image.
#pragma once

#include "compiler/compileObserver.h"
#include "driver/diagnostics.h"

#include <cstdint>
#include <streambuf>
#include <vector>

namespace tarvex {

// The outcome of a run, which is also the program's exit status.
enum CompileStatus : std::uint8_t {
    compiledClean = 0,
    compiledWithWarnings = 1,
    compileFailed = 2,
};

struct CompileResult {
    CompileStatus status = compiledClean;
    // The image bytes; empty when the compile failed.
    std::vector<std::uint8_t> image;
};

// Runs one compilation of the script read from [source] (null reads as an
// empty input): heap, maps, header check, compile, final compaction, image.
// Every diagnostic line goes to [diagnostics] the moment it arises. An
// [observer] hears what the compiler sees (compiler/compileObserver.h); it
// changes neither the lines nor the image.
//
// [pinnedBytes] is for tests that run a script in a heap with less room:
// from 2 on, an object of that many bytes (an even number) is created first,
// below the two maps, and held until the script is compiled, taking that
// much of the object area and one handle slot from the rest of the run. The
// compiler itself always passes 0.
CompileResult compileSource(std::streambuf* source, const DiagnosticSink& diagnostics = standardOutputSink(),
                            CompileObserver* observer = nullptr, std::uint16_t pinnedBytes = 0);

} // namespace tarvex
