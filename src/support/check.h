// Internal consistency checks.
//
// A check names the unit and line it stands for (for example the bounded table
// views report as "flashArrayBuffer_module" line 64). In the delivered program a
// check neither reports nor stops: the condition is compiled but not evaluated. Test
// builds define TARVEX_CHECKS, and then a failed check prints its unit and line
// on stderr and aborts, so that a broken invariant shows up in a test at once.
#pragma once

namespace tarvex {

[[noreturn]] void consistencyFailure(const char* unit, int line);

} // namespace tarvex

#if defined(TARVEX_CHECKS)
#define TARVEX_CHECK(condition, unit, line)                                    \
    do {                                                                       \
        if (!(condition)) ::tarvex::consistencyFailure((unit), (line));        \
    } while (0)
#else
// The condition stays compiled, so that it cannot rot, but is never
// evaluated.
#define TARVEX_CHECK(condition, unit, line)                                    \
    do {                                                                       \
        (void)sizeof(!!(condition));                                           \
        (void)sizeof(unit);                                                    \
        (void)sizeof(line);                                                    \
    } while (0)
#endif
