// tarvexrun: runs an image on the desktop, with the device calls answered by
// a checked device model.
//
//   tarvexrun [options] IMAGE
//   tarvexrun --model-skeleton IMAGE
//   tarvexrun --assumptions
//   tarvexrun --dap
//   tarvexrun --help | --version
//
// Standard output carries only what the script prints (with print assumed)
// and, with --globals, the main program's globals at the end. Faults of the
// image, the model or the command line and the error line of an uncaught
// script error go to standard error. Exit status: 0 ran to the end, 1 ran to
// the end with notes, 2 could not run, 3 uncaught script error, 4 stopped by
// the simulator, 5 an expectation failed.
#include "driver/diagnostics.h"
#include "inspect/imageFileReader.h"
#include "inspect/imageInspector.h"
#include "inspect/sourceMap.h"
#include "driver/compile.h"
#include "ls/binaryStdio.h"
#include "run/debugAdapter.h"
#include "run/deviceModel.h"
#include "run/imageMachine.h"
#include "run/runTrace.h"
#include "compiler/opcodes.h"
#include "support/platform.h"
#include "symbols/dictionary.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarvex;
using namespace tarvex::run;

// Printed by --help alone; a wrong command line gets the short line from the usage lambda in
// runTool, on standard error. The defaults quoted here are plain text and do not follow
// RunOptions.
constexpr const char* usageText =
    "Usage: tarvexrun [options] IMAGE\n"
    "       tarvexrun --model-skeleton IMAGE\n"
    "       tarvexrun --assumptions\n"
    "       tarvexrun --dap\n"
    "Runs an image as the device would, with the device calls answered by a device model.\n"
    "\n"
    "  --model FILE        answer device calls from the JSON device model FILE\n"
    "  --assume NAME,...   run these core built-ins by the documented reading (docs/assumptions.md)\n"
    "  --trace FILE        write the trace as JSON lines to FILE (- for standard output)\n"
    "  --globals           print the main program's globals at the end, one a line\n"
    "  --source SCRIPT     name routines, lines and globals from SCRIPT, which must compile to IMAGE\n"
    "  --max-steps N       stop after N instructions (default 10000000)\n"
    "  --max-depth N       stop when N routine calls are active (default 1000)\n"
    "  --strict            stop at the first note (status 4)\n"
    "  --expect-text FILE  compare what the script prints with FILE (status 5 when it differs)\n"
    "  --expect-trace FILE compare the trace with FILE (status 5 when it differs)\n"
    "  --model-skeleton    print a device model listing every undefined built-in the image calls\n"
    "  --assumptions       print docs/assumptions.md, the documented readings\n"
    "  --dap               serve the Debug Adapter Protocol on standard input and output\n"
    "  -h, --help          print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Exit status: 0 ran to the end, 1 ran to the end with notes, 2 could not run, 3 uncaught script\n"
    "error, 4 stopped by the simulator, 5 an expectation failed.\n";

// Appends to the text without clearing it, so callers pass an empty string. Gives false when the
// file cannot be opened or a read breaks off; an empty file is a success.
bool readText(const std::string& path, std::string& text)
{
    std::ifstream file(pathFromUtf8(path), std::ios::binary);
    if (!file) return false;
    // A read that comes up short fails but still reports its count, so the loop tests gcount too
    // or the tail would be lost. A file of 5000 bytes gives 4096, then a failed read with 904,
    // then 0, which ends it.
    char chunk[4096];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) text.append(chunk, static_cast<std::size_t>(file.gcount()));
    // Reaching the end sets the eof and fail bits, so only the bad bit tells a real read error
    // from a normal end.
    return !file.bad();
}

// Loads and checks an image; prints its faults and gives false.
bool loadImage(const std::string& path, ImageInspection& inspection, std::vector<std::uint8_t>* bytes = nullptr)
{
    ImageFileContents file = readImageFile(path);
    if (!file.ok()) {
        std::cerr << "Error: " << file.error << std::endl;
        return false;
    }
    inspection = inspectImage(file.bytes.data(), file.bytes.size());
    // Copied before the fault check, so the caller has the bytes even when the inspection is
    // refused. mapScript later compares a compiled script with them.
    if (bytes != nullptr) *bytes = file.bytes;
    if (!inspection.valid()) {
        for (const std::string& fault : inspection.faults) std::cerr << "Fault: " << fault << "\n";
        std::cerr.flush();
        return false;
    }
    return true;
}

