// Terminal, memory and message services on POSIX systems.
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "native.h"
#include "platform.h"
#include "temporaries.h"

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

namespace {

void unlink_path(const char* path) {
    ::unlink(path);
}

// Only what a signal handler may do: remove the files prepared in advance, then end.
extern "C" void end_on_signal(int signal) {
    temporaries::remove_all(unlink_path);
    ::_exit(128 + signal);
}

}  // namespace

void prepare_process() {
#if defined(__GLIBC__)
    // Under a limit on the address space each thread's own heap would reserve 64 MB of it,
    // however little it uses: the threads then share one heap.
    rlimit as{}, data{};
    if ((::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) ||
        (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY))
        ::mallopt(M_ARENA_MAX, 1);
#endif
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = end_on_signal;
        sigemptyset(&action.sa_mask);
        for (const int blocked : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, blocked);
        ::sigaction(s, &action, nullptr);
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

void advise_large_pages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
    madvise(block, bytes, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

uint64_t memory_available_bytes() {
    // Resident and virtual sizes in pages.
    unsigned long long size_pages = 0, resident_pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu %llu", &size_pages, &resident_pages) != 2) size_pages = 0;
        std::fclose(f);
    }
    const long page = sysconf(_SC_PAGESIZE);
    const long pages = sysconf(_SC_PHYS_PAGES);
    if (page <= 0 || pages <= 0) return 0;
    const uint64_t page_bytes = static_cast<uint64_t>(page);
    const uint64_t physical = static_cast<uint64_t>(pages) * page_bytes;
    const uint64_t resident = resident_pages * page_bytes;
    uint64_t available = physical > resident ? physical - resident : 0;
    // Where the kernel tells what the machine has left (other programs included), that counts.
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kib = 0;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
                if (kib * 1024 < available) available = kib * 1024;
                break;
            }
        }
        std::fclose(f);
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const uint64_t used = size_pages * page_bytes;
        const uint64_t cap = static_cast<uint64_t>(limit.rlim_cur);
        const uint64_t left = cap > used ? cap - used : 0;
        if (left < available) available = left;
    }
    return available;
}

}  // namespace trivane::platform
