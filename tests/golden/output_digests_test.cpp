// The written bytes are the contract: every run of the table in output_digests.txt must give
// the file whose SHA-256 stands there. The table was made before the engine was reworked for
// speed, so it holds every later change to the old results, bit for bit.
//
// TRIVANE_PRINT_DIGESTS=1 prints the table's lines with the digests of this build instead of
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

std::vector<DigestRun> table() {
    std::vector<DigestRun> runs;
    std::ifstream in(std::string(TRIVANE_GOLDEN_DIR) + "/output_digests.txt");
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

// Runs one line of the table with `extra` options added, in the way the line names ("output"
// or "host"), or in place when `in_place` (the file written is the same as with --output); the
// digest of the written file, or the failure's text.
std::string run_digest(const DigestRun& run, const std::vector<std::string>& extra,
                       bool in_place = false) {
    const fs::path model = fs::path(TRIVANE_SHARED_DIR) / "models" / (run.model + ".fhv");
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
        written = dir / "out.fhv";
        fs::remove(written);
        args.push_back("--output");
        args.push_back(written.string());
        args.push_back(model.string());
        r = run_trivane(args);
    }
    if (r.status != 0) return "status " + std::to_string(r.status) + ": " + r.err;
    return testutil::sha256_hex(testutil::read_file_bytes(written));
}

class OutputDigests : public testing::TestWithParam<const char*> {};

TEST_P(OutputDigests, EveryRunWritesTheRecordedBytes) {
    const std::string name = GetParam();
    if (!fs::exists(fs::path(TRIVANE_SHARED_DIR) / "models" / (name + ".fhv")))
        GTEST_SKIP() << "shared model " << name << " not present";
    const bool print = std::getenv("TRIVANE_PRINT_DIGESTS") != nullptr;
    int checked = 0;
    for (const DigestRun& run : table()) {
        if (run.model != name) continue;
        SCOPED_TRACE(run.mode + " " + run.options);
        const std::string digest = run_digest(run, {});
        if (print) {
            std::cout << run.model << " | " << run.mode << " | " << run.options << " | " << digest
                      << "\n";
        } else {
            EXPECT_EQ(digest, run.digest);
        }
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no run of " << name << " in the table";
}

// The written file is the same for every number of threads: each line again with one, two
// and three (the line itself ran with the machine's default), command-line runs once in
// place. Instrumented builds, many times slower, take two threads only, and so do the lines
// with a large pair tolerance, which take long at any number.
TEST_P(OutputDigests, EveryNumberOfThreadsWritesTheSameBytes) {
    const std::string name = GetParam();
    if (!fs::exists(fs::path(TRIVANE_SHARED_DIR) / "models" / (name + ".fhv")))
        GTEST_SKIP() << "shared model " << name << " not present";
    if (std::getenv("TRIVANE_PRINT_DIGESTS") != nullptr) GTEST_SKIP() << "printing digests";
#if defined(__SANITIZE_ADDRESS__)
    const std::vector<std::string> jobs = {"2"};
#else
    const std::vector<std::string> jobs = {"1", "2", "3"};
#endif
    int checked = 0;
    for (const DigestRun& run : table()) {
        if (run.model != name) continue;
        const bool slow = run.options.find("--pair-tolerance") != std::string::npos;
        for (const std::string& n : jobs) {
            if (slow && n != "2") continue;
            const bool in_place = run.mode == "output" && n == "2";
            SCOPED_TRACE(run.mode + " " + run.options + " --jobs " + n +
                         (in_place ? " in place" : ""));
            EXPECT_EQ(run_digest(run, {"--jobs", n}, in_place), run.digest);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "no run of " << name << " in the table";
}

INSTANTIATE_TEST_SUITE_P(Models, OutputDigests,
                         testing::Values("beetle", "cow", "teapot", "fandisk", "human",
                                         "rocker-arm", "beast", "bunny-69k", "horse",
                                         "nefertiti-100k", "ogre", "igea", "f18", "armadillo",
                                         "scene-1m"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             for (char& c : n) {
                                 if (c == '-') c = '_';
                             }
                             return n;
                         });

}  // namespace
}  // namespace trivane