// The built-ins an image's routines call that the instruction set leaves
// open, in ID order.
std::set<std::uint16_t> openCalls(const ImageInspection& inspection)
{
    // A set gives the ID order and drops repeats, so a built-in called from many places is listed
    // once.
    std::set<std::uint16_t> ids;
    for (std::uint16_t routine : inspection.routines) {
        for (const ListedInstruction& ins : listRoutine(inspection, routine)) {
            // Skips an entry whose byte count is not the length its opcode calls for. The empty
            // test comes first because the length is looked up from byte 0, and the operand is
            // decoded below from these bytes.
            if (ins.bytes.empty() || ins.bytes.size() != instructionLength(ins.bytes[0])) continue;
            std::uint8_t op = ins.bytes[0];
            Group group = groupOf(op);
            if (group != Group::CALLB && group != Group::CALLB2) continue;
            std::int32_t operand = decodeOperand(op, [&ins](std::size_t offset) { return ins.bytes[offset]; });
            // The operand of this group counts from builtinHighBase, so the base is added to get
            // the built-in's ID.
            if (group == Group::CALLB2) operand += builtinHighBase;
            // The range is checked while the value is still 32 bits wide. After the cast below,
            // 65541 would pass for ID 5 and a negative operand for a high ID.
            if (operand < 0 || operand >= symbolCount) continue;
            if (!isSpecDefined(static_cast<std::uint16_t>(operand))) ids.insert(static_cast<std::uint16_t>(operand));
        }
    }
    return ids;
}

// Writes the JSON by hand and gives the exit status: 2 when loadImage refused the image and has
// printed why, otherwise 0, even when the image has no open calls.
int modelSkeleton(const std::string& path)
{
    ImageInspection inspection;
    if (!loadImage(path, inspection)) return 2;
    std::set<std::uint16_t> ids = openCalls(inspection);
    std::cout << "{\n  \"tarvexModel\": 1,\n  \"calls\": {";
    // Chooses the separators: the first entry follows a bare line break, later ones a comma and a
    // line break. If it is still true at the end, nothing was listed and the object closes on its
    // own line as "calls": {}.
    bool first = true;
    for (std::uint16_t id : ids) {
        SymbolAttributes a = symbolAttributes(id);
        std::cout << (first ? "\n" : ",\n") << "    " << jsonString(symbolName(id)) << ": {\"arguments\": ";
        if (a.hasVariableArguments()) std::cout << "\"any\"";
        else std::cout << static_cast<unsigned>(a.argumentCount());
        // The placeholder answer fits the kind of call: 0 for a built-in that returns a value,
        // null for one that does not.
        std::cout << ", \"always\": " << (a.returnsValue() ? "0" : "null") << "}";
        first = false;
    }
    std::cout << (first ? "}\n}\n" : "\n  }\n}\n");
    return 0;
}

// Writes each trace record to the trace file and, for --expect-trace, to a
// copy kept for the comparison.
class TraceFile : public RunObserver {
public:
    // Not owned. runTool points it at standard output or at its own trace file, which must outlive
    // the run; null means no trace is written out.
    std::ostream* out = nullptr;
    std::ostringstream kept;
    // Set for --expect-trace only, so that a long trace is not held in memory without need.
    bool keep = false;
    void record(const std::string& jsonObject) override
    {
        // Both copies get the same bytes, one object a line ended by a single LF, so a file
        // written by --trace can serve later as the one --expect-trace compares with.
        if (out != nullptr) *out << jsonObject << '\n';
        if (keep) kept << jsonObject << '\n';
    }
};

// What the script told about the image (--source): its routines as the
// compiler heard them, matched to the image's routines.
struct ScriptMap {
    // Owns the routines that the pointers in the map below refer to. Changing this vector after
    // the match, or copying the struct and dropping the first one, would leave those pointers
    // dangling.
    std::vector<HeardRoutine> heard;
    // Keyed by the same routine number a CodePlace carries. It stays empty without --source, and
    // lookups then fall back to numbers.
    std::map<std::uint16_t, const HeardRoutine*> routines;
    bool known = false;
};

