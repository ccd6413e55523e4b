// Path rules of a run, the exchange folder, what the user is told when a run fails, and the
// summary's JSON and measured error.
#include "run.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "batch.h"
#include "error_report.h"
#include "fhv_builder.h"
#include "mesh_formats.h"
#include "platform.h"
#include "summary.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::write_file;

TEST(ReplaceSuffix, ReplacesOnlyInTheFileName) {
    struct Case {
        const char* path;
        const char* tmp;
        const char* bak;
    };
    const Case cases[] = {
        {"E:\\models\\ship.lod", "E:\\models\\ship.tmp", "E:\\models\\ship.bak"},
        // The '.' of a folder name is not the file's suffix.
        {"E:\\my.data\\mesh", "E:\\my.data\\mesh.tmp", "E:\\my.data\\mesh.bak"},
        {"/home/u/my.data/mesh", "/home/u/my.data/mesh.tmp", "/home/u/my.data/mesh.bak"},
        {"E:/my.data\\a.b.c", "E:/my.data\\a.b.tmp", "E:/my.data\\a.b.bak"},
        {"mesh", "mesh.tmp", "mesh.bak"},
        {"ship.", "ship.tmp", "ship.bak"},
        {"./ship.fhv", "./ship.tmp", "./ship.bak"},
        // A name whose only dot comes first has no suffix: .hidden and .other keep their own.
        {"dir/.hidden", "dir/.hidden.tmp", "dir/.hidden.bak"},
        {".other", ".other.tmp", ".other.bak"},
        {"dir/.hidden.fhv", "dir/.hidden.tmp", "dir/.hidden.bak"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replace_suffix(c.path, kOutputSuffix), c.tmp);
        EXPECT_EQ(replace_suffix(c.path, kBackupSuffix), c.bak);
    }
}

TEST(CommandLinePaths, TakeTheWholeTextAsTheInput) {
    const RunPaths p = command_line_paths("E:\\models\\ship.lod");
    EXPECT_TRUE(p.command_line_mode);
    EXPECT_EQ(p.input, "E:\\models\\ship.lod");
    EXPECT_EQ(p.output, "E:\\models\\ship.tmp");
    EXPECT_EQ(p.backup, "E:\\models\\ship.bak");
    EXPECT_FALSE(p.output_via_temporary);
    // Nothing is trimmed or unquoted.
    EXPECT_EQ(command_line_paths(" \"a b.fhv\"").input, " \"a b.fhv\"");
}

TEST(HostPaths, JoinTheExchangeFolderWithOrWithoutItsSeparator) {
    // The separator is added just where the folder lacks one, so both spellings must give the same
    // paths.
    for (const char* folder : {"E:\\exchange", "E:\\exchange\\"}) {
        const RunPaths p = host_paths(folder, '\\');
        EXPECT_FALSE(p.command_line_mode);
        EXPECT_EQ(p.input, "E:\\exchange\\fhvout.tmp");
        EXPECT_EQ(p.output, "E:\\exchange\\fhvin.lod");
        EXPECT_TRUE(p.backup.empty());
    }
    for (const char* folder : {"/srv/exchange", "/srv/exchange/"}) {
        const RunPaths p = host_paths(folder, '/');
        EXPECT_EQ(p.input, "/srv/exchange/fhvout.tmp");
        EXPECT_EQ(p.output, "/srv/exchange/fhvin.lod");
    }
    // A folder that already ends in a slash keeps it, although the separator passed in is a
    // backslash.
    EXPECT_EQ(host_paths("E:/exchange/", '\\').input, "E:/exchange/fhvout.tmp");
    // An empty folder must give empty paths; joining it blindly would give /fhvout.tmp, a file in
    // the root folder.
    const RunPaths none = host_paths("", '/');
    EXPECT_TRUE(none.input.empty());
    EXPECT_TRUE(none.output.empty());
}

