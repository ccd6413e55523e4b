#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "file_checks.h"
#include "mesh_formats.h"
#include "model_io.h"
#include "sample_file.h"

namespace trivane {
namespace {

using namespace testutil;

// The sample's records stand in the file with orders 1, 0, 3, 2, while vertices and faces are laid
// out by order, so equal bytes also prove that the two sequences are kept apart.
TEST(ModelWriter, ReproducesAFileInItsOwnFormByteForByte) {
    const std::vector<uint8_t> bytes = sample_builder().bytes();
    Scene scene = read_ok(bytes);
    const std::vector<uint8_t> written = write_to_bytes(scene);
    EXPECT_TRUE(written == bytes) << describe_differences(bytes, written);
    check_written_normals(check_writer_form(written));
}

TEST(ModelWriter, EmptySceneAndMissingOpaqueChunks) {
    Scene empty;
    EXPECT_TRUE(write_to_bytes(empty) == FhvBuilder().bytes());

    // Written back with TEXT, PATR and VATR empty and DISP all zero, the records unchanged.
    FhvBuilder b = sample_builder();
    std::vector<FhvChunk> chunks = b.chunks();
    // Each erase shifts the chunks behind it, so the position is looked up again for each tag.
    for (const char* t : {"TEXT", "DISP", "PATR", "VATR"})
        chunks.erase(chunks.begin() + find_chunk(chunks, t));
    Scene scene = read_ok(assemble(chunks));
    // From here b describes the expected output; the scene has already been read from the reduced
    // chunks.
    b.text.clear(), b.patr.clear(), b.vatr.clear();
    b.disp.assign(160, 0);
    const std::vector<uint8_t> written = write_to_bytes(scene);
    EXPECT_TRUE(written == b.bytes()) << describe_differences(b.bytes(), written);
}

TEST(ModelWriter, WritesOnlyLiveElementsRenumbered) {
    const FhvBuilder b = sample_builder();
    Scene scene = read_ok(b.bytes());
    Model& a = scene.models[0];
    a.kill_face(0);  // vertex 1 of A loses its only face and dies with it
    // A negative index marks a dead vertex.
    ASSERT_LT(a.vertex_index(1), 0);
    Model& c = scene.models[2];
    c.kill_face(0);  // C loses everything
    Model& r = scene.models[1];
    r.kill_vertex(4);  // the isolated vertex

    const std::vector<uint8_t> bytes = write_to_bytes(scene);
    const WrittenFile w = check_writer_form(bytes);
    check_written_normals(w);

    // The scene now holds the recount and the new numbers.
    EXPECT_EQ(scene.summary.vertex_total, 4 + 3);
    EXPECT_EQ(scene.summary.face_total, 2 + 1);
    // Elements are laid out by order, here B, A, D, C. A therefore starts after B's 4 vertices and
    // 2 faces, and C, though empty, starts at 4 + 3 + 0 = 7.
    EXPECT_EQ(scene.objects[0].first_vertex(), 4);
    EXPECT_EQ(scene.objects[0].vertex_count(), 3u);
    EXPECT_EQ(scene.objects[0].first_face(), 2);
    EXPECT_EQ(scene.objects[0].face_count(), 1u);
    EXPECT_EQ(scene.objects[2].vertex_count(), 0u);
    EXPECT_EQ(scene.objects[2].face_count(), 0u);
    EXPECT_EQ(scene.objects[2].first_vertex(), 7);
    EXPECT_EQ(a.out_index(1), -1);
    // out_index counts through the whole file: A's surviving vertices 0, 2 and 3 become 4, 5 and
    // 6, and dead ones give -1.
    EXPECT_EQ(a.out_index(2), 5);
    EXPECT_EQ(r.out_index(4), -1);
    // Only the count fields of the records change.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(scene.objects[i].flags(), b.objects[i].flags);
        EXPECT_TRUE(std::equal(b.objects[i].reserved8.begin(), b.objects[i].reserved8.end(),
                               scene.objects[i].raw.begin() + 8));
        EXPECT_TRUE(std::equal(b.objects[i].reserved44.begin(), b.objects[i].reserved44.end(),
                               scene.objects[i].raw.begin() + 44));
    }

