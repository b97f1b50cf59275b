// The server under memory failure: a scripted session is run once for every
// allocation it makes, with memory running out at that allocation. Every run must end
// normally (no abort, no exception out of the server once it has started),
// answer every request exactly once, and write only whole, valid messages.
// Allocation counting comes from replacing the global allocation functions
// in this test program; they fail nothing unless a run arms them. The
// accounting of freed memory uses the C library's block sizes (glibc).
#include <cstdlib> // defines __GLIBC__ where it is the C library

#if defined(__GLIBC__)

#include "ls/jsonRpc.h"
#include "ls/languageServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <malloc.h>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Memory runs out at one allocation of a run and stays out: from then on an
// allocation succeeds only within what was freed since (so releasing the
// server's reserve makes room, as it would under a real shortage).
long countdown = -1; // allocations left before memory runs out; negative: never
bool exhausted = false;
std::size_t available = 0;
long allocations = 0; // made since the count was last reset

void* allocate(std::size_t size)
{
    ++allocations;
    if (countdown >= 0 && countdown-- == 0) {
        exhausted = true;
        available = 0;
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (exhausted && p != nullptr) {
        std::size_t used = malloc_usable_size(p);
        if (used > available) {
            std::free(p);
            return nullptr;
        }
        available -= used;
    }
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*)) align = sizeof(void*);
    std::size_t rounded = (size + align - 1) / align * align;
    ++allocations;
    if (countdown >= 0 && countdown-- == 0) {
        exhausted = true;
        available = 0;
    }
    void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded);
    if (exhausted && p != nullptr) {
        std::size_t used = malloc_usable_size(p);
        if (used > available) {
            std::free(p);
            return nullptr;
        }
        available -= used;
    }
    return p;
}

void release(void* p)
{
    if (exhausted && p != nullptr) available += malloc_usable_size(p);
    std::free(p);
}

