// JSON-RPC 2.0 message framing as the language server protocol uses it: a
// header block of "Name: value" lines (each ended by CR LF) with a
// Content-Length, an empty line, then exactly that many bytes of JSON.
// Reading never trusts the peer: a broken header block is reported once and
// the reader resynchronises at the next Content-Length header.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace tarvex::ls {

// The error codes of JSON-RPC and of the protocol.
enum RpcErrorCode : int {
    parseError = -32700,
    invalidRequest = -32600,
    methodNotFound = -32601,
    invalidParams = -32602,
    internalError = -32603,
    serverNotInitialized = -32002,
    requestFailed = -32803,
};

// The largest body the server accepts; a longer one is skipped unread.
inline constexpr std::size_t maxMessageBytes = 64u << 20;

struct FramedMessage {
    enum class Status { message, malformed, endOfInput };
    Status status = Status::endOfInput;
    std::string body;    // the JSON text of a message
    std::string problem; // what was wrong with a malformed one
};

class MessageReader {
public:
    explicit MessageReader(std::streambuf& input) : input_(input) {}

    // The next message, a malformed frame (reported once, then skipped), or
    // the end of the input.
    FramedMessage next();

private:
    // One header line without its line end; false at the end of input.
    bool readLine(std::string& line);
    // Skips lines up to the next one that starts a header block.
    void resynchronise();

    std::streambuf& input_;
    std::string pendingLine_; // a header line found while resynchronising
    bool hasPendingLine_ = false;
};

// Writes [body] with its header block and flushes.
void writeMessage(std::streambuf& output, std::string_view body);

} // namespace tarvex::ls
