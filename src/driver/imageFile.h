// Writing the image file without ever destroying what was there.
//
// A regular file (or a name that does not exist yet) is replaced in one step:
// the bytes go to a temporary file created beside it, and only a complete,
// flushed temporary is renamed over the target. So the target name holds the
// complete old file or the complete new image at every instant, whatever
// fails, and two compilers writing one name each leave a complete image.
//
//  - Symbolic links are followed first: the image lands where the link
//    points (the link stays a link), and the temporary lies beside the file
//    it replaces, so the rename never crosses a file system.
//  - The temporary is created exclusively under a name of this process
//    (`temporaryImageName`): a file or a planted link of that name is never
//    opened; the next name is tried instead.
//  - An existing image keeps its permission bits.
//  - An existing target that is not a regular file (a device, a FIFO) is
//    written in place, as a plain open for writing would: the node itself is
//    never replaced. A directory is never written.
//
// The platform calls live in imageFile.cpp: POSIX calls on Linux and the
// other Unix systems, the C runtime's and the file API's on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvex {

// Writes [bytes] as the file [target] (a name as given on the command line).
// Gives false, with nothing at the target changed and no temporary left
// behind, when the image could not be written completely.
[[nodiscard]] bool writeImageFile(const std::string& target, const std::vector<std::uint8_t>& bytes);

// The [attempt]-th temporary name this process tries for an image that
// replaces the file [resolvedTarget] (links already followed): in the same
// folder, the file name (shortened when long) followed by
// ".<process id>.<attempt>.tmp".
std::filesystem::path temporaryImageName(const std::filesystem::path& resolvedTarget, unsigned attempt);

// How many temporary names are tried before writing fails.
inline constexpr unsigned temporaryNameAttempts = 100;

} // namespace tarvex
