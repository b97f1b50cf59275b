// Every finding of the language server's fuzz target stays a test: each file
// under tests/fuzz-regressions/ls is served by the same check the target
// applies (fuzz/lsFuzzChecks.h).
#include "lsFuzzChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(FuzzRegressions, LanguageServerFindingsHoldTheRules)
{
    int cases = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(TARVEX_SOURCE_DIR) / "tests" / "fuzz-regressions" / "ls")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++cases;
        EXPECT_EQ(tarvex::fuzz::checkLanguageServer(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()), "")
            << entry.path().filename();
    }
    EXPECT_GT(cases, 0);
}

} // namespace
