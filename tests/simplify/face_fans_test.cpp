// The quick test of a fan and the making of fan entries, however the machine computes them,
// against one entry or face at a time.
#include "face_fans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace trivane {
namespace {

// A fan of `count` faces around a vertex at `p`, each with two random corners at `scale`,
// as the fans store them, and the full test of moving the vertex: the face's plane against the
// plane with the vertex moved, as the engine computes it.
struct TestFan {
    Vec3 p;
    std::vector<std::array<Vec3, 3>> corners;
    std::vector<FanEntry> entries;
    float reach = 0.0f;

    bool turns(size_t i, const Vec3& t) const {
        const std::array<Vec3, 3>& c = corners[i];
        const Vec3 n = Plane::from_points(c[0], c[1], c[2]).normal();
        const Plane after = Plane::from_points(t, c[1], c[2]);
        return n.x * after.a + n.y * after.b + n.z * after.c < 0.0;
    }
    // The quick value in double precision, which the bound is made for.
    double value(size_t i, const Vec3& t) const {
        const FanEntry& e = entries[i];
        return static_cast<double>(e.h) + (static_cast<double>(e.g[0]) * (t.x - p.x) +
                                           static_cast<double>(e.g[1]) * (t.y - p.y) +
                                           static_cast<double>(e.g[2]) * (t.z - p.z));
    }
    double bound(const Vec3& t) const {
        const double spread = std::fabs(t.x - p.x) + std::fabs(t.y - p.y) + std::fabs(t.z - p.z);
        return kFanSlack * (static_cast<double>(reach) + spread * spread);
    }
    bool kept(size_t i, VertexId skip) const {
        return entries[i].other[0] != skip && entries[i].other[1] != skip;
    }
};

// Entries as a fan stores them, eight to a block. The lanes past the last entry hold a face
// that would turn over for every move, which the tests must never report.
std::vector<FanBlock> blocks_of(const std::vector<FanEntry>& entries) {
    const auto count = static_cast<uint32_t>(entries.size());
    std::vector<FanBlock> blocks(std::max<uint32_t>(fan_blocks_for(count), 1));
    for (uint32_t i = 0; i < kFanLanes * blocks.size(); ++i)
        put_fan_entry(fan_lane(blocks.data(), i),
                      i < count ? entries[i] : FanEntry{7, {8, 9}, {0.0f, 0.0f, 0.0f}, -1e30f, 0});
    return blocks;
}

TestFan make_test_fan(std::mt19937& rng, uint32_t count, const Vec3& p, double scale) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> corner(1, 9);
    TestFan fan;
    fan.p = p;
    for (uint32_t i = 0; i < count; ++i) {
        const std::array<Vec3, 3> c = {p, p + Vec3{unit(rng), unit(rng), unit(rng)} * scale,
                                       p + Vec3{unit(rng), unit(rng), unit(rng)} * scale};
        const VertexId ids[3] = {0, corner(rng), corner(rng)};
        const Vec3 n = Plane::from_points(c[0], c[1], c[2]).normal();
        const FaceFanEntries made = make_fan_entries(static_cast<FaceId>(i), ids, c.data(), n);
        fan.corners.push_back(c);
        fan.entries.push_back(made.at[0]);
        fan.reach = std::max(fan.reach, made.reach[0]);
    }
    return fan;
}

// A target near the fan's vertex; one in four on the plane through a face's far side and its
// normal, where that face's quick value is zero up to rounding.
Vec3 make_target(std::mt19937& rng, const TestFan& fan, double scale) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    if (fan.corners.empty() || rng() % 4 != 0)
        return fan.p + Vec3{unit(rng), unit(rng), unit(rng)} * scale;
    const std::array<Vec3, 3>& c = fan.corners[rng() % fan.corners.size()];
    const Vec3 n = Plane::from_points(c[0], c[1], c[2]).normal();
    return c[1] + (c[2] - c[1]) * unit(rng) + n * (scale * unit(rng));
}

