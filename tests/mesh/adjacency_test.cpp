#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "AdjPrims.h"
#include "same_mesh.h"
#include "tasks.h"

namespace trivane {
namespace {

template <int N>
std::vector<int32_t> items(const IdList<N>& a) {
    return std::vector<int32_t>(a.begin(), a.end());
}

std::vector<int32_t> upto(int32_t first, int32_t last) {
    std::vector<int32_t> v;
    for (int32_t x = first; x <= last; ++x) v.push_back(x);
    return v;
}

// Positions on a plane z = 0 unless given.
void add_vertices(Model& m, std::initializer_list<Vec3> ps) {
    uint32_t n = 0;
    for (const Vec3& p : ps) m.add_vertex(p, 100 + n, 200 + n), ++n;
}

TEST(IdList, RemoveTakesTheFirstMatchAndMovesTheLastEntryIn) {
    ListArena arena;
    IdList<4> a;
    for (int32_t x : {10, 11, 12, 13}) a.push(x, arena);
    EXPECT_EQ(a.capacity(), 4u);
    EXPECT_EQ(arena.reserved_bytes(), 0u);  // inline entries take nothing from the arena
    a.push(11, arena);                      // a second 11, past the inline slots
    EXPECT_EQ(a.capacity(), 8u);
    EXPECT_GT(arena.reserved_bytes(), 0u);
    EXPECT_EQ(items(a), (std::vector<int32_t>{10, 11, 12, 13, 11}));
    EXPECT_TRUE(a.remove(11));  // the first one; the last entry (the other 11) moves in
    EXPECT_EQ(items(a), (std::vector<int32_t>{10, 11, 12, 13}));
    EXPECT_TRUE(a.remove(10));
    EXPECT_EQ(items(a), (std::vector<int32_t>{13, 11, 12}));
    EXPECT_TRUE(a.remove(12));  // the last slot: nothing else moves
    EXPECT_EQ(items(a), (std::vector<int32_t>{13, 11}));
    EXPECT_FALSE(a.remove(10));
    EXPECT_EQ(a.length(), 2);
    EXPECT_EQ(a.capacity(), 8u);  // back below the inline count, the storage is kept
    for (int32_t x = 20; x < 26; ++x) a.push(x, arena);
    EXPECT_EQ(items(a), (std::vector<int32_t>{13, 11, 20, 21, 22, 23, 24, 25}));
    a.clear();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.capacity(), 8u);
}

TEST(IdList, SpilledListsKeepTheirOrderAndTheirOwnStorage) {
    ListArena arena;
    IdList<8> a;
    a.set_flags(5);
    for (int32_t x = 0; x < 8; ++x) a.push(x, arena);
    EXPECT_EQ(a.capacity(), 8u);
    for (int32_t x = 8; x < 20; ++x) a.push(x, arena);  // 16, then 32 slots
    EXPECT_EQ(a.capacity(), 32u);
    EXPECT_EQ(items(a), upto(0, 19));
    EXPECT_EQ(a.flags(), 5);  // the owner's byte survives growth
    const size_t reserved = arena.reserved_bytes();

    // The 16-slot block that `a` grew out of is handed to the next list of that size, and the
    // two lists do not share storage.
    IdList<8> b;
    for (int32_t x = 100; x < 116; ++x) b.push(x, arena);
    EXPECT_EQ(b.capacity(), 16u);
    EXPECT_EQ(arena.reserved_bytes(), reserved);
    EXPECT_EQ(items(a), upto(0, 19));
    EXPECT_EQ(items(b), upto(100, 115));

    // Moving a list (as a growing vector of records does) keeps inline and spilled entries.
    std::vector<IdList<8>> lists;
    for (int n = 0; n < 40; ++n) {
        lists.emplace_back();
        for (int32_t x = 0; x < n; ++x) lists.back().push(n * 1000 + x, arena);
    }
    for (int n = 0; n < 40; ++n) ASSERT_EQ(items(lists[n]), upto(n * 1000, n * 1000 + n - 1));

    // A list larger than the arena's shared blocks gets a block of its own.
    IdList<4> big;
    for (int32_t x = 0; x < 10000; ++x) big.push(x, arena);
    EXPECT_EQ(big.capacity(), 16384u);
    EXPECT_EQ(items(big), upto(0, 9999));
    EXPECT_EQ(items(a), upto(0, 19));
}

TEST(Model, OneTriangleBuildsPairsInCornerOrder) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(m.add_face(0, 1, 2, 7, 8), 0);
    ASSERT_EQ(m.edge_slots(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const EdgeId e = Model::listed_edge(i);
        EXPECT_EQ(m.org(e), i);
        EXPECT_EQ(m.dest(e), (i + 1) % 3);
        EXPECT_EQ(m.edge_index(e), i);
        EXPECT_EQ(m.edge_index(Model::twin(e)), i);
        EXPECT_EQ(Model::twin(Model::twin(e)), e);
        EXPECT_EQ(items(m.face_uses(e)), (std::vector<FaceId>{0}));
        EXPECT_EQ(&m.face_uses(e), &m.face_uses(Model::twin(e)));
    }
    const EdgeId e01 = Model::listed_edge(0);
    const EdgeId e12 = Model::listed_edge(1);
    const EdgeId e20 = Model::listed_edge(2);
    EXPECT_EQ(items(m.edge_uses(0)), (std::vector<EdgeId>{e01, Model::twin(e20)}));
    EXPECT_EQ(items(m.edge_uses(1)), (std::vector<EdgeId>{Model::twin(e01), e12}));
    EXPECT_EQ(items(m.edge_uses(2)), (std::vector<EdgeId>{Model::twin(e12), e20}));
    EXPECT_EQ(m.valid_vertex_count, 3);
    EXPECT_EQ(m.valid_edge_count, 3);
    EXPECT_EQ(m.valid_face_count, 1);
    EXPECT_EQ(m.vertex(0, 0), 0);
    EXPECT_EQ(m.vertex(0, 2), 2);
    EXPECT_EQ(m.normal(0).z, 1.0);
    EXPECT_EQ(m.face_aux0(0), 7u);
    EXPECT_EQ(m.face_aux1(0), 8u);
    EXPECT_EQ(m.vertex_aux0(2), 102u);
    EXPECT_EQ(m.vertex_aux1(2), 202u);
    EXPECT_EQ(m.out_index(2), -1);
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
        const EdgeId e12 = Model::listed_edge(1);
        EXPECT_EQ(m.face_edge(1, 0), reversed ? Model::twin(e12) : e12);
        EXPECT_EQ(items(m.face_uses(e12)), (std::vector<FaceId>{0, 1}));
        EXPECT_EQ(m.valid_edge_count, 5);
        EXPECT_EQ(m.org(Model::listed_edge(3)), reversed ? 1 : 2);
        EXPECT_EQ(m.dest(Model::listed_edge(3)), 3);
    }
}

