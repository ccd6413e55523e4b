#include "engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "Quadrics.h"
#include "invariants.h"
#include "out_of_memory.h"
#include "tasks.h"
#include "test_meshes.h"

namespace trivane {
namespace {

using testmesh::add_vertices;
using testmesh::engine_fault;
using testmesh::finish;

std::vector<PairId> pairs_of(Engine& e, VertexId v) {
    const auto& list = e.vertex_info(v).pairs;
    return {list.begin(), list.end()};
}

// The pair joining a and b, or -1.
PairId pair_between(Engine& e, VertexId a, VertexId b) {
    for (PairId p : e.vertex_info(a).pairs) {
        const Pair& r = e.pair(p);
        if ((r.v0 == a && r.v1 == b) || (r.v0 == b && r.v1 == a)) return p;
    }
    return -1;
}

bool key_is_fresh(Engine& e, PairId p) {
    const int32_t slot = e.pair_heap().heap_pos(p);
    if (slot == NOT_IN_HEAP) return false;
    const HeapEntry entry = e.pair_heap().entry(slot);
    const float key = static_cast<float>(-e.pair(p).cost);
    return entry.pair == p && (entry.key == key || (std::isnan(key) && std::isnan(entry.key)));
}

TEST(Setup, OneEvaluatedPairPerLiveEdgeStartingAtItsOrigin) {
    Model m;
    testmesh::fan(m);
    m.kill_vertex(m.add_vertex({9, 9, 9}, 0, 0));  // a dead vertex has a record
    Engine e;
    e.prepare_simplification(m, 0.0);
    EXPECT_EQ(e.vertex_info_count(), 8);
    EXPECT_EQ(e.pair_heap().capacity(), m.valid_edge_count);
    EXPECT_EQ(e.live_pair_count(), 12);
    for (int32_t q = 0; q < m.edge_slots(); ++q) {
        const EdgeId edge = Model::listed_edge(q);
        const PairId p = pair_between(e, m.org(edge), m.dest(edge));
        ASSERT_NE(p, -1);
        EXPECT_EQ(e.pair(p).v0, m.org(edge));
        EXPECT_EQ(e.pair(p).v1, m.dest(edge));
        EXPECT_NE(e.pair_heap().heap_pos(p), NOT_IN_HEAP);
        EXPECT_TRUE(key_is_fresh(e, p));
    }
    const VertexInfo& dead = e.vertex_info(7);
    EXPECT_TRUE(dead.pairs.empty());
    EXPECT_EQ(Quadric(Mat4::zero).to_mat4(), dead.quadric.to_mat4());
    EXPECT_EQ(engine_fault(e, m), "");
    e.release_simplification();
    EXPECT_FALSE(e.prepared());
    EXPECT_EQ(e.live_pair_count(), 0);
}

// One triangle with a boundary edge of length 2 from vertex 0 to vertex 1.
void long_edge_triangle(Model& m) {
    add_vertices(m, {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    finish(m);
}

TEST(Setup, BoundaryQuadricsAreWeightedBySquaredLengthAndWeight) {
    Model m;
    long_edge_triangle(m);
    EngineSettings s;
    s.use_plane_quadrics = false;
    s.use_vertex_quadrics = true;
    s.area_weighting = true;
    s.boundary_preservation_weight = 3.0f;
    Engine e(s);
    e.prepare_simplification(m, 0.0);

    Mat4 expected0 = point_quadric(m.position(0));
    Mat4 b01 = boundary_quadric(m, Model::listed_edge(0));
    b01 *= 4.0;
    b01 *= 3.0;
    Mat4 b20 = boundary_quadric(m, Model::listed_edge(2));
    b20 *= 1.0;
    b20 *= 3.0;
    expected0 += b01;
    expected0 += b20;
    EXPECT_EQ(e.vertex_info(0).quadric.to_mat4(), expected0);
    // Areas grow by the squared lengths, not by the weighted amounts.
    EXPECT_EQ(e.vertex_info(0).area, 4.0 + 1.0);
    EXPECT_EQ(e.vertex_info(1).area, 4.0 + 5.0);
    EXPECT_EQ(e.vertex_info(2).area, 5.0 + 1.0);
}

TEST(Setup, PlaneQuadricsAreWeightedByFaceArea) {
    Model m;
    testmesh::fan(m);
    for (bool weighted : {false, true}) {
        EngineSettings s;
        s.use_boundary_quadrics = false;
        s.area_weighting = weighted;
        Engine e(s);
        e.prepare_simplification(m, 0.0);
        // Every face lies in z = 0 and has area 2; the centre touches all six.
        double expected_area = 0.0;
        for (FaceId f = 0; f < m.face_slots(); ++f) expected_area += weighted ? m.area(f) : 0.0;
        const VertexInfo& centre = e.vertex_info(0);
        EXPECT_EQ(centre.area, expected_area);
        EXPECT_EQ(centre.quadric.at(2, 2), weighted ? expected_area : 6.0);
        EXPECT_EQ(centre.quadric.at(0, 0), 0.0);
        const VertexInfo& rim = e.vertex_info(1);  // faces 0 and 5
        EXPECT_EQ(rim.quadric.at(2, 2), weighted ? 4.0 : 2.0);
        EXPECT_EQ(rim.area, weighted ? 4.0 : 0.0);
    }
}

TEST(Setup, InteriorEdgesGetNoBoundaryQuadric) {
    Model m;
    testmesh::fan(m);
    EngineSettings s;
    s.use_plane_quadrics = false;
    s.use_vertex_quadrics = true;
    Engine e(s);
    e.prepare_simplification(m, 0.0);
    // The centre's six edges each border two faces: it keeps its bare point quadric.
    EXPECT_EQ(e.vertex_info(0).quadric.to_mat4(), point_quadric({0, 0, 0}));
    EXPECT_NE(e.vertex_info(1).quadric.to_mat4(), point_quadric(m.position(1)));
    EXPECT_EQ(e.vertex_info(1).area, 0.0);
}

// Two triangles side by side, 0.25 apart at their nearest corners (vertices 1 and 3).
void two_pieces(Model& m) {
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.25, 0, 0}, {2.25, 0, 0}, {1.25, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(3, 4, 5, 0, 0);
    finish(m);
}

// Proximity pairs are counted against the memory left before any is made: a tolerance whose
// pairs would not fit is refused, one whose pairs fit makes exactly the pairs it would make
// without a limit.
TEST(Setup, ProximityPairsThatWouldNotFitAreRefusedBeforeAnyIsMade) {
    Model unlimited;
    testmesh::grid(unlimited, 12);
    Engine free_engine;
    free_engine.prepare_simplification(unlimited, 100.0);  // every couple of the 169 vertices
    const int64_t pairs = free_engine.live_pair_count();
    const int64_t proximity = 169 * 168 / 2 - unlimited.valid_edge_count;
    ASSERT_EQ(pairs, unlimited.valid_edge_count + proximity);

    struct Case {
        uint64_t budget;
        bool refused;
    };
    for (const Case& c : {Case{static_cast<uint64_t>(proximity) * kBytesPerProximityPair, false},
                          Case{static_cast<uint64_t>(proximity - 1) * kBytesPerProximityPair, true},
                          Case{1000, true}}) {
        SCOPED_TRACE(c.budget);
        Model m;
        testmesh::grid(m, 12);
        EngineSettings s;
        s.memory_budget = c.budget;
        Engine e(s);
        if (c.refused) {
            try {
                e.prepare_simplification(m, 100.0);
                ADD_FAILURE() << "not refused";
            } catch (const OutOfMemory& refusal) {
                EXPECT_NE(std::string(refusal.what()).find("pair selection tolerance of 100"),
                          std::string::npos)
                    << refusal.what();
            }
        } else {
            e.prepare_simplification(m, 100.0);
            EXPECT_EQ(e.live_pair_count(), pairs);
            EXPECT_EQ(engine_fault(e, m), "");
        }
    }
}

TEST(Setup, ProximityPairsJoinCloseVerticesOfSeparatePieces) {
    struct Case {
        double tolerance;
        int64_t pairs;
    };
    // 5% of the bounds radius lies between a quarter of the gap and the gap.
    Model probe;
    two_pieces(probe);
    const double radius = probe.bounds.radius;
    ASSERT_GT(0.05 * radius, 0.0625);
    ASSERT_LT(0.05 * radius, 0.25);
    for (const Case& c : {Case{0.0, 6}, Case{0.25, 6}, Case{0.26, 7}, Case{-1.0, 6},
                          Case{std::numeric_limits<double>::quiet_NaN(), 6}, Case{1.1, 6 + 2}}) {
        Model m;
        two_pieces(m);
        Engine e;
        e.prepare_simplification(m, c.tolerance);
        EXPECT_EQ(e.live_pair_count(), c.pairs) << c.tolerance;
        EXPECT_EQ(engine_fault(e, m), "") << c.tolerance;
        if (c.pairs > 6) {
            const PairId p = pair_between(e, 1, 3);
            ASSERT_NE(p, -1);
            EXPECT_EQ(e.pair(p).v0, 1);  // the earlier vertex of the couple
            EXPECT_TRUE(key_is_fresh(e, p));
        }
    }
    // 0.05 * radius does not reach across, but it is used when the tolerance is negative:
    // squeeze the gap below it.
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.01, 0, 0}, {2, 0, 0}, {1, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(3, 4, 5, 0, 0);
    finish(m);
    Engine e;
    e.prepare_simplification(m, -1.0);
    EXPECT_EQ(e.live_pair_count(), 7);
    EXPECT_NE(pair_between(e, 1, 3), -1);
}

TEST(Setup, CloseVerticesAlreadyJoinedOrDeadGetNoPair) {
    Model m;
    two_pieces(m);
    m.kill_face(1);  // vertices 3, 4, 5 die with it
    Engine e;
    e.prepare_simplification(m, 10.0);
    EXPECT_EQ(e.live_pair_count(), 3);
    EXPECT_TRUE(pairs_of(e, 3).empty());

    // A radius of 0 (one point) leaves no tolerance when it is negative.
    Model dot;
    add_vertices(dot, {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
    dot.add_face(0, 1, 2, 0, 0);
    finish(dot);
    Engine d;
    d.prepare_simplification(dot, -1.0);
    EXPECT_EQ(d.live_pair_count(), 3);
}

TEST(Evaluate, AreaWeightingDividesByTheAreaSum) {
    Model m;
    long_edge_triangle(m);
    EngineSettings s;
    s.use_plane_quadrics = false;
    s.use_vertex_quadrics = true;
    s.use_boundary_quadrics = false;
    s.area_weighting = true;
    s.placement_policy = PlacementPolicy::Endpoints;
    Engine e(s);
    e.prepare_simplification(m, 0.0);
    // No plane or boundary weights: the area sums are 0.
    const PairId p = pair_between(e, 0, 1);
    EXPECT_EQ(e.pair(p).cost, std::numeric_limits<double>::infinity());
    EXPECT_EQ(e.pair_heap().entry(e.pair_heap().heap_pos(p)).key,
              -std::numeric_limits<float>::infinity());
    e.vertex_info(0).quadric = Quadric();
    e.vertex_info(1).quadric = Quadric();
    e.evaluate_pair(m, p);
    EXPECT_TRUE(std::isnan(e.pair(p).cost));
    e.vertex_info(0).area = 2.0;
    e.vertex_info(1).quadric = Quadric(point_quadric({0, 0, 1}));
    e.evaluate_pair(m, p);
    EXPECT_EQ(e.pair(p).cost, 0.5);  // cost 1 at the cheaper endpoint, over the area sum 2
    EXPECT_TRUE(key_is_fresh(e, p));
}

TEST(QualityPenalty, ChargesOnlyFlippedSurvivingFaces) {
    Model m;
    testmesh::fan(m);
    Engine e;
    const VertexId centre = 0;
    const VertexId rim1 = 1;
    struct Case {
        Vec3 target;
        double penalty;
    };
    for (const Case& c : {
             Case{{1, 0, 0}, 0.0},   // halfway along the edge
             Case{{2, 0, 0}, 0.0},   // onto the rim vertex
             Case{{-3, 0, 0}, 1e9},  // past the left rim: faces turn over
             Case{{-1, 2, 0}, 0.0},  // onto vertex 3: two faces lose their area (dot 0)
             Case{{0, 0, 5}, 0.0},   // lifted: normals tilt by less than a right angle
             Case{{0, 0, -5}, 0.0},
         }) {
        EXPECT_EQ(e.quality_penalty(m, centre, rim1, c.target), c.penalty)
            << c.target.x << " " << c.target.y << " " << c.target.z;
    }
    // Both faces holding both vertices are left out: a target that flips only them is free.
    Model tri;
    add_vertices(tri, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    tri.add_face(0, 1, 2, 0, 0);
    finish(tri);
    EXPECT_EQ(e.quality_penalty(tri, 0, 1, {5, 5, 0}), 0.0);
    EXPECT_EQ(e.quality_penalty(tri, 0, 2, {0, -5, -1}), 0.0);
    // The faces around v1 count as well as v0's: rim vertices 1 and 3 share no face, and
    // (1, -0.5) turns over only the two faces around vertex 3.
    EXPECT_EQ(e.quality_penalty(m, 1, 3, {1, -0.5, 0}), 1e9);
    EXPECT_EQ(e.quality_penalty(m, 3, 1, {1, -0.5, 0}), 1e9);
}

TEST(QualityPenalty, RecomputesUnsetPlanesAndIsAddedToTheCost) {
    Model m;
    testmesh::fan(m);
    const FaceId f = 3;  // (0, 4, 5), untouched by vertex 1
    const Vec3 before = m.normal(f);
    m.move_vertex(5, m.position(5));  // unsets the planes of (0, 4, 5) and (0, 5, 6)
    ASSERT_TRUE(m.plane_is_unset(f));
    Engine e;
    // Only this face turns over there; with its plane left unset it would count as 0.
    EXPECT_EQ(e.quality_penalty(m, 0, 1, {-2.5, -2, 0}), 1e9);
    EXPECT_FALSE(m.plane_is_unset(f));
    EXPECT_EQ(m.normal(f).z, before.z);
    EXPECT_EQ(e.quality_penalty(m, 0, 1, {-1.4, -1, 0}), 0.0);

    EngineSettings s;
    s.preserve_mesh_quality = true;
    Engine q(s);
    q.prepare_simplification(m, 0.0);
    const PairId p = pair_between(q, 0, 1);
    const double free_cost = q.pair(p).cost;
    EXPECT_LT(free_cost, 1e9);
    q.vertex_info(0).quadric = Quadric(point_quadric({-3, 0, 0}));
    q.vertex_info(1).quadric = Quadric(point_quadric({-3, 0, 0}));
    q.evaluate_pair(m, p);  // the optimum (-3, 0, 0) turns faces over
    EXPECT_EQ(q.pair_target(p), (Vec3{-3, 0, 0}));
    EXPECT_EQ(q.pair(p).cost, 1e9);
}

// The engine keeps the faces around each vertex with a quick test of their turn; its penalty
// must be the walk's everywhere, on the lines where a face just loses its area included
// (there the quick test cannot tell and the full one decides), and around a vertex with more
// faces than the quick test takes at once.
TEST(QualityPenalty, TheEngineChargesWhatTheWalkFinds) {
    Model hexagon;
    testmesh::fan(hexagon);
    Model many;  // a regular fan of 80 faces
    constexpr int kRim = 80;
    many.add_vertex({0, 0, 0}, 0, 0);
    for (int i = 0; i < kRim; ++i) {
        const double a = 2.0 * M_PI * i / kRim;
        many.add_vertex({2.0 * std::cos(a), 2.0 * std::sin(a), 0.0}, 0, 0);
    }
    for (int i = 1; i <= kRim; ++i) many.add_face(0, i, i % kRim + 1, 0, 0);
    testmesh::finish(many);
    for (Model* m : {&hexagon, &many}) {
        const int rim = m->vertex_slots() - 1;
        m->move_vertex(2, m->position(2) + Vec3{0, 0, 0.25});  // one face out of the plane
        EngineSettings s;
        s.preserve_mesh_quality = true;
        Engine q(s);
        q.prepare_simplification(*m, 0.0);
        ASSERT_TRUE(q.face_fans_match(*m));
        // A lattice of targets, and targets on the lines through two rim vertices (where the
        // centre's face there loses its area) and a hair to either side of them.
        std::vector<Vec3> targets;
        for (double x = -3.0; x <= 3.0; x += 0.5)
            for (double y = -3.0; y <= 3.0; y += 0.5)
                for (const double z : {0.0, 0.125, -4.0}) targets.push_back({x, y, z});
        for (VertexId i = 1; i <= rim; i += rim / 6) {
            const Vec3 a = m->position(i);
            const Vec3 b = m->position(i % rim + 1);
            const Vec3 out = Vec3{b.y - a.y, a.x - b.x, 0.0};  // away from the centre
            for (const double along : {0.25, 0.5, 0.75})
                for (const double off : {-1e-9, 0.0, 1e-9})
                    targets.push_back(a + (b - a) * along + out * off);
        }
        Engine walk;
        int charged = 0;
        int free = 0;
        for (const auto& [v0, v1] : {std::pair(0, 1), std::pair(0, 3), std::pair(2, 3)}) {
            const PairId p = pair_between(q, v0, v1);
            for (const Vec3& t : targets) {
                q.vertex_info(v0).quadric = Quadric(point_quadric(t));
                q.vertex_info(v1).quadric = Quadric(point_quadric(t));
                q.evaluate_pair(*m, p);  // the target is t, at next to no cost but the penalty
                ASSERT_EQ(q.pair_target(p), t);
                const double want = walk.quality_penalty(*m, v0, v1, t);
                ASSERT_EQ(q.pair(p).cost >= kFlipPenalty, want == kFlipPenalty)
                    << q.pair(p).cost << " against " << want << ", " << rim << " faces: " << v0
                    << "-" << v1 << " to " << t.x << " " << t.y << " " << t.z;
                (want > 0.0 ? charged : free) += 1;
            }
        }
        EXPECT_GT(charged, 100);
        EXPECT_GT(free, 100);
    }
}

TEST(Contract, DuplicatePairsAreDeletedAndTheSurvivorReevaluated) {
    Model m;
    testmesh::fan(m);
    Engine e;
    e.prepare_simplification(m, 0.0);
    const VertexId v0 = 0;
    const VertexId v1 = 1;
    const PairId p = pair_between(e, v0, v1);
    const PairId kept2 = pair_between(e, v0, 2);
    const PairId kept6 = pair_between(e, v0, 6);
    const PairId dup2 = pair_between(e, v1, 2);
    const PairId dup6 = pair_between(e, v1, 6);
    e.pair_heap().remove_at(e.pair_heap().heap_pos(p));
    const Vec3 target = e.pair_target(p);
    const int32_t vertices_before = m.valid_vertex_count;
    e.contract_pair(m, p);
    EXPECT_EQ(m.valid_vertex_count, vertices_before);  // the caller counts the vertex
    EXPECT_EQ(m.valid_face_count, 4);
    EXPECT_FALSE(m.vertex_alive(v1));
    EXPECT_EQ(m.position(v0), target);  // where the last evaluation put it
    EXPECT_TRUE(pairs_of(e, v1).empty());
    // 1-2 and 1-6 duplicated 0-2 and 0-6: one pair each remains, the one v0 had.
    EXPECT_EQ(e.live_pair_count(), 12 - 3);
    EXPECT_TRUE(e.pair_deleted(p));
    EXPECT_TRUE(e.pair_deleted(dup2));
    EXPECT_TRUE(e.pair_deleted(dup6));
    EXPECT_EQ(pair_between(e, v0, 2), kept2);
    EXPECT_EQ(pair_between(e, v0, 6), kept6);
    EXPECT_EQ(pairs_of(e, v0).size(), 5u);
    for (PairId q : pairs_of(e, v0)) EXPECT_TRUE(key_is_fresh(e, q));
    EXPECT_EQ(engine_fault(e, m), "");
    EXPECT_EQ(first_breach(m), "");
}

TEST(Contract, PairsToNewNeighboursMigrateToTheSurvivor) {
    //  2 ---- 3
    //  | \    |     faces (0, 1, 2) and (1, 3, 2); contracting 1 into 0
    //  0 ---- 1     hands the pair 1-3 over as 0-3
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(1, 3, 2, 0, 0);
    finish(m);
    Engine e;
    e.prepare_simplification(m, 0.0);
    const VertexId v0 = 0;
    const VertexId v1 = 1;
    const VertexId v3 = 3;
    const PairId migrating = pair_between(e, v1, v3);
    ASSERT_EQ(e.pair(migrating).v0, v1);
    const PairId p = pair_between(e, v0, v1);
    e.pair_heap().remove_at(e.pair_heap().heap_pos(p));
    e.contract_pair(m, p);
    EXPECT_EQ(e.pair(migrating).v0, v0);
    EXPECT_EQ(e.pair(migrating).v1, v3);
    EXPECT_EQ(pairs_of(e, v0).back(), migrating);
    EXPECT_EQ(pair_between(e, v3, v0), migrating);
    EXPECT_TRUE(key_is_fresh(e, migrating));
    EXPECT_EQ(engine_fault(e, m), "");
}

TEST(ContractDeathTest, APairStillInTheHeapIsRefused) {
    Model m;
    testmesh::fan(m);
    Engine e;
    e.prepare_simplification(m, 0.0);
    const PairId p = pair_between(e, 0, 1);
    EXPECT_EXIT(e.contract_pair(m, p), testing::ExitedWithCode(3),
                "Assertion failed: \\{v0 != v1 .*\\} at engine.cpp:[0-9]+");
}

TEST(Contract, CheapestPairsUntilNoneIsLeft) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    finish(m);
    Engine e;
    e.prepare_simplification(m, 0.0);
    const double c = e.cheapest_cost(m);
    EXPECT_EQ(c, e.pair(e.pair_heap().top()->pair).cost);
    EXPECT_TRUE(e.contract_cheapest_pair(m));
    EXPECT_EQ(m.valid_vertex_count, 2);
    EXPECT_EQ(m.valid_face_count, 0);
    // The last pair lost both vertices in the repair: it is purged, and nothing is left.
    EXPECT_EQ(e.live_pair_count(), 1);
    EXPECT_EQ(e.cheapest_cost(m), -1.0);
    EXPECT_EQ(e.live_pair_count(), 0);
    EXPECT_FALSE(e.contract_cheapest_pair(m));
    EXPECT_EQ(m.valid_vertex_count, 2);
}

TEST(Contract, DeadPairsAtTheTopAreSkipped) {
    Model m;
    two_pieces(m);
    Engine e;
    e.prepare_simplification(m, 0.0);
    // Rank the first triangle's pairs above the second's.
    float key = 3.0f;
    for (int32_t q = 0; q < m.edge_slots(); ++q) {
        const EdgeId edge = Model::listed_edge(q);
        const PairId p = pair_between(e, m.org(edge), m.dest(edge));
        e.pair_heap().update(p, m.org(edge) < 3 ? key-- : -1e30f);
    }
    ASSERT_TRUE(e.contract_cheapest_pair(m));
    EXPECT_EQ(m.valid_face_count, 1);
    EXPECT_EQ(e.live_pair_count(), 4);  // the first triangle's last pair has lost its vertices
    ASSERT_TRUE(e.contract_cheapest_pair(m));
    EXPECT_EQ(m.valid_face_count, 0);
    EXPECT_EQ(m.valid_vertex_count, 4);
    EXPECT_EQ(e.live_pair_count(), 1);
    EXPECT_FALSE(e.contract_cheapest_pair(m));
    EXPECT_EQ(e.live_pair_count(), 0);
}

// Contracting a whole mesh down keeps every list and the heap consistent at every step.
TEST(Contract, BookkeepingHoldsThroughAFullSimplification) {
    for (int policy = 0; policy < 4; ++policy) {
        Model m;
        testmesh::grid(m, 6);
        EngineSettings s;
        s.placement_policy = static_cast<PlacementPolicy>(policy);
        s.preserve_mesh_quality = policy % 2 == 1;
        s.area_weighting = policy >= 2;
        Engine e(s);
        e.prepare_simplification(m, 0.7);  // proximity pairs on top of the edges
        int steps = 0;
        for (;;) {
            e.cheapest_cost(m);
            if (e.pair_heap().empty()) break;
            ASSERT_TRUE(e.contract_cheapest_pair(m));
            ++steps;
            ASSERT_EQ(engine_fault(e, m), "") << "policy " << policy << " step " << steps;
            ASSERT_EQ(first_breach(m), "") << "policy " << policy << " step " << steps;
        }
        EXPECT_GT(steps, 30);
        EXPECT_EQ(e.live_pair_count(), 0);
    }
}

// A further filter beside the quality penalty: contractions that touch a locked vertex are
// refused (an infinite charge). It keeps no records, so it needs no upkeep.
class VertexLocks final : public ContractionFilter {
  public:
    explicit VertexLocks(std::vector<bool> locked)
        : ContractionFilter("vertex locks", std::numeric_limits<double>::infinity()),
          locked_(std::move(locked)) {}

    void set_up(const Model&, TaskPool*) override {}
    void test_setup_candidates(const Model&, const SetupCandidates& c, uint8_t* down,
                               TaskPool*) override {
        for (int32_t p = 0; p < c.count; ++p) down[p] = refuses(c.by_pair[p].v0, c.by_pair[p].v1);
    }
    bool turns_down(const Model&, const Candidate& c) const override { return refuses(c.v0, c.v1); }
    void after_contraction(VertexId, VertexId, const Vec3&) override {}
    void test_survivor(VertexId v0, const VertexId* ends, const Vec3*, size_t count,
                       uint8_t* down) override {
        for (size_t n = 0; n < count; ++n) down[n] = refuses(v0, ends[n]);
    }

  private:
    bool refuses(VertexId a, VertexId b) const {
        return locked_[static_cast<size_t>(a)] || locked_[static_cast<size_t>(b)];
    }
    std::vector<bool> locked_;
};

// The live faces' corners and the live vertices' positions, in slot order.
using MeshImage = std::pair<std::vector<std::tuple<VertexId, VertexId, VertexId>>,
                            std::vector<std::tuple<VertexId, double, double, double>>>;
MeshImage image_of(const Model& m) {
    MeshImage out;
    for (FaceId f = 0; f < m.face_slots(); ++f)
        if (m.face_alive(f)) out.first.emplace_back(m.vertex(f, 0), m.vertex(f, 1), m.vertex(f, 2));
    for (VertexId v = 0; v < m.vertex_slots(); ++v)
        if (m.vertex_alive(v))
            out.second.emplace_back(v, m.position(v).x, m.position(v).y, m.position(v).z);
    return out;
}

// A filter plugs in beside the penalty: every schedule (one thread; the mesh's repair beside;
// the filters beside too) contracts until only refused contractions are left, moves no locked
// vertex, and leaves the same mesh; the penalty's records stay the mesh's.
TEST(Filters, AFurtherFilterRefusesOnEverySchedule) {
    constexpr int kSide = 14;
    std::vector<bool> locked;
    for (int y = 0; y <= kSide; ++y)
        for (int x = 0; x <= kSide; ++x) locked.push_back(x == kSide / 2 && y > 1 && y < kSide - 1);
    MeshImage first;
    for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(threads);
        TaskPool pool(threads);  // outlives the engine's workers
        Model m;
        testmesh::grid(m, kSide);
        VertexLocks locks(locked);
        EngineSettings s;
        s.preserve_mesh_quality = true;
        Engine e(s);
        e.add_filter(locks);
        e.prepare_simplification(m, 0.0);
        e.start_workers(m, &pool);
        int contractions = 0;
        while (e.cheapest_cost(m) < std::numeric_limits<double>::infinity()) {
            ASSERT_TRUE(e.contract_cheapest_pair(m));
            ++contractions;
        }
        e.finish_contractions();
        EXPECT_GT(contractions, 100);
        Model original;
        testmesh::grid(original, kSide);
        for (VertexId v = 0; v < m.vertex_slots(); ++v) {
            if (!locked[static_cast<size_t>(v)]) continue;
            ASSERT_TRUE(m.vertex_alive(v)) << v;
            EXPECT_EQ(m.position(v), original.position(v)) << v;
        }
        EXPECT_EQ(first_breach(m), "");
        EXPECT_TRUE(e.face_fans_match(m));
        if (threads == 1) {
            first = image_of(m);
        } else {
            EXPECT_EQ(image_of(m), first);
        }
    }
}
}  // namespace
}  // namespace trivane
