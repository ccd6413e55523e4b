// The surface distance measurement on fixtures whose distances are known, against a brute
// force over every triangle on the measurement's own sample points, and for repeatability.
#include "surface_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "brute_force.h"
#include "tasks.h"

namespace trivane {
namespace {

using testutil::BruteForce;

SurfaceMesh square(float z) {
    return {{0, 0, z, 1, 0, z, 1, 1, z, 0, 1, z}, {0, 1, 2, 0, 2, 3}};
}

// A wavy n-by-n patch over [0, size]^2, shifted by (dx, dy, dz).
SurfaceMesh wavy_patch(int n, float size, float amplitude, float dx, float dy, float dz) {
    SurfaceMesh m;
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            const float u = size * static_cast<float>(x) / static_cast<float>(n);
            const float v = size * static_cast<float>(y) / static_cast<float>(n);
            m.positions.insert(
                m.positions.end(),
                {u + dx, v + dy, amplitude * std::sin(3.0f * u) * std::cos(2.0f * v) + dz});
        }
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const auto a = static_cast<uint32_t>(y * (n + 1) + x), b = a + 1,
                       c = a + static_cast<uint32_t>(n) + 1, d = c + 1;
            m.triangles.insert(m.triangles.end(), {a, b, d, a, d, c});
        }
    }
    return m;
}

TEST(SurfaceDistance, KnownDistances) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    // A unit square against a copy raised by 0.25: every point is 0.25 from the other.
    {
        const DistanceReport r = measure_surface_distances({square(0.0f)}, {square(0.25f)});
        ASSERT_TRUE(r.pairs[0].measured) << r.pairs[0].reason;
        EXPECT_NEAR(r.pairs[0].hausdorff, 0.25, 1e-7);
        EXPECT_NEAR(r.pairs[0].rms, 0.25, 1e-7);
        EXPECT_NEAR(r.pairs[0].diagonal, std::sqrt(2.0), 1e-12);
        EXPECT_NEAR(r.pairs[0].hausdorff_relative(), 0.25 / std::sqrt(2.0), 1e-7);
        EXPECT_EQ(r.pairs[0].samples, 200000);
    }
    // A surface against itself, and against the same square cut the other way: the samples
    // land on the other's triangles up to rounding, which counts as no distance.
    {
        const SurfaceMesh other{{1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0}, {0, 1, 2, 0, 2, 3}};
        const DistanceReport r =
            measure_surface_distances({wavy_patch(9, 2.0f, 0.3f, 5, 5, 5), square(0.0f)},
                                      {wavy_patch(9, 2.0f, 0.3f, 5, 5, 5), other});
        for (const SurfaceDistance& d : r.pairs) {
            ASSERT_TRUE(d.measured);
            EXPECT_EQ(d.hausdorff, 0.0);
            EXPECT_EQ(d.rms, 0.0);
        }
    }
    // A flat grid of 1800 triangles against two triangles raised by 0.1.
    {
        const DistanceReport r =
            measure_surface_distances({wavy_patch(30, 1.0f, 0.0f, 0, 0, 0)}, {square(0.1f)});
        ASSERT_TRUE(r.pairs[0].measured);
        EXPECT_NEAR(r.pairs[0].hausdorff, 0.1, 1e-7);
        EXPECT_NEAR(r.pairs[0].rms, 0.1, 1e-7);
    }
    // The square against its lower-left half (0,0)-(1,0)-(0,1): the square's upper half lies
    // (x + y - 1) / sqrt(2) from the half's long edge, which gives a mean square of 1/24 over
    // the square; the half lies on the square. Hausdorff: the corner (1, 1), 1/sqrt(2) away.
    // RMS over both directions, equally many samples each: sqrt((1/24 + 0) / 2), here within
    // the sampling error.
    {
        const SurfaceMesh half{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}};
        const DistanceReport r = measure_surface_distances({square(0.0f)}, {half});
        ASSERT_TRUE(r.pairs[0].measured);
        EXPECT_NEAR(r.pairs[0].hausdorff, 1.0 / std::sqrt(2.0), 1e-7);
        EXPECT_NEAR(r.pairs[0].rms, std::sqrt(1.0 / 48.0), 0.01 * std::sqrt(1.0 / 48.0));
    }
}

