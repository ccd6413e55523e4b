// The measured error of real models simplified to 1%, against an independent estimate: points
// of its own (another generator, area-weighted choice of the triangle, another way to place
// the point in it) measured to every triangle of the other surface, and every vertex of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "brute_force.h"
#include "error_report.h"
#include "model_io.h"
#include "object_pass.h"

namespace trivane {
namespace {

using testutil::BruteForce;

// The rms comes from the random points alone; the vertices enter only the two maxima.
struct Independent {
    double rms = 0.0;
    double vertex_hausdorff = 0.0;  // over every vertex of both surfaces: a lower bound
    double hausdorff = 0.0;         // the vertices and the random points
};

// Measures in both directions, from a to b and then from b to a, with the given number of points
// each way. The maxima run over both directions, while the means are kept apart until the end.
Independent independent_estimate(const SurfaceMesh& a, const SurfaceMesh& b, int points) {
    Independent out;
    const SurfaceMesh* sides[2] = {&a, &b};
    double mean[2] = {0.0, 0.0};
    double max2 = 0.0, vertex_max2 = 0.0;
    // The fixed seed repeats the same points on every run with the same standard library. Both
    // directions draw from this one generator, so the second continues where the first stopped.
    std::mt19937_64 random(20240611);
    for (int dir = 0; dir < 2; ++dir) {
        const SurfaceMesh& from = *sides[dir];
        const BruteForce to(*sides[1 - dir]);
        std::vector<double> areas(from.triangle_count());
        for (size_t t = 0; t < areas.size(); ++t) areas[t] = testutil::triangle_area(from, t);
        // Picks a triangle with probability proportional to its area, which spreads the points
        // evenly over the surface: of two triangles with areas 1 and 3, the second is drawn three
        // times in four.
        std::discrete_distribution<size_t> pick(areas.begin(), areas.end());
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int k = 0; k < points; ++k) {
            const size_t t = pick(random);
            double u = unit(random), v = unit(random);
            // Keeps u + v at 1 or below so that q stays inside the triangle, without drawing
            // again: 0.8 and 0.6 become 0.2 and 0.4.
            if (u + v > 1.0) u = 1.0 - u, v = 1.0 - v;  // fold the square onto the triangle
            const auto p0 = testutil::vertex_of(from, from.triangles[3 * t]);
            const auto p1 = testutil::vertex_of(from, from.triangles[3 * t + 1]);
            const auto p2 = testutil::vertex_of(from, from.triangles[3 * t + 2]);
            const auto q = p0 + (p1 - p0) * u + (p2 - p0) * v;
            const double p[3] = {q.x, q.y, q.z};
            const double d2 = to.squared_distance(p);
            mean[dir] += d2 / points;
            max2 = std::max(max2, d2);
        }
        // Vertices that no triangle uses are not part of the surface and could raise the maximum
        // wrongly, so they are left out.
        std::vector<bool> used(from.vertex_count(), false);
        for (uint32_t i : from.triangles) used[i] = true;
        for (size_t i = 0; i < from.vertex_count(); ++i) {
            if (!used[i]) continue;
            const double p[3] = {from.positions[3 * i], from.positions[3 * i + 1],
                                 from.positions[3 * i + 2]};
            vertex_max2 = std::max(vertex_max2, to.squared_distance(p));
        }
    }
    // Both directions weigh the same whatever their areas: mean squares of 2 and 6 give the root
    // of 4, which is 2.
    out.rms = std::sqrt(0.5 * (mean[0] + mean[1]));
    out.vertex_hausdorff = std::sqrt(vertex_max2);
    out.hausdorff = std::sqrt(std::max(max2, vertex_max2));
    return out;
}

class RealScans : public testing::TestWithParam<const char*> {};

TEST_P(RealScans, FiguresAgreeWithAnIndependentEstimate) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const std::string path = std::string(TRIVANE_SHARED_DIR) + "/models/" + GetParam();
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is absent";
    Scene scene;
    std::string error;
    ASSERT_TRUE(read_model_file(path, scene, &error)) << error;
    TaskPool pool(4);
    // Must come before simplify_objects, which changes the models in the scene; afterwards the
    // scene holds only the simplified surface.
    SurfacesAsRead as_read = capture_surfaces(scene, &pool);
    // A copy, because as_read is moved into measure_error below while the independent estimate
    // still needs the surface as read.
    const SurfaceMesh input = as_read.objects[0];
    SimplifyOptions options;
    options.command_line_mode = true;
    options.goal_is_count = false;
    options.removal_fraction = 0.99f;
    const std::vector<ObjectStats> stats =
        simplify_objects(scene, options, nullptr, nullptr, &pool);
    const ErrorReport report = measure_error(std::move(as_read), scene, stats, &pool);
    ASSERT_EQ(report.objects.size(), 1u);
    const SurfaceDistance& d = report.objects[0];
    ASSERT_TRUE(d.measured) << d.reason;

    // The scene now holds the simplified model, so this compares the same two surfaces as
    // measure_error did.
    const Independent ind = independent_estimate(input, surface_of(scene.models[0]), 10000);
    // Recorded properties go into the test report, so the figures can be compared even when the
    // checks pass.
    RecordProperty("rms", std::to_string(d.rms));
    RecordProperty("independent_rms", std::to_string(ind.rms));
    RecordProperty("hausdorff", std::to_string(d.hausdorff));
    RecordProperty("independent_hausdorff", std::to_string(ind.hausdorff));
    // The tolerance is relative, since two different samplings never agree exactly: an independent
    // rms of 0.02 accepts 0.017 to 0.023.
    EXPECT_NEAR(d.rms, ind.rms, 0.15 * ind.rms);
    EXPECT_NEAR(d.hausdorff, ind.hausdorff, 0.15 * ind.hausdorff);
    // Every vertex is measured exactly, so the Hausdorff distance is at least theirs.
    EXPECT_GE(d.hausdorff, ind.vertex_hausdorff * (1.0 - 1e-12));
    // One object: the whole is that object.
    EXPECT_EQ(report.whole.hausdorff, d.hausdorff);
    // Allows for rounding in the combined rms, whereas the maximum above has to be identical.
    EXPECT_NEAR(report.whole.rms, d.rms, 1e-12 * d.rms);
}

INSTANTIATE_TEST_SUITE_P(OnePercent, RealScans, testing::Values("bunny-69k.fhv", "fandisk.fhv"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // extension is cut and hyphens are replaced: "bunny-69k.fhv" becomes
                             // "bunny_69k".
                             std::string name = info.param;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace trivane
