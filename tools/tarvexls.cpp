// tarvexls: the language server for scripts, over standard input and output.
//
//   tarvexls [--stdio]
//   tarvexls --help | --version
//
// Editors start it and speak the language server protocol to it; it writes
// nothing else to standard output. Exit status 0 after shutdown and exit, 1
// when the input ends or exit comes without a shutdown first.
#include "ls/binaryStdio.h"
#include "ls/languageServer.h"

#include <cstdio>
#include <iostream>
#include <new>
#include <string>

namespace {

int run(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version") {
            std::cout << "tarvexls " TARVEX_VERSION "\n";
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << "Usage: tarvexls [--stdio]\n"
                         "The language server for Tarvex scripts: speaks the language server protocol\n"
                         "on standard input and output (editors start it).\n"
                         "\n"
                         "  --stdio      talk over standard input and output (the default and only channel)\n"
                         "  -h, --help   print this help and exit\n"
                         "  --version    print the version and exit\n"
                         "\n"
                         "Exit status: 0 after shutdown and exit, 1 when the input ends or exit comes\n"
                         "without a shutdown first, 2 usage error.\n";
            return 0;
        }
        if (arg != "--stdio") {
            std::cerr << "usage: tarvexls [--stdio] | --help | --version\n";
            return 2;
        }
    }
    tarvex::ls::useBinaryStandardStreams();
    std::ios::sync_with_stdio(false);
    return tarvex::ls::runLanguageServer(*std::cin.rdbuf(), *std::cout.rdbuf());
}

} // namespace

// Each message is served under its own guard; this one catches what is left
// (memory running out before the session starts or while reading a frame's
// header) and ends the program with a line instead of an abort.
int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("tarvexls: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fputs("tarvexls: internal failure: ", stderr);
        std::fputs(error.what(), stderr);
        std::fputs("\n", stderr);
    }
    return 1;
}
