// tarvexrun's debug adapter over in-memory streams: a prepared session of
// requests (read only while the script is paused or not running, so the
// session is deterministic), scripts and models from an in-memory file
// table, and every message the adapter writes parsed back and checked.
#include "run/debugAdapter.h"

#include "dapFuzzChecks.h"
#include "driver/compile.h"
#include "ls/jsonRpc.h"
#include "run/jsonValue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarvex;
using namespace tarvex::run;

// Drives DebugAdapter::serve with sessions prepared in advance and checks what it wrote. Requests
// frames and numbers the input; runSession feeds it to the adapter with in-memory scripts, models
// and images, then parses the output into a Transcript, which finds responses by request number
// and events by name. Nothing reacts to a reply, so a session has to foresee where the script
// stops and which frame and variable references it hands out. A script starts at
// configurationDone, and a request queued after a resume is read once the script has stopped again
// or ended.
std::string framed(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

// A session's input: requests numbered from 1, in order.
class Requests {
public:
    // Returns the request's number, which a test later passes to Transcript::response. The
    // arguments are pasted in as raw JSON without escaping, so they must form a complete JSON
    // value; when empty, the member is left out.
    int add(const std::string& command, const std::string& arguments = {})
    {
        ++seq_;
        std::string body = "{\"seq\":" + std::to_string(seq_) + ",\"type\":\"request\",\"command\":\"" + command + "\"";
        if (!arguments.empty()) body += ",\"arguments\":" + arguments;
        text_ += framed(body + "}");
        return seq_;
    }
    // Bytes that are no request: added as they are.
    void raw(const std::string& bytes) { text_ += bytes; }
    const std::string& text() const { return text_; }

private:
    // Incremented before use, so the first request is 1. raw leaves it alone, so hand-written
    // frames must pick numbers outside this range.
    int seq_ = 0;
    std::string text_;
};

// What the adapter wrote, message by message.
struct Transcript {
    std::vector<JsonValue> messages;

    // Returns the first message whose request_seq matches and passes over messages without one. If
    // none matches, it records a failure that does not end the test and returns a static empty
    // value, so the reference stays valid. That value has no body, so body() gives null for it.
    const JsonValue& response(int requestSeq) const
    {
        for (const JsonValue& m : messages) {
            const JsonValue* seq = m.member("request_seq");
            if (seq != nullptr && seq->integer == requestSeq) return m;
        }
        ADD_FAILURE() << "no response to request " << requestSeq;
        static const JsonValue none;
        return none;
    }
    // The events named [name], in order.
    std::vector<const JsonValue*> events(const std::string& name) const
    {
        // The pointers lead into messages, so they hold only while the transcript exists and its
        // list is not changed.
        std::vector<const JsonValue*> found;
        for (const JsonValue& m : messages) {
            const JsonValue* event = m.member("event");
            if (event != nullptr && event->text == name) found.push_back(&m);
        }
        return found;
    }
    // The stopped events' reasons, or the text of what the script printed.
    std::vector<std::string> stopReasons() const
    {
        std::vector<std::string> reasons;
        for (const JsonValue* e : events("stopped")) reasons.push_back(e->member("body")->member("reason")->text);
        return reasons;
    }
    // Joins the text of one category over all its events, so a check does not depend on how the
    // adapter splits its output. The script's own text comes as stdout, logpoints as console, and
    // errors and reports as stderr.
    std::string output(const std::string& category) const
    {
        std::string text;
        for (const JsonValue* e : events("output"))
            if (e->member("body")->member("category")->text == category) text += e->member("body")->member("output")->text;
        return text;
    }
};

const JsonValue* body(const JsonValue& message) { return message.member("body"); }

// A missing success member counts as failure, so the empty value that response() returns for an
// unanswered request cannot pass as a success.
bool succeeded(const JsonValue& response)
{
    const JsonValue* success = response.member("success");
    return success != nullptr && success->boolean;
}

// Runs one adapter over the whole input and returns its messages in order. files and images
// replace the disk and are keyed by the exact path a request names; a path that is not in them is
// reported as unreadable. The callbacks capture both maps by reference, which works because the
// adapter does not outlive this call.
Transcript runSession(const Requests& requests, const std::map<std::string, std::string>& files,
                      const std::map<std::string, std::vector<std::uint8_t>>& images = {})
{
    std::stringbuf input(requests.text(), std::ios::in);
    std::stringbuf output;
    DirectSource source(input);
    DebugAdapter adapter(source, output, [&files](const std::string& path, std::string& text) {
        auto found = files.find(path);
        if (found == files.end()) return false;
        text = found->second;
        return true;
    }, [&images](const std::string& path) {
        ImageFileContents file;
        auto found = images.find(path);
        if (found == images.end()) file.error = "Cannot open image file " + path;
        else file.bytes = found->second;
        return file;
    });
    // serve has to return 0 even after malformed requests or a script that ended with an error:
    // the script's exit code travels in the exited event.
    EXPECT_EQ(adapter.serve(), 0);
    Transcript transcript;
    std::stringbuf written(output.str(), std::ios::in);
    ls::MessageReader reader(written);
    // Reads back what was written until the end of the output, so a wrong Content-Length shows up
    // as a broken frame or as JSON that does not parse. A failed expectation does not end the
    // loop.
    for (;;) {
        ls::FramedMessage message = reader.next();
        if (message.status == ls::FramedMessage::Status::endOfInput) break;
        EXPECT_EQ(message.status, ls::FramedMessage::Status::message) << "the adapter wrote a broken frame";
        JsonValue value;
        std::string error;
        EXPECT_TRUE(parseJson(message.body, value, error)) << error << ": " << message.body;
        transcript.messages.push_back(std::move(value));
    }
    return transcript;
}

// Names and values of a variables response.
std::map<std::string, std::string> variablesOf(const JsonValue& response)
{
    // Keyed by name, so the order of the variables is lost. A failed response gives an empty map.
    std::map<std::string, std::string> values;
    if (!succeeded(response)) return values;
    for (const JsonValue& v : body(response)->member("variables")->items)
        values[v.member("name")->text] = v.member("value")->text;
    return values;
}

// (routine name, line) of each frame of a stackTrace response.
std::vector<std::pair<std::string, std::int64_t>> framesOf(const JsonValue& response)
{
    // Keeps the order of the response, which has the innermost frame first.
    std::vector<std::pair<std::string, std::int64_t>> frames;
    if (!succeeded(response)) return frames;
    for (const JsonValue& f : body(response)->member("stackFrames")->items)
        frames.emplace_back(f.member("name")->text, f.member("line")->integer);
    return frames;
}

const char* const loopScript = "#Tarvex 2, v07\n"        // 1
                               "total = 0\n"             // 2
                               "function twice(n)\n"     // 3
                               "  x = n * 2\n"           // 4
                               "  return x\n"            // 5
                               "end\n"                   // 6
                               "\n"                      // 7
                               "for i = 1 to 3\n"        // 8
                               "  total = total + twice(i)\n" // 9
                               "next\n"                  // 10
                               "name = \"ab\"\n"         // 11
                               "table = int(5, 6)\n"     // 12
                               "print \"total \", total\n"; // 13

const std::map<std::string, std::string> loopFiles = {
    {"loop.bas", loopScript}, {"print.json", R"({"tarvexModel": 1, "assume": ["print"]})"}};

// trace is off so that the console holds logpoint text alone, which HitCountsAndLogpoints compares
// as a whole.
const std::string launchLoop = R"({"program": "loop.bas", "model": "print.json", "trace": false})";

TEST(DebugAdapter, BreakpointAndStepsByStatement)
{
    Requests r;
    int init = r.add("initialize", R"({"adapterID": "tarvex"})");
    int launch = r.add("launch", launchLoop);
    int moved = r.add("setBreakpoints", R"({"source": {"path": "loop.bas"}, "breakpoints": [{"line": 7}, {"line": 99}]})");
    // A request replaces the breakpoints of the one before.
    int bps = r.add("setBreakpoints", R"({"source": {"path": "loop.bas"}, "breakpoints": [{"line": 4}]})");
    r.add("configurationDone");
    int stack1 = r.add("stackTrace", R"({"threadId": 1})");
    int scopes1 = r.add("scopes", R"({"frameId": 1})");
    int locals1 = r.add("variables", R"({"variablesReference": 1})");
    r.add("setBreakpoints", R"({"source": {"path": "loop.bas"}, "breakpoints": []})");
    r.add("next", R"({"threadId": 1})");
    int stack2 = r.add("stackTrace", R"({"threadId": 1})");
    // References do not outlast a stop, so the scopes are requested again before reference 1 is
    // read. It leads to the innermost frame's locals once more.
    r.add("scopes", R"({"frameId": 1})");
    int locals2 = r.add("variables", R"({"variablesReference": 1})");
    r.add("stepOut", R"({"threadId": 1})");
    int stack3 = r.add("stackTrace", R"({"threadId": 1})");
    r.add("stepIn", R"({"threadId": 1})");
    int stack5 = r.add("stackTrace", R"({"threadId": 1})");
    r.add("stepIn", R"({"threadId": 1})");
    int stack4 = r.add("stackTrace", R"({"threadId": 1})");
    // These evaluations run at the second entry to twice, where frame 1 is twice and frame 2 the
    // main program. Blanks around a name are ignored, but n + 1 must be refused: a variable is
    // looked up, not an expression computed.
    int evaluate = r.add("evaluate", R"({"expression": "n", "frameId": 1})");
    int evaluateGlobal = r.add("evaluate", R"({"expression": " total ", "frameId": 2})");
    int evaluateNone = r.add("evaluate", R"({"expression": "n + 1", "frameId": 1})");
    r.add("continue", R"({"threadId": 1})");
    r.add("disconnect");
    Transcript t = runSession(r, loopFiles);

    EXPECT_TRUE(succeeded(t.response(init)));
    EXPECT_TRUE(body(t.response(init))->member("supportsConfigurationDoneRequest")->boolean);
    EXPECT_EQ(t.events("initialized").size(), 1u);
    ASSERT_TRUE(succeeded(t.response(launch))) << t.response(launch).member("message")->text;
    // Line 7 holds no code: the breakpoint moves to the loop on line 8;
    // no statement follows line 99.
    const auto& placed = body(t.response(moved))->member("breakpoints")->items;
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_TRUE(placed[0].member("verified")->boolean);
    EXPECT_EQ(placed[0].member("line")->integer, 8);
    EXPECT_FALSE(placed[1].member("verified")->boolean);
    EXPECT_EQ(placed[1].member("line"), nullptr);
    const auto& kept = body(t.response(bps))->member("breakpoints")->items;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].member("verified")->boolean);
    EXPECT_EQ(kept[0].member("line")->integer, 4);

    EXPECT_EQ(t.stopReasons(), (std::vector<std::string>{"breakpoint", "step", "step", "step", "step"}));
    using Frames = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(framesOf(t.response(stack1)), (Frames{{"twice", 4}, {"main program", 9}}));
    const auto& scopes = body(t.response(scopes1))->member("scopes")->items;
    ASSERT_EQ(scopes.size(), 3u);
    EXPECT_EQ(scopes[0].member("name")->text, "Locals");
    EXPECT_EQ(scopes[1].member("name")->text, "Globals");
    EXPECT_EQ(scopes[2].member("name")->text, "Device calls");
    EXPECT_EQ(variablesOf(t.response(locals1)), (std::map<std::string, std::string>{{"n", "1"}, {"x", "0"}}));
    // Over: the next statement of the same routine.
    EXPECT_EQ(framesOf(t.response(stack2)), (Frames{{"twice", 5}, {"main program", 9}}));
    EXPECT_EQ(variablesOf(t.response(locals2)), (std::map<std::string, std::string>{{"n", "1"}, {"x", "2"}}));
    // Out: the first statement after the calling one, in the caller (the
    // loop's next on line 10); in: the loop's body again, then into the
    // routine it calls.
    EXPECT_EQ(framesOf(t.response(stack3)), (Frames{{"main program", 10}}));
    EXPECT_EQ(framesOf(t.response(stack5)), (Frames{{"main program", 9}}));
    EXPECT_EQ(framesOf(t.response(stack4)), (Frames{{"twice", 4}, {"main program", 9}}));
    EXPECT_EQ(body(t.response(evaluate))->member("result")->text, "2");
    EXPECT_EQ(body(t.response(evaluateGlobal))->member("result")->text, "2"); // twice(1) added
    EXPECT_FALSE(succeeded(t.response(evaluateNone)));

    EXPECT_EQ(t.output("stdout"), "total 12\n");
    // ASSERT and not EXPECT, because the next line takes element 0 of this list.
    ASSERT_EQ(t.events("exited").size(), 1u);
    EXPECT_EQ(body(*t.events("exited")[0])->member("exitCode")->integer, 0);
    EXPECT_EQ(t.events("terminated").size(), 1u);
}