TEST(Model, RepeatedCornerMakesALoopPairAndAnUnsetPlane) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}});
    m.add_face(0, 0, 1, 0, 0);
    const EdgeId loop = Model::listed_edge(0);
    EXPECT_EQ(m.org(loop), 0);
    EXPECT_EQ(m.dest(loop), 0);
    ASSERT_GE(m.edge_uses(0).length(), 2);
    EXPECT_EQ(m.edge_uses(0)[0], loop);
    EXPECT_EQ(m.edge_uses(0)[1], Model::twin(loop));
    EXPECT_TRUE(m.plane_is_unset(0));
    m.recompute_plane(0);
    EXPECT_TRUE(m.plane_is_unset(0));

    // NaN and -0 count as 0. Corners at (0, 0, 0), (0, 0, NaN), (0, -1, 0) give the normal
    // (NaN, NaN, -0).
    Model odd;
    const double nan = std::nan("");
    add_vertices(odd, {{0, 0, 0}, {0, 0, nan}, {0, -1, 0}, {1e-150, 0, 0}, {0, 0, 1e-150}});
    odd.add_face(0, 1, 2, 0, 0);
    EXPECT_TRUE(std::isnan(odd.normal(0).x));
    EXPECT_EQ(odd.normal(0).z, 0.0);
    EXPECT_TRUE(std::signbit(odd.normal(0).z));
    EXPECT_TRUE(odd.plane_is_unset(0));
    // A normal too short to normalise, (0, -1e-300, 0), is set all the same.
    odd.add_face(0, 3, 4, 0, 0);
    EXPECT_EQ(odd.normal(1), Vec3(0.0, -1e-300, 0.0));
    EXPECT_FALSE(odd.plane_is_unset(1));
}

