// The command line of tarvexc: `tarvexc [source [image]]`.
#pragma once

#include "driver/diagnostics.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

inline constexpr char defaultSourceName[] = "RUN_V07.BAS";

// The image name for [source]: everything before the first "." (of the whole
// name, directory part included), with a..z upper-cased, then ".BIN".
std::string deriveImageName(std::string_view source);

// Runs one compilation for the arguments after the program name, printing
// through [diagnostics], and gives the exit status: 0 success, 1 warnings,
// 2 error (no image written).
int runCompiler(const std::vector<std::string>& arguments, const DiagnosticSink& diagnostics = standardOutputSink());

} // namespace tarvex