// Both setBreakpoints answers are unverified, with different outcomes: the one for loop.bas comes
// before a script is loaded and still leads to a stop, while the other names a file that is not
// the launched program.
TEST(DebugAdapter, BreakpointsBeforeTheLaunchHoldAndOtherFilesHaveNone)
{
    Requests r;
    r.add("initialize");
    int early = r.add("setBreakpoints", R"({"source": {"path": "loop.bas"}, "breakpoints": [{"line": 4}]})");
    r.add("launch", launchLoop);
    int other = r.add("setBreakpoints", R"({"source": {"path": "/elsewhere/other.bas"}, "breakpoints": [{"line": 4}]})");
    r.add("configurationDone");
    int stack = r.add("stackTrace", R"({"threadId": 1})");
    r.add("disconnect");
    Transcript t = runSession(r, loopFiles);
    EXPECT_FALSE(body(t.response(early))->member("breakpoints")->items.at(0).member("verified")->boolean);
    EXPECT_FALSE(body(t.response(other))->member("breakpoints")->items.at(0).member("verified")->boolean);
    // The early breakpoint met the line map at the launch; the other file's
    // left it in place.
    EXPECT_EQ(t.stopReasons(), std::vector<std::string>{"breakpoint"});
    EXPECT_EQ(framesOf(t.response(stack)), (std::vector<std::pair<std::string, std::int64_t>>{{"twice", 4}, {"main program", 9}}));
    // Disconnected while paused: the script ends without further events.
    EXPECT_TRUE(t.events("exited").empty());
}

