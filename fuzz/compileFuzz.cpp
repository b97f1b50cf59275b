// libFuzzer target: arbitrary bytes as a script (the rules in fuzzChecks.h).
// `make fuzz` builds it and runs it; a finding is kept in
// tests/fuzz-regressions/compile/.
#include "fuzzChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault = tarvex::fuzz::checkCompile(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "compile rule broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
