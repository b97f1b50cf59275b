// libFuzzer target: arbitrary bytes as a script for the checker behind
// tarvexcheck (the rules in fuzzChecks.h). `make fuzz` seeds it with the
// script tests and examples; a finding is kept in
// tests/fuzz-regressions/check/.
#include "fuzzChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault = tarvex::fuzz::checkScriptCheck(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "checker rule broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
