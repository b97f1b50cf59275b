/*
 * Lets an editor drive one script through the Debug Adapter Protocol. Framed JSON requests come
 * from a message source, go through handle and dispatch, and leave as responses and events on the
 * output stream. Once launch has compiled the script and configurationDone has arrived, serve runs
 * it on an ImageMachine, which calls back into the session before instructions and on errors.
 * Those callbacks poll for requests and may enter pause, a nested loop that answers requests until
 * one resumes or ends the run. Frames and variable references hold only inside that loop.
 */
#include "run/debugAdapter.h"

#include "compiler/opcodes.h"
#include "driver/compile.h"
#include "driver/diagnostics.h"
#include "inspect/imageFileReader.h"
#include "inspect/imageInspector.h"
#include "inspect/sourceMap.h"
#include "run/deviceModel.h"
#include "run/jsonValue.h"
#include "run/runTrace.h"
#include "support/platform.h"
#include "symbols/symbolIds.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

namespace tarvex::run {

using ls::FramedMessage;

// False means the input has ended. A malformed message still returns true, with its status set, so
// that the caller can report it and read on.
bool DirectSource::wait(FramedMessage& message)
{
    message = reader_.next();
    return message.status != FramedMessage::Status::endOfInput;
}

// The thread starts while the object is still being built, so the mutex, queue and flags that
// readAll uses have to be declared ahead of reader_ in the class. The stream buffer is held by
// reference and must outlive the thread.
ThreadedSource::ThreadedSource(std::streambuf& input) : reader_([this, &input] { readAll(input); }) {}

// Joining waits for readAll to return, and it returns only at the end of the input. Destroying the
// source therefore blocks while the input stays open and silent.
ThreadedSource::~ThreadedSource()
{
    if (reader_.joinable()) reader_.join();
}

// The body of the reader thread: moves messages from the blocking input into the queue, so that a
// running script can look for requests without waiting on the stream.
void ThreadedSource::readAll(std::streambuf& input)
{
    ls::MessageReader reader(input);
    for (;;) {
        // Reading happens before the lock is taken, as next can block for as long as the client is
        // silent. Holding the mutex here would make wait and poll hang with it.
        FramedMessage message = reader.next();
        std::lock_guard<std::mutex> lock(mutex_);
        if (message.status == FramedMessage::Status::endOfInput) {
            // The end is a flag and not a queue entry, so messages queued before it are still
            // delivered. Waking the waiter is needed here too, or a wait on an empty queue would
            // never return.
            ended_ = true;
            pending_ = true;
            arrived_.notify_all();
            return;
        }
        queue_.push_back(std::move(message));
        pending_ = true;
        arrived_.notify_all();
    }
}

// Blocks until a message or the end of the input arrives. The predicate covers spurious wakeups as
// well as messages queued before the call.
bool ThreadedSource::wait(FramedMessage& message)
{
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [this] { return !queue_.empty() || ended_; });
    // An empty queue after the wait means that the input has ended. Because the queue is looked at
    // first, two messages followed by the end give true, true and then false.
    if (queue_.empty()) return false;
    message = std::move(queue_.front());
    queue_.pop_front();
    // Recomputed under the lock so that the flag matches the queue. It stays true after the end of
    // the input, where poll then takes the lock, finds the queue empty and returns false.
    pending_ = !queue_.empty() || ended_;
    return true;
}

// Takes a message if one is there and never waits for one to arrive. False means only that nothing
// is queued now: the end of the input is reported by wait alone.
bool ThreadedSource::poll(FramedMessage& message)
{
    // This runs before each instruction of the script, so the usual case of no message must not
    // cost a lock. Relaxed order is enough: a flag seen late only delays the message to a later
    // poll, and the mutex below orders access to the queue itself.
    if (!pending_.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    message = std::move(queue_.front());
    queue_.pop_front();
    pending_ = !queue_.empty() || ended_;
    return true;
}

// Appends the file's bytes to the text and does not clear it first, so callers pass an empty
// string. Binary mode keeps line ends as they are on disk.
bool readFileFromDisk(const std::string& path, std::string& text)
{
    std::ifstream file(pathFromUtf8(path), std::ios::binary);
    if (!file) return false;
    // The last read usually comes up short and fails, yet gcount still tells how many bytes it
    // delivered. A file of 5000 bytes gives 4096, then 904 from the failing read, then 0, which
    // ends the loop.
    char chunk[4096];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) text.append(chunk, static_cast<std::size_t>(file.gcount()));
    // Reaching the end of the file sets the eof and fail bits, which is normal here. Only the bad
    // bit tells of a real read error.
    return !file.bad();
}

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// The items must be encoded JSON already, as they are joined unchanged: the items 1 and 2 give
// [1,2], and no items give [].
std::string jsonArray(const std::vector<std::string>& items)
{
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i > 0 ? "," : "") + items[i];
    return text + "]";
}

// A JSON string's text as UTF-8: the reader keeps characters below 256 as
// one byte each.
std::string utf8Of(const JsonValue& value)
{
    // A wide string's text is returned as it stands. Otherwise a byte from 0x80 up is a character
    // of that number and becomes two bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    if (value.wide) return value.text;
    std::string text;
    for (char c : value.text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x80) text += c;
        else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

// Null stands for a missing object, a missing member and a member of another kind alike. As a null
// object is accepted, callers can pass a request's optional arguments straight in. Where a wrong
// kind must be refused and not ignored, they call member themselves.
const JsonValue* memberOfKind(const JsonValue* object, std::string_view name, JsonValue::Kind kind)
{
    if (object == nullptr || object->kind != JsonValue::Kind::object) return nullptr;
    const JsonValue* value = object->member(name);
    return value != nullptr && value->kind == kind ? value : nullptr;
}

// Both separators count on every platform, since the path comes from the client: C:\work\a.bas and
// /work/a.bas both give a.bas. A path without a separator is returned whole.
std::string baseName(const std::string& path)
{
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Collects what the script prints and hands it on a line at a time.
class LineBuffer : public std::streambuf {
public:
    explicit LineBuffer(std::function<void(const std::string&)> emit) : emit_(std::move(emit)) {}
    // An empty buffer emits nothing, so flushing twice in a row does not produce an empty output
    // event.
    void flushLine()
    {
        if (line_.empty()) return;
        emit_(line_);
        line_.clear();
    }

protected:
    // No put area is ever set, so each character written to the stream arrives here. The newline
    // is kept as the last character of the line that is handed on.
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        line_ += traits_type::to_char_type(c);
        if (traits_type::to_char_type(c) == '\n') flushLine();
        return c;
    }
    // Flushing the stream sends an unfinished line as well, so a prompt without a newline can
    // reach the client before the script goes on.
    int sync() override
    {
        flushLine();
        return 0;
    }

private:
    std::function<void(const std::string&)> emit_;
    std::string line_;
};

} // namespace

// Holds the whole state of one debugging session and is also the machine's controller and
// observer. Requests are handled on the same thread that runs the script, between its
// instructions, so the state shared by the request handlers and the callbacks needs no lock.
class DebugAdapter::Session : public StepController, public RunObserver {
public:
    Session(MessageSource& input, std::streambuf& output, FileReader readFile, ImageReader readImage)
        : input_(input), output_(output), readFile_(std::move(readFile)), readImage_(std::move(readImage))
    {
    }

