#include "object_pass.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "invariants.h"
#include "same_mesh.h"
#include "tasks.h"
#include "test_meshes.h"

namespace trivane {
namespace {

constexpr uint32_t kPicked = 0x5A3C0002u;  // the pick bit among others that must not matter
constexpr uint32_t kNotPicked = 0x5A3C0000u;

struct ObjectSpec {
    uint32_t flags;
    std::function<void(Model&)> build;
};

Scene make_scene(const std::vector<ObjectSpec>& specs, int32_t face_total,
                 std::vector<uint32_t> order = {}) {
    Scene s;
    s.object_count = static_cast<uint32_t>(specs.size());
    s.summary.object_count = s.object_count;
    s.summary.face_total = face_total;
    s.models = std::make_unique<Model[]>(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        ObjectRecord r;
        r.set_flags(specs[i].flags);
        s.objects.push_back(r);
        specs[i].build(s.models[i]);
        s.models[i].bounds.finish();
        if (order.size() < specs.size()) order.push_back(static_cast<uint32_t>(i));
    }
    s.object_order = order;
    return s;
}

auto grid_of(int nx, int ny, double bump = 0.1) {
    return [=](Model& m) { testmesh::grid(m, nx, ny, bump); };
}

SimplifyOptions percent(float removal, bool command_line = true) {
    SimplifyOptions o;
    o.goal_is_count = false;
    o.removal_fraction = removal;
    o.command_line_mode = command_line;
    return o;
}

TEST(FaceTarget, TruncatesTheFloatFractionsShare) {
    struct Case {
        float fraction;
        int32_t faces;
        int32_t target;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c : {
             Case{0.5f, 1000, 500},
             Case{0.5f, 999, 499},
             Case{0.3f, 1000, 699},  // 0.3f lies above 0.3
             Case{0.8f, 50, 9},      // 0.8f lies above 0.8 too
             Case{0.8f, 100, 19},
             Case{1.0f, 1000, 0},
             Case{0.0f, 1000, 1000},
             Case{-0.5f, 1000, 1500},
             Case{-1e10f, 1000, std::numeric_limits<int32_t>::max()},
             Case{1e10f, 1000, std::numeric_limits<int32_t>::min()},
             Case{inf, 0, 0},  // (1 - inf) * 0 is not a number
             Case{0.5f, 0, 0},
         }) {
        EXPECT_EQ(face_target(c.fraction, c.faces), c.target) << c.fraction << " " << c.faces;
    }
}

TEST(ObjectPass, PercentGoalsReachTheirTargets) {
    for (const auto& [removal, target] : {std::pair{0.5f, 500}, std::pair{0.3f, 699}}) {
        Scene s = make_scene({{kPicked, grid_of(25, 20)}}, 1000);
        SimplifyOptions o = percent(removal);
        const std::vector<ObjectStats> stats = simplify_objects(s, o);
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats[0].faces_before, 1000);
        EXPECT_EQ(stats[0].target, target);
        EXPECT_EQ(stats[0].stop, StopReason::TargetReached);
        // A contraction removes at most two faces of this grid.
        EXPECT_LE(stats[0].faces_after, target);
        EXPECT_GE(stats[0].faces_after, target - 1);
        EXPECT_EQ(stats[0].faces_after, s.models[0].valid_face_count);
        EXPECT_EQ(first_breach(s.models[0]), "");
    }
}

TEST(ObjectPass, CountGoalIsSharedInProportionToTheWholeFile) {
    // Goal 20 of a file of 100 faces: 0.8 (as float) removed from each object, leaving 9.
    Scene s = make_scene({{kPicked, grid_of(5, 5)}, {kPicked, grid_of(5, 5)}}, 100);
    SimplifyOptions o;
    o.goal_count = 20;
    o.command_line_mode = true;
    const std::vector<ObjectStats> stats = simplify_objects(s, o);
    EXPECT_EQ(o.removal_fraction, 0.8f);
    ASSERT_EQ(stats.size(), 2u);
    for (const ObjectStats& st : stats) {
        EXPECT_EQ(st.target, 9);
        EXPECT_LE(st.faces_after, 9);
    }

    // In a host run only flagged objects are simplified; the other stays exactly as read,
    // its face without area included.
    auto with_flat_face = [](Model& m) {
        testmesh::grid(m, 5, 5);
        const int32_t a = m.add_vertex({0, 0, 0}, 0, 0);
        m.add_face(a, a, 1, 0, 0);
    };
    Scene h = make_scene({{kPicked, grid_of(5, 5)}, {kNotPicked, with_flat_face}}, 100);
    SimplifyOptions ho;
    ho.goal_count = 20;
    const std::vector<ObjectStats> hs = simplify_objects(h, ho);
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0].record_index, 0u);
    EXPECT_EQ(hs[0].target, 9);
    EXPECT_EQ(h.models[1].valid_face_count, 51);
    EXPECT_TRUE(h.models[1].face_alive(50));
    EXPECT_EQ(h.models[1].valid_vertex_count, 37);
}

