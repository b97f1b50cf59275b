// Image files are written without destroying anything that was there: a
// regular file is replaced in one step by a complete image, links are
// followed, devices and FIFOs are written in place, names planted where the
// temporary file goes are never followed, and a failure leaves everything as
// it was. The reader behind tarvexdump refuses what is no image file and
// never reads without bound.
#include "driver/imageFile.h"
#include "inspect/imageFileReader.h"

#include "support/scratchFolder.h"

#include "support/testFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using tarvex::testing::readFile;
using tarvex::testing::writeFile;

namespace fs = std::filesystem;
using namespace tarvex;
using Bytes = std::vector<std::uint8_t>;

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Stands for an image: the writer does not look at the bytes.
const Bytes image = [] {
    Bytes bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return bytes;
}();

// Each test runs in a fresh empty folder.
class ImageFile : public tarvex::testing::ScratchFolderTest {};

TEST_F(ImageFile, ReplacesARegularFileAndKeepsItsPermissionBits)
{
    // A read-only image last: it is replaced all the same, as before.
    const fs::perms cases[] = {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                               fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read,
                               fs::perms::owner_read};
    for (fs::perms bits : cases) {
        writeFile("old.bin", "a damaged older image");
        fs::permissions("old.bin", bits);
        ASSERT_TRUE(writeImageFile("old.bin", image));
        EXPECT_EQ(readFile("old.bin"), text(image));
#ifndef _WIN32
        // Windows keeps only a read-only flag, which a replaced file does
        // not inherit.
        EXPECT_EQ(fs::status("old.bin").permissions() & fs::perms::all, bits);
#endif
    }
    ASSERT_TRUE(writeImageFile("new.bin", image));
    EXPECT_EQ(readFile("new.bin"), text(image));
    EXPECT_EQ(files(), (std::vector<std::string>{"new.bin", "old.bin"}));
}

TEST_F(ImageFile, TheTemporaryNameIsThisProcessesAndStaysShort)
{
    fs::path first = temporaryImageName("dir/OUT.BIN", 0);
    fs::path second = temporaryImageName("dir/OUT.BIN", 1);
    EXPECT_EQ(first.parent_path(), fs::path("dir"));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.filename().string().rfind("OUT.BIN.", 0), 0u);
#ifndef _WIN32
    std::string processPart = ".";
    processPart += std::to_string(getpid());
    processPart += '.';
    EXPECT_NE(first.filename().string().find(processPart), std::string::npos);

    // A name near the usual limit of 255 bytes still gives a valid name; the
    // cut never splits a UTF-8 sequence (here each starts at an odd offset).
    // (Windows counts its limit in UTF-16 units, which this name stays well
    // below.)
    std::string longName = "x";
    while (longName.size() < 250) longName += "\xc3\xa9";
    std::string shortened = temporaryImageName(longName, 0).filename().string();
    EXPECT_LE(shortened.size(), 200u);
    std::size_t kept = shortened.find('.');
    ASSERT_GT(kept, 100u);
    EXPECT_EQ(kept % 2, 1u);
    EXPECT_EQ(shortened.substr(0, kept), longName.substr(0, kept));
#endif
}

TEST_F(ImageFile, AFailedWriteChangesNothing)
{
    fs::create_directory("folder.bin");
    writeFile("folder.bin/inside", "kept");
    EXPECT_FALSE(writeImageFile("folder.bin", image));
    EXPECT_EQ(files("folder.bin"), (std::vector<std::string>{"inside"}));
    EXPECT_FALSE(writeImageFile("no/such/folder/x.bin", image));
    EXPECT_FALSE(writeImageFile("", image));
    EXPECT_EQ(files(), (std::vector<std::string>{"folder.bin"}));
}

#ifndef _WIN32