TEST(DebugAdapter, HitCountsAndLogpoints)
{
    struct Case {
        // Pasted straight after the 4 in the request, so a text that is not empty has to begin
        // with a comma.
        std::string breakpoint;      // the members after "line": 4
        bool verified;
        std::vector<std::string> n;  // n at each stop
    } const cases[] = {
        {"", true, {"1", "2", "3"}},
        {R"(, "hitCondition": "2")", true, {"2"}},
        {R"(, "hitCondition": "== 3")", true, {"3"}},
        {R"(, "hitCondition": ">= 2")", true, {"2", "3"}},
        {R"(, "hitCondition": "> 2")", true, {"3"}},
        {R"(, "hitCondition": "%2")", true, {"2"}},
        {R"(, "hitCondition": "% 0")", false, {}},
        {R"(, "hitCondition": "twice")", false, {}},
        {R"(, "condition": "n > 1")", false, {}},
        {R"(, "logMessage": "n={n} x={x} {nope}")", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.breakpoint);
        Requests r;
        r.add("initialize");
        r.add("launch", launchLoop);
        int set = r.add("setBreakpoints",
                        R"({"source": {"path": "loop.bas"}, "breakpoints": [{"line": 4)" + c.breakpoint + "}]}");
        r.add("configurationDone");
        std::vector<int> values;
        // Queues one evaluate and one continue per expected stop. After an extra stop the
        // disconnect would find the script paused and end it, and the total would be missing from
        // stdout.
        for (std::size_t i = 0; i < c.n.size(); ++i) {
            values.push_back(r.add("evaluate", R"({"expression": "n", "frameId": 1})"));
            r.add("continue");
        }
        r.add("disconnect");
        Transcript t = runSession(r, loopFiles);
        EXPECT_EQ(body(t.response(set))->member("breakpoints")->items.at(0).member("verified")->boolean, c.verified);
        EXPECT_EQ(t.stopReasons().size(), c.n.size());
        for (std::size_t i = 0; i < c.n.size() && i < values.size(); ++i)
            EXPECT_EQ(body(t.response(values[i]))->member("result")->text, c.n[i]);
        EXPECT_EQ(t.output("stdout"), "total 12\n");
    }
    // The logpoint prints at each pass and never stops.
    Requests r;
    r.add("initialize");
    r.add("launch", launchLoop);
    r.add("setBreakpoints", R"({"source": {"path": "loop.bas"}, "breakpoints": [{"line": 5, "logMessage": "n={n} x={x} {nope}"}]})");
    r.add("configurationDone");
    r.add("disconnect");
    Transcript t = runSession(r, loopFiles);
    EXPECT_TRUE(t.stopReasons().empty());
    EXPECT_EQ(t.output("console"), "n=1 x=2 {nope?}\nn=2 x=4 {nope?}\nn=3 x=6 {nope?}\n");
}

