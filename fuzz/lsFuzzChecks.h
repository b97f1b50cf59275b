// The rules the language server's fuzz target holds every input to, shared
// with the test that replays tests/fuzz-regressions/ls/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex::fuzz {

// Serves [data] as the server's input. The first byte picks the form: even,
// the rest is the raw stream (headers, framing and bodies as they come);
// odd, the rest is one message body, framed and sent after initialize and
// the opening of a small script, and followed by requests on that script.
// The server must end (no crash, no exception out of it), and every frame it
// writes must be a JSON object. Gives an empty string when that held.
std::string checkLanguageServer(const std::uint8_t* data, std::size_t size);

} // namespace tarvex::fuzz
