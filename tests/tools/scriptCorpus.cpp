// Writes a corpus of generated scripts into a folder, for comparing two builds
// of the compiler (tests/compareBuilds.sh) and for seeding the fuzzers:
//
//   scriptCorpus DIR [COUNT [SEED]]
//
// COUNT fragment-soup scripts, 2 x COUNT structured programs and a fixed set
// of large scripts of one shape each (up to the size that fills the heap).
#include "support/scriptGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

bool writeScript(const fs::path& folder, const std::string& name, const std::string& text)
{
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

std::string numbered(const char* prefix, int n)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s_%05d.bas", prefix, n);
    return name;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: scriptCorpus DIR [COUNT [SEED]]\n");
        return 2;
    }
    fs::path folder(argv[1]);
    int count = argc > 2 ? std::atoi(argv[2]) : 1000;
    unsigned seed = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 20261215u;
    std::error_code error;
    fs::create_directories(folder, error);

    using namespace tarvex::testing;
    bool ok = true;
    std::mt19937 random(seed);
    for (int i = 0; i < count; ++i) ok = writeScript(folder, numbered("soup", i), fragmentSoup(random)) && ok;
    ScriptGenerator generator(random);
    for (int i = 0; i < 2 * count; ++i) ok = writeScript(folder, numbered("program", i), generator.script()) && ok;
    for (int n : {250, 1000, 4000}) ok = writeScript(folder, numbered("straight", n), straightLineScript(n)) && ok;
    for (int n : {25, 100, 400}) ok = writeScript(folder, numbered("routines", n), manyRoutinesScript(n)) && ok;
    for (int n : {50, 200, 499, 500}) ok = writeScript(folder, numbered("nested", n), nestedLoopsScript(n)) && ok;
    if (!ok) {
        std::fprintf(stderr, "scriptCorpus: cannot write into %s\n", argv[1]);
        return 2;
    }
    return 0;
}