TEST(SurfaceDistance, SurfacesWithoutFacesGiveTheReason) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const SurfaceMesh empty;
    const SurfaceMesh flat{{0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 2}};  // a triangle without area
    const DistanceReport r = measure_surface_distances({square(0.0f), empty, flat, square(3.0f)},
                                                       {square(0.5f), empty, square(0.0f), empty});
    EXPECT_TRUE(r.pairs[0].measured);
    EXPECT_EQ(r.pairs[1].reason, "no faces");
    EXPECT_EQ(r.pairs[2].reason, "the faces have no area");
    EXPECT_EQ(r.pairs[3].reason, "no faces left");
    EXPECT_FALSE(r.pairs[3].measured);
    // The square at z = 3 lost all its faces; for the whole its points lie 2.5 from the
    // square left at z = 0.5, and the other square 0.5 from it: half the area at each.
    ASSERT_TRUE(r.whole.measured);
    EXPECT_NEAR(r.whole.hausdorff, 2.5, 1e-6);
    EXPECT_NEAR(r.whole.rms, std::sqrt(0.5 * ((2.5 * 2.5 + 0.5 * 0.5) / 2 + 0.5 * 0.5)), 1e-6);

    const DistanceReport none = measure_surface_distances({square(0.0f)}, {empty});
    EXPECT_EQ(none.pairs[0].reason, "no faces left");
    EXPECT_EQ(none.whole.reason, "no faces left");
    EXPECT_FALSE(none.whole.measured);
    EXPECT_EQ(measure_surface_distances({}, {}).whole.reason, "no faces");
}

// A corner that is not a number, or infinite, takes its triangles out of the surface; the
// rest is measured as if they were not there.
TEST(SurfaceDistance, NonFiniteCornersAreLeftOut) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    SurfaceMesh a = square(0.0f), b = square(0.25f);
    for (SurfaceMesh* m : {&a, &b}) {
        m->positions.insert(m->positions.end(), {nan, 0, 0, 0, inf, 0});
        m->triangles.insert(m->triangles.end(), {0, 1, 4, 1, 2, 5});
    }
    const DistanceReport r = measure_surface_distances({a}, {b});
    ASSERT_TRUE(r.pairs[0].measured) << r.pairs[0].reason;
    EXPECT_NEAR(r.pairs[0].hausdorff, 0.25, 1e-7);
    EXPECT_NEAR(r.pairs[0].rms, 0.25, 1e-7);
    EXPECT_NEAR(r.pairs[0].diagonal, std::sqrt(2.0), 1e-12);
}

TEST(SurfaceDistance, SampleCounts) {
    EXPECT_EQ(distance_sample_count(0, 0), 200000);
    EXPECT_EQ(distance_sample_count(2, 49999), 200000);
    EXPECT_EQ(distance_sample_count(100000, 1000), 400000);
    EXPECT_EQ(distance_sample_count(1000, 345944), 1383776);
    EXPECT_EQ(distance_sample_count(500000, 3), 2000000);
    EXPECT_EQ(distance_sample_count(std::numeric_limits<size_t>::max(), 0), 2000000);
}

// Two triangles of areas 1/4 and 3/4 of the whole: each gets its share of the samples to
// within one (one sample per stratum of equal area), and every sample lies inside its own.
TEST(SurfaceDistance, SamplesFollowTheArea) {
    const SurfaceMesh m{{0, 0, 0, 1, 0, 0, 0, 0.5f, 0, 2, 0, 1, 3, 0, 1, 2, 1.5f, 1},
                        {0, 1, 2, 3, 4, 5}};
    const int64_t n = 100001;
    const std::vector<double> p = distance_samples(m, n, 0, 0);
    ASSERT_EQ(p.size(), 3u * n);
    int64_t in_small = 0;
    for (int64_t k = 0; k < n; ++k) {
        const double x = p[3 * k], y = p[3 * k + 1], z = p[3 * k + 2];
        if (z == 0.0) {
            ++in_small;
            EXPECT_TRUE(x >= 0 && y >= 0 && x + 2 * y <= 1 + 1e-12) << x << " " << y;
        } else {
            ASSERT_NEAR(z, 1.0, 1e-12);
            EXPECT_TRUE(x >= 2 && y >= 0 && y <= 1.5 * (3 - x) + 1e-12) << x << " " << y;
        }
    }
    EXPECT_NEAR(static_cast<double>(in_small), n / 4.0, 1.0);
    // Another pair or direction draws other points; the same one the same points.
    EXPECT_EQ(distance_samples(m, n, 0, 0), p);
    EXPECT_NE(distance_samples(m, n, 0, 1), p);
    EXPECT_NE(distance_samples(m, n, 1, 0), p);
}

