// A preload library for the fault-injection tests: it stands between the program and the C
// library's file calls and, as its environment asks, kills the process before a given step,
// fails a kind of call, fills the disk, or splits writes. Nothing of it is in the program.
//
// Steps are the calls that change files: opens for writing, writes, flushes, permission
// changes, truncation and closing of files opened for writing, links, deletes and renames.
//
//   TRIVANE_FAULT_LOG=path        appends "n op path" for every step n (1, 2, ...)
//   TRIVANE_FAULT_KILL_AT=n       SIGKILL just before step n
//   TRIVANE_FAULT_FAIL=op:n:ERR   the n-th call of `op` and every later one fail with ERR
//                                 (ENOSPC, EIO, EPERM, EACCES, EXDEV, EDQUOT); several such
//                                 faults are separated by commas
//   TRIVANE_FAULT_DISK_BYTES=n    a disk that fills up: writes beyond n bytes in all come up
//                                 short, then fail with ENOSPC
//   TRIVANE_FAULT_WRITE_CHUNK=n   every write stores at most n bytes (short writes are legal)
//   TRIVANE_FAULT_PAUSE_AT=n      just before step n, creates the file that
//                                 TRIVANE_FAULT_PAUSED names and waits there (a minute at
//                                 most), for a test to send a signal at a known step
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct Failure {
    char op[32] = "";
    long from = 0;
    int err = 0;
    long calls = 0;
};

struct Config {
    long kill_at = 0;
    long pause_at = 0;
    const char* paused_marker = nullptr;
    Failure failures[4];
    int failure_count = 0;
    long long disk_bytes = -1;
    long long write_chunk = 0;
    int log_fd = -1;
};

Config config;
long steps = 0;
long long bytes_written = 0;
constexpr int kMaxFds = 4096;
bool writable[kMaxFds];

int errno_named(const char* name) {
    static const struct {
        const char* name;
        int value;
    } kNames[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EPERM", EPERM},
                  {"EACCES", EACCES}, {"EXDEV", EXDEV}, {"EDQUOT", EDQUOT}};
    for (const auto& n : kNames)
        if (std::strcmp(n.name, name) == 0) return n.value;
    return EIO;
}

