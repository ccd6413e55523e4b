// The quick test of a fan, however the machine computes it, against one entry at a time.
#include "face_fans.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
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

}  // namespace
}  // namespace trivane