// However the machine computes the quick test (in what precision, how many at once), a face
// it says turns over turns over by the full test, one it leaves out does not, and it leaves
// to the full test only faces whose quick value lies near the bound. Fans of every size up to
// the most tested at once, far from the origin and near it, at scales from small to large.
TEST(QuickFanTest, AgreesWithTheFullTestWhereItDecides) {
    std::mt19937 rng(7);
    const VertexId skip = 3;
    int certain_turns = 0;
    int certain_stays = 0;
    int opened = 0;
    for (uint32_t count = 0; count <= 64; ++count) {
        for (int round = 0; round < 12; ++round) {
            const double scale = round % 3 == 0 ? 1e-3 : round % 3 == 1 ? 1.0 : 1e3;
            const Vec3 p = round % 2 == 0 ? Vec3{0.25, -0.5, 0.75} : Vec3{4e3, -2e3, 1e3};
            const TestFan fan = make_test_fan(rng, count, p, scale);
            const std::vector<FanBlock> blocks = blocks_of(fan.entries);
            // One move at a time.
            for (int m = 0; m < 4; ++m) {
                const Vec3 t = make_target(rng, fan, scale);
                const FanVerdicts got = quick_fan_verdicts(
                    blocks.data(), count, t.x - p.x, t.y - p.y, t.z - p.z, fan.bound(t), skip);
                if (count < 64) {
                    EXPECT_EQ((got.turns | got.open) >> count, 0u);
                }
                EXPECT_EQ(got.turns & got.open, 0u);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint64_t bit = uint64_t{1} << i;
                    if (!fan.kept(i, skip)) {
                        EXPECT_EQ((got.turns | got.open) & bit, 0u);
                        continue;
                    }
                    if (got.turns & bit) {
                        EXPECT_TRUE(fan.turns(i, t)) << "count " << count << " entry " << i;
                        ++certain_turns;
                    } else if (got.open & bit) {
                        EXPECT_LE(std::fabs(fan.value(i, t)), 3.0 * fan.bound(t));
                        ++opened;
                    } else {
                        EXPECT_FALSE(fan.turns(i, t)) << "count " << count << " entry " << i;
                        ++certain_stays;
                    }
                }
            }
            // Many moves at once, each with a skip of its own.
            const uint32_t moves = 1 + count % 64;
            std::vector<Vec3> targets(moves);
            std::vector<VertexId> skips(moves);
            for (uint32_t j = 0; j < moves; ++j) {
                targets[j] = make_target(rng, fan, scale);
                skips[j] = static_cast<VertexId>(1 + j % 9);
            }
            const FanVerdicts got = quick_fan_moves(blocks.data(), count, fan.reach, p,
                                                    targets.data(), skips.data(), moves);
            for (uint32_t j = 0; j < moves; ++j) {
                bool any_turns = false;
                bool any_near = false;
                for (uint32_t i = 0; i < count; ++i) {
                    if (!fan.kept(i, skips[j])) continue;
                    any_turns |= fan.turns(i, targets[j]);
                    any_near |= std::fabs(fan.value(i, targets[j])) <= 3.0 * fan.bound(targets[j]);
                }
                const uint64_t bit = uint64_t{1} << j;
                if (got.turns & bit) {
                    EXPECT_TRUE(any_turns) << "count " << count << " move " << j;
                } else if (got.open & bit) {
                    EXPECT_TRUE(any_near) << "count " << count << " move " << j;
                } else {
                    EXPECT_FALSE(any_turns) << "count " << count << " move " << j;
                }
            }
            if (moves < 64) {
                EXPECT_EQ((got.turns | got.open) >> moves, 0u);
            }
        }
    }
    // The cases reach every verdict.
    EXPECT_GT(certain_turns, 1000);
    EXPECT_GT(certain_stays, 1000);
    EXPECT_GT(opened, 20);
}

