// libFuzzer target: arbitrary bytes as the text of a device model, loaded
// as tarvexrun --model loads it and checked against the dictionary (the
// rules in runFuzzChecks.h). `make fuzz` seeds it with the shipped models;
// a finding is kept in tests/fuzz-regressions/model/.
#include "runFuzzChecks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string fault = tarvex::fuzz::checkDeviceModel(data, size);
    if (!fault.empty()) {
        std::fprintf(stderr, "device model rule broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
