// The defect counts on small surfaces whose defects are known, and what counts as new.
#include "surface_defects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace trivane {
namespace {

const double kPi = std::acos(-1.0);

// Two triangles on the edge (0,0,0)-(1,0,0): one in the plane z = 0, the other turned about
// the edge so that their normals are `degrees` apart, both wound the same way round the edge.
SurfaceMesh hinge(double degrees) {
    const double a = degrees * kPi / 180.0;
    return {{0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, static_cast<float>(-std::cos(a)),
             static_cast<float>(std::sin(a))},
            {0, 1, 2, 1, 0, 3}};
}

// One triangle whose angle at (0,0,0) is `degrees`, its other two about equal.
SurfaceMesh narrow(double degrees) {
    const double a = degrees * kPi / 180.0;
    return {{0, 0, 0, 1, 0, 0, static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0},
            {0, 1, 2}};
}

// A regular tetrahedron, closed and wound one way: its faces meet at 70.5 degrees, so their
// normals are 109.5 degrees apart, and it has no fold.
SurfaceMesh tetrahedron() {
    return {{1, 1, 1, 1, -1, -1, -1, 1, -1, -1, -1, 1}, {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2}};
}

// Three triangles on the edge (0,0,0)-(1,0,0), fanned around it a third of a turn apart.
SurfaceMesh fin() {
    return {{0, 0, 0, 1, 0, 0, 0.5f, 1, 0, 0.5f, -0.5f, 0.866f, 0.5f, -0.5f, -0.866f},
            {0, 1, 2, 0, 1, 3, 0, 1, 4}};
}

void expect_counts(const SurfaceDefects& d, int64_t non_manifold, int64_t folds, int64_t slivers,
                   const std::string& what) {
    EXPECT_EQ(d.non_manifold_edges, non_manifold) << what;
    EXPECT_EQ(d.folds, folds) << what;
    EXPECT_EQ(d.slivers, slivers) << what;
}

TEST(SurfaceDefects, CountsEachKind) {
    struct Case {
        const char* what;
        SurfaceMesh mesh;
        int64_t non_manifold, folds, slivers;
    };
    // The fin's three faces fold pairwise, but an edge of more than two faces is counted as
    // non-manifold only.
    SurfaceMesh fin_split = fin();
    // The third face on copies of the edge's ends: still one edge by position.
    fin_split.positions.insert(fin_split.positions.end(), {0, 0, 0, 1, 0, 0});
    fin_split.triangles[6] = 5;
    fin_split.triangles[7] = 6;
    // Coplanar neighbours wound against each other: their normals are 180 degrees apart.
    SurfaceMesh against = hinge(0);
    std::swap(against.triangles[4], against.triangles[5]);
    // Signed zeros are one position: the second face's corner at -0 meets the first's at +0.
    SurfaceMesh signed_zero = hinge(170);
    signed_zero.positions.insert(signed_zero.positions.end(), {-0.0f, 0, -0.0f});
    signed_zero.triangles[4] = 4;
    const Case cases[] = {
        {"tetrahedron", tetrahedron(), 0, 0, 0},
        {"fin", fin(), 1, 0, 0},
        {"fin on split vertices", fin_split, 1, 0, 0},
        {"hinge 119", hinge(119), 0, 0, 0},
        {"hinge 121", hinge(121), 0, 1, 0},
        {"hinge 179", hinge(179), 0, 1, 0},
        {"wound against", against, 0, 1, 0},
        {"signed zero", signed_zero, 0, 1, 0},
        {"angle 0.9", narrow(0.9), 0, 0, 1},
        {"angle 1.1", narrow(1.1), 0, 0, 0},
        {"collinear", {{0, 0, 0, 1, 0, 0, 2, 0, 0}, {0, 1, 2}}, 0, 0, 1},
        {"a corner twice", {{0, 0, 0, 1, 0, 0}, {0, 1, 1}}, 0, 0, 1},
        {"two corners at one place", {{0, 0, 0, 1, 0, 0, 1, 0, 0}, {0, 1, 2}}, 0, 0, 1},
        {"empty", {}, 0, 0, 0},
    };
    for (const Case& c : cases)
        expect_counts(count_defects(c.mesh), c.non_manifold, c.folds, c.slivers, c.what);
}

// A flat patch: a square fanned around its centre 4, one of whose triangles is split by a
// vertex 5 just off the side 0-1 into a sliver (0, 1, 5) and two good triangles.
//
//   3-------2
//   | \   / |
//   |   4   |
//   | / | \ |
//   0---5---1
SurfaceMesh patch() {
    return {{0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0, 1, 1, 0, 1, 0.005f, 0},
            {0, 1, 5, 0, 5, 4, 5, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4}};
}

TEST(SurfaceDefects, NewDefectsAreThoseNotAtTheInputsPlaces) {
    const SurfaceMesh input = patch();
    expect_counts(count_defects(input), 0, 0, 1, "input");
    // The same surface with its vertices reordered and its faces' corners rotated and listed
    // in another order: nothing is new.
    {
        SurfaceMesh same;
        const uint32_t to_old[] = {5, 3, 1, 4, 0, 2};
        uint32_t to_new[6];
        for (uint32_t v = 0; v < 6; ++v) {
            to_new[to_old[v]] = v;
            for (int i = 0; i < 3; ++i)
                same.positions.push_back(input.positions[3 * to_old[v] + i]);
        }
        for (size_t t = input.triangle_count(); t-- > 0;) {
            const uint32_t* c = &input.triangles[3 * t];
            same.triangles.insert(same.triangles.end(), {to_new[c[1]], to_new[c[2]], to_new[c[0]]});
        }
        const DefectComparison d = compare_defects(input, same);
        expect_counts(d.result, 0, 0, 1, "reordered: result");
        expect_counts(d.added, 0, 0, 0, "reordered: added");
    }
    // A result that keeps the sliver and grows a fin on the inner edge 1-4: the fin's edge is
    // new, the sliver is not.
    {
        SurfaceMesh result = input;
        result.positions.insert(result.positions.end(), {1, 1, 1});
        result.triangles.insert(result.triangles.end(), {4, 1, 6});
        const DefectComparison d = compare_defects(input, result);
        expect_counts(d.result, 1, 0, 1, "fin: result");
        expect_counts(d.added, 1, 0, 0, "fin: added");
    }
    // Vertex 5 pulled across the side 0-1 turns the sliver over against both its neighbours:
    // two new folds, and the sliver is gone.
    {
        SurfaceMesh result = input;
        result.positions[16] = -0.5f;
        const DefectComparison d = compare_defects(input, result);
        expect_counts(d.result, 0, 2, 0, "folded: result");
        expect_counts(d.added, 0, 2, 0, "folded: added");
    }
    // A sliver whose apex moved off the input sliver's sides is new.
    {
        SurfaceMesh moved = input;
        moved.positions[15] = 1.5f;  // still a sliver, at 0.57 degrees
        EXPECT_EQ(compare_defects(input, moved).added.slivers, 1);
    }
    // A fold or non-manifold edge that the input has at the same place is not new.
    {
        const DefectComparison f = compare_defects(fin(), fin());
        expect_counts(f.added, 0, 0, 0, "fin against itself");
        const DefectComparison h = compare_defects(hinge(150), hinge(160));
        expect_counts(h.added, 0, 0, 0, "hinge kept at its edge");
    }
}

// A sharp ridge along x from 0 to 2 through (mid_x, 0, mid_z): a flat side in z = 0 and a side
// folded back to 150 degrees from it, so that both ridge edges are folds.
SurfaceMesh ridge(float mid_x, float mid_z) {
    const float c = 0.866f, h = 0.5f;             // the folded side's direction, 150 degrees round
    return {{0, 0, 0, mid_x, 0, mid_z, 2, 0, 0,   // the ridge
             0, 1, 0, 1,     1, 0,     2, 1, 0,   // the flat side
             0, c, h, 1,     c, h,     2, c, h},  // the folded side
            {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 1, 0, 6, 1, 6, 7, 2, 1, 7, 2, 7, 8}};
}

// The two surfaces side by side, b moved 10 along x.
SurfaceMesh beside(SurfaceMesh a, const SurfaceMesh& b) {
    const auto base = static_cast<uint32_t>(a.vertex_count());
    for (size_t i = 0; i < b.positions.size(); ++i)
        a.positions.push_back(b.positions[i] + (i % 3 == 0 ? 10.0f : 0.0f));
    for (uint32_t v : b.triangles) a.triangles.push_back(v + base);
    return a;
}

TEST(SurfaceDefects, AFoldThatStandsForTheInputsIsNotNew) {
    const SurfaceMesh input = ridge(1, 0);
    expect_counts(count_defects(input), 0, 2, 0, "ridge");
    // The middle vertex slid along the ridge: the folds lie where the input's did.
    const DefectComparison slid = compare_defects(input, ridge(1.3f, 0));
    expect_counts(slid.result, 0, 2, 0, "slid: result");
    expect_counts(slid.added, 0, 0, 0, "slid: added");
    // Lifted off the ridge by 0.001, beyond the tolerance (a ten-thousandth of the diagonal,
    // here 0.00023): each fold's ends are still the vertices nearest to an input fold's ends.
    expect_counts(compare_defects(input, ridge(1, 0.001f)).added, 0, 0, 0, "lifted: added");
    // Beside the ridge, a flat patch that the result folds: those folds are new, the
    // ridge's are not.
    SurfaceMesh folded = patch();
    folded.positions[16] = -0.5f;
    const DefectComparison elsewhere =
        compare_defects(beside(input, patch()), beside(input, folded));
    expect_counts(elsewhere.result, 0, 4, 0, "folded beside: result");
    expect_counts(elsewhere.added, 0, 2, 0, "folded beside: added");
}

}  // namespace
}  // namespace trivane
