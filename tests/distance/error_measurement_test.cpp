// The run's measurement, made ready beside the pass and fed each object as it is done, against
// the one taken after the pass from the same surfaces as read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_report.h"
#include "fhv_builder.h"
#include "mesh_formats.h"
#include "model_io.h"
#include "object_pass.h"

namespace trivane {
namespace {

using testutil::add_patch;
using testutil::FhvBuilder;
using testutil::FhvObject;

void expect_same(const SurfaceDistance& a, const SurfaceDistance& b) {
    EXPECT_EQ(a.measured, b.measured);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.hausdorff, b.hausdorff);
    EXPECT_EQ(a.rms, b.rms);
    EXPECT_EQ(a.diagonal, b.diagonal);
}

struct Case {
    const char* name;
    bool command_line;
    int threads;
};

class ErrorMeasurementTest : public testing::TestWithParam<Case> {};

// Three overlapping patches, the host picking the first and the last; the middle one is
// simplified only on the command line. The figures are the same to the last bit, and so are
// those of a measurement told of the objects only at the end, or given other stats than the
// pass's (it then does without what it prepared).
TEST_P(ErrorMeasurementTest, GivesTheFiguresOfTheMeasurementAfterThePass) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const Case c = GetParam();
    FhvBuilder b;
    add_patch(b.add_object(2), 12, 0.0f);
    add_patch(b.add_object(0), 8, 5.0f);
    add_patch(b.add_object(2), 6, 9.5f);
    const auto path = testutil::write_temp_file("patches.fhv", b.bytes());
    Scene scene;
    std::string error;
    ASSERT_TRUE(read_model_file(path.string(), scene, &error)) << error;

    TaskPool pool(c.threads);
    SimplifyOptions options;
    options.command_line_mode = c.command_line;
    options.goal_is_count = false;
    options.removal_fraction = 0.9f;
    SurfacesAsRead as_read = capture_surfaces(scene, &pool);
    ErrorMeasurement beside(scene, options, &pool), at_the_end(scene, options, &pool),
        other_stats(scene, options, &pool);
    const std::vector<ObjectStats> stats =
        simplify_objects(scene, options, nullptr, nullptr, &pool,
                         [&](size_t n, const ObjectStats& s) { beside.object_done(n, s); });
    ASSERT_EQ(stats.size(), c.command_line ? 3u : 2u);

    const std::vector<ObjectStats> last_only(stats.end() - 1, stats.end());
    const ErrorReport expected = measure_error(as_read, scene, stats, &pool);
    const ErrorReport expected_last = measure_error(as_read, scene, last_only, &pool);
    const ErrorReport reports[] = {beside.finish(stats), at_the_end.finish(stats),
                                   other_stats.finish(last_only)};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const ErrorReport& want = k < 2 ? expected : expected_last;
        ASSERT_EQ(reports[k].objects.size(), want.objects.size());
        for (size_t n = 0; n < want.objects.size(); ++n) {
            ASSERT_TRUE(want.objects[n].measured) << n;
            expect_same(reports[k].objects[n], want.objects[n]);
        }
        expect_same(reports[k].whole, want.whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ErrorMeasurementTest,
                         testing::Values(Case{"CommandLine", true, 4}, Case{"Host", false, 4},
                                         Case{"OneThread", true, 1}),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Two patches with texture coordinates (x / 10, y / 10) and normals (0, 0, 1) at every vertex,
// as a PLY with them reads.
Scene patches_with_attributes() {
    FhvBuilder b;
    add_patch(b.add_object(2), 10, 0.0f);
    add_patch(b.add_object(2), 6, 12.0f);
    const auto path = testutil::write_temp_file("attributes.fhv", b.bytes());
    Scene scene;
    std::string error;
    EXPECT_TRUE(read_model_file(path.string(), scene, &error)) << error;
    scene.attributes.resize(scene.object_count);
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        const Model& model = scene.models[i];
        ObjectAttributes& a = scene.attributes[i];
        set_vertex_wedges(a, model);
        AttributeChannel uv, normal;
        uv.kind = AttributeKind::TexCoord;
        uv.components = 2;
        normal.kind = AttributeKind::Normal;
        normal.components = 3;
        for (VertexId v = 0; v < model.vertex_slots(); ++v) {
            const Vec3& p = model.position(v);
            uv.values.insert(uv.values.end(),
                             {static_cast<float>(p.x / 10), static_cast<float>(p.y / 10)});
            normal.values.insert(normal.values.end(), {0, 0, 1});
        }
        a.channels = {normal, uv};
    }
    return scene;
}

// A result whose attributes the method kept is measured as soon as the pass is done with it;
// one whose attributes it did not keep once they are settled, as written: lost. Either way
// the figures are those of the measurement after the pass.
TEST(ErrorMeasurementAttributes, AreMeasuredAsTheyWillBeWritten) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    TaskPool pool(4);
    SimplifyOptions options;
    options.command_line_mode = true;
    options.goal_is_count = false;
    options.removal_fraction = 0.9f;

