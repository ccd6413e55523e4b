#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AdjPrims.h"

namespace trivane {
namespace {

TEST(Plane, FromPointsNormalisesAndOrients) {
    struct Case {
        Vec3 p0, p1, p2;
        Plane expected;
    };
    const Case cases[] = {
        // Raw normal already of unit length: left exactly as computed.
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}},
        // Raw normal (0, 0, 4) is divided by 4; d from the first point.
        {{0, 0, 1}, {2, 0, 1}, {0, 2, 1}, {0, 0, 1, -1}},
        // Swapping p1 and p2 reverses the normal and the sign of d.
        {{0, 0, 1}, {0, 2, 1}, {2, 0, 1}, {0, 0, -1, 1}},
        // Collinear and coincident points give the unset normal and d = 0.
        {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0, 0}},
        {{3, 4, 5}, {3, 4, 5}, {1, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Plane p = Plane::from_points(c.p0, c.p1, c.p2);
        EXPECT_EQ(p.a, c.expected.a);
        EXPECT_EQ(p.b, c.expected.b);
        EXPECT_EQ(p.c, c.expected.c);
        EXPECT_EQ(p.d + 0.0, c.expected.d);
    }
}

TEST(Vec3, NormalizeComparesSquaredLengthExactly) {
    Vec3 rounds_to_one(1.0, 1e-8, 0.0);  // 1 + 1e-16 rounds to exactly 1: not divided
    rounds_to_one.normalize();
    EXPECT_EQ(rounds_to_one, Vec3(1.0, 1e-8, 0.0));
    Vec3 v(3, 4, 0);
    v.normalize();
    EXPECT_EQ(v, Vec3(0.6, 0.8, 0.0));
    Vec3 zero;
    zero.normalize();
    EXPECT_EQ(zero, Vec3());
    Vec3 nan(std::nan(""), 1, 1);
    nan.normalize();
    EXPECT_TRUE(std::isnan(nan.x));
    EXPECT_EQ(nan.y, 1.0);
}

TEST(Bounds, RadiusReachesTheFartherCorner) {
    Bounds b;
    b.add({0, 0, 0});
    b.add({2, 0, 0});
    b.add({0, 4, 0});
    b.finish();
    EXPECT_EQ(b.min, Vec3(0, 0, 0));
    EXPECT_EQ(b.max, Vec3(2, 4, 0));
    EXPECT_DOUBLE_EQ(b.centroid.x, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(b.centroid.y, 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(b.radius, std::sqrt(80.0) / 3.0);

    Bounds one;
    one.add({1, -2, 3});
    one.finish();
    EXPECT_EQ(one.min, one.max);
    EXPECT_EQ(one.centroid, Vec3(1, -2, 3));
    EXPECT_EQ(one.radius, 0.0);

    Bounds none;
    none.finish();
    EXPECT_EQ(none.radius, 0.0);
    EXPECT_EQ(none.centroid, Vec3());
    EXPECT_EQ(none.min.x, std::numeric_limits<double>::infinity());
    EXPECT_EQ(none.max.z, -std::numeric_limits<double>::infinity());
}

TEST(Face, AreaUsesCurrentCornerPositions) {
    Model m;
    m.add_vertex({0, 0, 0}, 0, 0);
    m.add_vertex({1, 0, 0}, 0, 0);
    m.add_vertex({0, 1, 0}, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    EXPECT_DOUBLE_EQ(m.area(0), 0.5);
    m.move_vertex(2, {2, 0, 0});
    EXPECT_EQ(m.area(0), 0.0);
    EXPECT_TRUE(m.plane_is_unset(0));
    EXPECT_EQ(m.bounds.max.x, 1.0);  // bounds follow added positions only
}

}  // namespace
}  // namespace trivane
