// The faithful method on small meshes made here and on the shared models: what it never does
// to a surface (tear it, fold it, close its holes), what it keeps (features, locked borders),
// and that the result depends on the mesh alone, not on the threads.
#include "faithful.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "cleaning.h"
#include "corner_table.h"
#include "mesh_formats.h"
#include "tasks.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;

// ---- meshes ----

FaithfulMesh mesh_of(std::vector<Vec3> positions, std::vector<int32_t> corners) {
    FaithfulMesh m;
    m.positions = std::move(positions);
    m.corners = std::move(corners);
    return m;
}

FaithfulMesh tetrahedron() {
    return mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                   {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3});
}

// An n x n grid of unit squares in z = 0 with a gentle bump, two triangles each; with a hole
// of h x h squares in the middle when h > 0.
FaithfulMesh grid(int n, int hole = 0) {
    FaithfulMesh m;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            m.positions.push_back({double(x), double(y), 0.05 * std::sin(x * 0.9 + y * 0.4)});
    auto at = [n](int x, int y) { return y * (n + 1) + x; };
    const int lo = (n - hole) / 2, hi = lo + hole;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (hole > 0 && x >= lo && x < hi && y >= lo && y < hi) continue;
            m.corners.insert(m.corners.end(), {at(x, y), at(x + 1, y), at(x + 1, y + 1)});
            m.corners.insert(m.corners.end(), {at(x, y), at(x + 1, y + 1), at(x, y + 1)});
        }
    }
    return m;
}

// A torus of n x m quads around the z axis.
FaithfulMesh torus(int n, int m) {
    FaithfulMesh t;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            const double u = 2 * pi * i / n, v = 2 * pi * j / m;
            t.positions.push_back({(1 + 0.4 * std::cos(v)) * std::cos(u),
                                   (1 + 0.4 * std::cos(v)) * std::sin(u), 0.4 * std::sin(v)});
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            const int a = i * m + j, b = ((i + 1) % n) * m + j;
            const int c = ((i + 1) % n) * m + (j + 1) % m, d = i * m + (j + 1) % m;
            t.corners.insert(t.corners.end(), {a, b, c, a, c, d});
        }
    }
    return t;
}

// The cube [-1, 1]^3 with each side split into n x n squares: every cube edge a crease.
FaithfulMesh cube(int n) {
    FaithfulMesh m;
    std::map<std::tuple<long, long, long>, int> index;
    auto vertex = [&](const Vec3& p) {
        const auto key = std::make_tuple(std::lround(p.x * 1000), std::lround(p.y * 1000),
                                         std::lround(p.z * 1000));
        auto [it, fresh] = index.emplace(key, static_cast<int>(m.positions.size()));
        if (fresh) m.positions.push_back(p);
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis) {
        for (int side : {-1, 1}) {
            auto point = [&](int i, int j) {
                double c[3];
                c[axis] = side;
                c[(axis + 1) % 3] = -1 + 2.0 * i / n;
                c[(axis + 2) % 3] = -1 + 2.0 * j / n;
                return Vec3(c[0], c[1], c[2]);
            };
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    int a = vertex(point(i, j)), b = vertex(point(i + 1, j));
                    int c = vertex(point(i + 1, j + 1)), d = vertex(point(i, j + 1));
                    if (side < 0) std::swap(b, d);  // outward normals on both sides
                    m.corners.insert(m.corners.end(), {a, b, c, a, c, d});
                }
            }
        }
    }
    return m;
}

FaithfulMesh joined(FaithfulMesh a, const FaithfulMesh& b, const Vec3& offset) {
    const auto base = static_cast<int32_t>(a.positions.size());
    for (const Vec3& p : b.positions) a.positions.push_back(p + offset);
    for (int32_t c : b.corners) a.corners.push_back(c + base);
    return a;
}

// ---- what a result holds ----

struct Shape {
    int64_t faces = 0;
    int64_t over_shared_edges = 0;  // edges of more than two faces
    int64_t border_edges = 0;
    int64_t pieces = 0;
    int64_t euler = 0;  // vertices - edges + faces of what the faces use
    int64_t folds = 0;  // faces across an edge whose normals are more than 120 degrees apart
};