TEST(ObjectPass, CleaningRemovesFlatAndDegenerateFacesAndLoneVertices) {
    auto messy = [](Model& m) {
        testmesh::add_vertices(m,
                               {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {5, 5, 5}});
        m.add_face(0, 1, 2, 0, 0);
        m.add_face(1, 3, 2, 0, 0);
        m.add_face(1, 4, 3, 0, 0);  // vertices 1 and 4 share a position: no plane
        m.add_face(2, 2, 3, 0, 0);  // the same vertex twice
        // vertex 5 is used by no face
    };
    Scene s = make_scene({{kPicked, messy},
                          {kPicked,
                           [](Model& m) {
                               testmesh::add_vertices(m, {{0, 0, 0}, {1, 1, 1}});
                           }}},
                         0);
    SimplifyOptions o = percent(0.0f);
    const std::vector<ObjectStats> stats = simplify_objects(s, o);
    ASSERT_EQ(stats.size(), 2u);
    const Model& m = s.models[0];
    EXPECT_EQ(stats[0].faces_before, 4);
    EXPECT_EQ(m.valid_face_count, 2);
    EXPECT_EQ(stats[0].target, 2);
    EXPECT_FALSE(m.face_alive(2));
    EXPECT_FALSE(m.face_alive(3));
    EXPECT_FALSE(m.vertex_alive(5));
    EXPECT_FALSE(m.vertex_alive(4));  // it lost its edges with the flat face
    EXPECT_TRUE(m.vertex_alive(3));
    EXPECT_EQ(first_breach(m), "");
    // Without faces every vertex goes, and the target is 0.
    EXPECT_EQ(s.models[1].valid_vertex_count, 0);
    EXPECT_EQ(stats[1].target, 0);
    EXPECT_EQ(stats[1].faces_after, 0);
}

TEST(ObjectPass, FaceTotalOfZeroCleansButContractsNothing) {
    auto with_lone_vertex = [](Model& m) {
        testmesh::grid(m, 4, 4);
        m.add_vertex({9, 9, 9}, 0, 0);
    };
    Scene s = make_scene({{kPicked, with_lone_vertex}}, 0);
    SimplifyOptions o;
    o.goal_count = 5;
    o.command_line_mode = true;
    const std::vector<ObjectStats> stats = simplify_objects(s, o);
    EXPECT_EQ(o.removal_fraction, 0.5f);  // untouched
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].faces_after, 32);
    EXPECT_EQ(stats[0].target, 32);
    EXPECT_EQ(stats[0].stop, StopReason::NotSimplified);
    EXPECT_FALSE(s.models[0].vertex_alive(25));
}

TEST(ObjectPass, GoalsAtOrAboveTheFaceCountContractNothing) {
    for (SimplifyOptions o : {percent(-0.2f), percent(0.0f)}) {
        Scene s = make_scene({{kPicked, grid_of(4, 4)}}, 32);
        const std::vector<ObjectStats> stats = simplify_objects(s, o);
        EXPECT_GE(stats[0].target, 32);
        EXPECT_EQ(stats[0].faces_after, 32);
        EXPECT_EQ(stats[0].stop, StopReason::TargetReached);
    }
    Scene s = make_scene({{kPicked, grid_of(4, 4)}}, 32);
    SimplifyOptions o;
    o.goal_count = 40;
    o.command_line_mode = true;
    simplify_objects(s, o);
    EXPECT_EQ(s.models[0].valid_face_count, 32);
}

TEST(ObjectPass, ToleranceStopsBeforeContractionsThatCostTooMuch) {
    // A flat grid: interior contractions cost exactly 0, which is not below a tolerance of 0.
    Scene s = make_scene({{kPicked, grid_of(6, 6, 0.0)}}, 72);
    SimplifyOptions o = percent(0.5f);
    o.max_error_tolerance = 0.0f;
    const std::vector<ObjectStats> stats = simplify_objects(s, o);
    EXPECT_EQ(stats[0].stop, StopReason::Tolerance);
    EXPECT_EQ(stats[0].faces_after, 72);

    // With a small positive tolerance it goes as far as the cheap contractions reach.
    Scene b = make_scene({{kPicked, grid_of(6, 6, 1.0)}}, 72);
    SimplifyOptions ob = percent(1.0f);
    ob.max_error_tolerance = 1e-3f;
    const std::vector<ObjectStats> bs = simplify_objects(b, ob);
    EXPECT_EQ(bs[0].stop, StopReason::Tolerance);
    EXPECT_LT(bs[0].faces_after, 72);
    EXPECT_GT(bs[0].faces_after, 0);
}