// Records the messages a run shows, and points the machine settings at the test's folder.
class Run : public ::testing::Test {
  protected:
    struct Message {
        std::string text, title, detail;
    };
    // record is static and has no fixture to write to, so the messages live in a static shared by
    // all tests of this process. SetUp clears it, and tests that run more than one round clear it
    // again.
    static std::vector<Message>& messages() {
        static std::vector<Message> m;
        return m;
    }
    static void record(void*, const std::string& text, const std::string& title,
                       const std::string& detail) {
        messages().push_back({text, title, detail});
    }

    void SetUp() override {
        dir_ = testutil::test_temp_dir();
        // The settings file is named here but not created, so a test that writes nothing to it
        // runs without machine settings.
        settings_ = dir_ / "registry.ini";
        ::setenv("TRIVANE_REGISTRY_FILE", settings_.c_str(), 1);
        messages().clear();
        platform::set_message_sink(record);
    }
    void TearDown() override {
        // The sink and the environment variable outlive the fixture object, so both are undone
        // here lest later tests inherit them.
        platform::set_message_sink(nullptr);
        ::unsetenv("TRIVANE_REGISTRY_FILE");
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        // Directory iteration has no defined order; sorting lets tests compare against a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
    void expect_one_message(const char* text, const std::string& detail_part) {
        // A failed ASSERT leaves just this helper, not the calling test, but it does keep the
        // lines below from indexing an empty vector.
        ASSERT_EQ(messages().size(), 1u);
        EXPECT_EQ(messages()[0].text, text);
        EXPECT_EQ(messages()[0].title, "Trivane");
        EXPECT_NE(messages()[0].detail.find(detail_part), std::string::npos)
            << messages()[0].detail;
    }

    fs::path dir_, settings_;
};

TEST_F(Run, ReadsTheExchangeFolderFromTheMachineSettings) {
    EXPECT_EQ(read_exchange_folder(), "");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the next read.
    std::ofstream(settings_) << "[Software\\Brindlemark\\Formhaven\\path]\ntemp=/srv/ex\n";
    EXPECT_EQ(read_exchange_folder(), "/srv/ex");
}

TEST_F(Run, WithoutAnExchangeFolderTheReadFails) {
    SimplifyOptions options;
    // With no command line set, the run takes its paths from the exchange folder. None is
    // configured here, so the message has to point at the settings file.
    const RunReport r = run_simplification(options, nullptr);
    EXPECT_EQ(r.status, RunStatus::ReadFailed);
    EXPECT_FALSE(options.command_line_mode);
    expect_one_message("Can't read modelfile!!", settings_.string());
    EXPECT_TRUE(files().empty());
}

TEST_F(Run, AMissingModelIsAFailedReadThatTouchesNothing) {
    SimplifyOptions options;
    options.command_line = (dir_ / "ship.lod").string();
    const RunReport r = run_simplification(options, nullptr);
    EXPECT_EQ(r.status, RunStatus::ReadFailed);
    EXPECT_TRUE(options.command_line_mode);
    expect_one_message("Can't read modelfile!!", options.command_line);
    // The folder is still empty, so the failed run left no ship.tmp behind.
    EXPECT_TRUE(files().empty());
}

TEST_F(Run, RefusesPathsBeyond259Characters) {
    // The model exists: the refusal comes from the length alone.
    testutil::FhvBuilder b;
    b.add_object(2).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).face(0, 1, 2);
    // Two folders of 100 characters and a name of 104 make 306 with the separators between them,
    // before dir_ is even counted. The length is spread over several parts because file systems
    // commonly limit one name to 255 bytes.
    std::string name = std::string(100, 'm') + ".fhv";
    fs::path sub = dir_ / std::string(100, 'd');
    fs::create_directories(sub / std::string(100, 'e'));
    const fs::path model = sub / std::string(100, 'e') / name;
    ASSERT_GT(model.string().size(), kMaxPathLength);
    const std::vector<uint8_t> bytes = b.bytes();
    std::ofstream(model, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    SimplifyOptions options;
    options.command_line = model.string();
    EXPECT_EQ(run_simplification(options, nullptr).status, RunStatus::ReadFailed);
    expect_one_message("Can't read modelfile!!", "longer than 259 characters");
    EXPECT_EQ(testutil::read_file_bytes(model), bytes);
    // One entry in the folder means the model is still alone there, with no output or backup
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(model.parent_path()), {}), 1);

    // A short input whose output would not fit is refused before anything is read or written.
    messages().clear();
    const fs::path short_model = dir_ / "m.fhv";
    fs::copy_file(model, short_model);
    // Starts from fresh options, because a run writes to the object it is given, as
    // command_line_mode shows in the tests above.
    options = SimplifyOptions();
    options.command_line = short_model.string();
    RunControls controls;
    // The input path is short this time and the output alone is too long, so the failure must be
    // reported as a write and not as a read.
    controls.output_path = model.string() + ".out";
    EXPECT_EQ(run_simplification(options, nullptr, controls).status, RunStatus::WriteFailed);
    expect_one_message("Can't write modelfile!!", "longer than 259 characters");
}

