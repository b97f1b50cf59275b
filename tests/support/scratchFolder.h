// Test support: a test that runs in a fresh empty folder of its own, made the
// current folder for the test and removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace tarvex::testing {

class ScratchFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() / ("tarvex-test-" + std::to_string(random()));
        std::filesystem::create_directories(folder_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    // The names in [folder] (relative to the test folder), sorted.
    std::vector<std::string> files(const std::filesystem::path& folder = ".") const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path previous_;
};

} // namespace tarvex::testing
