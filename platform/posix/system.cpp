// Terminal, memory and message services on POSIX systems.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "native.h"
#include "platform.h"
#include "temporaries.h"

namespace trivane::platform {

// Answers questions about the running process and its machine, and prints error messages as single
// lines on standard error. The functions share no state and need no order of calls, since each one
// asks the system afresh. Failed queries surface as fallback values, not as errors: 0 or a looser
// bound for memory, false for the terminal test.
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

// The processes run_self is waiting for, which a signal handler reads: 0 marks a free slot.
constexpr int kChildSlots = 16;
std::atomic<pid_t> children[kChildSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "read from a signal handler");

std::atomic<pid_t>* remember_child(pid_t pid) {
    for (std::atomic<pid_t>& slot : children) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid)) return &slot;
    }
    return nullptr;
}

// Only what a signal handler may do: pass the signal on to the processes of run_self and wait
// for them (they remove their own partial results), remove the files prepared in advance, then
// end.
extern "C" void end_on_signal(int signal) {
    for (std::atomic<pid_t>& slot : children) {
        const pid_t pid = slot.load();
        if (pid > 0) ::kill(pid, signal);
    }
    for (std::atomic<pid_t>& slot : children) {
        const pid_t pid = slot.load();
        if (pid > 0)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
    temporaries::remove_all(unlink_path);
    ::_exit(128 + signal);
}

// Reads both pipes to their ends, so that neither fills while the other waits.
void read_both(int out_fd, int err_fd, std::string* out, std::string* err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {out, err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buf[65536];
            const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
            if (n > 0) {
                into[k]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[k].fd = -1;
                --open;
            }
        }
    }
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

ProgramRun run_self(const std::vector<std::string>& arguments) {
    ProgramRun run;
    // The running program's own file, even if its name now leads elsewhere.
    const std::string self = "/proc/self/exe";
    std::vector<std::string> argv_strings = {"trivane"};
    argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return run;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        run.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        ::close(out[0]), ::close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]), ::close(err[1]);
    if (rc != 0) {
        run.error = "cannot start " + self + ": " + std::strerror(rc);
        ::close(out[0]), ::close(err[0]);
        return run;
    }
    run.started = true;
    std::atomic<pid_t>* slot = remember_child(pid);
    read_both(out[0], err[0], &run.out, &run.err);
    ::close(out[0]), ::close(err[0]);
    // Once it has ended, but before it is reaped (its number cannot be reused before then),
    // the handler stops passing signals to it.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    if (slot != nullptr) slot->store(0);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) run.signal = WTERMSIG(wstatus);
    return run;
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
    // The result is dropped because a refusal leaves the block just as usable, on ordinary pages.
    madvise(block, bytes, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

// Starts from physical memory minus the resident part, then lowers that to MemAvailable and to the
// room under the address space limit. With 8 GiB physical, 1 resident, 3 available and a 4 GiB
// limit with 2 mapped, the result goes 7, 3, 2 GiB.
uint64_t memory_available_bytes() {
    // Resident and virtual sizes in pages.
    unsigned long long size_pages = 0, resident_pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%llu %llu", &size_pages, &resident_pages) != 2) size_pages = 0;
        std::fclose(f);
    }
    const long page = sysconf(_SC_PAGESIZE);
    const long pages = sysconf(_SC_PHYS_PAGES);
    // sysconf reports failure as -1, which the unsigned casts below would turn into a huge size.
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
        // Unsigned subtraction would wrap once usage exceeds a limit lowered later, so that case
        // counts as 0.
        const uint64_t left = cap > used ? cap - used : 0;
        if (left < available) available = left;
    }
    return available;
}

}  // namespace trivane::platform
