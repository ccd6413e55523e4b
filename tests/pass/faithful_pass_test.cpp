// The faithful method's object pass: how a count goal is shared among the objects.
#include "faithful_pass.h"

#include <gtest/gtest.h>

#include <vector>

namespace trivane {
namespace {

TEST(ShareCountGoal, AddsUpToTheGoalByLargestRemainders) {
    struct Case {
        std::vector<int64_t> faces;
        int64_t goal;
        std::vector<int64_t> shares;
    } cases[] = {
        {{100, 100, 100}, 200, {67, 67, 66}},  // the remainders break the tie by position
        {{1000, 10, 10}, 13, {11, 1, 1}},      // nobody vanishes while the goal allows
        {{1000, 10, 10}, 2, {2, 0, 0}},        // fewer faces than objects: by size
        {{5, 0, 7}, 4, {2, 0, 2}},             // an object without faces gets none
        {{5, 7}, 20, {5, 7}},                  // more than there is keeps everything
        {{5, 7}, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<int64_t> shares = share_count_goal(c.faces, c.goal);
        EXPECT_EQ(shares, c.shares);
    }
}

}  // namespace
}  // namespace trivane
