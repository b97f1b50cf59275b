#include "support/platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>
#endif

#include <fstream>

namespace tarvex {

namespace {

#ifdef _WIN32
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrowFromWide(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
    result.resize(static_cast<std::size_t>(size - 1));
    return result;
}
#endif

} // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv)
{
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> arguments;
        for (int i = 1; i < count; ++i) arguments.push_back(narrowFromWide(wide[i]));
        LocalFree(wide);
        return arguments;
    }
#endif
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
}

std::filesystem::path pathFromUtf8(std::string_view name)
{
#ifdef _WIN32
    // The conversion to UTF-16 would throw on malformed UTF-8.
    std::string mended = mendUtf8(name);
    name = mended;
#endif
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string mendUtf8(std::string_view text)
{
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        unsigned char lead = byte(i);
        if (lead < 0x80) {
            result.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must lie in
        // (narrower than 80..BF where it rules out overlong forms,
        // surrogates and values above U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;

        // The longest well-formed start of a sequence is replaced by one
        // U+FFFD; reading goes on at the first byte that does not fit.
        std::size_t valid = length == 0 ? 0 : 1;
        while (valid > 0 && valid < length && i + valid < text.size()) {
            unsigned char next = byte(i + valid);
            bool fits = valid == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
            if (!fits) break;
            ++valid;
        }
        if (length != 0 && valid == length) {
            result.append(text.substr(i, length));
            i += length;
        } else {
            result += replacement;
            i += valid == 0 ? 1 : valid;
        }
    }
    return result;
}

FileRead readWholeFile(std::string_view name, std::string& bytes)
{
    bytes.clear();
    std::ifstream file(pathFromUtf8(name), std::ios::binary);
    if (!file) return FileRead::cannotOpen;
    // istream::read turns a failing read into the bad state, never an
    // exception.
    char chunk[4096];
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) bytes.append(chunk, static_cast<std::size_t>(file.gcount()));
    return file.bad() ? FileRead::cannotRead : FileRead::ok;
}

} // namespace tarvex