// Two overlapping pairs and one whose result went entirely, so that the whole's nearest
// surface is often another pair's.
struct Fixture {
    std::vector<SurfaceMesh> first = {wavy_patch(6, 1.0f, 0.2f, 0, 0, 0),
                                      wavy_patch(4, 1.0f, 0.15f, 0.5f, 0.3f, 0.05f),
                                      wavy_patch(2, 0.5f, 0.1f, 0.2f, 0.2f, 0.3f)};
    std::vector<SurfaceMesh> second = {wavy_patch(4, 1.0f, 0.15f, 0.02f, 0, 0.03f),
                                       wavy_patch(3, 1.0f, 0.1f, 0.5f, 0.32f, 0.0f), SurfaceMesh()};
};

// The same figures from every triangle of the other surfaces, in double precision with
// another closest-point method, at the measurement's own sample points.
TEST(SurfaceDistance, AgreesWithBruteForce) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const Fixture f;
    const DistanceReport r = measure_surface_distances(f.first, f.second);
    const std::vector<SurfaceMesh>* sides[2] = {&f.first, &f.second};

    double whole_max2 = 0.0, whole_mean[2] = {0.0, 0.0}, area[2] = {0.0, 0.0};
    for (size_t i = 0; i < f.first.size(); ++i) {
        const int64_t n =
            distance_sample_count(f.first[i].triangle_count(), f.second[i].triangle_count());
        double own_max2 = 0.0, own_sum2 = 0.0;
        for (int dir = 0; dir < 2; ++dir) {
            const SurfaceMesh& from = (*sides[dir])[i];
            if (from.triangle_count() == 0) continue;
            std::vector<BruteForce> targets;
            for (const SurfaceMesh& t : *sides[1 - dir]) targets.emplace_back(t);
            auto measure = [&](const double* p, bool sample) {
                double all = std::numeric_limits<double>::infinity();
                for (const BruteForce& t : targets) {
                    if (t.empty()) continue;
                    const double d2 = t.squared_distance(p);
                    all = std::min(all, d2);
                    if (&t == &targets[i]) {
                        own_max2 = std::max(own_max2, d2);
                        if (sample) own_sum2 += d2;
                    }
                }
                whole_max2 = std::max(whole_max2, all);
                return all;
            };
            const std::vector<double> samples = distance_samples(from, n, i, dir);
            double sum = 0.0;
            for (int64_t k = 0; k < n; ++k) sum += measure(&samples[3 * k], true);
            for (size_t v = 0; v < from.vertex_count(); ++v) {
                const double p[3] = {from.positions[3 * v], from.positions[3 * v + 1],
                                     from.positions[3 * v + 2]};
                measure(p, false);
            }
            const double a = testutil::surface_area(from);
            whole_mean[dir] += sum * a / static_cast<double>(n);
            area[dir] += a;
        }
        SCOPED_TRACE(i);
        if (f.second[i].triangle_count() == 0) {
            EXPECT_FALSE(r.pairs[i].measured);
            continue;
        }
        ASSERT_TRUE(r.pairs[i].measured);
        EXPECT_NEAR(r.pairs[i].hausdorff, std::sqrt(own_max2), 1e-9 * std::sqrt(own_max2));
        const double rms = std::sqrt(own_sum2 / (2.0 * static_cast<double>(n)));
        EXPECT_NEAR(r.pairs[i].rms, rms, 1e-9 * rms);
    }
    ASSERT_TRUE(r.whole.measured);
    EXPECT_NEAR(r.whole.hausdorff, std::sqrt(whole_max2), 1e-9 * std::sqrt(whole_max2));
    const double rms = std::sqrt(0.5 * (whole_mean[0] / area[0] + whole_mean[1] / area[1]));
    EXPECT_NEAR(r.whole.rms, rms, 1e-9 * rms);
}

TEST(SurfaceDistance, RepeatsExactlyForEveryNumberOfThreads) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const Fixture f;
    const DistanceReport inline_run = measure_surface_distances(f.first, f.second);
    for (int threads : {1, 4}) {
        TaskPool pool(threads);
        for (int again = 0; again < 2; ++again) {
            const DistanceReport r = measure_surface_distances(f.first, f.second, &pool);
            for (size_t i = 0; i < r.pairs.size(); ++i) {
                EXPECT_EQ(r.pairs[i].hausdorff, inline_run.pairs[i].hausdorff) << threads;
                EXPECT_EQ(r.pairs[i].rms, inline_run.pairs[i].rms) << threads;
            }
            EXPECT_EQ(r.whole.hausdorff, inline_run.whole.hausdorff) << threads;
            EXPECT_EQ(r.whole.rms, inline_run.whole.rms) << threads;
        }
    }
}

