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

constexpr uint32_t kUv = 1, kNormal = 2;

// The surface with texture coordinates (0.3 x + 0.1 z, 0.7 y) and the normals of its vertices
// (their faces' normals summed), both smooth over the surface, so that a point's values do not
// depend on which of the faces meeting there it is taken on. Every corner holds a row of its
// own when `per_corner` (as where seams are), else each vertex.
SurfaceMesh with_attributes(SurfaceMesh m, bool per_corner) {
    std::vector<double> normals(m.positions.size(), 0.0);
    for (size_t t = 0; t < m.triangle_count(); ++t) {
        const testutil::V3 a = testutil::vertex_of(m, m.triangles[3 * t]);
        const testutil::V3 n = (testutil::vertex_of(m, m.triangles[3 * t + 1]) - a)
                                   .cross(testutil::vertex_of(m, m.triangles[3 * t + 2]) - a);
        for (int k = 0; k < 3; ++k) {
            const size_t v = m.triangles[3 * t + k];
            normals[3 * v] += n.x;
            normals[3 * v + 1] += n.y;
            normals[3 * v + 2] += n.z;
        }
    }
    SurfaceAttribute uv{kUv, AttributeMetric::Distance, 2};
    SurfaceAttribute normal{kNormal, AttributeMetric::Angle, 3};
    auto add_row = [&](size_t v) {
        const float* p = &m.positions[3 * v];
        uv.values.insert(uv.values.end(), {0.3f * p[0] + 0.1f * p[2], 0.7f * p[1]});
        for (int k = 0; k < 3; ++k) normal.values.push_back(static_cast<float>(normals[3 * v + k]));
    };
    if (per_corner) {
        for (size_t c = 0; c < m.triangles.size(); ++c) {
            add_row(m.triangles[c]);
            m.corner_rows.push_back(static_cast<uint32_t>(c));
        }
    } else {
        for (size_t v = 0; v < m.vertex_count(); ++v) add_row(v);
        m.corner_rows = m.triangles;
    }
    m.attributes = {uv, normal};
    return m;
}

// Two overlapping pairs and one whose result went entirely, so that the whole's nearest
// surface is often another pair's. The first surfaces have their attributes per corner, the
// second per vertex.
struct Fixture {
    std::vector<SurfaceMesh> first = {
        with_attributes(wavy_patch(6, 1.0f, 0.2f, 0, 0, 0), true),
        with_attributes(wavy_patch(4, 1.0f, 0.15f, 0.5f, 0.3f, 0.05f), true),
        with_attributes(wavy_patch(2, 0.5f, 0.1f, 0.2f, 0.2f, 0.3f), true)};
    std::vector<SurfaceMesh> second = {
        with_attributes(wavy_patch(4, 1.0f, 0.15f, 0.02f, 0, 0.03f), false),
        with_attributes(wavy_patch(3, 1.0f, 0.1f, 0.5f, 0.32f, 0.0f), false), SurfaceMesh()};
};

// The attribute at weights w of triangle t.
std::vector<double> value_at(const SurfaceMesh& m, const SurfaceAttribute& a, size_t t,
                             const double w[3]) {
    std::vector<double> v(a.components, 0.0);
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < a.components; ++j)
            v[j] += w[k] * a.values[size_t{m.corner_rows[3 * t + k]} * a.components + j];
    return v;
}

double deviation(AttributeMetric metric, const std::vector<double>& a,
                 const std::vector<double>& b) {
    const testutil::V3 x{a[0], a[1], a.size() > 2 ? a[2] : 0.0};
    const testutil::V3 y{b[0], b[1], b.size() > 2 ? b[2] : 0.0};
    if (metric == AttributeMetric::Distance) return std::sqrt((x - y).dot(x - y));
    return std::acos(std::clamp(x.dot(y) / std::sqrt(x.dot(x) * y.dot(y)), -1.0, 1.0)) * 180.0 /
           M_PI;
}

void expect_same_attributes(const SurfaceDistance& a, const SurfaceDistance& b) {
    ASSERT_EQ(a.attributes.size(), b.attributes.size());
    for (size_t x = 0; x < a.attributes.size(); ++x) {
        EXPECT_EQ(a.attributes[x].key, b.attributes[x].key);
        EXPECT_EQ(a.attributes[x].state, b.attributes[x].state);
        EXPECT_EQ(a.attributes[x].rms, b.attributes[x].rms);
        EXPECT_EQ(a.attributes[x].max, b.attributes[x].max);
        EXPECT_EQ(a.attributes[x].samples, b.attributes[x].samples);
        EXPECT_EQ(a.attributes[x].pairs, b.attributes[x].pairs);
        EXPECT_EQ(a.attributes[x].missing, b.attributes[x].missing);
    }
}

