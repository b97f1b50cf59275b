// The checker's fixtures with their expectations written in the script:
// every .bas file of tests/check/expect holds cases separated by a line
// "! ----"; each case is checked on its own: the lines of the cases before
// it are left empty, so that line numbers stay the file's, and the file ends
// with the case. A line
//   ! expect CODE[@COLUMN] TEXT
// asks for a finding with that code on the next line that is no expect line
// (at that column, when one is given) whose message holds TEXT. A case gets
// exactly the findings it asks for, in order; a case that asks for none must
// check clean.
#include "check/scriptCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

struct Expectation {
    std::uint32_t line = 0;
    std::uint32_t column = 0; // 0: any
    std::string code;
    std::string text;
};

struct Case {
    std::uint32_t firstLine = 0; // the case's first line, for the messages
    std::string source;
    std::vector<Expectation> expected;
};

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

std::vector<Case> readCases(const std::string& text)
{
    const std::vector<std::string> lines = splitLines(text);
    std::vector<Case> cases;
    std::size_t begin = 0;
    while (begin < lines.size()) {
        std::size_t end = begin;
        while (end < lines.size() && !startsWith(lines[end], "! ----")) ++end;
        Case c;
        c.firstLine = static_cast<std::uint32_t>(begin + 1);
        std::vector<Expectation> pending;
        for (std::size_t i = 0; i < end; ++i) {
            const bool inside = i >= begin;
            c.source += inside ? lines[i] : std::string();
            c.source += '\n';
            if (!inside) continue;
            if (startsWith(lines[i], "! expect ")) {
                std::istringstream words(lines[i].substr(9));
                Expectation e;
                words >> e.code;
                std::size_t at = e.code.find('@');
                if (at != std::string::npos) {
                    e.column = static_cast<std::uint32_t>(std::stoul(e.code.substr(at + 1)));
                    e.code.resize(at);
                }
                std::getline(words >> std::ws, e.text);
                pending.push_back(e);
                continue;
            }
            for (Expectation& e : pending) {
                e.line = static_cast<std::uint32_t>(i + 1);
                c.expected.push_back(e);
            }
            pending.clear();
        }
        EXPECT_TRUE(pending.empty()) << "an expect line without a line after it, in the case of line " << c.firstLine;
        cases.push_back(std::move(c));
        begin = end + 1;
    }
    return cases;
}

std::vector<std::string> fixtureFiles()
{
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(TARVEX_SOURCE_DIR) / "tests" / "check" / "expect")) {
        if (entry.path().extension() == ".bas") files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class ExpectFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ExpectFixture, GivesTheFindingsItsLinesAskFor)
{
    std::ifstream in(fs::path(TARVEX_SOURCE_DIR) / "tests" / "check" / "expect" / GetParam(), std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<Case> cases = readCases(text);
    ASSERT_FALSE(cases.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE("the case that begins at line " + std::to_string(c.firstLine));
        const std::vector<Finding> findings = checkScript(c.source);
        std::string got;
        for (const Finding& f : findings) {
            got += std::to_string(f.line) + ":" + std::to_string(f.column) + " " + f.code + " " + f.message + "\n";
        }
        ASSERT_EQ(findings.size(), c.expected.size()) << got;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            const Finding& f = findings[i];
            const Expectation& e = c.expected[i];
            EXPECT_EQ(f.code, e.code) << got;
            EXPECT_EQ(f.line, e.line) << got;
            if (e.column != 0) {
                EXPECT_EQ(f.column, e.column) << got;
            }
            EXPECT_NE(f.message.find(e.text), std::string::npos) << "wanted `" << e.text << "` in\n" << got;
        }
    }
}

std::string fixtureName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Expect, ExpectFixture, ::testing::ValuesIn(fixtureFiles()), fixtureName);

} // namespace