// Names a place for the error lines. Without a matching script routine it gives the raw position,
// such as "routine @120 offset 7"; with one, the routine's title and, where known, the line.
std::string placeText(const CodePlace& place, const ScriptMap& map)
{
    auto found = map.routines.find(place.routine);
    if (found == map.routines.end())
        return "routine @" + std::to_string(place.routine) + " offset " + std::to_string(place.offset);
    std::string text = routineTitle(*found->second);
    std::uint32_t line = sourceLineAt(*found->second, place.offset);
    if (line != 0) text += ", line " + std::to_string(line);
    return text;
}

// Compiles [scriptPath] in this process and maps it onto the image when it
// gives exactly the image's bytes; otherwise says why and gives false.
bool mapScript(const std::string& scriptPath, const std::vector<std::uint8_t>& image, const ImageInspection& inspection,
               ScriptMap& map)
{
    std::string script;
    if (!readText(scriptPath, script)) {
        std::cerr << "Error: Cannot open source file " << scriptPath << std::endl;
        return false;
    }
    std::stringbuf buffer(script, std::ios::in);
    // The callback gets a view of each line, so the text is copied here. If the compile fails, the
    // last line is the one quoted in the error.
    std::vector<std::string> diagnostics;
    ListingRecorder recorder;
    CompileResult result =
        compileSource(&buffer, [&](std::string_view line) { diagnostics.emplace_back(line); }, &recorder);
    if (result.status == compileFailed) {
        std::cerr << "Error: " << scriptPath << " does not compile"
                  << (diagnostics.empty() ? std::string() : " (" + diagnostics.back() + ")") << std::endl;
        return false;
    }
    // Only an exact match is accepted: the line and routine tables are looked up by offsets in the
    // image, and a single shifted byte could make them name the wrong place.
    if (result.image != image) {
        // The search stops at the shorter length. When an image of 100 bytes is the start of one
        // of 120, the first difference is reported at offset 100.
        std::size_t common = std::min(result.image.size(), image.size());
        std::size_t first = 0;
        while (first < common && result.image[first] == image[first]) ++first;
        std::cerr << "Error: " << scriptPath << " is not the source of this image (it compiles to "
                  << result.image.size() << " bytes, the image has " << image.size()
                  << "; first difference at offset " << first << ")" << std::endl;
        return false;
    }
    // The move has to come before the match, so that the pointers refer to the vector in the map
    // and not to the recorder, which is gone when this function returns.
    map.heard = std::move(recorder.routines);
    map.routines = matchRoutines(inspection, map.heard);
    map.known = true;
    return true;
}

// The first line where [actual] and [expected] differ, as "line N: ...".
std::string firstDifference(const std::string& actual, const std::string& expected)
{
    // Meant for texts already known to differ; for equal ones it would still report a difference
    // in the line ends.
    std::istringstream a(actual), e(expected);
    std::string la, le;
    for (unsigned line = 1;; ++line) {
        bool ha = static_cast<bool>(std::getline(a, la));
        bool he = static_cast<bool>(std::getline(e, le));
        if (!ha && !he) return "line " + std::to_string(line) + ": the texts differ in their line ends";
        if (ha != he || la != le)
            return "line " + std::to_string(line) + ": expected " + (he ? jsonBytes(le) : "(end)") + ", got " +
                   (ha ? jsonBytes(la) : "(end)");
    }
}

// tarvexrun --dap: one debug session over standard input and output. The
// input is read on a thread of its own; once the session is over the
// process ends at once rather than wait for that read to return.
[[noreturn]] void serveDebugAdapter()
{
    ls::useBinaryStandardStreams();
    // Never deleted, because the reading thread may still be waiting inside it when the session
    // ends.
    auto* source = new ThreadedSource(*std::cin.rdbuf());
    DebugAdapter adapter(*source, *std::cout.rdbuf());
    adapter.serve();
    // _Exit runs no destructors and flushes no streams, so both layers of standard output are
    // flushed by hand first or the last messages could be lost.
    std::cout.flush();
    std::fflush(stdout);
    std::_Exit(0);
}