__attribute__((constructor)) void read_config() {
    if (const char* k = std::getenv("TRIVANE_FAULT_KILL_AT")) config.kill_at = std::atol(k);
    if (const char* p = std::getenv("TRIVANE_FAULT_PAUSE_AT")) config.pause_at = std::atol(p);
    config.paused_marker = std::getenv("TRIVANE_FAULT_PAUSED");
    if (const char* f = std::getenv("TRIVANE_FAULT_FAIL")) {
        while (*f != '\0' && config.failure_count < 4) {
            Failure& x = config.failures[config.failure_count];
            char err[32] = "";
            int used = 0;
            if (std::sscanf(f, "%31[^:]:%ld:%31[^,]%n", x.op, &x.from, err, &used) != 3) break;
            x.err = errno_named(err);
            ++config.failure_count;
            f += used;
            if (*f == ',') ++f;
        }
    }
    if (const char* d = std::getenv("TRIVANE_FAULT_DISK_BYTES")) config.disk_bytes = std::atoll(d);
    if (const char* c = std::getenv("TRIVANE_FAULT_WRITE_CHUNK"))
        config.write_chunk = std::atoll(c);
    if (const char* log = std::getenv("TRIVANE_FAULT_LOG"))
        config.log_fd = static_cast<int>(
            syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// One step: logged, perhaps the last, perhaps failing. Returns the errno to fail with, or 0.
int step(const char* op, const char* path) {
    ++steps;
    if (config.log_fd >= 0) {
        char line[512];
        const int n = std::snprintf(line, sizeof line, "%ld %s %s\n", steps, op, path ? path : "");
        if (n > 0) syscall(SYS_write, config.log_fd, line, static_cast<size_t>(n));
    }
    if (steps == config.kill_at) syscall(SYS_kill, getpid(), SIGKILL);
    if (steps == config.pause_at && config.paused_marker != nullptr) {
        const long fd = syscall(SYS_openat, AT_FDCWD, config.paused_marker,
                                O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) syscall(SYS_close, fd);
        for (int i = 0; i < 600; ++i) {
            struct timespec pause = {0, 100000000};
            syscall(SYS_nanosleep, &pause, nullptr);
        }
    }
    for (int i = 0; i < config.failure_count; ++i) {
        Failure& x = config.failures[i];
        if (std::strcmp(op, x.op) == 0 && ++x.calls >= x.from) return x.err;
    }
    return 0;
}

bool is_writable(int fd) {
    return fd >= 0 && fd < kMaxFds && writable[fd];
}

void mark(int fd, bool on) {
    if (fd >= 0 && fd < kMaxFds) writable[fd] = on;
}

bool opens_for_writing(int flags) {
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

// A name for a file descriptor in the log.
const char* fd_name(int fd) {
    static char name[32];
    std::snprintf(name, sizeof name, "fd %d", fd);
    return name;
}

int fail(int err) {
    errno = err;
    return -1;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const bool counted = opens_for_writing(flags);
    if (counted) {
        if (const int err = step("open", path)) return fail(err);
    }
    const int fd = real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
    if (counted) mark(fd, true);
    return fd;
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    return open(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, flags);
        mode = static_cast<mode_t>(va_arg(ap, int));
        va_end(ap);
    }
    const bool counted = opens_for_writing(flags);
    if (counted) {
        if (const int err = step("open", path)) return fail(err);
    }
    const int fd = real<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
    if (counted) mark(fd, true);
    return fd;
}

int mkostemp(char* name, int flags) {
    if (const int err = step("open", name)) return fail(err);
    const int fd = real<int (*)(char*, int)>("mkostemp")(name, flags);
    mark(fd, true);
    return fd;
}

int mkstemp(char* name) {
    return mkostemp(name, 0);
}

ssize_t write(int fd, const void* data, size_t size) {
    static auto real_write = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (!is_writable(fd)) return real_write(fd, data, size);
    if (const int err = step("write", fd_name(fd))) return fail(err);
    if (config.write_chunk > 0 && size > static_cast<size_t>(config.write_chunk))
        size = static_cast<size_t>(config.write_chunk);
    if (config.disk_bytes >= 0) {
        const long long room = config.disk_bytes - bytes_written;
        if (room <= 0 && size > 0) return fail(ENOSPC);
        if (static_cast<long long>(size) > room) size = static_cast<size_t>(room);
    }
    const ssize_t done = real_write(fd, data, size);
    if (done > 0) bytes_written += done;
    return done;
}

int fsync(int fd) {
    if (is_writable(fd)) {
        if (const int err = step("fsync", fd_name(fd))) return fail(err);
    }
    return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
    if (is_writable(fd)) {
        if (const int err = step("fsync", fd_name(fd))) return fail(err);
    }
    return real<int (*)(int)>("fdatasync")(fd);
}

int fchmod(int fd, mode_t mode) {
    if (const int err = step("fchmod", fd_name(fd))) return fail(err);
    return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int chmod(const char* path, mode_t mode) {
    if (const int err = step("chmod", path)) return fail(err);
    return real<int (*)(const char*, mode_t)>("chmod")(path, mode);
}

int ftruncate(int fd, off_t length) {
    if (const int err = step("ftruncate", fd_name(fd))) return fail(err);
    return real<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int close(int fd) {
    static auto real_close = real<int (*)(int)>("close");
    if (is_writable(fd)) {
        mark(fd, false);
        if (const int err = step("close", fd_name(fd))) {
            real_close(fd);
            return fail(err);
        }
    }
    return real_close(fd);
}

int link(const char* from, const char* to) {
    if (const int err = step("link", to)) return fail(err);
    return real<int (*)(const char*, const char*)>("link")(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (const int err = step("link", to)) return fail(err);
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir,
                                                                            to, flags);
}

int unlink(const char* path) {
    if (const int err = step("unlink", path)) return fail(err);
    return real<int (*)(const char*)>("unlink")(path);
}

int unlinkat(int dir, const char* path, int flags) {
    if (const int err = step("unlink", path)) return fail(err);
    return real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
}

int rename(const char* from, const char* to) {
    if (const int err = step("rename", to)) return fail(err);
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    if (const int err = step("rename", to)) return fail(err);
    return real<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir,
                                                                         to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    if (const int err = step("renameat2", to)) return fail(err);
    return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(
        from_dir, from, to_dir, to, flags);
}

}  // extern "C"
