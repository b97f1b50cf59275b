// The image machine behind tarvexrun: loads a checked image as the heap and
// executes its bytecode from the root routine, as the device does.
//
// The operand stack, the locals and the routine of every active call live in
// one Cell array in the heap (held by a handle slot), so that every
// collection keeps them current; native code holds only stack indices and
// code offsets. The array's count is its capacity (it doubles when full and
// never shrinks; elements above the top hold 0) and its elements are read
// and written in place. Frames look like this in that array:
//
//   [routine] [param 0 .. param p-1] [local 0 .. local l-1] [operands ...]
//    base      base + 1 ...
//
// Each routine's code is decoded once, on its first call, into native
// instructions kept by the routine's place in the image's routine table (not
// by its address, which collections change); a routine outside the table,
// and every routine once the script has written into a routine's code, are
// decoded from the heap at each step.
//
// Operators, array builders, element reads and the named constants go
// through the compiler's own dispatcher (computeBuiltin), integer operators
// and small-index element reads by a fast path to the same functions and
// the same allocations; every other
// built-in is answered by the device model, an opted-in reading
// (deviceModel.h) or the default, and the trace says which.
#pragma once

#include "run/deviceModel.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvex::run {

// How a run ended; the values are tarvexrun's exit statuses.
enum class RunEnd : int {
    finished = 0,
    finishedWithNotes = 1,
    scriptError = 3,
    stopped = 4,
};

// Where the machine stood: the routine (its address in the image) and the
// offset of an instruction in its code.
struct CodePlace {
    std::uint16_t routine = 0;
    std::uint16_t offset = 0;
};

class ImageMachine;

// An error the machine has just raised, as a debugger sees it before any
// catch point takes it.
struct RaisedError {
    std::uint8_t error = 0;
    // A catch point of the failing routine or of a caller will take it.
    bool caught = false;
    // The device call that raised it ("name(arguments)") with where its
    // answer came from, or empty when an instruction raised it.
    std::string call;
    std::string callSource;
};

// A debugger driving the run: asked before every instruction and when an
// error is raised, with the machine's state readable through [machine]
// (frames(), renderValue(), elementsOf(), mainGlobals()) for the duration of
// the call. Returning false ends the run (stopped).
class StepController {
public:
    virtual ~StepController() = default;
    // [next] is the instruction about to run, [depth] the active calls.
    virtual bool beforeInstruction(const ImageMachine& machine, const CodePlace& next, std::size_t depth) = 0;
    virtual bool errorRaised(const ImageMachine& machine, const RaisedError& error) = 0;
};

// One active call as a debugger shows it: where it stands (the instruction
// about to run in the innermost frame, the call in the others) and the
// Cells of its local slots, parameters first.
struct FrameView {
    CodePlace place;
    std::vector<std::uint16_t> locals;
};

// One element of an array: its value as text and, for an element that is
// itself an array with elements to show, its Cell.
struct ElementView {
    std::string text;
    std::uint16_t cell = 0;
    bool hasElements = false;
};

struct RunOptions {
    std::uint64_t maxSteps = 10'000'000;
    // Active calls of script routines, the main program included.
    std::size_t maxDepth = 1000;
    // Every note stops the run (status 4).
    bool strict = false;
    // With the script known (--source): the names of the image's routines
    // by address, and the source line of a place (0 when unknown).
    std::map<std::uint16_t, std::string> routineNames;
    std::function<std::uint32_t(const CodePlace&)> sourceLine;
    // A debugger, or none (the run loop then only tests this pointer).
    StepController* controller = nullptr;
};

struct RunResult {
    RunEnd end = RunEnd::finished;
    // The uncaught error, or the reason the simulator stopped.
    std::uint8_t error = 0;
    std::string reason;
    CodePlace place;
    // The call stack at the end (innermost first) when an error stopped it.
    std::vector<CodePlace> callStack;
    std::uint64_t steps = 0;
    std::uint64_t calls = 0;
    std::size_t peakDepth = 0;
    std::size_t notes = 0;
    // Collections of the heap during the run.
    std::uint64_t collections = 0;
};

// Receives what a run does, in order. Every text is one JSON object.
struct RunObserver {
    virtual ~RunObserver() = default;
    virtual void record(const std::string& /*jsonObject*/) {}
};

class ImageMachine {
public:
    // Loads the heap bytes of a valid image (from address 512 on) with the
    // root in handle slot [root]; [routines] are the image's routine
    // addresses (the inspector's list), for naming them in reports.
    ImageMachine(const std::vector<std::uint8_t>& heapBytes, std::uint16_t root,
                 const std::vector<std::uint16_t>& routines, DeviceModel& model, const RunOptions& options,
                 std::ostream& output, RunObserver* observer);

    RunResult run();

    // A value as --globals and the trace show it.
    std::string renderValue(std::uint16_t cell) const;

    // The Cells of the main program's global boxes as (element index, Cell)
    // once the run has ended.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> mainGlobals() const;

    // While a StepController is asked: the active calls, innermost first.
    std::vector<FrameView> frames() const;
    // Whether [cell] is an array whose elements can be listed (routines are
    // shown by name, not by element), and its elements.
    bool hasElements(std::uint16_t cell) const;
    std::vector<ElementView> elementsOf(std::uint16_t cell) const;

    ~ImageMachine();
    ImageMachine(const ImageMachine&) = delete;
    ImageMachine& operator=(const ImageMachine&) = delete;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvex::run
