// tarvexcheck --size: what the script's image would take on the device, in
// the line tarvexdump --summary prints for an image file
// (inspect/imageSummary.h), with the largest routine named from the script.
#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// Compiles [source] in the process-wide heap (writing nothing) and gives the
// summary line of its image, the largest routine named ("main program",
// "procedure blink", "function square") where the script tells which one it
// is; empty when the script does not compile.
std::string scriptSizeLine(std::string_view source);

} // namespace tarvex
