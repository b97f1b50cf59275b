// The examples built into the server are the files of examples/, and each
// built-in's example call is a real line of them that calls it.
#include "ls/exampleCalls.h"

#include "reference/languageReference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using namespace tarvex::ls;

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ExampleCalls, TheBuiltInExamplesAreTheFilesOfExamples)
{
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TARVEX_SOURCE_DIR) / "examples")) {
        if (entry.path().extension() == ".bas") files.insert(entry.path().filename().string());
    }
    std::set<std::string> embedded;
    for (const ExampleScript& script : exampleScripts()) {
        embedded.insert(std::string(script.name));
        EXPECT_EQ(script.text, readFile(std::filesystem::path(TARVEX_SOURCE_DIR) / "examples" / std::string(script.name)))
            << script.name;
    }
    EXPECT_EQ(embedded, files);
    EXPECT_FALSE(files.empty());
}

TEST(ExampleCalls, EachIsALineOfAnExampleThatCallsTheBuiltIn)
{
    std::size_t found = 0;
    for (const tarvex::ReferenceEntry& entry : tarvex::languageReference()) {
        if (entry.family != tarvex::SymbolFamily::function && entry.family != tarvex::SymbolFamily::procedure) continue;
        const ExampleCall* call = exampleCallOf(entry.name);
        if (!call) continue;
        ++found;
        EXPECT_NE(call->text.find(entry.name), std::string::npos) << entry.name << ": " << call->text;
        std::string text = readFile(std::filesystem::path(TARVEX_SOURCE_DIR) / "examples" / call->file);
        // The line of that number holds the text.
        std::size_t begin = 0;
        for (std::uint32_t line = 1; line < call->line; ++line) begin = text.find('\n', begin) + 1;
        std::string line = text.substr(begin, text.find('\n', begin) - begin);
        EXPECT_NE(line.find(call->text), std::string::npos) << entry.name << " at " << call->file << ":" << call->line;
    }
    // The examples call many built-ins; names they never call have none.
    EXPECT_GT(found, 10u);
    EXPECT_EQ(exampleCallOf("no_such_builtin"), nullptr);
}

} // namespace
