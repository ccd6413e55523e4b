#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Quadrics.h"
#include "engine.h"

namespace trivane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Mat4 diagonal(double a, double b, double c) {
    Mat4 m;
    m.at(0, 0) = a;
    m.at(1, 1) = b;
    m.at(2, 2) = c;
    return m;
}

// Point quadric of (0.5, 0, 0) with a NaN below the diagonal: evaluation never reads it, but
// the line method does and fails on it.
Mat4 poisoned_point() {
    Mat4 m = point_quadric({0.5, 0, 0});
    m.at(3, 0) = kNaN;
    return m;
}

// The form 2xy: flat along x at y = 1, so the line method finds no curvature there.
Mat4 saddle() {
    Mat4 m;
    m.at(0, 1) = 1;
    m.at(1, 0) = 1;
    return m;
}

struct PlacementCase {
    std::string name;
    PlacementPolicy policy;
    Mat4 q;
    Vec3 p0;
    Vec3 p1;
    Vec3 target;
    double cost;
};

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, ChoosesTargetAndCost) {
    const PlacementCase& c = GetParam();
    Vec3 target{-99, -99, -99};
    const double cost = place_target(c.q, c.p0, c.p1, target, c.policy);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(cost, c.cost);
    EXPECT_EQ(cost, evaluate_quadric(target, c.q));
}

