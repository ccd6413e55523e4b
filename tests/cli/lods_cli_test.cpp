// --lods end to end: every level of one run is the file a run to that goal alone writes, for
// every --jobs and schedule; where the levels go; what the summary says of them; and the calls
// refused before anything runs.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "run_program.h"
#include "surface_distance.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::add_patch;
using testutil::FhvBuilder;
using testutil::read_file_bytes;
using testutil::run_trivane;
using testutil::test_temp_dir;
using testutil::write_file;

// A patch large enough that a run to 1% starts the engine's workers (beside the mesh, and with
// the quality penalty beside the filters too), and a small one, so that a count goal is shared.
fs::path two_patches(const fs::path& dir) {
    FhvBuilder b;
    add_patch(b.add_object(2), 110, 0.0f);
    add_patch(b.add_object(2), 12, 120.0f);
    fs::create_directories(dir);
    return write_file(dir / "patches.fhv", b.bytes());
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

struct ChainCase {
    const char* lods;
    std::vector<const char*> keeps;  // the same goals, one run each
    const char* jobs;
    bool preserve_quality;
};

class LodsChain : public testing::TestWithParam<ChainCase> {};

TEST_P(LodsChain, EachLevelIsTheFileOfARunToItsGoalAlone) {
    const ChainCase& c = GetParam();
    const fs::path dir =
        test_temp_dir() / ("chain-" + std::string(c.jobs) + (c.preserve_quality ? "-q" : "") +
                           (c.lods[2] == '%' ? "-p" : "-n"));
    const fs::path model = two_patches(dir);
    const std::vector<uint8_t> as_read = read_file_bytes(model);
    std::vector<std::string> settings = {"--batch", "--jobs", c.jobs};
    if (c.preserve_quality) settings.push_back("--preserve-quality");

    const auto chain = run_trivane(with(settings, {"--lods", c.lods, model.string()}));
    ASSERT_EQ(chain.status, 0) << chain.err;
    EXPECT_EQ(read_file_bytes(model), as_read);  // the input is only read
    for (size_t level = 0; level < c.keeps.size(); ++level) {
        const fs::path alone = dir / ("alone" + std::to_string(level) + ".fhv");
        const auto r = run_trivane(with(settings, {"--jobs", "1", "--keep", c.keeps[level],
                                                   "--output", alone.string(), model.string()}));
        ASSERT_EQ(r.status, 0) << r.err;
        const fs::path written = dir / ("patches.lod" + std::to_string(level + 1) + ".fhv");
        EXPECT_EQ(read_file_bytes(written), read_file_bytes(alone))
            << written << " differs from a run to --keep " << c.keeps[level];
    }
    EXPECT_FALSE(fs::exists(dir / ("patches.lod" + std::to_string(c.keeps.size() + 1) + ".fhv")));
}

INSTANTIATE_TEST_SUITE_P(
    JobsAndSchedules, LodsChain,
    testing::Values(ChainCase{"50%,10%,1%", {"50%", "10%", "1%"}, "1", false},
                    ChainCase{"50%,10%,1%", {"50%", "10%", "1%"}, "3", false},
                    ChainCase{"50%,10%,1%", {"50%", "10%", "1%"}, "3", true},
                    ChainCase{"12000,2500,300", {"12000", "2500", "300"}, "3", false}));

// With texture coordinates and normals, which a level settles for its own file: the next
// level goes on with them as read, as a run to its goal alone has them.
TEST(Lods, ForeignInputKeepsItsFormatAndAttributesAndOutputDirTakesTheLevels) {
    const fs::path dir = test_temp_dir() / "lods-obj";
    fs::create_directories(dir / "out");
    std::string obj;
    for (int y = 0; y <= 8; ++y) {
        for (int x = 0; x <= 8; ++x) {
            obj += "v " + std::to_string(x) + " " + std::to_string(y) + " " +
                   std::to_string((x * 7 + y * 13) % 5) + "\n";
            obj += "vt " + std::to_string(x / 8.0) + " " + std::to_string(y / 8.0) + "\n";
        }
    }
    obj += "vn 0 0 1\n";
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            obj += "f";
            for (const int a : {y * 9 + x + 1, y * 9 + x + 2, y * 9 + x + 11, y * 9 + x + 10})
                obj += " " + std::to_string(a) + "/" + std::to_string(a) + "/1";
            obj += "\n";
        }
    }
    const fs::path input = write_file(dir / "grid.obj", obj);

    const auto r = run_trivane({"--batch", "--method", "classic", "--lods", "50%,20%",
                                "--output-dir", (dir / "out").string(), input.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("wrote " + (dir / "out" / "grid.lod1.obj").string()));
    EXPECT_THAT(r.out, testing::HasSubstr("wrote " + (dir / "out" / "grid.lod2.obj").string()));
    const std::vector<std::pair<const char*, const char*>> levels = {{"50%", "grid.lod1.obj"},
                                                                     {"20%", "grid.lod2.obj"}};
    for (const auto& [keep, level] : levels) {
        const auto alone = run_trivane({"--batch", "--method", "classic", "--keep", keep,
                                        "--output", (dir / "alone.obj").string(), input.string()});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_EQ(read_file_bytes(dir / "out" / level), read_file_bytes(dir / "alone.obj"))
            << level;
    }
    EXPECT_FALSE(fs::exists(dir / "grid.lod1.obj"));
    // Only the two levels: nothing is left under a temporary name.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 2);
}

