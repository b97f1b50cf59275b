// tarvexref: writes the language reference, DIR/reference.md and
// DIR/reference.json, from the compiler's own dictionary and constant table.
//
//   tarvexref DIR           write both files (LF line ends on every platform)
//   tarvexref --check DIR   compare both files with what would be written;
//                           exit 1 and name each file that differs
//   tarvexref [--check] --textmate FILE
//                           the same for the editors' TextMate grammar
//   tarvexref [--check] --vim DIR
//                           the same for the Vim runtime files in DIR
//                           (syntax/, ftdetect/ and ftplugin/tarvex.vim)
//   tarvexref --help | --version
//
// Exit status 0 on success, 1 when --check finds a difference, 2 for a wrong
// command line or a file that cannot be written.
#include "support/platform.h"
#include "reference/languageReference.h"
#include "reference/textMateGrammar.h"
#include "reference/vimSyntax.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* usageText =
    "Usage: tarvexref [--check] DIR\n"
    "       tarvexref [--check] --textmate FILE\n"
    "       tarvexref [--check] --vim DIR\n"
    "Writes the language reference, DIR/reference.md and DIR/reference.json, from the compiler's\n"
    "own dictionary and constant table.\n"
    "\n"
    "  --check          compare the files with what would be written; exit 1 and name each that differs\n"
    "  --textmate FILE  write (or check) the editors' TextMate grammar FILE instead\n"
    "  --vim DIR        write (or check) the Vim runtime files DIR/syntax/tarvex.vim,\n"
    "                   DIR/ftdetect/tarvex.vim and DIR/ftplugin/tarvex.vim instead\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "\n"
    "Exit status: 0 written or up to date, 1 --check found a difference, 2 usage error or a file\n"
    "that cannot be written.\n";

struct Output {
    std::string name;
    std::string text;
};

// Writes the file, making its folder first where it is missing (the Vim
// runtime files go into subfolders).
bool writeFile(const std::string& path, const std::string& text)
{
    const std::filesystem::path file = tarvex::pathFromUtf8(path);
    std::error_code ignored;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args = tarvex::commandLineArguments(argc, argv);
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << usageText;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "tarvexref " TARVEX_VERSION "\n";
            return 0;
        }
    }
    bool check = !args.empty() && args[0] == "--check";
    if (check) args.erase(args.begin());
    bool textMate = !args.empty() && args[0] == "--textmate";
    if (textMate) args.erase(args.begin());
    bool vim = !textMate && !args.empty() && args[0] == "--vim";
    if (vim) args.erase(args.begin());
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-')) {
        std::cout << "usage: tarvexref [--check] DIR\n       tarvexref [--check] --textmate FILE\n"
                     "       tarvexref [--check] --vim DIR\n";
        return 2;
    }

    const std::vector<tarvex::ReferenceEntry> entries = tarvex::languageReference();
    std::vector<Output> outputs;
    if (textMate) {
        outputs.push_back({args[0], tarvex::textMateGrammar(entries)});
    } else if (vim) {
        for (const tarvex::VimRuntimeFile& file : tarvex::vimRuntimeFiles(entries))
            outputs.push_back({args[0] + "/" + file.path, file.text});
    } else {
        outputs.push_back({args[0] + "/reference.md", tarvex::referenceMarkdown(entries)});
        outputs.push_back({args[0] + "/reference.json", tarvex::referenceJson(entries)});
    }

    int status = 0;
    for (const Output& output : outputs) {
        const std::string& path = output.name;
        if (check) {
            std::string current;
            if (tarvex::readWholeFile(path, current) != tarvex::FileRead::ok || current != output.text) {
                std::cout << path << " is out of date: regenerate it with `make reference`\n";
                status = 1;
            }
        } else if (!writeFile(path, output.text)) {
            std::cout << "cannot write " << path << "\n";
            return 2;
        }
    }
    return status;
}