TEST(DebugAdapter, AnImageRunsWhenTheScriptIsItsSource)
{
    std::stringbuf source(loopScript, std::ios::in);
    // The callback drops the compiler's messages, and the check below rules out compileFailed
    // alone, so warnings would not end the test.
    CompileResult compiled = compileSource(&source, [](std::string_view) {});
    ASSERT_NE(compiled.status, compileFailed);
    std::vector<std::uint8_t> other = compiled.image;
    // Flips the lowest bit of the last byte: the image keeps its length but is no longer what
    // loop.bas compiles to, so the launch must refuse it.
    other.back() ^= 1;
    Requests r;
    r.add("initialize");
    int wrong = r.add("launch", R"({"program": "loop.bas", "model": "print.json", "image": "other.img"})");
    int missing = r.add("launch", R"({"program": "loop.bas", "model": "print.json", "image": "none.img"})");
    // The third launch in the same session. The two refusals before it must leave the adapter able
    // to load a program.
    int right = r.add("launch", R"({"program": "loop.bas", "model": "print.json", "image": "loop.img", "trace": false})");
    r.add("setBreakpoints", R"({"source": {"path": "loop.bas"}, "breakpoints": [{"line": 4}]})");
    r.add("configurationDone");
    int stack = r.add("stackTrace", R"({"threadId": 1})");
    // The breakpoint is met once in each of the three passes, so it takes three continues to reach
    // the end.
    r.add("continue");
    r.add("continue");
    r.add("continue");
    r.add("disconnect");
    Transcript t = runSession(r, loopFiles, {{"loop.img", compiled.image}, {"other.img", other}});
    EXPECT_FALSE(succeeded(t.response(wrong)));
    EXPECT_NE(t.response(wrong).member("message")->text.find("is not the source of the image"), std::string::npos);
    EXPECT_FALSE(succeeded(t.response(missing)));
    ASSERT_TRUE(succeeded(t.response(right)));
    EXPECT_EQ(framesOf(t.response(stack)), (std::vector<std::pair<std::string, std::int64_t>>{{"twice", 4}, {"main program", 9}}));
    EXPECT_EQ(t.output("stdout"), "total 12\n");
}

