// Heap exhaustion at every point: a script compiled with K bytes of the
// object area taken before its own work, for every even K up to the whole
// area. As K grows, collections come at other points, then the heap runs out
// at every allocation of the compilation in turn; every run must still end
// in a valid image or in one clean "Out of memory" or "Root stack overflow"
// line, with the heap consistent.
//
// A run with a nearly full heap collects at almost every allocation, so the
// sweep is costly: optimised builds take every even K; Debug and sanitizer
// builds (an order of magnitude slower) take every even K in the top window
// of the area, where these small scripts run out of room, and every 256th
// byte below it.
#include "heap/heap.h"
#include "heap/heapCheck.h"
#include "inspect/imageInspector.h"
#include "support/compileHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

using namespace tarvex;
using namespace tarvex::testing;

std::string readSource(const std::string& relative)
{
    std::ifstream in(std::string(TARVEX_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What is wrong with one run, or an empty string.
std::string faultOf(const Compilation& run)
{
    static const std::regex cleanError("Error: (Out of memory|Root stack overflow) in Line -?[0-9]+");
    std::string why;
    if (!verifyHeap(&why)) return "heap: " + why;
    std::size_t warnings = run.lines.size();
    if (run.status == 2) {
        if (run.lines.empty() || !std::regex_match(run.lines.back(), cleanError))
            return "not a clean error: " + (run.lines.empty() ? std::string("no line") : run.lines.back());
        if (!run.image.empty()) return "an image after an error";
        --warnings;
    } else if (run.status > 2) {
        return "status " + std::to_string(run.status);
    }
    for (std::size_t i = 0; i < warnings; ++i) {
        if (run.lines[i].rfind("Warning: ", 0) != 0) return "unexpected line: " + run.lines[i];
    }
    if (run.status == 2) return {};
    if (run.status != (warnings > 0 ? 1 : 0)) return "status does not match the warnings";
    ImageInspection inspection = inspectImage(run.image.data(), run.image.size());
    if (!inspection.valid()) return "invalid image: " + inspection.faults.front();
    if (ImageView(run.image).freeHandles() != 12) return "a handle slot leaked";
    return {};
}

#ifdef NDEBUG
constexpr std::uint32_t strideBelowWindow = 2;
#else
constexpr std::uint32_t strideBelowWindow = 256;
#endif
constexpr std::uint32_t windowBytes = 2048;
constexpr std::uint32_t windowStart = objectAreaLimit - windowBytes;

class HeapExhaustion : public ::testing::TestWithParam<const char*> {};

TEST_P(HeapExhaustion, EveryPointEndsCleanly)
{
    const std::string script = readSource(GetParam());
    ASSERT_FALSE(script.empty());
    const Compilation plain = compileText(script);
    ASSERT_NE(plain.status, 2) << (plain.lines.empty() ? "" : plain.lines.back());

    int faults = 0;
    std::uint32_t largestCompiling = 0;
    std::uint32_t smallestFailing = objectAreaLimit + 1;
    for (std::uint32_t pinned = 0; pinned <= objectAreaLimit && faults < 5;
         pinned += pinned < windowStart ? strideBelowWindow : 2) {
        Compilation run = compileText(script, nullptr, static_cast<std::uint16_t>(pinned));
        std::string fault = faultOf(run);
        if (!fault.empty()) {
            ++faults;
            ADD_FAILURE() << "with " << pinned << " bytes pinned: " << fault;
        }
        if (run.status != 2) largestCompiling = pinned;
        else if (pinned < smallestFailing) smallestFailing = pinned;
    }
    // The sweep crossed the point where the script stops fitting, inside
    // the window: it compiled with a pinned object, and failed from some
    // size on.
    EXPECT_GT(largestCompiling, windowStart);
    EXPECT_GT(smallestFailing, windowStart);
    EXPECT_LT(smallestFailing, objectAreaLimit);
}

INSTANTIATE_TEST_SUITE_P(Scripts, HeapExhaustion,
                         ::testing::Values("examples/RUN_V07.BAS", "tests/scripts/programs/area_table.bas",
                                           "tests/scripts/programs/warnings_before_definitions.bas",
                                           "tests/scripts/expressions/fold_builtins.bas"));

} // namespace
