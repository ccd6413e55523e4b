#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "AdjPrims.h"

namespace trivane {
namespace {

template <int N>
std::vector<int32_t> items(const IdList<N>& a) {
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

// The listed edge of the pair joining a and b, or -1.
EdgeId pair_between(const Model& m, VertexId a, VertexId b) {
    for (int32_t p = 0; p < m.edge_slots(); ++p) {
        const EdgeId e = Model::listed_edge(p);
        if ((m.org(e) == a && m.dest(e) == b) || (m.org(e) == b && m.dest(e) == a)) return e;
    }
    return -1;
}

TEST(Contract, SixTriangleFanCollapsesTwoFacesAndFusesTheirEdges) {
    Model m;
    build_fan(m);
    const EdgeId spoke01 = pair_between(m, 0, 1);
    const EdgeId rim12 = pair_between(m, 1, 2);
    const EdgeId spoke02 = pair_between(m, 0, 2);
    const EdgeId spoke06 = pair_between(m, 0, 6);
    const EdgeId rim61 = pair_between(m, 6, 1);
    const FaceId f012 = 0;
    const FaceId f023 = 1;
    const FaceId f056 = 4;
    const FaceId f061 = 5;
    const int32_t edges_before = m.valid_edge_count;

    std::vector<FaceId> changed;
    m.contract(0, 1, {0.1, 0, 0}, changed);

    EXPECT_EQ(m.valid_face_count, 4);
    EXPECT_FALSE(m.face_alive(f012));
    EXPECT_FALSE(m.face_alive(f061));
    EXPECT_EQ(m.valid_edge_count, edges_before - 1);  // only the collapsed spoke is counted
    EXPECT_EQ(m.valid_vertex_count, 7);               // the caller counts the contracted vertex
    EXPECT_FALSE(m.vertex_alive(1));
    EXPECT_TRUE(m.edge_uses(1).empty());
    EXPECT_EQ(m.position(0), Vec3(0.1, 0, 0));

    EXPECT_FALSE(m.edge_alive(spoke01));
    // Rim 1-2 merged into spoke 0-2, which keeps bordering (0, 2, 3) only.
    EXPECT_FALSE(m.edge_alive(rim12));
    EXPECT_TRUE(m.edge_alive(spoke02));
    EXPECT_EQ(items(m.face_uses(spoke02)), std::vector<FaceId>{f023});
    // Spoke 0-6 merged into the former rim 6-1, which now joins 6 and 0 and borders (0, 5, 6).
    EXPECT_FALSE(m.edge_alive(spoke06));
    EXPECT_TRUE(m.edge_alive(rim61));
    EXPECT_EQ(items(m.face_uses(rim61)), std::vector<FaceId>{f056});
    EXPECT_TRUE(m.plane_is_unset(f056));
    // Every live face refers to live vertices only.
    for (FaceId f = 0; f < m.face_slots(); ++f) {
        if (!m.face_alive(f)) continue;
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(m.vertex_alive(m.vertex(f, k)));
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(m.edge_alive(m.face_edge(f, k)));
    }
    // The changed list still holds every collected face, the killed ones included.
    EXPECT_EQ(changed.size(), 6u);
}

TEST(Contract, TwoTrianglesAcrossTheirSharedEdgeLeaveNothing) {
    Model m;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{1, 1, 0}})
        m.add_vertex(p, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(2, 1, 3, 0, 0);
    std::vector<FaceId> changed;
    m.contract(1, 2, {0.5, 0.5, 0}, changed);
    EXPECT_EQ(m.valid_face_count, 0);
    for (int32_t p = 0; p < m.edge_slots(); ++p) EXPECT_FALSE(m.edge_alive(Model::listed_edge(p)));
    for (VertexId v = 0; v < m.vertex_slots(); ++v) EXPECT_FALSE(m.vertex_alive(v));
}

TEST(Contract, UnconnectedVerticesJustHandOverEdges) {
    Model m;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 0.01},
                          Vec3{1, 0, 0.01}, Vec3{0, 1, 0.01}})
        m.add_vertex(p, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(3, 4, 5, 0, 0);
    const std::vector<EdgeId> moved = items(m.edge_uses(3));
    std::vector<FaceId> changed;
    m.contract(0, 3, {0, 0, 0.005}, changed);
    EXPECT_EQ(m.valid_face_count, 2);
    EXPECT_EQ(m.valid_edge_count, 6);
    EXPECT_FALSE(m.vertex_alive(3));
    ASSERT_EQ(m.edge_uses(0).length(), 4);
    EXPECT_EQ(m.edge_uses(0)[2], moved[0]);  // appended after v0's own, in v3's order
    EXPECT_EQ(m.edge_uses(0)[3], moved[1]);
    EXPECT_EQ(m.vertex(1, 0), 0);
}

