// The written bytes are the contract: every run of the tables must give the file whose SHA-256
// stands there. output_digests.txt holds the shared models beside the repository; it was made
// before the engine was reworked for speed, so it holds every later change to the old results,
// bit for bit. sample_digests.txt holds the bundled samples of examples/, so that a clone
// without the shared models guards the bytes too.
//
// TRIVANE_PRINT_DIGESTS=1 prints the tables' lines with the digests of this build instead of
// checking them (for a deliberate change of the results, never to make a failure go away).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "sha256.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::run_trivane;
using testutil::test_temp_dir;

struct DigestRun {
    std::string model;
    std::string mode;  // "output" or "host"
    std::string options;
    std::string digest;
};

std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::vector<DigestRun> table(const std::string& file) {
    std::vector<DigestRun> runs;
    std::ifstream in(std::string(TRIVANE_GOLDEN_DIR) + "/" + file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trim(cell));
        if (cells.size() == 4) runs.push_back({cells[0], cells[1], cells[2], cells[3]});
    }
    return runs;
}

std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> words;
    std::istringstream in(s);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Runs one line of a table on `model` with `extra` options added, in the way the line names
// ("output" or "host"), or in place when `in_place` (the file written is the same as with
// --output); the digest of the written file, or the failure's text. The result is written in
// the model's own format.
std::string run_digest(const fs::path& model, const DigestRun& run,
                       const std::vector<std::string>& extra, bool in_place = false) {
    std::vector<std::string> args = {"--batch"};
    for (const std::string& w : split_words(run.options)) args.push_back(w);
    args.insert(args.end(), extra.begin(), extra.end());
    const fs::path dir = test_temp_dir();
    fs::path written;
    testutil::ProgramResult r;
    if (run.mode == "host") {
        const fs::path folder = dir / "exchange";
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(model, folder / "fhvout.tmp");
        const fs::path settings = dir / "registry.ini";
        std::ofstream(settings) << "[Software\\Brindlemark\\Formhaven\\path]\ntemp="
                                << folder.string() << "\n";
        r = run_trivane(args, {{"TRIVANE_REGISTRY_FILE", settings.string()}});
        written = folder / "fhvin.lod";
    } else if (in_place) {
        written = dir / "model.fhv";
        fs::remove(written);
        fs::copy_file(model, written);
        args.push_back(written.string());
        r = run_trivane(args);
    } else {
        written = dir / ("out" + model.extension().string());
        fs::remove(written);
        args.push_back("--output");
        args.push_back(written.string());
        args.push_back(model.string());
        r = run_trivane(args);
    }
    if (r.status != 0) return "status " + std::to_string(r.status) + ": " + r.err;
    return testutil::sha256_hex(testutil::read_file_bytes(written));
}

bool printing() {
    return std::getenv("TRIVANE_PRINT_DIGESTS") != nullptr;
}

