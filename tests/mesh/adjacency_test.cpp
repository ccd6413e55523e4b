#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AdjPrims.h"

namespace trivane {
namespace {

template <class T, int32_t N>
std::vector<T*> items(const DynArray<T, N>& a) {
    return std::vector<T*>(a.begin(), a.end());
}

// Positions on a plane z = 0 unless given.
void add_vertices(Model& m, std::initializer_list<Vec3> ps) {
    uint32_t n = 0;
    for (const Vec3& p : ps) m.add_vertex(p, 100 + n, 200 + n), ++n;
}

TEST(DynArray, RemoveMovesLastEntryIntoTheGap) {
    int p, q, r, s;
    DynArray<int> a(2);
    for (int* x : {&p, &q, &r, &s}) a.push(x);
    EXPECT_EQ(a.capacity(), 4);
    EXPECT_TRUE(a.remove(&q));
    EXPECT_EQ(items(a), (std::vector<int*>{&p, &s, &r}));
    EXPECT_TRUE(a.remove(&p));
    EXPECT_EQ(items(a), (std::vector<int*>{&r, &s}));
    EXPECT_TRUE(a.remove(&s));  // the last slot: nothing else moves
    EXPECT_EQ(items(a), (std::vector<int*>{&r}));
    EXPECT_FALSE(a.remove(&q));
    EXPECT_EQ(a.length(), 1);
    a.clear();
    EXPECT_EQ(a.length(), 0);
    EXPECT_EQ(a.capacity(), 4);  // emptying keeps the storage

    DynArray<int, 2> inl(2);  // inline storage doubles just the same
    inl.push(&p), inl.push(&q), inl.push(&r);
    EXPECT_EQ(inl.capacity(), 4);
    EXPECT_EQ(items(inl), (std::vector<int*>{&p, &q, &r}));
}

TEST(Model, OneTriangleBuildsPairsInCornerOrder) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(m.add_face(0, 1, 2, 7, 8), 0);
    Vertex* v[3] = {m.vertices[0], m.vertices[1], m.vertices[2]};
    ASSERT_EQ(m.edges.length(), 3);
    for (int i = 0; i < 3; ++i) {
        Edge* e = m.edges[i];
        EXPECT_EQ(e->org, v[i]);
        EXPECT_EQ(e->dest(), v[(i + 1) % 3]);
        EXPECT_EQ(e->index(), i);
        EXPECT_EQ(e->twin()->index(), i);
        EXPECT_EQ(e->twin()->twin(), e);
        EXPECT_EQ(items(e->face_uses()), (std::vector<Face*>{m.faces[0]}));
        EXPECT_EQ(&e->face_uses(), &e->twin()->face_uses());
    }
    Edge* e01 = m.edges[0];
    Edge* e12 = m.edges[1];
    Edge* e20 = m.edges[2];
    EXPECT_EQ(items(v[0]->edge_uses), (std::vector<Edge*>{e01, e20->twin()}));
    EXPECT_EQ(items(v[1]->edge_uses), (std::vector<Edge*>{e01->twin(), e12}));
    EXPECT_EQ(items(v[2]->edge_uses), (std::vector<Edge*>{e12->twin(), e20}));
    EXPECT_EQ(m.valid_vertex_count, 3);
    EXPECT_EQ(m.valid_edge_count, 3);
    EXPECT_EQ(m.valid_face_count, 1);
    Face* f = m.faces[0];
    EXPECT_EQ(f->vertex(0), v[0]);
    EXPECT_EQ(f->vertex(2), v[2]);
    EXPECT_EQ(f->plane.c, 1.0);
    EXPECT_EQ(f->aux0, 7u);
    EXPECT_EQ(f->aux1, 8u);
}

TEST(Model, SecondTriangleReusesTheSharedPair) {
    for (bool reversed : {true, false}) {
        Model m;
        add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
        m.add_face(0, 1, 2, 0, 0);
        if (reversed) {
            m.add_face(2, 1, 3, 0, 0);
        } else {
            m.add_face(1, 2, 3, 0, 0);
        }
        Edge* e12 = m.edges[1];
        EXPECT_EQ(m.faces[1]->edges[0], reversed ? e12->twin() : e12);
        EXPECT_EQ(items(e12->face_uses()), (std::vector<Face*>{m.faces[0], m.faces[1]}));
        EXPECT_EQ(m.valid_edge_count, 5);
        EXPECT_EQ(m.edges[3]->org, m.vertices[reversed ? 1 : 2]);
        EXPECT_EQ(m.edges[3]->dest(), m.vertices[3]);
    }
}

TEST(Model, RepeatedCornerMakesALoopPairAndAnUnsetPlane) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}});
    m.add_face(0, 0, 1, 0, 0);
    Vertex* v0 = m.vertices[0];
    Edge* loop = m.edges[0];
    EXPECT_EQ(loop->org, v0);
    EXPECT_EQ(loop->dest(), v0);
    ASSERT_GE(v0->edge_uses.length(), 2);
    EXPECT_EQ(v0->edge_uses[0], loop);
    EXPECT_EQ(v0->edge_uses[1], loop->twin());
    Face* f = m.faces[0];
    EXPECT_TRUE(f->plane_is_unset());
    f->recompute_plane();
    EXPECT_TRUE(f->plane_is_unset());
    f->plane = {std::nan(""), 0.0, -0.0, 5.0};  // NaN and -0 count as 0; d is not looked at
    EXPECT_TRUE(f->plane_is_unset());
    f->plane = {0.0, 1e-300, 0.0, 0.0};
    EXPECT_FALSE(f->plane_is_unset());
}