// Ten steps do not carry the loop to its end, so the script is cut off. Exit code 4 tells this
// from 0 for a normal end and 3 for an uncaught error.
TEST(DebugAdapter, TheStepLimitStillApplies)
{
    Requests r;
    r.add("initialize");
    r.add("launch", R"({"program": "loop.bas", "model": "print.json", "trace": false, "maxSteps": 10})");
    r.add("configurationDone");
    r.add("disconnect");
    Transcript t = runSession(r, loopFiles);
    EXPECT_NE(t.output("stderr").find("Stopped: --max-steps 10 reached"), std::string::npos) << t.output("stderr");
    ASSERT_EQ(t.events("exited").size(), 1u);
    EXPECT_EQ(body(*t.events("exited")[0])->member("exitCode")->integer, 4);
}

TEST(DebugAdapter, GlobalsArraysAndStringsExpandByElement)
{
    Requests r;
    r.add("initialize");
    r.add("launch", launchLoop);
    // On the last line all globals have been assigned. i shows 4 there, because the loop ends once
    // its counter has passed 3.
    r.add("setBreakpoints", R"({"source": {"path": "loop.bas"}, "breakpoints": [{"line": 13}]})");
    r.add("configurationDone");
    int scopes = r.add("scopes", R"({"frameId": 1})");
    int globals = r.add("variables", R"({"variablesReference": 1})");
    // References 1 and 2 are the scopes; 3 and 4 name's and table's
    // elements, in that order.
    int name = r.add("variables", R"({"variablesReference": 3})");
    // start 1 skips element 0, and count 5 asks for more than is left. Of the elements 5 and 6
    // only index 1 with the value 6 comes back, without an error.
    int table = r.add("variables", R"({"variablesReference": 4, "start": 1, "count": 5})");
    int stale = r.add("variables", R"({"variablesReference": 99})");
    r.add("continue");
    int after = r.add("variables", R"({"variablesReference": 1})");
    r.add("disconnect");
    Transcript t = runSession(r, loopFiles);

    // The main program has no local slots: its variables are the globals.
    ASSERT_EQ(body(t.response(scopes))->member("scopes")->items.size(), 2u);
    EXPECT_EQ(variablesOf(t.response(globals)), (std::map<std::string, std::string>{{"total", "12"},
                                                                                    {"twice", "twice"},
                                                                                    {"i", "4"},
                                                                                    {"name", "\"ab\""},
                                                                                    {"table", "int[5, 6]"}}));
    for (const JsonValue& v : body(t.response(globals))->member("variables")->items) {
        // A nonzero reference marks a variable that can be expanded. Only name and table may have
        // one; another variable with a reference would shift the numbers 3 and 4 used above.
        bool expandable = v.member("name")->text == "name" || v.member("name")->text == "table";
        EXPECT_EQ(v.member("variablesReference")->integer != 0, expandable) << v.member("name")->text;
    }
    EXPECT_EQ(variablesOf(t.response(name)), (std::map<std::string, std::string>{{"0", "97"}, {"1", "98"}}));
    EXPECT_EQ(variablesOf(t.response(table)), (std::map<std::string, std::string>{{"1", "6"}}));
    EXPECT_FALSE(succeeded(t.response(stale)));
    // References hold only while the script stays paused.
    EXPECT_FALSE(succeeded(t.response(after)));
}

const char* const errorScript = "#Tarvex 2, v07\n"           // 1
                                "procedure try_erase\n"       // 2
                                "  delay 5\n"                 // 3
                                "  return\n"                  // 4
                                "  catch problem\n"           // 5
                                "  print \"caught \", problem\n" // 6
                                "end\n"                       // 7
                                "try_erase\n"                 // 8
                                "delay 7\n"                   // 9
                                "print \"not reached\"\n";    // 10

