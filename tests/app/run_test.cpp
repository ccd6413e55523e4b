// Path rules of a run, the exchange folder, and what the user is told when a run fails.
#include "run.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "batch.h"
#include "fhv_builder.h"
#include "platform.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;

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
        {"dir/.hidden", "dir/.tmp", "dir/.bak"},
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
    EXPECT_EQ(host_paths("E:/exchange/", '\\').input, "E:/exchange/fhvout.tmp");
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
        settings_ = dir_ / "registry.ini";
        ::setenv("TRIVANE_REGISTRY_FILE", settings_.c_str(), 1);
        messages().clear();
        platform::set_message_sink(record);
    }
    void TearDown() override {
        platform::set_message_sink(nullptr);
        ::unsetenv("TRIVANE_REGISTRY_FILE");
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    void expect_one_message(const char* text, const std::string& detail_part) {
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
    std::ofstream(settings_) << "[Software\\Brindlemark\\Formhaven\\path]\ntemp=/srv/ex\n";
    EXPECT_EQ(read_exchange_folder(), "/srv/ex");
}

TEST_F(Run, WithoutAnExchangeFolderTheReadFails) {
    SimplifyOptions options;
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
    EXPECT_TRUE(files().empty());
}

TEST_F(Run, RefusesPathsBeyond259Characters) {
    // The model exists: the refusal comes from the length alone.
    testutil::FhvBuilder b;
    b.add_object(2).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).face(0, 1, 2);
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
    EXPECT_EQ(std::distance(fs::directory_iterator(model.parent_path()), {}), 1);

    // A short input whose output would not fit is refused before anything is read or written.
    messages().clear();
    const fs::path short_model = dir_ / "m.fhv";
    fs::copy_file(model, short_model);
    options = SimplifyOptions();
    options.command_line = short_model.string();
    RunControls controls;
    controls.output_path = model.string() + ".out";
    EXPECT_EQ(run_simplification(options, nullptr, controls).status, RunStatus::WriteFailed);
    expect_one_message("Can't write modelfile!!", "longer than 259 characters");
}

TEST_F(Run, AnOutputThatCannotBeCreatedIsAFailedWrite) {
    testutil::FhvBuilder b;
    b.add_object(2).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).face(0, 1, 2);
    const fs::path model = testutil::write_temp_file("ship.lod", b.bytes());
    fs::create_directory(dir_ / "ship.tmp");
    SimplifyOptions options;
    options.command_line = model.string();
    const RunReport r = run_simplification(options, nullptr);
    EXPECT_EQ(r.status, RunStatus::WriteFailed);
    expect_one_message("Can't write modelfile!!", "ship.tmp");
    EXPECT_EQ(testutil::read_file_bytes(model), b.bytes());
    EXPECT_EQ(files(), (std::vector<std::string>{"ship.lod", "ship.tmp"}));
}

TEST(ReportJson, EscapesPathsIntoValidJson) {
    RunReport r;
    r.paths.command_line_mode = true;
    r.paths.input = "a\"b\\c\n\x01\xC3\xA9\xFF.fhv";
    r.paths.output = "out.fhv";
    r.objects.push_back({3, 100, 50, 50, StopReason::TargetReached, 0.25});
    const std::string j = report_json(r, 1234);
    EXPECT_NE(j.find("\"input\":\"a\\\"b\\\\c\\u000a\\u0001\xC3\xA9\\ufffd.fhv\""),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("{\"record\":3,\"faces_before\":100,\"faces_after\":50,\"target\":50,"
                     "\"stop\":\"target reached\",\"seconds\":0.250000}"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"backup\":null"), std::string::npos) << j;
    EXPECT_NE(j.find("\"peak_memory_bytes\":1234}"), std::string::npos) << j;
}

}  // namespace
}  // namespace trivane