    int serve();

    // Returning false from this or from errorRaised asks the machine to end the run; true lets it
    // go on.
    bool beforeInstruction(const ImageMachine& machine, const CodePlace& next, std::size_t depth) override;
    bool errorRaised(const ImageMachine& machine, const RaisedError& error) override;
    void record(const std::string& jsonObject) override;

private:
    // What a variablesReference stands for while the script is paused.
    struct Reference {
        // The kind decides which other field counts: locals use the frame index, elements use the
        // cell, while globals and calls need neither.
        enum class Kind { locals, globals, elements, calls } kind = Kind::locals;
        std::size_t frame = 0;
        std::uint16_t cell = 0;
    };
    // A request's outcome: its body, or the reason it failed.
    struct Answer {
        bool ok = true;
        std::string body;
        std::string message;
    };
    static Answer failure(std::string message) { return {false, {}, std::move(message)}; }
    static Answer success(std::string body = {}) { return {true, std::move(body), {}}; }

    enum class StepMode { none, in, over, out };
    // When a breakpoint's hits make it stop: every time, only the n-th,
    // from the n-th on, after the n-th, every n-th.
    enum class HitRule { always, equal, atLeast, greater, every };
    struct Breakpoint {
        // Ids start at 1 and are not given out again within a session, so a replaced breakpoint
        // cannot be confused with a new one.
        int id = 0;
        std::uint32_t requestedLine = 0;
        std::uint32_t line = 0; // 0: no statement at or after the line
        HitRule rule = HitRule::always;
        std::uint64_t count = 0;
        std::uint64_t hits = 0;
        // A logpoint's message ({name} gives a variable's value); it prints
        // instead of stopping.
        std::string logMessage;
        std::string problem; // why it cannot be set, if it cannot
    };
    static bool parseHitCondition(std::string text, Breakpoint& bp);
    bool hitStops(Breakpoint& bp) const;

    void send(const std::string& body) { ls::writeMessage(output_, body); }
    void sendEvent(const std::string& event, const std::string& body = {});
    void output(const std::string& category, const std::string& jsonText);
    void handle(const FramedMessage& message);
    Answer dispatch(const std::string& command, const JsonValue* arguments);

    Answer initialize();
    Answer launch(const JsonValue* arguments);
    Answer setBreakpoints(const JsonValue* arguments);
    Answer setExceptionBreakpoints(const JsonValue* arguments);
    Answer stackTrace(const JsonValue* arguments);
    Answer scopes(const JsonValue* arguments);
    Answer variables(const JsonValue* arguments);
    Answer evaluate(const JsonValue* arguments);
    Answer exceptionInfo();
    Answer resume(StepMode mode);

    void resolveBreakpoints();
    // The source line of a statement boundary, or 0 when [place] is none.
    std::uint32_t boundaryLine(const CodePlace& place) const;
    const HeardRoutine* heardRoutine(std::uint16_t address) const;
    std::string routineName(std::uint16_t address) const;
    std::string placeText(const CodePlace& place) const;
    std::string variableJson(const std::string& name, std::uint16_t cell);
    // The Cell of the local of frame [frame] or the global named [name].
    bool findVariable(const ImageMachine& machine, const std::vector<FrameView>& frames, std::size_t frame,
                      const std::string& name, std::uint16_t& cell) const;
    std::string logText(const ImageMachine& machine, const std::string& message) const;
    // Pauses the script: sends the stopped event and answers requests until
    // one resumes it. False when the session ends meanwhile.
    bool pause(const ImageMachine& machine, const std::string& reasonMembers);
    void runScript();

    MessageSource& input_;
    std::streambuf& output_;
    FileReader readFile_;
    ImageReader readImage_;
    // Shared by events and responses, both of which raise it before use, so the first message sent
    // has the number 1.
    int seq_ = 0;

    bool launched_ = false;
    bool configured_ = false;
    bool started_ = false;
    bool quit_ = false;        // disconnect or the end of the input
    bool endRun_ = false;      // terminate: end the script, then the session
    bool resume_ = false;

    // The launched script.
    std::string programPath_;
    ImageInspection inspection_;
    // routines_ holds pointers to heard routines and not copies, so this vector must stay
    // unchanged once the routines have been matched.
    std::vector<HeardRoutine> heard_;
    std::map<std::uint16_t, const HeardRoutine*> routines_;
    // Per routine address: the source line of each code offset where a
    // statement's code begins, 0 elsewhere.
    std::map<std::uint16_t, std::vector<std::uint32_t>> boundaries_;
    // (routine, offset of a catch statement) -> where a caught error resumes.
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::uint16_t> catchResumes_;
    DeviceModel model_;
    RunOptions options_;
    bool stopOnEntry_ = false;
    bool traceCalls_ = true;
    bool noDebug_ = false;

    std::vector<Breakpoint> breakpoints_;
    // (routine, offset) of each breakpoint's statement -> breakpoint id.
    std::map<std::pair<std::uint16_t, std::uint16_t>, int> breakAt_;
    int nextBreakpointId_ = 1;
    bool breakOnUncaught_ = false;
    bool breakOnAll_ = false;

    StepMode stepMode_ = StepMode::none;
    std::size_t stepDepth_ = 0;
    bool pauseRequested_ = false;
    bool entryPending_ = false;

    // While paused.
    const ImageMachine* machine_ = nullptr;
    // A snapshot taken when the pause begins. It is empty while the script runs, which is why
    // logText asks the machine for its frames instead.
    std::vector<FrameView> frames_;
    // A variablesReference is the position in this list plus one, because 0 tells the client that
    // a value has nothing to expand. Entries are only appended during a pause, so the numbers
    // already sent stay valid until it ends.
    std::vector<Reference> references_;
    bool stoppedOnError_ = false;
    RaisedError lastError_;

    // The last device calls as the trace records them, and their count.
    std::deque<std::string> recentCalls_;
    std::uint64_t callCount_ = 0;
};

void DebugAdapter::Session::sendEvent(const std::string& event, const std::string& body)
{
    Members members = {{"seq", std::to_string(++seq_)}, {"type", jsonString("event")}, {"event", jsonString(event)}};
    if (!body.empty()) members.emplace_back("body", body);
    send(jsonObject(members));
}

// The text must already be encoded as a JSON string, since it is placed in the body as it is.
// Callers choose between jsonString for the adapter's own messages and jsonBytes for text that
// comes from the script.
void DebugAdapter::Session::output(const std::string& category, const std::string& jsonText)
{
    sendEvent("output", jsonObject({{"category", jsonString(category)}, {"output", jsonText}}));
}

// Keeps the newest device calls for the "Device calls" scope, whether or not the trace is shown.
// The parameter hides the jsonObject function inside this method.
void DebugAdapter::Session::record(const std::string& jsonObject)
{
    if (jsonObject.rfind("{\"event\":\"call\"", 0) == 0) {
        constexpr std::size_t kept = 100;
        // Dropping the oldest entry keeps the list at 100 while callCount_ goes on counting, so
        // variables can work out each call's number in the whole run.
        if (recentCalls_.size() == kept) recentCalls_.pop_front();
        recentCalls_.push_back(jsonObject);
        ++callCount_;
    }
    // The device calls, caught errors and notes as the trace has them.
    if (traceCalls_) output("console", jsonString(jsonObject + "\n"));
}

