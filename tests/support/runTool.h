// Test support: runs a command-line tool through the system's shell with its
// standard output captured, as a user would run it. On Windows the shell is
// cmd.exe and the output comes in text mode; the captured text is given with
// LF line ends on every platform.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace tarvex::testing {

// Runs "[program]" [arguments] > [outputFile] and gives the exit status;
// [output] receives what the program printed.
inline int runTool(const std::string& program, const std::string& arguments, const std::string& outputFile,
                   std::string& output)
{
    std::string command = "\"" + program + "\" " + arguments + " > \"" + outputFile + "\"";
#if defined(_WIN32)
    // cmd.exe drops the first and the last quote of a command with more than
    // two: a pair around the whole keeps the ones inside.
    command = "\"" + command + "\"";
#endif
    int raw = std::system(command.c_str());
    std::ifstream in(outputFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    output.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        output += text[i];
    }
#if defined(_WIN32)
    return raw;
#else
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

} // namespace tarvex::testing
