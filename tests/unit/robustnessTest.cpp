// Scripts made of random fragments: every run ends in status 0, 1 or 2 with
// well-formed output, and every image the compiler writes passes the image
// inspector's checks (framing, heap layout, no garbage, no leaked handle,
// bytecode operands and jump targets).
#include "heap/heap.h"
#include "inspect/imageInspector.h"
#include "support/compileHarness.h"
#include "support/scriptGenerator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace tarvex;
using namespace tarvex::testing;

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Compiles [script] and checks the run's status, output and image. Gives
// whether an image was written.
bool checkRun(const std::string& script)
{
    Compilation run = compileText(script);
    SCOPED_TRACE(script);
    EXPECT_TRUE(run.status == 0 || run.status == 1 || run.status == 2);
    std::size_t warnings = run.lines.size();
    if (run.status == 2) {
        if (run.lines.empty()) {
            ADD_FAILURE() << "an error without an error line";
            return false;
        }
        EXPECT_TRUE(startsWith(run.lines.back(), "Error: "));
        EXPECT_TRUE(run.image.empty());
        --warnings;
    }
    for (std::size_t i = 0; i < warnings; ++i) EXPECT_TRUE(startsWith(run.lines[i], "Warning: ")) << run.lines[i];
    EXPECT_EQ(run.status == 1, run.status != 2 && warnings > 0);
    if (run.status == 2) return false;
    ImageInspection inspection = inspectImage(run.image.data(), run.image.size());
    for (const std::string& fault : inspection.faults) ADD_FAILURE() << fault;
    EXPECT_EQ(ImageView(run.image).freeHandles(), 12);
    return true;
}

TEST(Robustness, FragmentSoupEndsCleanly)
{
    std::mt19937 random(20261215);
    for (int round = 0; round < 1500; ++round) checkRun(fragmentSoup(random));
}

TEST(Robustness, GeneratedProgramsWriteValidImages)
{
    std::mt19937 random(4711);
    ScriptGenerator generator(random);
    int compiled = 0;
    for (int round = 0; round < 600; ++round) compiled += checkRun(generator.script()) ? 1 : 0;
    // Most generated programs are well-formed; the spliced fragments and the
    // folding faults (division by zero, values out of range) stop the rest.
    EXPECT_GT(compiled, 300) << compiled;
}

// With a collection before every allocation and resize, any object address
// that the lexer, the compiler or the evaluator holds across one of them
// goes stale at once; the images must still be sound.
TEST(Robustness, ProgramsCompileUnderCollectionStress)
{
    setCollectionStress(true);
    std::mt19937 random(99);
    ScriptGenerator generator(random);
    int compiled = 0;
    for (int round = 0; round < 60; ++round) compiled += checkRun(generator.script()) ? 1 : 0;
    for (const char* script : {"examples/RUN_V07.BAS", "tests/scripts/programs/board_logger.bas"}) {
        std::ifstream in(std::filesystem::path(TARVEX_SOURCE_DIR) / script, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(checkRun(text)) << script;
    }
    setCollectionStress(false);
    EXPECT_GT(compiled, 30) << compiled;
}

} // namespace
