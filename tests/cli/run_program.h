// Runs the built trivane program with arguments and environment, capturing what it prints.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fhv_builder.h"

extern char** environ;

namespace trivane::testutil {

struct ProgramResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;

    // The standard error stream's lines (without their line ends).
    std::vector<std::string> err_lines() const {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < err.size()) {
            size_t end = err.find('\n', start);
            if (end == std::string::npos) end = err.size();
            lines.push_back(err.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program started by start_program, not yet waited for.
struct StartedProgram {
    pid_t pid = -1;
    std::string out_file, err_file;
    std::string failure;  // why it did not start
};

// Starts `argv` (argv[0] is the program) with stdin from /dev/null, its output streams going to
// files of the test's folder named after `tag` (programs running at once need tags of their
// own). `env` is added to this process's environment; the machine settings always point into
// the test's folder, so no real settings file is ever read.
inline StartedProgram start_program(const std::vector<std::string>& argv,
                                    std::map<std::string, std::string> env = {},
                                    const std::string& tag = "") {
    const std::filesystem::path dir = test_temp_dir();
    if (env.find("TRIVANE_REGISTRY_FILE") == env.end()) {
        env["TRIVANE_REGISTRY_FILE"] = (dir / "no-registry.ini").string();
    }
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (env.find(entry.substr(0, entry.find('='))) == env.end()) env_strings.push_back(entry);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);

    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    StartedProgram started;
    started.out_file = (dir / (".stdout" + tag)).string();
    started.err_file = (dir / (".stderr" + tag)).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, started.out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, started.err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&started.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        started.pid = -1;
        started.failure = "cannot start " + argv[0];
    }
    return started;
}

inline ProgramResult wait_for(const StartedProgram& started) {
    ProgramResult result;
    if (started.pid < 0) {
        result.err = started.failure;
        return result;
    }
    int wstatus = 0;
    while (waitpid(started.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    result.out = slurp(started.out_file);
    result.err = slurp(started.err_file);
    std::filesystem::remove(started.out_file);
    std::filesystem::remove(started.err_file);
    return result;
}

// Runs `argv` as start_program does and waits for it.
inline ProgramResult run_program(const std::vector<std::string>& argv,
                                 std::map<std::string, std::string> env = {}) {
    return wait_for(start_program(argv, std::move(env)));
}

inline ProgramResult run_trivane(std::vector<std::string> args,
                                 std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), TRIVANE_EXE);
    return run_program(args, std::move(env));
}

// Names and contents of the regular files in a folder (the captured streams excluded).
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
