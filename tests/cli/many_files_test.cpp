// Several files in one call, and several runs at once on one model.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "mesh_formats.h"
#include "run_program.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::lines_of;
using testutil::run_trivane;
using testutil::snapshot;
using testutil::test_temp_dir;

// An n-by-n bumpy grid of squares, two triangles each.
struct Grid {
    int n;
    // Gives the five levels -0.3, -0.15, 0, 0.15 and 0.3 in a pattern that changes along both
    // axes, so the surface is not flat and contractions have a cost.
    float z(int x, int y) const { return 0.15f * static_cast<float>((x * 7 + y * 13) % 5 - 2); }
    // Rows hold n + 1 vertices. The formula is right only as long as emit hands out the vertices
    // in the same row order.
    int index(int x, int y) const { return y * (n + 1) + x; }
    // Walks the grid once for every format: all vertices first, then all faces, with corner
    // indices counted from 0. The writers below differ only in the two callbacks, so the same
    // shape reaches each reader.
    template <class Vertex, class Face>
    void emit(Vertex vertex, Face face) const {
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x) vertex(x, y, z(x, y));
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // The two triangles share the diagonal from (x, y) to (x + 1, y + 1) and turn the
                // same way round.
                face(index(x, y), index(x + 1, y), index(x + 1, y + 1));
                face(index(x, y), index(x + 1, y + 1), index(x, y + 1));
            }
    }
    // Two faces per square: 200 for n = 10, 72 for n = 6 and 180000 for n = 300.
    int faces() const { return 2 * n * n; }

    std::vector<uint8_t> model() const {
        testutil::FhvBuilder b;
        testutil::FhvObject& o = b.add_object(2);
        // Inside the second callback b is a corner index that hides the builder of the same name.
        emit([&](int x, int y,
                 float z) { o.vertex(static_cast<float>(x), static_cast<float>(y), z); },
             [&](int a, int b, int c) { o.face(a, b, c); });
        return b.bytes();
    }
    std::string obj() const {
        std::string s;
        emit(
            [&](int x, int y, float z) {
                s += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
                     "\n";
            },
            [&](int a, int b, int c) {
                // OBJ counts vertices from 1, so every index from emit is raised by one.
                s += "f " + std::to_string(a + 1) + " " + std::to_string(b + 1) + " " +
                     std::to_string(c + 1) + "\n";
            });
        return s;
    }
    // The face lines of OFF and ASCII PLY are alike.
    std::string body() const {
        std::string s;
        emit(
            [&](int x, int y, float z) {
                s += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
            },
            [&](int a, int b, int c) {
                // Both formats put the number of corners before the indices and count from 0, so
                // the indices go out as they are.
                s += "3 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
                     "\n";
            });
        return s;
    }
    std::string counts() const {
        return std::to_string((n + 1) * (n + 1)) + " " + std::to_string(faces());
    }
    // For n = 10 the second line reads "121 200 0": vertices, faces and an edge count given as 0.
    std::string off() const { return "OFF\n" + counts() + " 0\n" + body(); }
    std::string ply() const {
        // The header announces the vertices before the faces, the same order in which body()
        // writes them, and its counts have to match the number of lines there.
        return "ply\nformat ascii 1.0\nelement vertex " + std::to_string((n + 1) * (n + 1)) +
               "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
               std::to_string(faces()) + "\nproperty list uchar int vertex_indices\nend_header\n" +
               body();
    }
};