// Turns one incoming message into at most one response. Input that cannot be read as a JSON object
// has no request to answer, so it is reported as error output and the session goes on. An object
// that is not a proper request does get a failure response.
void DebugAdapter::Session::handle(const FramedMessage& message)
{
    if (message.status != FramedMessage::Status::message) {
        std::string why = message.status == FramedMessage::Status::outOfMemory ? "a message too large to hold"
                                                                                : std::string(message.problem);
        output("stderr", jsonString("tarvexrun: ignored a malformed message (" + why + ")\n"));
        return;
    }
    JsonValue value;
    std::string error;
    if (!parseJson(message.body, value, error) || value.kind != JsonValue::Kind::object) {
        output("stderr", jsonString("tarvexrun: ignored a message that is no JSON object (" +
                                    (error.empty() ? std::string("not an object") : error) + ")\n"));
        return;
    }
    const JsonValue* seq = memberOfKind(&value, "seq", JsonValue::Kind::integer);
    const JsonValue* type = memberOfKind(&value, "type", JsonValue::Kind::string);
    const JsonValue* command = memberOfKind(&value, "command", JsonValue::Kind::string);
    std::string commandText = command != nullptr ? utf8Of(*command) : std::string();
    Answer answer;
    if (seq == nullptr || type == nullptr || type->text != "request" || command == nullptr)
        answer = failure("a request needs a seq number, type \"request\" and a command");
    else
        answer = dispatch(commandText, value.member("arguments"));
    // The response is built even when the seq number or the command is missing. It then carries
    // request_seq 0 or an empty command, so the client still sees why it failed.
    Members members = {{"seq", std::to_string(++seq_)},
                       {"type", jsonString("response")},
                       {"request_seq", std::to_string(seq != nullptr ? seq->integer : 0)},
                       {"success", answer.ok ? "true" : "false"},
                       {"command", jsonString(commandText)}};
    if (!answer.ok) {
        members.emplace_back("message", jsonString(answer.message));
        members.emplace_back("body", jsonObject({{"error", jsonObject({{"id", "1"},
                                                                        {"format", jsonString(answer.message)},
                                                                        {"showUser", "false"}})}}));
    } else if (!answer.body.empty()) {
        members.emplace_back("body", answer.body);
    }
    send(jsonObject(members));
    // The client sends its breakpoints once it hears "initialized": after
    // the launch, so that they meet the script's line map.
    if (answer.ok && commandText == "launch") sendEvent("initialized");
}

// Requests without arguments arrive here as null, which is allowed; each handler decides what it
// needs. Handlers that affect the run only set flags, and the loops in pause, beforeInstruction
// and serve act on them after the response has been sent.
DebugAdapter::Session::Answer DebugAdapter::Session::dispatch(const std::string& command, const JsonValue* arguments)
{
    if (arguments != nullptr && arguments->kind != JsonValue::Kind::object)
        return failure("the arguments of a request are an object");
    if (command == "initialize") return initialize();
    if (command == "launch") return launch(arguments);
    if (command == "attach") return failure("tarvexrun cannot attach to a running device: use launch");
    if (command == "setBreakpoints") return setBreakpoints(arguments);
    if (command == "setExceptionBreakpoints") return setExceptionBreakpoints(arguments);
    // There are no function breakpoints, but the request succeeds with an empty list.
    if (command == "setFunctionBreakpoints") return success(jsonObject({{"breakpoints", "[]"}}));
    if (command == "configurationDone") {
        configured_ = true;
        return success();
    }
    if (command == "threads")
        return success(jsonObject({{"threads", "[" + jsonObject({{"id", "1"}, {"name", jsonString("script")}}) + "]"}}));
    if (command == "stackTrace") return stackTrace(arguments);
    if (command == "scopes") return scopes(arguments);
    if (command == "variables") return variables(arguments);
    if (command == "evaluate") return evaluate(arguments);
    if (command == "exceptionInfo") return exceptionInfo();
    if (command == "continue") {
        Answer answer = resume(StepMode::none);
        if (answer.ok) answer.body = jsonObject({{"allThreadsContinued", "true"}});
        return answer;
    }
    if (command == "next") return resume(StepMode::over);
    if (command == "stepIn") return resume(StepMode::in);
    if (command == "stepOut") return resume(StepMode::out);
    if (command == "pause") {
        // Only asks for the stop. The response goes out first, and the stopped event follows when
        // the script reaches its next statement.
        pauseRequested_ = true;
        return success();
    }
    if (command == "disconnect") {
        quit_ = true;
        return success();
    }
    if (command == "terminate") {
        endRun_ = true;
        // Before the run there is no script to end, so the session ends at once. During the run
        // endRun_ makes the next callback return false, and runScript then reports the end to the
        // client.
        if (!started_) quit_ = true;
        return success();
    }
    return failure("unsupported request: " + command);
}

DebugAdapter::Session::Answer DebugAdapter::Session::initialize()
{
    std::string filters = jsonArray(
        {jsonObject({{"filter", jsonString("uncaught")},
                     {"label", jsonString("Uncaught errors")},
                     {"description", jsonString("Stop where an error is raised that no catch point takes")},
                     {"default", "true"}}),
         jsonObject({{"filter", jsonString("all")},
                     {"label", jsonString("All errors")},
                     {"description", jsonString("Stop where any error is raised, caught or not")},
                     {"default", "false"}})});
    return success(jsonObject({{"supportsConfigurationDoneRequest", "true"},
                               {"supportsEvaluateForHovers", "true"},
                               {"supportsHitConditionalBreakpoints", "true"},
                               {"supportsLogPoints", "true"},
                               {"supportsExceptionInfoRequest", "true"},
                               {"supportsTerminateRequest", "true"},
                               {"exceptionBreakpointFilters", filters}}));
}