TEST_F(Run, AnOutputThatCannotBeCreatedIsAFailedWrite) {
    testutil::FhvBuilder b;
    b.add_object(2).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).face(0, 1, 2);
    const fs::path model = testutil::write_temp_file("ship.lod", b.bytes());
    // A folder already holds the name the output needs, so creating the file fails whatever
    // permissions the test runs with.
    fs::create_directory(dir_ / "ship.tmp");
    SimplifyOptions options;
    options.command_line = model.string();
    const RunReport r = run_simplification(options, nullptr);
    EXPECT_EQ(r.status, RunStatus::WriteFailed);
    expect_one_message("Can't write modelfile!!", "ship.tmp");
    EXPECT_EQ(testutil::read_file_bytes(model), b.bytes());
    EXPECT_EQ(files(), (std::vector<std::string>{"ship.lod", "ship.tmp"}));
}

// A bumpy n-by-n grid of squares, two triangles each, in one object the host picks: large
// enough that a run reports its progress while it simplifies.
std::vector<uint8_t> grid_model(int n) {
    testutil::FhvBuilder b;
    testutil::FhvObject& o = b.add_object(2);
    // Gives (n + 1) * (n + 1) vertices and 2 * n * n triangles: 10201 and 20000 for n = 100. The
    // remainder runs from 0 to 4, so heights run from -0.3 to 0.3; x = 1, y = 1 gives 20 % 5 - 2 =
    // -2, which is -0.3.
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            o.vertex(static_cast<float>(x), static_cast<float>(y),
                     0.15f * static_cast<float>((x * 7 + y * 13) % 5 - 2));
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // a is a corner of the square and c the vertex one row further on. For n = 100, x = 2,
            // y = 1 they are 103 and 204, and the faces 103, 104, 205 and 103, 205, 204 share a
            // diagonal and wind the same way.
            const int a = y * (n + 1) + x, c = a + n + 1;
            o.face(a, a + 1, c + 1).face(a, c + 1, c);
        }
    return b.bytes();
}

// Something to do once while a run simplifies: its progress observer, on one thread.
struct WhileRunning {
    std::function<void()> action;
    bool done = false;
    static void observe(void* context, int64_t, int64_t) {
        auto& w = *static_cast<WhileRunning*>(context);
        if (!w.done) {
            // Set before the action starts, so a report arriving while it is still at work cannot
            // start it a second time.
            w.done = true;
            w.action();
        }
    }
    RunControls controls() {
        RunControls c;
        // One job keeps the observer on one thread, so done needs no lock. The controls hold a
        // pointer to this object, which must therefore outlive the run.
        c.jobs = 1;
        c.progress = observe;
        c.progress_context = this;
        return c;
    }
};

SimplifyOptions percent_goal(const std::string& model) {
    SimplifyOptions options;
    apply_goal_text(options, "90%");
    options.command_line = model;
    return options;
}