fs::path put(const fs::path& path, const std::string& text) {
    // Missing parent folders are made first, because opening a file in a folder that does not
    // exist would fail without a message. The unnamed stream is closed at the end of its
    // statement, so the file is complete when the path is returned.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

fs::path put(const fs::path& path, const std::vector<uint8_t>& bytes) {
    return put(path, std::string(bytes.begin(), bytes.end()));
}

// The format and live faces of a written file (-1 faces when it does not read).
std::pair<MeshFormat, int32_t> read_back(const fs::path& path) {
    Scene scene;
    std::string error;
    if (!read_mesh_file(path.string(), scene, nullptr, &error)) {
        ADD_FAILURE() << path << ": " << error;
        return {MeshFormat::Unknown, -1};
    }
    int32_t faces = 0;
    // The counts of all objects are added up, so the result does not tell how the faces are spread
    // over them.
    for (uint32_t i = 0; i < scene.object_count; ++i) faces += scene.models[i].valid_face_count;
    return {detect_file_format(path.string()), faces};
}

// A contraction removes one or two faces, so an object ends at its target or one below.
MATCHER_P(ReachedTarget, target, "") {
    return arg == target || arg == target - 1;
}

// Three good files of three formats (the OFF one holding a face line more than it announces)
// and a malformed one: the good ones are simplified into the folder, which is made, in their
// own formats; the bad one is named; the inputs stay as they were.
TEST(ManyFiles, GoodFilesAreWrittenIntoTheFolderAndABadOneIsNamed) {
    // The good and bad files are mixed, with the bad one third of four, so the test shows that a
    // failure stops neither the files before it nor the one after it.
    const Grid g{10};
    const fs::path in = test_temp_dir() / "in";
    const fs::path obj = put(in / "scan.obj", g.obj());
    const fs::path off = put(in / "part.off", g.off() + "3 0 1 2\n");
    // Half the text is cut away while the header still announces 121 vertices and 200 faces.
    const fs::path bad = put(in / "broken.ply", g.ply().substr(0, g.ply().size() / 2));
    const fs::path fhv = put(in / "ship.fhv", g.model());
    const fs::path out = test_temp_dir() / "results" / "lod";
    const auto before = snapshot(in);
    // The mask can be read only by setting it, so it is set to some value and put back at once.
    // The expected permissions below are worked out from it.
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);

    const auto r = run_trivane({"--batch", "--goal", "50%", "--output-dir", out.string(),
                                obj.string(), off.string(), bad.string(), fhv.string()});
    // Three of the four files succeed, yet the call as a whole reports the one that could not be
    // read.
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> err = r.err_lines();
    // The files are handled by several threads, so these checks ask only that both lines are
    // present, not in which order.
    EXPECT_EQ(err.size(), 2u) << r.err;  // the OFF's note and the bad file's error
    EXPECT_THAT(err, ::testing::Contains("trivane: note: " + off.string() +
                                         ": 1 line after the last face was ignored"));
    EXPECT_THAT(err, ::testing::Contains(::testing::StartsWith("trivane: Can't read modelfile!! " +
                                                               bad.string() + ": ASCII PLY: ")));
    EXPECT_EQ(snapshot(in), before);

    // Three results and nothing else: no file for the bad input and no temporaries left behind.
    EXPECT_EQ(snapshot(out).size(), 3u);
    for (const auto& [name, format] :
         {std::pair{"scan.obj", MeshFormat::Obj}, std::pair{"part.off", MeshFormat::Off},
          std::pair{"ship.fhv", MeshFormat::Model}}) {
        SCOPED_TRACE(name);
        const auto [written, faces] = read_back(out / name);
        // The format is detected from the written file, so a result in another format under the
        // right name would be caught.
        EXPECT_EQ(written, format);
        EXPECT_THAT(faces, ReachedTarget(g.faces() / 2));
        // Written at once from several threads, each gets the permissions of a new file.
        struct stat st {};
        ASSERT_EQ(::stat((out / name).c_str(), &st), 0);
        // With a mask of 022 this is 0644, what an ordinary newly created file would get.
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~umask_now);
    }

    // Each file's lines under its name, in argument order.
    using ::testing::StartsWith;
    const auto objects = StartsWith("object 0: 200 -> ");
    // Unlike the error lines, the summary has a fixed order. The failed file keeps its place
    // between the others, with a reason where they have an object line and a "wrote" line.
    EXPECT_THAT(lines_of(r.out),
                ::testing::ElementsAre(
                    obj.string() + ":", objects, "wrote " + (out / "scan.obj").string(),
                    off.string() + ":", objects, "wrote " + (out / "part.off").string(),
                    bad.string() + ":", StartsWith("failed: " + bad.string() + ": ASCII PLY: "),
                    fhv.string() + ":", objects, "wrote " + (out / "ship.fhv").string()))
        << r.out;
}