// The answers are used in call order, not matched by argument: delay 5 gets the first and delay 7
// the second. An error can be given by name or by number.
const std::map<std::string, std::string> errorFiles = {
    {"errors.bas", errorScript},
    {"raise.json", R"({"tarvexModel": 1, "assume": ["print"],
                      "calls": {"delay": {"answers": [{"raise": "targetverify"}, {"raise": 77}]}}})"}};

TEST(DebugAdapter, ExceptionFiltersStopWhereErrorsAreRaised)
{
    struct Case {
        std::string filters;
        std::vector<std::string> reasons;
        std::vector<std::int64_t> lines; // of the innermost frame at each stop
    } const cases[] = {
        {"[]", {}, {}},
        {R"(["uncaught"])", {"exception"}, {9}},
        {R"(["all"])", {"exception", "exception"}, {3, 9}},
        {R"(["all", "uncaught"])", {"exception", "exception"}, {3, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filters);
        Requests r;
        r.add("initialize");
        r.add("launch", R"({"program": "errors.bas", "model": "raise.json"})");
        r.add("setExceptionBreakpoints", "{\"filters\": " + c.filters + "}");
        r.add("configurationDone");
        std::vector<int> stacks, infos;
        // stackTrace and exceptionInfo go before the continue, since they describe the stop that
        // it leaves.
        for (std::size_t i = 0; i < c.reasons.size(); ++i) {
            stacks.push_back(r.add("stackTrace", R"({"threadId": 1})"));
            infos.push_back(r.add("exceptionInfo", R"({"threadId": 1})"));
            r.add("continue");
        }
        r.add("disconnect");
        Transcript t = runSession(r, errorFiles);
        EXPECT_EQ(t.stopReasons(), c.reasons);
        for (std::size_t i = 0; i < c.reasons.size(); ++i) {
            auto frames = framesOf(t.response(stacks[i]));
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames[0].second, c.lines[i]);
            const JsonValue* info = body(t.response(infos[i]));
            ASSERT_NE(info, nullptr);
            bool uncaught = c.lines[i] == 9;
            EXPECT_EQ(info->member("breakMode")->text, uncaught ? "unhandled" : "always");
            EXPECT_EQ(info->member("exceptionId")->text, uncaught ? "77" : "targetverify");
            EXPECT_NE(info->member("description")->text.find(uncaught ? "delay(7)" : "delay(5)"), std::string::npos)
                << info->member("description")->text;
            EXPECT_NE(info->member("description")->text.find("device model"), std::string::npos);
        }
        EXPECT_EQ(t.output("stdout"), "caught 214\n");
        EXPECT_NE(t.output("stderr").find("Error: "), std::string::npos);
        EXPECT_NE(t.output("stderr").find("line 9"), std::string::npos) << t.output("stderr");
        ASSERT_EQ(t.events("exited").size(), 1u);
        EXPECT_EQ(body(*t.events("exited")[0])->member("exitCode")->integer, 3);
    }
}

TEST(DebugAdapter, CatchLineBreakpointStopsWhenAnErrorIsCaught)
{
    Requests r;
    r.add("initialize");
    r.add("launch", R"({"program": "errors.bas", "model": "raise.json", "stopOnEntry": true})");
    r.add("setBreakpoints", R"({"source": {"path": "errors.bas"}, "breakpoints": [{"line": 5}]})");
    r.add("configurationDone");
    int entry = r.add("stackTrace", R"({"threadId": 1})");
    r.add("continue");
    int caught = r.add("stackTrace", R"({"threadId": 1})");
    r.add("next");
    int handler = r.add("stackTrace", R"({"threadId": 1})");
    r.add("terminate");
    r.add("disconnect");
    Transcript t = runSession(r, errorFiles);
    EXPECT_EQ(t.stopReasons(), (std::vector<std::string>{"entry", "breakpoint", "step"}));
    using Frames = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(framesOf(t.response(entry)), (Frames{{"main program", 8}}));
    EXPECT_EQ(framesOf(t.response(caught)), (Frames{{"try_erase", 5}, {"main program", 8}}));
    EXPECT_EQ(framesOf(t.response(handler)), (Frames{{"try_erase", 6}, {"main program", 8}}));
    // terminate ends the script where it stands.
    EXPECT_EQ(t.output("stdout"), "");
    EXPECT_EQ(t.events("terminated").size(), 1u);
}

