// The shared threads: every chunk runs once, groups nest, a task's exception reaches wait().
#include "tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace trivane {
namespace {

TEST(Tasks, ParallelForCoversEveryIndexOnceForEveryPoolSize) {
    for (int threads : {1, 2, 3, 8}) {
        TaskPool pool(threads);
        for (int64_t count : {0, 1, 7, 1000, 100003}) {
            std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
            parallel_for(&pool, count, 16, [&](int64_t b, int64_t e) {
                ASSERT_LE(b, e);
                for (int64_t i = b; i < e; ++i) seen[static_cast<size_t>(i)] += 1;
            });
            for (int64_t i = 0; i < count; ++i)
                ASSERT_EQ(seen[static_cast<size_t>(i)], 1) << threads << " " << count << " " << i;
        }
    }
}

TEST(Tasks, NestedGroupsFinishOnFewerThreadsThanGroups) {
    // Every outer task waits for inner ones; with two threads this only ends when waiting
    // threads run their own group's queued work.
    TaskPool pool(2);
    std::atomic<int> inner{0};
    TaskGroup outer(&pool);
    for (int i = 0; i < 20; ++i) {
        outer.run([&] {
            TaskGroup g(&pool);
            for (int k = 0; k < 10; ++k) g.run([&] { inner += 1; });
            g.wait();
            parallel_for(&pool, 100, 1,
                         [&](int64_t b, int64_t e) { inner += static_cast<int>(e - b); });
        });
    }
    outer.wait();
    EXPECT_EQ(inner, 20 * 110);
}

TEST(Tasks, TheFirstExceptionReachesWaitAfterEveryTaskRan) {
    for (int threads : {1, 4}) {
        TaskPool pool(threads);
        std::atomic<int> ran{0};
        TaskGroup g(&pool);
        for (int i = 0; i < 50; ++i) {
            g.run([&, i] {
                ran += 1;
                if (i % 10 == 3) throw std::runtime_error("task failed");
            });
        }
        EXPECT_THROW(g.wait(), std::runtime_error);
        EXPECT_EQ(ran, 50);
        g.wait();  // the error is reported once
    }
}

TEST(Tasks, AChunkThatThrowsReachesTheCallerOnceTheOthersAreDone) {
    for (int threads : {1, 4}) {
        TaskPool pool(threads);
        std::atomic<int> running{0};
        std::atomic<int> after{0};
        EXPECT_THROW(parallel_for(&pool, 1000, 10,
                                  [&](int64_t b, int64_t) {
                                      running += 1;
                                      if (b == 0) throw std::runtime_error("chunk failed");
                                      running -= 1;
                                  }),
                     std::runtime_error);
        // No chunk runs on past the call: the one that threw is the only one counted.
        after = running.load();
        EXPECT_EQ(after, 1) << threads;
    }
}

}  // namespace
}  // namespace trivane
