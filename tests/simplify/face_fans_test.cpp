// The quick test of a fan and the making of fan entries, however the machine computes them,
// against one entry or face at a time.
#include "face_fans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace trivane {
namespace {

TEST(QuickFanVerdicts, AgreeWithOneEntryAtATime) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> corner(0, 9);
    const VertexId skip = 3;
    int turned = 0;
    int opened = 0;
    for (uint32_t count = 0; count <= 64; ++count) {
        for (int round = 0; round < 20; ++round) {
            std::vector<FanEntry> fan(count);
            for (uint32_t i = 0; i < count; ++i) {
                FanEntry& e = fan[i];
                e.face = static_cast<FaceId>(i);
                e.other[0] = corner(rng);
                e.other[1] = corner(rng);
                for (float& g : e.g) g = unit(rng);
                e.h = unit(rng) + 0.5f;
                e.slot = static_cast<int32_t>(i % 3);
            }
            const double dx = unit(rng);
            const double dy = unit(rng);
            const double dz = unit(rng);
            const double bound = round % 4 == 0 ? 0.5 : 0x1p-20;
            // Some values exactly on the bound, and one that is not a number.
            if (count > 0 && round % 5 == 1)
                fan[count - 1].h = std::numeric_limits<float>::quiet_NaN();
            if (count > 1 && round % 5 == 2) {
                fan[0].g[0] = fan[0].g[1] = fan[0].g[2] = 0.0f;
                fan[0].h = static_cast<float>(-bound);
            }

            uint64_t turns = 0;
            uint64_t open = 0;
            for (uint32_t i = 0; i < count; ++i) {
                const FanEntry& e = fan[i];
                const double value = static_cast<double>(e.h) + (static_cast<double>(e.g[0]) * dx +
                                                                 static_cast<double>(e.g[1]) * dy +
                                                                 static_cast<double>(e.g[2]) * dz);
                if (e.other[0] == skip || e.other[1] == skip) continue;
                if (value < -bound) {
                    turns |= uint64_t{1} << i;
                } else if (!(value > bound)) {
                    open |= uint64_t{1} << i;
                }
            }
            const FanVerdicts got = quick_fan_verdicts(fan.data(), count, dx, dy, dz, bound, skip);
            EXPECT_EQ(got.turns, turns) << "count " << count << " round " << round;
            EXPECT_EQ(got.open, open) << "count " << count << " round " << round;
            turned += turns != 0;
            opened += open != 0;
        }
    }
    // The cases reach both verdicts.
    EXPECT_GT(turned, 100);
    EXPECT_GT(opened, 100);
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
        std::vector<FanEntry> got(3 * count);
        std::vector<FanEntry*> at(3 * count);
        for (size_t j = 0; j < at.size(); ++j) at[j] = &got[at.size() - 1 - j];  // any places
        std::vector<float> reach(3 * count);
        std::vector<Vec3> normals(count);
        make_fans_entries(faces.data(), count, normals.data(), at.data(), reach.data());
        for (size_t i = 0; i < count; ++i) {
            const FanFace& f = faces[i];
            const Vec3 n = Plane::from_points(f.corner[0], f.corner[1], f.corner[2]).normal();
            const FaceFanEntries want = make_fan_entries(f.face, f.id, f.corner, n);
            EXPECT_TRUE(same(&normals[i], &n, sizeof n)) << "count " << count << " face " << i;
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_TRUE(same(at[3 * i + k], &want.at[k], sizeof(FanEntry)))
                    << "count " << count << " face " << i << " corner " << k;
                EXPECT_TRUE(same(&reach[3 * i + k], &want.reach[k], sizeof(float)))
                    << "count " << count << " face " << i << " corner " << k;
            }
        }
    }
}

}  // namespace
}  // namespace trivane