    // Object 0 as a method that carries the attributes would leave it: the same faces, its
    // texture coordinates moved by 0.05 in u. Object 1 with a vertex moved and its storage left
    // as read, which no longer describes it.
    Scene scene = patches_with_attributes();
    SurfacesAsRead as_read = capture_surfaces(scene, &pool);
    ErrorMeasurement beside(scene, options, &pool);
    std::vector<ObjectStats> stats(2);
    for (uint32_t i = 0; i < 2; ++i) {
        stats[i].record_index = i;
        stats[i].faces_before = stats[i].faces_after = scene.models[i].valid_face_count;
        stats[i].stop = StopReason::TargetReached;
    }
    AttributeChannel& uv = scene.attributes[0].channels[1];
    for (size_t w = 0; w < uv.values.size(); w += 2) uv.values[w] += 0.05f;
    scene.attributes[0].mark_maintained();
    Vec3 moved = scene.models[1].position(3);
    moved.z += 0.5;
    scene.models[1].move_vertex(3, moved);
    beside.object_done(0, stats[0]);
    beside.object_done(1, stats[1]);
    std::vector<std::string> notes;
    settle_attributes(scene, &notes);
    const ErrorReport r = beside.finish(stats);
    const ErrorReport expected = measure_error(as_read, scene, stats, &pool);

    ASSERT_EQ(r.objects.size(), 2u);
    const std::vector<AttributeDeviation>& kept = r.objects[0].attributes;
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].state, AttributeState::Measured);  // normals, unchanged
    EXPECT_EQ(kept[0].max, 0.0);
    EXPECT_EQ(kept[1].state, AttributeState::Measured);  // texture coordinates
    EXPECT_NEAR(kept[1].rms, 0.05, 1e-6);
    EXPECT_NEAR(kept[1].max, 0.05, 1e-6);
    const std::vector<AttributeDeviation>& lost = r.objects[1].attributes;
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[0].state, AttributeState::Missing);
    EXPECT_EQ(lost[1].state, AttributeState::Missing);
    ASSERT_EQ(r.whole.attributes.size(), 2u);
    EXPECT_EQ(r.whole.attributes[1].missing, 1);
    for (size_t n = 0; n <= 2; ++n) {
        const SurfaceDistance& a = n < 2 ? r.objects[n] : r.whole;
        const SurfaceDistance& b = n < 2 ? expected.objects[n] : expected.whole;
        expect_same(a, b);
        ASSERT_EQ(a.attributes.size(), b.attributes.size());
        for (size_t x = 0; x < a.attributes.size(); ++x) {
            EXPECT_EQ(a.attributes[x].state, b.attributes[x].state);
            EXPECT_EQ(a.attributes[x].rms, b.attributes[x].rms);
            EXPECT_EQ(a.attributes[x].max, b.attributes[x].max);
        }
    }
}

}  // namespace
}  // namespace trivane