TEST_F(ImageFile, WritesWhereSymbolicLinksLead)
{
    fs::create_directories("real");
    fs::create_directories("sub");
    writeFile("real/image.bin", "old");
    fs::permissions("real/image.bin", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("real/image.bin", "link.bin");
    fs::create_symlink("link.bin", "chain.bin");
    fs::create_symlink("../real/image.bin", "sub/relative.bin");
    fs::create_symlink("real/new.bin", "dangling.bin");

    for (const char* name : {"link.bin", "chain.bin", "sub/relative.bin"}) {
        writeFile("real/image.bin", "old");
        ASSERT_TRUE(writeImageFile(name, image)) << name;
        EXPECT_EQ(readFile("real/image.bin"), text(image)) << name;
        EXPECT_EQ(fs::status("real/image.bin").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    // A link to a file not there yet creates the file where it points.
    ASSERT_TRUE(writeImageFile("dangling.bin", image));
    EXPECT_EQ(readFile("real/new.bin"), text(image));

    EXPECT_EQ(fs::read_symlink("link.bin"), fs::path("real/image.bin"));
    EXPECT_EQ(fs::read_symlink("chain.bin"), fs::path("link.bin"));
    EXPECT_EQ(fs::read_symlink("sub/relative.bin"), fs::path("../real/image.bin"));
    EXPECT_EQ(fs::read_symlink("dangling.bin"), fs::path("real/new.bin"));
    EXPECT_EQ(files(), (std::vector<std::string>{"chain.bin", "dangling.bin", "link.bin", "real", "sub"}));
    EXPECT_EQ(files("real"), (std::vector<std::string>{"image.bin", "new.bin"}));
    EXPECT_EQ(files("sub"), (std::vector<std::string>{"relative.bin"}));

    // A loop of links leads nowhere: nothing is written.
    fs::create_symlink("loopB", "loopA");
    fs::create_symlink("loopA", "loopB");
    EXPECT_FALSE(writeImageFile("loopA", image));
    EXPECT_TRUE(fs::is_symlink("loopA") && fs::is_symlink("loopB"));
}

TEST_F(ImageFile, NeverOpensANamePlantedAtATemporaryName)
{
    writeFile("victim", "victim");
    writeFile("out.bin", "old");
    // Links to a file, links to nothing (which an open with creation would
    // create), and a plain file, at the first names this process tries.
    for (unsigned attempt = 0; attempt < 6; ++attempt) {
        fs::path planted = temporaryImageName("out.bin", attempt);
        if (attempt == 5) writeFile(planted, "planted");
        else if (attempt % 2 == 0) fs::create_symlink("victim", planted);
        else fs::create_symlink("ghost" + std::to_string(attempt), planted);
    }
    ASSERT_TRUE(writeImageFile("out.bin", image));
    EXPECT_EQ(readFile("out.bin"), text(image));
    EXPECT_EQ(readFile("victim"), "victim");
    for (unsigned attempt = 0; attempt < 6; ++attempt) {
        fs::path planted = temporaryImageName("out.bin", attempt);
        if (attempt == 5) EXPECT_EQ(readFile(planted), "planted");
        else EXPECT_TRUE(fs::is_symlink(planted)) << planted;
    }
    EXPECT_FALSE(fs::exists("ghost1") || fs::exists("ghost3"));
    EXPECT_EQ(files().size(), 2u + 6u);

    // Every name taken: the write fails and the old image stays.
    writeFile("out.bin", "old");
    for (unsigned attempt = 6; attempt < temporaryNameAttempts; ++attempt)
        fs::create_symlink("victim", temporaryImageName("out.bin", attempt));
    EXPECT_FALSE(writeImageFile("out.bin", image));
    EXPECT_EQ(readFile("out.bin"), "old");
    EXPECT_EQ(readFile("victim"), "victim");
    EXPECT_EQ(files().size(), 2u + temporaryNameAttempts);
}

// Reads what is in a FIFO opened before the write (non-blocking, so that a
// writer that never comes cannot hang the test).
class FifoReader {
public:
    explicit FifoReader(const char* path) : fd_(::open(path, O_RDONLY | O_NONBLOCK)) {}
    ~FifoReader()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return fd_ >= 0; }
    std::string drain()
    {
        std::string data;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
        return data;
    }

private:
    int fd_;
};

TEST_F(ImageFile, WritesIntoAFifoWithoutReplacingIt)
{
    ASSERT_EQ(::mkfifo("pipe.bin", 0644), 0);
    fs::create_symlink("pipe.bin", "link.bin");
    for (const char* name : {"pipe.bin", "link.bin"}) {
        FifoReader reader("pipe.bin");
        ASSERT_TRUE(reader.open());
        EXPECT_TRUE(writeImageFile(name, image)) << name;
        EXPECT_EQ(reader.drain(), text(image)) << name;
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status("pipe.bin")));
    }
    EXPECT_EQ(files(), (std::vector<std::string>{"link.bin", "pipe.bin"}));
}

