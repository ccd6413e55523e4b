// Small meshes built in code, and a check of the engine's bookkeeping, for the engine's and
// the object pass's tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AdjPrims.h"
#include "engine.h"

namespace trivane::testmesh {

inline void add_vertices(Model& m, std::initializer_list<Vec3> ps) {
    for (const Vec3& p : ps) m.add_vertex(p, 0, 0);
}

inline void finish(Model& m) {
    m.bounds.finish();
}

//        3 ---- 2
//       /  \  /  \        six triangles (0, i, i+1), i = 1..6, vertex 7 meaning vertex 1;
//      4 ---- 0 ---- 1    the rim is a convex hexagon in the plane z = 0
//       \  /  \  /
//        5 ---- 6
inline void fan(Model& m) {
    add_vertices(
        m, {{0, 0, 0}, {2, 0, 0}, {1, 2, 0}, {-1, 2, 0}, {-2, 0, 0}, {-1, -2, 0}, {1, -2, 0}});
    for (int i = 1; i <= 6; ++i) m.add_face(0, i, i % 6 + 1, 0, 0);
    finish(m);
}

// An nx x ny grid of unit squares near z = 0, each split into two triangles, with a gentle
// bump so that costs differ; 2 nx ny faces. Leaves the bounds unfinished, for more to come.
inline void grid(Model& m, int nx, int ny, double bump = 0.1) {
    const int base = m.vertices.length();
    for (int y = 0; y <= ny; ++y) {
        for (int x = 0; x <= nx; ++x) {
            const double z = bump * ((x * 7 + y * 13) % 5) / 5.0;
            m.add_vertex({static_cast<double>(x), static_cast<double>(y), z}, 0, 0);
        }
    }
    auto at = [nx, base](int x, int y) { return base + y * (nx + 1) + x; };
    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) {
            m.add_face(at(x, y), at(x + 1, y), at(x + 1, y + 1), 0, 0);
            m.add_face(at(x, y), at(x + 1, y + 1), at(x, y + 1), 0, 0);
        }
    }
}

inline void grid(Model& m, int n) {
    grid(m, n, n);
    finish(m);
}

// The first breach of the mesh's invariants that the engine relies on, or "".
inline std::string mesh_fault(const Model& m) {
    for (Face* f : m.faces) {
        if (!f->alive()) continue;
        for (int k = 0; k < 3; ++k) {
            if (!f->vertex(k)->alive()) return "live face with a dead corner";
            if (!f->edges[k]->alive()) return "live face with a dead edge";
            bool listed = false;
            for (Face* g : f->edges[k]->face_uses()) listed = listed || g == f;
            if (!listed) return "live face missing from its edge's face list";
        }
    }
    for (Vertex* v : m.vertices) {
        for (Edge* e : v->edge_uses) {
            if (e->org != v) return "edge listed with a vertex that is not its origin";
            if (!e->alive()) return "dead edge in a vertex's list";
        }
    }
    return "";
}

// The first breach of the engine's bookkeeping, or "": every pair listed once with each of
// its two different vertices, no couple paired twice, every pair in the heap at its slot.
inline std::string engine_fault(Engine& engine, const Model& m) {
    std::map<Pair*, int> seen;
    std::set<std::pair<Vertex*, Vertex*>> couples;
    for (Vertex* v : m.vertices) {
        for (Pair* p : engine.vertex_info(v).pairs) {
            if (p->v0 != v && p->v1 != v) return "pair listed with a vertex it does not join";
            if (p->v0 == p->v1) return "pair joins a vertex to itself";
            seen[p] += 1;
        }
    }
    for (const auto& [p, n] : seen) {
        if (n != 2) return "pair not listed exactly once with each vertex";
        Vertex* a = p->v0 < p->v1 ? p->v0 : p->v1;
        Vertex* b = p->v0 < p->v1 ? p->v1 : p->v0;
        if (!couples.insert({a, b}).second) return "two pairs join the same vertices";
        if (p->heap_pos == NOT_IN_HEAP) return "pair outside the heap";
        if (engine.pair_heap().entry(p->heap_pos).pair != p) return "heap slot mismatch";
    }
    if (static_cast<int64_t>(seen.size()) != engine.live_pair_count())
        return "allocated pairs not all listed";
    if (engine.pair_heap().size() != engine.live_pair_count()) return "heap size mismatch";
    return "";
}

}  // namespace trivane::testmesh
