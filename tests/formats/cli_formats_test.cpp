// The program on OBJ, PLY, STL and OFF files: --output is required, its extension picks the
// format, the reader's notes are printed once, and a foreign file is never replaced.
#include <gtest/gtest.h>
#include <tiny_obj_loader.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "format_samples.h"
#include "mesh_formats.h"
#include "run_program.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::bytes_of;
using testutil::run_trivane;

// An n x n grid of quads in the plane z = 0, each quad one OBJ polygon, with normals.
std::string grid_obj(int n) {
    std::string s = "vn 0 0 1\n";
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            s += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x + 1;
            s += "f " + std::to_string(a) + "//1 " + std::to_string(a + 1) + "//1 " +
                 std::to_string(a + n + 2) + "//1 " + std::to_string(a + n + 1) + "//1\n";
        }
    return s;
}

size_t count_lines_with(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

TEST(FormatsCli, ForeignInputNeedsAnOutputWithAKnownExtension) {
    const fs::path in = testutil::write_temp_file("scan.obj", bytes_of(grid_obj(4)));
    const auto before = testutil::snapshot(in.parent_path());

    auto r = run_trivane({"--batch", "--goal", "50%", in.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "trivane: " + in.string() +
                  ": OBJ files are never replaced in place; name the result with --output\n");

    r = run_trivane({"--batch", in.string(), "--output", (in.parent_path() / "out.mesh").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot tell the format of"), std::string::npos) << r.err;
    // Nothing was written, moved or kept as backup.
    EXPECT_EQ(testutil::snapshot(in.parent_path()), before);
}

struct OutputCase {
    const char* extension;
    MeshFormat written;
};

class FormatsCliOutput : public testing::TestWithParam<OutputCase> {};

// OBJ quads in, every format out: the extension picks it, the notes come once each.
TEST_P(FormatsCliOutput, SimplifiesIntoTheNamedFormat) {
    const fs::path in = testutil::write_temp_file("grid.obj", bytes_of(grid_obj(8)));
    const fs::path out = in.parent_path() / (std::string("grid-lod") + GetParam().extension);
    const auto r = run_trivane({"--batch", "--goal", "75%", in.string(), "--output", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // "object 0: 128 -> 32 faces in <seconds> s (target reached)", then the name written.
    EXPECT_EQ(r.out.rfind("object 0: 128 -> 32 faces in ", 0), 0u) << r.out;
    const std::string tail = " s (target reached)\nwrote " + out.string() + "\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    // The normals come through the simplification.
    EXPECT_EQ(count_lines_with(r.err, "trivane: note: "), 1u) << r.err;
    EXPECT_EQ(count_lines_with(r.err, "64 polygons with more than three corners"), 1u) << r.err;

    EXPECT_EQ(detect_file_format(out.string()), GetParam().written);
    Scene scene;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(read_mesh_file(out.string(), scene, &notes, &error)) << error;
    EXPECT_EQ(scene.models[0].valid_face_count, 32);
    if (GetParam().written == MeshFormat::Obj || GetParam().written == MeshFormat::PlyBinary) {
        ASSERT_NE(scene.attributes_of(0), nullptr);
        EXPECT_NE(scene.attributes_of(0)->find(AttributeKind::Normal), nullptr);
    }
    // The input is as it was, with no backup beside it.
    EXPECT_EQ(testutil::slurp(in), grid_obj(8));
    EXPECT_FALSE(fs::exists(in.parent_path() / "grid.bak"));
}

INSTANTIATE_TEST_SUITE_P(Extensions, FormatsCliOutput,
                         testing::Values(OutputCase{".obj", MeshFormat::Obj},
                                         OutputCase{".ply", MeshFormat::PlyBinary},
                                         OutputCase{".STL", MeshFormat::StlBinary},
                                         OutputCase{".off", MeshFormat::Off},
                                         OutputCase{".fhv", MeshFormat::Model}),
                         [](const testing::TestParamInfo<OutputCase>& info) {
                             return std::string(info.param.extension + 1);
                         });

// A PLY or STL input keeps its flavour in an output of the same kind; a model file may be
// written as a foreign one.
TEST(FormatsCli, FlavourAndModelInput) {
    const fs::path ply =
        testutil::write_temp_file("in.ply", testutil::sample_bytes(MeshFormat::PlyAscii));
    const fs::path out = ply.parent_path() / "out.ply";
    auto r = run_trivane({"--batch", "--goal", "0%", ply.string(), "--output", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(detect_file_format(out.string()), MeshFormat::PlyAscii);

    testutil::FhvBuilder b;
    b.add_object(2).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).face(0, 1, 2);
    const fs::path model = testutil::write_temp_file("m.fhv", b.bytes());
    const fs::path stl = model.parent_path() / "m.stl";
    r = run_trivane({"--batch", "--goal", "0%", model.string(), "--output", stl.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(stl), 84u + 50u);
}

TEST(FormatsCli, BadInputIsAReadFailureAndWritesNothing) {
    const fs::path in = testutil::write_temp_file(
        "broken.ply",
        bytes_of(testutil::ply_header("ascii", 3, 1) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 5\n"));
    const fs::path out = in.parent_path() / "out.obj";
    const auto r = run_trivane({"--batch", in.string(), "--output", out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "trivane: Can't read modelfile!! " + in.string() +
                         ": ASCII PLY: face 1 refers to vertex 5, but there are 3 vertices\n");
    EXPECT_FALSE(fs::exists(out));
}

// The real scan to 1% of its faces; the result opens in tinyobjloader itself without a
// warning, and the PLY result in the PLY reader.
TEST(FormatsCli, BunnyToOnePercent) {
    const fs::path bunny = fs::path(TRIVANE_SHARED_DIR) / "models" / "bunny-69k.obj";
    if (!fs::exists(bunny)) GTEST_SKIP() << bunny << " is not there";
    const fs::path dir = testutil::test_temp_dir();
    // 1% of 69451 faces keeps 695, or one fewer where the last contraction takes two.
    size_t faces = 0;
    for (const char* name : {"out.obj", "out.ply"}) {
        const auto r = run_trivane(
            {"--batch", "--goal", "99%", bunny.string(), "--output", (dir / name).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.substr(0, 19), "object 0: 69451 -> ") << r.out;
        faces = std::stoul(r.out.substr(19));
        EXPECT_GE(faces, 694u) << r.out;
        EXPECT_LE(faces, 695u) << r.out;
    }
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    ASSERT_TRUE(tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err,
                                 (dir / "out.obj").string().c_str(), nullptr, false));
    EXPECT_EQ(warn, "");
    EXPECT_EQ(err, "");
    ASSERT_EQ(shapes.size(), 1u);
    EXPECT_EQ(shapes[0].mesh.num_face_vertices.size(), faces);
    const size_t vertices = attrib.vertices.size() / 3;
    for (const tinyobj::index_t& i : shapes[0].mesh.indices) {
        ASSERT_GE(i.vertex_index, 0);
        ASSERT_LT(static_cast<size_t>(i.vertex_index), vertices);
    }

    Scene ply;
    std::vector<std::string> notes;
    ASSERT_TRUE(read_mesh_file((dir / "out.ply").string(), ply, &notes, &err)) << err;
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(static_cast<size_t>(ply.models[0].valid_face_count), faces);
    EXPECT_EQ(static_cast<size_t>(ply.models[0].vertex_slots()), vertices);
}

}  // namespace
}  // namespace trivane
