#include "ls/jsonRpc.h"

#include <cctype>
#include <charconv>

namespace tarvex::ls {

namespace {

// Header lines longer than this are not headers; the reader stops
// collecting there so that a stream of garbage cannot grow a line forever.
constexpr std::size_t maxHeaderLine = 4096;

bool equalsFolded(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Where a Content-Length header starts in [line] (a body without a line end
// runs straight into the next header), or npos.
std::size_t headerBlockStart(std::string_view line)
{
    constexpr std::string_view key = "content-length:";
    for (std::size_t i = 0; i + key.size() <= line.size(); ++i) {
        if (equalsFolded(line.substr(i, key.size()), key)) return i;
    }
    return std::string_view::npos;
}

} // namespace

bool MessageReader::readLine(std::string& line)
{
    line.clear();
    bool any = false;
    for (;;) {
        int c = input_.sbumpc();
        if (c == std::char_traits<char>::eof()) return any;
        any = true;
        if (c == '\n') break;
        if (line.size() < maxHeaderLine) line.push_back(static_cast<char>(c));
    }
    // Lines end in CR LF; a bare LF is tolerated.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void MessageReader::resynchronise()
{
    std::string line;
    while (readLine(line)) {
        std::size_t start = headerBlockStart(line);
        if (start != std::string::npos) {
            pendingLine_ = line.substr(start);
            hasPendingLine_ = true;
            return;
        }
    }
}

FramedMessage MessageReader::next()
{
    FramedMessage result;
    bool haveLength = false;
    std::size_t length = 0;
    bool sawHeader = false;
    std::string line;
    for (;;) {
        if (hasPendingLine_) {
            line = std::move(pendingLine_);
            hasPendingLine_ = false;
        } else if (!readLine(line)) {
            // The end of input: clean between messages, or a cut-off header.
            result.status = FramedMessage::Status::endOfInput;
            return result;
        }
        if (line.empty()) {
            if (!sawHeader) continue; // stray empty lines between messages
            break;
        }
        sawHeader = true;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            result.status = FramedMessage::Status::malformed;
            result.problem = "header line without ':'";
            resynchronise();
            return result;
        }
        std::string_view name = trimmed(std::string_view(line).substr(0, colon));
        std::string_view value = trimmed(std::string_view(line).substr(colon + 1));
        if (equalsFolded(name, "Content-Length")) {
            std::size_t parsed = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
                result.status = FramedMessage::Status::malformed;
                result.problem = "Content-Length is not a number";
                resynchronise();
                return result;
            }
            length = parsed;
            haveLength = true;
        }
        // Content-Type and any other header are accepted and ignored.
    }
    if (!haveLength) {
        result.status = FramedMessage::Status::malformed;
        result.problem = "header block without Content-Length";
        resynchronise();
        return result;
    }
    if (length > maxMessageBytes) {
        for (std::size_t i = 0; i < length; ++i) {
            if (input_.sbumpc() == std::char_traits<char>::eof()) break;
        }
        result.status = FramedMessage::Status::malformed;
        result.problem = "message longer than " + std::to_string(maxMessageBytes) + " bytes";
        return result;
    }
    result.body.resize(length);
    std::streamsize got = input_.sgetn(result.body.data(), static_cast<std::streamsize>(length));
    if (got != static_cast<std::streamsize>(length)) {
        result.body.clear();
        result.status = FramedMessage::Status::endOfInput;
        return result;
    }
    result.status = FramedMessage::Status::message;
    return result;
}

void writeMessage(std::streambuf& output, std::string_view body)
{
    std::string header = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    output.sputn(header.data(), static_cast<std::streamsize>(header.size()));
    output.sputn(body.data(), static_cast<std::streamsize>(body.size()));
    output.pubsync();
}

} // namespace tarvex::ls