// Texture coordinates and normals of both directions: the mean squares of each direction,
// half and half.
template <typename Sums>
void expect_attributes(const SurfaceDistance& d, const Sums (&sums)[2]) {
    ASSERT_EQ(d.attributes.size(), 2u);
    for (size_t x = 0; x < 2; ++x) {
        SCOPED_TRACE(x);
        const AttributeDeviation& a = d.attributes[x];
        EXPECT_EQ(a.key, x == 0 ? kUv : kNormal);
        ASSERT_EQ(a.state, AttributeState::Measured);
        const double rms = std::sqrt(
            0.5 * (sums[x].sum2[0] / sums[x].count[0] + sums[x].sum2[1] / sums[x].count[1]));
        EXPECT_GT(rms, x == 0 ? 1e-4 : 0.1);  // the surfaces differ
        EXPECT_NEAR(a.rms, rms, 1e-7 * rms);
        EXPECT_NEAR(a.max, sums[x].max, 1e-7 * sums[x].max);
    }
}

// The same figures from every triangle of the other surfaces, in double precision with
// another closest-point method, at the measurement's own sample points; the attributes there
// from the triangles found so.
TEST(SurfaceDistance, AgreesWithBruteForce) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const Fixture f;
    const DistanceReport r = measure_surface_distances(f.first, f.second);
    const std::vector<SurfaceMesh>* sides[2] = {&f.first, &f.second};

    // The attributes at every sample, from the triangle each point is nearest on its own
    // surface and on the other: by attribute and direction, the sum of squares, the count and
    // the largest. The whole weights each sample by the area it stands for.
    struct Sums {
        double sum2[2] = {0.0, 0.0}, count[2] = {0.0, 0.0}, max = 0.0;
    };
    Sums whole_attributes[2];
    double whole_max2 = 0.0, whole_mean[2] = {0.0, 0.0}, area[2] = {0.0, 0.0};
    for (size_t i = 0; i < f.first.size(); ++i) {
        const int64_t n =
            distance_sample_count(f.first[i].triangle_count(), f.second[i].triangle_count());
        double own_max2 = 0.0, own_sum2 = 0.0;
        Sums attributes[2];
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
            const SurfaceMesh& to = (*sides[1 - dir])[i];
            const BruteForce on_from(from);
            const double weight = testutil::surface_area(from) / static_cast<double>(n);
            for (int64_t k = 0; k < n && to.triangle_count() > 0; ++k) {
                size_t t_from = 0, t_to = 0;
                double w_from[3], w_to[3];
                on_from.squared_distance(&samples[3 * k], &t_from, w_from);
                targets[i].squared_distance(&samples[3 * k], &t_to, w_to);
                for (size_t x = 0; x < 2; ++x) {
                    const SurfaceAttribute& a = from.attributes[x];
                    const double d = deviation(a.metric, value_at(from, a, t_from, w_from),
                                               value_at(to, to.attributes[x], t_to, w_to));
                    attributes[x].sum2[dir] += d * d;
                    attributes[x].count[dir] += 1.0;
                    attributes[x].max = std::max(attributes[x].max, d);
                    whole_attributes[x].sum2[dir] += d * d * weight;
                    whole_attributes[x].count[dir] += weight;
                    whole_attributes[x].max = std::max(whole_attributes[x].max, d);
                }
            }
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
        expect_attributes(r.pairs[i], attributes);
    }
    ASSERT_TRUE(r.whole.measured);
    EXPECT_NEAR(r.whole.hausdorff, std::sqrt(whole_max2), 1e-9 * std::sqrt(whole_max2));
    const double rms = std::sqrt(0.5 * (whole_mean[0] / area[0] + whole_mean[1] / area[1]));
    EXPECT_NEAR(r.whole.rms, rms, 1e-9 * rms);
    expect_attributes(r.whole, whole_attributes);
}