TEST(Repair, FaceReadWithARepeatedCornerChangesNothingOnceKilled) {
    Model m;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}) m.add_vertex(p, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    const FaceId bad = m.add_face(0, 0, 1, 0, 0);  // loop pair 0-0, then the first face's 0-1
    m.kill_face(bad);
    const int32_t edges = m.valid_edge_count;
    const int32_t faces = m.valid_face_count;
    m.repair_face(bad);
    EXPECT_EQ(m.valid_edge_count, edges);
    EXPECT_EQ(m.valid_face_count, faces);
    EXPECT_TRUE(m.face_alive(0));
    EXPECT_TRUE(m.edge_alive(Model::listed_edge(0)));
}

TEST(Repair, RemoveDegeneracyRepairsARepeatedFaceOnce) {
    // A face read with a repeated corner, listed twice: the first entry repairs it, the second
    // and a second run change nothing.
    Model m;
    build_fan(m);
    const FaceId bad = m.add_face(0, 2, 2, 0, 0);  // loop pair 2-2
    const int32_t edges = m.valid_edge_count;
    const std::vector<FaceId> twice{bad, bad};
    m.remove_degeneracy(twice);
    EXPECT_FALSE(m.face_alive(bad));
    EXPECT_EQ(m.valid_face_count, 6);
    EXPECT_EQ(m.valid_edge_count, edges - 1);  // the loop
    m.remove_degeneracy(twice);
    EXPECT_EQ(m.valid_edge_count, edges - 1);
    EXPECT_EQ(m.valid_face_count, 6);

    // The faces a contraction collapsed and repaired, listed again twice, change nothing.
    std::vector<FaceId> changed;
    m.contract(0, 1, m.position(1), changed);
    EXPECT_EQ(m.valid_face_count, 4);
    const int32_t after = m.valid_edge_count;
    const std::vector<FaceId> collapsed{0, 0, 5, 5};
    ASSERT_FALSE(m.face_alive(0));
    ASSERT_FALSE(m.face_alive(5));
    m.remove_degeneracy(collapsed);
    m.remove_degeneracy(collapsed);
    EXPECT_EQ(m.valid_edge_count, after);
    EXPECT_EQ(m.valid_face_count, 4);
}

TEST(Edge, FaceCountIsCappedAtThree) {
    Model m;
    const int extra = 5;
    m.add_vertex({0, 0, 0}, 0, 0);
    m.add_vertex({1, 0, 0}, 0, 0);
    for (int i = 0; i < extra; ++i) m.add_vertex({0.5, 1.0 + i, double(i)}, 0, 0);
    const int expected[] = {1, 2, 3, 3, 3};
    const EdgeId e = Model::listed_edge(0);
    for (int i = 0; i < extra; ++i) {
        m.add_face(0, 1, 2 + i, 0, 0);
        EXPECT_EQ(m.face_count(e), expected[i]);
        EXPECT_EQ(m.is_boundary(e), expected[i] == 1);
    }
    EXPECT_EQ(m.face_uses(e).length(), 5);
}

TEST(CollectFaces, SharedFacesAppearOnceWhereV0MeetsThem) {
    Model m;
    build_fan(m);
    std::vector<FaceId> got;
    m.collect_faces_around(0, 1, got);
    // Vertex 0 meets all six faces through its spokes; vertex 1 adds nothing new.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], 0);  // through 0->1
    std::vector<FaceId> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Starting from a rim vertex, its two faces come first, in the walk order of its edges.
    m.collect_faces_around(2, 0, got);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], 0);  // vertex 2's first edge is the twin of 1->2
    EXPECT_EQ(got[1], 1);
}

TEST(ContractDeathTest, InconsistentEdgeListStopsWithTheCheckMessage) {
    Model m;
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}) m.add_vertex(p, 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    std::vector<FaceId> changed;
    EXPECT_EXIT(
        {
            // Corrupt vertex 1's list with an edge that starts elsewhere (at vertex 0). The
            // list has inline room, so the stand-in arena is never touched.
            ListArena arena;
            const_cast<IdList<8>&>(m.edge_uses(1)).push(Model::listed_edge(0), arena);
            m.contract(0, 1, {0, 0, 0}, changed);
        },
        testing::ExitedWithCode(3),
        "Assertion failed: \\{edge_uses\\(i\\)->org\\(\\) == this\\} at Adjprims:47");
}

}  // namespace
}  // namespace trivane
