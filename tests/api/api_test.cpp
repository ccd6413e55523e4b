// The library through its public header: the same bytes as the program for the same settings,
// and bad input refused with the program's reasons and exit-status classes.
#include <gtest/gtest.h>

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

}  // namespace
