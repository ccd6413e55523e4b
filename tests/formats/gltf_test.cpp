// glTF in and out: the document kept whole, every attribute value as read where nothing changed,
// what a simplified object keeps and loses, the files beside a result, and the refusal of
// malformed files. The files written here are left in gltf-written/ of the build folder, where
// CI runs the Khronos validator over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fhv_builder.h"
#include "format_samples.h"
#include "gltf_fixtures.h"
#include "mesh_formats.h"
#include "run_program.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::GltfBuilder;
using testutil::GltfForm;
using testutil::Json;
using testutil::load_gltf;
using testutil::LoadedGltf;

size_t count_lines(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
}

GltfBuilder everything() {
    GltfBuilder b;
    testutil::add_uv_sphere(b, 6, 8);
    testutil::add_hard_cube(b);
    testutil::add_two_primitives(b, 3);
    testutil::add_skinned_strip(b, 4);
    testutil::add_morph_grid(b, 4);
    // What no object holds, for the writer to pass through: a camera, a light, material and
    // texture extensions, extras on a node and a scene.
    Json& j = b.json();
    j["cameras"] = {{{"type", "perspective"},
                     {"perspective", {{"yfov", 0.8}, {"znear", 0.1}, {"zfar", 100.0}}},
                     {"name", "view"}}};
    j["nodes"].push_back({{"camera", 0}, {"translation", {0, 1, 5}}, {"extras", {{"tag", 7}}}});
    j["scenes"][0]["nodes"].push_back(j["nodes"].size() - 1);
    j["scenes"][0]["extras"] = {{"title", "test scene"}};
    j["extensionsUsed"] = {"KHR_lights_punctual", "KHR_materials_emissive_strength",
                           "KHR_texture_transform"};
    j["extensions"] = {
        {"KHR_lights_punctual",
         {{"lights", {{{"type", "point"}, {"intensity", 3.0}, {"color", {1, 0.9, 0.8}}}}}}}};
    j["materials"][0]["extensions"] = {
        {"KHR_materials_emissive_strength", {{"emissiveStrength", 2.5}}}};
    j["materials"][0]["emissiveFactor"] = {1.0, 0.5, 0.0};
    j["materials"][0]["pbrMetallicRoughness"]["baseColorTexture"]["extensions"] = {
        {"KHR_texture_transform", {{"scale", {2.0, 2.0}}}}};
    return b;
}

// Every attribute, target and index value of every primitive, by mesh, primitive and name.
std::map<std::string, std::vector<double>> geometry_of(const LoadedGltf& g) {
    std::map<std::string, std::vector<double>> out;
    const Json& meshes = g.json["meshes"];
    for (size_t m = 0; m < meshes.size(); ++m)
        for (size_t p = 0; p < meshes[m]["primitives"].size(); ++p) {
            const Json& prim = meshes[m]["primitives"][p];
            const std::string key = std::to_string(m) + "/" + std::to_string(p) + "/";
            for (const auto& [name, a] : prim["attributes"].items())
                out[key + name] = g.values(a.get<int>());
            if (prim.contains("indices"))
                out[key + "indices"] = g.values(prim["indices"].get<int>());
            for (size_t t = 0; t < prim.value("targets", Json::array()).size(); ++t)
                for (const auto& [name, a] : prim["targets"][t].items())
                    out[key + "target" + std::to_string(t) + name] = g.values(a.get<int>());
        }
    return out;
}

// The bytes of every image, wherever the document holds them.
std::vector<std::vector<uint8_t>> images_of(const LoadedGltf& g, const fs::path& folder) {
    std::vector<std::vector<uint8_t>> out;
    for (const Json& image : g.json.value("images", Json::array())) {
        if (image.contains("bufferView")) {
            const Json& v = g.json["bufferViews"][image["bufferView"].get<int>()];
            const std::vector<uint8_t>& b = g.buffers.at(v["buffer"]);
            const size_t at = v.value("byteOffset", size_t{0});
            out.emplace_back(b.begin() + static_cast<long>(at),
                             b.begin() + static_cast<long>(at + v["byteLength"].get<size_t>()));
        } else if (const std::string uri = image["uri"]; uri.rfind("data:", 0) == 0) {
            out.push_back(testutil::base64_decoded(uri.substr(uri.find(',') + 1)));
        } else {
            out.push_back(testutil::read_file_bytes(folder / uri));
        }
    }
    return out;
}

