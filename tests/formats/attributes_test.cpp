// Vertex attributes in OBJ and PLY: read as wedges, written back as read where nothing
// changed, materials kept through simplification, the material library beside a result written
// elsewhere, and texture coordinates turned between glTF's convention and theirs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "format_samples.h"
#include "gltf_fixtures.h"
#include "mesh_formats.h"
#include "run_program.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::bytes_of;

std::string text_of(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A cube as exporters write it: eight positions, a texture seam, a normal per side, two
// materials.
const char* kCubeObj =
    "mtllib cube.mtl\n"
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "vn 0 0 -1\nvn 0 0 1\nvn 0 -1 0\nvn 1 0 0\nvn 0 1 0\nvn -1 0 0\n"
    "usemtl wood\n"
    "f 1/1/1 4/4/1 3/3/1 2/2/1\nf 5/1/2 6/2/2 7/3/2 8/4/2\nf 1/1/3 2/2/3 6/3/3 5/4/3\n"
    "usemtl metal\n"
    "f 2/1/4 3/2/4 7/3/4 6/4/4\nf 3/1/5 4/2/5 8/3/5 7/4/5\nf 4/1/6 1/2/6 5/3/6 8/4/6\n";

TEST(Attributes, ObjKeepsItsWedgesAndMaterialsAsRead) {
    const fs::path in = testutil::write_temp_file("cube.obj", bytes_of(kCubeObj));
    Scene scene;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(read_mesh_file(in.string(), scene, &notes, &error)) << error;
    ASSERT_EQ(scene.attributes.size(), 1u);
    const ObjectAttributes& a = scene.attributes[0];
    EXPECT_EQ(scene.models[0].valid_vertex_count, 8);
    EXPECT_EQ(a.wedge_count(), 24);  // each corner of the cube on three sides
    ASSERT_EQ(a.groups.size(), 2u);
    EXPECT_EQ(a.group_of(0), 0u);
    EXPECT_EQ(a.group_of(11), 1u);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "6 polygons with more than three corners were split into triangle fans"}));
    // Written back: the same values and references, the fans as triangles.
    const fs::path out = in.parent_path() / "cube-out.obj";
    ASSERT_TRUE(write_mesh_file(out.string(), scene, MeshFormat::Obj, &error)) << error;
    const std::string written = text_of(out);
    // (The texture coordinate lines come in the order the faces first use them.)
    for (const char* line : {"mtllib cube.mtl\n", "usemtl wood\nf 1/1/1 4/2/1 3/3/1\n",
                             "usemtl metal\nf 2/1/4 3/4/4 7/3/4\n", "vn -1 0 0\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
    Scene again;
    ASSERT_TRUE(read_mesh_file(out.string(), again, nullptr, &error)) << error;
    const ObjectAttributes& b = again.attributes[0];
    EXPECT_EQ(b.wedge_vertex, a.wedge_vertex);
    EXPECT_EQ(b.corner_wedge, a.corner_wedge);
    ASSERT_EQ(b.channels.size(), a.channels.size());
    for (size_t c = 0; c < a.channels.size(); ++c)
        EXPECT_EQ(b.channels[c].values, a.channels[c].values) << c;
}

TEST(Attributes, SimplifiedObjKeepsEachFacesMaterialAndItsLibrary) {
    const fs::path dir = testutil::test_temp_dir();
    const fs::path in = dir / "in" / "cube.obj";
    fs::create_directories(dir / "in" / "maps");
    std::ofstream(in) << kCubeObj;
    std::ofstream(dir / "in" / "cube.mtl")
        << "newmtl wood\nKd 0.6 0.4 0.2\nmap_Kd -s 1 1 1 maps/wood.png\n"
           "newmtl metal\nKd 0.8 0.8 0.8\nbump maps/dents.png\nmap_Ks ../outside.png\n";
    std::ofstream(dir / "in" / "maps" / "wood.png") << "wood";
    std::ofstream(dir / "in" / "maps" / "dents.png") << "dents";
    const fs::path out = dir / "out";
    // (The classic method: the faithful one leaves a cube, all corners, as it is.)
    const auto r = testutil::run_trivane({"--batch", "--goal", "50%", "--method", "classic",
                                          "--output-dir", out.string(), in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* kind : {"texture coordinates", "vertex normals"})
        EXPECT_NE(r.err.find(std::string(kind) + " are not carried through simplification"),
                  std::string::npos)
            << r.err;
    // The library and the maps beside it; what lies outside the OBJ's folder stays there.
    EXPECT_EQ(text_of(out / "cube.mtl"), text_of(dir / "in" / "cube.mtl"));
    EXPECT_EQ(text_of(out / "maps" / "wood.png"), "wood");
    EXPECT_EQ(text_of(out / "maps" / "dents.png"), "dents");
    EXPECT_FALSE(fs::exists(dir / "outside.png"));
    // Every face kept the material it was read with.
    Scene scene;
    std::string error;
    ASSERT_TRUE(read_mesh_file((out / "cube.obj").string(), scene, nullptr, &error)) << error;
    const std::string written = text_of(out / "cube.obj");
    EXPECT_NE(written.find("usemtl wood"), std::string::npos) << written;
    EXPECT_NE(written.find("usemtl metal"), std::string::npos) << written;
    EXPECT_EQ(written.find("vt "), std::string::npos) << written;
}

TEST(Attributes, PlyPropertiesReadAndWrittenUnderTheirNames) {
    // Normals, byte colours with alpha and texture coordinates; a free-text header line as old
    // exporters wrote it; a lone property that is no whole attribute.
    const std::string header =
        "ply\nformat ascii 1.0\nCreated by Blender3D 247 - www.blender.org, source file: \n"
        "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "property float nx\nproperty float ny\nproperty float nz\nproperty uchar red\n"
        "property uchar green\nproperty uchar blue\nproperty uchar alpha\nproperty float u\n"
        "property float v\nproperty float quality\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n";
    const std::string body =
        "0 0 0 0 0 1 255 0 0 255 0 0 7\n1 0 0 0 0 1 0 255 0 128 1 0 7\n"
        "0 1 0 0 0 1 0 0 255 0 0 1 7\n3 0 1 2\n";
    const fs::path in = testutil::write_temp_file("tri.ply", bytes_of(header + body));
    Scene scene;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(read_mesh_file(in.string(), scene, &notes, &error)) << error;
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "vertex properties quality are not carried; dropped",
                         "1 header line without a PLY keyword (the first: line 3, 'Created') "
                         "skipped, as other readers skip them"}));
    const ObjectAttributes& a = scene.attributes.at(0);
    const AttributeChannel* colour = a.find(AttributeKind::Color);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->components, 4);
    EXPECT_FLOAT_EQ(colour->at(1)[3], 128.0f / 255.0f);
    ASSERT_NE(a.find(AttributeKind::TexCoord), nullptr);
    for (const MeshFormat format : {MeshFormat::PlyAscii, MeshFormat::PlyBinary}) {
        const fs::path out = in.parent_path() / "tri-out.ply";
        ASSERT_TRUE(write_mesh_file(out.string(), scene, format, &error)) << error;
        Scene again;
        ASSERT_TRUE(read_mesh_file(out.string(), again, nullptr, &error)) << error;
        ASSERT_EQ(again.attributes.at(0).channels.size(), 3u);
        for (size_t c = 0; c < 3; ++c) {
            EXPECT_EQ(again.attributes[0].channels[c].name, a.channels[c].name);
            EXPECT_EQ(again.attributes[0].channels[c].values, a.channels[c].values);
        }
        if (format == MeshFormat::PlyAscii) {
            EXPECT_NE(text_of(out).find("0 0 0 0 0 1 255 0 0 255 0 0\n"), std::string::npos)
                << text_of(out);
        }
    }
}

