// Meshes that stress the topology code, each simplified to 1% of its faces under every placement
// policy, with and without the quality penalty, with and without close-vertex pairs. After every
// run the internal checks have held (a failed one ends the process), each model passes a full
// adjacency audit with no degenerate face left, and the written file is in the exact format and
// reads back with the same counts (see fuzz_entry.cpp, which the fuzz targets share).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "fuzz_entry.h"

namespace trivane {
namespace {

using testutil::FhvBuilder;
using testutil::FhvObject;

constexpr double kPi = 3.14159265358979323846;

// An n x n grid of cells, two faces each, at positions f(column, row).
void grid(FhvObject& o, int n, const std::function<void(int, int, float*)>& f) {
    const int base = static_cast<int>(o.vertices.size());
    for (int r = 0; r <= n; ++r) {
        for (int c = 0; c <= n; ++c) {
            float p[3];
            f(c, r, p);
            o.vertex(p[0], p[1], p[2]);
        }
    }
    auto at = [&](int c, int r) { return base + r * (n + 1) + c; };
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            o.face(at(c, r), at(c + 1, r), at(c + 1, r + 1));
            o.face(at(c, r), at(c + 1, r + 1), at(c, r + 1));
        }
    }
}

void bumpy(int c, int r, float* p, float scale) {
    p[0] = static_cast<float>(c) * scale;
    p[1] = static_cast<float>(r) * scale;
    p[2] = static_cast<float>(0.3 * std::sin(c) * std::cos(r)) * scale;
}

// k pages of 3 x 3 cells around a common spine of three edges, each edge bordered by k faces.
FhvBuilder book(int pages) {
    FhvBuilder b;
    FhvObject& o = b.add_object(2);
    for (int z = 0; z <= 3; ++z) o.vertex(0, 0, static_cast<float>(z));
    for (int j = 0; j < pages; ++j) {
        const double angle = 2 * kPi * j / pages;
        const int first = static_cast<int>(o.vertices.size());
        for (int r = 1; r <= 3; ++r)
            for (int z = 0; z <= 3; ++z)
                o.vertex(static_cast<float>(r * std::cos(angle)),
                         static_cast<float>(r * std::sin(angle)), static_cast<float>(z));
        // Column 0 is the spine, column r >= 1 starts at first + (r - 1) * 4.
        auto at = [&](int r, int z) { return r == 0 ? z : first + (r - 1) * 4 + z; };
        for (int r = 0; r < 3; ++r) {
            for (int z = 0; z < 3; ++z) {
                o.face(at(r, z), at(r + 1, z), at(r + 1, z + 1));
                o.face(at(r, z), at(r + 1, z + 1), at(r, z + 1));
            }
        }
    }
    return b;
}

// A bumpy grid whose faces all come again with the same corners, every other one also with
// its corners reversed, and one face five times over.
FhvBuilder repeated_faces() {
    FhvBuilder b;
    FhvObject& o = b.add_object(2);
    grid(o, 5, [](int c, int r, float* p) { bumpy(c, r, p, 1.0f); });
    const std::vector<testutil::FhvFace> once = o.faces;
    for (size_t i = 0; i < once.size(); ++i) {
        const auto& f = once[i];
        o.face(f.c0, f.c1, f.c2);
        if (i % 2 == 0) o.face(f.c0, f.c2, f.c1);
    }
    for (int i = 0; i < 3; ++i) o.face(once[7].c0, once[7].c1, once[7].c2);
    return b;
}

// Fans of six faces that meet only at vertices: three around vertex 0, in planes turned 60
// degrees apart, and a fourth around a rim vertex of the first.
FhvBuilder bow_ties() {
    FhvBuilder b;
    FhvObject& o = b.add_object(2);
    o.vertex(0, 0, 0);
    auto fan = [&](int center, float cx, float cy, float cz, double tilt) {
        const int first = static_cast<int>(o.vertices.size());
        for (int k = 0; k < 6; ++k) {
            const double a = 2 * kPi * k / 6;
            const double y = std::sin(a);
            o.vertex(cx + static_cast<float>(std::cos(a)),
                     cy + static_cast<float>(y * std::cos(tilt)),
                     cz + static_cast<float>(y * std::sin(tilt) + 0.1 * (k % 2)));
        }
        for (int k = 0; k < 6; ++k) o.face(center, first + k, first + (k + 1) % 6);
        return first;
    };
    const int rim = fan(0, 0, 0, 0, 0.0);
    fan(0, 0, 0, 0, kPi / 3);
    fan(0, 0, 0, 0, 2 * kPi / 3);
    fan(rim, 1, 0, 0, kPi / 2);  // rim vertex `rim` sits at (1, 0, 0)
    return b;
}

