// The body of the internal checks: one message, then the process ends.
#include "check.h"

#include <cstdio>
#include <cstdlib>

namespace trivane {

void internal_check_failed(const char* expr, const char* unit, int line) {
    std::fprintf(stderr, "Assertion failed: {%s} at %s:%d\n", expr, unit, line);
    std::fflush(stderr);
    std::_Exit(3);
}

}  // namespace trivane