// While a run holds its model, any other run on it (by any name) is refused before it reads
// anything, and changes nothing; the first run ends as if alone.
TEST_F(Run, ASecondRunOnTheSameModelIsRefusedAtOnce) {
    const std::vector<uint8_t> original = grid_model(100);
    const fs::path model = testutil::write_temp_file("ship.lod", original);
    // The link gives the same file a second name, so a refusal that went by path text alone would
    // miss it.
    fs::create_symlink(model, dir_ / "alias.lod");
    std::vector<RunReport> refused;
    WhileRunning w;
    // Called from inside the first run's progress report, so that run is still holding the model
    // while the two others are tried.
    w.action = [&] {
        for (const fs::path& name : {model, dir_ / "alias.lod"}) {
            SimplifyOptions again = percent_goal(name.string());
            refused.push_back(run_simplification(again, nullptr));
        }
        // Neither the refused runs nor the first one has added a file at this point.
        EXPECT_EQ(files(), (std::vector<std::string>{"alias.lod", "ship.lod"}));
    };
    SimplifyOptions options = percent_goal(model.string());
    const RunReport r = run_simplification(options, nullptr, w.controls());
    // Without a progress report the action would not have run and the checks on the refusals would
    // have nothing to look at.
    ASSERT_TRUE(w.done);
    EXPECT_EQ(r.status, RunStatus::Succeeded) << r.reason;
    ASSERT_EQ(refused.size(), 2u);
    ASSERT_EQ(messages().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(refused[i].status, RunStatus::ReadFailed);
        EXPECT_TRUE(refused[i].objects.empty());
        EXPECT_EQ(messages()[i].text, "Can't read modelfile!!");
        EXPECT_NE(messages()[i].detail.find("is being simplified by another run"),
                  std::string::npos)
            << messages()[i].detail;
    }
    // The first run finished normally: the original bytes are now the backup, and ship.tmp is gone
    // from the folder.
    EXPECT_EQ(testutil::read_file_bytes(dir_ / "ship.bak"), original);
    EXPECT_EQ(files(), (std::vector<std::string>{"alias.lod", "ship.bak", "ship.lod"}));

    // Once it is over, the next run goes ahead.
    messages().clear();
    // This run also shows that the hold on the model ends with the run, and that an existing
    // ship.bak does not stop the next one.
    options = percent_goal(model.string());
    EXPECT_EQ(run_simplification(options, nullptr).status, RunStatus::Succeeded);
    EXPECT_TRUE(messages().empty());
}

TEST_F(Run, ASecondHostRunOnTheSameExportIsRefusedAtOnce) {
    const fs::path exchange = dir_ / "exchange";
    fs::create_directories(exchange);
    std::ofstream(settings_) << "[Software\\Brindlemark\\Formhaven\\path]\ntemp="
                             << exchange.string() << "\n";
    const std::vector<uint8_t> exported = grid_model(100);
    write_file(exchange / "fhvout.tmp", exported);
    RunReport refused;
    WhileRunning w;
    w.action = [&] {
        SimplifyOptions again;
        refused = run_simplification(again, nullptr);
        EXPECT_EQ(testutil::read_file_bytes(exchange / "fhvout.tmp"), exported);
    };
    SimplifyOptions options;
    const RunReport r = run_simplification(options, nullptr, w.controls());
    EXPECT_EQ(r.status, RunStatus::Succeeded) << r.reason;
    EXPECT_EQ(refused.status, RunStatus::ReadFailed);
    expect_one_message("Can't read modelfile!!", "fhvout.tmp is being simplified by another run");
    EXPECT_TRUE(fs::exists(exchange / "fhvin.lod"));
    EXPECT_FALSE(fs::exists(exchange / "fhvout.tmp"));
}

// Something else changes the input while the run goes on: by the time the result is complete it
// is no longer the file that was read, so nothing is moved or deleted, and the result stays
// under its temporary name.
struct Change {
    const char* what;
    std::function<void(const fs::path&)> apply;
    const char* message;
};

