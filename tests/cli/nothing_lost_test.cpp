// What a slip of the user's must never cost: the input, a file of the user's that happens to
// have the name of a temporary or a backup, a backup of another model, or the model itself
// through a goal that says something else than it means.
#include <gmock/gmock.h>
#include <sys/stat.h>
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testutil::faces_in;
using testutil::grid_model;
using testutil::ReachedTarget;
using testutil::run_trivane;
using testutil::snapshot;
using testutil::test_temp_dir;
using testutil::write_file;

fs::path put_model(const fs::path& path) {
    const std::vector<uint8_t> bytes = grid_model();
    return write_file(path, std::string(bytes.begin(), bytes.end()));
}

// `--output` that leads to the input, by any spelling, link or second name, is a usage error
// before anything is read: the input would be lost under its own result.
TEST(OutputOption, TheInputByAnyPathIsAUsageError) {
    const fs::path dir = test_temp_dir() / "d";
    const fs::path model = put_model(dir / "x.fhv");
    const fs::path mesh =
        write_file(dir / "k.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 4 3\n");
    fs::create_directory_symlink(dir, test_temp_dir() / "linked");
    fs::create_hard_link(model, dir / "second-name.fhv");
    const std::string x = model.string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {x, x},
        {x, (dir / "." / "x.fhv").string()},
        {x, dir.string() + "//x.fhv"},
        {x, (dir / ".." / "d" / "x.fhv").string()},
        {x, (test_temp_dir() / "linked" / "x.fhv").string()},
        {x, (dir / "second-name.fhv").string()},
        {mesh.string(), mesh.string()},
    };
    const auto before = snapshot(dir);
    for (const auto& [input, output] : cases) {
        SCOPED_TRACE(output);
        const auto r = run_trivane({"--batch", "--goal", "90%", "--output", output, input});
        EXPECT_EQ(r.status, 2);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_THAT(r.err, HasSubstr("itself, which the result would replace"));
        EXPECT_EQ(snapshot(dir), before);
    }
}

// A run in place writes its result under the model's name with ".tmp" before it replaces the
// model; a file of the user's under that name is left as it is, and so is everything else.
TEST(CommandLineRun, AFileOfTheUsersUnderTheTemporaryNameIsKept) {
    const fs::path dir = test_temp_dir() / "d";
    const fs::path model = put_model(dir / "m.fhv");
    write_file(dir / "m.tmp", "my notes");
    const auto before = snapshot(dir);
    const auto r = run_trivane({"--batch", "--goal", "50%", model.string()});
    EXPECT_EQ(r.status, 4);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_THAT(r.err, HasSubstr((dir / "m.tmp").string() + " already exists"));
    EXPECT_EQ(snapshot(dir), before);
}

