// The rules tarvexrun's debug adapter fuzz target holds every input to,
// shared with the test that replays tests/fuzz-regressions/dap/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex::fuzz {

// Serves [data] as the adapter's input, with a small script and its device
// model as the only files a launch can read (no image can be read). The first byte picks the form:
// even, the rest is the raw stream (headers, framing and bodies as they
// come); odd, the rest is message bodies, one a line, each framed and sent
// after a session has launched the script with a breakpoint and the
// all-errors filter and configured it (so that they meet a paused script).
// The adapter must end (no crash, no exception out of it), every frame it
// writes must be a JSON object, and every response must name its request.
// Gives an empty string when that held.
std::string checkDebugAdapter(const std::uint8_t* data, std::size_t size);

} // namespace tarvex::fuzz