    const Scene back = read_ok(bytes);
    expect_same_scene(scene, back);
    // A's remaining face (0, 2, 3) now runs over its local vertices 0, 1, 2.
    const Model& ab = back.models[0];
    EXPECT_EQ(ab.position(ab.vertex(0, 1)), Vec3(1, 1, 0));
    EXPECT_EQ(ab.position(ab.vertex(0, 2)), Vec3(0, 1, 0));
    // The reserved words must move with their elements: A's old face 1 is now face 0, and its old
    // vertex 2 is now vertex 1. For faces aux1 is word24, while for vertices aux0 is word28.
    EXPECT_EQ(ab.face_aux1(0), b.objects[0].faces[1].word24);
    EXPECT_EQ(ab.vertex_aux0(1), b.objects[0].vertices[2].word28);
}

TEST(ModelWriter, RecomputesUnsetPlanesFromCurrentPositions) {
    Scene scene = read_ok(sample_builder().bytes());
    Model& a = scene.models[0];
    a.move_vertex(2, Vec3(1, 1, 1));  // both faces of A lose their planes
    ASSERT_TRUE(a.plane_is_unset(0));
    const std::vector<uint8_t> bytes = write_to_bytes(scene);
    check_written_normals(check_writer_form(bytes));
    EXPECT_FALSE(a.plane_is_unset(0));
    EXPECT_FALSE(a.plane_is_unset(1));
    // Face (0, 1, 2) now has edges (1, 0, 0) and (1, 1, 1), whose cross product (0, -1, 1) has
    // length sqrt(2). The tolerance of 1e-15 is far below float precision, so the scene must hold
    // the plane in double.
    const double s = 1 / std::sqrt(2.0);
    EXPECT_EQ(a.normal(0).x, 0.0);
    EXPECT_NEAR(a.normal(0).y, -s, 1e-15);
    EXPECT_NEAR(a.normal(0).z, s, 1e-15);
    EXPECT_EQ(read_ok(bytes).models[0].position(2), Vec3(1, 1, 1));
}

TEST(ModelWriter, WritesInLargeBlocks) {
    FhvBuilder b;
    FhvObject& o = b.add_object();
    const int n = 200;  // 40,000 vertices and 79,202 faces
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) o.vertex(static_cast<float>(x), static_cast<float>(y), 0);
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x) {
            const int i = y * n + x;
            o.face(i, i + 1, i + n + 1).face(i, i + n + 1, i + n);
        }
    Scene scene = read_ok(b.bytes());
    MemorySink sink;
    std::string error;
    ASSERT_TRUE(write_model(scene, sink, &error)) << error;
    // At 32 bytes an element the vertices and faces come to about 3.8 MB, so eight calls mean
    // blocks of well over 400 kB on average.
    EXPECT_LE(sink.calls, 8) << sink.bytes.size() << " bytes";
    check_written_normals(check_writer_form(sink.bytes));
}

TEST(ModelWriter, ReportsFailedWrites) {
    {
        Scene scene = read_ok(sample_builder().bytes());
        MemorySink sink;
        // Calls are numbered from 0, so this fails the very first one.
        sink.fail_at_call = 0;
        std::string error;
        EXPECT_FALSE(write_model(scene, sink, &error));
        EXPECT_EQ(error, "write failed");
    }
    // A small scene goes out in one block; this one needs a second, which fails.
    FhvBuilder b;
    FhvObject& o = b.add_object();
    for (int i = 0; i < 40000; ++i) o.vertex(static_cast<float>(i), 0, 0);
    Scene big = read_ok(b.bytes());
    MemorySink sink;
    sink.fail_at_call = 1;
    std::string error;
    EXPECT_FALSE(write_model(big, sink, &error));
    EXPECT_EQ(error, "write failed");
    // The failed call is counted too, and the writer must not try another after it.
    EXPECT_EQ(sink.calls, 2);
}

TEST(ModelWriter, RefusesAnInconsistentScene) {
    Scene scene = read_ok(sample_builder().bytes());
    scene.object_order[0] = scene.object_order[1];
    std::string error;
    MemorySink sink;
    EXPECT_FALSE(write_model(scene, sink, &error));
    EXPECT_EQ(error, "object order is not a permutation");
    // Puts back the value the sample had, so that the next refusal comes from the summary alone.
    scene.object_order[0] = 1;
    scene.summary.object_count = 3;
    EXPECT_FALSE(write_model(scene, sink, &error));
    EXPECT_EQ(error, "summary announces 3 objects, the scene holds 4");
    scene.objects.pop_back();
    EXPECT_FALSE(write_model(scene, sink, &error));
    EXPECT_EQ(error, "scene does not hold one record, model and position per object");
    // All three attempts share this sink, so the scene must be checked before the first byte goes
    // out.
    EXPECT_TRUE(sink.bytes.empty());
}

// A vertex placed beyond float32's range would be written as an infinity that no reader takes
// back: the result is refused, in every format.
TEST(ModelWriter, RefusesAPositionBeyondFloat32) {
    Scene scene = read_ok(sample_builder().bytes());
    scene.models[2].move_vertex(1, Vec3(0, 1e39, 0));
    std::string error;
    MemorySink sink;
    EXPECT_FALSE(write_model(scene, sink, &error));
    EXPECT_EQ(error, "object 2 has a vertex placed beyond float32's range");
    EXPECT_TRUE(sink.bytes.empty());
    EXPECT_FALSE(write_mesh(scene, MeshFormat::Obj, sink, &error));
    EXPECT_EQ(error, "object 2 has a vertex placed beyond float32's range");
    EXPECT_TRUE(sink.bytes.empty());
}

TEST(ModelWriter, WritesFiles) {
    const std::vector<uint8_t> bytes = sample_builder().bytes();
    Scene scene = read_ok(bytes);
    const std::filesystem::path path = test_temp_dir() / "out.fhv";
    write_temp_file("out.fhv", {1, 2, 3});  // replaced, not appended to
    std::string error;
    ASSERT_TRUE(write_model_file(path.string(), scene, &error)) << error;
    EXPECT_TRUE(read_file_bytes(path) == bytes);

    // The writer doesn't create missing folders.
    const std::filesystem::path nowhere = test_temp_dir() / "no-such-folder" / "out.fhv";
    EXPECT_FALSE(write_model_file(nowhere.string(), scene, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;

    // A scene that cannot be written leaves no file behind.
    scene.objects.pop_back();
    // The path still holds the good file from the first write, so a refused write also costs the
    // caller the earlier file of that name.
    EXPECT_FALSE(write_model_file(path.string(), scene, &error));
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace trivane