TEST(SurfaceDistance, RepeatsExactlyForEveryNumberOfThreads) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    const Fixture f;
    const DistanceReport inline_run = measure_surface_distances(f.first, f.second);
    for (int threads : {1, 4}) {
        TaskPool pool(threads);
        for (int again = 0; again < 2; ++again) {
            const DistanceReport r = measure_surface_distances(f.first, f.second, &pool);
            SCOPED_TRACE(threads);
            for (size_t i = 0; i < r.pairs.size(); ++i) {
                EXPECT_EQ(r.pairs[i].hausdorff, inline_run.pairs[i].hausdorff);
                EXPECT_EQ(r.pairs[i].rms, inline_run.pairs[i].rms);
                expect_same_attributes(r.pairs[i], inline_run.pairs[i]);
            }
            EXPECT_EQ(r.whole.hausdorff, inline_run.whole.hausdorff);
            EXPECT_EQ(r.whole.rms, inline_run.whole.rms);
            expect_same_attributes(r.whole, inline_run.whole);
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
        expect_same_attributes(a, b);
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

// A square of side `size` in the plane z = 0, its attribute `key` given per corner: the two
// triangles (0,0)-(s,0)-(s,s) and (0,0)-(s,s)-(0,s), and row r of `values` at corner r.
SurfaceMesh square_with(float size, uint32_t key, AttributeMetric metric, uint8_t components,
                        std::vector<float> values) {
    SurfaceMesh m{{0, 0, 0, size, 0, 0, size, size, 0, 0, size, 0}, {0, 1, 2, 0, 2, 3}};
    m.corner_rows = {0, 1, 2, 3, 4, 5};
    m.attributes.push_back({key, metric, components, std::move(values)});
    return m;
}

// Texture coordinates (x, y) plus `du` on the first triangle and plus `dv` on the second.
std::vector<float> uv_of_square(float size, float du, float dv) {
    const float s = size;
    return {du, 0, s + du, 0, s + du, s, dv, 0, s + dv, s, dv, s};
}

TEST(SurfaceDistance, AttributeDeviations) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    constexpr auto D = AttributeMetric::Distance;
    constexpr auto A = AttributeMetric::Angle;
    const std::vector<float> up = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float c30 = std::cos(static_cast<float>(M_PI / 6)), s30 = 0.5f;
    const std::vector<float> tilted = {s30, 0, c30, s30, 0, c30, s30, 0, c30,
                                       s30, 0, c30, s30, 0, c30, s30, 0, c30};
    struct Case {
        const char* name;
        SurfaceMesh first, second;
        AttributeState state;
        double rms, max;  // within 1e-6
    };
    // A texture seam along the diagonal, u jumping by 1 across it: the result with the same seam
    // in other rows and the other triangle first deviates nowhere, though each corner on the
    // diagonal has a row that is a whole unit off on the other face.
    SurfaceMesh seam = square_with(1, kUv, D, 2, uv_of_square(1, 0, 1));
    SurfaceMesh seam_reordered{{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 2, 3, 0, 1, 2}};
    seam_reordered.corner_rows = {2, 1, 0, 5, 4, 3};
    seam_reordered.attributes.push_back({kUv, D, 2, {1, 1, 2, 1, 1, 0, 1, 1, 1, 0, 0, 0}});
    SurfaceMesh no_rows = square_with(1, kUv, D, 2, uv_of_square(1, 0, 0));
    no_rows.corner_rows.pop_back();
    SurfaceMesh short_values = square_with(1, kUv, D, 2, uv_of_square(1, 0, 0));
    short_values.attributes[0].values.resize(10);
    std::vector<float> zero(18, 0.0f), rgba, rgb;
    for (int r = 0; r < 6; ++r) {
        rgba.insert(rgba.end(), {0.2f, 0.4f, 0.6f, 0.5f});
        rgb.insert(rgb.end(), {0.2f, 0.4f + 0.3f, 0.6f + 0.4f});
    }
    const Case cases[] = {
        {"shifted", square_with(1, kUv, D, 2, uv_of_square(1, 0, 0)),
         square_with(1, kUv, D, 2, uv_of_square(1, 0.1f, 0.1f)), AttributeState::Measured, 0.1,
         0.1},
        {"seam", seam, seam_reordered, AttributeState::Measured, 0, 0},
        {"seam lost its jump", seam, square_with(1, kUv, D, 2, uv_of_square(1, 0, 0)),
         AttributeState::Measured, std::sqrt(0.5), 1},
        {"normals tilted by 30 degrees", square_with(1, kNormal, A, 3, up),
         square_with(1, kNormal, A, 3, tilted), AttributeState::Measured, 30, 30},
        {"normals of zero length on the result", square_with(1, kNormal, A, 3, up),
         square_with(1, kNormal, A, 3, zero), AttributeState::Measured, 180, 180},
        {"normals of zero length on the input", square_with(1, kNormal, A, 3, zero),
         square_with(1, kNormal, A, 3, up), AttributeState::NoSamples, 0, 0},
        {"colours: the components both have", square_with(1, 7, D, 4, rgba),
         square_with(1, 7, D, 3, rgb), AttributeState::Measured, 0.5, 0.5},
        {"lost", square_with(1, kUv, D, 2, uv_of_square(1, 0, 0)), square(0.0f),
         AttributeState::Missing, 0, 0},
        {"another key", square_with(1, kUv, D, 2, uv_of_square(1, 0, 0)),
         square_with(1, kNormal, A, 3, up), AttributeState::Missing, 0, 0},
        {"a corner without a row", square_with(1, kUv, D, 2, uv_of_square(1, 0, 0)), no_rows,
         AttributeState::Invalid, 0, 0},
        {"rows cut short", short_values, square_with(1, kUv, D, 2, uv_of_square(1, 0, 0)),
         AttributeState::Invalid, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DistanceReport r = measure_surface_distances({c.first}, {c.second});
        ASSERT_TRUE(r.pairs[0].measured);
        EXPECT_EQ(r.pairs[0].hausdorff, 0.0);  // the attributes change no distance
        ASSERT_EQ(r.pairs[0].attributes.size(), 1u);
        const AttributeDeviation& a = r.pairs[0].attributes[0];
        EXPECT_EQ(a.key, c.first.attributes[0].key);
        EXPECT_EQ(a.state, c.state);
        EXPECT_EQ(a.missing, c.state == AttributeState::Missing ? 1 : 0);
        EXPECT_NEAR(a.rms, c.rms, 1e-6);
        EXPECT_NEAR(a.max, c.max, 1e-6);
        EXPECT_EQ(a.samples > 0, c.state == AttributeState::Measured);
    }
}

// The whole file: each object's samples weighted by the area they stand for, compared on the
// object's own result even where another result lies nearer; an object that lost the
// attribute counts among those that had it, and one left without faces not at all.
TEST(SurfaceDistance, AttributesOfTheWholeFile) {
    if (!surface_distance_available()) GTEST_SKIP() << kSurfaceDistanceUnavailable;
    constexpr auto D = AttributeMetric::Distance;
    const DistanceReport r = measure_surface_distances(
        {square_with(1, kUv, D, 2, uv_of_square(1, 0, 0)),
         square_with(2, kUv, D, 2, uv_of_square(2, 0, 0)),
         square_with(1, kUv, D, 2, uv_of_square(1, 0, 0)),
         square_with(1, kUv, D, 2, uv_of_square(1, 0, 0))},
        {square_with(1, kUv, D, 2, uv_of_square(1, 0.1f, 0.1f)),
         square_with(2, kUv, D, 2, uv_of_square(2, 0.3f, 0.3f)), square(0.0f), SurfaceMesh()});
    ASSERT_EQ(r.whole.attributes.size(), 1u);
    const AttributeDeviation& a = r.whole.attributes[0];
    EXPECT_EQ(a.state, AttributeState::Measured);
    EXPECT_EQ(a.pairs, 3);
    EXPECT_EQ(a.missing, 1);
    EXPECT_NEAR(a.rms, std::sqrt((1 * 0.01 + 4 * 0.09) / 5), 1e-6);
    EXPECT_NEAR(a.max, 0.3, 1e-6);
    EXPECT_TRUE(r.pairs[3].attributes.empty());  // not measured: no faces left

    const DistanceReport lost = measure_surface_distances(
        {square_with(1, kUv, D, 2, uv_of_square(1, 0, 0))}, {square(0.5f)});
    ASSERT_EQ(lost.whole.attributes.size(), 1u);
    EXPECT_EQ(lost.whole.attributes[0].state, AttributeState::Missing);
    // A surface without attributes gives none.
    EXPECT_TRUE(measure_surface_distances({square(0.0f)}, {square(0.5f)}).whole.attributes.empty());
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