std::vector<Change> changes() {
    return {
        {"replaced by another file",
         [](const fs::path& p) {
             write_file(p.string() + ".new", {1, 2, 3});
             fs::rename(p.string() + ".new", p);
         },
         "was replaced by another file while it was simplified"},
        {"rewritten in place, same size",
         [](const fs::path& p) {
             std::vector<uint8_t> bytes = testutil::read_file_bytes(p);
             bytes[bytes.size() / 2] ^= 1;
             write_file(p, bytes);
             // Later than it was read, whatever the steps of the file system's clock.
             struct stat st {};
             ::stat(p.c_str(), &st);
             const timespec later[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 2, 0}};
             ::utimensat(AT_FDCWD, p.c_str(), later, 0);
         },
         "was changed while it was simplified"},
        {"deleted", [](const fs::path& p) { fs::remove(p); }, "is gone while it was simplified"},
    };
}

TEST_F(Run, AModelChangedDuringTheRunIsLeftAsItIs) {
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.what);
        messages().clear();
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        const fs::path model = dir_ / "ship.lod";
        write_file(model, grid_model(100));
        write_file(dir_ / "ship.bak", {'o', 'l', 'd'});
        std::vector<uint8_t> changed;
        WhileRunning w;
        w.action = [&] {
            change.apply(model);
            if (fs::exists(model)) changed = testutil::read_file_bytes(model);
        };
        SimplifyOptions options = percent_goal(model.string());
        const RunReport r = run_simplification(options, nullptr, w.controls());
        EXPECT_EQ(r.status, RunStatus::WriteFailed);
        expect_one_message("Can't write modelfile!!", change.message);
        EXPECT_NE(messages()[0].detail.find("the model and its backup are left as they are, and "
                                            "the result stays in " +
                                            (dir_ / "ship.tmp").string()),
                  std::string::npos)
            << messages()[0].detail;
        if (!changed.empty()) {
            EXPECT_EQ(testutil::read_file_bytes(model), changed);
        }
        EXPECT_EQ(testutil::read_file_bytes(dir_ / "ship.bak"),
                  (std::vector<uint8_t>{'o', 'l', 'd'}));
        Scene result;
        ASSERT_TRUE(read_mesh_file((dir_ / "ship.tmp").string(), result, nullptr, nullptr));
        EXPECT_EQ(result.models[0].valid_face_count, r.objects.at(0).faces_after);
    }
}

TEST_F(Run, AnExportChangedDuringTheRunIsLeftAsItIs) {
    const fs::path exchange = dir_ / "exchange";
    std::ofstream(settings_) << "[Software\\Brindlemark\\Formhaven\\path]\ntemp="
                             << exchange.string() << "\n";
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.what);
        messages().clear();
        fs::remove_all(exchange);
        fs::create_directories(exchange);
        const fs::path exported = exchange / "fhvout.tmp";
        write_file(exported, grid_model(100));
        std::vector<uint8_t> changed;
        WhileRunning w;
        w.action = [&] {
            change.apply(exported);
            if (fs::exists(exported)) changed = testutil::read_file_bytes(exported);
        };
        SimplifyOptions options;
        const RunReport r = run_simplification(options, nullptr, w.controls());
        EXPECT_EQ(r.status, RunStatus::WriteFailed);
        expect_one_message("Can't write modelfile!!", change.message);
        EXPECT_NE(messages()[0].detail.find("it is left as it is, and the result stays in " +
                                            (exchange / "fhvin.lod.tmp-").string()),
                  std::string::npos)
            << messages()[0].detail;
        if (!changed.empty()) {
            EXPECT_EQ(testutil::read_file_bytes(exported), changed);
        }
        EXPECT_FALSE(fs::exists(exchange / "fhvin.lod"));
    }
}

