// The Windows build runs on several threads too, and writes the same bytes whatever their
// number: a model of two bumpy grids, read, simplified and written with one thread and with
// several.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "byte_sinks.h"
#include "fhv_builder.h"
#include "model_io.h"
#include "object_pass.h"
#include "tasks.h"

namespace trivane {
namespace {

using testutil::FhvBuilder;
using testutil::FhvObject;

// Builds (n + 1) * (n + 1) vertices and 2 * n * n triangles, so n = 120 gives 14641 and 28800.
void add_grid(FhvObject& o, int n, float shift) {
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            o.vertex(static_cast<float>(x), static_cast<float>(y),
                     shift + 0.3f * std::sin(0.7f * static_cast<float>(x * y)));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Vertices were added row by row, n + 1 to a row. With n = 40, the cell x = 0, y = 1
            // has a = 41 and faces (41, 42, 83) and (41, 83, 82), which share the diagonal.
            const int a = y * (n + 1) + x;
            o.face(a, a + 1, a + n + 2).face(a, a + n + 2, a + n + 1);
        }
    }
}

std::vector<uint8_t> simplified(const std::vector<uint8_t>& model, int threads) {
    TaskPool pool(threads);
    Scene scene;
    std::string error;
    EXPECT_TRUE(read_model_bytes(model.data(), model.size(), scene, &error, &pool)) << error;
    SimplifyOptions options;
    options.command_line_mode = true;
    options.goal_is_count = false;
    options.removal_fraction = 0.95f;
    simplify_objects(scene, options, nullptr, nullptr, &pool);
    testutil::MemorySink out;
    EXPECT_TRUE(write_model(scene, out, &error, &pool)) << error;
    return out.bytes;
}

TEST(Threads, EveryNumberOfThreadsWritesTheSameBytes) {
    FhvBuilder b;
    add_grid(b.add_object(2), 120, 0.0f);  // large enough for its own mesh repair thread
    add_grid(b.add_object(2), 40, 5.0f);
    const std::vector<uint8_t> model = b.bytes();
    const std::vector<uint8_t> one = simplified(model, 1);
    // Without this, runs that all produced nothing would compare equal and pass.
    ASSERT_GT(one.size(), 1000u);
    for (int threads : {2, 3, 8}) EXPECT_EQ(simplified(model, threads), one) << threads;
}

TEST(Threads, PoolRunsTasksOnItsThreads) {
    TaskPool pool(4);
    EXPECT_EQ(pool.threads(), 4);
    std::vector<int> seen(100000, 0);
    // Ranges are half-open. A skipped index leaves 0 in its slot and one handed out twice normally
    // leaves 2, so both fail the check for 1.
    parallel_for(&pool, static_cast<int64_t>(seen.size()), 64, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) seen[static_cast<size_t>(i)] += 1;
    });
    for (int v : seen) ASSERT_EQ(v, 1);
}

}  // namespace
}  // namespace trivane
