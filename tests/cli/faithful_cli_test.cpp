// The faithful method from the command line: which method a file gets, the settings it refuses
// with their reasons, the count goal shared among an OBJ's groups, and an honest stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "run_program.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::run_trivane;
using testutil::test_temp_dir;
using testutil::write_temp_file;

// An OBJ of `groups` groups, each an n x n grid of squares (two triangles each) in a plane of
// its own, so that each group is an object with a border.
std::string grid_groups(int groups, int n) {
    std::string obj;
    int base = 1;
    for (int g = 0; g < groups; ++g) {
        obj += "g part" + std::to_string(g) + "\n";
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                obj += "v " + std::to_string(x) + " " + std::to_string(y) + " " +
                       std::to_string(3 * g) + "\n";
        auto at = [&](int x, int y) { return std::to_string(base + y * (n + 1) + x); };
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                obj += "f " + at(x, y) + " " + at(x + 1, y) + " " + at(x + 1, y + 1) + "\nf " +
                       at(x, y) + " " + at(x + 1, y + 1) + " " + at(x, y + 1) + "\n";
        base += (n + 1) * (n + 1);
    }
    return obj;
}

fs::path write_text(const std::string& name, const std::string& text) {
    return write_temp_file(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Every value of a field in a JSON summary, in order.
std::vector<std::string> json_values(const std::string& json, const std::string& key) {
    std::vector<std::string> values;
    const std::string field = "\"" + key + "\":";
    for (size_t at = json.find(field); at != std::string::npos; at = json.find(field, at + 1)) {
        const size_t start = at + field.size();
        const size_t end = json[start] == '"' ? json.find('"', start + 1) + 1
                                              : json.find_first_of(",}", start);
        values.push_back(json.substr(start, end - start));
    }
    return values;
}

TEST(FaithfulCli, TheMethodFollowsTheFormatUnlessNamed) {
    const fs::path obj = write_text("parts.obj", grid_groups(1, 6));
    const fs::path fhv = test_temp_dir() / "parts.fhv";
    ASSERT_EQ(run_trivane({"--batch", "--goal", "0%", "--method", "classic", obj.string(),
                           "--output", fhv.string()})
                  .status,
              0);
    const fs::path out = test_temp_dir() / "out.obj";
    struct Case {
        std::vector<std::string> args;
        const char* method;
    } cases[] = {
        {{obj.string()}, "\"faithful\""},
        {{"--method", "classic", obj.string()}, "\"classic\""},
        {{fhv.string()}, "\"classic\""},
        {{"--method", "faithful", fhv.string()}, "\"faithful\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--batch", "--json",   "--goal",
                                         "50%",     "--output", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = run_trivane(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json_values(r.out, "method"), std::vector<std::string>{c.method}) << r.out;
    }
}

TEST(FaithfulCli, SettingsAMethodCannotTakeAreUsageErrors) {
    const fs::path obj = write_text("parts.obj", grid_groups(1, 6));
    const std::string out = (test_temp_dir() / "out.obj").string();
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--placement", "line"}, "--placement applies to the classic method only"},
        {{"--quadrics", "vertex"}, "--quadrics vertex does not apply to the faithful method"},
        {{"--preserve-quality"}, "--preserve-quality applies to the classic method only"},
        {{"--pair-tolerance", "0.5"}, "--pair-tolerance applies to the classic method only"},
        {{"--method", "classic", "--lock-border"}, "--lock-border is a setting of the faithful"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--batch", "--goal", "50%", "--output", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(obj.string());
        const auto r = run_trivane(args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
    // Named, the classic method takes its own settings.
    const auto r = run_trivane({"--batch", "--goal", "50%", "--method", "classic", "--placement",
                                "line", "--output", out, obj.string()});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The goal is a count for the whole file: every group gets its share, the shares add up to the
// goal, and no group vanishes while the goal has a face for each.
TEST(FaithfulCli, ACountGoalIsSharedAmongTheGroups) {
    const fs::path obj = write_text("parts.obj", grid_groups(5, 3));
    const auto r = run_trivane({"--batch", "--json", "--goal", "13", obj.string(), "--output",
                                (test_temp_dir() / "out.obj").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_values(r.out, "target"), (std::vector<std::string>{"3", "3", "3", "2", "2"}));
    int total = 0;
    for (const std::string& after : json_values(r.out, "faces_after")) {
        EXPECT_GE(std::stoi(after), 1);
        total += std::stoi(after);
    }
    EXPECT_EQ(total, 13);
}

// A closed surface asked for no faces at all stops where no contraction keeps the rules, and
// says so.
TEST(FaithfulCli, AnHonestStopSaysWhere) {
    const fs::path obj = write_text(
        "tetra.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
    const fs::path out = test_temp_dir() / "out.obj";
    auto r =
        run_trivane({"--batch", "--json", "--goal", "0", obj.string(), "--output", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json_values(r.out, "stop"),
              std::vector<std::string>{"\"no legal contraction left\""});
    EXPECT_EQ(json_values(r.out, "faces_after"), std::vector<std::string>{"4"});
    r = run_trivane({"--batch", "--goal", "0", obj.string(), "--output", out.string()});
    EXPECT_EQ(r.out.substr(0, 26), "object 0: 4 -> 4 faces in ") << r.out;
    EXPECT_NE(r.out.find("(no legal contraction left)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace trivane