// Reads the options, compiles the script and builds the maps between code offsets and source
// lines. launched_ is set only at the end, so a launch that fails can be sent again. The run
// itself does not start here: serve waits for configurationDone as well.
DebugAdapter::Session::Answer DebugAdapter::Session::launch(const JsonValue* arguments)
{
    if (launched_) return failure("the session has launched its script already");
    const JsonValue* program = memberOfKind(arguments, "program", JsonValue::Kind::string);
    if (program == nullptr) return failure("launch needs \"program\": the path of the script");
    programPath_ = utf8Of(*program);
    if (const JsonValue* v = memberOfKind(arguments, "stopOnEntry", JsonValue::Kind::boolean)) stopOnEntry_ = v->boolean;
    if (const JsonValue* v = memberOfKind(arguments, "trace", JsonValue::Kind::boolean)) traceCalls_ = v->boolean;
    // "Run without debugging": no breakpoint, error filter or entry stop.
    if (const JsonValue* v = memberOfKind(arguments, "noDebug", JsonValue::Kind::boolean)) noDebug_ = v->boolean;
    // Fetched without a fixed kind so that a wrong type is refused with a message. The options
    // above are skipped silently when their type is wrong.
    if (const JsonValue* v = arguments != nullptr ? arguments->member("maxSteps") : nullptr) {
        if (v->kind != JsonValue::Kind::integer || v->integer <= 0)
            return failure("\"maxSteps\" is a whole number from 1 to 1099511627776");
        options_.maxSteps = static_cast<std::uint64_t>(v->integer);
    }
    if (const JsonValue* model = arguments != nullptr ? arguments->member("model") : nullptr) {
        if (model->kind != JsonValue::Kind::string) return failure("\"model\" is the path of a device model");
        std::string path = utf8Of(*model), text, error;
        if (!readFile_(path, text)) return failure("Cannot read device model " + path);
        if (!model_.load(text, error)) return failure(path + ": " + error);
    }
    if (const JsonValue* assume = arguments != nullptr ? arguments->member("assume") : nullptr) {
        if (assume->kind != JsonValue::Kind::array) return failure("\"assume\" is a list of built-in names");
        for (const JsonValue& name : assume->items) {
            std::string error;
            if (name.kind != JsonValue::Kind::string) return failure("\"assume\" is a list of built-in names");
            if (!model_.assume(utf8Of(name), error)) return failure(error);
        }
    }

    std::string script;
    if (!readFile_(programPath_, script)) return failure("Cannot open source file " + programPath_);
    std::stringbuf buffer(script, std::ios::in);
    std::vector<std::string> diagnostics;
    ListingRecorder recorder;
    // The recorder listens during compilation and collects the routines with their lines and
    // names, which the image alone is not asked for here. Diagnostics are gathered as well, and
    // the last one becomes the reason in the failure message.
    CompileResult compiled =
        compileSource(&buffer, [&](std::string_view line) { diagnostics.emplace_back(line); }, &recorder);
    if (compiled.status == compileFailed)
        return failure(programPath_ + " does not compile" + (diagnostics.empty() ? std::string() : ": " + diagnostics.back()));

    std::vector<std::uint8_t> image = compiled.image;
    // The arguments cannot be null here, as "program" was found in them.
    if (const JsonValue* imagePath = arguments->member("image")) {
        if (imagePath->kind != JsonValue::Kind::string) return failure("\"image\" is the path of a compiled image");
        ImageFileContents file = readImage_(utf8Of(*imagePath));
        if (!file.ok()) return failure(file.error);
        // The line map describes the code compiled just now, so an image that differs in even one
        // byte is refused: its offsets could belong to other statements.
        if (file.bytes != compiled.image)
            return failure(programPath_ + " is not the source of the image " + utf8Of(*imagePath) +
                           " (compile the script again or leave \"image\" out)");
        image = std::move(file.bytes);
    }
    inspection_ = inspectImage(image.data(), image.size());
    if (!inspection_.valid()) return failure("the image is not valid: " + inspection_.faults.front());
    // The routines are moved into the session before they are matched, because routines_ keeps
    // pointers. Matching against the recorder's own list would leave them tied to a local object.
    heard_ = std::move(recorder.routines);
    routines_ = matchRoutines(inspection_, heard_);
    for (const auto& [address, routine] : routines_) {
        std::vector<std::uint32_t>& lines = boundaries_[address];
        for (const HeardLine& line : routine->lines) {
            // Offset 0 is the routine's header: no instruction starts there.
            if (line.codeOffset == 0) continue;
            if (lines.size() <= line.codeOffset) lines.resize(line.codeOffset + 1u, 0);
            lines[line.codeOffset] = sourceLineAt(*routine, line.codeOffset);
        }
        // A caught error resumes at the store after a catch statement's
        // catchValue call: that place stands for the catch statement too.
        for (const ListedInstruction& ins : listRoutine(inspection_, address)) {
            if (ins.bytes.size() != 2 || ins.bytes[0] != opcodeOf(Group::CALLB, byteOperandForm) ||
                ins.bytes[1] != symbolId::catchValue || ins.offset >= lines.size() || lines[ins.offset] == 0)
                continue;
            // The call is two bytes long, so for a catch statement at offset 40 the resume place
            // is 42.
            auto resume = static_cast<std::uint16_t>(ins.offset + 2);
            if (lines.size() <= resume) lines.resize(resume + 1u, 0);
            // A statement that begins at the resume place itself keeps its own line; only an empty
            // entry takes over the line of the catch statement.
            if (lines[resume] == 0) lines[resume] = lines[ins.offset];
            catchResumes_[{address, ins.offset}] = resume;
        }
        options_.routineNames[address] = routine->kind == RoutineKind::mainProgram ? "main program" : routine->name;
    }
    // The function captures the session, which owns options_ and so lives as long as it does. 0
    // stands for code without a known source line.
    options_.sourceLine = [this](const CodePlace& place) -> std::uint32_t {
        const HeardRoutine* routine = heardRoutine(place.routine);
        return routine == nullptr ? 0 : sourceLineAt(*routine, place.offset);
    };
    launched_ = true;
    // Breakpoints may have been set before the launch, when there was no line map. They get their
    // places here.
    resolveBreakpoints();
    return success();
}

void DebugAdapter::Session::resolveBreakpoints()
{
    breakAt_.clear();
    for (Breakpoint& bp : breakpoints_) {
        bp.line = 0;
        if (!bp.problem.empty()) continue;
        // The first line at or after the requested one where a statement's
        // code begins, in any routine; there, the first such place of each
        // routine.
        std::uint32_t best = 0;
        for (const auto& [address, lines] : boundaries_)
            for (std::uint32_t line : lines)
                if (line >= bp.requestedLine && line != 0 && (best == 0 || line < best)) best = line;
        bp.line = best;
        if (best == 0) continue;
        for (const auto& [address, lines] : boundaries_) {
            for (std::size_t offset = 0; offset < lines.size(); ++offset) {
                if (lines[offset] != best) continue;
                auto at = std::make_pair(address, static_cast<std::uint16_t>(offset));
                // emplace keeps an entry that is already there, so when two breakpoints end up at
                // the same statement, the earlier one in the list owns the place.
                breakAt_.emplace(at, bp.id);
                // A caught error goes straight to the resume place and does not pass the start of
                // the catch statement. Without this second entry the breakpoint would miss exactly
                // that case.
                if (auto resume = catchResumes_.find(at); resume != catchResumes_.end())
                    breakAt_.emplace(std::make_pair(address, resume->second), bp.id);
                // Only the first place of the line counts in each routine. A line with several
                // statements would otherwise stop once for each of them.
                break;
            }
        }
    }
}

