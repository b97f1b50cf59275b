// libFuzzer target: arbitrary bytes as what an editor sends tarvexrun's
// debug adapter (the rules in dapFuzzChecks.h). A finding is kept in
// tests/fuzz-regressions/dap/.
#include "dapFuzzChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault = tarvex::fuzz::checkDebugAdapter(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "debug adapter rule broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
