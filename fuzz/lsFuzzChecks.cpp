/*
 * Feeds the language server a complete input stream from memory and checks how it ends and what it
 * wrote. The bytes are either the stream itself or one message placed in a prepared session,
 * between the opening of a small document and a row of fixed requests. The server runs to its end
 * before any output is read back, so replies are checked for their form and not matched to their
 * requests.
 */
#include "lsFuzzChecks.h"

#include "ls/jsonRpc.h"
#include "ls/languageServer.h"

#include <nlohmann/json.hpp>

#include <sstream>
#include <string_view>

namespace tarvex::fuzz {

namespace {

// The length is in bytes, not characters, so a body with multi-byte UTF-8 or invalid bytes is
// still framed exactly.
std::string frame(std::string_view body)
{
    std::string framed = "Content-Length: ";
    framed += std::to_string(body.size());
    framed += "\r\n\r\n";
    framed += body;
    return framed;
}

} // namespace

std::string checkLanguageServer(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the form, so an empty input has nothing to run.
    if (size == 0) return {};
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string input;
    if (data[0] % 2 == 0) {
        input = rest;
    } else {
        input = frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})");
        input += frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":)"
                       R"({"uri":"file:///f.bas","version":1,"text":"function f(a)\nlocal b = a\nreturn b\nendfunction\nx = f(1)\n"}}})");
        // Sent once the document is open, so that this message can change or close it; the
        // requests after it then meet whatever state it left.
        input += frame(rest);
        for (const char* method : {"textDocument/hover", "textDocument/completion", "textDocument/definition",
                                   "textDocument/references", "textDocument/documentHighlight",
                                   "textDocument/prepareRename", "textDocument/signatureHelp",
                                   "textDocument/semanticTokens/full"})
            input += frame(std::string(R"({"jsonrpc":"2.0","id":2,"method":")") + method +
                           R"(","params":{"textDocument":{"uri":"file:///f.bas"},"position":{"line":4,"character":4}}})");
        input += frame(R"({"jsonrpc":"2.0","id":3,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"file:///f.bas"}}})");
        // Character 0 of the same line is the variable `x`.
        input += frame(R"({"jsonrpc":"2.0","id":4,"method":"textDocument/rename","params":{"textDocument":{"uri":"file:///f.bas"},)"
                       R"("position":{"line":4,"character":0},"newName":"y"}})");
        // The range covers `local`. One diagnostic carries a suggested name in its message, the
        // other, on `b`, has an empty message.
        input += frame(R"({"jsonrpc":"2.0","id":5,"method":"textDocument/codeAction","params":{"textDocument":{"uri":"file:///f.bas"},)"
                       R"("range":{"start":{"line":1,"character":0},"end":{"line":1,"character":5}},"context":{"diagnostics":[)"
                       R"({"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":5}},"code":"T107","message":"did you mean `x`?"},)"
                       R"({"range":{"start":{"line":1,"character":6},"end":{"line":1,"character":7}},"code":"E18","message":""}]}}})");
    }
    std::stringbuf in(input), out;
    try {
        int status = ls::runLanguageServer(in, out);
        // The protocol gives 1 to an exit without a shutdown before it, and the prepared session
        // sends no shutdown, so both values pass.
        if (status != 0 && status != 1) return "exit status " + std::to_string(status);
    } catch (const std::exception& error) {
        return std::string("an exception out of the server: ") + error.what();
    }
    std::stringbuf written(out.str());
    ls::MessageReader reader(written);
    for (;;) {
        ls::FramedMessage message = reader.next();
        if (message.status == ls::FramedMessage::Status::endOfInput) return {};
        if (message.status != ls::FramedMessage::Status::message) return "a broken frame in the output";
        // With exceptions turned off, bad JSON comes back as a discarded value, which is tested
        // first below.
        nlohmann::json reply = nlohmann::json::parse(message.body, nullptr, false);
        if (reply.is_discarded() || !reply.is_object()) return "output that is not a JSON object";
    }
}

} // namespace tarvex::fuzz