// Builds the new list completely before it touches breakpoints_, so a request that fails halfway
// leaves the old breakpoints in force. The answer has one item for each breakpoint requested, in
// the same order, as the client matches them by position.
DebugAdapter::Session::Answer DebugAdapter::Session::setBreakpoints(const JsonValue* arguments)
{
    std::vector<Breakpoint> requested;
    std::string path = programPath_;
    if (const JsonValue* source = memberOfKind(arguments, "source", JsonValue::Kind::object))
        if (const JsonValue* named = memberOfKind(source, "path", JsonValue::Kind::string)) path = utf8Of(*named);
    // Only the launched script has code; its name is what is compared, as
    // clients spell the same path in more than one way.
    const bool otherFile = launched_ && baseName(path) != baseName(programPath_);
    const JsonValue* list = memberOfKind(arguments, "breakpoints", JsonValue::Kind::array);
    if (list != nullptr) {
        for (const JsonValue& item : list->items) {
            const JsonValue* line = memberOfKind(&item, "line", JsonValue::Kind::integer);
            // The upper limit keeps the number well inside 32 bits, so the cast below cannot
            // change it.
            if (line == nullptr || line->integer < 1 || line->integer > 0xFFFFFFF)
                return failure("a source breakpoint needs a line (1 or more)");
            Breakpoint bp;
            bp.requestedLine = static_cast<std::uint32_t>(line->integer);
            if (const JsonValue* condition = item.member("condition")) {
                // An empty condition counts as none. Any other becomes a problem of this one
                // breakpoint, which is reported as not verified while the rest of the request
                // still takes effect.
                if (condition->kind != JsonValue::Kind::string || !condition->text.empty())
                    bp.problem = "conditions are not supported (hit counts and log messages are)";
            }
            if (const JsonValue* hit = item.member("hitCondition")) {
                if (hit->kind != JsonValue::Kind::string || !parseHitCondition(hit->text, bp))
                    bp.problem = "a hit count is N, = N, >= N, > N or % N";
            }
            if (const JsonValue* log = item.member("logMessage")) {
                if (log->kind != JsonValue::Kind::string) return failure("a log message is a string");
                bp.logMessage = utf8Of(*log);
            }
            requested.push_back(std::move(bp));
        }
    } else if (const JsonValue* old = memberOfKind(arguments, "lines", JsonValue::Kind::array)) {
        for (const JsonValue& line : old->items)
            if (line.kind == JsonValue::Kind::integer && line.integer >= 1 && line.integer <= 0xFFFFFFF) {
                Breakpoint bp;
                bp.requestedLine = static_cast<std::uint32_t>(line.integer);
                requested.push_back(std::move(bp));
            }
    }
    // Breakpoints of another file are answered as not verified, and the method returns before the
    // replacement below. Otherwise a client that sends one request per open file would wipe the
    // script's own breakpoints.
    if (otherFile) {
        std::vector<std::string> items;
        for (std::size_t i = 0; i < requested.size(); ++i)
            items.push_back(jsonObject({{"verified", "false"},
                                        {"message", jsonString("not the launched script: it has no code here")}}));
        return success(jsonObject({{"breakpoints", jsonArray(items)}}));
    }
    // One script: the breakpoints of the request replace all others.
    breakpoints_ = std::move(requested);
    // Every request gives new ids, and the new objects start with no hits, so hit counts begin
    // again whenever the client sends its list.
    for (Breakpoint& bp : breakpoints_) bp.id = nextBreakpointId_++;
    if (launched_) resolveBreakpoints();
    std::vector<std::string> items;
    for (const Breakpoint& bp : breakpoints_) {
        Members members = {{"id", std::to_string(bp.id)}, {"verified", bp.line != 0 ? "true" : "false"}};
        if (!bp.problem.empty()) {
            members[1].second = "false";
            members.emplace_back("message", jsonString(bp.problem));
        } else if (bp.line != 0) {
            members.emplace_back("line", std::to_string(bp.line));
            members.emplace_back("source", jsonObject({{"name", jsonString(baseName(path))}, {"path", jsonString(path)}}));
        } else
            members.emplace_back("message", jsonString(launched_ ? "no statement at or after this line"
                                                                 : "set again once the script is launched"));
        // A message is added at most once: the branches above add one only for a breakpoint whose
        // line is 0.
        if (bp.line != 0 && bp.line != bp.requestedLine)
            members.emplace_back("message", jsonString("moved to the next statement, line " + std::to_string(bp.line)));
        items.push_back(jsonObject(members));
    }
    return success(jsonObject({{"breakpoints", jsonArray(items)}}));
}

// The filters of the request replace both settings, so an empty list turns stopping on errors off.
// An unknown filter is answered as not verified and changes nothing.
DebugAdapter::Session::Answer DebugAdapter::Session::setExceptionBreakpoints(const JsonValue* arguments)
{
    const JsonValue* filters = memberOfKind(arguments, "filters", JsonValue::Kind::array);
    if (filters == nullptr) return failure("setExceptionBreakpoints needs \"filters\"");
    bool uncaught = false, all = false;
    std::vector<std::string> items;
    for (const JsonValue& filter : filters->items) {
        bool known = filter.kind == JsonValue::Kind::string && (filter.text == "uncaught" || filter.text == "all");
        if (known) (filter.text == "all" ? all : uncaught) = true;
        items.push_back(jsonObject({{"verified", known ? "true" : "false"}}));
    }
    breakOnUncaught_ = uncaught;
    breakOnAll_ = all;
    return success(jsonObject({{"breakpoints", jsonArray(items)}}));
}

const HeardRoutine* DebugAdapter::Session::heardRoutine(std::uint16_t address) const
{
    auto found = routines_.find(address);
    return found == routines_.end() ? nullptr : found->second;
}

// Code that matches no compiled routine still gets a name made from its address, so the stack can
// show it.
std::string DebugAdapter::Session::routineName(std::uint16_t address) const
{
    const HeardRoutine* routine = heardRoutine(address);
    if (routine == nullptr) return "routine@" + std::to_string(address);
    return routine->kind == RoutineKind::mainProgram ? "main program" : routine->name;
}

std::string DebugAdapter::Session::placeText(const CodePlace& place) const
{
    const HeardRoutine* routine = heardRoutine(place.routine);
    if (routine == nullptr) return "routine @" + std::to_string(place.routine) + " offset " + std::to_string(place.offset);
    std::string text = routineTitle(*routine);
    std::uint32_t line = sourceLineAt(*routine, place.offset);
    if (line != 0) text += ", line " + std::to_string(line);
    return text;
}

// 0 for a place inside a statement as well as for an unknown routine. This is what limits stops to
// the start of a statement, unlike sourceLineAt, which is used to name the line of any place.
std::uint32_t DebugAdapter::Session::boundaryLine(const CodePlace& place) const
{
    auto found = boundaries_.find(place.routine);
    if (found == boundaries_.end() || place.offset >= found->second.size()) return 0;
    return found->second[place.offset];
}

// Reads an optional operator and a number. A bare "3" means only the third hit, ">= 3" the third
// and all later ones, "% 3" hits 3, 6, 9 and so on. Empty text leaves the rule at always. False
// means that the text cannot be read, and the caller then records a problem, so a half-filled rule
// is never used.
bool DebugAdapter::Session::parseHitCondition(std::string text, Breakpoint& bp)
{
    auto trim = [](std::string& t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.erase(t.begin());
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
    };
    trim(text);
    if (text.empty()) return true; // no hit count
    bp.rule = HitRule::equal;
    // The operators of two characters are tested first; with '>' ahead of them, ">= 3" would leave
    // "= 3", which is no number.
    if (text.rfind(">=", 0) == 0) bp.rule = HitRule::atLeast, text.erase(0, 2);
    else if (text.rfind("==", 0) == 0) text.erase(0, 2);
    else if (text[0] == '>') bp.rule = HitRule::greater, text.erase(0, 1);
    else if (text[0] == '=') text.erase(0, 1);
    else if (text[0] == '%') bp.rule = HitRule::every, text.erase(0, 1);
    trim(text);
    // Fifteen digits at most reach 999999999999999, which fits in 64 bits, so the sum below cannot
    // overflow.
    if (text.empty() || text.size() > 15) return false;
    bp.count = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        bp.count = bp.count * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A count of 0 is refused for this rule because hitStops divides by it.
    return bp.rule != HitRule::every || bp.count != 0;
}

