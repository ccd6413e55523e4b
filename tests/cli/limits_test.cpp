// The limits and signals a shell user meets: a file size limit lowered with ulimit, a summary
// piped into a reader that has gone, a full disk under standard output. Each run goes on with
// every file it can do, removes what it could not finish, and says so with a status that is
// not 0.
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "grid_model.h"
#include "run_program.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testutil::run_program;
using testutil::test_temp_dir;

fs::path put_grid(const fs::path& path, int n) {
    testutil::FhvBuilder b;
    testutil::add_grid(b.add_object(2), n);
    return testutil::write_file(path, b.bytes());
}

// `args` for trivane, started by the shell with `setup` run first (ulimit, redirections).
std::vector<std::string> through_shell(const std::string& setup, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/bin/sh", "-c", setup + "; exec \"$0\" \"$@\"", TRIVANE_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Under `ulimit -f`, a result too large for the limit fails with the reason and leaves
// nothing, in place and into a folder alike; the other file of the call is done.
TEST(FileSizeLimit, TheResultTooLargeFailsAndTheOthersAreDone) {
    for (const bool into_folder : {false, true}) {
        SCOPED_TRACE(into_folder ? "--output-dir" : "in place");
        const fs::path dir = test_temp_dir() / (into_folder ? "folder" : "place");
        const fs::path big = put_grid(dir / "big.fhv", 100);  // about 1 MB
        const fs::path small = put_grid(dir / "small.fhv", 4);
        const std::string original = testutil::slurp(big);
        std::vector<std::string> args = {"--batch", "--keep", "100%"};
        if (into_folder) args.insert(args.end(), {"--output-dir", (dir / "out").string()});
        args.insert(args.end(), {big.string(), small.string()});
        // 200 blocks: 100 KB in the shell's blocks of 512 bytes, 200 KB in blocks of 1 KB.
        const auto r = run_program(through_shell("ulimit -f 200", args));
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_THAT(r.err, HasSubstr("File too large"));
        EXPECT_EQ(testutil::slurp(big), original);
        const fs::path small_result = into_folder ? dir / "out" / "small.fhv" : dir / "small.bak";
        EXPECT_TRUE(fs::exists(small_result));
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            EXPECT_FALSE(name == "big.tmp" || name.find(".tmp-") != std::string::npos) << name;
            EXPECT_NE(e.path(), dir / "out" / "big.fhv");
        }
    }
}

// Standard output the way a pipe is once its reader has gone: every file is still simplified,
// and the lost summary is named on standard error with a status that is not 0.
TEST(LostSummary, AClosedPipeOrAFullDiskIsReported) {
    const fs::path dir = test_temp_dir() / "d";
    std::vector<std::string> args = {TRIVANE_EXE, "--batch", "--goal", "50%"};
    for (int i = 0; i < 5; ++i)
        args.push_back(put_grid(dir / ("m" + std::to_string(i) + ".fhv"), 6).string());

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);  // the reader is gone before the first line
    const fs::path err_file = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 4);
    EXPECT_THAT(testutil::slurp(err_file),
                HasSubstr("trivane: cannot write the summary to standard output: Broken pipe"));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(fs::exists(dir / ("m" + std::to_string(i) + ".bak"))) << i;

    const auto full = run_program(
        through_shell("exec >/dev/full", {"--batch", "--goal", "50%", (dir / "m0.fhv").string()}));
    EXPECT_EQ(full.status, 4);
    EXPECT_THAT(full.err,
                HasSubstr("trivane: cannot write the summary to standard output: No space left"));
}

// (The address sanitizer reserves terabytes of address space up front, so instrumented builds
// cannot run under an address-space limit.)
#if !defined(__SANITIZE_ADDRESS__)

// Under `ulimit -v` a run that would fit on one thread fits at every --jobs, and writes the
// same bytes: a file that runs out of memory beside the other threads goes again alone, in a
// fresh process (at 170 and 180 MB a second try in the same process ran out again, its
// address space spread by the first).
TEST(AddressSpaceLimit, WhatFitsOneThreadFitsEveryJobs) {
    const fs::path model = fs::path(TRIVANE_SHARED_DIR) / "models" / "armadillo.fhv";
    if (!fs::exists(model)) GTEST_SKIP() << model << " is not available";
    const fs::path dir = test_temp_dir() / "d";
    fs::create_directories(dir);
    auto run = [&](const std::string& limit, const std::string& jobs, const fs::path& out) {
        return run_program(through_shell(limit, {"--batch", "--goal", "99%", "--jobs", jobs,
                                                 "--output", out.string(), model.string()}));
    };
    ASSERT_EQ(run("true", "1", dir / "reference.fhv").status, 0);
    const std::string reference = testutil::slurp(dir / "reference.fhv");
    for (const char* megabytes : {"170", "180", "250", "300", "350"}) {
        const std::string limit = "ulimit -v " + std::to_string(std::stoi(megabytes) * 1024);
        for (const char* jobs : {"1", "4", "15"}) {
            SCOPED_TRACE(std::string(megabytes) + " MB, --jobs " + jobs);
            const fs::path out = dir / (std::string("out-") + jobs + ".fhv");
            const auto r = run(limit, jobs, out);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(testutil::slurp(out) == reference);
        }
    }

    // Among other files the one run alone keeps its place in the summary, its lines as the
    // call gives them.
    const fs::path small = put_grid(dir / "small.fhv", 20);
    const auto r = run_program(
        through_shell("ulimit -v " + std::to_string(170 * 1024),
                      {"--batch", "--goal", "99%", "--jobs", "15", "--json", "--output-dir",
                       (dir / "many").string(), model.string(), small.string()}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(testutil::slurp(dir / "many" / "armadillo.fhv") == reference);
    const std::vector<std::string> lines = testutil::lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_THAT(lines[0], HasSubstr("\"input\":\"" + model.string() + "\",\"output\""));
    EXPECT_THAT(lines[1], HasSubstr("\"input\":\"" + small.string() + "\",\"output\""));
}

#endif

}  // namespace
}  // namespace trivane