const Vec3 kOrigin{0, 0, 0};
const Vec3 kX1{1, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Policies, Placement,
    testing::Values(
        PlacementCase{"OptimalPointQuadric",
                      PlacementPolicy::Optimal,
                      point_quadric({1, 2, 3}),
                      {5, 5, 5},
                      {6, 6, 6},
                      {1, 2, 3},
                      0.0},
        // A determinant of exactly 1e-12 passes; the stationary point is the origin.
        PlacementCase{"OptimalAtDeterminantLimit",
                      PlacementPolicy::Optimal,
                      diagonal(1e-12, 1, 1),
                      {5, -2, 0},
                      {5, 2, 0},
                      kOrigin,
                      0.0},
        // Just below it the line method takes over: the minimum on the segment is (5, 0, 0).
        PlacementCase{"OptimalBelowLimitFallsToLine",
                      PlacementPolicy::Optimal,
                      diagonal(1e-13, 1, 1),
                      {5, -2, 0},
                      {5, 2, 0},
                      {5, 0, 0},
                      1e-13 * 25},
        // One plane: singular, and the segment crosses the plane halfway.
        PlacementCase{"OptimalSinglePlaneFallsToLine",
                      PlacementPolicy::Optimal,
                      plane_quadric(0, 0, 1, 0),
                      {0, 0, -1},
                      {0, 0, 1},
                      kOrigin,
                      0.0},
        // Both fail: the cheaper endpoint, p1 on a tie, and never the midpoint.
        PlacementCase{"OptimalBothFailTieTakesP1",
                      PlacementPolicy::Optimal,
                      Mat4::zero,
                      {1, 1, 1},
                      {3, 3, 3},
                      {3, 3, 3},
                      0.0},
        PlacementCase{"EndpointsCheaperP0",
                      PlacementPolicy::Endpoints,
                      point_quadric(kOrigin),
                      {1, 0, 0},
                      {2, 0, 0},
                      {1, 0, 0},
                      1.0},
        PlacementCase{"EndpointsTieTakesP1", PlacementPolicy::Endpoints, point_quadric({0.5, 0, 0}),
                      kOrigin, kX1, kX1, 0.25},
        PlacementCase{"EndOrMidTakesCheaperMidpoint",
                      PlacementPolicy::EndOrMid,
                      point_quadric({0.5, 0, 0}),
                      kOrigin,
                      kX1,
                      {0.5, 0, 0},
                      0.0},
        // Midpoint only as cheap as the endpoint: the endpoint stays.
        PlacementCase{"EndOrMidEqualMidpointKeepsEndpoint", PlacementPolicy::EndOrMid,
                      plane_quadric(0, 0, 1, 0), kOrigin, kX1, kX1, 0.0},
        PlacementCase{"EndOrMidCheaperEndpoint",
                      PlacementPolicy::EndOrMid,
                      saddle(),
                      {2, 1, 0},
                      {0, 1, 0},
                      {0, 1, 0},
                      0.0},
        PlacementCase{"LineInterior",
                      PlacementPolicy::Line,
                      plane_quadric(0, 0, 1, 0),
                      {0, 0, -1},
                      {0, 0, 1},
                      kOrigin,
                      0.0},
        PlacementCase{"LineBeyondP0ClampsToP0", PlacementPolicy::Line, point_quadric({3, 0, 0}),
                      kX1, kOrigin, kX1, 4.0},
        PlacementCase{"LineBeforeP1ClampsToP1", PlacementPolicy::Line, point_quadric({-3, 0, 0}),
                      kX1, kOrigin, kOrigin, 9.0},
        // inf / inf: a parameter that is not a number becomes 0, which is p1.
        PlacementCase{"LineNaNParameterTakesP1",
                      PlacementPolicy::Line,
                      diagonal(1e300, 0, 0),
                      {2e10, 0, 0},
                      {1e10, 0, 0},
                      {1e10, 0, 0},
                      kInf},
        // A failed line under the Line policy lets the midpoint compete.
        PlacementCase{"LineFailsMidpointCompetes",
                      PlacementPolicy::Line,
                      poisoned_point(),
                      kOrigin,
                      kX1,
                      {0.5, 0, 0},
                      0.0},
        PlacementCase{"LineFailsOnFlatDirection",
                      PlacementPolicy::Line,
                      saddle(),
                      {2, 1, 0},
                      {0, 1, 0},
                      {0, 1, 0},
                      0.0}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(Placement, FailedMethodsLeaveTheTargetAlone) {
    Vec3 t{7, 8, 9};
    EXPECT_FALSE(optimal_target(plane_quadric(0, 0, 1, 0), t));
    EXPECT_FALSE(optimal_target(diagonal(1e-13, 1, 1), t));
    EXPECT_FALSE(optimal_target(diagonal(kNaN, 1, 1), t));
    EXPECT_FALSE(line_target(Mat4::zero, kOrigin, kX1, t));
    EXPECT_FALSE(line_target(poisoned_point(), kOrigin, kX1, t));
    EXPECT_EQ(t, (Vec3{7, 8, 9}));
    // Coincident endpoints give no direction.
    EXPECT_FALSE(line_target(point_quadric(kOrigin), kX1, kX1, t));
}

TEST(Placement, LineMinimisesAlongTheSegment) {
    // Two planes x = 0 and y = 0 summed: along (0,0,0)-(2,2,0) the cost grows away from the
    // origin, along (-1,1,0)-(1,1,0) it is least at (0, 1, 0).
    Mat4 q = plane_quadric(1, 0, 0, 0);
    q += plane_quadric(0, 1, 0, 0);
    Vec3 t;
    ASSERT_TRUE(line_target(q, {-1, 1, 0}, {1, 1, 0}, t));
    EXPECT_EQ(t, (Vec3{0, 1, 0}));
    ASSERT_TRUE(line_target(q, {2, 2, 0}, kOrigin, t));
    EXPECT_EQ(t, kOrigin);
    ASSERT_TRUE(line_target(q, {2, 2, 0}, {1, 1, 0}, t));
    EXPECT_EQ(t, (Vec3{1, 1, 0}));
}

TEST(Placement, EndpointCostsAreComputedOnceForTheReturnedCost) {
    // Whatever the method, the cost returned is the quadric at the written target.
    const Mat4 q = point_quadric({0.25, 0.5, -1});
    for (int policy = 0; policy < 4; ++policy) {
        Vec3 t;
        const double c = place_target(q, {1, 2, 3}, {-1, 0, 2}, t, PlacementPolicy(policy));
        EXPECT_EQ(c, evaluate_quadric(t, q)) << policy;
    }
}

}  // namespace
}  // namespace trivane
