// What the console programs need from the platform they run on: their
// arguments and file names as UTF-8 on every system.
//
// Names travel through the programs as UTF-8 byte strings and are printed
// as they were given. On Linux the bytes are the file name itself; on Windows
// file names are UTF-16, and a name is converted only where a path is built.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

// What reading a whole file came to.
enum class FileRead {
    ok,
    // The file does not exist or cannot be opened.
    cannotOpen,
    // It opened but a read failed (a folder opens on some systems).
    cannotRead,
};

// Reads the whole file named by the UTF-8 string [name] into [bytes] (which
// it replaces), in binary mode. Every program reads its scripts and files
// through this one reader; a failing read never throws.
[[nodiscard]] FileRead readWholeFile(std::string_view name, std::string& bytes);

// The program's arguments after its own name, each in UTF-8. On Windows they
// are taken from the wide-character command line, which holds every
// character whatever the active code page (the narrow arguments lose those
// outside it on systems that ignore the programs' UTF-8 manifest); elsewhere
// they are the bytes of [argv].
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The path named by the UTF-8 string [name]. On Linux its bytes are kept as
// they are, UTF-8 or not; on Windows malformed UTF-8 is first mended (see
// mendUtf8), so every name gives a path and a bad one simply names no file.
std::filesystem::path pathFromUtf8(std::string_view name);

// [text] with every byte that does not belong to a well-formed UTF-8
// sequence (stray continuation bytes, truncated or overlong sequences,
// surrogates, values above U+10FFFF) replaced by U+FFFD, as the system's own
// conversions do; well-formed text comes back unchanged.
std::string mendUtf8(std::string_view text);

} // namespace tarvex
