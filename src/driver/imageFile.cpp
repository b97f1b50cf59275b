#include "driver/imageFile.h"

#include "support/platform.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <system_error>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace tarvex {

namespace fs = std::filesystem;

namespace {

// ---- the platform calls ---------------------------------------------------------
//
// A file is an int descriptor on both sides (POSIX descriptors, or the C
// runtime's on Windows); -1 means failure.

enum class CreateOutcome { created, nameTaken, failed };

#if defined(_WIN32)

unsigned long processId() { return static_cast<unsigned long>(_getpid()); }

// Creates [path] for writing; never opens an existing file.
CreateOutcome createExclusive(const fs::path& path, int& fd)
{
    fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) return CreateOutcome::created;
    return errno == EEXIST ? CreateOutcome::nameTaken : CreateOutcome::failed;
}

// Opens an existing node (a device) for writing, as a plain open would.
int openInPlace(const fs::path& path) { return _wopen(path.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY); }

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
        int n = _write(fd, data, chunk);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool flushToDisk(int fd) { return _commit(fd) == 0; }
bool closeFile(int fd) { return _close(fd) == 0; }

// Windows keeps no Unix permission bits worth copying; a new file gets the
// folder's defaults.
void copyPermissions(int, fs::perms) {}

bool replaceFile(const fs::path& from, const fs::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void removeFile(const fs::path& path) { _wremove(path.c_str()); }

// No unnamed files here: the temporary is created under its name.
int createUnnamed(const fs::path&) { return -1; }
CreateOutcome nameUnnamed(int, const fs::path&) { return CreateOutcome::failed; }

// MOVEFILE_WRITE_THROUGH has made the new name durable already.
void syncFolder(const fs::path&) {}

// Whether no process [pid] runs any more (false when that cannot be told).
bool processGone(unsigned long pid)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    bool gone = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
    CloseHandle(process);
    return gone;
}

#else

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

CreateOutcome createExclusive(const fs::path& path, int& fd)
{
    // O_EXCL with O_CREAT fails on any existing name, a symbolic link
    // included (dangling or not), so a planted link is never followed.
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return CreateOutcome::created;
    return errno == EEXIST ? CreateOutcome::nameTaken : CreateOutcome::failed;
}