Shape shape_of(const FaithfulMesh& m) {
    Shape s;
    std::map<std::pair<int32_t, int32_t>, std::vector<int64_t>> edges;
    std::vector<int32_t> parent(m.positions.size());
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int32_t(int32_t)> root = [&](int32_t v) {
        return parent[v] == v ? v : parent[v] = root(parent[v]);
    };
    std::set<int32_t> used;
    std::vector<Vec3> normal;
    for (size_t f = 0; f < m.corners.size() / 3; ++f) {
        const int32_t* c = &m.corners[3 * f];
        if (c[0] < 0) continue;
        ++s.faces;
        const Vec3 n =
            (m.positions[c[1]] - m.positions[c[0]]).cross(m.positions[c[2]] - m.positions[c[0]]);
        normal.push_back(n * (1 / n.length()));
        for (int k = 0; k < 3; ++k) {
            used.insert(c[k]);
            const int32_t a = c[k], b = c[(k + 1) % 3];
            edges[{std::min(a, b), std::max(a, b)}].push_back(s.faces - 1);
            parent[root(a)] = root(b);
        }
    }
    std::set<int32_t> roots;
    for (int32_t v : used) roots.insert(root(v));
    for (const auto& [e, faces] : edges) {
        if (faces.size() > 2) ++s.over_shared_edges;
        if (faces.size() == 1) ++s.border_edges;
        for (size_t i = 0; i < faces.size(); ++i)
            for (size_t j = i + 1; j < faces.size(); ++j)
                if (normal[faces[i]].dot(normal[faces[j]]) < -0.5) ++s.folds;
    }
    s.pieces = static_cast<int64_t>(roots.size());
    s.euler = static_cast<int64_t>(used.size()) - static_cast<int64_t>(edges.size()) + s.faces;
    return s;
}

FaithfulResult simplify(FaithfulMesh& m, int64_t target, int threads = 1,
                        bool lock_border = false) {
    TaskPool pool(threads);
    FaithfulSettings s;
    s.target_faces = target;
    s.lock_border = lock_border;
    return simplify_faithful(m, s, &pool);
}

// ---- the corner table ----

