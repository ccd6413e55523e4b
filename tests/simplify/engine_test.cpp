#include "engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Quadrics.h"
#include "test_meshes.h"

namespace trivane {
namespace {

using testmesh::add_vertices;
using testmesh::engine_fault;
using testmesh::finish;
using testmesh::mesh_fault;

std::vector<Pair*> pairs_of(Engine& e, const Vertex* v) {
    const auto& list = e.vertex_info(v).pairs;
    return {list.begin(), list.end()};
}

Pair* pair_between(Engine& e, const Vertex* a, const Vertex* b) {
    for (Pair* p : e.vertex_info(a).pairs) {
        if ((p->v0 == a && p->v1 == b) || (p->v0 == b && p->v1 == a)) return p;
    }
    return nullptr;
}

bool key_is_fresh(Engine& e, const Pair* p) {
    const HeapEntry& entry = e.pair_heap().entry(p->heap_pos);
    const float key = static_cast<float>(-p->cost);
    return entry.pair == p && (entry.key == key || (std::isnan(key) && std::isnan(entry.key)));
}

TEST(Setup, OneEvaluatedPairPerLiveEdgeStartingAtItsOrigin) {
    Model m;
    testmesh::fan(m);
    m.kill_vertex(m.vertices[m.add_vertex({9, 9, 9}, 0, 0)]);  // a dead vertex has a record
    Engine e;
    e.prepare_simplification(m, 0.0);
    EXPECT_EQ(e.vertex_info_count(), 8);
    EXPECT_EQ(e.pair_heap().capacity(), m.valid_edge_count);
    EXPECT_EQ(e.live_pair_count(), 12);
    for (Edge* edge : m.edges) {
        Pair* p = pair_between(e, edge->org, edge->dest());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->v0, edge->org);
        EXPECT_EQ(p->v1, edge->dest());
        EXPECT_NE(p->heap_pos, NOT_IN_HEAP);
        EXPECT_TRUE(key_is_fresh(e, p));
    }
    const VertexInfo& dead = e.vertex_info(m.vertices[7]);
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

    Mat4 expected0 = point_quadric(m.vertices[0]->position);
    Mat4 b01 = boundary_quadric(*m.edges[0]);
    b01 *= 4.0;
    b01 *= 3.0;
    Mat4 b20 = boundary_quadric(*m.edges[2]);
    b20 *= 1.0;
    b20 *= 3.0;
    expected0 += b01;
    expected0 += b20;
    EXPECT_EQ(e.vertex_info(m.vertices[0]).quadric.to_mat4(), expected0);
    // Areas grow by the squared lengths, not by the weighted amounts.
    EXPECT_EQ(e.vertex_info(m.vertices[0]).area, 4.0 + 1.0);
    EXPECT_EQ(e.vertex_info(m.vertices[1]).area, 4.0 + 5.0);
    EXPECT_EQ(e.vertex_info(m.vertices[2]).area, 5.0 + 1.0);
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
        for (Face* f : m.faces) expected_area += weighted ? f->area() : 0.0;
        const VertexInfo& centre = e.vertex_info(m.vertices[0]);
        EXPECT_EQ(centre.area, expected_area);
        EXPECT_EQ(centre.quadric.at(2, 2), weighted ? expected_area : 6.0);
        EXPECT_EQ(centre.quadric.at(0, 0), 0.0);
        const VertexInfo& rim = e.vertex_info(m.vertices[1]);  // faces 0 and 5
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
    EXPECT_EQ(e.vertex_info(m.vertices[0]).quadric.to_mat4(), point_quadric({0, 0, 0}));
    EXPECT_NE(e.vertex_info(m.vertices[1]).quadric.to_mat4(),
              point_quadric(m.vertices[1]->position));
    EXPECT_EQ(e.vertex_info(m.vertices[1]).area, 0.0);
}

// Two triangles side by side, 0.25 apart at their nearest corners (vertices 1 and 3).
void two_pieces(Model& m) {
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1.25, 0, 0}, {2.25, 0, 0}, {1.25, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(3, 4, 5, 0, 0);
    finish(m);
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
            Pair* p = pair_between(e, m.vertices[1], m.vertices[3]);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->v0, m.vertices[1]);  // the earlier vertex of the couple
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
    EXPECT_NE(pair_between(e, m.vertices[1], m.vertices[3]), nullptr);
}

TEST(Setup, CloseVerticesAlreadyJoinedOrDeadGetNoPair) {
    Model m;
    two_pieces(m);
    m.kill_face(m.faces[1]);  // vertices 3, 4, 5 die with it
    Engine e;
    e.prepare_simplification(m, 10.0);
    EXPECT_EQ(e.live_pair_count(), 3);
    EXPECT_TRUE(pairs_of(e, m.vertices[3]).empty());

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
    Pair* p = pair_between(e, m.vertices[0], m.vertices[1]);
    EXPECT_EQ(p->cost, std::numeric_limits<double>::infinity());
    EXPECT_EQ(e.pair_heap().entry(p->heap_pos).key, -std::numeric_limits<float>::infinity());
    e.vertex_info(m.vertices[0]).quadric = Quadric();
    e.vertex_info(m.vertices[1]).quadric = Quadric();
    e.evaluate_pair(m, p);
    EXPECT_TRUE(std::isnan(p->cost));
    e.vertex_info(m.vertices[0]).area = 2.0;
    e.vertex_info(m.vertices[1]).quadric = Quadric(point_quadric({0, 0, 1}));
    e.evaluate_pair(m, p);
    EXPECT_EQ(p->cost, 0.5);  // cost 1 at the cheaper endpoint, over the area sum 2
    EXPECT_TRUE(key_is_fresh(e, p));
}

