// tarvexls: the language server for scripts, over standard input and output.
//
//   tarvexls [--stdio]
//
// Editors start it and speak the language server protocol to it; it writes
// nothing else to standard output. Exit status 0 after shutdown and exit, 1
// when the input ends or exit comes without a shutdown first.
#include "ls/binaryStdio.h"
#include "ls/languageServer.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--version") {
            std::cout << "tarvexls 1.0.0\n";
            return 0;
        }
        if (arg != "--stdio") {
            std::cerr << "usage: tarvexls [--stdio]\n";
            return 2;
        }
    }
    tarvex::ls::useBinaryStandardStreams();
    std::ios::sync_with_stdio(false);
    return tarvex::ls::runLanguageServer(*std::cin.rdbuf(), *std::cout.rdbuf());
}