// Reads the whole command line first, then loads the model, the image and the script, runs the
// machine, and reports. Each stage returns 2 on failure, so nothing runs on a partly loaded setup.
int runTool(int argc, char** argv)
{
    std::vector<std::string> arguments = commandLineArguments(argc, argv);
    RunOptions options;
    DeviceModel model;
    std::string modelPath, tracePath, expectPath, expectTracePath, imagePath, skeletonPath, sourcePath;
    std::vector<std::string> assumeNames;
    bool globals = false;
    int images = 0;
    auto usage = [](const std::string& why) {
        std::cerr << "Error: " << why << "\n" << "Usage: tarvexrun [options] IMAGE (tarvexrun --help lists them)" << std::endl;
        return 2;
    };
    // Accepts digits only, with no sign or blanks. The limit of 18 digits keeps the value below 2
    // to the 63rd, so the sum cannot overflow: "250" goes 2, 25, 250.
    auto number = [](const std::string& text, std::uint64_t& out) {
        if (text.empty() || text.size() > 18) return false;
        out = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // An option that needs a value but stands last matches none of the branches for it and
        // ends in the "missing value" error. A value is taken as it stands, which lets "--trace -"
        // through.
        bool hasValue = i + 1 < arguments.size();
        if (arg == "--help" || arg == "-h") {
            std::cout << usageText;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "tarvexrun " TARVEX_VERSION "\n";
            return 0;
        }
        if (arg == "--assumptions") {
            std::cout << assumptionsDocument();
            return 0;
        }
        if (arg == "--dap") {
            if (arguments.size() != 1) return usage("--dap takes no other option: the launch request names the script");
            serveDebugAdapter();
        }
        if (arg == "--globals") globals = true;
        else if (arg == "--strict") options.strict = true;
        else if (arg == "--model" && hasValue) modelPath = arguments[++i];
        else if (arg == "--trace" && hasValue) tracePath = arguments[++i];
        else if (arg == "--expect-text" && hasValue) expectPath = arguments[++i];
        else if (arg == "--expect-trace" && hasValue) expectTracePath = arguments[++i];
        else if (arg == "--model-skeleton" && hasValue) skeletonPath = arguments[++i];
        else if (arg == "--source" && hasValue) sourcePath = arguments[++i];
        else if (arg == "--assume" && hasValue) {
            std::string list = arguments[++i];
            std::size_t start = 0;
            // The last name ends at the list's size, which puts start one past it and ends the
            // loop. "A,,B" gives A from 0 to 1, skips the empty name at 2, and gives B from 3 to
            // 4.
            while (start <= list.size()) {
                std::size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                if (comma > start) assumeNames.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        } else if ((arg == "--max-steps" || arg == "--max-depth") && hasValue) {
            std::uint64_t n = 0;
            // Zero is refused, so both limits are at least 1.
            if (!number(arguments[++i], n) || n == 0) return usage(arg + " takes a positive number");
            if (arg == "--max-steps") options.maxSteps = n;
            else options.maxDepth = static_cast<std::size_t>(n);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage("unknown option or missing value: " + arg);
        } else {
            // A lone "-" also lands here as a file name. The count lets a second image be refused
            // below instead of silently replacing the first.
            imagePath = arg;
            ++images;
        }
    }
    if (!skeletonPath.empty()) {
        if (images != 0) return usage("--model-skeleton takes the image as its value");
        return modelSkeleton(skeletonPath);
    }
    if (images != 1) return usage("one IMAGE expected");

    if (!modelPath.empty()) {
        std::string text, error;
        if (!readText(modelPath, text)) {
            std::cerr << "Error: Cannot read device model " << modelPath << std::endl;
            return 2;
        }
        if (!model.load(text, error)) {
            std::cerr << "Error: " << modelPath << ": " << error << std::endl;
            return 2;
        }
    }
    for (const std::string& name : assumeNames) {
        std::string error;
        if (!model.assume(name, error)) {
            std::cerr << "Error: --" << error << std::endl;
            return 2;
        }
    }

    ImageInspection inspection;
    std::vector<std::uint8_t> imageBytes;
    if (!loadImage(imagePath, inspection, &imageBytes)) return 2;
    // The script is compiled before the run: the compiler and the machine
    // share the process-wide heap.
    ScriptMap map;
    if (!sourcePath.empty()) {
        if (!mapScript(sourcePath, imageBytes, inspection, map)) return 2;
        for (const auto& [address, routine] : map.routines)
            options.routineNames[address] = routine->kind == RoutineKind::mainProgram ? "main program" : routine->name;
        // Holds the map by reference, so the map must live as long as the machine can ask for
        // lines; both are locals of this function. 0 means no known line.
        options.sourceLine = [&map](const CodePlace& place) -> std::uint32_t {
            auto found = map.routines.find(place.routine);
            return found == map.routines.end() ? 0 : sourceLineAt(*found->second, place.offset);
        };
    }

    std::ofstream traceFile;
    TraceFile trace;
    trace.keep = !expectTracePath.empty();
    if (tracePath == "-") {
        trace.out = &std::cout;
    } else if (!tracePath.empty()) {
        traceFile.open(pathFromUtf8(tracePath), std::ios::binary | std::ios::trunc);
        if (!traceFile) {
            std::cerr << "Error: Cannot write trace file " << tracePath << std::endl;
            return 2;
        }
        trace.out = &traceFile;
    }
    std::string expectedTrace;
    // Read before the run, so a wrong path is reported without running the script.
    if (!expectTracePath.empty() && !readText(expectTracePath, expectedTrace)) {
        std::cerr << "Error: Cannot read expected trace " << expectTracePath << std::endl;
        return 2;
    }

    std::ostringstream captured;
    // With --expect-text everything the script prints is held back for the comparison and copied
    // to standard output after the run.
    std::ostream& output = expectPath.empty() ? static_cast<std::ostream&>(std::cout) : captured;
    ImageMachine machine(inspection.heapBytes, inspection.framing.root, inspection.routines, model, options, output,
                         &trace);
    RunResult result = machine.run();
    if (globals) {
        // Stays null without --source or when the main routine has no match; each global is then
        // printed by number.
        const HeardRoutine* main = nullptr;
        if (auto found = map.routines.find(inspection.mainRoutine); found != map.routines.end()) main = found->second;
        // Written to the same stream as the script's text, so with --expect-text the globals are
        // part of what is compared.
        for (const auto& [element, cell] : machine.mainGlobals()) {
            // Without a main routine this is an empty iterator that must not be compared; the next
            // line tests main first for that reason.
            auto named = main != nullptr ? main->globals.find(element) : std::map<std::uint16_t, std::string>::const_iterator{};
            if (main != nullptr && named != main->globals.end()) output << named->second;
            else output << "global " << element;
            output << " = " << machine.renderValue(cell) << "\n";
        }
    }
    // Flushed before anything goes to standard error, so the script's text appears ahead of the
    // messages about it.
    output.flush();
    if (traceFile.is_open()) traceFile.flush();

    // The enumerators of RunEnd serve directly as exit statuses, so their values must stay in step
    // with the list in usageText.
    int status = static_cast<int>(result.end);
    if (result.end == RunEnd::scriptError) {
        std::string name = errorNumberName(result.error);
        std::cerr << "Error: " << errorText(result.error) << " (" << static_cast<unsigned>(result.error)
                  << (name.empty() ? "" : ", " + name) << ") in " << placeText(result.place, map) << std::endl;
        // Starts at 1 because the error line above already names the innermost place.
        for (std::size_t i = 1; i < result.callStack.size(); ++i)
            std::cerr << "  called from " << placeText(result.callStack[i], map) << "\n";
    } else if (result.end == RunEnd::stopped) {
        std::cerr << "Stopped: " << result.reason << " in " << placeText(result.place, map) << std::endl;
    } else if (result.notes > 0) {
        std::cerr << "Note: " << result.notes << (result.notes == 1 ? " note" : " notes")
                  << " in this run: answers by default or open cases (the trace lists them)" << std::endl;
    }
    if (!expectPath.empty()) {
        std::string expected;
        if (!readText(expectPath, expected)) {
            std::cerr << "Error: Cannot read expected text " << expectPath << std::endl;
            return 2;
        }
        std::cout << captured.str();
        std::cout.flush();
        // A failed comparison returns 5 whatever the run's own status was, so it hides a 3 or 4;
        // the message for that end is already printed. The text is compared before the trace, and
        // only the first mismatch is reported.
        if (captured.str() != expected) {
            std::cerr << "Expectation failed: " << expectPath << ", " << firstDifference(captured.str(), expected)
                      << std::endl;
            return 5;
        }
    }
    if (!expectTracePath.empty() && trace.kept.str() != expectedTrace) {
        std::cerr << "Expectation failed: " << expectTracePath << ", "
                  << firstDifference(trace.kept.str(), expectedTrace) << std::endl;
        return 5;
    }
    return status;
}

} // namespace

// An exception that escapes runTool becomes status 2, the same as an image that could not be run.
int main(int argc, char** argv)
{
    try {
        return runTool(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "Error: Internal failure (" << failure.what() << ")" << std::endl;
    } catch (...) {
        std::cerr << "Error: Internal failure" << std::endl;
    }
    return 2;
}
