// Small meshes built in code, for the tests of every part that takes a mesh.
#pragma once

#include <initializer_list>

#include "AdjPrims.h"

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
    const int base = m.vertex_slots();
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

}  // namespace trivane::testmesh
