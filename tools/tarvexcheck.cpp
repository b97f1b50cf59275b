// tarvexcheck [--format text|json|sarif] [--json] [--size] [--disable=CODE,...]
// FILE...: checks scripts without writing images (src/check/checkCommand.h);
// tarvexcheck --version prints the version.
#include "check/checkCommand.h"
#include "support/platform.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments = tarvex::commandLineArguments(argc, argv);
    for (const std::string& argument : arguments) {
        if (argument == "--version") {
            std::cout << "tarvexcheck " TARVEX_VERSION "\n";
            return 0;
        }
    }
    return tarvex::runCheckCommand(arguments, std::cout, std::cerr);
}