// Must be called exactly once for each arrival, as the call itself counts the hit. Counting comes
// before the test, so the first arrival is hit 1: with "= 1" it stops at once, and with "> 1" it
// stops from the second on.
bool DebugAdapter::Session::hitStops(Breakpoint& bp) const
{
    ++bp.hits;
    switch (bp.rule) {
    case HitRule::always: return true;
    case HitRule::equal: return bp.hits == bp.count;
    case HitRule::atLeast: return bp.hits >= bp.count;
    case HitRule::greater: return bp.hits > bp.count;
    case HitRule::every: return bp.hits % bp.count == 0;
    }
    return true;
}

// Looks through the frame's locals first, so a local hides a global of the same name. Local values
// and the routine's slot names run in parallel by index, and the shorter list sets the limit. A
// frame index out of range is no error: only the globals are searched then.
bool DebugAdapter::Session::findVariable(const ImageMachine& machine, const std::vector<FrameView>& frames,
                                         std::size_t frame, const std::string& name, std::uint16_t& cell) const
{
    if (frame < frames.size()) {
        const FrameView& view = frames[frame];
        if (const HeardRoutine* routine = heardRoutine(view.place.routine))
            for (std::size_t i = 0; i < view.locals.size() && i < routine->slots.size(); ++i)
                if (routine->slots[i] == name) {
                    cell = view.locals[i];
                    return true;
                }
    }
    // Global names belong to the main routine and are keyed by element number. A global without a
    // recorded name cannot be found this way, though variables still lists it by number.
    if (const HeardRoutine* main = heardRoutine(inspection_.mainRoutine))
        for (const auto& [element, value] : machine.mainGlobals()) {
            auto named = main->globals.find(element);
            if (named != main->globals.end() && named->second == name) {
                cell = value;
                return true;
            }
        }
    return false;
}

// Replaces each {name} by the variable's value as seen from frame 0. If n is 5, "n={n}" becomes
// "n=5"; an unknown name gives "{n?}", and a brace that is never closed is copied as it is. The
// name is taken exactly as written, spaces included.
std::string DebugAdapter::Session::logText(const ImageMachine& machine, const std::string& message) const
{
    std::vector<FrameView> frames = machine.frames();
    std::string text;
    for (std::size_t i = 0; i < message.size(); ++i) {
        std::size_t close = message[i] == '{' ? message.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            text += message[i];
            continue;
        }
        std::string name = message.substr(i + 1, close - i - 1);
        std::uint16_t cell = 0;
        text += findVariable(machine, frames, 0, name, cell) ? machine.renderValue(cell) : "{" + name + "?}";
        i = close;
    }
    return text;
}

// Frame ids are the index plus one, which scopes and evaluate undo. With five frames, startFrame 1
// and levels 2 give the frames at index 1 and 2, with ids 2 and 3; totalFrames still says 5 so
// that the client can ask for more. Without levels, or with 0, all the remaining frames are sent.
DebugAdapter::Session::Answer DebugAdapter::Session::stackTrace(const JsonValue* arguments)
{
    if (machine_ == nullptr) return failure("the script is not paused");
    std::size_t start = 0, levels = frames_.size();
    if (const JsonValue* v = memberOfKind(arguments, "startFrame", JsonValue::Kind::integer))
        start = v->integer > 0 ? static_cast<std::size_t>(v->integer) : 0;
    if (const JsonValue* v = memberOfKind(arguments, "levels", JsonValue::Kind::integer))
        if (v->integer > 0) levels = static_cast<std::size_t>(v->integer);
    std::vector<std::string> items;
    for (std::size_t i = start; i < frames_.size() && items.size() < levels; ++i) {
        const CodePlace& place = frames_[i].place;
        const HeardRoutine* routine = heardRoutine(place.routine);
        std::uint32_t line = routine != nullptr ? sourceLineAt(*routine, place.offset) : 0;
        Members members = {{"id", std::to_string(i + 1)},
                           {"name", jsonString(routineName(place.routine))},
                           {"line", std::to_string(line)},
                           {"column", line != 0 ? "1" : "0"}};
        if (line != 0)
            members.emplace_back("source", jsonObject({{"name", jsonString(baseName(programPath_))},
                                                       {"path", jsonString(programPath_)}}));
        items.push_back(jsonObject(members));
    }
    return success(jsonObject({{"stackFrames", jsonArray(items)}, {"totalFrames", std::to_string(frames_.size())}}));
}

// Each scope is registered in references_ just before its item is built, so the list's size at
// that moment is the scope's reference. A frame without locals gets no Locals scope.
DebugAdapter::Session::Answer DebugAdapter::Session::scopes(const JsonValue* arguments)
{
    if (machine_ == nullptr) return failure("the script is not paused");
    const JsonValue* id = memberOfKind(arguments, "frameId", JsonValue::Kind::integer);
    if (id == nullptr || id->integer < 1 || static_cast<std::uint64_t>(id->integer) > frames_.size())
        return failure("no stack frame with this frameId");
    auto frame = static_cast<std::size_t>(id->integer - 1);
    std::vector<std::string> items;
    if (!frames_[frame].locals.empty()) {
        references_.push_back({Reference::Kind::locals, frame, 0});
        items.push_back(jsonObject({{"name", jsonString("Locals")},
                                    {"presentationHint", jsonString("locals")},
                                    {"variablesReference", std::to_string(references_.size())},
                                    {"namedVariables", std::to_string(frames_[frame].locals.size())},
                                    {"expensive", "false"}}));
    }
    references_.push_back({Reference::Kind::globals, frame, 0});
    items.push_back(jsonObject({{"name", jsonString("Globals")},
                                {"variablesReference", std::to_string(references_.size())},
                                {"expensive", "false"}}));
    references_.push_back({Reference::Kind::calls, frame, 0});
    items.push_back(jsonObject({{"name", jsonString("Device calls")},
                                {"variablesReference", std::to_string(references_.size())},
                                {"namedVariables", std::to_string(recentCalls_.size())},
                                {"expensive", "false"}}));
    return success(jsonObject({{"scopes", jsonArray(items)}}));
}

// Uses machine_ without a test, so it may be called only during a pause. A value with elements
// adds an entry to references_, and anyone who holds a reference into that vector loses it here.
std::string DebugAdapter::Session::variableJson(const std::string& name, std::uint16_t cell)
{
    Members members = {{"name", jsonString(name)}, {"value", jsonBytes(machine_->renderValue(cell))}};
    if (machine_->hasElements(cell)) {
        references_.push_back({Reference::Kind::elements, 0, cell});
        members.emplace_back("variablesReference", std::to_string(references_.size()));
        members.emplace_back("indexedVariables", std::to_string(machine_->elementsOf(cell).size()));
    } else {
        members.emplace_back("variablesReference", "0");
    }
    return jsonObject(members);
}

