// Runs a program in a child process as a shell would start it, and keeps what it prints:
// standard input from /dev/null, the signals a shell user sends (interrupt, termination,
// hang-up, a closed pipe, a file size limit) at their defaults, which the program must meet
// itself, and on request a file size or address-space limit, no power to override file
// permissions (so a read-only folder binds even the superuser), and extra environment
// variables.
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

namespace trivane::testutil {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of `text`, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

struct ChildConditions {
    std::map<std::string, std::string> env;     // added to (or replacing in) this environment
    std::optional<rlim_t> file_size_limit;      // bytes
    std::optional<rlim_t> address_space_limit;  // bytes
    bool without_permission_override = false;
};

struct ChildResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;   // the signal that ended it
    std::string out, err;

    std::vector<std::string> err_lines() const { return lines_of(err); }
};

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

// Starts `argv` (argv[0] a path). Its output streams go to the files ".stdout" and ".stderr"
// followed by `tag` in `stream_dir` (children running at once need tags of their own).
inline StartedChild start_child(const std::vector<std::string>& argv, const ChildConditions& c,
                                const std::filesystem::path& stream_dir,
                                const std::string& tag = "") {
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
    const std::string out_path = (stream_dir / (".stdout" + tag)).string();
    const std::string err_path = (stream_dir / (".stderr" + tag)).string();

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

// Waits for the child and takes what it printed (its stream files are removed).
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
    result.out = slurp(child.out_path);
    result.err = slurp(child.err_path);
    std::filesystem::remove(child.out_path);
    std::filesystem::remove(child.err_path);
    return result;
}

inline ChildResult run_child(const std::vector<std::string>& argv, const ChildConditions& c,
                             const std::filesystem::path& stream_dir) {
    return wait_child(start_child(argv, c, stream_dir));
}

// Names and contents of the regular files in a folder (folders as "<folder>", the captured
// streams left out).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".stdout") || name.starts_with(".stderr")) continue;
        files[name] = e.is_directory() ? "<folder>" : slurp(e.path());
    }
    return files;
}

}  // namespace trivane::testutil
