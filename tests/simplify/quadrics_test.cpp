/*
 * Checks the 4x4 inverse, the quadric builders and evaluation, and the placement functions that
 * rest on them. A quadric is built from points, planes or mesh edges, evaluated as a squared
 * distance, and minimised to find a target position. Several tests compute the same result by two
 * routes, such as full against symmetric storage or four lanes against one, and demand identical
 * bits, so a rearranged sum fails even if it is mathematically equal. The mesh tests also check
 * that asking for a quadric does not store a recomputed face plane in the model.
 */
#include "Quadrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine.h"

namespace trivane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Stricter than ==, which takes 0.0 and -0.0 as equal, and also usable where == is not, since a
// NaN never equals itself.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Adds into r, so it relies on a default Mat4 being all zeros.
Mat4 product(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.at(i, j) += a.at(i, k) * b.at(k, j);
    return r;
}

// Takes at most four rows; nothing here checks the count.
Mat4 rows(std::initializer_list<Vec4> r) {
    Mat4 m;
    int i = 0;
    for (const Vec4& v : r) m.row[i++] = v;
    return m;
}

TEST(Mat4, InverseOfIdentityAndOfARowSwap) {
    Mat4 out;
    EXPECT_EQ(Mat4::identity.invert(out), 1.0);
    EXPECT_EQ(out, Mat4::identity);

    const Mat4 swapped = rows({{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    // invert returns the determinant and writes the inverse to its argument. One row swap gives -1
    // and undoes itself.
    EXPECT_EQ(swapped.invert(out), -1.0);
    EXPECT_EQ(out, swapped);
}

TEST(Mat4, EmptyPivotColumnGivesZero) {
    // Columns 0 and 1 find pivots, but column 2 is zero in each row and stays so under row
    // operations, so no pivot is left for it.
    const Mat4 m = rows({{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 6, 0, 0}, {0, 0, 0, 1}});
    Mat4 out;
    EXPECT_EQ(m.invert(out), 0.0);
    // A column of NaN never beats the running maximum either.
    const Mat4 n = rows({{kNaN, 0, 0, 0}, {kNaN, 1, 0, 0}, {kNaN, 0, 1, 0}, {kNaN, 0, 0, 1}});
    EXPECT_EQ(n.invert(out), 0.0);
}

TEST(Mat4, InverseOfTridiagonalMatrix) {
    const Mat4 m = rows({{2, 1, 0, 0}, {1, 3, 1, 0}, {0, 1, 4, 1}, {0, 0, 1, 5}});
    const Mat4 before = m;
    Mat4 inv;
    // Leading minors are 2, then 3 * 2 - 1 = 5, 4 * 5 - 2 = 18 and 5 * 18 - 5 = 85. Elimination
    // rounds on the way, hence the comparison within a few units in the last place.
    EXPECT_DOUBLE_EQ(m.invert(inv), 85.0);
    EXPECT_EQ(m, before);
    const Mat4 p = product(m, inv);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(p.at(i, j), i == j ? 1.0 : 0.0, 1e-14);
}

TEST(Mat4, PivotTiesKeepTheUpperRow) {
    // |7| in both rows of column 0: taking row 1 would give 53.199999999999996.
    const Mat4 m = rows({{7, 3.9, 0, 0}, {-7, 3.7, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    Mat4 out;
    // Must stay an exact comparison: EXPECT_DOUBLE_EQ would accept the other rounding as well and
    // no longer tell which row was taken.
    EXPECT_EQ(m.invert(out), 53.2);
    // A strictly larger magnitude below does swap, which flips the sign once.
    const Mat4 s = rows({{1, 0, 0, 0}, {-2, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
    // The swap brings -2 up, and elimination leaves 0.5 below it: -(-2 * 0.5) = 1. These values
    // are powers of two, so the product can be checked exactly.
    EXPECT_EQ(s.invert(out), 1.0);
    const Mat4 p = product(s, out);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(p.at(i, j), i == j ? 1.0 : 0.0);
}

TEST(Quadrics, BuildersEvaluateToSquaredDistances) {
    const Mat4 pq = point_quadric({1, 2, 3});
    EXPECT_EQ(evaluate_quadric({1, 2, 3}, pq), 0.0);
    EXPECT_EQ(evaluate_quadric({2, 2, 3}, pq), 1.0);
    // Expanding the squared distance leaves 1 + 4 + 9 as the constant and the negated point in
    // both column 3 and row 3.
    EXPECT_EQ(pq.at(3, 3), 14.0);
    EXPECT_EQ(pq.at(0, 3), -1.0);
    EXPECT_EQ(pq.at(3, 2), -3.0);

    EXPECT_EQ(evaluate_quadric({5, 7, 3}, plane_quadric(0, 0, 1, 0)), 9.0);
    // The normal has length 1, as a squared distance needs: 0.36 + 0.64 = 1. The corner entry is
    // the offset squared.
    const Mat4 tilted = plane_quadric(0.6, 0.8, 0, -2);
    EXPECT_EQ(tilted.at(0, 1), 0.6 * 0.8);
    EXPECT_EQ(tilted.at(1, 0), tilted.at(0, 1));
    EXPECT_EQ(tilted.at(3, 3), 4.0);
}

TEST(Quadrics, EvaluationReadsOnlyTheUpperTriangle) {
    Mat4 q = plane_quadric(0.6, 0.8, 0, -2);
    // Taken before the lower triangle is spoilt. A NaN read from there would carry through the sum
    // into the result.
    const double before = evaluate_quadric({1, 2, 3}, q);
    q.at(1, 0) = 1e6;
    q.at(3, 0) = kNaN;
    EXPECT_TRUE(same_bits(evaluate_quadric({1, 2, 3}, q), before));
}

TEST(Quadrics, EvaluationSumsInItsFixedOrder) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    for (int n = 0; n < 2000; ++n) {
        Mat4 q;
        for (int i = 0; i < 4; ++i)
            for (int j = i; j < 4; ++j) q.at(i, j) = q.at(j, i) = u(rng);
        const double x = u(rng), y = u(rng), z = u(rng);
        // Repeats the evaluation term by term. Floating-point addition is not associative, so
        // grouping or ordering these terms differently can change the last bits.
        double r = (2 * z) * (q.at(0, 2) * x + q.at(1, 2) * y + q.at(2, 3));
        r = r + (2 * y) * (q.at(0, 1) * x + q.at(1, 3));
        r = r + q.at(2, 2) * (z * z);
        r = r + q.at(1, 1) * (y * y);
        r = r + q.at(0, 0) * (x * x);
        r = r + (2 * q.at(0, 3)) * x;
        r = r + q.at(3, 3);
        ASSERT_TRUE(same_bits(evaluate_quadric({x, y, z}, q), r)) << n;
    }
}

TEST(Quadrics, SymmetricStorageGivesIdenticalResults) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int n = 0; n < 3000; ++n) {
        // The order in which the arguments draw numbers is up to the compiler, so the planes may
        // differ between builds. Both storages start from the same q, so the comparison still
        // holds.
        Mat4 q = plane_quadric(u(rng), u(rng), u(rng), u(rng));
        q += plane_quadric(u(rng), u(rng), u(rng), u(rng));
        if (n % 3 == 0) q *= u(rng);
        if (n % 5 == 0) q += point_quadric({u(rng), u(rng), u(rng)});
        const Quadric s(q);
        // The round trip loses nothing because q is symmetric: the builders, sums and scaling all
        // keep it so.
        ASSERT_EQ(s.to_mat4(), q);
        const Vec3 p0{u(rng), u(rng), u(rng)};
        // Every seventh round has coincident endpoints, which give the line method no direction
        // and send it to its fallback.
        const Vec3 p1 = n % 7 == 0 ? p0 : Vec3{u(rng), u(rng), u(rng)};
        ASSERT_TRUE(same_bits(evaluate_quadric(p0, q), evaluate_quadric(p0, s)));
        for (int policy = 0; policy < 4; ++policy) {
            Vec3 ta, tb;
            const double ca = place_target(q, p0, p1, ta, static_cast<PlacementPolicy>(policy));
            const double cb = place_target(s, p0, p1, tb, static_cast<PlacementPolicy>(policy));
            ASSERT_TRUE(same_bits(ca, cb) && same_bits(ta.x, tb.x) && same_bits(ta.y, tb.y) &&
                        same_bits(ta.z, tb.z))
                << n << " policy " << policy;
        }
    }
}

// The stationary point is column 3 of the inverse of the quadric with (0, 0, 0, 1) as row 3,
// accepted when |det| >= 1e-12, also where pivots tie, vanish, overflow or are not numbers.
TEST(Quadrics, OptimalTargetIsColumnThreeOfTheInverse) {
    std::mt19937_64 rng(5);
    const double specials[] = {0.0,   -0.0,  1.0,    -1.0, 2.0,
                               1e-7,  1e300, -1e300, kNaN, std::numeric_limits<double>::infinity(),
                               1e-160};
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    int accepted = 0;
    // The remainder of n by 3 picks the kind of matrix: 0 is plain random, 1 mixes in special
    // values and rounds part of the entries, 2 mixes them in without rounding.
    for (int n = 0; n < 20000; ++n) {
        Mat4 q;
        for (int i = 0; i < 4; ++i) {
            for (int j = i; j < 4; ++j) {
                const uint64_t pick = rng() % 16;
                double v = pick < 11 && n % 3 != 0 ? specials[pick] : u(rng);
                // Random entries become whole numbers from -2 to 2, and 1e-7 and 1e-160 become 0.
                // The huge values, NaN and infinity pass through unchanged.
                if (n % 3 == 1 && pick > 4) v = std::round(v);  // ties and exact zeros
                q.at(i, j) = q.at(j, i) = v;
            }
        }
        Mat4 a = q;
        a.row[3] = {0, 0, 0, 1};
        Mat4 inv;
        const double det = a.invert(inv);
        // A NaN determinant makes this comparison false, so such a matrix counts as refused.
        const bool expect = std::fabs(det) >= kSingularDeterminant;
        Vec3 t{-5, -5, -5};
        ASSERT_EQ(optimal_target(q, t), expect) << n;
        if (!expect) continue;
        ++accepted;
        // With (0, 0, 0, 1) as row 3, column 3 of the inverse is the solution whose gradient is
        // zero and whose last coordinate is 1.
        ASSERT_TRUE(same_bits(t.x, inv.at(0, 3)) && same_bits(t.y, inv.at(1, 3)) &&
                    same_bits(t.z, inv.at(2, 3)))
            << n;
    }
    // Shows that the loop did not pass merely by refusing nearly all matrices.
    EXPECT_GT(accepted, 2000);
}

// Four placements at once give, lane by lane, the bits of one at a time: the same optimal
// targets accepted and refused, the same targets and costs, on quadrics with ties, zeros,
// huge and tiny entries, infinities and NaNs.
TEST(Quadrics, FourOptimalTargetsAtOnceAreTheSameAsOneAtATime) {
    std::mt19937_64 rng(7);
    const double specials[] = {0.0,   -0.0,  1.0,    -1.0, 2.0,
                               1e-7,  1e300, -1e300, kNaN, std::numeric_limits<double>::infinity(),
                               1e-160};
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    int accepted = 0, refused = 0;
    for (int n = 0; n < 8000; ++n) {
        Quadric q[4];
        const Quadric* lanes[4];
        for (int l = 0; l < 4; ++l) {
            // Lanes alternate between the two kinds, so each call mixes ordinary quadrics with
            // extreme ones and a refused lane must not disturb its neighbours.
            if ((n + l) % 2 == 0) {
                // A sum of plane quadrics, as the engine makes them.
                Mat4 m = plane_quadric(u(rng), u(rng), u(rng), u(rng));
                m += plane_quadric(u(rng), u(rng), u(rng), u(rng));
                m += plane_quadric(u(rng), u(rng), u(rng), u(rng));
                q[l] = Quadric(m);
            } else {
                for (double& v : q[l].v) {
                    const uint64_t pick = rng() % 16;
                    v = pick < 11 && n % 3 != 0 ? specials[pick] : u(rng);
                    if (n % 3 == 1 && pick > 4) v = std::round(v);
                }
            }
            lanes[l] = &q[l];
        }
        Vec3 t[4];
        double c[4];
        // Bit l of the result says whether lane l was accepted. Target and cost are compared only
        // for lanes whose bit is set.
        const unsigned done = optimal_targets_x4(lanes, t, c);
        for (int l = 0; l < 4; ++l) {
            Vec3 one{-5, -5, -5};
            const bool ok = optimal_target(q[l], one);
            ASSERT_EQ((done >> l & 1u) != 0, ok) << n << " lane " << l;
            if (!ok) {
                ++refused;
                continue;
            }
            ++accepted;
            const double cost = evaluate_quadric(one, q[l]);
            ASSERT_TRUE(same_bits(t[l].x, one.x) && same_bits(t[l].y, one.y) &&
                        same_bits(t[l].z, one.z) && same_bits(c[l], cost))
                << n << " lane " << l;
        }
    }
    EXPECT_GT(accepted, 10000);
    EXPECT_GT(refused, 1000);
}

TEST(Quadrics, EdgeConstraintPlaneStandsOnTheEdge) {
    Model m;
    m.add_vertex({0, 0, 0}, 0, 0);
    m.add_vertex({1, 0, 0}, 0, 0);
    m.add_vertex({0, 1, 0}, 0, 0);
    m.add_vertex({2, 0, 0}, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(0, 2, 3, 0, 0);
    const Plane up{0, 0, 1, 0};

    const EdgeId e01 = Model::listed_edge(0);
    const Mat4 q = edge_constraint_quadric(m, e01, up);  // (0,0,0) -> (1,0,0)
    // The plane contains the edge and is perpendicular to the face: (0, 0, 1) x (1, 0, 0) is (0,
    // 1, 0) up to sign, so only the y * y entry remains.
    Mat4 expected;
    expected.at(1, 1) = 1.0;
    EXPECT_EQ(q, expected);
    EXPECT_EQ(evaluate_quadric({4, 2, 9}, q), 4.0);
    // Twice as long, same plane once normalised.
    const EdgeId longer = m.find_edge(3, 0);
    EXPECT_EQ(edge_constraint_quadric(m, longer, up), expected);
    // A face normal of zero, or one along the edge, leaves nothing.
    EXPECT_EQ(edge_constraint_quadric(m, e01, Plane{}), Mat4::zero);
    // The cross product is zero here and cannot be normalised. The result has to be exactly zero,
    // not NaN from a division by zero length.
    EXPECT_EQ(edge_constraint_quadric(m, e01, Plane{1, 0, 0, 0}), Mat4::zero);
}

TEST(Quadrics, BoundaryQuadricSumsTheEdgesFaces) {
    Model m;
    m.add_vertex({0, 0, 0}, 0, 0);
    m.add_vertex({1, 0, 0}, 0, 0);
    m.add_vertex({0, 1, 0}, 0, 0);
    m.add_vertex({0, 0, 1}, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(1, 0, 3, 0, 0);
    // The two faces use vertices 0 and 1 in opposite directions and share this one edge, hence two
    // face uses.
    const EdgeId shared = Model::listed_edge(0);
    ASSERT_EQ(m.face_uses(shared).length(), 2);
    Mat4 sum = Mat4::zero;
    sum += edge_constraint_quadric(m, shared, m.plane(m.face_uses(shared)[0]));
    sum += edge_constraint_quadric(m, shared, m.plane(m.face_uses(shared)[1]));
    EXPECT_EQ(boundary_quadric(m, shared), sum);

    // A face whose plane is unset counts with its recomputed plane, which is not stored (setup
    // asks from several threads at once); an edge with no faces gives zero.
    const FaceId f = 0;
    // Copied before the move, so there is a plane to compare with once the stored one is unset.
    const Plane kept = m.plane(f);
    m.move_vertex(2, m.position(2));  // unsets the plane of face 0, the only one at vertex 2
    ASSERT_TRUE(m.plane_is_unset(f));
    // Leaves face 0 as the only contributor, so the sum shows its recomputed plane alone.
    m.kill_face(1);
    const Mat4 one = boundary_quadric(m, shared);
    EXPECT_TRUE(m.plane_is_unset(f));
    EXPECT_EQ(one, edge_constraint_quadric(m, shared, kept));
    m.kill_face(f);
    EXPECT_EQ(boundary_quadric(m, shared), Mat4::zero);
}

TEST(Quadrics, FaceQuadricRecomputesAnUnsetPlane) {
    Model m;
    m.add_vertex({0, 0, 2}, 0, 0);
    m.add_vertex({1, 0, 2}, 0, 0);
    m.add_vertex({0, 1, 2}, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    const FaceId f = 0;
    // Moving a vertex to where it already is changes no geometry but still unsets the plane.
    m.move_vertex(0, m.position(0));
    ASSERT_TRUE(m.plane_is_unset(f));
    const Mat4 q = face_quadric(m, f);
    EXPECT_TRUE(m.plane_is_unset(f));  // computed, not stored
    // The face lies at z = 2 with normal (0, 0, 1), so its plane is z - 2 = 0 and d is -2.
    EXPECT_EQ(q, plane_quadric(0, 0, 1, -2));
    EXPECT_EQ(m.plane(f).d, -2.0);
    // Asked again after plane() has been read, to show that the answer does not depend on it.
    EXPECT_EQ(face_quadric(m, f), q);
}

}  // namespace
}  // namespace trivane
