/*
 * Puts a device model text, or a whole script run under one, through a list of rules and gives the
 * first broken rule as a sentence, or an empty string. Fuzz bytes reach the run in two steps:
 * modelTextOf turns them into JSON that fits the script's device calls, and checkModelRun loads
 * that JSON, runs the script's image under it and judges how the run ended. The compiled image is
 * a function-local static shared by the runs, while model, output and observer are new for each
 * input. A change to the device calls in runScript needs the same change in deviceCalls, as the
 * generated entries come from that table.
 */
#include "runFuzzChecks.h"

#include "driver/compile.h"
#include "inspect/imageInspector.h"
#include "run/deviceModel.h"
#include "run/imageMachine.h"
#include "symbols/dictionary.h"

#include <cstdio>
#include <sstream>
#include <string_view>
#include <vector>

namespace tarvex::fuzz {

namespace {

using run::DeviceModel;
using run::ModelAnswer;

// The script checkModelRun runs: device calls that return a value and
// calls that do not, the core built-ins with a documented reading, a catch
// point around a raising call and a loop bounded by the answers it gets.
constexpr std::string_view runScript = R"(tries = 0
do
  tries = tries + 1
  target_erase 1, 2
  print "erased after ", tries, " tries"
  break
  catch e
  print "erase failed: ", e
loop until tries = 3
t = target_open(1, 2, 0)
print "open: ", t
id = target_getdeviceid(t)
print "id: ", id
name = sys_devicename()
print "name: ", name, " ", size(name)
a = dim(1, 2)
append a, id
push a, t
print sprint(pop(a), top(a), isarray(a), same(a, a))
b = copy(name)
print b
delay 5
n = 0
do while target_getpresent(t) = 0 and n < 20
  n = n + 1
loop
throw id
)";

// The script's device calls, and whether each returns a value.
struct DeviceCall {
    const char* name;
    bool returnsValue;
};
constexpr DeviceCall deviceCalls[] = {{"target_erase", false},      {"target_open", true},
                                      {"target_getdeviceid", true}, {"sys_devicename", true},
                                      {"target_getpresent", true},  {"delay", false}};

// The input's bytes one at a time, 0 once they run out.
class ByteSource {
public:
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // An exhausted source goes on giving 0, which picks the smallest choice where it is read: no
    // entry, a null answer, an empty list. Short input therefore still ends in a complete model
    // text.
    unsigned next() { return pos_ < size_ ? data_[pos_++] : 0u; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Writes one answer as JSON, the kind from one byte and the value from those after it. With
// returnsValue set, the bytes 1, 0, 0, 1, 0 give kind 1 and the text 256.
std::string answerText(ByteSource& bytes, bool returnsValue)
{
    unsigned kind = bytes.next() % 4;
    // A call that returns no value can only be answered by null or a raise.
    if (!returnsValue) kind = kind % 2 == 0 ? 0 : 3;
    switch (kind) {
    case 0: return "null";
    case 1: {
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n = (n << 8) | bytes.next();
        // The four bytes are read high byte first, and the cast brings in negative numbers: four
        // bytes of 255 give -1.
        return std::to_string(static_cast<std::int32_t>(n));
    }
    case 2: {
        std::string text = "\"";
        char escape[8];
        for (unsigned length = bytes.next() % 8; length > 0; --length) {
            std::snprintf(escape, sizeof escape, "\\u%04x", bytes.next());
            text += escape;
        }
        return text + "\"";
    }
    default: {
        unsigned error = bytes.next();
        // Number 0 is no error number, so that byte is used for the raise by name; 1 to 255 are
        // written as they are.
        if (error == 0) return "{\"raise\": \"targetverify\"}";
        return "{\"raise\": " + std::to_string(error) + "}";
    }
    }
}

// A script that fails to compile or to pass inspection leaves ready false, which checkModelRun
// reports as a fault of its own.
struct Image {
    bool ready = false;
    ImageInspection inspection;
};

// Compiled once: the compiler and the machine share the process-wide heap,
// and every run loads its own copy of the image's heap bytes.
const Image& runImage()
{
    static const Image image = [] {
        Image built;
        std::stringbuf source{std::string(runScript), std::ios::in | std::ios::binary};
        CompileResult result = compileSource(&source, [](std::string_view) {});
        if (result.status == 2) return built;
        built.inspection = inspectImage(result.image.data(), result.image.size());
        built.ready = built.inspection.valid();
        return built;
    }();
    return image;
}

std::string answerFault(const ModelAnswer& answer)
{
    if (answer.kind == ModelAnswer::Kind::raise && answer.error == 0) return "a raise answer with error number 0";
    if (answer.kind == ModelAnswer::Kind::bytes && answer.bytes.size() > 0xFFFF) return "a byte string too long";
    return {};
}

struct RecordCheck : run::RunObserver {
    std::string fault;
    void record(const std::string& text) override
    {
        // The size test comes first, so front and back are not called on an empty string and a
        // lone brace does not count as both ends. The first bad record is kept, cut to 80
        // characters.
        if (fault.empty() && (text.size() < 2 || text.front() != '{' || text.back() != '}'))
            fault = "a trace record that is no JSON object: " + text.substr(0, 80);
    }
};

} // namespace

std::string checkDeviceModel(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    DeviceModel model;
    std::string error;
    bool loaded = model.load(text, error);
    DeviceModel again;
    std::string againError;
    // The second load uses a fresh model, so a difference in verdict or sentence can't come from
    // what the first load left behind.
    if (again.load(text, againError) != loaded) return "a second load gives another verdict";
    if (againError != error) return "a second load gives another sentence: " + againError;
    if (!loaded) return error.empty() ? "a refusal without a sentence" : std::string{};
    if (!error.empty()) return "a model loaded with an error sentence: " + error;
    for (std::uint16_t id = 0; id < symbolCount; ++id) {
        if (model.isAssumed(id)) {
            if (!run::hasAssumption(id)) return "assumed without a reading: " + run::symbolName(id);
            if (model.hasEntry(id)) return "assumed and answered by an entry: " + run::symbolName(id);
        }
        if (!model.hasEntry(id)) continue;
        if (run::isSpecDefined(id)) return "an entry for a built-in the instruction set fixes: " + run::symbolName(id);
        // The answers one per call, then what follows them, twice over.
        for (int call = 0; call < 64; ++call) {
            const ModelAnswer* answer = model.next(id);
            if (answer == nullptr) break;
            std::string fault = answerFault(*answer);
            if (!fault.empty()) return fault + " for " + run::symbolName(id);
        }
    }
    return {};
}

// Empty input reads zeros throughout and gives {"tarvexModel": 1, "assume": [], "calls": {}}.
std::string modelTextOf(const std::uint8_t* data, std::size_t size)
{
    ByteSource bytes(data, size);
    unsigned assumed = bytes.next() | (bytes.next() << 8);
    std::string text = "{\"tarvexModel\": 1, \"assume\": [";
    const auto& readings = run::assumptions();
    bool first = true;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        // The shift is done before the mask. With assumed at 5, readings 0 and 2 are taken; a list
        // longer than 16 uses the bits again, so reading 16 goes with reading 0.
        if ((assumed >> (i % 16) & 1u) == 0) continue;
        text += first ? "\"" : ", \"";
        text += readings[i].name;
        text += "\"";
        first = false;
    }
    text += "], \"calls\": {";
    first = true;
    for (const DeviceCall& call : deviceCalls) {
        unsigned form = bytes.next() % 4;
        if (form == 0) continue;
        text += first ? "\"" : ", \"";
        text += call.name;
        text += "\": ";
        first = false;
        if (form == 1) {
            text += answerText(bytes, call.returnsValue);
        } else if (form == 2) {
            text += "{\"always\": " + answerText(bytes, call.returnsValue) + "}";
        } else {
            text += "{\"answers\": [";
            // The count, 0 to 4, is read once, before the first answer, so the bytes after it
            // belong to the answers.
            for (unsigned count = bytes.next() % 5, i = 0; i < count; ++i)
                text += (i == 0 ? "" : ", ") + answerText(bytes, call.returnsValue);
            text += "]";
            if (bytes.next() % 2 == 1) text += ", \"then\": " + answerText(bytes, call.returnsValue);
            text += "}";
        }
    }
    return text + "}}";
}

std::string checkModelRun(const std::uint8_t* data, std::size_t size)
{
    const Image& image = runImage();
    if (!image.ready) return "the built-in script does not compile to a valid image";
    DeviceModel model;
    std::string error;
    // A refused model counts as a pass here, since checkDeviceModel holds the rules for refusals.
    if (!model.load(std::string_view(reinterpret_cast<const char*>(data), size), error)) return {};
    run::RunOptions options;
    options.maxSteps = 2000;
    options.maxDepth = 20;
    std::ostringstream output;
    // Declared before the machine, which is given its address, so that it outlives the machine.
    RecordCheck records;
    run::ImageMachine machine(image.inspection.heapBytes, image.inspection.framing.root, image.inspection.routines,
                              model, options, output, &records);
    run::RunResult result = machine.run();
    switch (result.end) {
    case run::RunEnd::finished:
        if (result.notes != 0) return "finished clean with notes";
        break;
    case run::RunEnd::finishedWithNotes:
        if (result.notes == 0) return "finished with notes but none counted";
        break;
    case run::RunEnd::scriptError:
        if (result.error == 0) return "a script error numbered 0";
        break;
    case run::RunEnd::stopped:
        if (result.reason.empty()) return "stopped without a reason";
        break;
    default: return "an unknown end " + std::to_string(static_cast<int>(result.end));
    }
    if (result.steps > options.maxSteps) return "ran past the step limit";
    for (const auto& [element, cell] : machine.mainGlobals())
        if (machine.renderValue(cell).empty()) return "a global rendered empty";
    // Reported last: a broken rule about the end, the steps or the globals is told before a bad
    // trace record.
    return records.fault;
}

} // namespace tarvex::fuzz
