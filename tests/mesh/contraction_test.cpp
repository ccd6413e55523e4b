#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "AdjPrims.h"

namespace trivane {
namespace {

std::vector<Face*> items(const DynArray<Face>& a) {
    return {a.begin(), a.end()};
}

// Hub 0 at the origin, rim vertices 1..6 on a hexagon; faces (0, i, i+1), vertex 7 meaning 1.
void build_fan(Model& m) {
    m.add_vertex({0, 0, 0}, 0, 0);
    const double c[6][2] = {{1, 0},  {0.5, 0.87},   {-0.5, 0.87},
                            {-1, 0}, {-0.5, -0.87}, {0.5, -0.87}};
    for (const auto& p : c) m.add_vertex({p[0], p[1], 0}, 0, 0);
    for (int i = 1; i <= 6; ++i) m.add_face(0, i, i == 6 ? 1 : i + 1, 0, 0);
}

Edge* pair_between(Model& m, int a, int b) {
    for (Edge* e : m.edges) {
        if ((e->org == m.vertices[a] && e->dest() == m.vertices[b]) ||
            (e->org == m.vertices[b] && e->dest() == m.vertices[a]))
            return e;
    }
    return nullptr;
}

TEST(Contract, SixTriangleFanCollapsesTwoFacesAndFusesTheirEdges) {
    Model m;
    build_fan(m);
    Edge* spoke01 = pair_between(m, 0, 1);
    Edge* rim12 = pair_between(m, 1, 2);
    Edge* spoke02 = pair_between(m, 0, 2);
    Edge* spoke06 = pair_between(m, 0, 6);
    Edge* rim61 = pair_between(m, 6, 1);
    Face* f012 = m.faces[0];
    Face* f023 = m.faces[1];
    Face* f056 = m.faces[4];
    Face* f061 = m.faces[5];
    const int32_t edges_before = m.valid_edge_count;

    DynArray<Face> changed(8);
    m.contract(m.vertices[0], m.vertices[1], {0.1, 0, 0}, changed);

    EXPECT_EQ(m.valid_face_count, 4);
    EXPECT_FALSE(f012->alive());
    EXPECT_FALSE(f061->alive());
    EXPECT_EQ(m.valid_edge_count, edges_before - 1);  // only the collapsed spoke is counted
    EXPECT_EQ(m.valid_vertex_count, 7);               // the caller counts the contracted vertex
    EXPECT_FALSE(m.vertices[1]->alive());
    EXPECT_TRUE(m.vertices[1]->edge_uses.empty());
    EXPECT_EQ(m.vertices[0]->position, Vec3(0.1, 0, 0));

    EXPECT_FALSE(spoke01->alive());
    // Rim 1-2 merged into spoke 0-2, which keeps bordering (0, 2, 3) only.
    EXPECT_FALSE(rim12->alive());
    EXPECT_TRUE(spoke02->alive());
    EXPECT_EQ(std::vector<Face*>(spoke02->face_uses().begin(), spoke02->face_uses().end()),
              std::vector<Face*>{f023});
    // Spoke 0-6 merged into the former rim 6-1, which now joins 6 and 0 and borders (0, 5, 6).
    EXPECT_FALSE(spoke06->alive());
    EXPECT_TRUE(rim61->alive());
    EXPECT_EQ(std::vector<Face*>(rim61->face_uses().begin(), rim61->face_uses().end()),
              std::vector<Face*>{f056});
    EXPECT_TRUE(f056->plane_is_unset());
    // Every live face refers to live vertices only.
    for (Face* f : m.faces) {
        if (!f->alive()) continue;
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(f->vertex(k)->alive());
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(f->edges[k]->alive());
    }
    // The changed list still holds every collected face, the killed ones included.
    EXPECT_EQ(changed.length(), 6);
}

TEST(Contract, TwoTrianglesAcrossTheirSharedEdgeLeaveNothing) {
    Model m;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{1, 1, 0}})
        m.add_vertex(p, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(2, 1, 3, 0, 0);
    DynArray<Face> changed(8);
    m.contract(m.vertices[1], m.vertices[2], {0.5, 0.5, 0}, changed);
    EXPECT_EQ(m.valid_face_count, 0);
    for (Edge* e : m.edges) EXPECT_FALSE(e->alive());
    for (Vertex* v : m.vertices) EXPECT_FALSE(v->alive());
}

TEST(Contract, UnconnectedVerticesJustHandOverEdges) {
    Model m;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 0.01},
                          Vec3{1, 0, 0.01}, Vec3{0, 1, 0.01}})
        m.add_vertex(p, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(3, 4, 5, 0, 0);
    Vertex* v0 = m.vertices[0];
    Vertex* v3 = m.vertices[3];
    std::vector<Edge*> moved(v3->edge_uses.begin(), v3->edge_uses.end());
    DynArray<Face> changed(8);
    m.contract(v0, v3, {0, 0, 0.005}, changed);
    EXPECT_EQ(m.valid_face_count, 2);
    EXPECT_EQ(m.valid_edge_count, 6);
    EXPECT_FALSE(v3->alive());
    ASSERT_EQ(v0->edge_uses.length(), 4);
    EXPECT_EQ(v0->edge_uses[2], moved[0]);  // appended after v0's own, in v3's order
    EXPECT_EQ(v0->edge_uses[3], moved[1]);
    EXPECT_EQ(m.faces[1]->vertex(0), v0);
}

