// Terminal, memory and message services on POSIX systems.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "native.h"
#include "platform.h"

namespace trivane::platform {

char path_separator() {
    return '/';
}

// Without a window system the message box becomes a line on the standard error stream.
void show_native_error_message(void*, const std::string& text, const std::string& title,
                               const std::string& detail) {
    if (detail.empty()) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    } else {
        std::fprintf(stderr, "%s: %s %s\n", title.c_str(), text.c_str(), detail.c_str());
    }
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}

uint64_t peak_memory_bytes() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024u;  // Linux reports KiB
}

}  // namespace trivane::platform
