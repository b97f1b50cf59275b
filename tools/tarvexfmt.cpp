// tarvexfmt: writes scripts in one layout (src/format/scriptFormatter.h).
//
//   tarvexfmt [--check | --write] [--case=keep|lower|upper] [--indent=N] [FILE...]
//   tarvexfmt --help | --version
//
// With no FILE it formats standard input to standard output. With files it
// prints each formatted file to standard output, or with --write rewrites
// the files that change, or with --check names the files that would change
// and writes nothing. Lines kept as written (the lexer rejects them, or a
// formatted form would not read the same) are noted on standard error.
// Exit status: 0 done (--check: nothing would change), 1 --check found files
// that would change, 2 usage error or a file that cannot be read or written.
#include "format/scriptFormatter.h"
#include "ls/binaryStdio.h"
#include "support/platform.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {

using tarvex::format::FormatOptions;
using tarvex::format::FormatResult;
using tarvex::format::WordCase;

enum class Mode { print, check, write };

const char* const usage = "usage: tarvexfmt [--check | --write] [--case=keep|lower|upper] [--indent=N] [FILE...]\n";

void printHelp()
{
    std::cout << "Usage: tarvexfmt [--check | --write] [--case=keep|lower|upper] [--indent=N] [FILE...]\n"
                 "Writes Tarvex scripts in one layout: block indentation, one spacing style for\n"
                 "operators and commas; comments, blank lines, literals and line ends stay.\n"
                 "A formatted script compiles to the same image as the original.\n"
                 "With no FILE, formats standard input to standard output.\n"
                 "\n"
                 "  --check         write nothing; name each file that would change (exit 1 if any)\n"
                 "  --write         rewrite each file that changes in place\n"
                 "  --case=MODE     keywords and built-in names: keep (default), lower or upper\n"
                 "  --indent=N      blanks per block level, 0 to 16 (default 2)\n"
                 "  -h, --help      print this help and exit\n"
                 "  --version       print the version and exit\n"
                 "\n"
                 "Exit status: 0 done, 1 --check found files that would change, 2 usage error or\n"
                 "a file that cannot be read or written.\n";
}

void noteKept(const std::string& name, const FormatResult& result)
{
    if (result.keptWhole) {
        std::cerr << name << ": note: kept as written: the file holds a byte 0 (outside a literal, the compiler's input ends there)\n";
    }
    for (std::uint32_t line : result.keptLines) {
        std::cerr << name << ":" << (line + 1)
                  << ": note: statement line kept as written (the lexer rejects it, or its layout carries meaning)\n";
    }
}

bool writeFile(const std::string& name, const std::string& bytes)
{
    std::filesystem::path path = tarvex::pathFromUtf8(name);
    std::error_code error;
    // A symbolic link stays a link: the file it leads to is rewritten.
    if (std::filesystem::is_symlink(path, error)) {
        path = std::filesystem::canonical(path, error);
        if (error) return false;
    }
    // The rewritten file keeps the original's permissions.
    std::filesystem::perms permissions = std::filesystem::status(path, error).permissions();
    if (error) return false;
    std::filesystem::path temporary = path;
    temporary += ".tarvexfmt-new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::filesystem::permissions(temporary, permissions, error);
    if (!error) std::filesystem::rename(temporary, path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    return true;
}

// Flushes standard output and tells whether everything printed reached it
// (a full disk or a closed pipe is an error, not a formatted script).
bool outputWritten()
{
    std::cout.flush();
    if (std::cout) return true;
    std::cerr << "tarvexfmt: cannot write standard output\n";
    return false;
}

int run(const std::vector<std::string>& arguments)
{
    Mode mode = Mode::print;
    FormatOptions options;
    std::vector<std::string> files;
    bool optionsEnd = false;
    for (const std::string& argument : arguments) {
        if (optionsEnd || argument.empty() || argument[0] != '-' || argument == "-") {
            files.push_back(argument);
        } else if (argument == "--") {
            optionsEnd = true;
        } else if (argument == "--version") {
            std::cout << "tarvexfmt " TARVEX_VERSION "\n";
            return 0;
        } else if (argument == "--help" || argument == "-h") {
            printHelp();
            return 0;
        } else if (argument == "--check") {
            mode = Mode::check;
        } else if (argument == "--write") {
            mode = Mode::write;
        } else if (argument.rfind("--case=", 0) == 0) {
            std::string value = argument.substr(7);
            if (value == "keep") options.wordCase = WordCase::keep;
            else if (value == "lower") options.wordCase = WordCase::lower;
            else if (value == "upper") options.wordCase = WordCase::upper;
            else {
                std::cerr << "tarvexfmt: --case takes keep, lower or upper\n" << usage;
                return 2;
            }
        } else if (argument.rfind("--indent=", 0) == 0) {
            std::string value = argument.substr(9);
            if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(value) > 16) {
                std::cerr << "tarvexfmt: --indent takes a number from 0 to 16\n" << usage;
                return 2;
            }
            options.indentWidth = std::stoi(value);
        } else {
            std::cerr << "tarvexfmt: unknown option " << argument << "\n" << usage;
            return 2;
        }
    }

    // Scripts pass through standard input and output as bytes; the names
    // --check prints are text lines (CR LF on Windows, like every other
    // program's lines), unless the script came on standard input.
    bool fromInput = files.empty() || (files.size() == 1 && files[0] == "-");
    if (fromInput || mode == Mode::print) tarvex::ls::useBinaryStandardStreams();
    if (fromInput) {
        std::string source((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        FormatResult result = tarvex::format::formatScript(source, options);
        noteKept("<stdin>", result);
        if (mode == Mode::check) {
            if (result.text != source) {
                std::cout << "<stdin>\n";
                return outputWritten() ? 1 : 2;
            }
            return 0;
        }
        std::cout.write(result.text.data(), static_cast<std::streamsize>(result.text.size()));
        return outputWritten() ? 0 : 2;
    }

    int status = 0;
    bool changed = false;
    for (const std::string& name : files) {
        std::string source;
        if (tarvex::readWholeFile(name, source) != tarvex::FileRead::ok) {
            std::cerr << "tarvexfmt: cannot read " << name << "\n";
            status = 2;
            continue;
        }
        FormatResult result = tarvex::format::formatScript(source, options);
        noteKept(name, result);
        bool differs = result.text != source;
        switch (mode) {
        case Mode::print:
            std::cout.write(result.text.data(), static_cast<std::streamsize>(result.text.size()));
            break;
        case Mode::check:
            if (differs) {
                std::cout << name << "\n";
                changed = true;
            }
            break;
        case Mode::write:
            if (differs && !writeFile(name, result.text)) {
                std::cerr << "tarvexfmt: cannot write " << name << "\n";
                status = 2;
            }
            break;
        }
    }
    if (!outputWritten()) status = 2;
    if (status != 0) return status;
    return changed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(tarvex::commandLineArguments(argc, argv));
    } catch (const std::bad_alloc&) {
        std::fputs("tarvexfmt: out of memory\n", stderr);
    }
    return 2;
}