// A value that is not a number, or a bound past single precision's reach, leaves the face to
// the full test.
TEST(QuickFanTest, LeavesWhatItCannotBoundToTheFullTest) {
    std::mt19937 rng(3);
    const TestFan fan = make_test_fan(rng, 12, {1.0, 2.0, 3.0}, 1.0);
    std::vector<FanEntry> entries = fan.entries;
    for (FanEntry& e : entries) e.other[0] = e.other[1] = 1;
    entries[5].h = std::numeric_limits<float>::quiet_NaN();
    const std::vector<FanBlock> blocks = blocks_of(entries);
    FanVerdicts got = quick_fan_verdicts(blocks.data(), 12, 0.5, -0.25, 0.125, 1e-6, 0);
    EXPECT_EQ((got.turns >> 5) & 1, 0u);
    EXPECT_EQ((got.open >> 5) & 1, 1u);
    for (const double huge : {1e31, std::numeric_limits<double>::infinity()}) {
        got = quick_fan_verdicts(blocks.data(), 12, 0.5, -0.25, 0.125, huge, 0);
        EXPECT_EQ(got.turns, 0u);
        EXPECT_EQ(got.open, 0xFFFu);
    }
    const Vec3 far{1e20, 0.0, 0.0};
    const VertexId none = 0;
    got = quick_fan_moves(blocks.data(), 12, fan.reach, fan.p, &far, &none, 1);
    EXPECT_EQ(got.turns, 0u);
    EXPECT_EQ(got.open, 1u);
}

// Many faces' normals and entries at once hold the same bits as the plane through the corners
// and make_fan_entries of one face at a time, for every count (so every way a last vector is
// part full) and for faces whose plane is degenerate, exactly of unit length, not a number or
// too large for single precision.
TEST(MakeFansEntries, AgreeWithOneFaceAtATime) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    auto same = [](const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) == 0; };
    for (size_t count = 0; count <= 13; ++count) {
        std::vector<FanFace> faces(count);
        for (size_t i = 0; i < count; ++i) {
            FanFace& f = faces[i];
            for (int k = 0; k < 3; ++k) {
                f.corner[k] = {unit(rng), unit(rng), unit(rng)};
                f.id[k] = static_cast<VertexId>(3 * i + static_cast<size_t>(k));
            }
            f.face = static_cast<FaceId>(100 + i);
            switch ((i + count) % 6) {
                case 1:  // all corners on one line: a zero normal
                    f.corner[2] = f.corner[0] + (f.corner[1] - f.corner[0]) * 2.0;
                    break;
                case 2:  // a normal of exactly unit length, left as it is
                    f.corner[0] = {0, 0, 0};
                    f.corner[1] = {1, 0, 0};
                    f.corner[2] = {0, 1, 0};
                    break;
                case 3:
                    f.corner[1].y = nan;
                    break;
                case 4:  // sides whose squares leave the range of the quick test
                    f.corner[2] = f.corner[2] * 1e20;
                    break;
                default:
                    break;
            }
        }
        std::vector<FanBlock> got(fan_blocks_for(static_cast<uint32_t>(3 * count)));
        std::vector<FanLane> at(3 * count);
        for (size_t j = 0; j < at.size(); ++j)  // any places
            at[j] = fan_lane(got.data(), static_cast<uint32_t>(at.size() - 1 - j));
        std::vector<float> reach(3 * count);
        std::vector<Vec3> normals(count);
        make_fans_entries(faces.data(), count, normals.data(), at.data(), reach.data());
        for (size_t i = 0; i < count; ++i) {
            const FanFace& f = faces[i];
            const Vec3 n = Plane::from_points(f.corner[0], f.corner[1], f.corner[2]).normal();
            const FaceFanEntries want = make_fan_entries(f.face, f.id, f.corner, n);
            EXPECT_TRUE(same(&normals[i], &n, sizeof n)) << "count " << count << " face " << i;
            for (size_t k = 0; k < 3; ++k) {
                const FanEntry made =
                    fan_entry(got.data(), static_cast<uint32_t>(at.size() - 1 - (3 * i + k)));
                EXPECT_TRUE(same(&made, &want.at[k], sizeof(FanEntry)))
                    << "count " << count << " face " << i << " corner " << k;
                EXPECT_TRUE(same(&reach[3 * i + k], &want.reach[k], sizeof(float)))
                    << "count " << count << " face " << i << " corner " << k;
            }
        }
    }
}

}  // namespace
}  // namespace trivane
