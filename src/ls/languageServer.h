// tarvexls: the language server protocol (3.17) over JSON-RPC for scripts.
// Lifecycle (initialize, initialized, shutdown, exit), full-text document
// sync with diagnostics published after every change, hover, completion,
// document symbols, and, on the model of the script (scriptNavigation.h):
// definition, references, document highlights, rename, signature help,
// semantic tokens and quick fixes (quickFixes.h). Every message is answered or
// dropped as the protocol says; nothing a client sends can end the server
// except exit or the end of its input.
#pragma once

#include "ls/diagnosticsProvider.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace tarvex::ls {

class LanguageServer {
public:
    // [send] receives each outgoing message's JSON text.
    using Send = std::function<void(const std::string& body)>;
    explicit LanguageServer(Send send, std::unique_ptr<DiagnosticsProvider> diagnostics = makeDiagnosticsProvider());
    ~LanguageServer();
    LanguageServer(const LanguageServer&) = delete;
    LanguageServer& operator=(const LanguageServer&) = delete;

    // One framed message body.
    void handle(std::string_view body);
    // A frame that could not be read: answered with a parse error.
    void handleFramingError(std::string_view problem);
    // A frame whose body could not be held for want of memory: the request
    // with the id [idText] (its JSON text) is answered with an internal
    // error; without an id, the dropped message is logged.
    void handleOutOfMemory(std::string_view idText);

    // A message read but not yet served: if it is a $/cancelRequest, the
    // request it names is answered as cancelled when its turn comes, unserved.
    void noteQueued(std::string_view body);

    // With [defer], didOpen and didChange only note the document; its
    // diagnostics go out with publishDeferredDiagnostics, once for the latest
    // text however many changes came before.
    void deferDiagnostics(bool defer);
    void publishDeferredDiagnostics();

    bool exitRequested() const;
    // 0 after a shutdown request, 1 otherwise.
    int exitCode() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Serves one client: reads framed messages from [input], writes to [output],
// until exit or the end of the input. Diagnostics are published when no
// further input is waiting. Returns the process exit status.
// While it runs, [reserve] bytes are set aside (see memoryReserve.h) and
// taken back after each message.
inline constexpr std::size_t defaultReserveBytes = 1u << 20;
int runLanguageServer(std::streambuf& input, std::streambuf& output, std::size_t reserve = defaultReserveBytes);

} // namespace tarvex::ls
