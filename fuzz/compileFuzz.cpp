// libFuzzer target: arbitrary bytes as a script. Every run must end in status
// 0, 1 or 2 with well-formed output; an error prints exactly one error line
// and no image; every image written passes the image inspector's checks.
//
//   CXX=clang++ cmake -S . -B build/fuzz -DTARVEX_BUILD_FUZZ=ON -DTARVEX_BUILD_TESTS=OFF -DTARVEX_SANITIZE=ON
//   cmake --build build/fuzz --target compileFuzz && build/fuzz/compileFuzz CORPUS_DIR -max_total_time=60
#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "inspect/imageInspector.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> lines;
    std::stringbuf source(std::string(reinterpret_cast<const char*>(data), size), std::ios::in | std::ios::binary);
    tarvex::CompileResult result =
        tarvex::compileSource(&source, [&lines](std::string_view line) { lines.emplace_back(line); });

    std::size_t warnings = lines.size();
    if (result.status == 2) {
        if (lines.empty() || !startsWith(lines.back(), "Error: ")) fail("error without an error line", "");
        if (!result.image.empty()) fail("image written after an error", lines.back());
        --warnings;
    } else if (result.status > 2) {
        fail("bad status", std::to_string(result.status));
    }
    for (std::size_t i = 0; i < warnings; ++i) {
        if (!startsWith(lines[i], "Warning: ")) fail("unexpected output line", lines[i]);
    }
    if ((result.status == 1) != (result.status != 2 && warnings > 0)) fail("status does not match the warnings", "");
    if (result.status != 2) {
        tarvex::ImageInspection inspection = tarvex::inspectImage(result.image.data(), result.image.size());
        if (!inspection.valid()) fail("invalid image", inspection.faults.front());
    }
    return 0;
}