TEST(ManyFiles, JsonGivesOneLinePerFileInArgumentOrder) {
    const Grid g{6};
    const fs::path a = put(test_temp_dir() / "a.fhv", g.model());
    const fs::path bad = put(test_temp_dir() / "bad.fhv", std::string("not a model"));
    const fs::path c = put(test_temp_dir() / "c.obj", g.obj());
    const fs::path out = test_temp_dir() / "out";
    const auto r = run_trivane(
        {"--batch", "--json", "--output-dir", out.string(), a.string(), bad.string(), c.string()});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = lines_of(r.out);
    // Fatal, since the three lines are read by index below. A file that fails still has its own
    // line, so line i belongs to argument i.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // With --output-dir the inputs are not replaced, so there is no backup and the field is null.
    EXPECT_THAT(lines[0], ::testing::StartsWith(R"({"mode":"command-line","input":")" + a.string() +
                                                R"(","output":")" + (out / "a.fhv").string() +
                                                R"(","backup":null,)"));
    EXPECT_THAT(lines[1],
                ::testing::StartsWith(R"({"mode":"command-line","input":")" + bad.string() +
                                      R"(","failed":{"status":1,"reason":")"));
    // The failed file's line ends right after the reason: one quote, then the braces of the inner
    // and the outer object.
    EXPECT_THAT(lines[1], ::testing::EndsWith("\"}}"));
    EXPECT_THAT(lines[2], ::testing::HasSubstr(R"("output":")" + (out / "c.obj").string()));
    EXPECT_THAT(lines[2], ::testing::HasSubstr(R"("peak_memory_bytes":)"));
}

// A file that fails does not stop the others; the status is that of the first failure in
// argument order, and nothing of a failed result is left.
TEST(ManyFiles, TheFirstFailureInArgumentOrderGivesTheStatus) {
    const Grid g{6};
    const fs::path good = put(test_temp_dir() / "good.fhv", g.model());
    const fs::path unwritable = put(test_temp_dir() / "taken.fhv", g.model());
    // The header promises three vertices and a face, but the file ends there, so this one fails on
    // reading while taken.fhv fails on writing.
    const fs::path unreadable = put(test_temp_dir() / "broken.off", std::string("OFF\n3 1\n"));
    const fs::path out = test_temp_dir() / "out";
    fs::create_directories(out / "taken.fhv");  // the result's name is a folder

    // The same three files are run in opposite orders. Here the unwritable file is the earlier
    // failure and gives 4; in the second call the unreadable one comes first and gives 1. The
    // status therefore depends on argument order, not on which thread fails first.
    const auto first = run_trivane({"--batch", "--goal", "50%", "--output-dir", out.string(),
                                    good.string(), unwritable.string(), unreadable.string()});
    EXPECT_EQ(first.status, 4) << first.err;
    const auto second = run_trivane({"--batch", "--goal", "50%", "--output-dir", out.string(),
                                     unreadable.string(), unwritable.string(), good.string()});
    EXPECT_EQ(second.status, 1) << second.err;
    // Whichever status wins, both failures have to be reported in both runs.
    for (const auto* r : {&first, &second}) {
        const std::vector<std::string> err = r->err_lines();
        ASSERT_EQ(err.size(), 2u) << r->err;
        EXPECT_THAT(err, ::testing::Contains(::testing::StartsWith(
                             "trivane: Can't write modelfile!! " + unwritable.string() + ": ")));
        EXPECT_THAT(err, ::testing::Contains(::testing::StartsWith(
                             "trivane: Can't read modelfile!! " + unreadable.string() + ": ")));
    }
    // The whole listing is compared, so a leftover temporary under any name would fail it. The
    // folder that blocked the second result must still be there, shown as "<folder>".
    EXPECT_EQ(snapshot(out),
              (std::map<std::string, std::string>{{"good.fhv", testutil::slurp(out / "good.fhv")},
                                                  {"taken.fhv", "<folder>"}}));
    EXPECT_THAT(read_back(out / "good.fhv").second, ReachedTarget(g.faces() / 2));
}

// Files simplified together come out as each would alone, in place with their backups too.
TEST(ManyFiles, EachFileComesOutAsItWouldAlone) {
    const fs::path dir = test_temp_dir() / "models";
    std::vector<fs::path> models;
    std::vector<std::vector<uint8_t>> originals, alone;
    // The sizes give 288, 1800 and 800 faces, with the largest in the middle, so files worked on
    // together need not finish in the order they were named.
    for (int n : {12, 30, 20}) {
        const std::vector<uint8_t> bytes = Grid{n}.model();
        models.push_back(put(dir / ("grid" + std::to_string(n) + ".lod"), bytes));
        originals.push_back(bytes);
        const fs::path single = test_temp_dir() / ("alone" + std::to_string(n) + ".fhv");
        // The reference results have to be made before the joint run replaces the models. With
        // --output each model stays as it was, and the result lands outside the folder whose
        // entries are counted at the end.
        const auto r = run_trivane(
            {"--batch", "--goal", "90%", "--output", single.string(), models.back().string()});
        ASSERT_EQ(r.status, 0) << r.err;
        alone.push_back(testutil::read_file_bytes(single));
    }
    // All three models are simplified in place by one call with three jobs. Any state shared
    // between them would show as bytes that differ from the single runs.
    const auto r = run_trivane({"--batch", "--goal", "90%", "--jobs", "3", models[0].string(),
                                models[1].string(), models[2].string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (size_t i = 0; i < models.size(); ++i) {
        EXPECT_EQ(testutil::read_file_bytes(models[i]), alone[i]) << models[i];
        // replace_extension changes the path it is called on, so it works on a copy and the
        // model's own path stays usable.
        EXPECT_EQ(testutil::read_file_bytes(fs::path(models[i]).replace_extension(".bak")),
                  originals[i]);
        // The grid sizes are picked by position and must follow the order of the loop above. The
        // first file's text, for example, has its name and a colon, then "object 0: 288 -> ".
        EXPECT_THAT(r.out, ::testing::HasSubstr(models[i].string() + ":\nobject 0: " +
                                                std::to_string(Grid{i == 0   ? 12
                                                                    : i == 1 ? 30
                                                                             : 20}
                                                                   .faces()) +
                                                " -> "));
        EXPECT_THAT(r.out, ::testing::HasSubstr(
                               "wrote " + models[i].string() + " (previous version in " +
                               fs::path(models[i]).replace_extension(".bak").string() + ")\n"));
    }
    // Three models and three backups; no temporary of any job is left.
    EXPECT_EQ(snapshot(dir).size(), 6u);
}

TEST(ManyFiles, MistakesAreFoundBeforeAnythingRuns) {
    const fs::path dir = test_temp_dir() / "m";
    const fs::path a = put(dir / "a.fhv", Grid{4}.model());
    const fs::path b = put(dir / "b.fhv", Grid{4}.model());
    const fs::path a_lod = put(dir / "a.lod", Grid{4}.model());
    const fs::path other_a = put(dir / "sub" / "a.fhv", Grid{4}.model());
    const fs::path obj = put(dir / "c.obj", Grid{4}.obj());
    fs::create_hard_link(a, dir / "hard.fhv");
    const std::string out = (test_temp_dir() / "out").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--output", out + "/x.fhv", a.string(), b.string()}, "--output takes the result of one"},
        {{a.string(), (dir / "hard.fhv").string()}, "are the same file"},
        {{a.string(), (dir / "." / "a.fhv").string()}, "are the same file"},
        {{a.string(), b.string(), a.string()}, "is named twice"},
        {{"--output-dir", out, a.string(), other_a.string()}, "would both be written to"},
        {{a.string(), a_lod.string()},
         "would share " + (dir / "a.tmp").string() + " and " + (dir / "a.bak").string() +
             "; simplify them into a folder with --output-dir, which keeps both"},
        {{a.string(), (dir / "sub" / ".." / "a.lod").string()}, "would share"},
        {{"--output-dir", dir.string(), b.string()}, "would replace"},
        {{a.string(), obj.string()}, "name a folder for the results with --output-dir"},
        {{"--output-dir", out}, "--output-dir needs the files to simplify"},
        {{"--output-dir", out, "--output", out + "/x.fhv", a.string()}, "do not go together"},
        {{"--output-dir", "", a.string()}, "--output-dir needs a folder name"},
    };
    const auto before = snapshot(dir);
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--batch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const auto& x : args) shown += "[" + x + "] ";
        SCOPED_TRACE(shown);
        const auto r = run_trivane(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err_lines().size(), 1u) << r.err;
        EXPECT_THAT(r.err, ::testing::HasSubstr(c.message));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(dir), before);
        EXPECT_FALSE(fs::exists(out));
    }
    const auto r = run_trivane({a.string(), b.string()}, {{"DISPLAY", ""}});
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, ::testing::HasSubstr("the options dialog takes one model file"));
}

