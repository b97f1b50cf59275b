// libFuzzer target: arbitrary bytes as what an editor sends the language
// server (the rules in lsFuzzChecks.h). A finding is kept in
// tests/fuzz-regressions/ls/.
#include "lsFuzzChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault = tarvex::fuzz::checkLanguageServer(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "language server rule broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