// The document without what a rewrite may renumber or re-encode; the accessors of skins and
// animations by their values.
Json without_storage(const LoadedGltf& g) {
    Json j = g.json;
    for (Json& skin : j["skins"])
        skin["inverseBindMatrices"] = g.values(skin["inverseBindMatrices"].get<int>());
    for (Json& animation : j["animations"])
        for (Json& sampler : animation["samplers"])
            for (const char* key : {"input", "output"})
                sampler[key] = g.values(sampler[key].get<int>());
    for (const char* key : {"accessors", "bufferViews", "buffers", "images"}) j.erase(key);
    for (Json& mesh : j["meshes"])
        for (Json& prim : mesh["primitives"]) {
            prim.erase("attributes");
            prim.erase("indices");
            prim.erase("targets");
        }
    return j;
}

TEST(Gltf, UnchangedDocumentIsWrittenAsRead) {
    // Every way a document holds its buffer, written both ways.
    const fs::path dir = testutil::gltf_written_dir("Unchanged");
    struct Case {
        GltfForm form;
        const char* input;
        const char* output;
    };
    for (const Case c : {Case{GltfForm::Files, "files.gltf", "files-out.gltf"},
                         Case{GltfForm::DataUris, "embedded.gltf", "embedded-out.glb"},
                         Case{GltfForm::Binary, "binary.glb", "binary-out.gltf"}}) {
        SCOPED_TRACE(c.input);
        GltfBuilder b = everything();
        const fs::path in = b.write(dir / "in", c.input, c.form);
        Scene scene;
        std::vector<std::string> notes;
        std::string error;
        ASSERT_TRUE(read_mesh_file(in.string(), scene, &notes, &error)) << error;
        EXPECT_EQ(scene.object_count, 6u);  // sphere, cube, two halves, strip, bump
        EXPECT_EQ(scene.object_names[2], "mesh 'halves' primitive 0");
        settle_attributes(scene, &notes);
        const fs::path out = dir / c.output;
        ASSERT_TRUE(write_mesh_file(out.string(), scene, output_format_for(out.string()), &error))
            << error;
        const LoadedGltf before = load_gltf(in), after = load_gltf(out);
        EXPECT_EQ(without_storage(after), without_storage(before));
        EXPECT_EQ(geometry_of(after), geometry_of(before));
        EXPECT_EQ(images_of(after, dir), images_of(before, in.parent_path()));
        // Nothing was dropped, so nothing was said.
        EXPECT_TRUE(notes.empty()) << notes[0];
    }
}

TEST(Gltf, WeldsPositionsForConnectivityAndKeepsWedges) {
    GltfBuilder b;
    testutil::add_uv_sphere(b, 6, 8);
    testutil::add_hard_cube(b);
    const fs::path in = b.write(testutil::test_temp_dir(), "weld.glb", GltfForm::Binary);
    Scene scene;
    std::string error;
    ASSERT_TRUE(read_mesh_file(in.string(), scene, nullptr, &error)) << error;
    // The sphere: its seam and poles closed up, so that no edge is a border.
    const Model& sphere = scene.models[0];
    EXPECT_EQ(sphere.valid_vertex_count, 5 * 8 + 2);
    EXPECT_EQ(scene.attributes[0].wedge_count(), 7 * 9);
    for (int32_t p = 0; p < sphere.edge_slots(); ++p)
        EXPECT_EQ(sphere.face_count(Model::listed_edge(p)), 2) << "edge " << p;
    // The cube: eight corners, each with the three wedges of its faces' normals.
    const Model& cube = scene.models[1];
    const ObjectAttributes& a = scene.attributes[1];
    EXPECT_EQ(cube.valid_vertex_count, 8);
    ASSERT_EQ(a.wedge_count(), 24);
    std::vector<std::set<std::vector<float>>> normals(8);
    const AttributeChannel* n = a.find(AttributeKind::Normal);
    ASSERT_NE(n, nullptr);
    for (int32_t w = 0; w < 24; ++w)
        normals[a.wedge_vertex[w]].insert(std::vector<float>(n->at(w), n->at(w) + 3));
    for (const auto& set : normals) EXPECT_EQ(set.size(), 3u);
    EXPECT_EQ(a.channels.front().stored.type, StoredType::Float);
}

