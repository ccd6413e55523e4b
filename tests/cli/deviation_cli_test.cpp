// --max-deviation end to end: the result measures within the bound by --report, with the
// figure the summary gives; on real models its faces are close to the fewest that separate
// runs within the bound reach; a bound the first contraction passes keeps the object; and the
// calls refused before anything runs.
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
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

// The number after `key` in the first object of a JSON summary (after `from`).
double number_after(const std::string& json, const std::string& key, size_t from = 0) {
    const size_t at = json.find("\"" + key + "\":", from);
    if (at == std::string::npos) return -1.0;
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

class MaxDeviation : public testing::Test {
  protected:
    void SetUp() override {
        if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    }
};

TEST_F(MaxDeviation, TheResultMeasuresWithinTheBoundAsTheSummarySays) {
    const fs::path dir = test_temp_dir() / "deviation";
    fs::create_directories(dir);
    FhvBuilder b;
    add_patch(b.add_object(2), 40, 0.0f);
    add_patch(b.add_object(2), 20, 50.0f);
    const fs::path model = write_file(dir / "two.fhv", b.bytes());
    struct Case {
        const char* bound;
        double value;
        const char* figure;  // the JSON key the bound is compared with
    };
    for (const Case& c : {Case{"0.5", 0.5, "hausdorff"}, Case{"2%", 0.02, "hausdorff_relative"}})
        for (const char* method : {"classic", "faithful"}) {
            SCOPED_TRACE(std::string(c.bound) + " " + method);
            std::vector<std::vector<uint8_t>> written;
            for (const char* jobs : {"1", "3"}) {
                const fs::path out = dir / (std::string("out") + jobs + ".fhv");
                const auto r = run_trivane({"--batch", "--jobs", jobs, "--method", method,
                                            "--max-deviation", c.bound, "--report", "--json",
                                            "--output", out.string(), model.string()});
                ASSERT_EQ(r.status, 0) << r.err;
                written.push_back(read_file_bytes(out));
                for (size_t object = r.out.find("{\"record\""); object != std::string::npos;
                     object = r.out.find("{\"record\"", object + 1)) {
                    const size_t deviation = r.out.find("\"deviation\":", object);
                    const size_t error = r.out.find("\"error\":", object);
                    const double found = number_after(r.out, c.figure, deviation);
                    EXPECT_GT(found, 0.0);
                    EXPECT_LE(found, c.value);
                    // The figure the search found is the one --report measures of the result.
                    EXPECT_EQ(found, number_after(r.out, c.figure, error));
                    EXPECT_LT(number_after(r.out, "faces_after", object),
                              number_after(r.out, "faces_before", object));
                    EXPECT_NE(r.out.find("\"stop\":\"deviation bound\"", object),
                              std::string::npos);
                }
            }
            EXPECT_EQ(written[0], written[1]) << "the result depends on --jobs";
        }

    const auto text = run_trivane({"--batch", "--max-deviation", "0.5", "--output",
                                   (dir / "t.fhv").string(), model.string()});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out,
                testing::ContainsRegex("object 0: 3200 -> [0-9]+ faces in [0-9.]+ s \\(deviation "
                                       "bound\\)\n  deviation: hausdorff 0\\.[0-9]+ \\([0-9.]+% "
                                       "of the diagonal\\)\n"));
}

TEST_F(MaxDeviation, ABoundTheFirstContractionPassesKeepsTheObject) {
    const fs::path dir = test_temp_dir() / "deviation-kept";
    fs::create_directories(dir);
    // Curved everywhere, so that every contraction moves the surface (on a flat patch many
    // cost nothing and measure 0).
    FhvBuilder b;
    testutil::FhvObject& o = b.add_object(2);
    for (int y = 0; y <= 12; ++y)
        for (int x = 0; x <= 12; ++x)
            o.vertex(static_cast<float>(x), static_cast<float>(y),
                     0.05f * static_cast<float>((x - 6) * (x - 6) + (y - 6) * (y - 6)));
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
            const int a = y * 13 + x;
            o.face(a, a + 1, a + 14).face(a, a + 14, a + 13);
        }
    const fs::path model = write_file(dir / "p.fhv", b.bytes());
    for (const char* method : {"classic", "faithful"}) {
        SCOPED_TRACE(method);
        const auto r = run_trivane({"--batch", "--method", method, "--max-deviation", "0",
                                    "--output", (dir / "kept.fhv").string(), model.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, testing::HasSubstr("object 0: 288 faces, left as read"));
        EXPECT_THAT(r.err, testing::HasSubstr("object 0 is kept as it is: its first contraction "
                                              "already deviates hausdorff"));
        const auto all = run_trivane({"--batch", "--method", method, "--keep", "100%", "--output",
                                      (dir / "all.fhv").string(), model.string()});
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(read_file_bytes(dir / "kept.fhv"), read_file_bytes(dir / "all.fhv"));
    }
}

