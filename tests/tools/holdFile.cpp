// Keeps a file open, as another program holding an image would, for the
// Windows checks (tests/compareWindows.sh):
//
//   holdFile FILE
//
// Opens FILE for reading (the C runtime shares it for reading and writing,
// not for deletion or renaming), prints "holding" once it is open, and keeps
// it open until its standard input ends. Exit status 2 when FILE cannot be
// opened.
#include "support/platform.h"

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments = tarvex::commandLineArguments(argc, argv);
    if (arguments.size() != 1) {
        std::cout << "usage: holdFile FILE" << std::endl;
        return 2;
    }
    std::ifstream file(tarvex::pathFromUtf8(arguments[0]), std::ios::binary);
    if (!file) {
        std::cout << "cannot open " << arguments[0] << std::endl;
        return 2;
    }
    std::cout << "holding" << std::endl;
    while (std::cin.get() != std::char_traits<char>::eof()) {
    }
    return 0;
}