TEST(Gltf, PrimitiveModesAndExtensions) {
    // Strips and fans become triangles; points, lines and compressed geometry stay as read.
    GltfBuilder b;
    const int p = b.positions({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0});
    Json draco = {
        {"attributes", {{"POSITION", p}}},
        {"mode", 4},
        {"extensions",
         {{"KHR_draco_mesh_compression", {{"bufferView", 0}, {"attributes", {{"POSITION", 0}}}}}}}};
    b.mesh("modes", {{{"attributes", {{"POSITION", p}}}, {"mode", 5}},
                     {{"attributes", {{"POSITION", p}}}, {"mode", 6}},
                     {{"attributes", {{"POSITION", p}}}, {"mode", 0}},
                     {{"attributes", {{"POSITION", p}}}, {"mode", 1}},
                     draco});
    b.json()["extensionsUsed"] = {"KHR_draco_mesh_compression"};
    const fs::path in = b.write(testutil::test_temp_dir(), "modes.gltf", GltfForm::DataUris);
    Scene scene;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(read_mesh_file(in.string(), scene, &notes, &error)) << error;
    ASSERT_EQ(scene.object_count, 2u);
    auto corners = [&](uint32_t o) {
        std::vector<int32_t> c;
        for (FaceId f = 0; f < scene.models[o].face_slots(); ++f)
            for (int k = 0; k < 3; ++k) c.push_back(scene.attributes[o].corner_wedge[3 * f + k]);
        return c;
    };
    // The strip's every other triangle turned so that all face one way; the fan around 0.
    EXPECT_EQ(corners(0), (std::vector<int32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4}));
    EXPECT_EQ(corners(1), (std::vector<int32_t>{1, 2, 0, 2, 3, 0, 3, 4, 0}));
    const std::vector<std::string> expected = {
        "2 primitives of points or lines are kept as read, not simplified",
        "1 primitives with compressed geometry (KHR_draco_mesh_compression) are kept as read, not "
        "simplified",
        "2 triangle strips and fans are written as triangle lists where simplified"};
    for (const std::string& e : expected)
        EXPECT_NE(std::find(notes.begin(), notes.end(), e), notes.end()) << e;
}