TEST(Model, ListsKeepTheirFirstEntriesInlineThenDouble) {
    Model m;
    for (int i = 0; i < 10; ++i) m.add_vertex({double(i), 0, 0}, 0, 0);
    // Vertex 0 as the hub of a fan over vertices 1..8: seven faces give it 8 outgoing edges,
    // as many as it keeps inline; a ninth spills the list and keeps its order.
    for (int i = 1; i < 8; ++i) m.add_face(0, i, i + 1, 0, 0);
    EXPECT_EQ(m.edge_uses(0).length(), 8);
    EXPECT_EQ(m.edge_uses(0).capacity(), 8u);
    m.add_face(0, 8, 9, 0, 0);
    ASSERT_EQ(m.edge_uses(0).length(), 9);
    EXPECT_EQ(m.edge_uses(0).capacity(), 16u);
    for (int32_t k = 0; k < 9; ++k) EXPECT_EQ(m.dest(m.edge_uses(0)[k]), k + 1);
    // A third face on the undirected edge 0-1 still fits inline; a fifth doubles the list.
    const FaceId third = m.add_face(1, 0, 8, 0, 0);
    m.add_face(0, 1, 8, 0, 0);
    const EdgeId e01 = Model::listed_edge(0);
    EXPECT_EQ(m.face_uses(e01).length(), 3);
    EXPECT_EQ(m.face_uses(e01).capacity(), 4u);
    EXPECT_EQ(m.face_count(e01), 3);
    m.add_face(0, 1, 9, 0, 0);
    m.add_face(1, 0, 9, 0, 0);
    EXPECT_EQ(m.face_uses(e01).capacity(), 8u);
    EXPECT_EQ(items(m.face_uses(e01)),
              (std::vector<FaceId>{0, third, third + 1, third + 2, third + 3}));
}

TEST(Model, KillingTheOnlyFaceCascadesWithoutCounting) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.kill_face(0);
    EXPECT_FALSE(m.face_alive(0));
    EXPECT_EQ(m.face_index(0), -1);
    EXPECT_EQ(m.valid_face_count, 0);
    for (int32_t i = 0; i < 3; ++i) {
        const EdgeId e = Model::listed_edge(i);
        EXPECT_FALSE(m.edge_alive(e));
        EXPECT_FALSE(m.edge_alive(Model::twin(e)));
        EXPECT_EQ(m.edge_index(e), ~i);
        EXPECT_TRUE(m.face_uses(e).empty());
        EXPECT_FALSE(m.vertex_alive(i));
        EXPECT_EQ(m.vertex_index(i), ~i);
        EXPECT_TRUE(m.edge_uses(i).empty());
    }
    EXPECT_EQ(m.valid_edge_count, 3);
    EXPECT_EQ(m.valid_vertex_count, 3);
    // Dead elements: the model-level kills change nothing.
    m.kill_vertex(1);
    m.kill_edge(Model::listed_edge(1));
    m.kill_face(0);
    EXPECT_EQ(m.valid_vertex_count, 3);
    EXPECT_EQ(m.valid_edge_count, 3);
    EXPECT_EQ(m.valid_face_count, 0);
    EXPECT_EQ(m.face_index(0), -1);
}