// Every line of `file` for `name`, run on `model` with the machine's default threads; with
// TRIVANE_PRINT_DIGESTS the lines are printed with this build's digests instead.
void expect_recorded_bytes(const std::string& file, const std::string& name,
                           const fs::path& model) {
    int checked = 0;
    for (const DigestRun& run : table(file)) {
        if (run.model != name) continue;
        SCOPED_TRACE(run.mode + " " + run.options);
        const std::string digest = run_digest(model, run, {});
        if (printing()) {
            std::cout << run.model << " | " << run.mode << " | " << run.options << " | " << digest
                      << "\n";
        } else {
            EXPECT_EQ(digest, run.digest);
        }
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no run of " << name << " in " << file;
}

// Every line of `file` for `name` again with each number of threads of `jobs`; a line with a
// large pair tolerance, which takes long at any number, with two only when `slow_tolerance`.
// Model-file lines run in place once, at two threads.
void expect_same_bytes_for_every_thread_count(const std::string& file, const std::string& name,
                                              const fs::path& model,
                                              const std::vector<std::string>& jobs,
                                              bool slow_tolerance) {
    int checked = 0;
    for (const DigestRun& run : table(file)) {
        if (run.model != name) continue;
        const bool slow =
            slow_tolerance && run.options.find("--pair-tolerance") != std::string::npos;
        for (const std::string& n : jobs) {
            if (slow && n != "2") continue;
            const bool in_place = run.mode == "output" && n == "2" && model.extension() == ".fhv";
            SCOPED_TRACE(run.mode + " " + run.options + " --jobs " + n +
                         (in_place ? " in place" : ""));
            EXPECT_EQ(run_digest(model, run, {"--jobs", n}, in_place), run.digest);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no run of " << name << " in " << file;
}

// The threads that select the engine's schedules: alone, beside a thread that repairs the
// mesh, and beside one more for the quality penalty. Instrumented builds, many times slower,
// take two only.
std::vector<std::string> thread_counts() {
#if defined(__SANITIZE_ADDRESS__)
    return {"2"};
#else
    return {"1", "2", "3"};
#endif
}

std::string test_name(const testing::TestParamInfo<const char*>& info) {
    std::string n = info.param;
    for (char& c : n) {
        if (c == '-' || c == '.') c = '_';
    }
    return n;
}

// ---- the shared models ----

fs::path shared_model(const std::string& name) {
    return fs::path(TRIVANE_SHARED_DIR) / "models" / (name + ".fhv");
}

class OutputDigests : public testing::TestWithParam<const char*> {};

TEST_P(OutputDigests, EveryRunWritesTheRecordedBytes) {
    const std::string name = GetParam();
    if (!fs::exists(shared_model(name))) GTEST_SKIP() << "shared model " << name << " not present";
    expect_recorded_bytes("output_digests.txt", name, shared_model(name));
}

// The written file is the same for every number of threads: each line again with one, two
// and three (the line itself ran with the machine's default).
TEST_P(OutputDigests, EveryNumberOfThreadsWritesTheSameBytes) {
    const std::string name = GetParam();
    if (!fs::exists(shared_model(name))) GTEST_SKIP() << "shared model " << name << " not present";
    if (printing()) GTEST_SKIP() << "printing digests";
    expect_same_bytes_for_every_thread_count("output_digests.txt", name, shared_model(name),
                                             thread_counts(), true);
}

INSTANTIATE_TEST_SUITE_P(Models, OutputDigests,
                         testing::Values("beetle", "cow", "teapot", "fandisk", "human",
                                         "rocker-arm", "beast", "bunny-69k", "horse",
                                         "nefertiti-100k", "ogre", "igea", "f18", "armadillo",
                                         "scene-1m"),
                         test_name);

// ---- the bundled samples ----
//
// Small enough for every line at every number of threads. The object pass gives the mesh a
// thread of its own only for objects with 20,000 faces or more to remove, so the lines on
// human.fhv that take the threaded schedules remove at least that many (99%, 100%, a count of
// 500); trefoil-knot.obj is read by another reader and runs alone.

fs::path sample(const std::string& name) {
    return fs::path(TRIVANE_EXAMPLES_DIR) / name;
}

class SampleDigests : public testing::TestWithParam<const char*> {};

TEST_P(SampleDigests, EveryRunWritesTheRecordedBytes) {
    const std::string name = GetParam();
    ASSERT_TRUE(fs::exists(sample(name))) << sample(name);
    expect_recorded_bytes("sample_digests.txt", name, sample(name));
}

TEST_P(SampleDigests, EveryNumberOfThreadsWritesTheSameBytes) {
    const std::string name = GetParam();
    if (printing()) GTEST_SKIP() << "printing digests";
    expect_same_bytes_for_every_thread_count("sample_digests.txt", name, sample(name),
                                             thread_counts(), false);
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleDigests, testing::Values("human.fhv", "trefoil-knot.obj"),
                         test_name);

}  // namespace
}  // namespace trivane