// What operator new does: on failure, the new handler, then again.
template <class Allocate>
void* allocateOrThrow(Allocate attempt)
{
    for (;;) {
        if (void* p = attempt()) return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

} // namespace

void* operator new(std::size_t size)
{
    return allocateOrThrow([&] { return allocate(size); });
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow([&] { return allocate(size); });
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocateOrThrow([&] { return allocate(size); });
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocateOrThrow([&] { return allocate(size); });
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow([&] { return allocateAligned(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow([&] { return allocateAligned(size, alignment); });
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return allocateOrThrow([&] { return allocateAligned(size, alignment); });
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try {
        return allocateOrThrow([&] { return allocateAligned(size, alignment); });
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace {

using namespace tarvex::ls;
using json = nlohmann::json;

// Hands out its text one byte at a time, so that the server sees the input
// fall quiet after each message and publishes diagnostics there, as it does
// between an editor's keystrokes. Reading allocates nothing.
class TrickleInput : public std::streambuf {
public:
    explicit TrickleInput(const std::string& text) : text_(text) {}

protected:
    int_type underflow() override
    {
        if (at_ >= text_.size()) return traits_type::eof();
        char* c = const_cast<char*>(text_.data()) + at_++;
        setg(c, c, c + 1);
        return traits_type::to_int_type(*c);
    }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

// Collects the output in room reserved before the run: writing allocates
// nothing (a run that outgrows it is reported, not grown).
class ReservedOutput : public std::streambuf {
public:
    explicit ReservedOutput(std::size_t room) { text.reserve(room); }
    std::string text;
    bool overflowed = false;

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        if (text.size() + static_cast<std::size_t>(n) > text.capacity()) {
            overflowed = true;
            return 0;
        }
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char one = traits_type::to_char_type(c);
        return xsputn(&one, 1) == 1 ? c : traits_type::eof();
    }
};

std::string frame(const json& message)
{
    std::string body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

json request(const json& id, const std::string& method, const json& params)
{
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

json notification(const std::string& method, const json& params)
{
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

json at(int line, int character)
{
    return {{"textDocument", {{"uri", "file:///s.bas"}}}, {"position", {{"line", line}, {"character", character}}}};
}

const char* const script = "dim total\n"
                           "function twice(v)\n"
                           "  local w\n"
                           "  w = v * 2\n"
                           "  return w\n"
                           "endfunction\n"
                           "total = twice(4)\n"
                           "print total ! the total\n"
                           "catch e\n";

// The session: every kind of request, the document notifications, a
// malformed frame, and a clean shutdown. Completion offers every built-in
// function, constant and operator (an argument's place; over ten thousand
// allocations) with [fullCompletion], and nothing (the cursor is in a
// comment) without.
struct ScriptedSession {
    std::string input;
    std::vector<json> requestIds;

    explicit ScriptedSession(bool fullCompletion)
    {
        auto ask = [&](const json& id, const std::string& method, const json& params) {
            requestIds.push_back(id);
            input += frame(request(id, method, params));
        };
        ask(1, "initialize", {{"processId", nullptr}, {"capabilities", json::object()}});
        input += frame(notification("initialized", json::object()));
        input += frame(notification("textDocument/didOpen",
                                    {{"textDocument",
                                      {{"uri", "file:///s.bas"}, {"languageId", "tarvex"}, {"version", 1}, {"text", script}}}}));
        ask(2, "textDocument/hover", at(6, 9));
        ask(3, "textDocument/completion", fullCompletion ? at(7, 7) : at(7, 16));
        ask(4, "textDocument/documentSymbol", {{"textDocument", {{"uri", "file:///s.bas"}}}});
        ask("def-5", "textDocument/definition", at(6, 10));
        input += frame(notification("textDocument/didChange",
                                    {{"textDocument", {{"uri", "file:///s.bas"}, {"version", 2}},},
                                     {"contentChanges", json::array({{{"text", std::string(script) + "print undefinedThing(\n"}}})}}));
        ask(6, "textDocument/hover", at(7, 1));
        ask(7, "textDocument/noSuchThing", json::object());
        input += "oops\r\n\r\n";
        ask(8, "shutdown", nullptr);
        input += frame(notification("exit", nullptr));
    }
};

struct RunResult {
    bool reachedFailure = false;
    long allocations = 0;
    bool threw = false;
    int status = -1;
    bool overflowed = false;
    std::string output;
};

RunResult runSession(const std::string& input, long failAt, std::size_t reserve)
{
    RunResult result;
    TrickleInput in(input);
    ReservedOutput out(16u << 20);
    exhausted = false;
    allocations = 0;
    countdown = failAt;
    try {
        result.status = runLanguageServer(in, out, reserve);
    } catch (const std::bad_alloc&) {
        result.threw = true;
    }
    result.reachedFailure = exhausted;
    result.allocations = allocations;
    countdown = -1;
    exhausted = false;
    result.overflowed = out.overflowed;
    result.output = std::move(out.text);
    return result;
}

// What is wrong with one run's output, or an empty string; counts the
// requests answered with an internal error and the dropped notifications.
std::string faultOf(const RunResult& run, const std::vector<json>& ids, int& internalErrors, int& dropped)
{
    if (run.overflowed) return "the output outgrew its reserved room";
    std::stringbuf buffer(run.output);
    MessageReader reader(buffer);
    std::map<std::string, int> answers;
    for (;;) {
        FramedMessage message = reader.next();
        if (message.status == FramedMessage::Status::endOfInput) break;
        if (message.status != FramedMessage::Status::message) return "a broken frame in the output";
        json reply = json::parse(message.body, nullptr, false);
        if (reply.is_discarded() || !reply.is_object()) return "output that is not a JSON object: " + message.body;
        if (reply.contains("method")) {
            if (reply["method"] == "window/logMessage" &&
                reply["params"]["message"].get<std::string>().find("dropped") != std::string::npos)
                ++dropped;
            continue;
        }
        if (!reply.contains("id")) return "a reply without an id: " + message.body;
        if (reply["id"].is_null()) continue; // the malformed frame's parse error
        ++answers[reply["id"].dump()];
        if (reply.contains("error") && reply["error"]["code"] == internalError) ++internalErrors;
    }
    for (const json& id : ids) {
        int count = answers[id.dump()];
        if (count != 1) return "request " + id.dump() + " answered " + std::to_string(count) + " times";
    }
    if (answers.size() != ids.size()) return "a reply to a request that was never sent";
    return {};
}

// Under the address sanitizer every allocation costs many times more: the
// sweeps take every 4th point there (the Debug and Release builds take all).
#if defined(__SANITIZE_ADDRESS__)
constexpr long sanitizerStride = 4;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long sanitizerStride = 4;
#else
constexpr long sanitizerStride = 1;
#endif
#else
constexpr long sanitizerStride = 1;
#endif

struct SweepFigures {
    long points = 0;
    int refusedAtStart = 0, absorbed = 0, answeredInternalError = 0, droppedNotification = 0;
};

// Runs [session] with memory running out at every [stride]th allocation.
void sweep(const ScriptedSession& session, long stride, std::size_t reserve, SweepFigures& figures)
{
    // Unarmed, twice: the first run fills the program's one-time tables, the
    // second is the reference.
    runSession(session.input, -1, reserve);
    RunResult plain = runSession(session.input, -1, reserve);
    int internalErrors = 0, dropped = 0;
    ASSERT_EQ(faultOf(plain, session.requestIds, internalErrors, dropped), "");
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(internalErrors, 0);
    for (long failAt = 0;; failAt += stride) {
        RunResult run = runSession(session.input, failAt, reserve);
        if (!run.reachedFailure) break;
        ++figures.points;
        if (run.threw) {
            // Only before the session starts: main reports it and exits.
            ASSERT_TRUE(run.output.empty()) << "allocation " << failAt << " threw out of a running session";
            ++figures.refusedAtStart;
            continue;
        }
        int errors = 0, drops = 0;
        std::string fault = faultOf(run, session.requestIds, errors, drops);
        ASSERT_EQ(fault, "") << "allocation " << failAt;
        ASSERT_TRUE(run.status == 0 || run.status == 1) << "allocation " << failAt;
        if (errors > 0) ++figures.answeredInternalError;
        else if (drops > 0) ++figures.droppedNotification;
        else ++figures.absorbed;
    }
    std::cout << "a plain session makes " << plain.allocations << " allocations; memory ran out at " << figures.points
              << " points (every " << stride << "): refused at start " << figures.refusedAtStart
              << ", a request answered with an internal error " << figures.answeredInternalError
              << ", a notification dropped " << figures.droppedNotification << ", served in full "
              << figures.absorbed << " (reserve " << reserve << " bytes)\n";
}

TEST(AllocationFailure, EveryPointOfASessionIsAnsweredAndSurvived)
{
    SweepFigures figures;
    sweep(ScriptedSession(false), sanitizerStride, defaultReserveBytes, figures);
    EXPECT_GT(figures.points, 1000 / sanitizerStride);
}

// The same with completion's full list, at every 61st allocation.
TEST(AllocationFailure, PointsThroughACompleteCompletionAreAnsweredAndSurvived)
{
    SweepFigures figures;
    sweep(ScriptedSession(true), 61 * sanitizerStride, defaultReserveBytes, figures);
    EXPECT_GT(figures.points, 200 / sanitizerStride);
}

} // namespace

#endif // __GLIBC__