TEST(DebugAdapter, DeviceCallsSoFarAreAScope)
{
    Requests r;
    r.add("initialize");
    r.add("launch", R"({"program": "errors.bas", "model": "raise.json", "trace": false})");
    r.add("setExceptionBreakpoints", R"({"filters": ["uncaught"]})");
    r.add("configurationDone");
    int scopes = r.add("scopes", R"({"frameId": 1})");
    // The main program has no Locals scope here, so the globals are reference 1 and the device
    // calls 2. In a routine with locals, as in the first test, the device calls come third.
    int calls = r.add("variables", R"({"variablesReference": 2})");
    r.add("disconnect");
    Transcript t = runSession(r, errorFiles);
    ASSERT_EQ(t.stopReasons(), std::vector<std::string>{"exception"});
    const auto& list = body(t.response(scopes))->member("scopes")->items;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].member("name")->text, "Device calls");
    std::map<std::string, std::string> made = variablesOf(t.response(calls));
    // Checked before the lookups because operator[] adds an empty entry for a missing key. print
    // counts as a call too, so delay(5), print and delay(7) make three.
    ASSERT_EQ(made.size(), 3u);
    // The error is recorded by number, 214, although the model gives it by name.
    EXPECT_NE(made["call 1"].find("\"name\":\"delay\",\"args\":[5],\"raise\":214"), std::string::npos) << made["call 1"];
    EXPECT_NE(made["call 2"].find("\"name\":\"print\""), std::string::npos);
    EXPECT_NE(made["call 3"].find("\"args\":[7],\"raise\":77,\"source\":\"model\""), std::string::npos) << made["call 3"];
    // With the trace off, the calls stay out of the console.
    EXPECT_EQ(t.output("console"), "");
}

TEST(DebugAdapter, RunWithoutDebuggingIgnoresBreakpointsAndFilters)
{
    Requests r;
    r.add("initialize");
    r.add("launch", R"({"program": "errors.bas", "model": "raise.json", "noDebug": true, "stopOnEntry": true})");
    r.add("setBreakpoints", R"({"source": {"path": "errors.bas"}, "breakpoints": [{"line": 3}, {"line": 9}]})");
    r.add("setExceptionBreakpoints", R"({"filters": ["all"]})");
    r.add("configurationDone");
    r.add("disconnect");
    Transcript t = runSession(r, errorFiles);
    EXPECT_TRUE(t.stopReasons().empty());
    EXPECT_EQ(t.output("stdout"), "caught 214\n");
    ASSERT_EQ(t.events("exited").size(), 1u);
    EXPECT_EQ(body(*t.events("exited")[0])->member("exitCode")->integer, 3);
}

