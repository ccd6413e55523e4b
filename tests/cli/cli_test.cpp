// End-to-end runs of the trivane program on small model files written by the tests.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "grid_model.h"
#include "model_io.h"
#include "run_program.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testutil::add_grid;
using testutil::faces_in;
using testutil::FhvBuilder;
using testutil::FhvObject;
using testutil::grid_model;
using testutil::ReachedTarget;
using testutil::run_trivane;
using testutil::snapshot;
using testutil::test_temp_dir;
using testutil::write_temp_file;

// An in-place run is checked from all sides: messages, backup, result, leftover temporary and
// permissions. It is then repeated to see which version the backup holds.
TEST(CommandLineRun, KeepsABackupAndReplacesTheInput) {
    const std::vector<uint8_t> original = grid_model();
    const fs::path model = write_temp_file("ship.lod", original);
    ::chmod(model.c_str(), 0640);
    const fs::path dir = model.parent_path();

    auto r = run_trivane({"--batch", "--goal", "50%", model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("object 0: 200 -> "), std::string::npos) << r.out;
    // The backup's name is the model's with the suffix exchanged, ship.lod giving ship.bak, and it
    // must hold the input byte for byte.
    EXPECT_EQ(testutil::read_file_bytes(dir / "ship.bak"), original);
    EXPECT_THAT(faces_in(model), ElementsAre(ReachedTarget(100)));
    EXPECT_FALSE(fs::exists(dir / "ship.tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(model.c_str(), &st), 0);
    // The mode was set to 0640 before the run, so the file that takes the input's place must have
    // been given the input's permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A second run takes the first result as the new backup.
    const std::vector<uint8_t> first_result = testutil::read_file_bytes(model);
    // The bytes of the first result had to be read before this call, because the run replaces the
    // model again.
    r = run_trivane({"--batch", "--goal", "50%", model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::read_file_bytes(dir / "ship.bak"), first_result);
    // The backup now is what the second run started from, so the expected count comes from it. If
    // the first run ended at 99 faces, the integer division gives 49, and 49 or 48 passes.
    const int32_t first_faces = faces_in(dir / "ship.bak").at(0);
    EXPECT_THAT(faces_in(model), ElementsAre(ReachedTarget(first_faces / 2)));
    // Just ship.lod and ship.bak remain: the older backup was replaced, not kept under a further
    // name.
    EXPECT_EQ(snapshot(dir).size(), 2u);
}

// The folder has a dot in its name and the file has none. Looking for the suffix in the whole path
// would cut "my.data/mesh" inside the folder's name and put "my.bak" beside the folder.
TEST(CommandLineRun, TheSuffixComesFromTheFileNameOnly) {
    const fs::path dir = test_temp_dir() / "my.data";
    fs::create_directories(dir);
    const std::vector<uint8_t> original = grid_model();
    {
        // The inner block closes the stream, which flushes the bytes to disk before the program
        // reads them.
        std::ofstream out(dir / "mesh", std::ios::binary);
        out.write(reinterpret_cast<const char*>(original.data()),
                  static_cast<std::streamsize>(original.size()));
    }
    const auto r = run_trivane({"--batch", (dir / "mesh").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::read_file_bytes(dir / "mesh.bak"), original);
    EXPECT_EQ(snapshot(dir).size(), 2u);
    EXPECT_EQ(snapshot(test_temp_dir()).size(), 1u);  // nothing beside the folder
}

// Each setting reaches the engine (the result changes), read by the dialog's text rules.
TEST(CommandLineRun, EverySettingReachesTheEngine) {
    const fs::path model = write_temp_file("ship.fhv", grid_model());
    const fs::path out = test_temp_dir() / "out.fhv";
    auto result_with = [&](std::vector<std::string> settings) {
        std::vector<std::string> args = {"--batch", "--goal", "60", "--output", out.string()};
        args.insert(args.end(), settings.begin(), settings.end());
        args.push_back(model.string());
        const auto r = run_trivane(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return testutil::read_file_bytes(out);
    };
    const std::vector<uint8_t> baseline = result_with({});
    EXPECT_THAT(faces_in(out), ElementsAre(ReachedTarget(60)));

    const std::vector<std::vector<std::string>> changing = {
        {"--placement", "endpoints"}, {"--placement", "end-or-mid"}, {"--placement", "line"},
        {"--quadrics", "vertex"},     {"--boundary-weight", "0"},    {"--boundary-weight", "5"},
        {"--preserve-quality"},       {"--area-weighting"},          {"--pair-tolerance", "1.5"},
    };
    for (const auto& settings : changing) {
        SCOPED_TRACE(settings[0] + (settings.size() > 1 ? " " + settings[1] : ""));
        EXPECT_NE(result_with(settings), baseline);
    }
    const std::vector<std::vector<std::string>> same = {
        {"--goal", "+60"},
        {"--quadrics", "Plane", "--placement", "Optimal"},
        {"--boundary-weight", "1.000000", "--quadrics", "plane", "--placement", "optimal"},
        {"--max-error", "1e6", "--pair-tolerance", "-0"},
    };
    for (const auto& settings : same) {
        SCOPED_TRACE(settings[0] + " " + settings[1]);
        EXPECT_EQ(result_with(settings), baseline);
    }
    EXPECT_EQ(result_with({"--boundary-weight", "0"}),
              result_with({"--boundary-weight", "0.000000 and the rest"}));
}

// A text read other than it looks gets one warning line naming the option, its text and the
// value used; the written file is the one the plain text gives.
TEST(CommandLineRun, OddTextsAreNamedInAWarningAndChangeNothing) {
    const fs::path model = write_temp_file("ship.fhv", grid_model());
    const fs::path out = test_temp_dir() / "out.fhv";
    auto run_with = [&](const std::string& option, const std::string& text) {
        auto r = run_trivane({"--batch", option, text, "--output", out.string(), model.string()});
        EXPECT_EQ(r.status, 0) << r.err;
        return std::make_pair(r.err_lines(), testutil::read_file_bytes(out));
    };
    struct Case {
        const char* option;
        const char* plain;
        const char* odd;
        const char* warning;  // how the warning line starts
    };
    const Case cases[] = {
        {"--max-error", "0.5", "0.5x", "trivane: warning: --max-error \"0.5x\" is read as 0.5 ("},
        {"--pair-tolerance", "1.5", "1.5 ",
         "trivane: warning: --pair-tolerance \"1.5 \" is read as 1.5 ("},
        {"--boundary-weight", "0", "off",
         "trivane: warning: --boundary-weight \"off\" is read as 0, which turns the boundary "
         "constraints off ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " \"" + c.odd + "\"");
        const auto [plain_err, plain_bytes] = run_with(c.option, c.plain);
        const auto [odd_err, odd_bytes] = run_with(c.option, c.odd);
        EXPECT_THAT(plain_err, ::testing::IsEmpty());
        ASSERT_EQ(odd_err.size(), 1u);
        EXPECT_EQ(odd_err[0].rfind(c.warning, 0), 0u) << odd_err[0];
        EXPECT_FALSE(plain_bytes.empty());
        EXPECT_EQ(odd_bytes, plain_bytes);
    }
}

// The percentage is the share of faces to remove, so 100% aims at 0 for both objects, whatever
// their size. The run still counts as a success; the warnings are how the user learns of the empty
// objects.
TEST(CommandLineRun, AnObjectLeftWithNoFacesIsNamed) {
    FhvBuilder b;
    add_grid(b.add_object(2), 10);
    add_grid(b.add_object(2), 4);
    const fs::path model = write_temp_file("ship.fhv", b.bytes());
    const fs::path out = test_temp_dir() / "out.fhv";
    auto r = run_trivane({"--batch", "--goal", "100%", "--output", out.string(), model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(faces_in(out), ElementsAre(0, 0));
    EXPECT_THAT(r.err_lines(), ElementsAre("trivane: warning: object 0 was simplified to 0 faces",
                                           "trivane: warning: object 1 was simplified to 0 faces"));
    // The same model at 50% leaves faces in both objects, about 100 of 200 and 16 of 32, and must
    // give no warning.
    r = run_trivane({"--batch", "--goal", "50%", "--output", out.string(), model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// The cleaning drops the vertices that no face uses, so the file written lacks them: a note
// says how many, in the singular or the plural.
TEST(CommandLineRun, UnusedVerticesDroppedAreNamed) {
    for (const int unused : {1, 3}) {
        SCOPED_TRACE(unused);
        FhvBuilder b;
        FhvObject& o = b.add_object(2);
        add_grid(o, 4);
        for (int k = 0; k < unused; ++k) o.vertex(9, 9, static_cast<float>(k));
        const fs::path model = write_temp_file("ship.fhv", b.bytes());
        const auto r = run_trivane({"--batch", "--goal", "50%", model.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.err_lines(),
                    ElementsAre("trivane: note: " + model.string() + ": " +
                                (unused == 1 ? "1 vertex that no face uses was dropped"
                                             : "3 vertices that no face uses were dropped")));
    }
}

// The text after `"key":` up to the next ',' or '}' (empty when the key is absent).
std::string json_field(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return std::string();
    // The 3 covers the two quotes and the colon. For "target":60, the value starts 6 + 3 = 9
    // characters after the match. Text values keep their quotes, and one that holds a comma or a
    // closing brace would be cut there. Only the first place where the key occurs is read.
    const size_t start = at + key.size() + 3;
    return json.substr(start, json.find_first_of(",}", start) - start);
}

// `text` with `what` replaced by `by` everywhere, then every run of digits and points by '#'.
std::string shape_of(std::string text, const std::string& what, const std::string& by) {
    // Each search starts again from the beginning, so `by` must not contain `what`, or the loop
    // would never end.
    for (size_t at; (at = text.find(what)) != std::string::npos;) text.replace(at, what.size(), by);
    std::string out;
    for (char c : text) {
        // A point counts as part of a number, so 0.0123 becomes one '#', and so does the point in
        // ".fhv". That is why the expected text below has SHIP#fhv. Minus signs and exponent
        // letters are kept and would show up as a changed shape.
        const bool number = (c >= '0' && c <= '9') || c == '.';
        if (!number) {
            out += c;
        } else if (out.empty() || out.back() != '#') {
            out += '#';
        }
    }
    return out;
}

TEST(CommandLineRun, JsonSummary) {
    const fs::path model = write_temp_file("ship.fhv", grid_model());
    const auto r = run_trivane({"--batch", "--json", "--goal", "60", model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stem = (model.parent_path() / "ship").string();
    EXPECT_EQ(shape_of(r.out, stem, "SHIP"),
              R"({"mode":"command-line","input":"SHIP#fhv","output":"SHIP#fhv",)"
              R"("backup":"SHIP#bak","method":"classic","objects":[{"record":#,"faces_before":#,)"
              R"("faces_after":#,)"
              R"("target":#,"stop":"target reached","seconds":#}],)"
              R"("seconds":{"read":#,"simplify":#,"write":#},"peak_memory_bytes":#})"
              "\n");
    EXPECT_EQ(json_field(r.out, "record"), "0");
    EXPECT_EQ(json_field(r.out, "faces_before"), "200");
    EXPECT_EQ(json_field(r.out, "target"), "60");
    EXPECT_THAT(std::stoi(json_field(r.out, "faces_after")), ReachedTarget(60));
    EXPECT_GT(std::stoll(json_field(r.out, "peak_memory_bytes")), 0);
}

TEST(CommandLineRun, MaxErrorStopsTheContractions) {
    const fs::path model = write_temp_file("ship.fhv", grid_model());
    const auto r =
        run_trivane({"--batch", "--json", "--goal", "0", "--max-error", "0", model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only contractions that cost less than nothing are allowed: far from the target 0.
    EXPECT_EQ(json_field(r.out, "target"), "0");
    // The quotes belong to the expected value, as json_field returns text values with them.
    // Stopping at the error limit is a normal end, hence the status 0 above.
    EXPECT_EQ(json_field(r.out, "stop"), "\"tolerance\"");
    const int faces = std::stoi(json_field(r.out, "faces_after"));
    EXPECT_GT(faces, 20);
    // The count in the summary must agree with the live faces read back from the written file.
    EXPECT_THAT(faces_in(model), ElementsAre(faces));
}

// An exchange folder holding the host's export, and the settings file that names it.
struct Exchange {
    // Members are initialised in the order they are declared, and env is built from settings, so
    // settings must stay above it.
    fs::path folder = test_temp_dir() / "exchange";
    fs::path settings = test_temp_dir() / "registry.ini";
    std::map<std::string, std::string> env{{"TRIVANE_REGISTRY_FILE", settings.string()}};

    explicit Exchange(const std::vector<uint8_t>& export_bytes) {
        fs::create_directories(folder);
        // The unnamed stream is destroyed at the end of the statement, which closes the file; the
        // export is complete before a test starts the program. The same goes for the settings file
        // below.
        std::ofstream(folder / "fhvout.tmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(export_bytes.data()),
                   static_cast<std::streamsize>(export_bytes.size()));
        std::ofstream(settings)
            << "; the host's settings\n[Software\\Brindlemark\\Formhaven\\path]\n"
            << "temp=" << folder.string() << "\n";
    }
};

// No model is named on the command line, so the program finds the folder through the settings
// file, reads fhvout.tmp and writes fhvin.lod. The second object must keep exactly 200 faces, and
// the summary does not list it.
TEST(HostRun, SimplifiesTheFlaggedObjectsOfTheExchangeFolder) {
    FhvBuilder b;
    add_grid(b.add_object(2), 10);     // picked by the host
    add_grid(b.add_object(0x40), 10);  // not picked
    const Exchange ex(b.bytes());

    const auto r = run_trivane({"--batch", "--goal", "50%"}, ex.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(faces_in(ex.folder / "fhvin.lod"), ElementsAre(ReachedTarget(100), 200));
    // The export is used up by a successful run, leaving the result as the folder's single entry.
    EXPECT_FALSE(fs::exists(ex.folder / "fhvout.tmp"));
    EXPECT_EQ(snapshot(ex.folder).size(), 1u);
    EXPECT_NE(r.out.find("object 0: 200 -> "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("object 1"), std::string::npos) << r.out;
}

// With --output the result goes to the named file, so the export is neither removed nor answered
// with an fhvin.lod. No goal is given, and the object keeps its 200 faces or loses one.
TEST(HostRun, WithOutputTheExportStays) {
    const std::vector<uint8_t> exported = grid_model();
    const Exchange ex(exported);
    const fs::path out = test_temp_dir() / "result.fhv";
    const auto r = run_trivane({"--batch", "--output", out.string()}, ex.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::read_file_bytes(ex.folder / "fhvout.tmp"), exported);
    EXPECT_FALSE(fs::exists(ex.folder / "fhvin.lod"));
    EXPECT_THAT(faces_in(out), ElementsAre(ReachedTarget(200)));
}

TEST(HostRun, AFailedWriteKeepsTheExport) {
    const std::vector<uint8_t> exported = grid_model();
    const Exchange ex(exported);
    // A folder under the result's name makes the write fail. The export may be deleted only once
    // the result is in place, so here it has to survive unchanged.
    fs::create_directory(ex.folder / "fhvin.lod");
    const auto r = run_trivane({"--batch"}, ex.env);
    EXPECT_EQ(r.status, 4);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("fhvin.lod"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::read_file_bytes(ex.folder / "fhvout.tmp"), exported);
}

TEST(HostRun, WithoutSettingsNothingHappens) {
    const auto r = run_trivane({"--batch"});
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find("Can't read modelfile!!"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no-registry.ini"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a host run (no file named) needs the folder Formhaven names there: to "
                         "simplify a file, name it (trivane --batch FILE)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(OutputOption, WritesThereAndLeavesTheInputAlone) {
    const std::vector<uint8_t> original = grid_model();
    const fs::path model = write_temp_file("ship.fhv", original);
    const fs::path out = test_temp_dir() / "result.fhv";
    // Something already stands under the output name, which shows that an existing result is
    // replaced without a backup being made.
    std::ofstream(out) << "an earlier result";

    const auto r =
        run_trivane({"--batch", "--goal", "25%", "--output", out.string(), model.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testutil::read_file_bytes(model), original);
    // A quarter is removed, leaving 200 - 50 = 150. Unlike 50%, this value tells the share removed
    // from the share kept, which would leave 50.
    EXPECT_THAT(faces_in(out), ElementsAre(ReachedTarget(150)));
    EXPECT_EQ(snapshot(test_temp_dir()).size(), 2u);  // no backup, no temporary left
    EXPECT_NE(r.out.find("wrote " + out.string()), std::string::npos) << r.out;
}

TEST(RefusedModel, LeavesEveryFileAsItWas) {
    std::vector<uint8_t> damaged = grid_model();
    damaged.resize(damaged.size() - 40);  // the last face records are cut off
    const fs::path model = write_temp_file("ship.lod", damaged);
    // An older backup is present on purpose: moving files before the model has been read
    // completely would replace it, and the snapshot comparison would show that.
    write_temp_file("ship.bak", {1, 2, 3});
    const fs::path dir = model.parent_path();
    const auto before = snapshot(dir);

    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{},
          std::vector<std::string>{"--output", (dir / "o.fhv").string()}}) {
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(model.string());
        const auto r = run_trivane(args);
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("Can't read modelfile!!"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(model.string() + ": "), std::string::npos) << r.err;
        // After the path come ": " and the reason, and the line ends in a newline. With an empty
        // reason the text would be exactly the match position plus the path's length plus 3, so it
        // has to be longer than that.
        EXPECT_GT(r.err.size(), r.err.find(model.string() + ": ") + model.string().size() + 3)
            << "no reason given: " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(dir), before);
    }
}

// The result cannot be written: the input stays, nothing is moved, no partial file remains.
TEST(UnwritableOutput, GivesStatus4AndKeepsTheInput) {
    const std::vector<uint8_t> original = grid_model();
    const fs::path model = write_temp_file("ship.lod", original);
    const fs::path dir = model.parent_path();

    {
        SCOPED_TRACE("the output name is taken by a folder");
        // An in-place run writes its result to ship.tmp first, so a folder of that name stops it
        // before the input is touched. The folder is made before the snapshot, and removed at the
        // end of the block so that the next case can get as far as writing.
        fs::create_directory(dir / "ship.tmp");
        const auto before = snapshot(dir);
        const auto r = run_trivane({"--batch", model.string()});
        EXPECT_EQ(r.status, 4);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("Can't write modelfile!!"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("ship.tmp"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir), before);
        fs::remove(dir / "ship.tmp");
    }
    {
        SCOPED_TRACE("a write fails halfway (file size limit)");
        const auto before = snapshot(dir);
        // The shell sets a limit of one block on file size and then becomes the program, taking
        // the first argument after the script as $0 and the next as $1. Ignored signals stay
        // ignored across exec, so going over the limit makes the write fail with "File too large"
        // instead of killing the process.
        const auto r = testutil::run_program(
            {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" --batch \"$1\"", TRIVANE_EXE,
             model.string()});
        EXPECT_EQ(r.status, 4);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(dir), before);
    }
    {
        SCOPED_TRACE("--output into a missing folder");
        const auto before = snapshot(dir);
        const auto r =
            run_trivane({"--batch", "--output", (dir / "none" / "o.fhv").string(), model.string()});
        EXPECT_EQ(r.status, 4);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("none"), std::string::npos) << r.err;
        // The equal snapshot also shows that --output does not create the missing folder.
        EXPECT_EQ(snapshot(dir), before);
    }
}

TEST(UnwritableOutput, AReadOnlyFolderGivesStatus4) {
    // The superuser can create files in a folder without write permission, so the failure this
    // test needs would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    const fs::path dir = test_temp_dir() / "ro";
    fs::create_directories(dir);
    const std::vector<uint8_t> original = grid_model();
    std::ofstream(dir / "ship.lod", std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()),
               static_cast<std::streamsize>(original.size()));
    ::chmod(dir.c_str(), 0555);
    // Mode 0555 lets the program read the model but not create a file beside it. The folder is
    // made writable again right after the run, before any check, so that it can be cleaned up
    // whatever the outcome.
    const auto r = run_trivane({"--batch", (dir / "ship.lod").string()});
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
    EXPECT_EQ(testutil::read_file_bytes(dir / "ship.lod"), original);
    EXPECT_EQ(snapshot(dir).size(), 1u);
}

// For ship.tmp the temporary name is the model itself, and for ship.bak the backup name is. Going
// ahead would destroy the one copy of the input, so the run must end with status 4 and leave its
// bytes alone.
TEST(ModelNamedLikeItsOwnFiles, IsNeverOverwrittenOrDeleted) {
    for (const char* name : {"ship.tmp", "ship.bak"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> original = grid_model();
        const fs::path model = write_temp_file(name, original);
        const auto r = run_trivane({"--batch", model.string()});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_EQ(testutil::read_file_bytes(model), original);
        fs::remove(model);
        // Removing a file that does not exist is no error, so this clears the name for the next
        // round whether or not something is there.
        fs::remove(model.parent_path() / "ship.tmp");
    }
}

TEST(Usage, MistakesGiveStatus2AndTouchNothing) {
    const fs::path model = write_temp_file("ship.fhv", grid_model());
    const std::vector<std::vector<std::string>> cases = {
        {"--goal", "10%", model.string()},
        {"--batch", "--goal"},
        {"--batch", "--quadrics", "edge", model.string()},
        {"--batch", "--placement", "middle", model.string()},
        {"--batch", "--frobnicate", model.string()},
        {"--batch", model.string(), model.string()},
        {"--batch", "--output", "", model.string()},
    };
    const auto before = snapshot(model.parent_path());
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "] ";
        SCOPED_TRACE(shown);
        const auto r = run_trivane(args);
        EXPECT_EQ(r.status, 2);
        // One line, as every message of the program.
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("trivane: ", 0), 0u) << r.err;
        EXPECT_EQ(snapshot(model.parent_path()), before);
    }
}

// Without --batch the program's entry is the options dialog, which this build lacks.
// Without --batch the options dialog opens (tested under Xvfb in tests/gui); without a display
// the program says so and touches nothing.
TEST(Interactive, WithoutADisplayNothingHappens) {
    const fs::path model = write_temp_file("ship.fhv", grid_model());
    const auto before = snapshot(model.parent_path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{model.string()}}) {
        // Setting DISPLAY to an empty text keeps the outcome the same on a machine that does have
        // a display.
        const auto r = run_trivane(args, {{"DISPLAY", ""}});
        EXPECT_EQ(r.status, 2);
        ASSERT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_NE(r.err.find("cannot open the display"), std::string::npos) << r.err;
    }
    EXPECT_EQ(snapshot(model.parent_path()), before);
}

TEST(Usage, HelpAndVersion) {
    auto r = run_trivane({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char* flag : {"--batch", "--goal", "--max-error", "--pair-tolerance",
                             "--boundary-weight", "--quadrics", "--placement", "--preserve-quality",
                             "--area-weighting", "--output", "--json", "--version"}) {
        EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
    }
    // What the options need, the backup's name and the threads' count, as the manual says.
    for (const char* text : {"need --batch", "the extension replaced by .bak", "--jobs N",
                             "its result needs --output", "or --output-dir"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    r = run_trivane({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("trivane ", 0), 0u) << r.out;
}

}  // namespace
}  // namespace trivane