// Vertices where the faces do not form one fan get a copy per extra fan; the joined corners
// are each other's opposites, and every corner lies in its vertex's fan.
TEST(CornerTable, SplitsFansAndJoinsOnlyManifoldEdges) {
    struct Case {
        const char* name;
        std::vector<int32_t> corners;
        int32_t vertices;
        int32_t copies;
    } cases[] = {
        // Two triangles meeting at vertex 0 only.
        {"bowtie", {0, 1, 2, 0, 3, 4}, 5, 1},
        // Three triangles on the edge 0-1: each vertex of it gets two copies.
        {"three faces on an edge", {0, 1, 2, 1, 0, 3, 0, 1, 4}, 5, 4},
        // Two triangles along 0-1 the same way round: not joined, so that 0 and 1 have two
        // fans each.
        {"a flipped neighbour", {0, 1, 2, 0, 1, 3}, 4, 2},
        {"tetrahedron", tetrahedron().corners, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        faithful::CornerTable t;
        std::vector<int32_t> corners = c.corners;
        t.build(std::move(corners), c.vertices, nullptr);
        EXPECT_EQ(t.copies, c.copies);
        ASSERT_EQ(t.original.size(), static_cast<size_t>(c.vertices + c.copies));
        for (size_t k = 0; k < t.O.size(); ++k)
            if (t.O[k] >= 0) {
                EXPECT_EQ(t.O[t.O[k]], static_cast<int32_t>(k));
            }
        // Each corner's vertex stands for the input vertex of that corner.
        for (size_t k = 0; k < t.V.size(); ++k) EXPECT_EQ(t.original[t.V[k]], c.corners[k]);
        std::vector<int32_t> fan;
        size_t walked = 0;
        for (int32_t v = 0; v < static_cast<int32_t>(t.original.size()); ++v) {
            if (t.VC[v] < 0 || t.not_manifold[v] == faithful::CornerTable::kLocked) continue;
            t.fan(v, fan);
            for (int32_t k : fan) EXPECT_EQ(t.V[k], v);
            walked += fan.size();
        }
        size_t locked_corners = 0;
        for (int32_t k : t.V)
            locked_corners += t.not_manifold[k] == faithful::CornerTable::kLocked ? 1 : 0;
        EXPECT_EQ(walked + locked_corners, t.V.size());
    }
}

// ---- topology ----

// Asked for no faces at all, the method goes as far as its rules allow and no further: every
// piece, hole and handle stays, no edge gets a third face and nothing folds.
TEST(Faithful, KeepsTheTopologyWhenAskedForNothing) {
    struct Case {
        const char* name;
        FaithfulMesh mesh;
        int64_t fewest;  // the smallest mesh of that topology
        int64_t most;    // where the rules stop it now, with some room
    } cases[] = {
        {"tetrahedron", tetrahedron(), 4, 4},
        {"triangle", mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}), 1, 1},
        // Its eight corners stay: two faces between each side of the hole and the rim.
        {"grid with a hole", grid(12, 4), 8, 8},
        {"torus", torus(24, 12), 14, 24},
        {"two pieces", joined(torus(16, 8), cube(2), {5, 0, 0}), 14 + 12, 40},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shape before = shape_of(c.mesh);
        const FaithfulResult r = simplify(c.mesh, 0);
        const Shape after = shape_of(c.mesh);
        EXPECT_EQ(r.stop, FaithfulStop::NoLegalContraction);
        EXPECT_EQ(r.faces, after.faces);
        EXPECT_GE(after.faces, c.fewest);
        EXPECT_LE(after.faces, c.most);
        EXPECT_EQ(after.pieces, before.pieces);
        EXPECT_EQ(after.euler, before.euler);
        EXPECT_EQ(after.border_edges > 0, before.border_edges > 0);
        EXPECT_EQ(after.over_shared_edges, 0);
        EXPECT_LE(after.folds, before.folds);
    }
}

// A goal reached stops there: the faces left are the goal's, or one fewer where a
// contraction takes two.
TEST(Faithful, StopsAtTheGoal) {
    for (int64_t target : {1000, 777, 100}) {
        FaithfulMesh m = torus(60, 30);
        const FaithfulResult r = simplify(m, target, 3);
        EXPECT_EQ(r.stop, FaithfulStop::TargetReached);
        EXPECT_LE(r.faces, target);
        EXPECT_GE(r.faces, target - 1);
        EXPECT_EQ(shape_of(m).faces, r.faces);
    }
}

// ---- features ----

// Every edge of the cube is a crease and its corners are where creases meet: the corners
// stay where they are, and every vertex stays on the cube's surface.
TEST(Faithful, KeepsCreasesAndCorners) {
    FaithfulMesh m = cube(6);
    simplify(m, 0, 2);
    std::set<int32_t> used(m.corners.begin(), m.corners.end());
    used.erase(-1);
    int corners = 0;
    for (int32_t v : used) {
        const Vec3& p = m.positions[v];
        const double most = std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
        EXPECT_NEAR(most, 1.0, 1e-12);
        corners += std::fabs(p.x) == 1 && std::fabs(p.y) == 1 && std::fabs(p.z) == 1 ? 1 : 0;
    }
    EXPECT_EQ(corners, 8);
    EXPECT_EQ(shape_of(m).faces, 12);
}

