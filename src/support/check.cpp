/*
 * Prints the failed unit and line, then aborts, so callers never resume.
 */
#include "support/check.h"

#include <cstdio>
#include <cstdlib>

namespace tarvex {

void consistencyFailure(const char* unit, int line)
{
    std::fprintf(stderr, "internal consistency failure: %s line %d\n", unit, line);
    std::abort();
}

} // namespace tarvex