// The faces of a --max-deviation run, against the fewest that runs to a face count reach
// within the same bound, found by halving between half and twice the first figure.
TEST_F(MaxDeviation, RealModelsKeepCloseToTheFewestFacesOfSeparateRuns) {
    const fs::path models = fs::path(TRIVANE_SHARED_DIR) / "models";
    if (!fs::exists(models / "fandisk.fhv")) GTEST_SKIP() << "no shared models";
    const fs::path out = test_temp_dir() / "deviation-real.fhv";
    struct Case {
        const char* model;
        const char* bound;
        const char* method;
    };
    for (const Case& c :
         {Case{"human.fhv", "0.5%", "classic"}, Case{"fandisk.fhv", "0.2%", "classic"},
          Case{"bunny-69k.fhv", "0.3%", "classic"}, Case{"human.fhv", "1%", "faithful"},
          Case{"nefertiti-100k.fhv", "0.3%", "faithful"}}) {
        SCOPED_TRACE(std::string(c.model) + " " + c.bound + " " + c.method);
        const std::string model = (models / c.model).string();
        const double bound = std::strtod(c.bound, nullptr) / 100.0;
        const auto r = run_trivane({"--batch", "--json", "--method", c.method, "--max-deviation",
                                    c.bound, "--output", out.string(), model});
        ASSERT_EQ(r.status, 0) << r.err;
        const auto found = static_cast<int64_t>(number_after(r.out, "faces_after"));
        auto within = [&](int64_t faces) {
            const auto run =
                run_trivane({"--batch", "--json", "--report", "--method", c.method, "--keep",
                             std::to_string(faces), "--output", out.string(), model});
            EXPECT_EQ(run.status, 0) << run.err;
            return number_after(run.out, "hausdorff_relative") <= bound;
        };
        int64_t lo = found / 2, hi = 2 * found;  // lo past the bound, hi within it
        ASSERT_FALSE(within(lo));
        ASSERT_TRUE(within(hi));
        while (hi - lo > hi / 200) {
            const int64_t mid = (lo + hi) / 2;
            (within(mid) ? hi : lo) = mid;
        }
        EXPECT_LE(static_cast<double>(found), 1.05 * static_cast<double>(hi))
            << "separate runs reach " << hi << " faces";
    }
}

TEST(MaxDeviationUsage, RefusedBeforeAnythingRuns) {
    const fs::path dir = test_temp_dir() / "deviation-refused";
    fs::create_directories(dir);
    FhvBuilder b;
    add_patch(b.add_object(2), 4, 0.0f);
    const std::string model = write_file(dir / "m.fhv", b.bytes()).string();
    struct Refusal {
        std::vector<std::string> args;
        const char* says;
    };
    const std::string need = surface_distance_available() ? "needs a distance" : "not available";
    const std::vector<Refusal> refusals = {
        {{"--max-deviation", "1%", "--goal", "90%"}, "does not go with --goal"},
        {{"--max-deviation", "1%", "--keep", "10%"}, "does not go with --keep"},
        {{"--max-deviation", "abc"}, need.c_str()},
        {{"--max-deviation", "-1"}, need.c_str()},
        {{"--max-deviation", "1e-3"}, need.c_str()},
        {{"--max-deviation", "%"}, need.c_str()},
        {{"--max-deviation", ""}, need.c_str()},
    };
    for (Refusal refusal : refusals) {
        refusal.args.push_back(model);
        testutil::expect_usage_error(refusal.args, refusal.says);
    }
    EXPECT_EQ(read_file_bytes(model), b.bytes());
}

// The faithful method's search replays positions only: a mesh with texture coordinates or
// normals is refused once read, and nothing is written; the same mesh without them is searched.
TEST(MaxDeviationUsage, TheFaithfulMethodRefusesAttributes) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const fs::path dir = test_temp_dir() / "deviation-attributes";
    fs::create_directories(dir);
    std::string plain, textured;
    for (int y = 0; y <= 6; ++y)
        for (int x = 0; x <= 6; ++x) {
            const std::string v = "v " + std::to_string(x) + " " + std::to_string(y) + " " +
                                  std::to_string(0.02 * x * y) + "\n";
            plain += v;
            textured += v + "vt " + std::to_string(x / 6.0) + " " + std::to_string(y / 6.0) + "\n";
        }
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            const int a = y * 7 + x + 1, b = a + 1, c = a + 8, d = a + 7;
            for (const auto& [p, q, r] : {std::tuple{a, b, c}, std::tuple{a, c, d}}) {
                plain += "f " + std::to_string(p) + " " + std::to_string(q) + " " +
                         std::to_string(r) + "\n";
                textured += "f " + std::to_string(p) + "/" + std::to_string(p) + " " +
                            std::to_string(q) + "/" + std::to_string(q) + " " + std::to_string(r) +
                            "/" + std::to_string(r) + "\n";
            }
        }
    const fs::path out = dir / "out.obj";
    const std::string with_uv = write_file(dir / "uv.obj", textured).string();
    const auto refused =
        run_trivane({"--batch", "--max-deviation", "1%", "--output", out.string(), with_uv});
    EXPECT_EQ(refused.status, 2);
    EXPECT_THAT(refused.err, testing::StartsWith("trivane: " + with_uv +
                                                 ": --max-deviation with the faithful method does "
                                                 "not yet keep texture coordinates"));
    EXPECT_FALSE(fs::exists(out));
    const std::string without = write_file(dir / "plain.obj", plain).string();
    const auto searched =
        run_trivane({"--batch", "--max-deviation", "1%", "--output", out.string(), without});
    EXPECT_EQ(searched.status, 0) << searched.err;
    EXPECT_THAT(searched.out, testing::HasSubstr("(deviation bound)"));
}

}  // namespace
}  // namespace trivane
