// The real scans and the edge-case meshes beside the repository, where they exist: the OBJ
// copies read as the same meshes as their model files, and survive every format.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format_samples.h"
#include "mesh_formats.h"
#include "model_io.h"

namespace trivane {
namespace {

const std::filesystem::path kShared = TRIVANE_SHARED_DIR;

class SharedObj : public testing::TestWithParam<const char*> {};

// The OBJ copy holds the same vertices (unused ones included) and faces as the model file.
TEST_P(SharedObj, ReadsLikeItsModelFile) {
    const std::filesystem::path obj = kShared / (std::string(GetParam()) + ".obj");
    const std::filesystem::path fhv = kShared / (std::string(GetParam()) + ".fhv");
    if (!std::filesystem::exists(obj) || !std::filesystem::exists(fhv))
        GTEST_SKIP() << obj << " or " << fhv << " is not there";
    Scene from_obj, from_fhv;
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(read_mesh_file(obj.string(), from_obj, &notes, &error)) << error;
    ASSERT_TRUE(read_model_file(fhv.string(), from_fhv, &error)) << error;
    ASSERT_EQ(from_obj.object_count, 1u);
    ASSERT_EQ(from_fhv.object_count, 1u);
    EXPECT_EQ(testutil::vertex_positions(from_obj, 0), testutil::vertex_positions(from_fhv, 0));
    EXPECT_EQ(testutil::face_corners(from_obj, 0), testutil::face_corners(from_fhv, 0));

    // Every foreign format keeps each face's corner positions.
    const auto expected = testutil::face_corner_positions(from_fhv);
    for (MeshFormat f : {MeshFormat::Obj, MeshFormat::PlyAscii, MeshFormat::PlyBinary,
                         MeshFormat::StlAscii, MeshFormat::StlBinary, MeshFormat::Off}) {
        testutil::MemorySink sink;
        ASSERT_TRUE(write_mesh(from_obj, f, sink, &error)) << error;
        Scene back;
        ASSERT_TRUE(read_mesh_bytes(sink.bytes.data(), sink.bytes.size(), f, back, nullptr, &error))
            << format_name(f) << ": " << error;
        EXPECT_EQ(testutil::face_corner_positions(back), expected) << format_name(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Shared, SharedObj,
                         testing::Values("models/bunny-69k", "models/fandisk",
                                         "cases/degenerate-faces", "cases/flat-grid",
                                         "cases/isolated-vertices", "cases/nonmanifold-edge",
                                         "cases/seam-duplicates"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string s = std::filesystem::path(info.param).filename().string();
                             for (char& c : s)
                                 if (c == '-') c = '_';
                             return s;
                         });

}  // namespace
}  // namespace trivane
