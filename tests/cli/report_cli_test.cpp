// --report end to end: the error lines of the text summary and the JSON fields, their
// repeatability across runs and thread counts, and objects without a figure.
#include <gmock/gmock.h>

#include <cstdio>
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
using testutil::FhvObject;
using testutil::lines_of;
using testutil::run_trivane;
using testutil::write_temp_file;

// Two patches, the second beside the first, and a single triangle, which --goal 100% removes.
fs::path three_objects() {
    FhvBuilder b;
    add_patch(b.add_object(2), 10, 0.0f);
    add_patch(b.add_object(2), 6, 12.0f);
    b.add_object(2).vertex(0, 0, 5).vertex(1, 0, 5).vertex(0, 1, 5).face(0, 1, 2);
    return write_temp_file("three.fhv", b.bytes());
}

// The "error" objects of a JSON summary, in order: the objects' and then the whole file's.
std::vector<std::string> error_fields(const std::string& json) {
    std::vector<std::string> out;
    const std::string key = "\"error\":{";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
        out.push_back(json.substr(at, json.find('}', at) + 1 - at));
    return out;
}

// `text` with every number (digits, signs, points, exponents) as '#'.
std::string shape_of(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        const bool in_number =
            !out.empty() && out.back() == '#' && (c == '.' || c == 'e' || c == '-' || c == '+');
        if (!digit && !in_number) {
            out += c;
        } else if (out.empty() || out.back() != '#') {
            out += '#';
        }
    }
    return out;
}

// "  error: hausdorff X% rms Y% of the diagonal" with X >= Y > 0.
bool is_figure_line(const std::string& line) {
    double hausdorff = 0, rms = 0;
    int end = 0;
    return std::sscanf(line.c_str(), "  error: hausdorff %lf%% rms %lf%% of the diagonal%n",
                       &hausdorff, &rms, &end) == 2 &&
           static_cast<size_t>(end) == line.size() && hausdorff >= rms && rms > 0;
}

class Report : public testing::Test {
  protected:
    void SetUp() override {
        if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    }
};