TEST(Model, KillEdgeOfSharedPairLeavesFacesButCountsOnce) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(2, 1, 3, 0, 0);
    const EdgeId shared = Model::listed_edge(1);
    m.kill_edge(Model::twin(shared));
    EXPECT_FALSE(m.edge_alive(shared));
    EXPECT_EQ(m.valid_edge_count, 4);
    EXPECT_TRUE(m.face_uses(shared).empty());
    EXPECT_EQ(m.face_edge(0, 1), shared);  // faces keep their slots
    EXPECT_EQ(m.edge_uses(1).length(), 2);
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
    EXPECT_EQ(flat.average_normal(4), Vec3(0, 0, 1));

    // One face on each side of a right-angled ridge along x: normals (0,0,1) and (0,-1,0)
    // (each face counted twice) average to length 1/sqrt(2).
    Model ridge;
    add_vertices(ridge, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    ridge.add_face(0, 1, 2, 0, 0);
    ridge.add_face(1, 0, 3, 0, 0);
    const Vec3 n = ridge.average_normal(0);
    EXPECT_DOUBLE_EQ(n.length(), 1.0 / std::sqrt(2.0));

    // A lone vertex, and a vertex whose only two faces are opposite, get (0, 0, 0).
    Model lone;
    add_vertices(lone, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}});
    lone.add_face(0, 1, 2, 0, 0);
    lone.add_face(0, 2, 1, 0, 0);
    EXPECT_EQ(lone.average_normal(3), Vec3());
    EXPECT_EQ(lone.average_normal(0), Vec3());
}

TEST(Model, MoveVertexUnsetsPlanesAroundIt) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 0}});
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(2, 1, 3, 0, 0);
    m.add_face(4, 5, 6, 0, 0);
    m.move_vertex(1, {1, 0, 1});
    EXPECT_TRUE(m.plane_is_unset(0));
    EXPECT_TRUE(m.plane_is_unset(1));
    EXPECT_FALSE(m.plane_is_unset(2));
    EXPECT_EQ(m.bounds.max.z, 0.0);
}

bool same_plane_bits(const Plane& p, const Plane& q) {
    return std::bit_cast<uint64_t>(p.a) == std::bit_cast<uint64_t>(q.a) &&
           std::bit_cast<uint64_t>(p.b) == std::bit_cast<uint64_t>(q.b) &&
           std::bit_cast<uint64_t>(p.c) == std::bit_cast<uint64_t>(q.c) &&
           std::bit_cast<uint64_t>(p.d) == std::bit_cast<uint64_t>(q.d);
}

// The first live face whose plane differs in any bit from the plane through its current
// corners, or -1.
FaceId face_with_stale_plane(Model& m) {
    for (FaceId f = 0; f < m.face_slots(); ++f) {
        if (!m.face_alive(f)) continue;
        const Plane expected = Plane::from_points(
            m.position(m.vertex(f, 0)), m.position(m.vertex(f, 1)), m.position(m.vertex(f, 2)));
        if (!same_plane_bits(m.plane(f), expected)) return f;
    }
    return -1;
}

// The plane a face gives is exactly the plane through its current corners, normal and offset,
// whether it was kept from before or recomputed, through moves and contractions.
TEST(Model, PlaneIsThePlaneThroughTheCurrentCornersBitForBit) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> coord(-10.0, 10.0);
    Model m;
    for (int i = 0; i < 40; ++i) m.add_vertex({coord(rng), coord(rng), coord(rng)}, 0, 0);
    // Collinear corners on either side of the origin: a zero normal, and an offset of +0 or -0.
    m.add_vertex({-1, -2, -3}, 0, 0);
    m.add_vertex({-2, -4, -6}, 0, 0);
    m.add_vertex({1, 2, 3}, 0, 0);
    m.add_vertex({2, 4, 6}, 0, 0);
    m.add_vertex({0, 0, std::nan("")}, 0, 0);
    for (int i = 0; i + 2 < 40; ++i) m.add_face(i, i + 1, i + 2, 0, 0);
    for (int i = 0; i + 5 < 40; i += 3) m.add_face(i, i + 5, i + 3, 0, 0);
    m.add_face(40, 41, 42, 0, 0);
    m.add_face(42, 43, 40, 0, 0);
    m.add_face(0, 44, 1, 0, 0);
    EXPECT_FALSE(std::signbit(m.plane(m.face_slots() - 3).d));
    EXPECT_TRUE(std::signbit(m.plane(m.face_slots() - 2).d));
    EXPECT_EQ(face_with_stale_plane(m), -1);

    std::vector<FaceId> changed;
    for (int step = 0; step < 30; ++step) {
        if (step % 3 == 0) {
            const VertexId v = static_cast<VertexId>(rng() % 40);
            m.move_vertex(v, {coord(rng), coord(rng), coord(rng)});
        } else {
            const EdgeId e = Model::listed_edge(static_cast<int32_t>(rng() % m.edge_slots()));
            if (!m.edge_alive(e) || m.org(e) == m.dest(e)) continue;
            m.contract(m.org(e), m.dest(e), {coord(rng), coord(rng), coord(rng)}, changed);
        }
        ASSERT_EQ(face_with_stale_plane(m), -1) << "step " << step;
    }
}

