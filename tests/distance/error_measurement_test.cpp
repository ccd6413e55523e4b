// The run's measurement, made ready beside the pass and fed each object as it is done, against
// the one taken after the pass from the same surfaces as read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_report.h"
#include "fhv_builder.h"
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

}  // namespace
}  // namespace trivane
