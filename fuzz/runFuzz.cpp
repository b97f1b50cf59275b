// libFuzzer target: arbitrary bytes pick the device model of a small
// script's run (modelTextOf: the text is still read by the device model
// reader), run with a low step limit (the rules in runFuzzChecks.h). A
// finding is kept in tests/fuzz-regressions/run/.
#include "runFuzzChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text = tarvex::fuzz::modelTextOf(data, size);
    std::string fault = tarvex::fuzz::checkModelRun(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (!fault.empty()) {
        std::fprintf(stderr, "model run rule broken: %s\nmodel: %s\n", fault.c_str(), text.c_str());
        std::abort();
    }
    return 0;
}
