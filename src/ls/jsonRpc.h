// JSON-RPC 2.0 message framing as the language server protocol uses it: a
// header block of "Name: value" lines (each ended by CR LF) with a
// Content-Length, an empty line, then exactly that many bytes of JSON.
// Reading never trusts the peer: a broken header block is reported once and
// the reader resynchronises at the next Content-Length header.
#pragma once

#include <array>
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
    requestCancelled = -32800,
};

// The largest body the server accepts; a longer one is skipped unread.
inline constexpr std::size_t maxMessageBytes = 64u << 20;

// The id of a request, found in its JSON text without allocating: what an
// answer needs when the message itself could not be kept or parsed for want
// of memory. Fed one byte at a time; takes the scalar value of the key "id"
// at the top level of the object as its JSON text (a number, a quoted string
// of printable ASCII, true, false or null) up to maxText bytes.
class RequestIdScanner {
public:
    static constexpr std::size_t maxText = 128;

    void feed(char c);
    // The id's JSON text, or an empty view when none was found (a
    // notification, or an id that is not a short scalar).
    std::string_view text() const;

private:
    enum class Step { value, key, afterKey, idValue, done };
    bool idKey() const;

    Step step_ = Step::value;
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    bool keyIsId_ = false;     // the key being read still spells "id"
    std::size_t keyLength_ = 0;
    bool expectKey_ = false;   // at the top level, the next string is a key
    bool idString_ = false;
    bool idFound_ = false;
    std::size_t idLength_ = 0;
    std::array<char, maxText> id_{};
};

// The id of the request in [body], as RequestIdScanner finds it.
RequestIdScanner scanRequestId(std::string_view body);

struct FramedMessage {
    // outOfMemory: a frame whose body could not be held; it was skipped, and
    // [id] holds its request id if it had one.
    enum class Status { message, malformed, endOfInput, outOfMemory };
    Status status = Status::endOfInput;
    std::string body;             // the JSON text of a message
    std::string_view problem;     // what was wrong with a malformed one (static text)
    RequestIdScanner id;          // outOfMemory only
};

class MessageReader {
public:
    // Reserves its header line buffers, so that reading headers never
    // allocates: only a message body takes memory.
    explicit MessageReader(std::streambuf& input);

    // The next message, a malformed frame (reported once, then skipped), or
    // the end of the input. Without [hold], a message's body is skipped
    // without allocating, as when it cannot be held: status outOfMemory.
    FramedMessage next(bool hold = true);

private:
    // One header line without its line end; false at the end of input.
    bool readLine(std::string& line);
    // Skips [length] body bytes that could not be held, noting the id.
    FramedMessage skipBody(std::size_t length);
    // Skips lines up to the next one that starts a header block.
    void resynchronise();

    std::streambuf& input_;
    std::string line_;        // the header line being read
    std::string pendingLine_; // a header line found while resynchronising
    bool hasPendingLine_ = false;
};

// Writes [body] with its header block and flushes. Allocates nothing.
void writeMessage(std::streambuf& output, std::string_view body);

} // namespace tarvex::ls