// Two runs started together on one model: one holds it from its start to its end, the other is
// refused at once; the model ends as the result of the one that ran, the backup holds the
// original.
TEST(TwoRuns, StartedTogetherOnOneModelNeverLoseTheOriginal) {
    const Grid g{300};  // long enough a run that the second starts while the first holds it
    const std::vector<uint8_t> original = g.model();
    const fs::path dir = test_temp_dir() / "models";
    const fs::path model = put(dir / "ship.fhv", original);

    // Both programs are started before either is waited for; waiting in between would run them one
    // after the other, and both would succeed. The different goals make it possible to tell from
    // the model which run wrote it.
    const testutil::StartedProgram half = testutil::start_program(
        {TRIVANE_EXE, "--batch", "--goal", "50%", model.string()}, {}, ".half");
    const testutil::StartedProgram most = testutil::start_program(
        {TRIVANE_EXE, "--batch", "--goal", "90%", model.string()}, {}, ".most");
    const testutil::ProgramResult r_half = testutil::wait_for(half);
    const testutil::ProgramResult r_most = testutil::wait_for(most);

    // Exactly one run must succeed with 0 and the other be refused with 1. Two successes would add
    // up to 0 and two refusals to 2. Which of them wins is left open, so the checks below work
    // with either.
    ASSERT_EQ(r_half.status + r_most.status, 1) << r_half.err << r_most.err;
    const bool half_ran = r_half.status == 0;
    const testutil::ProgramResult& ran = half_ran ? r_half : r_most;
    const testutil::ProgramResult& refused = half_ran ? r_most : r_half;
    EXPECT_EQ(refused.err, "trivane: Can't read modelfile!! " + model.string() +
                               " is being simplified by another run\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(ran.err, "");
    // If the second run had also gone ahead, it would have taken the first result as its backup
    // and the original would be gone.
    EXPECT_EQ(testutil::read_file_bytes(dir / "ship.bak"), original);
    // Removing 50% of 180000 faces leaves 90000, and removing 90% leaves 18000, so the count
    // belongs to the run that reported success.
    EXPECT_THAT(read_back(model).second, ReachedTarget(half_ran ? g.faces() / 2 : g.faces() / 10));
    // Only the model and its backup remain, so whatever keeps the second run out leaves no file in
    // this folder.
    EXPECT_EQ(snapshot(dir).size(), 2u);
}

}  // namespace
}  // namespace trivane