TEST(QualityPenalty, ChargesOnlyFlippedSurvivingFaces) {
    Model m;
    testmesh::fan(m);
    Engine e;
    Vertex* centre = m.vertices[0];
    Vertex* rim1 = m.vertices[1];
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
    EXPECT_EQ(e.quality_penalty(tri, tri.vertices[0], tri.vertices[1], {5, 5, 0}), 0.0);
    EXPECT_EQ(e.quality_penalty(tri, tri.vertices[0], tri.vertices[2], {0, -5, -1}), 0.0);
}

TEST(QualityPenalty, RecomputesUnsetPlanesAndIsAddedToTheCost) {
    Model m;
    testmesh::fan(m);
    Face* f = m.faces[3];  // (0, 4, 5), untouched by vertex 1
    const Plane before = f->plane;
    f->unset_plane();
    Engine e;
    // Only this face turns over there; with its plane left unset it would count as 0.
    EXPECT_EQ(e.quality_penalty(m, m.vertices[0], m.vertices[1], {-2.5, -2, 0}), 1e9);
    EXPECT_EQ(f->plane.c, before.c);
    EXPECT_EQ(e.quality_penalty(m, m.vertices[0], m.vertices[1], {-1.4, -1, 0}), 0.0);

    EngineSettings s;
    s.preserve_mesh_quality = true;
    Engine q(s);
    q.prepare_simplification(m, 0.0);
    Pair* p = pair_between(q, m.vertices[0], m.vertices[1]);
    const double free_cost = p->cost;
    EXPECT_LT(free_cost, 1e9);
    q.vertex_info(m.vertices[0]).quadric = Quadric(point_quadric({-3, 0, 0}));
    q.vertex_info(m.vertices[1]).quadric = Quadric(point_quadric({-3, 0, 0}));
    q.evaluate_pair(m, p);  // the optimum (-3, 0, 0) turns faces over
    EXPECT_EQ(p->target, (Vec3{-3, 0, 0}));
    EXPECT_EQ(p->cost, 1e9);
}

TEST(Contract, DuplicatePairsAreDeletedAndTheSurvivorReevaluated) {
    Model m;
    testmesh::fan(m);
    Engine e;
    e.prepare_simplification(m, 0.0);
    Vertex* v0 = m.vertices[0];
    Vertex* v1 = m.vertices[1];
    Pair* p = pair_between(e, v0, v1);
    Pair* kept2 = pair_between(e, v0, m.vertices[2]);
    Pair* kept6 = pair_between(e, v0, m.vertices[6]);
    e.pair_heap().remove_at(p->heap_pos);
    const int32_t vertices_before = m.valid_vertex_count;
    e.contract_pair(m, p);
    EXPECT_EQ(m.valid_vertex_count, vertices_before);  // the caller counts the vertex
    EXPECT_EQ(m.valid_face_count, 4);
    EXPECT_FALSE(v1->alive());
    EXPECT_TRUE(pairs_of(e, v1).empty());
    // 1-2 and 1-6 duplicated 0-2 and 0-6: one pair each remains, the one v0 had.
    EXPECT_EQ(e.live_pair_count(), 12 - 3);
    EXPECT_EQ(pair_between(e, v0, m.vertices[2]), kept2);
    EXPECT_EQ(pair_between(e, v0, m.vertices[6]), kept6);
    EXPECT_EQ(pairs_of(e, v0).size(), 5u);
    for (Pair* q : pairs_of(e, v0)) EXPECT_TRUE(key_is_fresh(e, q));
    EXPECT_EQ(engine_fault(e, m), "");
    EXPECT_EQ(mesh_fault(m), "");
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
    Vertex* v0 = m.vertices[0];
    Vertex* v1 = m.vertices[1];
    Vertex* v3 = m.vertices[3];
    Pair* migrating = pair_between(e, v1, v3);
    ASSERT_EQ(migrating->v0, v1);
    Pair* p = pair_between(e, v0, v1);
    e.pair_heap().remove_at(p->heap_pos);
    e.contract_pair(m, p);
    EXPECT_EQ(migrating->v0, v0);
    EXPECT_EQ(migrating->v1, v3);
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
    Pair* p = pair_between(e, m.vertices[0], m.vertices[1]);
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
    const double c = e.cheapest_cost();
    EXPECT_EQ(c, e.pair_heap().top()->pair->cost);
    EXPECT_TRUE(e.contract_cheapest_pair(m));
    EXPECT_EQ(m.valid_vertex_count, 2);
    EXPECT_EQ(m.valid_face_count, 0);
    // The last pair lost both vertices in the repair: it is purged, and nothing is left.
    EXPECT_EQ(e.live_pair_count(), 1);
    EXPECT_EQ(e.cheapest_cost(), -1.0);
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
    for (Edge* edge : m.edges) {
        Pair* p = pair_between(e, edge->org, edge->dest());
        e.pair_heap().update(p, edge->org->slot() < 3 ? key-- : -1e30f);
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
            e.cheapest_cost();
            if (e.pair_heap().empty()) break;
            ASSERT_TRUE(e.contract_cheapest_pair(m));
            ++steps;
            ASSERT_EQ(engine_fault(e, m), "") << "policy " << policy << " step " << steps;
            ASSERT_EQ(mesh_fault(m), "") << "policy " << policy << " step " << steps;
        }
        EXPECT_GT(steps, 30);
        EXPECT_EQ(e.live_pair_count(), 0);
    }
}

}  // namespace
}  // namespace trivane