// A private node of the null device, made in the test folder (root only,
// and only where device nodes work): the system's own /dev/null is only
// looked at, never written.
TEST_F(ImageFile, WritesIntoACharacterDeviceWithoutReplacingIt)
{
    struct stat null {};
    if (::stat("/dev/null", &null) != 0 || !S_ISCHR(null.st_mode)) GTEST_SKIP() << "no /dev/null";
    if (::mknod("null.bin", S_IFCHR | 0666, null.st_rdev) != 0) GTEST_SKIP() << "cannot make device nodes here";
    int probe = ::open("null.bin", O_WRONLY);
    if (probe < 0) GTEST_SKIP() << "device nodes do not open on this file system";
    ::close(probe);

    ASSERT_TRUE(writeImageFile("null.bin", image));
    struct stat after {};
    ASSERT_EQ(::lstat("null.bin", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, null.st_rdev);
    EXPECT_EQ(files(), (std::vector<std::string>{"null.bin"}));
}

// A writer killed at any instant leaves the complete old or the complete new
// image, and no temporary that outlives the next write: where the system has
// unnamed files, none is ever named before the image is complete; whatever
// a killed process did leave is removed by the next write to that name.
TEST_F(ImageFile, ProcessesKilledWhileWritingLeaveNothingBehind)
{
    Bytes imageA(64000), imageB(64000);
    for (std::size_t i = 0; i < imageA.size(); ++i) {
        imageA[i] = static_cast<std::uint8_t>(i * 7 + 1);
        imageB[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    ASSERT_TRUE(writeImageFile("out.bin", imageA));
    std::mt19937 random(24);
    const int kills = 200;
    int leftAfterKill = 0;
    for (int round = 0; round < kills; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes until it is killed; its outcome is read from the file.
            for (unsigned n = 0;; ++n) (void)writeImageFile("out.bin", n % 2 ? imageA : imageB);
        }
        ::usleep(static_cast<useconds_t>(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::string result = readFile("out.bin");
        ASSERT_TRUE(result == text(imageA) || result == text(imageB)) << "round " << round << ": " << result.size();
        leftAfterKill += static_cast<int>(files().size()) - 1;
    }
    std::cout << kills << " kills left " << leftAfterKill << " temporaries before the next write\n";
    ASSERT_TRUE(writeImageFile("out.bin", imageB));
    EXPECT_EQ(files(), (std::vector<std::string>{"out.bin"}));
}

// Only the temporaries of this image name whose processes have ended are
// removed: not another process's, not this one's, not another image's, not a
// link or anything of another shape.
TEST_F(ImageFile, ALaterWriteRemovesTemporariesOfEndedProcesses)
{
    pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);
    const std::string alive = std::to_string(::getppid());
    writeFile("victim", "victim");
    writeFile("out.bin." + dead + ".0.tmp", "stale");
    writeFile("out.bin." + dead + ".17.tmp", "stale");
    writeFile("out.bin." + alive + ".3.tmp", "another process's");
    writeFile(temporaryImageName("out.bin", 7), "this process's");
    writeFile("out.bin.x." + dead + ".tmp", "other shape");
    writeFile("out.bin." + dead + ".tmp", "other shape");
    writeFile("other.bin." + dead + ".0.tmp", "another image's");
    fs::create_symlink("victim", "out.bin." + dead + ".1.tmp");
    ASSERT_TRUE(writeImageFile("out.bin", image));
    EXPECT_EQ(readFile("out.bin"), text(image));
    EXPECT_EQ(readFile("victim"), "victim");
    std::vector<std::string> expected = {"other.bin." + dead + ".0.tmp", "out.bin",
                                         "out.bin." + alive + ".3.tmp", "out.bin." + dead + ".1.tmp",
                                         "out.bin." + dead + ".tmp",   "out.bin.x." + dead + ".tmp",
                                         temporaryImageName("out.bin", 7).string(), "victim"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
}

// ---- many compilers writing one image name ----------------------------------------

#if defined(TARVEXC_PATH)
// Scripts whose images differ and are a few kilobytes long, so that writes
// of the two overlap in time.
std::string bigScript(char letter)
{
    std::string script = "#Tarvex 2, v07\n";
    for (int i = 0; i < 60; ++i) {
        std::string number = std::to_string(i);
        script += letter;
        script += number;
        script += " = \"";
        script += std::string(40, letter);
        script += number;
        script += "\"\n";
    }
    return script;
}

TEST_F(ImageFile, ConcurrentCompilersLeaveOneCompleteImage)
{
    writeFile("a.bas", bigScript('a'));
    writeFile("b.bas", bigScript('b'));
    const std::string program = std::string("\"") + TARVEXC_PATH + "\"";
    ASSERT_EQ(std::system((program + " a.bas A.BIN > /dev/null && " + program + " b.bas B.BIN > /dev/null").c_str()), 0);
    const std::string imageA = readFile("A.BIN");
    const std::string imageB = readFile("B.BIN");
    ASSERT_GT(imageA.size(), 2000u);
    ASSERT_NE(imageA, imageB);

    // Two pairs at once: four processes, two for each script, all writing
    // OUT.BIN.
    std::string round4;
    for (int p = 0; p < 4; ++p) {
        std::string n = std::to_string(p);
        round4 += "(" + program + (p % 2 ? " b.bas" : " a.bas") + " OUT.BIN > " + n + ".out 2>&1; echo $? > " + n +
                  ".rc) & ";
    }
    round4 += "wait";
    int seenA = 0;
    int seenB = 0;
    const int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        // Half the rounds start without an image, half replace one.
        if (round % 2 == 0) fs::remove("OUT.BIN");
        ASSERT_EQ(std::system(round4.c_str()), 0);
        for (int p = 0; p < 4; ++p) {
            std::string n = std::to_string(p);
            EXPECT_EQ(readFile(n + ".rc"), "0\n") << "round " << round << ", process " << p;
            EXPECT_EQ(readFile(n + ".out"), "") << "round " << round << ", process " << p;
        }
        std::string result = readFile("OUT.BIN");
        seenA += result == imageA;
        seenB += result == imageB;
        EXPECT_TRUE(result == imageA || result == imageB) << "round " << round << ": " << result.size() << " bytes";
    }
    EXPECT_EQ(seenA + seenB, rounds);
    // No temporary file is left behind.
    EXPECT_EQ(files(), (std::vector<std::string>{"0.out", "0.rc", "1.out", "1.rc", "2.out", "2.rc", "3.out", "3.rc",
                                                 "A.BIN", "B.BIN", "OUT.BIN", "a.bas", "b.bas"}));
}
#endif

#endif // !_WIN32

// ---- reading images --------------------------------------------------------------

TEST_F(ImageFile, ReadingRefusesWhatIsNoImageFile)
{
    writeFile("exact.bin", std::string(largestImageBytes, '\0'));
    writeFile("over.bin", std::string(largestImageBytes + 1, '\0'));
    writeFile("empty.bin", "");
    fs::create_directory("folder");
    struct Case {
        std::string path;
        std::string error;
        std::size_t bytes;
    };
    std::vector<Case> cases = {
        {"exact.bin", "", largestImageBytes},
        {"empty.bin", "", 0},
        {"over.bin", "Image file too large over.bin", 0},
        {"folder", "Cannot read image file folder", 0},
        {"missing.bin", "Cannot open image file missing.bin", 0},
    };
#ifndef _WIN32
    // Character devices are refused before anything is read from them:
    // /dev/zero would never end.
    cases.push_back({"/dev/zero", "Cannot read image file /dev/zero", 0});
    cases.push_back({"/dev/null", "Cannot read image file /dev/null", 0});
#endif
    for (const Case& c : cases) {
        ImageFileContents contents = readImageFile(c.path);
        EXPECT_EQ(contents.error, c.error) << c.path;
        EXPECT_EQ(contents.bytes.size(), c.bytes) << c.path;
    }
    EXPECT_EQ(largestImageBytes, 48u + objectAreaLimit);
}

#ifndef _WIN32
TEST_F(ImageFile, ReadingTakesAnImageFromAFifo)
{
    ASSERT_EQ(::mkfifo("pipe", 0644), 0);
    // The writer is a background child, so the blocking open of the reader
    // finds it.
    ASSERT_EQ(std::system("printf 'abc' > pipe &"), 0);
    ImageFileContents contents = readImageFile("pipe");
    EXPECT_EQ(contents.error, "");
    EXPECT_EQ(text(contents.bytes), "abc");
    // Had the reader refused the FIFO, this open lets the writer go.
    int release = ::open("pipe", O_RDONLY | O_NONBLOCK);
    if (release >= 0) ::close(release);
}
#endif

} // namespace