TEST(Repair, FaceReadWithARepeatedCornerChangesNothingOnceKilled) {
    Model m;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}) m.add_vertex(p, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(0, 0, 1, 0, 0);  // loop pair 0-0, then 0->1 and 1->0 of the first face's pair
    Face* bad = m.faces[1];
    m.kill_face(bad);
    const int32_t edges = m.valid_edge_count;
    const int32_t faces = m.valid_face_count;
    m.repair_face(bad);
    EXPECT_EQ(m.valid_edge_count, edges);
    EXPECT_EQ(m.valid_face_count, faces);
    EXPECT_TRUE(m.faces[0]->alive());
    EXPECT_TRUE(m.edges[0]->alive());
}

TEST(Repair, RemoveDegeneracyRepairsARepeatedFaceOnce) {
    Model m;
    build_fan(m);
    // Move vertex 1's edges onto vertex 0 by hand, then repair the face (0, 1, 2) twice.
    m.move_vertex(m.vertices[0], m.vertices[1]->position);
    m.vertices[1]->move_edges_to(m.vertices[0]);
    DynArray<Face> twice(8);
    twice.push(m.faces[0]);
    twice.push(m.faces[0]);
    m.remove_degeneracy(twice);
    EXPECT_EQ(m.valid_face_count, 5);
    const int32_t edges = m.valid_edge_count;
    m.remove_degeneracy(twice);
    EXPECT_EQ(m.valid_edge_count, edges);
    EXPECT_EQ(m.valid_face_count, 5);
}

TEST(Edge, FaceCountIsCappedAtThree) {
    Model m;
    const int extra = 5;
    m.add_vertex({0, 0, 0}, 0, 0);
    m.add_vertex({1, 0, 0}, 0, 0);
    for (int i = 0; i < extra; ++i) m.add_vertex({0.5, 1.0 + i, double(i)}, 0, 0);
    const int expected[] = {1, 2, 3, 3, 3};
    for (int i = 0; i < extra; ++i) {
        m.add_face(0, 1, 2 + i, 0, 0);
        EXPECT_EQ(m.edges[0]->face_count(), expected[i]);
        EXPECT_EQ(m.edges[0]->is_boundary(), expected[i] == 1);
    }
    EXPECT_EQ(m.edges[0]->face_uses().length(), 5);
}

TEST(CollectFaces, SharedFacesAppearOnceWhereV0MeetsThem) {
    Model m;
    build_fan(m);
    DynArray<Face> out(8);
    m.collect_faces_around(m.vertices[0], m.vertices[1], out);
    // Vertex 0 meets all six faces through its spokes; vertex 1 adds nothing new.
    std::vector<Face*> got = items(out);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], m.faces[0]);  // through 0->1
    std::vector<Face*> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Starting from a rim vertex, its two faces come first, in the walk order of its edges.
    m.collect_faces_around(m.vertices[2], m.vertices[0], out);
    got = items(out);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], m.faces[0]);  // vertex 2's first edge is the twin of 1->2
    EXPECT_EQ(got[1], m.faces[1]);
}

TEST(ContractDeathTest, InconsistentEdgeListStopsWithTheCheckMessage) {
    Model m;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}) m.add_vertex(p, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    // Corrupt vertex 1's list with an edge that starts elsewhere.
    m.vertices[1]->edge_uses.push(m.edges[0]);  // starts at vertex 0
    EXPECT_EXIT(m.vertices[1]->move_edges_to(m.vertices[0]), testing::ExitedWithCode(3),
                "Assertion failed: \\{edge_uses\\(i\\)->org\\(\\) == this\\} at Adjprims:47");
}

}  // namespace
}  // namespace trivane