TEST_F(Report, TextSummaryHasAnErrorLinePerObject) {
    const fs::path model = three_objects();
    const fs::path out = model.parent_path() / "out.fhv";
    const auto r = run_trivane(
        {"--batch", "--goal", "90%", "--report", "--output", out.string(), model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_THAT(lines[0], testing::StartsWith("object 0: 200 -> "));
    EXPECT_TRUE(is_figure_line(lines[1])) << lines[1];
    EXPECT_THAT(lines[2], testing::StartsWith("object 1: 72 -> "));
    EXPECT_TRUE(is_figure_line(lines[3])) << lines[3];
    EXPECT_THAT(lines[4], testing::StartsWith("object 2: 1 -> 0 faces"));
    EXPECT_EQ(lines[5], "  error: not measured (no faces left)");
    EXPECT_TRUE(is_figure_line("  " + lines[6].substr(std::string("all objects above: ").size())))
        << lines[6];
    EXPECT_EQ(lines[7], "wrote " + out.string());
}

TEST_F(Report, JsonFiguresRepeatForEveryNumberOfThreads) {
    const fs::path model = three_objects();
    const fs::path out = model.parent_path() / "out.fhv";
    std::vector<std::string> first;
    for (const char* jobs : {"1", "4", "4"}) {
        const auto r = run_trivane({"--batch", "--goal", "90%", "--report", "--json", "--jobs",
                                    jobs, "--output", out.string(), model.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> errors = error_fields(r.out);
        ASSERT_EQ(errors.size(), 4u) << r.out;
        if (first.empty()) {
            first = errors;
            EXPECT_EQ(shape_of(errors[0]),
                      R"("error":{"hausdorff":#,"rms":#,"hausdorff_relative":#,"rms_relative":#})");
            EXPECT_EQ(errors[2],
                      R"("error":{"hausdorff":null,"rms":null,"hausdorff_relative":null,)"
                      R"("rms_relative":null,"reason":"no faces left"})");
            // The whole file comes after the objects and the seconds, which name the time the
            // measurement took.
            EXPECT_NE(r.out.find("\"report\":"), std::string::npos);
            EXPECT_GT(r.out.find(errors[3]), r.out.find("\"seconds\":{\"read\""));
        }
        EXPECT_EQ(errors, first) << "--jobs " << jobs;
    }
}

// A bumpy n-by-n grid as an OBJ with texture coordinates and a normal at every corner.
fs::path textured_grid_obj(int n) {
    std::string s;
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            s += "v " + std::to_string(x) + " " + std::to_string(y) + " " +
                 std::to_string(0.15 * ((x * 7 + y * 13) % 5 - 2)) + "\n";
            s += "vt " + std::to_string(x / double(n)) + " " + std::to_string(y / double(n)) + "\n";
            s += "vn 0 0 1\n";
        }
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 1, d = c + 1;
            const int triangles[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : triangles) {
                s += "f";
                for (int k = 0; k < 3; ++k) {
                    const std::string i = std::to_string(t[k]);
                    s += " " + i + "/" + i + "/" + i;
                }
                s += "\n";
            }
        }
    }
    return write_temp_file("textured.obj", std::vector<uint8_t>(s.begin(), s.end()));
}

// Texture coordinates and normals: compared where the result has them (an object left as
// read has no deviation), and said to be lost where it has not, in the text and in JSON.
TEST_F(Report, AttributesAreComparedOrSaidToBeLost) {
    const fs::path model = textured_grid_obj(10);
    const fs::path out = model.parent_path() / "out.obj";
    auto run = [&](const char* goal, bool json, const char* method = "faithful") {
        std::vector<std::string> args = {"--batch",  "--goal",     goal,
                                         "--method", method,       "--report",
                                         "--output", out.string(), model.string()};
        if (json) args.push_back("--json");
        const auto r = run_trivane(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // The classic method drops them from what it simplifies.
    const std::vector<std::string> lost = lines_of(run("90%", false, "classic"));
    ASSERT_EQ(lost.size(), 5u);
    EXPECT_TRUE(is_figure_line(lost[1])) << lost[1];
    EXPECT_EQ(lost[2], "  normals: lost (the result has none)");
    EXPECT_EQ(lost[3], "  texture coordinates: lost (the result has none)");
    EXPECT_THAT(
        run("90%", true, "classic"),
        testing::HasSubstr(
            R"("attributes":{"normal":{"unit":"degrees","rms":null,"max":null,"lost":true},)"
            R"("texcoord_0":{"unit":"uv","rms":null,"max":null,"lost":true}}})"));
    // The faithful method carries them: measured, off by a little.
    const std::vector<std::string> carried = lines_of(run("90%", false));
    ASSERT_EQ(carried.size(), 5u);
    EXPECT_EQ(carried[2].rfind("  normals: rms ", 0), 0u) << carried[2];
    EXPECT_EQ(carried[3].rfind("  texture coordinates: rms 0.", 0), 0u) << carried[3];
    EXPECT_THAT(run("90%", true), testing::HasSubstr(R"("lost":false}}})"));

    const std::vector<std::string> kept = lines_of(run("0%", false));
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[2], "  normals: rms 0 max 0 (degrees)");
    EXPECT_EQ(kept[3], "  texture coordinates: rms 0 max 0 (UV units)");
    const std::string json = run("0%", true);
    EXPECT_THAT(json,
                testing::HasSubstr(R"("texcoord_0":{"unit":"uv","rms":0,"max":0,"lost":false}}})"));
    // The whole file's, after the seconds.
    EXPECT_THAT(json,
                testing::HasSubstr(
                    R"("texcoord_0":{"unit":"uv","rms":0,"max":0,"objects":1,"lost_in":0}}})"));
}

TEST(ReportUsage, NeedsBatchAndIsListedInTheHelp) {
    const auto help = run_trivane({"--help"});
    EXPECT_NE(help.out.find("--report"), std::string::npos);
    const fs::path model = three_objects();
    const auto r = run_trivane({"--report", model.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--report needs --batch"), std::string::npos) << r.err;
    // Without --report the summary has no error figures.
    const auto plain = run_trivane({"--batch", "--json", "--output",
                                    (model.parent_path() / "o.fhv").string(), model.string()});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("error"), std::string::npos) << plain.out;
}

}  // namespace
}  // namespace trivane