// A name whose only dot is its first character has no suffix to replace: each such model keeps
// a backup of its own.
TEST(CommandLineRun, DotFilesKeepBackupsOfTheirOwn) {
    const fs::path dir = test_temp_dir() / "d";
    const fs::path hidden = put_model(dir / ".hidden");
    const fs::path other = put_model(dir / ".other");
    const std::string original = testutil::slurp(hidden);
    for (const fs::path& model : {hidden, other}) {
        const auto r = run_trivane({"--batch", "--goal", "50%", model.string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(testutil::slurp(dir / ".hidden.bak"), original);
    EXPECT_EQ(testutil::slurp(dir / ".other.bak"), original);
    EXPECT_THAT(faces_in(hidden), ElementsAre(ReachedTarget(100)));
    EXPECT_THAT(faces_in(other), ElementsAre(ReachedTarget(100)));
    EXPECT_FALSE(fs::exists(dir / ".bak"));
}

// A model named through a symbolic link is the file the link leads to: the result and the
// backup go beside it, and the link stays a link. Run by the superuser, the result keeps the
// model's owner and group, as it keeps its permissions.
TEST(CommandLineRun, ThroughALinkTheTargetIsSimplifiedAndTheLinkStays) {
    const fs::path dir = test_temp_dir() / "d";
    const fs::path model = put_model(dir / "real" / "m.fhv");
    const std::string original = testutil::slurp(model);
    fs::create_symlink("real/m.fhv", dir / "link.fhv");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(model.c_str(), 1234, 4321), 0);
    }
    const auto r = run_trivane({"--batch", "--goal", "50%", (dir / "link.fhv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.fhv"));
    EXPECT_EQ(fs::read_symlink(dir / "link.fhv"), fs::path("real/m.fhv"));
    EXPECT_THAT(faces_in(model), ElementsAre(ReachedTarget(100)));
    EXPECT_EQ(testutil::slurp(dir / "real" / "m.bak"), original);
    EXPECT_FALSE(fs::exists(dir / "link.bak"));
    EXPECT_FALSE(fs::exists(dir / "link.tmp"));
    if (root) {
        struct stat st {};
        ASSERT_EQ(::stat(model.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 4321u);
    }
}

// In batch mode a goal that the dialog's rules would read other than it looks, a negative goal
// and a percentage over 100% are usage errors that say what the text would have meant, before
// anything is read: the run, and a corrected one after it, would lose the model and its backup.
TEST(Usage, AGoalThatMeansOtherThanItSaysIsRefused) {
    const fs::path dir = test_temp_dir() / "d";
    const fs::path model = put_model(dir / "m.fhv");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1e3", "--goal \"1e3\" would be read as the count 1 ("},
        {"12.5", "--goal \"12.5\" would be read as the count 12 ("},
        {" +60 faces", "--goal \" +60 faces\" would be read as the count 60 ("},
        {"50% ", "--goal \"50% \" would be read as the count 50 ("},
        {"40 %", "--goal \"40 %\" would be read as the percentage 40% ("},
        {"abc", "--goal \"abc\" would be read as the count 0 of faces to keep ("},
        {"", "--goal \"\" would be read as the count 0 of faces to keep ("},
        {"inf", "--goal \"inf\" would be read as the count 0 of faces to keep ("},
        {"0x10", "--goal \"0x10\" would be read as the count 0 ("},
        {"-5", "--goal \"-5\" is a negative count of faces to keep, which would keep none"},
        {"-5%", "--goal \"-5%\" is a negative percentage of faces to remove"},
        {"150%", "--goal \"150%\" removes more than all of each object's faces"},
    };
    const auto before = snapshot(dir);
    for (const auto& [goal, message] : cases) {
        SCOPED_TRACE(goal);
        const auto r = run_trivane({"--batch", "--goal", goal, model.string()});
        EXPECT_EQ(r.status, 2);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_EQ(r.err_lines()[0].rfind("trivane: " + message, 0), 0u) << r.err;
        EXPECT_EQ(snapshot(dir), before);
    }
}

// `--keep` says what stays: a percentage of each object's faces, or a count in the file, as
// strict numbers; it and --goal exclude each other.
TEST(KeepOption, KeepsWhatItSays) {
    const fs::path dir = test_temp_dir() / "d";
    const fs::path model = put_model(dir / "m.fhv");
    auto result = [&](const std::vector<std::string>& goal) {
        std::vector<std::string> args = {"--batch", "--output", (dir / "out.fhv").string()};
        args.insert(args.end(), goal.begin(), goal.end());
        args.push_back(model.string());
        const auto r = run_trivane(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return testutil::slurp(dir / "out.fhv");
    };
    EXPECT_EQ(result({"--keep", "10%"}), result({"--goal", "90%"}));
    EXPECT_EQ(result({"--keep", "12.5%"}), result({"--goal", "87.5%"}));
    EXPECT_EQ(result({"--keep", "50"}), result({"--goal", "50"}));
    result({"--keep", "50"});
    EXPECT_THAT(faces_in(dir / "out.fhv"), ElementsAre(ReachedTarget(50)));

    const auto before = snapshot(dir);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--keep", "10%", "--goal", "90%"},
             {"--keep", "1e3"},
             {"--keep", "-5"},
             {"--keep", "+5"},
             {"--keep", "150%"},
             {"--keep", "10 %"},
             {"--keep", "abc"},
             {"--keep", "9999999999"},
         }) {
        SCOPED_TRACE(args[1]);
        std::vector<std::string> call = {"--batch"};
        call.insert(call.end(), args.begin(), args.end());
        call.push_back(model.string());
        const auto r = run_trivane(call);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_EQ(snapshot(dir), before);
    }
}

// A negative tolerance, weight or error is read as typed, with a warning that says what it does.
TEST(CommandLineRun, NegativeSettingsAreExplained) {
    const fs::path dir = test_temp_dir() / "d";
    const fs::path model = put_model(dir / "m.fhv");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--max-error", "no contraction costs less"},
        {"--pair-tolerance", "unconnected vertices are paired within 5% of each object's radius"},
        {"--boundary-weight", "the boundary constraints pull open borders apart"},
    };
    for (const auto& [option, what] : cases) {
        SCOPED_TRACE(option);
        const auto r = run_trivane(
            {"--batch", option, "-1", "--output", (dir / "out.fhv").string(), model.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_EQ(r.err_lines()[0].rfind(
                      "trivane: warning: " + option + " \"-1\" is negative: " + what, 0),
                  0u)
            << r.err;
    }
}

}  // namespace
}  // namespace trivane
