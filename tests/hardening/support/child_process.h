// Runs a program in a child process under injected conditions, as a shell would start it: a
// file size limit (the signal it sends keeps its default, which the program must meet itself),
// no power to override file permissions (so a read-only folder binds even the superuser), and
// extra environment variables. Interrupts and terminations reach it with their defaults too.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace trivane::hardening {

struct ChildConditions {
    std::map<std::string, std::string> env;     // added to (or replacing in) this environment
    std::optional<rlim_t> file_size_limit;      // bytes
    std::optional<rlim_t> address_space_limit;  // bytes
    bool without_permission_override = false;
};

struct ChildResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it
    std::string out, err;
};

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether a child can be denied the superuser's power over file permissions here (a container
// may withhold the power to drop it). Always true for an ordinary user, whom permissions bind.
inline bool can_drop_permission_override() {
    if (::geteuid() != 0) return true;
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 ? 0 : 1);
    int wstatus = 0;
    while (pid > 0 && ::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0;
}

// A child started by start_child, not yet waited for.
struct StartedChild {
    pid_t pid = -1;
    std::string out_path, err_path;
};

// Starts `argv` (argv[0] a path) with standard input from /dev/null; the output streams are
// kept in `stream_dir`, which must not be a folder the test inspects.
inline StartedChild start_child(const std::vector<std::string>& argv, const ChildConditions& c,
                                const std::filesystem::path& stream_dir) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        env[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    for (const auto& [k, v] : c.env) env[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    std::filesystem::create_directories(stream_dir);
    const std::string out_path = (stream_dir / "stdout").string();
    const std::string err_path = (stream_dir / "stderr").string();

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0), ::dup2(out, 1), ::dup2(err, 2);
        if (c.without_permission_override && ::geteuid() == 0) {
            // Taken out of the bounding set, these are gone for the program we exec as well.
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) ::_exit(125);
        }
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) ::signal(s, SIG_DFL);
        if (c.file_size_limit) {
            const rlimit limit{*c.file_size_limit, *c.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
        }
        if (c.address_space_limit) {
            const rlimit limit{*c.address_space_limit, *c.address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(123);
        }
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }

    return {pid, out_path, err_path};
}

inline ChildResult wait_child(const StartedChild& child) {
    ChildResult result;
    if (child.pid < 0) {
        result.err = "fork failed";
        return result;
    }
    int wstatus = 0;
    while (::waitpid(child.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
    result.out = read_text(child.out_path);
    result.err = read_text(child.err_path);
    return result;
}

inline ChildResult run_child(const std::vector<std::string>& argv, const ChildConditions& c,
                             const std::filesystem::path& stream_dir) {
    return wait_child(start_child(argv, c, stream_dir));
}

}  // namespace trivane::hardening
