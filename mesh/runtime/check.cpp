// The body of the internal checks: one message, then the process ends (or the installed
// handler throws).
#include "check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace trivane {

namespace {
std::atomic<CheckFailureHandler> g_handler{nullptr};
}

void set_internal_check_handler(CheckFailureHandler handler) {
    g_handler.store(handler);
}

void internal_check_failed(const char* expr, const char* unit, int line) {
    if (const CheckFailureHandler handler = g_handler.load()) {
        const std::string message =
            std::string("Assertion failed: {") + expr + "} at " + unit + ":" + std::to_string(line);
        handler(message.c_str());
    }
    std::fprintf(stderr, "Assertion failed: {%s} at %s:%d\n", expr, unit, line);
    std::fflush(stderr);
    std::_Exit(3);
}

}  // namespace trivane