// Sets an error raised by a call, throw 9, against a division by zero in the script itself, where
// no call is involved and the description must not name one. No model file is needed: assume
// stands in the launch arguments.
TEST(DebugAdapter, ExceptionInfoNamesWhatRaisedTheError)
{
    struct Case {
        std::string script;
        std::string description; // what the description holds
        bool fromCall;
    } const cases[] = {
        {"#Tarvex 2, v07\nthrow 9\n", "raised by the call throw(9) (run by the simulator's documented reading)", true},
        {"#Tarvex 2, v07\nd = 0\nq = 5 div d\n", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Requests r;
        r.add("initialize");
        r.add("launch", R"({"program": "e.bas", "assume": ["throw"]})");
        r.add("setExceptionBreakpoints", R"({"filters": ["uncaught"]})");
        r.add("configurationDone");
        int info = r.add("exceptionInfo", R"({"threadId": 1})");
        r.add("continue");
        r.add("disconnect");
        Transcript t = runSession(r, {{"e.bas", c.script}});
        ASSERT_EQ(t.stopReasons(), std::vector<std::string>{"exception"});
        ASSERT_TRUE(succeeded(t.response(info)));
        const std::string& description = body(t.response(info))->member("description")->text;
        EXPECT_NE(description.find(c.description), std::string::npos) << description;
        EXPECT_EQ(description.find("raised by") != std::string::npos, c.fromCall) << description;
        ASSERT_EQ(t.events("exited").size(), 1u);
        EXPECT_EQ(body(*t.events("exited")[0])->member("exitCode")->integer, 3);
    }
}

// The input breaks the framing first, then the JSON, then the shape of a request, and ends with
// well-formed requests that cannot be met. An answer needs a request number; input without a
// readable one is reported on stderr. The final initialize must still succeed, which shows that
// the adapter kept reading.
TEST(DebugAdapter, MalformedInputIsAnsweredNeverFatal)
{
    Requests r;
    r.raw("Content-Type: nothing\r\n\r\n");                // no Content-Length
    r.raw(framed("{\"seq\": 101, \"type\": \"request\""));  // cut JSON
    r.raw(framed("[1, 2, 3]"));                               // no object
    // Numbers from 101 up stay clear of those that add hands out, which run from 1 to 18 here, so
    // response() cannot mix them up.
    r.raw(framed("{\"seq\": 102, \"type\": \"event\", \"command\": \"x\"}"));
    r.raw(framed("{\"seq\": 103, \"type\": \"request\", \"command\": 5}"));
    r.raw(framed("{\"seq\": 104, \"type\": \"request\", \"command\": \"launch\", \"arguments\": [1]}"));
    // The body looks like a header. Taken by its counted length it is merely a body that is no
    // JSON; read as a header it would swallow five bytes of the next frame.
    r.raw(framed("Content-Length: 5\r\n\r\n"));
    // Positions matter: the checks below pick entry 8 (broken.bas), entry 9 (bad.json) and the
    // last one by index, so a case inserted above them changes what they check. The second to
    // sixth entries ask about a paused script when none has been launched.
    struct Case {
        std::string command;
        std::string arguments;
    } const bad[] = {
        {"frobnicate", ""},
        {"stackTrace", R"({"threadId": 1})"},
        {"variables", R"({"variablesReference": 1})"},
        {"scopes", R"({"frameId": 1})"},
        {"next", ""},
        {"exceptionInfo", ""},
        {"launch", "{}"},
        {"launch", R"({"program": "missing.bas"})"},
        {"launch", R"({"program": "broken.bas"})"},
        {"launch", R"({"program": "loop.bas", "model": "bad.json"})"},
        {"launch", R"({"program": "loop.bas", "maxSteps": -3})"},
        {"launch", R"({"program": "loop.bas", "image": "/nonexistent/loop.img"})"},
        {"setBreakpoints", R"({"breakpoints": [{"column": 3}]})"},
        {"setBreakpoints", R"({"breakpoints": [{"line": 4, "logMessage": 5}]})"},
        {"setExceptionBreakpoints", "{}"},
        {"attach", "{}"},
        {"launch", R"({"program": "loop.bas", "maxSteps": 9223372036854775807})"},
    };
    std::vector<int> ids;
    for (const Case& c : bad) ids.push_back(r.add(c.command, c.arguments));
    int init = r.add("initialize");
    Transcript t = runSession(r, {{"loop.bas", loopScript},
                                  {"broken.bas", "#Tarvex 2, v07\nx = (1 +\n"},
                                  {"bad.json", R"({"tarvexModel": 1, "calls": {"target_opne": 7}})"}});
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(bad[i].command + " " + bad[i].arguments);
        const JsonValue& answer = t.response(ids[i]);
        EXPECT_FALSE(succeeded(answer));
        ASSERT_NE(answer.member("message"), nullptr);
        EXPECT_FALSE(answer.member("message")->text.empty());
    }
    // The model misspells a function name, and the message has to suggest one. Entry 8 fails
    // because the bracket in broken.bas is never closed.
    EXPECT_NE(t.response(ids[9]).member("message")->text.find("did you mean"), std::string::npos);
    EXPECT_NE(t.response(ids[8]).member("message")->text.find("does not compile"), std::string::npos);
    // A step limit past the largest the reader keeps is refused with that bound.
    EXPECT_EQ(t.response(ids.back()).member("message")->text, "\"maxSteps\" is a whole number from 1 to 1099511627776");
    // The requests with a number are answered; the rest are reported.
    for (int seq : {102, 103, 104}) EXPECT_FALSE(succeeded(t.response(seq))) << seq;
    EXPECT_NE(t.output("stderr").find("malformed"), std::string::npos);
    EXPECT_NE(t.output("stderr").find("no JSON object"), std::string::npos);
    EXPECT_TRUE(succeeded(t.response(init)));
    // None of the launches succeeded, so no script ran and no end may be reported.
    EXPECT_TRUE(t.events("exited").empty());
}

// Every kept input of the debug adapter's fuzz target holds the target's
// rules.
TEST(DebugAdapter, FuzzFindingsHoldTheRules)
{
    namespace fs = std::filesystem;
    // Counted so that an empty directory fails the test instead of passing without a single input
    // checked.
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TARVEX_SOURCE_DIR) / "tests" / "fuzz-regressions" / "dap")) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps the bytes as stored; a conversion of line ends would alter the headers
        // and the byte counts they announce.
        std::ifstream in(entry.path(), std::ios::binary);
        std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++cases;
        // An empty result means that the rules hold; any other text makes the check fail, and the
        // file name is added to it. EXPECT lets the remaining inputs run after a failure.
        EXPECT_EQ(fuzz::checkDebugAdapter(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), "")
            << entry.path().filename();
    }
    EXPECT_GT(cases, 0);
}

} // namespace
