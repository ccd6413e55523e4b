// --report end to end: the error lines of the text summary and the JSON fields, their
// repeatability across runs and thread counts, and objects without a figure.
#include <gmock/gmock.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "run_program.h"
#include "surface_distance.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::FhvBuilder;
using testutil::FhvObject;
using testutil::run_trivane;
using testutil::write_temp_file;

// An n-by-n bumpy patch of squares, two triangles each, `offset` along x.
void add_patch(FhvObject& o, int n, float offset) {
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            o.vertex(static_cast<float>(x) + offset, static_cast<float>(y),
                     0.15f * static_cast<float>((x * 7 + y * 13) % 5 - 2));
        }
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            o.face(a, b, d).face(a, d, c);
        }
    }
}

// Two patches, the second beside the first, and a single triangle, which --goal 100% removes.
fs::path three_objects() {
    FhvBuilder b;
    add_patch(b.add_object(2), 10, 0.0f);
    add_patch(b.add_object(2), 6, 12.0f);
    b.add_object(2).vertex(0, 0, 5).vertex(1, 0, 5).vertex(0, 1, 5).face(0, 1, 2);
    return write_temp_file("three.fhv", b.bytes());
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The "error" objects of a JSON summary, in order: the objects' and then the whole file's.
std::vector<std::string> error_fields(const std::string& json) {
    std::vector<std::string> out;
    const std::regex field("\"error\":\\{[^}]*\\}");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), field);
         it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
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
    const std::regex figure(R"(  error: hausdorff \d+(\.\d+)?% rms \d+(\.\d+)?% of the diagonal)");
    EXPECT_THAT(lines[0], testing::StartsWith("object 0: 200 -> "));
    EXPECT_TRUE(std::regex_match(lines[1], figure)) << lines[1];
    EXPECT_THAT(lines[2], testing::StartsWith("object 1: 72 -> "));
    EXPECT_TRUE(std::regex_match(lines[3], figure)) << lines[3];
    EXPECT_THAT(lines[4], testing::StartsWith("object 2: 1 -> 0 faces"));
    EXPECT_EQ(lines[5], "  error: not measured (no faces left)");
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("all objects above: error: hausdorff .*")))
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
            EXPECT_TRUE(std::regex_match(
                errors[0],
                std::regex(R"("error":\{"hausdorff":[0-9.e+-]+,"rms":[0-9.e+-]+,)"
                           R"("hausdorff_relative":[0-9.e+-]+,"rms_relative":[0-9.e+-]+\})")))
                << errors[0];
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
