// The playground's interface to the libraries, compiled to WebAssembly: four
// calls that take the script's bytes (and a device model's text) and give
// their answer as one JSON text, which the page and the node tests read.
//
//   tarvex_compile(script, n)            {"status", "lines", "imageBytes", "heapBytes", "heapShare", "sizeLine"};
//                                        the image's bytes and the lines' exact bytes (each line and
//                                        a line feed) stay in tarvex_image_* and tarvex_lines_*
//   tarvex_check(script, n)              {"findings": [{"line", "column", "severity", "code", "message"}, ...]}
//   tarvex_listing(script, n, name)      {"status", "text"}: the annotated listing of the script's image
//   tarvex_run(script, n, model, max)    {"status", "output", "message", "trace", "traceRecords", ...};
//                                        what the script printed, as bytes, stays in tarvex_output_*
//
// The script is taken as bytes with their count, so that any file, a byte 0
// or bytes that are not UTF-8 included, compiles as the native compiler reads
// it. Texts in the JSON answers are UTF-8, with a byte outside UTF-8 written as
// the character of that number.
//
// Each call compiles in the process-wide heap as the native programs do, so
// the answers are the native programs' answers: the same lines, the same
// image bytes, the same findings and listing, the same run. A returned text
// stays valid until the next call.
#include "check/scriptCheck.h"
#include "check/sizeReport.h"
#include "compiler/compileObserver.h"
#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "inspect/annotatedListing.h"
#include "inspect/imageInspector.h"
#include "inspect/imageSummary.h"
#include "inspect/sourceMap.h"
#include "run/deviceModel.h"
#include "run/imageMachine.h"
#include "support/jsonText.h"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tarvex;

// The answer of the last call, and the image of the last compile.
std::string answer;
std::vector<std::uint8_t> lastImage;
std::string lastLines;
std::string lastOutput;

// The trace records a run keeps for the page; the count of all is told.
constexpr std::size_t keptTraceRecords = 2000;

const char* give(std::string text)
{
    answer = std::move(text);
    return answer.c_str();
}

std::string jsonList(const std::vector<std::string>& texts)
{
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) out += (i == 0 ? "" : ",") + jsonText(texts[i]);
    return out + "]";
}

// One compile of [script]: its status, its lines and its image.
struct Compiled {
    CompileResult result;
    std::vector<std::string> lines;
};

Compiled compileScript(std::string_view script, CompileObserver* observer = nullptr)
{
    Compiled compiled;
    std::string copy(script);
    std::stringbuf buffer(copy, std::ios::in);
    compiled.result = compileSource(
        &buffer, [&compiled](std::string_view line) { compiled.lines.emplace_back(line); }, observer);
    return compiled;
}

// Where a run stood, named from the script: "function f(a), line 4".
std::string placeText(const run::CodePlace& place, const std::map<std::uint16_t, const HeardRoutine*>& routines)
{
    auto found = routines.find(place.routine);
    if (found == routines.end())
        return "routine @" + std::to_string(place.routine) + " offset " + std::to_string(place.offset);
    std::string text = routineTitle(*found->second);
    std::uint32_t line = sourceLineAt(*found->second, place.offset);
    if (line != 0) text += ", line " + std::to_string(line);
    return text;
}