int openInPlace(const fs::path& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool flushToDisk(int fd)
{
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool closeFile(int fd) { return ::close(fd) == 0; }

// The new file's bits are set exactly (fchmod is not subject to the umask).
// A file system without Unix permissions refuses; the image is still
// written, with that file system's defaults.
void copyPermissions(int fd, fs::perms bits) { (void)::fchmod(fd, static_cast<mode_t>(bits)); }

bool replaceFile(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

void removeFile(const fs::path& path) { ::unlink(path.c_str()); }

#if defined(__linux__) && defined(O_TMPFILE)

// An unnamed file in [folder], which vanishes with the process unless it is
// given a name; -1 where the kernel or the file system has none.
int createUnnamed(const fs::path& folder)
{
    int fd;
    do {
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Gives the unnamed file [fd] the name [path]; never replaces (nor follows)
// anything of that name.
CreateOutcome nameUnnamed(int fd, const fs::path& path)
{
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return CreateOutcome::created;
    return errno == EEXIST ? CreateOutcome::nameTaken : CreateOutcome::failed;
}

#else

int createUnnamed(const fs::path&) { return -1; }
CreateOutcome nameUnnamed(int, const fs::path&) { return CreateOutcome::failed; }

#endif

// Makes the folder's entries (the renamed image) durable; a folder that
// cannot be synced is left as it is.
void syncFolder(const fs::path& folder)
{
    int fd;
    do {
        fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

// Whether no process [pid] runs any more (false when that cannot be told).
bool processGone(unsigned long pid)
{
    if (pid == 0 || pid > static_cast<unsigned long>(static_cast<pid_t>(-1) & 0x7fffffff)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

#endif

// ---- portable steps --------------------------------------------------------------

// The number of links followed before giving up (the usual system limit).
constexpr int maxLinkHops = 40;

// Follows symbolic links at the end of [path] until it names something that
// is not a link (or nothing). Gives false for a loop or an unreadable link.
bool resolveLinks(fs::path& path)
{
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        std::error_code error;
        fs::file_status status = fs::symlink_status(path, error);
        if (status.type() == fs::file_type::not_found) return true;
        if (error) return false;
        if (status.type() != fs::file_type::symlink) return true;
        fs::path link = fs::read_symlink(path, error);
        if (error) return false;
        path = link.is_absolute() ? link : path.parent_path() / link;
    }
    return false;
}

// The temporary file name keeps at most this many characters of the target's
// name, so that the suffix never makes a valid name too long.
constexpr std::size_t keptNameLength = 160;

// Cuts [name] to at most [length] characters without splitting a UTF-8
// sequence (or, for wide names, a surrogate pair).
template <typename Char>
void shorten(std::basic_string<Char>& name, std::size_t length)
{
    if (name.size() <= length) return;
    std::size_t cut = length;
    if constexpr (sizeof(Char) == 1) {
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    } else {
        if (cut > 0 && name[cut] >= 0xDC00 && name[cut] <= 0xDFFF) --cut;
    }
    name.resize(cut);
}

bool writeInPlace(const fs::path& target, const std::vector<std::uint8_t>& bytes)
{
    int fd = openInPlace(target);
    if (fd < 0) return false;
    bool written = writeAll(fd, bytes.data(), bytes.size());
    return closeFile(fd) && written;
}

// Removes the temporaries of [target] (its temporaryImageName names) that
// belong to processes no longer running: what a process killed while writing
// left behind. Anything else, and anything that cannot be read, stays.
void removeStaleTemporaries(const fs::path& target)
{
    using String = fs::path::string_type;
    const String own = temporaryImageName(target, 0).filename().native();
    std::string ownSuffix = ".";
    ownSuffix += std::to_string(processId());
    ownSuffix += ".0.tmp";
    if (own.size() <= ownSuffix.size()) return;
    const String prefix = own.substr(0, own.size() - ownSuffix.size() + 1); // the name and its dot
    const String tmp = fs::path(".tmp").native();
    std::error_code error;
    fs::path folder = target.parent_path();
    fs::directory_iterator entries(folder.empty() ? fs::path(".") : folder, error);
    if (error) return;
    for (const fs::directory_entry& entry : entries) {
        const String name = entry.path().filename().native();
        if (name.size() <= prefix.size() + tmp.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - tmp.size(), tmp.size(), tmp) != 0)
            continue;
        // What lies between: "<process id>.<attempt>", digits only.
        String middle = name.substr(prefix.size(), name.size() - prefix.size() - tmp.size());
        std::size_t dot = middle.find(static_cast<typename String::value_type>('.'));
        if (dot == 0 || dot == String::npos || dot + 1 == middle.size() || dot > 9) continue;
        bool digits = true;
        unsigned long pid = 0;
        for (std::size_t i = 0; i < middle.size() && digits; ++i) {
            if (i == dot) continue;
            digits = middle[i] >= '0' && middle[i] <= '9';
            if (i < dot) pid = pid * 10 + static_cast<unsigned long>(middle[i] - '0');
        }
        if (!digits || pid == processId() || !processGone(pid)) continue;
        std::error_code statusError;
        if (fs::symlink_status(entry.path(), statusError).type() != fs::file_type::regular || statusError) continue;
        removeFile(entry.path());
    }
}

bool writeAndReplace(const fs::path& target, const std::vector<std::uint8_t>& bytes, bool keepBits, fs::perms bits,
                     bool mayBeUnnamed = true)
{
    // Where the system has unnamed files, the image is written into one and
    // only named once complete, just before the rename: a process killed
    // while writing leaves no file. Elsewhere it is created under its
    // temporary name.
    int fd = mayBeUnnamed ? createUnnamed(target.parent_path()) : -1;
    bool unnamed = fd >= 0;
    fs::path temporary;
    if (!unnamed) {
        for (unsigned attempt = 0; attempt < temporaryNameAttempts && fd < 0; ++attempt) {
            temporary = temporaryImageName(target, attempt);
            CreateOutcome outcome = createExclusive(temporary, fd);
            if (outcome == CreateOutcome::failed) return false;
        }
        if (fd < 0) return false;
    }
    if (keepBits) copyPermissions(fd, bits);
    bool written = writeAll(fd, bytes.data(), bytes.size()) && flushToDisk(fd);
    bool named = !unnamed;
    if (written && unnamed) {
        for (unsigned attempt = 0; attempt < temporaryNameAttempts && !named; ++attempt) {
            temporary = temporaryImageName(target, attempt);
            CreateOutcome outcome = nameUnnamed(fd, temporary);
            if (outcome == CreateOutcome::failed) {
                // It cannot be named here (no /proc): write it under a name.
                closeFile(fd);
                return writeAndReplace(target, bytes, keepBits, bits, false);
            }
            named = outcome == CreateOutcome::created;
        }
    }
    written = closeFile(fd) && written && named;
    if (written && replaceFile(temporary, target)) {
        syncFolder(target.parent_path());
        removeStaleTemporaries(target);
        return true;
    }
    if (named) removeFile(temporary);
    return false;
}

} // namespace

fs::path temporaryImageName(const fs::path& resolvedTarget, unsigned attempt)
{
    fs::path::string_type name = resolvedTarget.filename().native();
    shorten(name, keptNameLength);
    // Appended piece by piece: GCC 12 at -O3 flags `"." + std::string&&`.
    std::string suffix = ".";
    suffix += std::to_string(processId());
    suffix += '.';
    suffix += std::to_string(attempt);
    suffix += ".tmp";
    name.append(suffix.begin(), suffix.end());
    return resolvedTarget.parent_path() / name;
}

bool writeImageFile(const std::string& target, const std::vector<std::uint8_t>& bytes)
{
    fs::path path = pathFromUtf8(target);
    if (!resolveLinks(path)) return false;
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    switch (status.type()) {
    case fs::file_type::not_found:
        return writeAndReplace(path, bytes, false, fs::perms::none);
    case fs::file_type::regular:
        return writeAndReplace(path, bytes, true, status.permissions() & fs::perms::all);
    case fs::file_type::block:
    case fs::file_type::character:
    case fs::file_type::fifo:
    case fs::file_type::socket:
        return writeInPlace(path, bytes);
    default:
        // A directory, a link that still leads on, or a status that could
        // not be read.
        return false;
    }
}

} // namespace tarvex
