#include "check/sizeReport.h"

#include "compiler/compileObserver.h"
#include "driver/compile.h"
#include "inspect/imageInspector.h"
#include "inspect/imageSummary.h"

#include <sstream>
#include <vector>

namespace tarvex {

namespace {

struct HeardRoutineSize {
    std::string title;
    std::uint16_t codeSize = 0;
};

// Hears each routine's name and code size as the compiler finishes it.
class RoutineSizes : public CompileObserver {
public:
    void routineEnds(const RoutineEvent& event) override
    {
        std::string title = event.kind == RoutineKind::mainProgram ? "main program"
                            : event.kind == RoutineKind::function  ? "function " + std::string(event.name)
                                                                   : "procedure " + std::string(event.name);
        heard.push_back({std::move(title), event.codeSize});
    }
    std::vector<HeardRoutineSize> heard;
};

} // namespace

std::string scriptSizeLine(std::string_view source)
{
    std::istringstream input{std::string(source)};
    RoutineSizes sizes;
    CompileResult result = compileSource(input.rdbuf(), [](std::string_view) {}, &sizes);
    if (result.status == compileFailed) return {};
    ImageInspection inspection = inspectImage(result.image.data(), result.image.size());
    ImageSummary summary = summarizeImage(inspection);
    // The image holds no names: the largest routine is named when every
    // routine the script defines with that code size has one title (a
    // routine defined twice keeps its name; two different routines of the
    // same size leave the address).
    std::string name;
    for (const HeardRoutineSize& routine : sizes.heard) {
        if (routine.codeSize != summary.largestCodeBytes) continue;
        if (name.empty()) {
            name = routine.title;
        } else if (name != routine.title) {
            name.clear();
            break;
        }
    }
    return summaryLine(summary, name);
}

} // namespace tarvex
