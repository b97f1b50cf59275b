// Puts standard input and output into binary mode, so that the byte counts
// of the message framing hold on every platform (no CR LF translation).
#pragma once

namespace tarvex::ls {

void useBinaryStandardStreams();

} // namespace tarvex::ls
