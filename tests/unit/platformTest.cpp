// Arguments and file names as UTF-8 on every platform.
#include "support/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace tarvex;

std::string utf8(std::u8string_view text)
{
    return std::string(text.begin(), text.end());
}

const std::string fffd = "\xEF\xBF\xBD";

TEST(MendUtf8, KeepsWellFormedText)
{
    const std::string cases[] = {
        "",
        "RUN_V07.BAS",
        utf8(u8"x\u20AC.bas"),         // three bytes
        utf8(u8"\u0442\u0435\u0441\u0442.bas"), // two bytes each
        utf8(u8"\u6D4B\u8BD5.bas"),    // CJK
        utf8(u8"\U0001F600 \U0010FFFF"), // four bytes, the last code point
        utf8(u8"\u07FF\u0800\uD7FF\uE000\uFFFF\U00010000"), // the edges of each length
    };
    for (const std::string& text : cases) EXPECT_EQ(mendUtf8(text), text) << text;
}

TEST(MendUtf8, ReplacesEachMalformedPartByOneReplacementCharacter)
{
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xE9.bas", "caf" + fffd + ".bas"},               // a Latin-1 byte
        {"\x80", fffd},                                       // stray continuation byte
        {"a\xBF\xBF" "b", "a" + fffd + fffd + "b"},           // each stray byte alone
        {"\xE2\x82", fffd},                                   // cut short at the end
        {"\xE2\x82x", fffd + "x"},                            // cut short by an ASCII byte
        {"\xF0\x9F\x98", fffd},                               // four-byte form cut short
        {"\xC0\x80", fffd + fffd},                            // overlong lead bytes are never valid
        {"\xC1\xBF", fffd + fffd},
        {"\xE0\x80\x80", fffd + fffd + fffd},                 // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", fffd + fffd + fffd + fffd},      // overlong four-byte form
        {"\xED\xA0\x80", fffd + fffd + fffd},                 // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},      // above U+10FFFF
        {"\xF5\x80", fffd + fffd},
        {"\xFF" "a", fffd + "a"},
        {"\xE2\x82\xAC\xE2", utf8(u8"\u20AC") + fffd},        // good, then cut short
    };
    for (const auto& [text, mended] : cases) EXPECT_EQ(mendUtf8(text), mended) << text;
}

TEST(PathFromUtf8, ReadsTheNameAsUtf8)
{
    const std::string names[] = {
        "prog.bas",
        "dir/test.old.bas",
        utf8(u8"x\u20AC.bas"),
        utf8(u8"\u0442\u0435\u0441\u0442/\u6D4B\u8BD5.BIN"),
        utf8(u8"\U0001F600.bas"),
    };
    for (const std::string& name : names) {
        std::u8string back = pathFromUtf8(name).u8string();
        EXPECT_EQ(std::string(back.begin(), back.end()), name);
    }
}

TEST(PathFromUtf8, TakesAnyBytes)
{
    // Not UTF-8: on Linux the bytes are the name; on Windows the name has
    // to become UTF-16 and the malformed byte turns into U+FFFD.
    std::filesystem::path path = pathFromUtf8("caf\xE9.bas");
    std::u8string back = path.u8string();
#ifdef _WIN32
    EXPECT_EQ(std::string(back.begin(), back.end()), "caf" + fffd + ".bas");
#else
    EXPECT_EQ(path.native(), "caf\xE9.bas");
#endif
}

#ifndef _WIN32
// On Windows the arguments come from the process's own command line; the
// Windows build's scripted checks run the programs with such names.
TEST(CommandLineArguments, AreTheArgumentsAfterTheProgramName)
{
    std::string program = "tarvexc", first = utf8(u8"x\u20AC.bas"), second = "caf\xE9.BIN";
    char* argv[] = {program.data(), first.data(), second.data(), nullptr};
    EXPECT_EQ(commandLineArguments(3, argv), (std::vector<std::string>{first, second}));
    EXPECT_EQ(commandLineArguments(1, argv), std::vector<std::string>{});
}
#endif

// Every byte comes back as it is in the file (no newline translation, NUL
// and bytes above 127 kept), under a name outside ASCII; a missing file and
// a folder are told apart from a file that reads.
TEST(ReadWholeFile, GivesEveryByteOrSaysWhyNot)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tarvexReadWholeFile";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string content("a\r\nb\0c\xFF\x1A\n", 9);
    for (int i = 0; i < 5000; ++i) content += static_cast<char>('A' + i % 26);
    const std::string name = (folder / "x").string() + utf8(u8"\u20AC.bas");
    {
        std::ofstream out(pathFromUtf8(name), std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::string bytes = "left over";
    EXPECT_EQ(readWholeFile(name, bytes), FileRead::ok);
    EXPECT_EQ(bytes, content);

    const std::string empty = (folder / "empty.bas").string();
    { std::ofstream out(pathFromUtf8(empty), std::ios::binary); }
    EXPECT_EQ(readWholeFile(empty, bytes), FileRead::ok);
    EXPECT_EQ(bytes, "");

    EXPECT_EQ(readWholeFile((folder / "missing.bas").string(), bytes), FileRead::cannotOpen);
    EXPECT_NE(readWholeFile(folder.string(), bytes), FileRead::ok);
    std::filesystem::remove_all(folder);
}

} // namespace
