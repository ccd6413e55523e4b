// Reading, writing and round trips of the foreign mesh formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "format_samples.h"
#include "mesh_formats.h"
#include "model_io.h"
#include "tasks.h"

namespace trivane {
namespace {

using testutil::bytes_of;
using testutil::SampleMesh;

// Checks how foreign meshes are recognised, read into a Scene and written out again, mostly on
// bytes held in memory. read() and write() wrap the library calls and turn unexpected failures
// into test failures. The EveryFormat tests run the same checks for each entry of kForeign; the
// others pin down exact output, notes, error texts, welding and threaded reading. Comparisons go
// through the testutil helpers, which flatten a Scene to float32 arrays.
bool read(const std::vector<uint8_t>& bytes, MeshFormat format, Scene& scene,
          std::vector<std::string>* notes = nullptr, std::string* error = nullptr) {
    std::string local;
    const bool ok = read_mesh_bytes(bytes.data(), bytes.size(), format, scene, notes,
                                    error != nullptr ? error : &local);
    // Without an error string the caller expects success, so the failure and its message are
    // recorded here. A test that expects a refusal must pass `error`, or it fails even though
    // read() correctly returns false.
    if (!ok && error == nullptr) ADD_FAILURE() << "read failed: " << local;
    return ok;
}

// The sink has no practical limit, so a failure here comes from the writer. EXPECT_TRUE does not
// stop the test: after a failure the caller still gets the bytes written so far.
std::vector<uint8_t> write(Scene& scene, MeshFormat format) {
    testutil::MemorySink sink;
    std::string error;
    EXPECT_TRUE(write_mesh(scene, format, sink, &error)) << error;
    return sink.bytes;
}

// The path is just a name handed to the detector; no such file is created. `name` labels the
// failing case.
struct DetectCase {
    const char* name;
    std::string path;
    std::vector<uint8_t> bytes;
    MeshFormat expected;
};

TEST(MeshFormatDetection, FromContentAndExtension) {
    const SampleMesh m;
    // The magic alone, with no header or records after it: that much must be enough to recognise a
    // model file.
    const std::vector<uint8_t> magic(kModelMagic, kModelMagic + sizeof(kModelMagic));
    // Several cases pit content against name: a PLY is found under "scan.dat" or with no extension
    // at all, while the lone "v" line is paired with an OBJ name. "A.OBJ" and "part.STL" require
    // extensions to match in either letter case. Content that fits nothing gives Model rather than
    // Unknown, which leaves the error message to the model reader.
    const std::vector<DetectCase> cases = {
        {"model magic wins over the name", "scan.obj", magic, MeshFormat::Model},
        {"ascii ply by content", "scan.dat", testutil::sample_bytes(MeshFormat::PlyAscii),
         MeshFormat::PlyAscii},
        {"binary ply by content", "scan", testutil::sample_bytes(MeshFormat::PlyBinary),
         MeshFormat::PlyBinary},
        {"big-endian ply", "a.ply", testutil::sample_ply_binary(m, true), MeshFormat::PlyBinary},
        {"off after comments", "a.txt", bytes_of("# made by hand\nCOFF\n0 0 0\n"), MeshFormat::Off},
        {"obj by extension", "A.OBJ", bytes_of("v 0 0 0\n"), MeshFormat::Obj},
        {"ascii stl", "part.stl", testutil::sample_bytes(MeshFormat::StlAscii),
         MeshFormat::StlAscii},
        {"binary stl", "part.STL", testutil::sample_bytes(MeshFormat::StlBinary),
         MeshFormat::StlBinary},
        {"binary stl whose header says solid", "part.stl",
         testutil::sample_stl_binary(m, "solid exported"), MeshFormat::StlBinary},
        {"anything else is left to the model reader", "fhvout.tmp", bytes_of("hello"),
         MeshFormat::Model},
    };
    for (const DetectCase& c : cases)
        EXPECT_EQ(detect_input_format(c.path, c.bytes.data(), c.bytes.size()), c.expected)
            << c.name;
}

// The second argument is the input's format. The first three lines pass one that differs from the
// result, so there the extension alone must decide, in either letter case.
TEST(MeshFormatDetection, OutputFollowsTheExtension) {
    EXPECT_EQ(output_format_for("out.obj", MeshFormat::PlyBinary), MeshFormat::Obj);
    EXPECT_EQ(output_format_for("out.OFF", MeshFormat::Model), MeshFormat::Off);
    EXPECT_EQ(output_format_for("out.fhv", MeshFormat::Obj), MeshFormat::Model);
    // .ply and .stl keep the input's flavour when it is the same kind, binary otherwise.
    EXPECT_EQ(output_format_for("out.ply", MeshFormat::PlyAscii), MeshFormat::PlyAscii);
    // Being text does not carry over between kinds: an ASCII STL input still gives a binary PLY.
    EXPECT_EQ(output_format_for("out.ply", MeshFormat::StlAscii), MeshFormat::PlyBinary);
    EXPECT_EQ(output_format_for("out.stl", MeshFormat::StlAscii), MeshFormat::StlAscii);
    EXPECT_EQ(output_format_for("out.stl", MeshFormat::Obj), MeshFormat::StlBinary);
    // Other names keep a model a model, and cannot name a format for a foreign input.
    EXPECT_EQ(output_format_for("model.tmp", MeshFormat::Model), MeshFormat::Model);
    EXPECT_EQ(output_format_for("out.xyz", MeshFormat::Obj), MeshFormat::Unknown);
    EXPECT_EQ(output_format_for("out", MeshFormat::Off), MeshFormat::Unknown);
}

// Serves both as the parameter list of EveryFormat and as the list of targets in the conversion
// and failed-write tests. A format added here also needs a case in testutil::sample_bytes, which
// otherwise returns no bytes. Model is left out because sample_bytes has no sample for it.
const MeshFormat kForeign[] = {MeshFormat::Obj,      MeshFormat::PlyAscii,  MeshFormat::PlyBinary,
                               MeshFormat::StlAscii, MeshFormat::StlBinary, MeshFormat::Off};

// GoogleTest does not accept spaces in parameter names, so they become underscores. The labels
// must also differ from one another, or the suite cannot be registered.
std::string format_label(const testing::TestParamInfo<MeshFormat>& info) {
    std::string s = format_name(info.param);
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

class EveryFormat : public testing::TestWithParam<MeshFormat> {};

// Each format's sample reads as one picked object with the sample's faces, corner order and
// float32 positions, and with records that the model writer accepts.
TEST_P(EveryFormat, ReadsTheSampleAsOnePickedObject) {
    const SampleMesh m;
    Scene scene;
    ASSERT_TRUE(read(testutil::sample_bytes(GetParam(), m), GetParam(), scene));
    // ASSERT rather than EXPECT, because the lines below index the first model and object.
    ASSERT_EQ(scene.object_count, 1u);
    EXPECT_EQ(testutil::face_corner_positions(scene), testutil::expected_corner_positions(m));
    const bool welded = GetParam() == MeshFormat::StlAscii || GetParam() == MeshFormat::StlBinary;
    if (!welded) {
        // Vertices in file order, corners as in the file.
        EXPECT_EQ(testutil::vertex_positions(scene, 0), m.positions);
        EXPECT_EQ(testutil::face_corners(scene, 0), m.faces);
    } else {
        // STL repeats every corner per facet (12 here); welding by position restores the
        // five shared vertices and with them the nine edges that neighbouring faces share.
        EXPECT_EQ(scene.models[0].vertex_slots(), 5);
    }
    // Four triangles have 12 sides. The sides 0-2, 1-2 and 0-3 are each shared by two faces, which
    // leaves 12 - 3 = 9 edges. An STL mesh that was not welded would have 12.
    EXPECT_EQ(scene.models[0].valid_edge_count, 9);
    const ObjectRecord& o = scene.objects[0];
    EXPECT_TRUE(o.picked_by_host());
    EXPECT_EQ(o.order(), 0u);
    EXPECT_EQ(o.vertex_count(), 5u);
    EXPECT_EQ(o.face_count(), 4u);
    EXPECT_EQ(scene.summary.object_count, 1u);
    EXPECT_EQ(scene.summary.vertex_total, 5);
    EXPECT_EQ(scene.summary.face_total, 4);
    EXPECT_EQ(scene.models[0].bounds.count, 5u);
    EXPECT_FLOAT_EQ(static_cast<float>(scene.models[0].bounds.min.z), -2.5e5f);
    // Finished bounds: the centroid is the mean of the positions.
    double z = 0.0;
    for (const auto& p : m.positions) z += static_cast<double>(p[2]);
    // The z values sum to -250000 + 3 = -249997, so the mean is -49999.4. The tolerance allows for
    // rounding when the sum is formed in another way.
    EXPECT_NEAR(scene.models[0].bounds.centroid.z, z / 5.0, 1e-9);
}

// foreign -> Scene -> model file -> Scene -> foreign keeps every position as float32 and every
// face's corner order, and the two foreign files are byte for byte the same.
TEST_P(EveryFormat, RoundTripThroughTheModelFormat) {
    const SampleMesh m;
    Scene first;
    ASSERT_TRUE(read(testutil::sample_bytes(GetParam(), m), GetParam(), first));
    // The reference is the library's own first output, not the sample: the samples contain comment
    // lines or other layout that a writer need not repeat, so their bytes could not be compared.
    const std::vector<uint8_t> foreign1 = write(first, GetParam());

    Scene second;
    ASSERT_TRUE(read(foreign1, GetParam(), second));
    // The model file is made from the reread scene, so the chain covers the foreign writer and
    // reader as well as the model writer and reader.
    const std::vector<uint8_t> model = write(second, MeshFormat::Model);
    Scene third;
    std::string error;
    ASSERT_TRUE(read_model_bytes(model.data(), model.size(), third, &error)) << error;
    EXPECT_TRUE(third.objects[0].picked_by_host());
    EXPECT_EQ(testutil::face_corner_positions(third), testutil::expected_corner_positions(m));

    const std::vector<uint8_t> foreign2 = write(third, GetParam());
    // Equal bytes also prove that vertex numbering and face order survived the detour, which
    // face_corner_positions cannot show because it ignores numbering.
    EXPECT_EQ(foreign1, foreign2);
}

// Any format to any other keeps the faces and their corners.
TEST_P(EveryFormat, ConvertsToEveryOtherFormat) {
    const SampleMesh m;
    Scene source;
    ASSERT_TRUE(read(testutil::sample_bytes(GetParam(), m), GetParam(), source));
    // The source's own format is among the targets. One scene is written six times, so a writer
    // that altered its positions or live elements would spoil the targets after it.
    for (MeshFormat target : kForeign) {
        const std::vector<uint8_t> bytes = write(source, target);
        Scene back;
        ASSERT_TRUE(read(bytes, target, back)) << format_name(target);
        // Compares corner positions and not vertex indices, because an STL target stores no
        // indices and its reader numbers the vertices anew.
        EXPECT_EQ(testutil::face_corner_positions(back), testutil::expected_corner_positions(m))
            << format_name(target);
    }
}

// Runs the three TEST_P bodies above once per format, with format_label giving the last part of
// each test name.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, testing::ValuesIn(kForeign), format_label);

// Each writer's exact output for one triangle, so that layout changes are seen.
TEST(MeshWriters, ExactTextOutput) {
    Scene scene;
    ASSERT_TRUE(read(bytes_of("v 0 0 0\nv 1 0 0\nv 0 0.1 0\nf 1 2 3\n"), MeshFormat::Obj, scene));
    // The same scene goes to each text writer in turn. The expected strings hold the short form
    // 0.1, not the 0.100000001 that testutil::float_text would print, so the sample builders
    // cannot supply them.
    auto text = [&](MeshFormat f) {
        const auto b = write(scene, f);
        return std::string(b.begin(), b.end());
    };
    EXPECT_EQ(text(MeshFormat::Obj), "v 0 0 0\nv 1 0 0\nv 0 0.1 0\nf 1 2 3\n");
    EXPECT_EQ(text(MeshFormat::Off), "OFF\n3 1 0\n0 0 0\n1 0 0\n0 0.1 0\n3 0 1 2\n");
    EXPECT_EQ(text(MeshFormat::PlyAscii),
              "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
              "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
              "end_header\n0 0 0\n1 0 0\n0 0.1 0\n3 0 1 2\n");
    // Here the normal is computed: the edges (1, 0, 0) and (0, 0.1, 0) have the cross product (0,
    // 0, 0.1), which normalises to 0 0 1.
    EXPECT_EQ(text(MeshFormat::StlAscii),
              "solid trivane\n  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n"
              "      vertex 1 0 0\n      vertex 0 0.1 0\n    endloop\n  endfacet\n"
              "endsolid trivane\n");
    const auto stl = write(scene, MeshFormat::StlBinary);
    // 80 header bytes and a four-byte count, then one 50-byte facet. The size is asserted first
    // because the loads below index into the buffer.
    ASSERT_EQ(stl.size(), 84u + 50u);
    // ASCII STL begins with this word, so a binary header starting with it could be mistaken for
    // text by other readers.
    EXPECT_NE(std::string(stl.begin(), stl.begin() + 5), "solid");
    EXPECT_EQ(load_u32(&stl[80]), 1u);
    // The normal is the first thing in the facet record, at byte 84; its z is the third float, 8
    // bytes further on.
    EXPECT_EQ(std::bit_cast<float>(load_u32(&stl[84 + 8])), 1.0f);  // facet normal z
}

// Only live elements are written, renumbered without gaps, objects in position order.
TEST(MeshWriters, WriteLiveElementsInPositionOrder) {
    Scene scene;
    ASSERT_TRUE(read(bytes_of("o a\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n"
                              "o b\nv 5 0 0\nv 6 0 0\nv 5 1 0\nf 5 6 7\n"),
                     MeshFormat::Obj, scene));
    ASSERT_EQ(scene.object_count, 2u);
    // Object b first; in a, the first face and the vertex only it used die.
    scene.object_order = {1, 0};
    Model& a = scene.models[0];
    a.kill_face(0);
    // A negative index marks a dead vertex. Vertex 0 belonged to face 0 alone, so killing that
    // face must take it along; the expected texts below depend on this.
    ASSERT_LT(a.vertex_index(0), 0);
    // Object b takes output vertices 0 to 2, and a's surviving vertices 1, 2, 3 become 3, 4, 5.
    // The face "f 2 4 3" is 1, 3, 2 from zero, so it becomes 3, 5, 4, written as "f 4 6 5" in OBJ.
    // Objects are named by position, so the names a and b do not come back.
    const auto obj = write(scene, MeshFormat::Obj);
    EXPECT_EQ(std::string(obj.begin(), obj.end()),
              "o object1\nv 5 0 0\nv 6 0 0\nv 5 1 0\nf 1 2 3\n"
              "o object2\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 4 6 5\n");
    // OFF has no objects, so both share one vertex list and one face list, with indices from zero:
    // the last face is 3 5 4.
    const auto off = write(scene, MeshFormat::Off);
    EXPECT_EQ(std::string(off.begin(), off.end()),
              "OFF\n6 2 0\n5 0 0\n6 0 0\n5 1 0\n1 0 0\n0 1 0\n1 1 0\n3 0 1 2\n3 3 5 4\n");
    // The numbering can still be read from the model after the write: -1 for the dead vertex, and
    // 3 for the first live one, behind the three vertices of b.
    EXPECT_EQ(a.out_index(0), -1);
    EXPECT_EQ(a.out_index(1), 3);
}

// Positions are narrowed to float32 by rounding to nearest, as the model writer does: the
// written value is the float nearest to the position, never a truncation.
TEST(MeshWriters, PositionsNarrowLikeTheModelWriter) {
    Scene scene;
    // Floats next to 1 are about 1.19e-7 apart, so the halfway point is near 1 + 5.96e-8;
    // 1.0000000643 lies above it and rounds up, where truncation would give 1. For y, the nearest
    // float is slightly larger in magnitude than 0.3, so truncation would miss it too. 1e-46 is
    // less than half the smallest float32 and must become 0.
    ASSERT_TRUE(read(bytes_of("v 1.0000000643 -0.30000000000000004 1e-46\nv 1 0 0\nv 0 1 0\n"
                              "f 1 2 3\n"),
                     MeshFormat::Obj, scene));
    const float above_one = std::nextafter(1.0f, 2.0f);  // 1 + 2^-23, nearer than 1
    for (MeshFormat f :
         {MeshFormat::PlyBinary, MeshFormat::PlyAscii, MeshFormat::Obj, MeshFormat::StlBinary,
          MeshFormat::StlAscii, MeshFormat::Off, MeshFormat::Model}) {
        Scene back;
        const auto bytes = write(scene, f);
        if (f == MeshFormat::Model) {
            ASSERT_TRUE(read_model_bytes(bytes.data(), bytes.size(), back));
        } else {
            ASSERT_TRUE(read(bytes, f, back));
        }
        // Vertex 0 is also the first corner of the only face, so it stays number 0 when an STL
        // reader numbers vertices by first appearance.
        const Vec3 p = back.models[0].position(0);
        EXPECT_EQ(static_cast<float>(p.x), above_one) << format_name(f);
        EXPECT_EQ(static_cast<float>(p.y), -0.3f) << format_name(f);
        EXPECT_EQ(p.z, 0.0) << format_name(f);
    }
}

TEST(MeshWriters, FailedWritesAreReported) {
    Scene scene;
    ASSERT_TRUE(read(testutil::sample_bytes(MeshFormat::Obj), MeshFormat::Obj, scene));
    for (MeshFormat f : kForeign) {
        // Ten bytes are too few for five vertices in any of these formats, so the sink refuses a
        // write at some point and the writer has to pass that on.
        testutil::MemorySink sink(10);
        std::string error;
        EXPECT_FALSE(write_mesh(scene, f, sink, &error)) << format_name(f);
        EXPECT_EQ(error, "write failed");
    }
    std::string error;
    // The parent folder does not exist, so creating the file fails. That error has its own text,
    // distinct from a write that fails later.
    const auto missing = testutil::test_temp_dir() / "no-such-folder" / "out.obj";
    EXPECT_FALSE(write_mesh_file(missing.string(), scene, MeshFormat::Obj, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

TEST(MeshFiles, ReadAndWriteByPath) {
    const auto in =
        testutil::write_temp_file("in.ply", testutil::sample_bytes(MeshFormat::PlyBinary));
    Scene scene;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(read_mesh_file(in.string(), scene, &notes, &error)) << error;
    // The binary sample holds nothing beyond positions and triangles, so no note about dropped or
    // split data may appear.
    EXPECT_TRUE(notes.empty());
    const auto out = testutil::test_temp_dir() / "out.off";
    ASSERT_TRUE(write_mesh_file(out.string(), scene, output_format_for(out.string()), &error))
        << error;
    // Writing to a path and writing to a sink must give identical bytes. The format came from the
    // ".off" name alone.
    EXPECT_EQ(testutil::read_file_bytes(out), write(scene, MeshFormat::Off));

    // A model file goes to the model reader, whatever its name.
    testutil::FhvBuilder b;
    b.add_object(2).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).face(0, 1, 2);
    const auto model = testutil::write_temp_file("model.obj", b.bytes());
    Scene from_model;
    ASSERT_TRUE(read_mesh_file(model.string(), from_model, &notes, &error)) << error;
    EXPECT_EQ(from_model.models[0].valid_face_count, 1);

    // The scene still holds the mesh read above; this checks the return value and message, not
    // what becomes of that scene.
    EXPECT_FALSE(
        read_mesh_file((testutil::test_temp_dir() / "absent.ply").string(), scene, &notes, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// OBJ groups and objects become objects of their own, each with the vertices it uses.
TEST(ObjReader, GroupsAndObjectsBecomeObjects) {
    Scene scene;
    std::vector<std::string> notes;
    ASSERT_TRUE(read(bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nv 9 9 9\nv 1 1 0\n"
                              "f 1 2 3\ng side\nf 2 5 3\no lid\nf -5 -4 -1\n"),
                     MeshFormat::Obj, scene, &notes));
    ASSERT_EQ(scene.object_count, 3u);
    EXPECT_EQ(testutil::vertex_positions(scene, 0),
              (std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    EXPECT_EQ(testutil::vertex_positions(scene, 1),
              (std::vector<std::array<float, 3>>{{1, 0, 0}, {0, 1, 0}, {1, 1, 0}}));
    EXPECT_EQ(testutil::face_corners(scene, 1), (std::vector<std::array<int32_t, 3>>{{0, 2, 1}}));
    // Relative indices: -5 is the first vertex, -1 the last.
    EXPECT_EQ(testutil::vertex_positions(scene, 2),
              (std::vector<std::array<float, 3>>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(scene.objects[i].order(), i);
        EXPECT_TRUE(scene.objects[i].picked_by_host());
        EXPECT_EQ(scene.object_order[i], i);
    }
    EXPECT_EQ(scene.objects[1].first_vertex(), 3);
    EXPECT_EQ(scene.objects[2].first_face(), 2);
    EXPECT_EQ(scene.summary.vertex_total, 9);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "1 vertex that no face uses was dropped"),
              notes.end());

    // Written back with one OBJ object each, they read as the same three objects.
    Scene back;
    ASSERT_TRUE(read(write(scene, MeshFormat::Obj), MeshFormat::Obj, back));
    ASSERT_EQ(back.object_count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(testutil::vertex_positions(back, i), testutil::vertex_positions(scene, i));
        EXPECT_EQ(testutil::face_corners(back, i), testutil::face_corners(scene, i));
    }
}

// Polygons become triangle fans from their first corner, in every format that has them.
TEST(MeshReaders, PolygonsBecomeFans) {
    const std::vector<std::pair<MeshFormat, std::string>> cases = {
        {MeshFormat::Obj, "v 0 0 0\nv 1 0 0\nv 2 1 0\nv 1 2 0\nv 0 1 0\nf 1 2 3 4 5\n"},
        {MeshFormat::Off, "OFF\n5 1 0\n0 0 0\n1 0 0\n2 1 0\n1 2 0\n0 1 0\n5 0 1 2 3 4\n"},
        {MeshFormat::PlyAscii,
         testutil::ply_header("ascii", 5, 1) + "0 0 0\n1 0 0\n2 1 0\n1 2 0\n0 1 0\n5 0 1 2 3 4\n"},
    };
    for (const auto& [format, text] : cases) {
        Scene scene;
        std::vector<std::string> notes;
        ASSERT_TRUE(read(bytes_of(text), format, scene, &notes)) << format_name(format);
        EXPECT_EQ(testutil::face_corners(scene, 0),
                  (std::vector<std::array<int32_t, 3>>{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}))
            << format_name(format);
        EXPECT_EQ(notes,
                  std::vector<std::string>{
                      "1 polygon with more than three corners was split into a triangle fan"})
            << format_name(format);
    }
}

// A cap of hundreds of corners reads in OBJ as in OFF and PLY: the same fans, in the same
// order.
TEST(MeshReaders, PolygonsOfAnySizeReadAlikeInEveryFormat) {
    for (int sides : {300, 1000}) {
        SCOPED_TRACE(sides);
        std::vector<std::vector<std::array<int32_t, 3>>> faces;
        for (MeshFormat f : {MeshFormat::Obj, MeshFormat::Off, MeshFormat::PlyAscii}) {
            Scene scene;
            ASSERT_TRUE(read(bytes_of(testutil::cylinder_text(f, sides)), f, scene))
                << format_name(f);
            ASSERT_EQ(scene.object_count, 1u);
            faces.push_back(testutil::face_corners(scene, 0));
        }
        // The sides' quads and the two caps' fans.
        EXPECT_EQ(faces[0].size(), static_cast<size_t>(2 * sides + 2 * (sides - 2)));
        EXPECT_EQ(faces[0], faces[1]);
        EXPECT_EQ(faces[0], faces[2]);
    }
}

// Text saved with a byte-order mark reads as the same text without: UTF-8's is skipped, UTF-16
// of either byte order is read as the same text in UTF-8 would be.
TEST(ObjReader, ByteOrderMarksAndUtf16) {
    // A group name and a comment beyond ASCII, one of them beyond 16 bits.
    const std::string text =
        "# \xF0\x9F\x99\x82 made by hand\r\nv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nv 1 1 0\r\n"
        "g caf\xC3\xA9\r\nf 1 2 4 3\r\n";
    auto utf16 = [&](bool big) {
        std::vector<uint32_t> units;
        for (size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            uint32_t cp = n == 1 ? c : c & (0x7F >> n);
            for (int k = 1; k < n; ++k)
                cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            i += static_cast<size_t>(n);
            if (cp >= 0x10000) {
                units.push_back(0xD800 + ((cp - 0x10000) >> 10));
                units.push_back(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                units.push_back(cp);
            }
        }
        std::vector<uint8_t> out =
            big ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE};
        for (uint32_t u : units) {
            out.push_back(static_cast<uint8_t>(big ? u >> 8 : u & 0xFF));
            out.push_back(static_cast<uint8_t>(big ? u & 0xFF : u >> 8));
        }
        return out;
    };
    Scene plain;
    ASSERT_TRUE(read(bytes_of(text), MeshFormat::Obj, plain));
    ASSERT_EQ(plain.models[0].vertex_slots(), 4);
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"utf-8 mark", bytes_of("\xEF\xBB\xBF" + text)},
        {"utf-16 little-endian", utf16(false)},
        {"utf-16 big-endian", utf16(true)},
    };
    for (const auto& [name, bytes] : cases) {
        Scene scene;
        ASSERT_TRUE(read(bytes, MeshFormat::Obj, scene)) << name;
        EXPECT_EQ(testutil::vertex_positions(scene, 0), testutil::vertex_positions(plain, 0))
            << name;
        EXPECT_EQ(testutil::face_corners(scene, 0), testutil::face_corners(plain, 0)) << name;
    }
}

// Data the Scene cannot hold is dropped, and each kind is named once (an OBJ's normals, texture
// coordinates, colours and materials it holds).
TEST(MeshReaders, DroppedDataIsNamedOnce) {
    struct Case {
        MeshFormat format;
        std::vector<uint8_t> bytes;
        std::vector<std::string> notes;
    };
    std::vector<uint8_t> coloured_stl = testutil::sample_stl_binary(SampleMesh{});
    coloured_stl[84 + 48] = 0x1f;  // first facet's attribute word
    coloured_stl[84 + 50 + 49] = 0x80;
    const std::vector<Case> cases = {
        {MeshFormat::Obj,
         bytes_of("mtllib a.mtl\nv 0 0 0 1 0 0\nv 1 0 0 1 0 0\nv 0 1 0 1 0 0\nvn 0 0 1\n"
                  "vt 0 0\nusemtl red\nf 1/1/1 2/1/1 3/1/1\nl 1 2\n"),
         {"line and point elements are not carried; dropped"}},
        {MeshFormat::PlyAscii,
         bytes_of("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                  "property float z\nproperty float nx\nproperty uchar red\nelement face 1\n"
                  "property list uchar int vertex_indices\nproperty list uchar float texcoord\n"
                  "element edge 1\nproperty int vertex1\nend_header\n"
                  "0 0 0 1 255\n1 0 0 1 255\n0 1 0 1 255\n3 0 1 2 2 0.5 0.5\n7\n"),
         {"vertex properties nx, red are not carried; dropped",
          "face properties texcoord are not carried; dropped",
          "element 'edge' is not carried; dropped"}},
        {MeshFormat::StlBinary,
         coloured_stl,
         {"per-facet attribute words (colours) are not carried; dropped"}},
        {MeshFormat::Off,
         bytes_of("OFF\n3 1 0\n0 0 0 0.5\n1 0 0 0.5\n0 1 0 0.5\n3 0 1 2 255 0 0\n"),
         {"extra vertex values are not carried; dropped", "face colours are not carried; dropped"}},
        {MeshFormat::Off,
         bytes_of(
             "CNOFF\n3 1 0\n0 0 0 0 0 1 1 1 1\n1 0 0 0 0 1 1 1 1\n0 1 0 0 0 1 1 1 1\n3 0 1 2\n"),
         {"vertex colours are not carried; dropped", "vertex normals are not carried; dropped"}},
        {MeshFormat::Off,
         bytes_of("OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n2 0 1\n"),
         {"1 face with fewer than three corners was dropped"}},
    };
    for (const Case& c : cases) {
        Scene scene;
        std::vector<std::string> notes;
        ASSERT_TRUE(read(c.bytes, c.format, scene, &notes)) << format_name(c.format);
        EXPECT_EQ(notes, c.notes) << format_name(c.format);
    }
}

// An octahedron whose header announces one face less than it holds, as some files written
// elsewhere do: the faces announced are read, the rest named in one note. Fewer elements than
// announced stay a refusal.
TEST(MeshReaders, TakeWhatTheHeaderAnnounces) {
    const std::string vertices = "1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n";
    const std::string faces = "3 0 2 4\n3 2 1 4\n3 1 3 4\n3 3 0 4\n3 2 0 5\n3 1 2 5\n3 3 1 5\n";
    const std::string extra_face = "3 0 3 5\n";
    const std::string ply_head =
        "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\n"
        "property float z\nelement face 7\nproperty list uchar int vertex_indices\nend_header\n";
    struct Case {
        const char* name;
        MeshFormat format;
        std::string text;
        int32_t faces;
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {"off, one face line more",
         MeshFormat::Off,
         "OFF\n6 7 12\n" + vertices + faces + extra_face,
         7,
         {"1 line after the last face was ignored"}},
        {"off, more lines, blank ones and comments",
         MeshFormat::Off,
         "OFF\n6 7 12\n" + vertices + faces + extra_face + "\n# end\n3 0 1 2\n\n",
         7,
         {"2 lines after the last face were ignored"}},
        {"off, as announced", MeshFormat::Off, "OFF\n6 7 12\n" + vertices + faces + "\n", 7, {}},
        {"ply, one face line more",
         MeshFormat::PlyAscii,
         ply_head + vertices + faces + extra_face,
         7,
         {"1 line after the last element was ignored"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        std::vector<std::string> notes;
        ASSERT_TRUE(read(bytes_of(c.text), c.format, scene, &notes));
        ASSERT_EQ(scene.object_count, 1u);
        EXPECT_EQ(scene.models[0].valid_face_count, c.faces);
        EXPECT_EQ(notes, c.notes);
    }

    const std::pair<MeshFormat, std::string> short_files[] = {
        {MeshFormat::Off, "OFF\n6 8 12\n" + vertices + faces},
        {MeshFormat::PlyAscii, ply_head + vertices + faces.substr(0, faces.rfind("3 "))},
    };
    for (const auto& [format, text] : short_files) {
        Scene scene;
        std::string error;
        EXPECT_FALSE(read(bytes_of(text), format, scene, nullptr, &error)) << format_name(format);
        EXPECT_NE(error.find("the file ends"), std::string::npos) << error;
    }
}

// Corners repeated at one position weld into one vertex; -0 and +0 are the same position,
// positions that differ in the last bit are not.
TEST(StlReader, WeldsByExactPosition) {
    SampleMesh m;
    // Position 3 equals position 0 except for the sign of its zero. Position 4 differs from
    // position 1 by the smallest float32 above zero, which float_text prints as about 1.4e-45, so
    // the ASCII reader must not flush such values to zero.
    m.positions = {
        {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-0.0f, 0, 0}, {1, std::nextafter(0.0f, 1.0f), 0}};
    m.faces = {{0, 1, 2}, {3, 2, 1}, {4, 2, 3}};
    for (MeshFormat f : {MeshFormat::StlBinary, MeshFormat::StlAscii}) {
        Scene scene;
        ASSERT_TRUE(read(testutil::sample_bytes(f, m), f, scene));
        // First appearance order: 0, 1, 2 from the first facet, then the nudged corner.
        EXPECT_EQ(scene.models[0].vertex_slots(), 4) << format_name(f);
        // Corner 3 welds onto vertex 0, so {3, 2, 1} reads as 0, 2, 1. Corner 4 is new and becomes
        // vertex 3, so {4, 2, 3} reads as 3, 2, 0.
        EXPECT_EQ(testutil::face_corners(scene, 0),
                  (std::vector<std::array<int32_t, 3>>{{0, 1, 2}, {0, 2, 1}, {3, 2, 0}}))
            << format_name(f);
    }
}

// Writers that stream their triangles leave the header's count 0: the triangles that follow
// it, a whole number of records, are read, with a note; the file is binary even when its
// free header starts with "solid".
TEST(StlReader, ACountOfZeroReadsTheTrianglesPresent) {
    for (const char* header : {"", "solid streamed"}) {
        SCOPED_TRACE(header);
        std::vector<uint8_t> bytes = testutil::sample_stl_binary(SampleMesh{}, header);
        std::fill(bytes.begin() + 80, bytes.begin() + 84, 0);
        EXPECT_EQ(detect_input_format("part.stl", bytes.data(), bytes.size()),
                  MeshFormat::StlBinary);
        Scene scene;
        std::vector<std::string> notes;
        ASSERT_TRUE(read(bytes, MeshFormat::StlBinary, scene, &notes));
        EXPECT_EQ(scene.models[0].valid_face_count, 4);
        EXPECT_EQ(notes, std::vector<std::string>{"the header's triangle count is 0; the 4 "
                                                  "triangles that the file holds were read"});
        // A count of 0 with bytes that are no whole number of records stays a refusal.
        bytes.pop_back();
        std::string error;
        EXPECT_FALSE(read(bytes, MeshFormat::StlBinary, scene, nullptr, &error));
    }
}

// Several ASCII solids make one object; keywords are not case-sensitive.
TEST(StlReader, SeveralSolidsMakeOneMesh) {
    const std::string text =
        "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "endloop\nendfacet\nendsolid a\nSOLID b\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 1 0 0\n"
        "VERTEX 1 1 0\nVERTEX 0 1 0\nENDLOOP\nENDFACET\nENDSOLID b\n";
    Scene scene;
    ASSERT_TRUE(read(bytes_of(text), MeshFormat::StlAscii, scene));
    ASSERT_EQ(scene.object_count, 1u);
    EXPECT_EQ(scene.models[0].vertex_slots(), 4);
    // Welding reaches across the solids: the second one's 1 0 0 and 0 1 0 are vertices 1 and 2 of
    // the first, and just 1 1 0 is new, as vertex 3. Six corners leave four vertices.
    EXPECT_EQ(testutil::face_corners(scene, 0),
              (std::vector<std::array<int32_t, 3>>{{0, 1, 2}, {1, 3, 2}}));
}

// Large foreign meshes are built on every thread; the meshes are those a one-thread read gives.
TEST(MeshReaders, ALargeMeshReadOnManyThreadsIsTheMeshReadOnOne) {
    const int side = 110;  // 24200 faces
    std::string off = "OFF\n" + std::to_string((side + 1) * (side + 1)) + " " +
                      std::to_string(2 * side * side) + " 0\n";
    // Rows of side + 1 vertices, x running fastest, so the vertex at (x, y) has number y * 111 +
    // x. The face loop below relies on this order. The height cycles through 0, 1 and 2 to keep
    // the grid from being flat.
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x)
            off += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string((x * y) % 3) +
                   "\n";
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // `a` is the cell's corner at (x, y), a + 1 its neighbour in the row, and a + side + 1
            // the one in the next row. Both triangles share the diagonal to a + side + 2: the
            // first cell gives 0 1 112 and 0 112 111.
            const int a = y * (side + 1) + x;
            off += "3 " + std::to_string(a) + " " + std::to_string(a + 1) + " " +
                   std::to_string(a + side + 2) + "\n";
            off += "3 " + std::to_string(a) + " " + std::to_string(a + side + 2) + " " +
                   std::to_string(a + side + 1) + "\n";
        }
    }
    const std::vector<uint8_t> bytes(off.begin(), off.end());
    Scene one;
    // read() passes no pool, which makes this the one-thread reference.
    ASSERT_TRUE(read(bytes, MeshFormat::Off, one));
    TaskPool pool(4);
    Scene many;
    std::string error;
    ASSERT_TRUE(
        read_mesh_bytes(bytes.data(), bytes.size(), MeshFormat::Off, many, nullptr, &error, &pool))
        << error;
    ASSERT_EQ(many.models[0].face_slots(), 2 * side * side);
    // Comparing the written model files covers whatever the model writer stores, not just
    // positions and corners. The order in which the pool's tasks finish must therefore leave no
    // trace in the mesh.
    EXPECT_EQ(write(many, MeshFormat::Model), write(one, MeshFormat::Model));
}

}  // namespace
}  // namespace trivane