TEST(ObjectPass, FullRemovalRunsUntilNothingIsLeft) {
    Scene s = make_scene({{kPicked, grid_of(3, 3)}}, 18);
    SimplifyOptions o = percent(1.0f);
    const std::vector<ObjectStats> stats = simplify_objects(s, o);
    EXPECT_EQ(stats[0].target, 0);
    EXPECT_EQ(stats[0].faces_after, 0);
    EXPECT_EQ(stats[0].stop, StopReason::TargetReached);
    EXPECT_EQ(first_breach(s.models[0]), "");
}

TEST(ObjectPass, ObjectsGoInPositionOrderAndReportProgress) {
    Scene s = make_scene({{kPicked, grid_of(5, 5)}, {kPicked, grid_of(10, 10)}}, 250, {1, 0});
    SimplifyOptions o = percent(0.5f);
    struct Seen {
        int64_t calls = 0;
        int64_t last_done = -1;
        int64_t total = -1;
        bool monotone = true;
    } seen;
    const std::vector<ObjectStats> stats = simplify_objects(
        s, o,
        [](void* ctx, int64_t done, int64_t total) {
            auto* sn = static_cast<Seen*>(ctx);
            sn->monotone = sn->monotone && done >= sn->last_done && done <= total;
            sn->calls += 1;
            sn->last_done = done;
            sn->total = total;
        },
        &seen);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].record_index, 1u);
    EXPECT_EQ(stats[1].record_index, 0u);
    EXPECT_EQ(stats[0].faces_before, 200);
    EXPECT_GE(seen.calls, 2);
    EXPECT_TRUE(seen.monotone);
    EXPECT_EQ(seen.total, 125);
    EXPECT_EQ(seen.last_done,
              std::min<int64_t>(125, 250 - stats[0].faces_after - stats[1].faces_after));
}

// Whether the live vertices stand at the same places, bit for bit.
bool same_positions(const Model& a, const Model& b) {
    if (a.vertex_slots() != b.vertex_slots()) return false;
    for (VertexId v = 0; v < a.vertex_slots(); ++v) {
        if (a.vertex_alive(v) != b.vertex_alive(v)) return false;
        if (!a.vertex_alive(v)) continue;
        const Vec3 p = a.position(v), q = b.position(v);
        if (std::bit_cast<uint64_t>(p.x) != std::bit_cast<uint64_t>(q.x) ||
            std::bit_cast<uint64_t>(p.y) != std::bit_cast<uint64_t>(q.y) ||
            std::bit_cast<uint64_t>(p.z) != std::bit_cast<uint64_t>(q.z))
            return false;
    }
    return true;
}

// With the quality penalty and three threads, the fans' upkeep and tests of one contraction
// run on a helper thread while the engine makes the next one, beside the mesh's repair on
// another. The mesh is the one a single thread leaves, also when neither helper finds a free
// thread and the engine does their work itself.
TEST(ObjectPass, QualityPenaltyOnHelperThreadsLeavesTheMeshOfOneThread) {
    const auto simplified = [](TaskPool* pool, bool quality) {
        // Large enough for the helpers (some 29000 contractions), bumpy enough for penalties.
        Scene s = make_scene({{kPicked, grid_of(180, 170, 0.8)}}, 61200);
        SimplifyOptions o = percent(0.95f);
        o.preserve_mesh_quality = quality;
        simplify_objects(s, o, nullptr, nullptr, pool);
        EXPECT_EQ(first_breach(s.models[0]), "");
        return s;
    };
    const Scene one = simplified(nullptr, true);
    EXPECT_FALSE(same_positions(one.models[0], simplified(nullptr, false).models[0]))
        << "the penalty changes nothing here";

    TaskPool pool(3);
    const Scene three = simplified(&pool, true);
    testutil::expect_same_mesh(one.models[0], three.models[0]);
    EXPECT_TRUE(same_positions(one.models[0], three.models[0]));

    // Both of the pool's threads held until the pass is done.
    std::atomic<int> held{0};
    std::atomic<bool> free{false};
    TaskGroup hold(&pool);
    for (int k = 0; k < 2; ++k) {
        hold.run([&] {
            ++held;
            while (!free) std::this_thread::yield();
        });
    }
    while (held < 2) std::this_thread::yield();
    const Scene busy = simplified(&pool, true);
    free = true;
    hold.wait();
    testutil::expect_same_mesh(one.models[0], busy.models[0]);
    EXPECT_TRUE(same_positions(one.models[0], busy.models[0]));
}

}  // namespace
}  // namespace trivane
