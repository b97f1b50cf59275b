/*
 * Plays a whole debug session in memory and judges what the adapter wrote. The input bytes become
 * one framed stream, the adapter serves that stream to its end into a string buffer, and only
 * afterwards is the buffer read back frame by frame and parsed. Both file callbacks answer from
 * fixed data, so the same input meets the same files on each run. The first broken rule ends the
 * check and its description is the result.
 */
#include "dapFuzzChecks.h"

#include "ls/jsonRpc.h"
#include "run/debugAdapter.h"
#include "run/jsonValue.h"

#include <map>
#include <sstream>

namespace tarvex::fuzz {

namespace {

// Loops, a routine with locals, arrays, a caught and an uncaught error.
const char* const script = "#Tarvex 2, v07\n"
                           "total = 0\n"
                           "function twice(n)\n"
                           "  x = n * 2\n"
                           "  return x\n"
                           "end\n"
                           "procedure try_erase\n"
                           "  delay 5\n"
                           "  return\n"
                           "  catch problem\n"
                           "  print \"caught \", problem\n"
                           "end\n"
                           "for i = 1 to 3\n"
                           "  total = total + twice(i)\n"
                           "next\n"
                           "name = \"ab\"\n"
                           "table = int(5, 6)\n"
                           "try_erase\n"
                           "delay 7\n";

// The two raises stand in the order of the script's two `delay` calls: `delay 5` inside
// `try_erase`, which has a catch, and `delay 7` in the main program, which has none.
const char* const model = R"({"tarvexModel": 1, "assume": ["print"],
  "calls": {"delay": {"answers": [{"raise": "targetverify"}, {"raise": 77}]}}})";

// The length counts the bytes of the body alone, so `{}` becomes `Content-Length: 2`, an empty
// line and the two bytes.
std::string framed(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

} // namespace

std::string checkDebugAdapter(const std::uint8_t* data, std::size_t size)
{
    // Without a first byte there is no form to pick, and `size - 1` below would wrap around.
    if (size == 0) return {};
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string input;
    if ((data[0] & 1) == 0) {
        input = rest;
    } else {
        input += framed(R"({"seq":1,"type":"request","command":"initialize","arguments":{}})");
        input += framed(R"({"seq":2,"type":"request","command":"launch","arguments":{"program":"fuzz.bas","model":"fuzz.json"}})");
        input += framed(R"({"seq":3,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":"fuzz.bas"},"breakpoints":[{"line":4}]}})");
        input += framed(R"({"seq":4,"type":"request","command":"setExceptionBreakpoints","arguments":{"filters":["all"]}})");
        input += framed(R"({"seq":5,"type":"request","command":"configurationDone"})");
        std::size_t start = 0;
        while (start < rest.size()) {
            std::size_t end = rest.find('\n', start);
            // A last line without a newline runs to the end of the text; `start` then lands past
            // the end and stops the loop. An empty line still gives a frame, so "a\n\nb" sends
            // three bodies, the middle one empty.
            if (end == std::string::npos) end = rest.size();
            input += framed(rest.substr(start, end - start));
            start = end + 1;
        }
    }
    // Declared before the adapter because the callback holds it by reference and may read it for
    // as long as the adapter serves.
    const std::map<std::string, std::string> files = {{"fuzz.bas", script}, {"fuzz.json", model}};
    std::stringbuf in(input, std::ios::in);
    std::stringbuf out;
    run::DirectSource source(in);
    run::DebugAdapter adapter(source, out, [&files](const std::string& path, std::string& text) {
        auto found = files.find(path);
        if (found == files.end()) return false;
        text = found->second;
        return true;
    }, [](const std::string& path) {
        // Never the disk, where a named pipe could hold the run forever.
        tarvex::ImageFileContents none;
        none.error = "Cannot open image file " + path;
        return none;
    });
    if (adapter.serve() != 0) return "serve() did not return 0";
    // A fresh buffer over a copy of the output, so that reading starts at the first byte written.
    std::stringbuf written(out.str(), std::ios::in);
    ls::MessageReader reader(written);
    for (;;) {
        ls::FramedMessage message = reader.next();
        // The only way to pass: the output ends cleanly between frames. An adapter that wrote
        // nothing passes too.
        if (message.status == ls::FramedMessage::Status::endOfInput) return {};
        if (message.status != ls::FramedMessage::Status::message) return "the adapter wrote a broken frame";
        run::JsonValue value;
        std::string error;
        if (!run::parseJson(message.body, value, error) || value.kind != run::JsonValue::Kind::object)
            return "the adapter wrote no JSON object: " + message.body.substr(0, 200);
        // `member` gives a pointer that may be null, so each field is tested for presence before
        // its kind is read.
        const run::JsonValue* type = value.member("type");
        if (type == nullptr || type->kind != run::JsonValue::Kind::string) return "a message without a type";
        // Other messages, such as events, need no more than their type.
        if (type->text == "response") {
            const run::JsonValue* seq = value.member("request_seq");
            const run::JsonValue* success = value.member("success");
            if (seq == nullptr || seq->kind != run::JsonValue::Kind::integer) return "a response without request_seq";
            if (success == nullptr || success->kind != run::JsonValue::Kind::boolean) return "a response without success";
        }
    }
}

} // namespace tarvex::fuzz