// Lists what a reference stands for. Composite values are not expanded at once: each gets a
// reference of its own, and the client asks again when the user opens it.
DebugAdapter::Session::Answer DebugAdapter::Session::variables(const JsonValue* arguments)
{
    if (machine_ == nullptr) return failure("the script is not paused");
    const JsonValue* id = memberOfKind(arguments, "variablesReference", JsonValue::Kind::integer);
    if (id == nullptr || id->integer < 1 || static_cast<std::uint64_t>(id->integer) > references_.size())
        return failure("no variables with this reference (it holds only while the script stays paused)");
    // Copied on purpose: building the items below appends to references_, which can move its
    // storage and would leave a C++ reference dangling.
    Reference ref = references_[static_cast<std::size_t>(id->integer - 1)];
    std::vector<std::string> items;
    if (ref.kind == Reference::Kind::locals) {
        const FrameView& frame = frames_[ref.frame];
        const HeardRoutine* routine = heardRoutine(frame.place.routine);
        for (std::size_t i = 0; i < frame.locals.size(); ++i) {
            // Slots without a recorded name are shown by their number, so no value is left out.
            std::string name = routine != nullptr && i < routine->slots.size() ? routine->slots[i]
                                                                                : "slot " + std::to_string(i);
            items.push_back(variableJson(name, frame.locals[i]));
        }
    } else if (ref.kind == Reference::Kind::globals) {
        const HeardRoutine* main = heardRoutine(inspection_.mainRoutine);
        for (const auto& [element, cell] : machine_->mainGlobals()) {
            std::string name = "global " + std::to_string(element);
            if (main != nullptr) {
                auto named = main->globals.find(element);
                if (named != main->globals.end()) name = named->second;
            }
            items.push_back(variableJson(name, cell));
        }
    } else if (ref.kind == Reference::Kind::calls) {
        // The last device calls, newest last, numbered from the run's first.
        std::uint64_t number = callCount_ - recentCalls_.size();
        for (const std::string& call : recentCalls_)
            items.push_back(jsonObject({{"name", jsonString("call " + std::to_string(++number))},
                                        {"value", jsonString(call)},
                                        {"variablesReference", "0"}}));
    } else {
        std::vector<ElementView> elements = machine_->elementsOf(ref.cell);
        std::size_t start = 0, count = elements.size();
        if (const JsonValue* v = memberOfKind(arguments, "start", JsonValue::Kind::integer))
            start = v->integer > 0 ? static_cast<std::size_t>(v->integer) : 0;
        if (const JsonValue* v = memberOfKind(arguments, "count", JsonValue::Kind::integer))
            if (v->integer > 0) count = static_cast<std::size_t>(v->integer);
        // Written as i - start < count because start + count could overflow with large numbers
        // from the client. A start of 100 and a count of 50 give the elements 100 to 149; a start
        // past the end gives an empty list.
        for (std::size_t i = start; i < elements.size() && i - start < count; ++i) {
            const ElementView& element = elements[i];
            Members members = {{"name", jsonString(std::to_string(i))}, {"value", jsonBytes(element.text)}};
            if (element.hasElements) {
                references_.push_back({Reference::Kind::elements, 0, element.cell});
                members.emplace_back("variablesReference", std::to_string(references_.size()));
                members.emplace_back("indexedVariables", std::to_string(machine_->elementsOf(element.cell).size()));
            } else {
                members.emplace_back("variablesReference", "0");
            }
            items.push_back(jsonObject(members));
        }
    }
    return success(jsonObject({{"variables", jsonArray(items)}}));
}

// Evaluates names only, without changing the script: the text is trimmed and looked up like a name
// in a log message. A missing or unknown frameId falls back to frame 0.
DebugAdapter::Session::Answer DebugAdapter::Session::evaluate(const JsonValue* arguments)
{
    if (machine_ == nullptr) return failure("the script is not paused");
    const JsonValue* expression = memberOfKind(arguments, "expression", JsonValue::Kind::string);
    if (expression == nullptr) return failure("evaluate needs an expression");
    std::string name = utf8Of(*expression);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(name.begin());
    std::size_t frame = 0;
    if (const JsonValue* v = memberOfKind(arguments, "frameId", JsonValue::Kind::integer))
        if (v->integer >= 1 && static_cast<std::uint64_t>(v->integer) <= frames_.size())
            frame = static_cast<std::size_t>(v->integer - 1);
    std::uint16_t cell = 0;
    if (findVariable(*machine_, frames_, frame, name, cell)) {
        std::string reference = "0";
        if (machine_->hasElements(cell)) {
            references_.push_back({Reference::Kind::elements, 0, cell});
            reference = std::to_string(references_.size());
        }
        return success(jsonObject({{"result", jsonBytes(machine_->renderValue(cell))}, {"variablesReference", reference}}));
    }
    return failure("only the name of a local or a global can be evaluated: " + name + " is none");
}

// Answers only while the current pause was caused by an error. lastError_ keeps its value after
// that, so stoppedOnError_ decides and not the stored error.
DebugAdapter::Session::Answer DebugAdapter::Session::exceptionInfo()
{
    if (machine_ == nullptr || !stoppedOnError_) return failure("the script is not paused at an error");
    std::string name = errorNumberName(lastError_.error);
    std::string description = errorText(lastError_.error);
    if (!lastError_.call.empty())
        description += "; raised by the call " + lastError_.call +
                       (lastError_.callSource == "model"     ? " (answered by the device model)"
                        : lastError_.callSource == "assumed" ? " (run by the simulator's documented reading)"
                                                             : "");
    Members details = {{"message", jsonString(description)},
                       {"typeName", jsonString("error " + std::to_string(lastError_.error))}};
    return success(jsonObject({{"exceptionId", jsonString(name.empty() ? std::to_string(lastError_.error) : name)},
                               {"description", jsonString(description)},
                               {"breakMode", jsonString(lastError_.caught ? "always" : "unhandled")},
                               {"details", jsonObject(details)}}));
}

// Records how to go on; the loop in pause sees resume_ once the response has been sent. A plain
// continue while the script runs is accepted as already done, but a step needs a paused script to
// measure its depth from.
DebugAdapter::Session::Answer DebugAdapter::Session::resume(StepMode mode)
{
    if (machine_ == nullptr) {
        if (mode == StepMode::none) return success(); // running already
        return failure("the script is not paused");
    }
    stepMode_ = mode;
    // The number of frames is the yardstick for steps. Paused with 3 frames, "next" stops at a
    // statement with depth 3 or less, so it passes over deeper calls, and "stepOut" waits for
    // depth 2 or less.
    stepDepth_ = frames_.size();
    resume_ = true;
    return success();
}