// The faithful method chains its levels too: each simplified from the one before, to the
// share of the faces as read that its goal keeps.
TEST(Lods, TheFaithfulMethodSimplifiesEachLevelFromTheOneBefore) {
    const fs::path dir = test_temp_dir() / "lods-faithful";
    fs::create_directories(dir);
    FhvBuilder b;
    add_patch(b.add_object(2), 30, 0.0f);
    const fs::path model = write_file(dir / "p.fhv", b.bytes());
    const auto r = run_trivane(
        {"--batch", "--method", "faithful", "--lods", "50%,10%", "--json", model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, testing::HasSubstr("\"method\":\"faithful\",\"levels\":[{\"level\":1"));
    std::vector<int> faces;
    for (size_t at = r.out.find("\"faces_after\":"); at != std::string::npos;
         at = r.out.find("\"faces_after\":", at + 1))
        faces.push_back(std::atoi(r.out.c_str() + at + 14));
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_LE(faces[0], 900);  // half of 1800
    EXPECT_GT(faces[0], faces[1]);
    EXPECT_LE(faces[1], 180);
    EXPECT_GT(faces[1], 0);
    for (const char* level : {"p.lod1.fhv", "p.lod2.fhv"}) EXPECT_TRUE(fs::exists(dir / level));
}

TEST(Lods, JsonGivesEachLevelItsFacesAndMeasuredError) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const fs::path dir = test_temp_dir() / "lods-json";
    fs::create_directories(dir);
    FhvBuilder b;
    add_patch(b.add_object(2), 16, 0.0f);
    const fs::path model = write_file(dir / "p.fhv", b.bytes());
    const auto r =
        run_trivane({"--batch", "--lods", "50%,10%", "--report", "--json", model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The error of each level is that of a run to its goal alone, to the last digit.
    for (const char* keep : {"50%", "10%"}) {
        const auto alone = run_trivane({"--batch", "--keep", keep, "--report", "--json", "--output",
                                        (dir / "alone.fhv").string(), model.string()});
        ASSERT_EQ(alone.status, 0) << alone.err;
        const size_t at = alone.out.find("\"faces_after\"");
        const std::string object = alone.out.substr(at, alone.out.find('}', at) + 1 - at);
        EXPECT_THAT(r.out, testing::HasSubstr(object.substr(0, object.find("\"seconds\""))));
        const size_t e = alone.out.find("\"error\":{");
        EXPECT_THAT(r.out, testing::HasSubstr(alone.out.substr(e, alone.out.find('}', e) - e)));
    }
    EXPECT_THAT(r.out, testing::HasSubstr("\"levels\":[{\"level\":1,\"output\":"));
    EXPECT_THAT(r.out, testing::HasSubstr("{\"level\":2,\"output\":"));

    const auto text = run_trivane({"--batch", "--lods", "50%,10%", "--report", model.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out,
                testing::ContainsRegex("object 0: 512 -> 256 faces in [0-9.]+ s \\(target "
                                       "reached\\)\n  error: hausdorff .*\nwrote .*"
                                       "p.lod1.fhv\nobject 0: 512 -> 51 faces"));
}

TEST(Lods, RefusedBeforeAnythingRuns) {
    const fs::path dir = test_temp_dir() / "lods-refused";
    fs::create_directories(dir);
    FhvBuilder b;
    add_patch(b.add_object(2), 4, 0.0f);
    const std::string model = write_file(dir / "m.fhv", b.bytes()).string();
    const std::string level_one = write_file(dir / "m.lod1.fhv", b.bytes()).string();
    struct Refusal {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Refusal> refusals = {
        {{"--lods", "50%", "--goal", "90%", model}, "does not go with --goal"},
        {{"--lods", "50%", "--keep", "10%", model}, "does not go with --keep"},
        {{"--lods", "50%", "--max-deviation", "1%", model}, "do not go together"},
        {{"--lods", "50%", "--output", (dir / "o.fhv").string(), model}, "--output-dir"},
        {{"--lods", "50%"}, "needs the files"},
        {{"--lods", "10%,50%", model}, "keeps less than the one before"},
        {{"--lods", "50%,50%", model}, "keeps less than the one before"},
        {{"--lods", "50%,100", model}, "all percentages or all counts"},
        {{"--lods", "50%,,1%", model}, "--lods level needs"},
        {{"--lods", "1e3", model}, "--lods level needs"},
        {{"--lods", "150%", model}, "more than all"},
        {{"--lods", "50%", model, level_one}, "would replace"},
    };
    for (const Refusal& refusal : refusals)
        testutil::expect_usage_error(refusal.args, refusal.says);
    EXPECT_EQ(read_file_bytes(level_one), b.bytes());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(Lods, ALevelThatCannotBePutInPlaceLeavesNoTemporary) {
    const fs::path dir = test_temp_dir() / "lods-blocked";
    fs::create_directories(dir / "m.lod2.fhv" / "inside");  // a folder where level 2 goes
    FhvBuilder b;
    add_patch(b.add_object(2), 8, 0.0f);
    const fs::path model = write_file(dir / "m.fhv", b.bytes());
    const auto r = run_trivane({"--batch", "--lods", "50%,10%", model.string()});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(read_file_bytes(model), b.bytes());
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_THAT(entry.path().filename().string(),
                    testing::AnyOf("m.fhv", "m.lod1.fhv", "m.lod2.fhv"));
    EXPECT_TRUE(fs::is_directory(dir / "m.lod2.fhv" / "inside"));
}

}  // namespace
}  // namespace trivane