// Every face without area: repeated corners, collinear corners, two corners at one position.
FhvBuilder all_degenerate() {
    FhvBuilder b;
    FhvObject& o = b.add_object(2);
    o.vertex(0, 0, 0).vertex(1, 0, 0).vertex(2, 0, 0).vertex(0, 0, 0).vertex(5, 5, 5).vertex(5, 6,
                                                                                             7);
    o.face(0, 0, 1).face(1, 1, 1).face(0, 1, 2).face(0, 3, 1).face(4, 5, 4).face(2, 1, 0);
    return b;
}

// A grid whose vertices all lie at one point: the object has no extent at all.
FhvBuilder coincident() {
    FhvBuilder b;
    grid(b.add_object(2), 4, [](int, int, float* p) { p[0] = 1.5f, p[1] = -2.0f, p[2] = 0.25f; });
    return b;
}

FhvBuilder scaled_grid(float scale) {
    FhvBuilder b;
    grid(b.add_object(2), 6, [scale](int c, int r, float* p) { bumpy(c, r, p, scale); });
    return b;
}

// A bumpy grid with one vertex moved to a position without meaning (NaN or infinite), which
// the reader refuses, or to the largest float: the object's bounds, and with them the
// close-pair grid, go non-finite.
FhvBuilder grid_with_outlier(float value) {
    FhvBuilder b;
    grid(b.add_object(2), 6, [value](int c, int r, float* p) {
        bumpy(c, r, p, 1.0f);
        if (c == 3 && r == 3) p[0] = value;
    });
    return b;
}

struct StressMesh {
    std::string name;
    std::function<FhvBuilder()> build;
    bool simplifiable;     // something is left after cleaning, so contractions must happen
    bool refused = false;  // the reader refuses it
};

std::vector<StressMesh> stress_meshes() {
    std::vector<StressMesh> meshes;
    for (int k = 3; k <= 8; ++k)
        meshes.push_back({"book_of_" + std::to_string(k), [k] { return book(k); }, true});
    meshes.push_back({"repeated_faces", repeated_faces, true});
    meshes.push_back({"bow_ties", bow_ties, true});
    meshes.push_back({"all_degenerate", all_degenerate, false});
    meshes.push_back({"coincident", coincident, false});
    meshes.push_back({"tiny", [] { return scaled_grid(1e-30f); }, true});
    meshes.push_back({"huge", [] { return scaled_grid(1e30f); }, true});
    meshes.push_back({"nan_vertex",
                      [] { return grid_with_outlier(std::numeric_limits<float>::quiet_NaN()); },
                      false, true});
    meshes.push_back({"infinite_vertex",
                      [] { return grid_with_outlier(std::numeric_limits<float>::infinity()); },
                      false, true});
    meshes.push_back({"float_max_vertex",
                      [] { return grid_with_outlier(std::numeric_limits<float>::max()); }, true});
    return meshes;
}

class StressMeshTest : public ::testing::TestWithParam<StressMesh> {};

TEST_P(StressMeshTest, SimplifiesToOnePercentUnderEverySetting) {
    const std::vector<uint8_t> bytes = GetParam().build().bytes();
    for (int policy = 0; policy < 4; ++policy) {
        for (bool quality : {false, true}) {
            for (bool close_pairs : {false, true}) {
                SCOPED_TRACE("policy " + std::to_string(policy) + (quality ? ", quality" : "") +
                             (close_pairs ? ", close pairs and area weighting" : ""));
                SimplifyOptions options;
                options.command_line_mode = true;
                options.goal_is_count = false;
                options.removal_fraction = 0.99f;
                // Costs grow with the square of the size: let the huge mesh go as far too.
                options.max_error_tolerance = std::numeric_limits<float>::infinity();
                options.placement_policy = static_cast<PlacementPolicy>(policy);
                options.preserve_mesh_quality = quality;
                // A negative tolerance: 5% of the object's radius.
                options.pair_selection_tolerance = close_pairs ? -1.0f : 0.0f;
                options.area_weighting = close_pairs;

                bool read = false;
                std::vector<ObjectStats> stats;
                EXPECT_EQ(
                    fuzz::check_simplification(bytes.data(), bytes.size(), options, &read, &stats),
                    "");
                ASSERT_EQ(read, !GetParam().refused);
                if (!read) continue;
                ASSERT_EQ(stats.size(), 1u);
                if (GetParam().simplifiable) {
                    EXPECT_LT(stats[0].faces_after, stats[0].faces_before);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Meshes, StressMeshTest, ::testing::ValuesIn(stress_meshes()),
                         [](const ::testing::TestParamInfo<StressMesh>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace trivane