TEST(Model, ListsDoubleAtTheirInitialCapacities) {
    Model m;
    for (int i = 0; i < 8; ++i) m.add_vertex({double(i), 0, 0}, 0, 0);
    EXPECT_EQ(m.vertices.capacity(), 8);
    m.add_vertex({0, 1, 0}, 0, 0);
    EXPECT_EQ(m.vertices.capacity(), 16);
    // Vertex 0 as the hub of a fan over vertices 1..8: seven faces give it 8 outgoing edges.
    for (int i = 1; i < 8; ++i) m.add_face(0, i, i + 1, 0, 0);
    EXPECT_EQ(m.vertices[0]->edge_uses.length(), 8);
    EXPECT_EQ(m.vertices[0]->edge_uses.capacity(), 12);
    // A third face on the undirected edge 0-1.
    m.add_face(1, 0, 8, 0, 0);
    m.add_face(0, 1, 8, 0, 0);
    EXPECT_EQ(m.edges[0]->face_uses().length(), 3);
    EXPECT_EQ(m.edges[0]->face_uses().capacity(), 4);
    EXPECT_EQ(m.edges[0]->face_count(), 3);
}

TEST(Model, KillingTheOnlyFaceCascadesWithoutCounting) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.kill_face(m.faces[0]);
    EXPECT_EQ(m.faces[0]->index, -1);
    EXPECT_EQ(m.valid_face_count, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(m.edges[i]->alive());
        EXPECT_EQ(m.edges[i]->index(), ~i);
        EXPECT_TRUE(m.edges[i]->face_uses().empty());
        EXPECT_FALSE(m.vertices[i]->alive());
        EXPECT_EQ(m.vertices[i]->slot(), i);
        EXPECT_TRUE(m.vertices[i]->edge_uses.empty());
    }
    EXPECT_EQ(m.valid_edge_count, 3);
    EXPECT_EQ(m.valid_vertex_count, 3);
    // Dead elements: the model-level kills change nothing.
    m.kill_vertex(m.vertices[1]);
    m.kill_edge(m.edges[1]);
    m.kill_face(m.faces[0]);
    EXPECT_EQ(m.valid_vertex_count, 3);
    EXPECT_EQ(m.valid_edge_count, 3);
    EXPECT_EQ(m.valid_face_count, 0);
    EXPECT_EQ(m.faces[0]->index, -1);
}

TEST(Model, KillEdgeOfSharedPairLeavesFacesButCountsOnce) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(2, 1, 3, 0, 0);
    Edge* shared = m.edges[1];
    m.kill_edge(shared->twin());
    EXPECT_FALSE(shared->alive());
    EXPECT_EQ(m.valid_edge_count, 4);
    EXPECT_TRUE(shared->face_uses().empty());
    EXPECT_EQ(m.faces[0]->edges[1], shared);  // faces keep their slots
    EXPECT_EQ(m.vertices[1]->edge_uses.length(), 2);
    m.kill_edge(shared);
    EXPECT_EQ(m.valid_edge_count, 4);
}

TEST(Model, AverageNormalIsTheMeanOfSurroundingPlanes) {
    // Flat 3x3 patch: the centre vertex 4 is surrounded by eight faces with normal (0, 0, 1).
    Model flat;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) flat.add_vertex({double(x), double(y), 0}, 0, 0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            const int a = y * 3 + x;
            flat.add_face(a, a + 1, a + 4, 0, 0);
            flat.add_face(a, a + 4, a + 3, 0, 0);
        }
    }
    EXPECT_EQ(flat.average_normal(flat.vertices[4]), Vec3(0, 0, 1));

    // One face on each side of a right-angled ridge along x: normals (0,0,1) and (0,-1,0)
    // (each face counted twice) average to length 1/sqrt(2).
    Model ridge;
    add_vertices(ridge, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    ridge.add_face(0, 1, 2, 0, 0);
    ridge.add_face(1, 0, 3, 0, 0);
    const Vec3 n = ridge.average_normal(ridge.vertices[0]);
    EXPECT_DOUBLE_EQ(n.length(), 1.0 / std::sqrt(2.0));

    // A lone vertex, and a vertex whose only two faces are opposite, get (0, 0, 0).
    Model lone;
    add_vertices(lone, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}});
    lone.add_face(0, 1, 2, 0, 0);
    lone.add_face(0, 2, 1, 0, 0);
    EXPECT_EQ(lone.average_normal(lone.vertices[3]), Vec3());
    EXPECT_EQ(lone.average_normal(lone.vertices[0]), Vec3());
}

TEST(Model, MoveVertexUnsetsPlanesAroundIt) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(2, 1, 3, 0, 0);
    m.add_face(4, 5, 6, 0, 0);
    m.move_vertex(m.vertices[1], {1, 0, 1});
    EXPECT_TRUE(m.faces[0]->plane_is_unset());
    EXPECT_TRUE(m.faces[1]->plane_is_unset());
    EXPECT_FALSE(m.faces[2]->plane_is_unset());
    EXPECT_EQ(m.bounds.max.z, 0.0);
}

TEST(FaceDeathTest, SetVertexPositionEndsTheProcess) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    EXPECT_EXIT(m.faces[0]->set_vertex_position(0, {1, 1, 1}), testing::ExitedWithCode(1),
                "Face: can't directly set vertex position\\. \\(AdjPrims:156\\)");
}

}  // namespace
}  // namespace trivane