TEST(ReportJson, EscapesPathsIntoValidJson) {
    RunReport r;
    r.paths.command_line_mode = true;
    r.paths.input = "a\"b\\c\n\x01\xC3\xA9\xFF.fhv";
    r.paths.output = "out.fhv";
    // The values appear in the JSON as record 3, faces 100 to 50, target 50 and the stop reason as
    // text; the time 0.25 is printed with six decimals.
    r.objects.push_back({3, 100, 50, 50, StopReason::TargetReached, 0.25});
    const std::string j = report_json(r, 1234);
    EXPECT_NE(j.find("\"input\":\"a\\\"b\\\\c\\u000a\\u0001\xC3\xA9\\ufffd.fhv\""),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("{\"record\":3,\"faces_before\":100,\"faces_after\":50,\"target\":50,"
                     "\"stop\":\"target reached\",\"seconds\":0.250000}"),
              std::string::npos)
        << j;
    // The backup path was left empty above, and an empty path is written as null, not as an empty
    // string.
    EXPECT_NE(j.find("\"backup\":null"), std::string::npos) << j;
    EXPECT_NE(j.find("\"peak_memory_bytes\":1234}"), std::string::npos) << j;
}

// The attribute lines and JSON for every state an attribute can be in, with figures that
// today's simplification (which drops the attributes it cannot carry) never reaches end to end.
TEST(AttributeSummary, NamesEachKindWithItsUnitAndSaysWhyThereIsNoFigure) {
    auto deviation = [](AttributeKind kind, uint32_t set, AttributeState state, double rms,
                        double max, int pairs, int missing) {
        AttributeDeviation a;
        a.key = attribute_key(kind, set);
        a.state = state;
        a.rms = rms;
        a.max = max;
        a.pairs = pairs;
        a.missing = missing;
        return a;
    };
    SurfaceDistance d;
    d.measured = true;
    d.hausdorff = 0.5;
    d.rms = 0.05;
    d.diagonal = 10.0;
    d.attributes = {
        deviation(AttributeKind::Normal, 0, AttributeState::Measured, 2.345, 179.5, 1, 0),
        deviation(AttributeKind::TexCoord, 0, AttributeState::Missing, 0, 0, 1, 1),
        deviation(AttributeKind::TexCoord, 1, AttributeState::Invalid, 0, 0, 1, 0),
        deviation(AttributeKind::Color, 0, AttributeState::NoSamples, 0, 0, 1, 0),
    };
    EXPECT_EQ(error_lines(d, "  "),
              "  error: hausdorff 5.0% rms 0.50% of the diagonal\n"
              "  normals: rms 2.3 max 180 (degrees)\n"
              "  texture coordinates: lost (the result has none)\n"
              "  texture coordinates 1: not measured (a corner refers to a value that is not "
              "there)\n"
              "  colours: not measured (no value to compare)\n");
    EXPECT_THAT(error_json(d),
                testing::HasSubstr(
                    R"("attributes":{"normal":{"unit":"degrees","rms":2.345,"max":179.5,)"
                    R"("lost":false},"texcoord_0":{"unit":"uv","rms":null,"max":null,"lost":true},)"
                    R"("texcoord_1":{"unit":"uv","rms":null,"max":null,"lost":false,)"
                    R"("reason":"a corner refers to a value that is not there"},)"
                    R"("color_0":{"unit":"0-1","rms":null,"max":null,"lost":false,)"
                    R"("reason":"no value to compare"}}})"));

    // The whole file: figures from the objects that kept it, and how many lost it.
    SurfaceDistance whole = d;
    whole.attributes = {
        deviation(AttributeKind::TexCoord, 0, AttributeState::Measured, 0.0031, 0.052, 3, 1),
        deviation(AttributeKind::Color, 0, AttributeState::Missing, 0, 0, 2, 2),
    };
    EXPECT_EQ(error_lines(whole, "all objects above: ", true),
              "all objects above: error: hausdorff 5.0% rms 0.50% of the diagonal\n"
              "all objects above: texture coordinates: rms 0.0031 max 0.052 (UV units), lost in "
              "1 of 3 objects\n"
              "all objects above: colours: lost (no result has them)\n");
    EXPECT_THAT(error_json(whole, true),
                testing::HasSubstr(R"("texcoord_0":{"unit":"uv","rms":0.0031,"max":0.052,)"
                                   R"("objects":3,"lost_in":1},"color_0":{"unit":"0-1",)"
                                   R"("rms":null,"max":null,"objects":2,"lost_in":2}}})"));
}

}  // namespace
}  // namespace trivane
