// The program on the real models and the edge-case files beside the repository (skipped when
// they are absent).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "model_io.h"
#include "run_program.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::run_trivane;
using testutil::snapshot;
using testutil::test_temp_dir;

// Both folders hang off TRIVANE_SHARED_DIR, a macro the build must define. Neither has to exist: a
// missing model skips its own test, and a missing README leaves an empty table, which skips the
// cases test.
const fs::path kModels = fs::path(TRIVANE_SHARED_DIR) / "models";
const fs::path kCases = fs::path(TRIVANE_SHARED_DIR) / "cases";

// Every live face of the file, or -1 when it does not read.
int64_t total_faces(const fs::path& path) {
    Scene scene;
    // The -1 keeps a failed read apart from a file that reads but has no faces, so a caller can
    // accept an empty result with ">= 0" and still catch an unreadable one.
    if (!read_model_file(path.string(), scene)) return -1;
    int64_t faces = 0;
    for (uint32_t i = 0; i < scene.object_count; ++i) faces += scene.models[i].valid_face_count;
    return faces;
}

// The vertices of the file that no face uses, which the cleaning drops.
int64_t unused_vertices(const fs::path& path) {
    Scene scene;
    if (!read_model_file(path.string(), scene)) return -1;
    int64_t unused = 0;
    for (uint32_t i = 0; i < scene.object_count; ++i)
        for (VertexId v = 0; v < scene.models[i].vertex_slots(); ++v)
            unused += scene.models[i].edge_uses(v).empty();
    return unused;
}

class SharedModel : public ::testing::TestWithParam<const char*> {};

TEST_P(SharedModel, SimplifiesToTheDefaultGoal) {
    const fs::path model = kModels / (std::string(GetParam()) + ".fhv");
    if (!fs::exists(model)) GTEST_SKIP() << model << " is not available";
    const fs::path out = test_temp_dir() / "out.fhv";
    const std::vector<uint8_t> original = testutil::read_file_bytes(model);

    const auto r = run_trivane({"--batch", "--json", "--output", out.string(), model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Vertices that no face uses are dropped with a note; small objects whose share of the
    // goal is nothing end with no faces, and each is named in a warning; nothing else is said.
    std::vector<std::string> emptied;
    if (const int64_t unused = unused_vertices(model); unused > 0)
        emptied.push_back("trivane: note: " + model.string() + ": " + std::to_string(unused) +
                          (unused == 1 ? " vertex that no face uses was dropped"
                                       : " vertices that no face uses were dropped"));
    for (size_t at = 0; (at = r.out.find("{\"record\":", at)) != std::string::npos; ++at) {
        unsigned record = 0;
        long faces_before = 0, faces_after = -1;
        if (std::sscanf(r.out.c_str() + at,
                        "{\"record\":%u,\"faces_before\":%ld,\"faces_after\":%ld", &record,
                        &faces_before, &faces_after) == 3 &&
            faces_before > 0 && faces_after == 0) {
            emptied.push_back("trivane: warning: object " + std::to_string(record) +
                              " was simplified to 0 faces");
        }
    }
    EXPECT_EQ(r.err_lines(), emptied);
    const int64_t before = total_faces(model);
    const int64_t after = total_faces(out);
    ASSERT_GT(after, 0);
    // The goal is 2000 faces in the whole file; a target may fall one below each object's share.
    EXPECT_LE(after, 2000) << r.out;
    EXPECT_GE(after, 1900) << r.out;
    EXPECT_LT(after, before);
    EXPECT_NE(r.out.find("\"stop\":\"target reached\""), std::string::npos) << r.out;
    EXPECT_EQ(testutil::read_file_bytes(model), original);
}

INSTANTIATE_TEST_SUITE_P(Models, SharedModel,
                         ::testing::Values("armadillo", "beast", "beetle", "bunny-69k", "cow",
                                           "f18", "fandisk", "horse", "human", "igea",
                                           "nefertiti-100k", "ogre", "rocker-arm", "scene-1m",
                                           "teapot"),
                         [](const auto& info) {
                             // Test names may hold letters, digits and underscores, so "bunny-69k"
                             // runs as "bunny_69k".
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

struct CaseFile {
    std::string file;
    std::string expect;  // valid, readable or refuse
};

// The table of the cases' README: "| name.fhv | expect | what |".
std::vector<CaseFile> listed_cases() {
    std::vector<CaseFile> cases;
    std::ifstream in(kCases / "README.md");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '|');) {
            const size_t first = cell.find_first_not_of(' ');
            const size_t last = cell.find_last_not_of(' ');
            // A blank cell has no first character to cut at, and substr from npos would throw, so
            // it becomes "" here.
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        // "| name.fhv (+ .obj) | expect | what |" splits into "", name, expect, what.
        if (cells.size() < 3 || !cells[0].empty()) continue;
        // "a.fhv (+ .obj)" gives "a.fhv"; without a blank, find returns npos and the whole cell is
        // kept.
        const std::string file = cells[1].substr(0, cells[1].find(' '));
        const std::string& expect = cells[2];
        // A heading row drops out here, as its second column is none of the three words.
        if (file.size() > 4 && file.ends_with(".fhv") &&
            (expect == "valid" || expect == "readable" || expect == "refuse")) {
            cases.push_back({file, expect});
        }
    }
    return cases;
}

TEST(SharedCases, ReadableCasesRunAndRefusedOnesChangeNothing) {
    const std::vector<CaseFile> cases = listed_cases();
    if (cases.empty()) GTEST_SKIP() << kCases << " is not available";
    int refused = 0, ran = 0;
    for (const CaseFile& c : cases) {
        SCOPED_TRACE(c.file + " (" + c.expect + ")");
        const fs::path dir = test_temp_dir() / c.file;
        fs::create_directories(dir);
        const fs::path input = dir / c.file;
        fs::copy_file(kCases / c.file, input);
        const fs::path out = dir / "out.fhv";
        // Taken after the copy and before the run, in a folder of the case's own, so an equal
        // snapshot afterwards means that a refused file left no output behind and the input
        // unchanged.
        const auto before = snapshot(dir);

        const auto r = run_trivane({"--batch", "--output", out.string(), input.string()});
        if (c.expect == "refuse") {
            ++refused;
            EXPECT_EQ(r.status, 1) << r.out;
            ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
            EXPECT_NE(r.err.find(input.string() + ": "), std::string::npos) << r.err;
            EXPECT_EQ(snapshot(dir), before);
        } else {
            ++ran;
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_GE(total_faces(out), 0);
            EXPECT_EQ(testutil::read_file_bytes(input), testutil::read_file_bytes(kCases / c.file));
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(ran, 0);
    // The table must name as many files as the folder holds, so a new .fhv file needs a row. The
    // opposite slip, a row without its file, already fails above, where copy_file throws.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(kCases)) files += e.path().extension() == ".fhv";
    EXPECT_EQ(cases.size(), files) << "a case file is missing from the README's table";
}

}  // namespace
}  // namespace trivane