// One damaged file per case: the reason given, and the refusal.
TEST(Gltf, MalformedDocumentsAreRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::function<void(GltfBuilder&)> damage;
        GltfForm form;
        const char* reason;
    };
    const Case cases[] = {
        {"bad JSON", [](GltfBuilder& b) { b.json()["asset"] = "oops"; }, GltfForm::DataUris,
         "asset"},
        {"accessor past its view", [](GltfBuilder& b) { b.json()["accessors"][0]["count"] = 1000; },
         GltfForm::DataUris, "accessor 0 runs past the end of buffer view 0"},
        {"view past its buffer",
         [](GltfBuilder& b) { b.json()["bufferViews"][1]["byteLength"] = 100000; },
         GltfForm::Binary, "buffer view 1 runs past the end of buffer 0"},
        {"index past the vertices",
         [](GltfBuilder& b) {
             const int i = b.indices({0, 1, 99});
             b.json()["meshes"][0]["primitives"][0]["indices"] = i;
         },
         GltfForm::Files, "index 2 is 99, but there are 63 vertices"},
        {"meshopt compression",
         [](GltfBuilder& b) { b.json()["extensionsUsed"] = {"EXT_meshopt_compression"}; },
         GltfForm::Binary, "compressed with EXT_meshopt_compression"},
        {"wrong attribute count",
         [](GltfBuilder& b) {
             b.json()["meshes"][0]["primitives"][0]["attributes"]["TEXCOORD_1"] =
                 b.vertex_data({0, 0, 1, 1}, 2);
         },
         GltfForm::Files, "TEXCOORD_1 holds 2 values for 63 vertices"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GltfBuilder b;
        testutil::add_uv_sphere(b, 6, 8);
        c.damage(b);
        const fs::path in = b.write(testutil::test_temp_dir() / "bad", "bad.gltf", c.form);
        Scene scene;
        std::string error;
        EXPECT_FALSE(read_mesh_file(in.string(), scene, nullptr, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// Damage to the files themselves: a missing or truncated buffer, a cut GLB, text that is not
// JSON. The program refuses each one (status 1) and writes nothing.
TEST(Gltf, DamagedFilesAreRefusedAndNothingIsWritten) {
    const fs::path dir = testutil::test_temp_dir() / "damaged";
    GltfBuilder b;
    testutil::add_uv_sphere(b, 6, 8);
    const fs::path files = b.write(dir, "sphere.gltf", GltfForm::Files);
    const fs::path glb = b.write(dir, "sphere.glb", GltfForm::Binary);
    std::vector<uint8_t> bytes = testutil::read_file_bytes(glb);
    struct Case {
        std::string name;
        std::function<fs::path()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"missing .bin",
         [&] {
             fs::create_directories(dir / "nobin");
             fs::copy_file(files, dir / "nobin" / "sphere.gltf",
                           fs::copy_options::overwrite_existing);
             return dir / "nobin" / "sphere.gltf";
         },
         "sphere.bin"},
        {"truncated .bin",
         [&] {
             fs::create_directories(dir / "short");
             fs::copy_file(files, dir / "short" / "sphere.gltf",
                           fs::copy_options::overwrite_existing);
             std::vector<uint8_t> bin = testutil::read_file_bytes(dir / "sphere.bin");
             bin.resize(bin.size() / 2);
             std::ofstream(dir / "short" / "sphere.bin", std::ios::binary)
                 .write(reinterpret_cast<const char*>(bin.data()), static_cast<long>(bin.size()));
             return dir / "short" / "sphere.gltf";
         },
         "sphere.bin"},
        {"GLB cut short",
         [&] {
             std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 100);
             std::ofstream(dir / "cut.glb", std::ios::binary)
                 .write(reinterpret_cast<const char*>(cut.data()), static_cast<long>(cut.size()));
             return dir / "cut.glb";
         },
         "GLB: the header announces"},
        {"not JSON",
         [&] {
             std::ofstream(dir / "text.gltf")
                 << "{\"asset\": {\"version\": \"2.0\"}, \"meshes\": [";
             return dir / "text.gltf";
         },
         "the JSON is malformed: parse error at line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = c.make();
        const fs::path out_dir = testutil::test_temp_dir() / "out";
        fs::remove_all(out_dir);
        fs::create_directories(out_dir);
        const auto r = testutil::run_trivane(
            {"--batch", "--goal", "50%", "--output", (out_dir / "x.gltf").string(), in.string()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_empty(out_dir));
    }
}

TEST(Gltf, SimplifiedObjectsKeepSkinAndMorphsAndDropWhatTheyCannotCarry) {
    const fs::path dir = testutil::gltf_written_dir("Simplified");
    GltfBuilder b = everything();
    const fs::path in = b.write(dir / "in", "all.gltf", GltfForm::Files);
    const fs::path out = dir / "all-50.gltf";
    // (The classic method, which carries no attributes but the survivors' own.)
    const auto r = testutil::run_trivane(
        {"--batch", "--goal", "50%", "--method", "classic", "--output", out.string(), in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("object 0 (mesh 'sphere' primitive 0): 80 -> 40 faces"), std::string::npos)
        << r.out;
    for (const char* kind : {"vertex normals", "texture coordinates", "vertex colours"})
        EXPECT_EQ(count_lines(r.err, std::string(kind) + " are not carried"), 1u) << r.err;
    EXPECT_EQ(r.err.find("skin joints"), std::string::npos) << r.err;

    const LoadedGltf before = load_gltf(in), after = load_gltf(out);
    // Everything around the geometry is as read, but for the sphere's untextured material.
    Json expected = without_storage(before);
    expected["materials"].push_back(expected["materials"][0]);
    expected["materials"].back()["name"] = "sphere skin (untextured)";
    expected["materials"].back()["pbrMetallicRoughness"].erase("baseColorTexture");
    expected["meshes"][0]["primitives"][0]["material"] = expected["materials"].size() - 1;
    EXPECT_EQ(without_storage(after), expected);

    const Json& meshes = after.json["meshes"];
    const Json& sphere = meshes[0]["primitives"][0];
    EXPECT_EQ(sphere["attributes"].size(), 1u);  // POSITION alone
    // The strip still follows its joints, and the bump keeps its target: each kept vertex has
    // the joints, weights and delta of a vertex as read (the survivor's), none averaged.
    auto rows = [](const std::vector<double>& v, size_t n) {
        std::set<std::vector<double>> out;
        for (size_t i = 0; i < v.size(); i += n) out.insert(std::vector<double>(&v[i], &v[i] + n));
        return out;
    };
    for (const auto& [mesh, name, n] :
         {std::tuple{3, "WEIGHTS_0", 4}, std::tuple{3, "JOINTS_0", 4}}) {
        const auto kept = rows(after.values(meshes[mesh]["primitives"][0]["attributes"][name]), n);
        const auto read = rows(
            before.values(before.json["meshes"][mesh]["primitives"][0]["attributes"][name]), n);
        EXPECT_TRUE(std::includes(read.begin(), read.end(), kept.begin(), kept.end())) << name;
    }
    const Json& bump = meshes[4]["primitives"][0];
    ASSERT_EQ(bump["targets"].size(), 1u);
    const auto deltas = rows(after.values(bump["targets"][0]["POSITION"]), 3);
    const auto read_deltas =
        rows(before.values(before.json["meshes"][4]["primitives"][0]["targets"][0]["POSITION"]), 3);
    EXPECT_TRUE(
        std::includes(read_deltas.begin(), read_deltas.end(), deltas.begin(), deltas.end()));
    EXPECT_GT(deltas.size(), 1u);
    // Nothing unused was kept: every accessor is referred to.
    EXPECT_LT(after.json["accessors"].size(), before.json["accessors"].size());

    // Objects simplified to nothing (by the classic method: the faithful one keeps a face of
    // each) leave no empty primitive or mesh behind, nor a node that shows one; the skeleton
    // and its animation stay.
    const fs::path none = dir / "all-1.glb";
    ASSERT_EQ(testutil::run_trivane({"--batch", "--goal", "1", "--method", "classic", "--output",
                                     none.string(), in.string()})
                  .status,
              0);
    const LoadedGltf empty = load_gltf(none);
    EXPECT_FALSE(empty.json.contains("meshes"));
    for (const Json& node : empty.json["nodes"]) EXPECT_FALSE(node.contains("mesh")) << node;
    EXPECT_EQ(empty.json["skins"].size(), 1u);
    EXPECT_EQ(without_storage(empty)["animations"], without_storage(before)["animations"]);
}

TEST(Gltf, ResultInAnotherFolderOpensThere) {
    const fs::path dir = testutil::gltf_written_dir("Elsewhere");
    GltfBuilder b;
    testutil::add_uv_sphere(b, 6, 8);
    b.json()["images"][0] = {{"uri", "maps/sphere%20skin.png"}};
    const fs::path in = b.write(dir / "in", "sphere.gltf", GltfForm::Files);
    fs::create_directories(dir / "in" / "maps");
    std::ofstream(dir / "in" / "maps" / "sphere skin.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(testutil::tiny_png().data()),
               static_cast<long>(testutil::tiny_png().size()));
    for (const char* goal : {"0%", "50%"}) {
        const fs::path out = dir / (std::string("out-") + goal[0]);
        const auto r = testutil::run_trivane(
            {"--batch", "--goal", goal, "--output-dir", out.string(), in.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testutil::read_file_bytes(out / "maps" / "sphere skin.png"),
                  testutil::tiny_png());
        EXPECT_TRUE(fs::exists(out / "sphere.bin"));
        Scene scene;
        std::string error;
        EXPECT_TRUE(read_mesh_file((out / "sphere.gltf").string(), scene, nullptr, &error))
            << error;
        // Only the finished files: no temporary is left beside them.
        for (const auto& e : fs::recursive_directory_iterator(out))
            EXPECT_TRUE(e.is_directory() || e.path().extension() == ".gltf" ||
                        e.path().extension() == ".bin" || e.path().extension() == ".png")
                << e.path();
    }
    // A result whose buffer would replace the input's own is refused.
    GltfBuilder c;
    testutil::add_hard_cube(c);
    const fs::path cube = c.write(dir / "same", "cube.gltf", GltfForm::Files);
    fs::rename(dir / "same" / "cube.bin", dir / "same" / "lod.bin");
    Json j = load_gltf(cube).json;
    std::ifstream(cube) >> j;
    j["buffers"][0]["uri"] = "lod.bin";
    std::ofstream(cube) << j.dump();
    const auto before = testutil::read_file_bytes(dir / "same" / "lod.bin");
    const auto r = testutil::run_trivane({"--batch", "--goal", "50%", "--output",
                                          (dir / "same" / "lod.gltf").string(), cube.string()});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("would replace a file the input refers to"), std::string::npos) << r.err;
    EXPECT_EQ(testutil::read_file_bytes(dir / "same" / "lod.bin"), before);
    EXPECT_FALSE(fs::exists(dir / "same" / "lod.gltf"));
}

// Two inputs of one call whose results share a folder and an image's name: the same bytes are
// fine, other bytes are refused for one of them rather than given to both.
TEST(Gltf, ResultsSharingAFolderDoNotShareAnImageWithOtherBytes) {
    const fs::path dir = testutil::test_temp_dir();
    auto input = [&](const std::string& folder, const std::string& name, uint8_t last) {
        GltfBuilder b;
        testutil::add_uv_sphere(b, 4, 6);
        b.json()["images"][0] = {{"uri", "skin.png"}};
        const fs::path in = b.write(dir / folder, name, GltfForm::Files);
        std::vector<uint8_t> png = testutil::tiny_png();
        png.push_back(last);  // the same picture, other bytes
        std::ofstream(dir / folder / "skin.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<long>(png.size()));
        return in.string();
    };
    const std::string a = input("a", "a.gltf", 0x82), same = input("b", "b.gltf", 0x82),
                      other = input("c", "c.gltf", 0x00);
    auto r = testutil::run_trivane(
        {"--batch", "--goal", "50%", "--output-dir", (dir / "one").string(), a, same});
    EXPECT_EQ(r.status, 0) << r.err;
    r = testutil::run_trivane(
        {"--batch", "--goal", "50%", "--output-dir", (dir / "two").string(), a, other});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(count_lines(r.err, "is needed with other contents by another result of this call"),
              1u)
        << r.err;
    // One result is complete with its own image; the other left nothing.
    EXPECT_EQ(fs::exists(dir / "two" / "a.gltf") + fs::exists(dir / "two" / "c.gltf"), 1);
}

TEST(Gltf, UnknownExtensionKeepsEveryNumber) {
    const fs::path dir = testutil::gltf_written_dir("UnknownExtension");
    GltfBuilder b;
    testutil::add_hard_cube(b);
    b.json()["extensionsUsed"] = {"EXT_made_up"};
    b.json()["extensions"] = {{"EXT_made_up", {{"accessor", 0}}}};
    const fs::path in = b.write(dir / "in", "cube.glb", GltfForm::Binary);
    const fs::path out = dir / "cube-50.glb";
    // (The classic method: the faithful one leaves a cube, all corners, as it is.)
    const auto r = testutil::run_trivane(
        {"--batch", "--goal", "50%", "--method", "classic", "--output", out.string(), in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const LoadedGltf before = load_gltf(in), after = load_gltf(out);
    // The old accessors keep their numbers and values; the new ones follow.
    ASSERT_GT(after.json["accessors"].size(), before.json["accessors"].size());
    for (size_t a = 0; a < before.json["accessors"].size(); ++a)
        EXPECT_EQ(after.values(static_cast<int>(a)), before.values(static_cast<int>(a)));
    EXPECT_EQ(after.json["extensions"], before.json["extensions"]);
}

TEST(Gltf, OtherFormatsAreWrittenAsNewDocuments) {
    const fs::path dir = testutil::gltf_written_dir("FromObj");
    const fs::path in = testutil::write_temp_file(
        "quad.obj", testutil::bytes_of("v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n"));
    for (const char* name : {"quad.gltf", "quad.glb"}) {
        const auto r = testutil::run_trivane(
            {"--batch", "--goal", "0%", "--output", (dir / name).string(), in.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const LoadedGltf g = load_gltf(dir / name);
        EXPECT_EQ(g.values(g.json["meshes"][0]["primitives"][0]["indices"]),
                  (std::vector<double>{0, 1, 2, 0, 2, 3}));
    }
}

}  // namespace
}  // namespace trivane