TEST(Attributes, TextureCoordinatesTurnBetweenGltfAndObj) {
    // glTF puts v = 0 at the top of the image, OBJ and PLY at the bottom.
    testutil::GltfBuilder b;
    testutil::add_uv_sphere(b, 4, 6);
    const fs::path dir = testutil::gltf_written_dir("Turned");
    const fs::path gltf = b.write(dir / "in", "sphere.gltf", testutil::GltfForm::DataUris);
    const auto r = testutil::run_trivane(
        {"--batch", "--goal", "0%", "--output", (dir / "sphere.obj").string(), gltf.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    Scene from_gltf, from_obj;
    std::string error;
    ASSERT_TRUE(read_mesh_file(gltf.string(), from_gltf, nullptr, &error)) << error;
    ASSERT_TRUE(read_mesh_file((dir / "sphere.obj").string(), from_obj, nullptr, &error)) << error;
    const AttributeChannel* t0 = from_gltf.attributes[0].find(AttributeKind::TexCoord);
    ASSERT_NE(t0, nullptr);
    // The same corners see the same texels, in the OBJ and in a glTF written from it again.
    auto same_texels = [&](const Scene& other, bool turned) {
        const AttributeChannel* t = other.attributes[0].find(AttributeKind::TexCoord);
        ASSERT_NE(t, nullptr);
        const ObjectAttributes &a0 = from_gltf.attributes[0], &a1 = other.attributes[0];
        ASSERT_EQ(a0.corner_wedge.size(), a1.corner_wedge.size());
        for (size_t c = 0; c < a0.corner_wedge.size(); ++c) {
            const float* x = t0->at(a0.corner_wedge[c]);
            const float* y = t->at(a1.corner_wedge[c]);
            EXPECT_FLOAT_EQ(y[0], x[0]);
            EXPECT_NEAR(y[1], turned ? 1.0f - x[1] : x[1], 1e-6) << c;
        }
    };
    same_texels(from_obj, true);
    ASSERT_EQ(testutil::run_trivane({"--batch", "--goal", "0%", "--output",
                                     (dir / "again.gltf").string(), (dir / "sphere.obj").string()})
                  .status,
              0);
    Scene again;
    ASSERT_TRUE(read_mesh_file((dir / "again.gltf").string(), again, nullptr, &error)) << error;
    same_texels(again, false);
}

// Each level of --lods settles its attributes for its own file; the next goes on with them as
// read, so that every level is the file of a run to its goal alone.
TEST(Attributes, EveryLevelOfDetailIsTheFileOfARunToItsGoalAlone) {
    testutil::GltfBuilder b;
    testutil::add_uv_sphere(b, 12, 16);
    const fs::path dir = testutil::gltf_written_dir("Levels");
    const fs::path glb = b.write(dir / "in", "sphere.glb", testutil::GltfForm::Binary);
    const auto r = testutil::run_trivane({"--batch", "--method", "classic", "--lods", "50%,10%",
                                          "--output-dir", (dir / "levels").string(), glb.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [keep, level] :
         {std::pair{"50%", "sphere.lod1.glb"}, std::pair{"10%", "sphere.lod2.glb"}}) {
        const fs::path alone = dir / (std::string("alone-") + level);
        const auto one = testutil::run_trivane({"--batch", "--method", "classic", "--keep", keep,
                                                "--output", alone.string(), glb.string()});
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(testutil::read_file_bytes(dir / "levels" / level),
                  testutil::read_file_bytes(alone))
            << level;
    }
}

}  // namespace
}  // namespace trivane