// The machine is suspended inside its callback for as long as this runs, which keeps machine_ and
// the frames valid. The reason arrives as ready JSON members without braces. stoppedOnError_ is
// not reset at the start, because errorRaised sets it just before the call.
bool DebugAdapter::Session::pause(const ImageMachine& machine, const std::string& reasonMembers)
{
    machine_ = &machine;
    frames_ = machine.frames();
    references_.clear();
    resume_ = false;
    pauseRequested_ = false;
    // Any stop ends a step in progress. Without this, a step cut short by a breakpoint would still
    // be active after a plain continue made without a new mode.
    stepMode_ = StepMode::none;
    sendEvent("stopped", "{" + reasonMembers + ",\"threadId\":1,\"allThreadsStopped\":true}");
    while (!resume_ && !quit_ && !endRun_) {
        FramedMessage message;
        if (!input_.wait(message)) {
            // With the input gone no request could resume the script, so the session ends instead
            // of waiting for good.
            quit_ = true;
            break;
        }
        handle(message);
    }
    // From here the handlers answer "not paused" again, and references the client still holds are
    // refused.
    machine_ = nullptr;
    frames_.clear();
    references_.clear();
    stoppedOnError_ = false;
    return !quit_ && !endRun_;
}

// Decides before each instruction whether to stop. A stop has one reason, tried in the order
// entry, breakpoint, requested pause, step.
bool DebugAdapter::Session::beforeInstruction(const ImageMachine& machine, const CodePlace& next, std::size_t depth)
{
    FramedMessage message;
    while (input_.poll(message)) handle(message);
    // Tested right after the requests, so a disconnect or terminate takes effect at the next
    // instruction, even in the middle of a statement.
    if (quit_ || endRun_) return false;
    std::uint32_t line = boundaryLine(next);
    // Away from the start of a statement nothing stops, and a requested pause stays pending until
    // the next one. Without debugging only such a request gets past this line.
    if (line == 0 || (noDebug_ && !pauseRequested_)) return true;
    std::string reason;
    if (entryPending_) {
        entryPending_ = false;
        if (stopOnEntry_) reason = "\"reason\":\"entry\"";
    }
    if (reason.empty()) {
        auto found = breakAt_.find({next.routine, next.offset});
        auto bp = found == breakAt_.end() ? breakpoints_.end()
                                          : std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                                         [&found](const Breakpoint& b) { return b.id == found->second; });
        // hitStops is called only when no entry stop was chosen, so a breakpoint on the entry
        // statement does not count a hit for that stop. A logpoint prints and leaves the reason
        // empty, so a pause request or a step can still stop at the same statement.
        if (bp != breakpoints_.end() && hitStops(*bp)) {
            if (!bp->logMessage.empty()) output("console", jsonBytes(logText(machine, bp->logMessage) + "\n"));
            else reason = "\"reason\":\"breakpoint\",\"hitBreakpointIds\":[" + std::to_string(bp->id) + "]";
        }
    }
    if (reason.empty() && pauseRequested_) reason = "\"reason\":\"pause\"";
    if (reason.empty()) {
        bool step = (stepMode_ == StepMode::in) || (stepMode_ == StepMode::over && depth <= stepDepth_) ||
                    (stepMode_ == StepMode::out && depth < stepDepth_);
        if (step) reason = "\"reason\":\"step\"";
    }
    if (reason.empty()) return true;
    // The iterator to the breakpoint must not be used after this call, as a request handled during
    // the pause can replace the whole list. The reason already holds the id as text.
    return pause(machine, reason);
}

// Unlike beforeInstruction, this can stop in the middle of a statement, at the place where the
// error is raised. "All errors" covers caught ones too; the other filter lets errors with a catch
// point pass.
bool DebugAdapter::Session::errorRaised(const ImageMachine& machine, const RaisedError& error)
{
    if (quit_ || endRun_) return false;
    if (noDebug_ || !(breakOnAll_ || (breakOnUncaught_ && !error.caught))) return true;
    // Stored before the pause so that an exceptionInfo request handled inside it finds the error.
    lastError_ = error;
    stoppedOnError_ = true;
    std::string name = errorNumberName(error.error);
    std::string text = "Error " + std::to_string(error.error) + (name.empty() ? "" : " (" + name + ")") + ": " +
                       errorText(error.error);
    if (!error.call.empty()) text += ", raised by " + error.call;
    return pause(machine, "\"reason\":\"exception\",\"description\":" +
                              jsonString(error.caught ? "Error (caught)" : "Uncaught error") +
                              ",\"text\":" + jsonString(text));
}

// Runs the script once, start to finish, on the calling thread; requests are served from within
// the callbacks. Afterwards it sends the closing message, if there is one, then "exited" and
// "terminated".
void DebugAdapter::Session::runScript()
{
    started_ = true;
    entryPending_ = true;
    // The line buffer is declared before the stream that writes to it, so it is destroyed after
    // it.
    LineBuffer lines([this](const std::string& line) { output("stdout", jsonBytes(line)); });
    std::ostream printed(&lines);
    options_.controller = this;
    RunResult result;
    {
        ImageMachine machine(inspection_.heapBytes, inspection_.framing.root, inspection_.routines, model_, options_,
                             printed, this);
        result = machine.run();
    }
    // Sends a last line that has no newline, so the script's output is complete before the closing
    // message and the exit event.
    printed.flush();
    lines.flushLine();
    // After a disconnect or the end of the input there is no one to tell, so no closing events are
    // sent.
    if (quit_) return;
    std::string text;
    // Tested before the run's own result, since a terminate request makes the callback stop the
    // machine and the message should name the debugger as the cause.
    if (endRun_) {
        text = "Ended by the debugger in " + placeText(result.place) + "\n";
    } else if (result.end == RunEnd::scriptError) {
        std::string name = errorNumberName(result.error);
        text = "Error: " + std::string(errorText(result.error)) + " (" + std::to_string(result.error) +
               (name.empty() ? "" : ", " + name) + ") in " + placeText(result.place) + "\n";
        // Starts at 1 because the line above has already named the place of the error.
        for (std::size_t i = 1; i < result.callStack.size(); ++i)
            text += "  called from " + placeText(result.callStack[i]) + "\n";
    } else if (result.end == RunEnd::stopped) {
        text = "Stopped: " + result.reason + " in " + placeText(result.place) + "\n";
    } else if (result.notes > 0) {
        text = "Note: " + std::to_string(result.notes) + (result.notes == 1 ? " note" : " notes") +
               " in this run: answers by default or open cases (the trace lists them)\n";
    }
    if (!text.empty()) output("stderr", jsonString(text));
    sendEvent("exited", jsonObject({{"exitCode", std::to_string(static_cast<int>(result.end))}}));
    sendEvent("terminated");
}

// Handles requests until the session ends, and runs the script between them once it can. launch
// and configurationDone may come in either order; the run waits for both. started_ stays set after
// the run, so the script is not run again and the loop goes on answering until a disconnect or the
// end of the input.
int DebugAdapter::Session::serve()
{
    while (!quit_) {
        if (launched_ && configured_ && !started_ && !endRun_) {
            runScript();
            continue;
        }
        FramedMessage message;
        if (!input_.wait(message)) break;
        handle(message);
        if (endRun_ && !started_) quit_ = true;
    }
    return 0;
}

DebugAdapter::DebugAdapter(MessageSource& input, std::streambuf& output, FileReader readFile, ImageReader readImage)
    : session_(std::make_unique<Session>(input, output, std::move(readFile), std::move(readImage)))
{
}

// Defined here and not in the header because destroying the session needs the complete Session
// type, which only this source file has.
DebugAdapter::~DebugAdapter() = default;

int DebugAdapter::serve() { return session_->serve(); }

} // namespace tarvex::run
