// libFuzzer target: arbitrary bytes as an image file for the inspector behind
// tarvexdump (the rules in fuzzChecks.h). `make fuzz` seeds it with the
// images of the script tests and examples; a finding is kept in
// tests/fuzz-regressions/image/.
#include "fuzzChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault = tarvex::fuzz::checkImage(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "image rule broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
