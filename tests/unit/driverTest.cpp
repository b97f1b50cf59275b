// The command line: image names, which files are read and written, the
// output lines and the exit status of whole runs.
#include "driver/diagnostics.h"
#include "heap/imageFormat.h"
#include "driver/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace tarvex;

TEST(ImageName, IsDerivedFromTheSourceName)
{
    const std::pair<std::string, std::string> cases[] = {
        {"RUN_V07.BAS", "RUN_V07.BIN"},
        {"prog.bas", "PROG.BIN"},
        {"demo.bas", "DEMO.BIN"},
        {"Demo", "DEMO.BIN"},
        {"a.b.c", "A.BIN"},
        {"dir/test.old.bas", "DIR/TEST.BIN"},
        {"./x.bas", ".BIN"},
        {"my_script-1.txt", "MY_SCRIPT-1.BIN"},
        {"caf\xc3\xa9z.bas", "CAF\xc3\xa9Z.BIN"},
        {"", ".BIN"},
    };
    for (const auto& [source, image] : cases) EXPECT_EQ(deriveImageName(source), image) << source;
}

TEST(ImageName, HasNoLengthLimit)
{
    std::string source(100000, 'a');
    EXPECT_EQ(deriveImageName(source + ".bas"), std::string(100000, 'A') + ".BIN");
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Each test runs in a fresh empty folder, with the output lines captured.
class Driver : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        folder_ = fs::temp_directory_path() / ("tarvex-driver-" + std::to_string(random()));
        fs::create_directories(folder_);
        previous_ = fs::current_path();
        fs::current_path(folder_);
    }

    void TearDown() override
    {
        fs::current_path(previous_);
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    int run(std::vector<std::string> arguments)
    {
        lines.clear();
        return runCompiler(arguments, [this](std::string_view line) { lines.emplace_back(line); });
    }

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> lines;

private:
    fs::path folder_;
    fs::path previous_;
};

const char goodScript[] = "#Tarvex 2, v07\nx = 1\n";
const char badScript[] = "#Tarvex 2, v07\nx = 1\nx = (\n";
const char warningScript[] = "#Tarvex 2, v07\nlater\nprocedure later\nend\n";

TEST_F(Driver, NoArgumentsCompileTheDefaultScript)
{
    writeFile("RUN_V07.BAS", goodScript);
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(lines.empty());
    std::string image = readFile("RUN_V07.BIN");
    ASSERT_GE(image.size(), 48u);
    EXPECT_EQ(image.substr(0, 6), std::string("\x21\x00\x03\x00\x01\x00", 6));
}

TEST_F(Driver, ArgumentCountsChooseTheFiles)
{
    writeFile("demo.bas", goodScript);
    writeFile("RUN_V07.BAS", goodScript);
    EXPECT_EQ(run({"demo.bas"}), 0);
    EXPECT_TRUE(fs::exists("DEMO.BIN"));
    EXPECT_EQ(run({"demo.bas", "out.img"}), 0);
    EXPECT_TRUE(fs::exists("out.img"));
    EXPECT_EQ(run({"demo.bas", "a", "b"}), 0);
    EXPECT_TRUE(fs::exists("RUN_V07.BIN"));
    EXPECT_EQ(files(), (std::vector<std::string>{"DEMO.BIN", "RUN_V07.BAS", "RUN_V07.BIN", "demo.bas", "out.img"}));
    EXPECT_EQ(readFile("DEMO.BIN"), readFile("out.img"));
}

TEST_F(Driver, ACompileErrorWritesNoImageAndKeepsAnOlderOne)
{
    writeFile("bad.bas", badScript);
    writeFile("BAD.BIN", "older image");
    EXPECT_EQ(run({"bad.bas"}), 2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error: ", 0), 0u);
    EXPECT_EQ(readFile("BAD.BIN"), "older image");
}

TEST_F(Driver, AHeaderErrorNamesItsPosition)
{
    writeFile("h.bas", "#Tarvex 2, v06\r\nx = 1\r\n");
    EXPECT_EQ(run({"h.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Error: Major Version number of Compiler (=07) does not match in Line 1, position 15"}));
    EXPECT_FALSE(fs::exists("H.BIN"));
}

TEST_F(Driver, WarningsGiveStatusOneAndAnImage)
{
    writeFile("w.bas", warningScript);
    EXPECT_EQ(run({"w.bas"}), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"Warning: Call of undeclared procedure at line: 2"}));
    EXPECT_TRUE(fs::exists("W.BIN"));
}

TEST_F(Driver, ASourceThatCannotBeOpenedIsReported)
{
    EXPECT_EQ(run({"missing.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Cannot open source file missing.bas"}));
    fs::create_directory("folder.bas");
    EXPECT_EQ(run({"folder.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Cannot open source file folder.bas"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"folder.bas"}));
}

