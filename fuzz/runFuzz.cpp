// libFuzzer target: arbitrary bytes as the device model of a small script's
// run with a low step limit (the rules in runFuzzChecks.h). `make fuzz`
// seeds it with the shipped models; a finding is kept in
// tests/fuzz-regressions/run/.
#include "runFuzzChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault = tarvex::fuzz::checkModelRun(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "model run rule broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
