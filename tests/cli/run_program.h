// Runs the built trivane program (or another) with arguments and environment, capturing what
// it prints, through the tests' one child-process runner.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "fhv_builder.h"

namespace trivane::testutil {

using ProgramResult = ChildResult;
using StartedProgram = StartedChild;

// Starts `argv` (argv[0] is the program) with the output streams in the test's folder, named
// after `tag` (programs running at once need tags of their own). `env` is added to this
// process's environment; the machine settings always point into the test's folder, so no real
// settings file is ever read.
inline StartedProgram start_program(const std::vector<std::string>& argv,
                                    std::map<std::string, std::string> env = {},
                                    const std::string& tag = "") {
    const std::filesystem::path dir = test_temp_dir();
    env.try_emplace("TRIVANE_REGISTRY_FILE", (dir / "no-registry.ini").string());
    ChildConditions conditions;
    conditions.env = std::move(env);
    return start_child(argv, conditions, dir, tag);
}

inline ProgramResult wait_for(const StartedProgram& started) {
    return wait_child(started);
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

// A batch call with `args` that is refused as a usage error (status 2) saying `says`.
inline void expect_usage_error(const std::vector<std::string>& args, const std::string& says) {
    std::vector<std::string> call = {"--batch"};
    call.insert(call.end(), args.begin(), args.end());
    const ProgramResult r = run_trivane(call);
    EXPECT_EQ(r.status, 2) << says;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
}

}  // namespace trivane::testutil
