// Real calls of the built-ins, taken from the example scripts that the build
// puts into the server (generated/ls/exampleScripts.inc): hover shows one
// next to a built-in's reference text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvex::ls {

struct ExampleScript {
    std::string_view name; // the file's name in examples/
    std::string_view text;
};

// The example scripts, in the order of their file names.
std::span<const ExampleScript> exampleScripts();

struct ExampleCall {
    std::string file;
    std::uint32_t line = 0; // 1-based
    std::string text;       // the line of the call, without its indentation or comment
};

// The first call of the built-in [name] (folded) in the examples, or null.
const ExampleCall* exampleCallOf(const std::string& name);

} // namespace tarvex::ls
