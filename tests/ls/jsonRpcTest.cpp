// Message framing: well-formed frames come through byte for byte, broken
// header blocks are reported once and the reader picks up at the next frame,
// and a frame cut off by the end of the input ends the stream.
#include "ls/jsonRpc.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace tarvex::ls;

namespace {

std::string frame(const std::string& body)
{
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the reader makes of [input]: "M:<body>" for a message, "E" for a
// malformed frame, until the end of the input.
std::vector<std::string> readAll(const std::string& input)
{
    std::stringbuf buffer(input);
    MessageReader reader(buffer);
    std::vector<std::string> out;
    for (int guard = 0; guard < 100; ++guard) {
        FramedMessage message = reader.next();
        if (message.status == FramedMessage::Status::endOfInput) return out;
        out.push_back(message.status == FramedMessage::Status::message ? "M:" + message.body : "E");
    }
    ADD_FAILURE() << "the reader does not reach the end of its input";
    return out;
}

using Reads = std::vector<std::string>;

TEST(MessageFraming, ReadsFramesAsSent)
{
    // The body is taken by its byte count: line ends, multi-byte characters
    // and text that looks like a header are all part of it.
    const std::string tricky = "{\"text\":\"a\\r\\nb\r\nContent-Length: 3\r\n\xc3\xa4\"}";
    EXPECT_EQ(readAll(frame("{}") + frame(tricky)), (Reads{"M:{}", "M:" + tricky}));
    // Header names are case-insensitive, other headers are ignored, a bare LF
    // is accepted as a header line end.
    EXPECT_EQ(readAll("content-length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}"),
              (Reads{"M:{}"}));
    EXPECT_EQ(readAll("Content-Length:2\n\n{}"), (Reads{"M:{}"}));
    EXPECT_EQ(readAll(frame("")), (Reads{"M:"}));
    EXPECT_EQ(readAll(""), (Reads{}));
}

TEST(MessageFraming, BrokenHeadersAreReportedOnceAndSkipped)
{
    struct Case {
        const char* what;
        std::string input;
        Reads reads;
    };
    const Case cases[] = {
        {"no colon", "hello\r\n\r\n" + frame("{}"), {"E", "M:{}"}},
        {"length not a number", "Content-Length: ten\r\n\r\n0123456789" + frame("[1]"), {"E", "M:[1]"}},
        {"negative length", "Content-Length: -5\r\n\r\n" + frame("1"), {"E", "M:1"}},
        {"no length", "Content-Type: x\r\n\r\n{\"a\":1}" + frame("2"), {"E", "M:2"}},
        {"garbage lines", "a\r\nb\r\nc\r\n\r\nd\r\n" + frame("3"), {"E", "M:3"}},
        {"too long", "Content-Length: 999999999999\r\n\r\n", {"E"}},
        {"only garbage", "x", {"E"}},
    };
    for (const Case& c : cases) EXPECT_EQ(readAll(c.input), c.reads) << c.what;
}

TEST(MessageFraming, CutOffFrameEndsTheInput)
{
    EXPECT_EQ(readAll(frame("{}") + "Content-Length: 10\r\n\r\n{\"a\""), (Reads{"M:{}"}));
    EXPECT_EQ(readAll(frame("{}") + "Content-Length: 10\r\n"), (Reads{"M:{}"}));
}

TEST(MessageFraming, WritesHeaderAndBody)
{
    std::stringbuf out;
    writeMessage(out, "{\"x\":\"\xc3\xa4\"}");
    EXPECT_EQ(out.str(), "Content-Length: 10\r\n\r\n{\"x\":\"\xc3\xa4\"}");
    // What it writes, it reads back.
    EXPECT_EQ(readAll(out.str()), (Reads{"M:{\"x\":\"\xc3\xa4\"}"}));
}

} // namespace

namespace {

// The id a request's answer needs when the message could not be held or
// parsed: found in the raw text without allocating.
TEST(RequestIdScanner, FindsTheTopLevelIdAsItsJsonText)
{
    struct Case {
        const char* body;
        const char* id; // empty: none
    };
    const Case cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"m"})", "7"},
        {R"({"id" : "a\"b" , "method":"m"})", R"("a\"b")"},
        {R"({"method":"m","params":{"id":3},"id":-12})", "-12"},
        {R"({"method":"m","params":{"id":3}})", ""},          // a notification: only a nested id
        {R"({"params":["id",1],"id":null})", "null"},
        {R"({"id":{"x":1},"method":"m"})", ""},               // not a scalar
        {R"({"id":1,"id":2})", "2"},                          // the later one, as the parser keeps
        {R"({"i\u0064":5})", ""},                             // an escaped key is not looked into
        {R"({"id":"\u00e9"})", R"("\u00e9")"},
        {"{\"id\":\"\xc3\xa9\"}", ""},                        // bytes outside printable ASCII
        {R"({"id":12)", ""},                                  // cut off: the number may go on
        {R"({"id":"abc)", ""},                                // cut off inside the string
        {"[1,2]", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(scanRequestId(c.body).text(), c.id) << c.body;
    std::string longId = "{\"id\":\"" + std::string(RequestIdScanner::maxText, 'x') + "\"}";
    EXPECT_EQ(scanRequestId(longId).text(), "");
}

TEST(MessageFraming, ABodyNotHeldIsSkippedWithItsId)
{
    std::string input = frame(R"({"jsonrpc":"2.0","id":"q1","method":"m"})") + frame("{}");
    std::stringbuf buffer(input);
    MessageReader reader(buffer);
    FramedMessage skipped = reader.next(false);
    EXPECT_EQ(skipped.status, FramedMessage::Status::outOfMemory);
    EXPECT_TRUE(skipped.body.empty());
    EXPECT_EQ(skipped.id.text(), "\"q1\"");
    FramedMessage next = reader.next();
    EXPECT_EQ(next.status, FramedMessage::Status::message);
    EXPECT_EQ(next.body, "{}");
    EXPECT_EQ(reader.next().status, FramedMessage::Status::endOfInput);
}

} // namespace