TEST(FaceDeathTest, SetVertexPositionEndsTheProcess) {
    Model m;
    add_vertices(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    m.add_face(0, 1, 2, 0, 0);
    EXPECT_EXIT(m.set_vertex_position(0, 0, {1, 1, 1}), testing::ExitedWithCode(1),
                "Face: can't directly set vertex position\\. \\(AdjPrims:156\\)");
}

// ---- building a whole mesh at once ----

struct MeshArrays {
    std::vector<Vec3> positions;
    std::vector<int32_t> corners;
};

// A grid of quads split in two, with some random triangles over the same vertices on top:
// those make pairs on many faces, vertices with many edges, repeated corners and faces.
MeshArrays grid_with_clutter(int side, int clutter, uint32_t seed) {
    MeshArrays a;
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) a.positions.push_back(Vec3(x, y, (x * y) % 7 * 0.1));
    const auto at = [side](int x, int y) { return y * (side + 1) + x; };
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            a.corners.insert(a.corners.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            a.corners.insert(a.corners.end(), {at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    }
    std::mt19937 rng(seed);
    const auto few = static_cast<int32_t>(a.positions.size() < 40 ? a.positions.size() : 40);
    std::uniform_int_distribution<int32_t> pick(0, few - 1);
    for (int n = 0; n < clutter; ++n)
        a.corners.insert(a.corners.end(), {pick(rng), pick(rng), pick(rng)});
    return a;
}

TEST(Model, BuildingAtOnceGivesTheMeshThatFaceByFaceGives) {
    struct Case {
        const char* name;
        MeshArrays mesh;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"one triangle with a repeated corner", {{Vec3(0, 0, 0), Vec3(1, 0, 0)}, {0, 1, 1}}},
        {"small grid with clutter", grid_with_clutter(4, 30, 1)},
        // Large enough for many chunks on every pass.
        {"large grid with clutter", grid_with_clutter(150, 3000, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto nv = static_cast<int32_t>(c.mesh.positions.size());
        const auto nf = static_cast<int32_t>(c.mesh.corners.size() / 3);
        std::vector<uint32_t> vaux0, vaux1, faux0, faux1;
        for (int32_t v = 0; v < nv; ++v) vaux0.push_back(7 * v), vaux1.push_back(v ^ 0x55);
        for (int32_t f = 0; f < nf; ++f) faux0.push_back(3 * f + 1), faux1.push_back(~f);

        Model one_by_one;
        for (int32_t v = 0; v < nv; ++v)
            one_by_one.add_vertex(c.mesh.positions[v], vaux0[v], vaux1[v]);
        for (int32_t f = 0; f < nf; ++f) {
            const int32_t* k = &c.mesh.corners[static_cast<size_t>(3 * f)];
            one_by_one.add_face(k[0], k[1], k[2], faux0[f], faux1[f]);
        }
        Model::BuildInput in;
        in.vertices = nv;
        in.positions = c.mesh.positions.data();
        in.vertex_aux0 = vaux0.data();
        in.vertex_aux1 = vaux1.data();
        in.faces = nf;
        in.corners = c.mesh.corners.data();
        in.face_aux0 = faux0.data();
        in.face_aux1 = faux1.data();
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(threads);
            TaskPool pool(threads);
            Model at_once;
            at_once.build(in, &pool);
            testutil::expect_same_mesh(one_by_one, at_once);
        }
    }
}

}  // namespace
}  // namespace trivane
