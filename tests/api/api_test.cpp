// The library through its public header: the same bytes as the program for the same settings,
// and bad input refused with the program's reasons and exit-status classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "run_program.h"
#include "trivane/trivane.h"

namespace {

namespace fs = std::filesystem;
using trivane::testutil::read_file_bytes;
using trivane::testutil::run_trivane;
using trivane::testutil::test_temp_dir;

const fs::path kExamples = TRIVANE_EXAMPLES_DIR;

// The library's settings for the command line's.
struct Settings {
    std::vector<std::string> args;
    trivane::Options options;
};

// The program's settings and the library's, and the method that runs. The default method is
// the file's: classic for the model file, faithful for the others.
std::vector<Settings> settings_table() {
    std::vector<Settings> table;
    table.push_back({{"--goal", "90%"}, {}});
    table.back().options.goal = trivane::Goal::parse("90%");
    trivane::Options o;
    o.method = trivane::Method::Classic;
    o.goal = trivane::Goal::parse_keep("1500");
    o.preserve_quality = true;
    o.placement = trivane::Placement::EndOrMid;
    o.boundary_weight = 0;
    o.jobs = 3;
    table.push_back({{"--method", "classic", "--keep", "1500", "--preserve-quality", "--placement",
                      "end-or-mid", "--boundary-weight", "0", "--jobs", "3"},
                     o});
    o = {};
    o.method = trivane::Method::Classic;
    o.goal = trivane::Goal::keep_percent(25);
    o.quadrics = trivane::Quadrics::Vertex;
    o.area_weighting = true;
    o.pair_tolerance = 0.01;
    o.max_error = 0.5;
    o.report = true;
    table.push_back(
        {{"--method", "classic", "--keep", "25%", "--quadrics", "vertex", "--area-weighting",
          "--pair-tolerance", "0.01", "--max-error", "0.5", "--report"},
         o});
    o = {};
    o.method = trivane::Method::Faithful;
    o.goal = trivane::Goal::keep_percent(30);
    o.lock_border = true;
    o.boundary_weight = 2;
    o.area_weighting = true;
    o.report = true;
    o.jobs = 3;
    table.push_back({{"--method", "faithful", "--keep", "30%", "--lock-border", "--boundary-weight",
                      "2", "--area-weighting", "--report", "--jobs", "3"},
                     o});
    o = {};
    o.method = trivane::Method::Faithful;
    o.goal = trivane::Goal::faces(1000);
    o.max_error = 0.05;
    table.push_back({{"--method", "faithful", "--goal", "1000", "--max-error", "0.05"}, o});
    return table;
}

// The method a row runs on `input`.
trivane::Method method_on(const trivane::Options& o, const fs::path& input) {
    if (o.method != trivane::Method::Automatic) return o.method;
    return input.extension() == ".fhv" ? trivane::Method::Classic : trivane::Method::Faithful;
}

// The program's result of `input` written to `out`, for `args`.
void run_program_to(const fs::path& input, const fs::path& out,
                    const std::vector<std::string>& args) {
    std::vector<std::string> argv{"--batch"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--output", out.string(), input.string()});
    const auto r = run_trivane(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(Library, WritesTheProgramsBytesForTheSameSettings) {
    const fs::path dir = test_temp_dir();
    std::vector<std::pair<fs::path, std::string>> inputs = {
        {kExamples / "human.fhv", ".fhv"},
        {kExamples / "trefoil-knot.obj", ".obj"},
        {kExamples / "trefoil-knot.obj", ".ply"},
    };
    const fs::path gltf = fs::path(TRIVANE_SHARED_DIR) / "models/gltf/BoxTextured/BoxTextured.gltf";
    if (fs::exists(gltf)) inputs.push_back({gltf, ".glb"});
    int n = 0;
    for (const auto& [input, extension] : inputs) {
        for (const Settings& s : settings_table()) {
            SCOPED_TRACE(input.string() + " " + extension + " case " + std::to_string(n));
            const fs::path program = dir / ("program" + std::to_string(n) + extension);
            const fs::path library = dir / ("library" + std::to_string(n) + extension);
            ++n;
            run_program_to(input, program, s.args);
            trivane::Document d = trivane::Document::load(input.string());
            const trivane::Summary summary = trivane::simplify(d, s.options);
            d.save(library.string());
            EXPECT_EQ(read_file_bytes(program), read_file_bytes(library));
            ASSERT_FALSE(summary.objects.empty());
            EXPECT_EQ(summary.objects[0].error.has_value(), s.options.report);
            EXPECT_EQ(summary.method, method_on(s.options, input));
        }
    }
}

// A mesh in arrays is simplified as the same mesh read from a file: the program on a binary PLY
// of the arrays (float32 positions, as the arrays hold them) writes what the library's result of
// the arrays writes.
TEST(Library, ArraysGiveTheProgramsResult) {
    const fs::path dir = test_temp_dir();
    const trivane::Mesh knot =
        trivane::Document::load((kExamples / "trefoil-knot.obj").string()).object(0);
    trivane::Document::from_mesh(knot.view()).save((dir / "knot.ply").string());
    run_program_to(dir / "knot.ply", dir / "program.ply", {"--goal", "95%"});

    trivane::Options options;
    options.goal = trivane::Goal::remove_percent(95);
    const trivane::Result r = trivane::simplify(knot.view(), options);
    EXPECT_EQ(r.mesh.triangle_count(), static_cast<size_t>(r.summary.objects[0].faces_after));
    trivane::Document::from_mesh(r.mesh.view()).save((dir / "library.ply").string());
    EXPECT_EQ(read_file_bytes(dir / "program.ply"), read_file_bytes(dir / "library.ply"));
    // The same positions in double precision give the same result.
    const std::vector<double> doubles(knot.positions.begin(), knot.positions.end());
    trivane::MeshView view;
    view.positions_double = doubles;
    view.indices = knot.indices;
    EXPECT_EQ(trivane::simplify(view, options).mesh.positions, r.mesh.positions);
}

// --lods and --max-deviation through the library: each level the caller saves at the level
// hook is the file the program writes for it, and a bound gives the program's result.
TEST(Library, LevelsAndABoundGiveTheProgramsFiles) {
    const fs::path dir = test_temp_dir();
    struct Case {
        fs::path input;
        std::vector<std::string> args;
        trivane::Options options;
    };
    std::vector<Case> cases;
    trivane::Options o;
    o.levels = trivane::Goal::parse_levels("50%,10%,1%");
    o.report = true;
    cases.push_back({kExamples / "human.fhv", {"--lods", "50%,10%,1%", "--report"}, o});
    o = {};
    o.levels = {trivane::Goal::faces(3000), trivane::Goal::faces(600)};
    o.jobs = 3;
    cases.push_back({kExamples / "trefoil-knot.obj", {"--lods", "3000,600", "--jobs", "3"}, o});
    o = {};
    o.method = trivane::Method::Classic;
    o.levels = {trivane::Goal::keep_percent(40), trivane::Goal::keep_percent(5)};
    cases.push_back(
        {kExamples / "trefoil-knot.obj", {"--method", "classic", "--lods", "40%,5%"}, o});
    o = {};
    o.max_deviation = trivane::DeviationBound::parse("0.5%");
    cases.push_back({kExamples / "human.fhv", {"--max-deviation", "0.5%"}, o});
    o = {};
    o.method = trivane::Method::Classic;
    o.max_deviation = trivane::DeviationBound::distance(0.02);
    o.report = true;
    cases.push_back({kExamples / "trefoil-knot.obj",
                     {"--method", "classic", "--max-deviation", "0.02", "--report"},
                     o});
    // A glTF's levels carry their attributes, each level settled for itself.
    const fs::path bottle =
        fs::path(TRIVANE_SHARED_DIR) / "models/gltf/WaterBottle/WaterBottle.gltf";
    if (fs::exists(bottle)) {
        o = {};
        o.levels = trivane::Goal::parse_levels("50%,10%");
        o.report = true;
        cases.push_back({bottle, {"--lods", "50%,10%", "--report"}, o});
    }
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        SCOPED_TRACE("case " + std::to_string(n));
        const fs::path program = dir / ("program" + std::to_string(n));
        const fs::path library = dir / ("library" + std::to_string(n));
        fs::create_directories(library);
        fs::create_directories(program);
        const std::string extension = c.input.extension().string();
        const std::string stem = c.input.stem().string();
        std::vector<std::string> argv{"--batch"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        if (c.options.levels.empty())
            argv.insert(argv.end(), {"--output", (program / ("result" + extension)).string()});
        else
            argv.insert(argv.end(), {"--output-dir", program.string()});
        argv.push_back(c.input.string());
        const auto r = run_trivane(argv);
        ASSERT_EQ(r.status, 0) << r.err;

        trivane::Options options = c.options;
        size_t reached = 0;
        options.level_reached = [&](size_t level, trivane::Document& d) {
            EXPECT_EQ(level, reached++);
            d.save((library / (stem + ".lod" + std::to_string(level + 1) + extension)).string());
            return true;
        };
        trivane::Document d = trivane::Document::load(c.input.string());
        const trivane::Summary summary = trivane::simplify(d, options);
        ASSERT_EQ(summary.levels.size(), c.options.levels.size());
        EXPECT_EQ(reached, c.options.levels.size());
        if (c.options.levels.empty()) {
            d.save((library / ("result" + extension)).string());
            ASSERT_TRUE(summary.objects[0].deviation.has_value());
            EXPECT_EQ(summary.objects[0].stop, "deviation bound");
            EXPECT_GT(summary.objects[0].candidates_measured, 0);
        }
        for (const auto& level : summary.levels)
            EXPECT_EQ(level.error.has_value(), c.options.report);
        if (!c.options.levels.empty()) {
            EXPECT_EQ(summary.objects[0].faces_after, summary.levels.back().objects[0].faces_after);
        }
        // The same files (the levels' side files among them), with the same bytes.
        std::vector<std::string> files, saved;
        for (const auto& entry : fs::directory_iterator(program))
            files.push_back(entry.path().filename().string());
        for (const auto& entry : fs::directory_iterator(library))
            saved.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        std::sort(saved.begin(), saved.end());
        EXPECT_EQ(files, saved);
        EXPECT_GE(files.size(), std::max<size_t>(1, c.options.levels.size()));
        for (const std::string& name : files)
            EXPECT_EQ(read_file_bytes(program / name), read_file_bytes(library / name)) << name;
    }
}

// Arrays with levels give a mesh per level, each the program's level of the same mesh.
TEST(Library, ArraysGiveTheProgramsLevels) {
    const fs::path dir = test_temp_dir();
    const trivane::Mesh knot =
        trivane::Document::load((kExamples / "trefoil-knot.obj").string()).object(0);
    trivane::Document::from_mesh(knot.view()).save((dir / "knot.ply").string());
    const auto r = run_trivane({"--batch", "--lods", "30%,3%", (dir / "knot.ply").string()});
    ASSERT_EQ(r.status, 0) << r.err;

    trivane::Options options;
    options.levels = trivane::Goal::parse_levels("30%,3%");
    const trivane::Result result = trivane::simplify(knot.view(), options);
    ASSERT_EQ(result.levels.size(), 2u);
    EXPECT_EQ(result.levels.back().positions, result.mesh.positions);
    for (size_t level = 0; level < 2; ++level) {
        const std::string name = "knot.lod" + std::to_string(level + 1) + ".ply";
        trivane::Document::from_mesh(result.levels[level].view())
            .save((dir / ("library-" + name)).string());
        EXPECT_EQ(read_file_bytes(dir / name), read_file_bytes(dir / ("library-" + name))) << name;
    }
}

trivane::ErrorClass error_of(const std::function<void()>& call, std::string* reason = nullptr) {
    try {
        call();
    } catch (const trivane::Error& e) {
        if (reason != nullptr) *reason = e.what();
        return e.error_class();
    }
    ADD_FAILURE() << "no error";
    return trivane::ErrorClass::InternalCheck;
}

TEST(Library, RefusesBadMeshesAndSettingsWithTheirReason) {
    const std::vector<float> square = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<uint32_t> two = {0, 1, 2, 0, 2, 3};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> with_nan = {0, 0, 0, 1, 0, 0, 1, nan, 0, 0, 1, 0};
    const std::vector<uint32_t> out_of_range = {0, 1, 4};
    const std::vector<float> normals(12, 0.5f);
    struct Case {
        const char* what;
        std::function<void()> call;
        trivane::ErrorClass expected;
        const char* reason;
    };
    auto mesh = [&](std::span<const float> p, std::span<const uint32_t> i) {
        trivane::MeshView v;
        v.positions = p;
        v.indices = i;
        return v;
    };
    auto simplify = [](trivane::MeshView v, trivane::Options o = {}) {
        return [v, o] { trivane::simplify(v, o); };
    };
    trivane::Options nan_error;
    nan_error.max_error = std::nan("");
    trivane::Options classic_locked;
    classic_locked.method = trivane::Method::Classic;
    classic_locked.lock_border = true;
    trivane::Options placed;  // arrays go to the faithful method, which places by itself
    placed.placement = trivane::Placement::Line;
    trivane::Options mixed_levels;
    mixed_levels.levels = {trivane::Goal::faces(100), trivane::Goal::keep_percent(10)};
    trivane::Options levels_and_bound;
    levels_and_bound.levels = trivane::Goal::parse_levels("50%,10%");
    levels_and_bound.max_deviation = trivane::DeviationBound::percent_of_diagonal(1);
    trivane::Options negative_bound;
    negative_bound.method = trivane::Method::Classic;
    negative_bound.max_deviation = trivane::DeviationBound::distance(-1);
    trivane::MeshView short_normals = mesh(square, two);
    short_normals.attributes.push_back(
        {trivane::VertexAttribute::Normal, 0, 3, "", std::span(normals).first(9)});
    const std::vector<Case> cases = {
        {"a partial vertex", simplify(mesh(std::span(square).first(10), two)),
         trivane::ErrorClass::Usage, "not three per vertex"},
        {"an index out of range", simplify(mesh(square, out_of_range)), trivane::ErrorClass::Usage,
         "refers to vertex 4"},
        {"a NaN position", simplify(mesh(with_nan, two)), trivane::ErrorClass::Usage,
         "not a finite float32"},
        {"no triangles", simplify(mesh(square, {})), trivane::ErrorClass::Usage, "no triangles"},
        {"too few normals", simplify(short_normals), trivane::ErrorClass::Usage,
         "not 3 for each of the 4"},
        {"a NaN setting", simplify(mesh(square, two), nan_error), trivane::ErrorClass::Usage,
         "max_error must be a finite number"},
        {"lock_border with the classic method", simplify(mesh(square, two), classic_locked),
         trivane::ErrorClass::Usage, "--lock-border is a setting of the faithful method"},
        {"placement with the faithful method", simplify(mesh(square, two), placed),
         trivane::ErrorClass::Usage, "--placement applies to the classic method only"},
        {"a goal the program refuses", [] { trivane::Goal::parse("1e3"); },
         trivane::ErrorClass::Usage, "would be read as the count 1"},
        {"a keep the program refuses", [] { trivane::Goal::parse_keep("-5"); },
         trivane::ErrorClass::Usage, "--keep needs a whole number"},
        {"levels of two kinds", [] { trivane::Goal::parse_levels("50%,10"); },
         trivane::ErrorClass::Usage, "all percentages or all counts, not \"50%,10\""},
        {"levels that grow", [] { trivane::Goal::parse_levels("10%,50%"); },
         trivane::ErrorClass::Usage, "keeps less than the one before"},
        {"a level the program refuses", [] { trivane::Goal::parse_levels("50%,ten"); },
         trivane::ErrorClass::Usage, "--lods level needs a whole number"},
        {"levels given of two kinds", simplify(mesh(square, two), mixed_levels),
         trivane::ErrorClass::Usage, "all percentages or all counts, not \"100,10%\""},
        {"levels with a bound", simplify(mesh(square, two), levels_and_bound),
         trivane::ErrorClass::Usage, "--lods and --max-deviation do not go together"},
        {"a bound the program refuses", [] { trivane::DeviationBound::parse("1e-3"); },
         trivane::ErrorClass::Usage, "--max-deviation needs a distance"},
        {"a negative bound", simplify(mesh(square, two), negative_bound),
         trivane::ErrorClass::Usage, "max_deviation must be a finite distance"},
        {"a missing file", [] { trivane::Document::load("no/such/file.fhv"); },
         trivane::ErrorClass::ReadFailed, "no/such/file.fhv"},
        {"an unknown output format",
         [&] { trivane::Document::from_mesh(mesh(square, two)).save("result.xyz"); },
         trivane::ErrorClass::Usage, "cannot tell the format"},
        {"an output in a missing folder",
         [&] {
             trivane::Document::from_mesh(mesh(square, two))
                 .save((test_temp_dir() / "missing" / "r.ply").string());
         },
         trivane::ErrorClass::WriteFailed, "missing"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(error_of(c.call, &reason), c.expected) << c.what;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    }
}

TEST(Library, ProgressCanStopTheCallAndTheDocumentIsThenRefused) {
    trivane::Document d = trivane::Document::load((kExamples / "human.fhv").string());
    trivane::Options options;
    options.goal = trivane::Goal::remove_percent(99);
    int calls = 0;
    options.progress = [&](const trivane::Progress& p) {
        EXPECT_GT(p.faces_total, 0);
        return ++calls < 2;
    };
    trivane::Error error(trivane::ErrorClass::Usage, "");
    try {
        trivane::simplify(d, options);
        FAIL() << "not stopped";
    } catch (const trivane::Error& e) {
        error = e;
    }
    EXPECT_EQ(error.error_class(), trivane::ErrorClass::Cancelled);
    EXPECT_EQ(error.exit_status(), 130);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(error_of([&] { d.save((test_temp_dir() / "partial.fhv").string()); }),
              trivane::ErrorClass::Usage);
    EXPECT_FALSE(fs::exists(test_temp_dir() / "partial.fhv"));
}

// A level hook may stop the call, and may not simplify the document it is handed.
TEST(Library, ALevelHookCanStopTheCallButNotSimplifyAgain) {
    trivane::Options options;
    options.levels = trivane::Goal::parse_levels("50%,10%");
    int reached = 0;
    options.level_reached = [&](size_t, trivane::Document&) { return ++reached < 1; };
    trivane::Document stopped = trivane::Document::load((kExamples / "human.fhv").string());
    EXPECT_EQ(error_of([&] { trivane::simplify(stopped, options); }),
              trivane::ErrorClass::Cancelled);
    EXPECT_EQ(reached, 1);

    std::string reason;
    options.level_reached = [&](size_t, trivane::Document& d) {
        EXPECT_EQ(error_of([&] { trivane::simplify(d, trivane::Options{}); }, &reason),
                  trivane::ErrorClass::Usage);
        return true;
    };
    trivane::Document again = trivane::Document::load((kExamples / "human.fhv").string());
    const trivane::Summary summary = trivane::simplify(again, options);
    EXPECT_NE(reason.find("is being simplified"), std::string::npos) << reason;
    EXPECT_EQ(summary.levels.size(), 2u);
}

}  // namespace
