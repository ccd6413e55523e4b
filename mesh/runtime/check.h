// Internal invariant checks that stay on in release builds.
#pragma once

namespace trivane {

// Writes "Assertion failed: {expr} at unit:line" to stderr and ends the process with status 3,
// unless a handler is installed that throws instead.
[[noreturn]] void internal_check_failed(const char* expr, const char* unit, int line);

// A library's caller must outlive a failed check: its handler gets the message and throws,
// which abandons the work in flight. A handler that returns leaves the process to end.
using CheckFailureHandler = void (*)(const char* message);
void set_internal_check_handler(CheckFailureHandler handler);

}  // namespace trivane

// `unit` names the source unit the message reports; it is part of the message users see.
#define TRIVANE_CHECK_AT(cond, text, unit, line)                         \
    do {                                                                 \
        if (!(cond)) ::trivane::internal_check_failed(text, unit, line); \
    } while (0)

#define TRIVANE_CHECK(cond) TRIVANE_CHECK_AT(cond, #cond, __FILE_NAME__, __LINE__)