// The figures are a function of the two surfaces alone: how the closest points are searched
// for may change, what they come to may not, to the last bit. The values were recorded from an
// earlier version; a search that skips a triangle it should not, or a sum taken in another
// order, shows here even where it stays well within the brute force's tolerance.
TEST(SurfaceDistance, FiguresStayTheSameToTheLastBit) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const Fixture f;
    const DistanceReport r = measure_surface_distances(f.first, f.second);
    struct Figures {
        double hausdorff, rms;
    };
    const Figures pairs[] = {{0x1.acacdd65d5785p-5, 0x1.7452e0ad310e7p-6},
                             {0x1.d242ef5206235p-4, 0x1.092f8d263c357p-4}};
    ASSERT_EQ(r.pairs.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r.pairs[i].hausdorff, pairs[i].hausdorff) << i;
        EXPECT_EQ(r.pairs[i].rms, pairs[i].rms) << i;
    }
    EXPECT_FALSE(r.pairs[2].measured);
    EXPECT_EQ(r.whole.hausdorff, 0x1.2b0d7a29d034cp-2);
    EXPECT_EQ(r.whole.rms, 0x1.1e6ab27dc828ep-4);
}

void expect_same_figures(const DistanceReport& r, const DistanceReport& expected) {
    ASSERT_EQ(r.pairs.size(), expected.pairs.size());
    for (size_t n = 0; n <= r.pairs.size(); ++n) {
        const SurfaceDistance& a = n < r.pairs.size() ? r.pairs[n] : r.whole;
        const SurfaceDistance& b = n < r.pairs.size() ? expected.pairs[n] : expected.whole;
        SCOPED_TRACE(testing::Message() << (n < r.pairs.size() ? "pair " : "whole ") << n);
        EXPECT_EQ(a.measured, b.measured);
        EXPECT_EQ(a.reason, b.reason);
        EXPECT_EQ(a.hausdorff, b.hausdorff);
        EXPECT_EQ(a.rms, b.rms);
        EXPECT_EQ(a.diagonal, b.diagonal);
        EXPECT_EQ(a.samples, b.samples);
    }
}

// Surfaces prepared once and then measured in any choice and order of pairs give exactly what
// the one call gives on the surfaces so chosen: those left out are no part of the whole, one
// chosen twice counts twice, and an index past the last is a surface without faces. So do
// pairs that come in one at a time from the pool's threads, in any order, the rest at the end.
TEST(SurfaceDistance, PreparedSurfacesGiveTheSameFigures) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const Fixture f;
    TaskPool pool(4);
    const PreparedSurfaces prepared = prepare_surfaces(f.first, &pool, 1);
    const std::vector<std::vector<size_t>> choices = {{0, 1, 2}, {1, 0}, {2, 0}, {0, 0, 1}, {1, 7}};
    for (const std::vector<size_t>& chosen : choices) {
        SCOPED_TRACE(testing::PrintToString(chosen));
        std::vector<SurfaceMesh> first, second;
        for (size_t n = 0; n < chosen.size(); ++n) {
            first.push_back(chosen[n] < f.first.size() ? f.first[chosen[n]] : SurfaceMesh());
            second.push_back(f.second[n % f.second.size()]);
        }
        const DistanceReport once = measure_surface_distances(first, second, &pool);
        expect_same_figures(measure_surface_distances(prepared, chosen, second, &pool), once);

        DistanceMeasurement m(prepared, chosen, &pool);
        {
            TaskGroup group(&pool);
            for (size_t n = chosen.size() - 1; n > 0; --n)
                group.run([&, n] { m.add(n, second[n]); });
            group.wait();
        }
        expect_same_figures(m.finish(second), once);
    }
}

TEST(SurfaceDistance, WithoutTheLibraryNothingIsMeasured) {
    if (surface_distance_available()) GTEST_SKIP() << "this build has the spatial library";
    const DistanceReport r = measure_surface_distances({square(0.0f)}, {square(1.0f)});
    EXPECT_FALSE(r.pairs[0].measured);
    EXPECT_EQ(r.pairs[0].reason, kSurfaceDistanceUnavailable);
    EXPECT_EQ(r.whole.reason, kSurfaceDistanceUnavailable);
}

}  // namespace
}  // namespace trivane