// A goal below what the strict bounds allow: the bounds that are choices give way until it is
// reached, and the topology and the fold rule still hold. A goal that needs the creases broken
// is out of reach: the result stays exactly where the strict bounds stopped.
TEST(Faithful, BoundsGiveWayOnlyToReachTheGoal) {
    {
        const FaithfulMesh input = torus(8, 3);
        const Shape before = shape_of(input);
        FaithfulMesh strict = input;
        ASSERT_GT(simplify(strict, 0, 2).faces, 24);
        FaithfulMesh m = input;
        const FaithfulResult r = simplify(m, 24, 2);
        const Shape after = shape_of(m);
        EXPECT_EQ(r.stop, FaithfulStop::TargetReached);
        EXPECT_EQ(after.faces, 24);
        EXPECT_EQ(after.euler, before.euler);
        EXPECT_EQ(after.pieces, before.pieces);
        EXPECT_EQ(after.over_shared_edges, 0);
        EXPECT_LE(after.folds, before.folds);
    }
    for (int64_t goal : {6, 4}) {
        const FaithfulMesh input = cube(6);
        FaithfulMesh strict = input;
        const FaithfulResult held = simplify(strict, 0, 2);
        ASSERT_EQ(held.faces, 12);  // every vertex but the corners, as above
        FaithfulMesh m = input;
        const FaithfulResult r = simplify(m, goal, 2);
        EXPECT_EQ(r.stop, FaithfulStop::NoLegalContraction);
        EXPECT_EQ(r.faces, held.faces);
        EXPECT_EQ(m.corners, strict.corners);
        EXPECT_EQ(m.positions, strict.positions);
    }
}

// With the border locked, every border vertex stays, exactly where it was; without, borders
// are simplified along themselves.
TEST(Faithful, LockBorderKeepsEveryBorderVertex) {
    const FaithfulMesh input = grid(16);
    std::set<int32_t> border;
    for (int i = 0; i <= 16; ++i)
        for (int v : {i, 16 * 17 + i, i * 17, i * 17 + 16}) border.insert(v);
    for (bool lock : {true, false}) {
        FaithfulMesh m = input;
        simplify(m, 0, 2, lock);
        std::set<int32_t> used(m.corners.begin(), m.corners.end());
        int kept = 0;
        for (int32_t v : border) {
            if (used.count(v) == 0) continue;
            ++kept;
            if (lock) {
                EXPECT_EQ(m.positions[v], input.positions[v]);
            }
        }
        if (lock)
            EXPECT_EQ(kept, static_cast<int>(border.size()));
        else
            EXPECT_LT(kept, 16);
    }
}

// ---- real models ----

struct Loaded {
    std::vector<FaithfulMesh> objects;
};

// The shared model's objects, cleaned as the object pass cleans them.
bool load_model(const std::string& name, Loaded& out) {
    const fs::path path = fs::path(TRIVANE_SHARED_DIR) / "models" / (name + ".fhv");
    if (!fs::exists(path)) return false;
    Scene scene;
    std::string error;
    if (!read_mesh_file(path.string(), scene, nullptr, &error)) return false;
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        Model& m = scene.models[i];
        clean_model(m);
        FaithfulMesh f;
        for (VertexId v = 0; v < m.vertex_slots(); ++v) f.positions.push_back(m.position(v));
        for (FaceId k = 0; k < m.face_slots(); ++k)
            if (m.face_alive(k))
                for (int j = 0; j < 3; ++j) f.corners.push_back(m.corner(k, j));
        out.objects.push_back(std::move(f));
    }
    return true;
}

// On scans, CAD parts and meshes with non-manifold edges and several fans at a vertex, to a
// hundredth: no edge gains a face, no fold is added, the pieces stay, and the result is the
// same to the bit for one thread and for several.
TEST(Faithful, NeverTearsOrFoldsRealModels) {
    int models = 0;
    for (const char* name : {"beetle", "teapot", "fandisk", "bunny-69k", "f18"}) {
        Loaded loaded;
        if (!load_model(name, loaded)) continue;
        ++models;
        SCOPED_TRACE(name);
        for (const FaithfulMesh& object : loaded.objects) {
            const Shape before = shape_of(object);
            const int64_t target = std::llround(0.01 * static_cast<double>(before.faces));
            FaithfulMesh one = object, many = object;
            simplify(one, target, 1);
            simplify(many, target, 4);
            ASSERT_EQ(one.corners, many.corners);
            ASSERT_EQ(one.positions, many.positions);
            const Shape after = shape_of(one);
            EXPECT_LE(after.over_shared_edges, before.over_shared_edges);
            EXPECT_LE(after.folds, before.folds);
            EXPECT_EQ(after.pieces, before.pieces);
        }
    }
    if (models == 0) GTEST_SKIP() << "no shared models";
}

}  // namespace
}  // namespace trivane
