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

// Runs `argv` (argv[0] is the program) with stdin from /dev/null. `env` is added to this
// process's environment; the machine settings always point into the test's folder, so no real
// settings file is ever read.
inline ProgramResult run_program(const std::vector<std::string>& argv,
                                 std::map<std::string, std::string> env = {}) {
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

    const std::string out_file = (dir / ".stdout").string();
    const std::string err_file = (dir / ".stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);

    ProgramResult result;
    if (rc != 0) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    result.out = slurp(out_file);
    result.err = slurp(err_file);
    std::filesystem::remove(out_file);
    std::filesystem::remove(err_file);
    return result;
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
        if (name == ".stdout" || name == ".stderr") continue;
        files[name] = e.is_directory() ? "<folder>" : slurp(e.path());
    }
    return files;
}

}  // namespace trivane::testutil