// Keeps the first records of a run's trace and counts them all.
class KeptTrace : public run::RunObserver {
public:
    std::vector<std::string> records;
    std::size_t total = 0;
    void record(const std::string& jsonObject) override
    {
        ++total;
        if (records.size() < keptTraceRecords) records.push_back(jsonObject);
    }
};

} // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* tarvex_compile(const char* data, std::size_t length)
{
    std::string_view script(data, length);
    Compiled compiled = compileScript(script);
    lastImage = compiled.result.image;
    lastLines.clear();
    for (const std::string& line : compiled.lines) lastLines += line + "\n";
    std::string out = "{\"status\":" + std::to_string(static_cast<int>(compiled.result.status)) +
                      ",\"lines\":" + jsonList(compiled.lines) + ",\"imageBytes\":" + std::to_string(lastImage.size());
    if (!lastImage.empty()) {
        ImageInspection inspection = inspectImage(lastImage.data(), lastImage.size());
        if (inspection.valid()) {
            ImageSummary summary = summarizeImage(inspection);
            out += ",\"heapBytes\":" + std::to_string(summary.heapBytes) +
                   ",\"heapShare\":" + jsonText(heapShareText(summary.heapBytes)) +
                   ",\"sizeLine\":" + jsonText(scriptSizeLine(script));
        }
    }
    return give(out + "}");
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* tarvex_image_data() { return lastImage.data(); }

EMSCRIPTEN_KEEPALIVE std::size_t tarvex_image_size() { return lastImage.size(); }

EMSCRIPTEN_KEEPALIVE const char* tarvex_lines_data() { return lastLines.data(); }

EMSCRIPTEN_KEEPALIVE std::size_t tarvex_lines_size() { return lastLines.size(); }

EMSCRIPTEN_KEEPALIVE const char* tarvex_output_data() { return lastOutput.data(); }

EMSCRIPTEN_KEEPALIVE std::size_t tarvex_output_size() { return lastOutput.size(); }

EMSCRIPTEN_KEEPALIVE const char* tarvex_check(const char* data, std::size_t length)
{
    std::string_view script(data, length);
    std::string out = "{\"findings\":[";
    bool first = true;
    for (const Finding& f : checkScript(script)) {
        out += std::string(first ? "" : ",") + "{\"line\":" + std::to_string(f.line) +
               ",\"column\":" + std::to_string(f.column) + ",\"severity\":\"" +
               (f.severity == Severity::error ? "error" : "warning") + "\",\"code\":" + jsonText(f.code) +
               ",\"message\":" + jsonText(f.message) + "}";
        first = false;
    }
    return give(out + "]}");
}

EMSCRIPTEN_KEEPALIVE const char* tarvex_listing(const char* data, std::size_t length, const char* scriptName)
{
    std::string_view script(data, length);
    Compiled compiled = compileScript(script);
    if (compiled.result.status == compileFailed) {
        std::string text = "No listing: the script does not compile";
        if (!compiled.lines.empty()) text += " (" + compiled.lines.back() + ")";
        return give("{\"status\":2,\"text\":" + jsonText(text + "\n") + "}");
    }
    std::ostringstream listing;
    const std::vector<std::uint8_t>& image = compiled.result.image;
    int status = dumpAnnotatedImage(image.data(), image.size(), script, scriptName, listing);
    return give("{\"status\":" + std::to_string(status) + ",\"text\":" + jsonText(listing.str()) + "}");
}

// Runs the script's image as tarvexrun --source does, with the device model
// [modelText] (empty: no model) and at most [maxSteps] instructions (0: the
// simulator's default).
EMSCRIPTEN_KEEPALIVE const char* tarvex_run(const char* data, std::size_t length, const char* modelText,
                                             double maxSteps)
{
    std::string_view script(data, length);
    lastOutput.clear();
    run::DeviceModel model;
    std::string modelError;
    if (modelText[0] != '\0' && !model.load(modelText, modelError))
        return give("{\"status\":2,\"output\":\"\",\"message\":" + jsonText("Error: model: " + modelError) +
                    ",\"trace\":[],\"traceRecords\":0}");

    ListingRecorder recorder;
    Compiled compiled = compileScript(script, &recorder);
    if (compiled.result.status == compileFailed) {
        std::string message = "Error: the script does not compile";
        if (!compiled.lines.empty()) message += " (" + compiled.lines.back() + ")";
        return give("{\"status\":2,\"output\":\"\",\"message\":" + jsonText(message) + ",\"trace\":[],\"traceRecords\":0}");
    }
    const std::vector<std::uint8_t>& image = compiled.result.image;
    ImageInspection inspection = inspectImage(image.data(), image.size());
    if (!inspection.valid()) {
        std::string message = "Error: the image is not valid";
        for (const std::string& fault : inspection.faults) message += "\nFault: " + fault;
        return give("{\"status\":2,\"output\":\"\",\"message\":" + jsonText(message) + ",\"trace\":[],\"traceRecords\":0}");
    }

    std::map<std::uint16_t, const HeardRoutine*> routines = matchRoutines(inspection, recorder.routines);
    run::RunOptions options;
    if (maxSteps >= 1) options.maxSteps = static_cast<std::uint64_t>(maxSteps);
    for (const auto& [address, routine] : routines)
        options.routineNames[address] = routine->kind == RoutineKind::mainProgram ? "main program" : routine->name;
    options.sourceLine = [&routines](const run::CodePlace& place) -> std::uint32_t {
        auto found = routines.find(place.routine);
        return found == routines.end() ? 0 : sourceLineAt(*found->second, place.offset);
    };

    std::ostringstream output;
    KeptTrace trace;
    run::ImageMachine machine(inspection.heapBytes, inspection.framing.root, inspection.routines, model, options,
                              output, &trace);
    run::RunResult result = machine.run();
    lastOutput = output.str();

    std::string message;
    if (result.end == run::RunEnd::scriptError) {
        std::string name = run::errorNumberName(result.error);
        message = std::string("Error: ") + errorText(result.error) + " (" + std::to_string(result.error) +
                  (name.empty() ? "" : ", " + name) + ") in " + placeText(result.place, routines);
        for (std::size_t i = 1; i < result.callStack.size(); ++i)
            message += "\n  called from " + placeText(result.callStack[i], routines);
    } else if (result.end == run::RunEnd::stopped) {
        message = "Stopped: " + result.reason + " in " + placeText(result.place, routines);
    } else if (result.notes > 0) {
        message = "Note: " + std::to_string(result.notes) + (result.notes == 1 ? " note" : " notes") +
                  " in this run: answers by default or open cases (the trace lists them)";
    }
    std::string traceJson = "[";
    for (std::size_t i = 0; i < trace.records.size(); ++i) traceJson += (i == 0 ? "" : ",") + trace.records[i];
    traceJson += "]";
    return give("{\"status\":" + std::to_string(static_cast<int>(result.end)) + ",\"output\":" +
                jsonText(output.str()) + ",\"message\":" + jsonText(message) + ",\"trace\":" + traceJson +
                ",\"traceRecords\":" + std::to_string(trace.total) + ",\"steps\":" + std::to_string(result.steps) +
                ",\"calls\":" + std::to_string(result.calls) + ",\"notes\":" + std::to_string(result.notes) + "}");
}

} // extern "C"
