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

    ~ImageMachine();
    ImageMachine(const ImageMachine&) = delete;
    ImageMachine& operator=(const ImageMachine&) = delete;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarvex::run