TEST_F(Driver, AnImageThatCannotBeWrittenIsAnError)
{
    writeFile("s.bas", goodScript);
    fs::create_directory("S.BIN");
    EXPECT_EQ(run({"s.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Cannot write image file S.BIN"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"S.BIN", "s.bas"}));
    EXPECT_EQ(run({"s.bas", "no/such/folder/x.bin"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Cannot write image file no/such/folder/x.bin"}));
}

TEST_F(Driver, TheImageNeverOverwritesTheSource)
{
    writeFile("X.BIN", goodScript);
    EXPECT_EQ(run({"X.BIN"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Image file would overwrite the source file X.BIN"}));
    EXPECT_EQ(readFile("X.BIN"), goodScript);
    writeFile("y.bas", goodScript);
    EXPECT_EQ(run({"y.bas", "./y.bas"}), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"Error: Image file would overwrite the source file y.bas"}));
    EXPECT_EQ(readFile("y.bas"), goodScript);
}

// A second argument naming an existing file with the source's extension is
// most likely another script: it is refused and left as it was. Any other
// existing file is an image and is replaced.
TEST_F(Driver, TheImageNeverOverwritesAnotherScript)
{
    struct Case {
        std::string source;
        std::string image;
        bool imageExists;
        bool refused;
    };
    const Case cases[] = {
        {"a.bas", "b.bas", true, true},
        {"a.bas", "B.BAS", true, true},
        {"a.Bas", "sub/c.bAS", true, true},
        {"a.bas", "old.bin", true, false},
        {"a.bas", "new.bas", false, false},
        {"a.bas", "b.bas.bin", true, false},
        {"a.bas", "sub.bas/plain", true, false},
        {"prog", "other", true, false},
        {"a.b.bas", "x.bas", true, true},
        {"a.bas", "b.txt", true, false},
    };
    fs::create_directories("sub");
    fs::create_directories("sub.bas");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.image);
        writeFile(c.source, goodScript);
        fs::remove(c.image);
        if (c.imageExists) writeFile(c.image, "another script\n");
        EXPECT_EQ(run({c.source, c.image}), c.refused ? 2 : 0);
        if (c.refused) {
            EXPECT_EQ(lines, (std::vector<std::string>{"Error: Image file would overwrite a source file " + c.image}));
            EXPECT_EQ(readFile(c.image), "another script\n");
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(readFile(c.image).substr(0, 2), std::string("\x21\x00", 2));
        }
        fs::remove(c.source);
        fs::remove(c.image);
    }
#ifndef _WIN32
    // A link to another script is that script.
    writeFile("a.bas", goodScript);
    writeFile("b.bas", "another script\n");
    fs::create_symlink("b.bas", "link.bas");
    EXPECT_EQ(run({"a.bas", "link.bas"}), 2);
    EXPECT_EQ(readFile("b.bas"), "another script\n");
#endif
    // With one argument the image name is derived and ends in .BIN: an
    // older image of that name is replaced.
    writeFile("p.bin", goodScript);
    writeFile("P.BIN", "older image");
    EXPECT_EQ(run({"p.bin"}), fs::equivalent("p.bin", "P.BIN") ? 2 : 0);
}

#ifndef _WIN32
// A FIFO (like a device) as the image name is written to, never replaced.
TEST_F(Driver, AnImageIntoAFifoKeepsTheFifo)
{
    writeFile("s.bas", goodScript);
    ASSERT_EQ(run({"s.bas", "s.img"}), 0);
    ASSERT_EQ(::mkfifo("pipe", 0644), 0);
    int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(run({"s.bas", "pipe"}), 0);
    EXPECT_TRUE(lines.empty());
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(received, readFile("s.img"));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status("pipe")));
}
#endif

TEST_F(Driver, TwoRunsWriteIdenticalImages)
{
    writeFile("p.bas", warningScript);
    EXPECT_EQ(run({"p.bas", "one.bin"}), 1);
    EXPECT_EQ(run({"p.bas", "two.bin"}), 1);
    EXPECT_EQ(readFile("one.bin"), readFile("two.bin"));
}

#ifndef _WIN32
// The program itself: exit status and output of the real executable.
TEST_F(Driver, TheExecutableReportsItsStatus)
{
    writeFile("ok.bas", goodScript);
    writeFile("bad.bas", badScript);
    std::string program = TARVEXC_PATH;
    int ok = std::system((program + " ok.bas > ok.out 2> ok.err").c_str());
    int bad = std::system((program + " bad.bas > bad.out 2> bad.err").c_str());
    ASSERT_TRUE(WIFEXITED(ok) && WIFEXITED(bad));
    EXPECT_EQ(WEXITSTATUS(ok), 0);
    EXPECT_EQ(WEXITSTATUS(bad), 2);
    EXPECT_EQ(readFile("ok.out"), "");
    EXPECT_EQ(readFile("bad.out"), "Error: Malformed expression in Line 3\n");
    EXPECT_EQ(readFile("ok.err") + readFile("bad.err"), "");
    EXPECT_TRUE(fs::exists("OK.BIN"));
    EXPECT_FALSE(fs::exists("BAD.BIN"));
}
#endif

} // namespace
