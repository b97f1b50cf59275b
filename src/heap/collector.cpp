#include "heap/collector.h"

namespace tarvex {

// Placeholder until the collector is written: reclaims nothing.
void collectGarbage(std::uint16_t keep, bool trim)
{
    (void)keep;
    (void)trim;
}

} // namespace tarvex
