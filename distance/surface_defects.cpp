// Defects by position: corners welded by their float32 bits, edges found by sorting the faces'
// sides by their welded ends, and the defects of a result looked up among those of its input
// by the positions they lie at.
#include "surface_defects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "check.h"

namespace trivane {

namespace {

using PositionKey = std::array<uint32_t, 3>;
using EdgeKey = std::array<uint32_t, 6>;      // the lower end's position, then the higher's
using TriangleKey = std::array<uint32_t, 9>;  // the three corners' positions, ascending

PositionKey position_key(const SurfaceMesh& m, uint32_t v) {
    PositionKey k;
    for (int i = 0; i < 3; ++i) {
        float x = m.positions[3 * size_t{v} + i];
        if (x == 0.0f) x = 0.0f;  // -0 is +0
        std::memcpy(&k[i], &x, sizeof x);
    }
    return k;
}

struct Vec {
    double x, y, z;
    Vec operator-(const Vec& o) const { return {x - o.x, y - o.y, z - o.z}; }
    double dot(const Vec& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec cross(const Vec& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    double length() const { return std::sqrt(dot(*this)); }
};

Vec point(const SurfaceMesh& m, uint32_t v) {
    const float* p = &m.positions[3 * size_t{v}];
    return {p[0], p[1], p[2]};
}

// The triangle's corners a, b, c in its winding.
struct Corners {
    Vec a, b, c;
};

Corners corners(const SurfaceMesh& m, size_t t) {
    return {point(m, m.triangles[3 * t]), point(m, m.triangles[3 * t + 1]),
            point(m, m.triangles[3 * t + 2])};
}

// The angle at corner p between the sides to q and r; atan2 keeps small angles exact.
double angle_at(const Vec& p, const Vec& q, const Vec& r) {
    const Vec u = q - p, v = r - p;
    return std::atan2(u.cross(v).length(), u.dot(v));
}

bool is_sliver(const Corners& t) {
    constexpr double kLimit = kSliverAngleDegrees * 3.14159265358979323846 / 180.0;
    const double smallest =
        std::min({angle_at(t.a, t.b, t.c), angle_at(t.b, t.c, t.a), angle_at(t.c, t.a, t.b)});
    // A non-finite corner has no angles; NaN fails every comparison, so it is said here.
    return !(smallest >= kLimit);
}

bool is_fold(const Corners& s, const Corners& t) {
    const Vec n = (s.b - s.a).cross(s.c - s.a), m = (t.b - t.a).cross(t.c - t.a);
    const double scale = n.length() * m.length();
    // Without area a face has no normal, and so no fold (it is a sliver).
    if (!(scale > 0.0)) return false;
    const double limit = std::cos(kFoldAngleDegrees * 3.14159265358979323846 / 180.0);
    return n.dot(m) < limit * scale;
}

struct Found {
    SurfaceDefects counts;
    std::vector<EdgeKey> non_manifold, folds;  // ascending
    std::vector<TriangleKey> slivers;          // ascending
};

EdgeKey edge_key(const PositionKey& p, const PositionKey& q) {
    const PositionKey& lo = p < q ? p : q;
    const PositionKey& hi = p < q ? q : p;
    return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

Found find_defects(const SurfaceMesh& m, bool keep_places) {
    const size_t vertices = m.vertex_count(), triangles = m.triangle_count();
    for (uint32_t v : m.triangles) TRIVANE_CHECK(v < vertices);

    // Welding: each vertex's position key, and the same number for every vertex at a position.
    std::vector<PositionKey> key(vertices);
    for (size_t v = 0; v < vertices; ++v) key[v] = position_key(m, static_cast<uint32_t>(v));
    std::vector<uint32_t> order(vertices);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return key[a] != key[b] ? key[a] < key[b] : a < b; });
    std::vector<uint32_t> weld(vertices);
    for (size_t i = 0, id = 0; i < vertices; ++i) {
        if (i > 0 && key[order[i]] != key[order[i - 1]]) ++id;
        weld[order[i]] = static_cast<uint32_t>(id);
    }

    Found found;
    struct Side {
        uint32_t lo, hi;  // welded ends
        uint32_t face;
        bool operator<(const Side& o) const {
            return lo != o.lo ? lo < o.lo : hi != o.hi ? hi < o.hi : face < o.face;
        }
    };
    std::vector<Side> sides;
    sides.reserve(3 * triangles);
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t* c = &m.triangles[3 * t];
        const uint32_t w[3] = {weld[c[0]], weld[c[1]], weld[c[2]]};
        const bool collapsed = w[0] == w[1] || w[1] == w[2] || w[2] == w[0];
        if (collapsed || is_sliver(corners(m, t))) {
            ++found.counts.slivers;
            if (keep_places) {
                std::array<PositionKey, 3> p = {key[c[0]], key[c[1]], key[c[2]]};
                std::sort(p.begin(), p.end());
                TriangleKey k;
                for (int i = 0; i < 3; ++i) std::copy(p[i].begin(), p[i].end(), k.begin() + 3 * i);
                found.slivers.push_back(k);
            }
        }
        if (collapsed) continue;
        for (int i = 0; i < 3; ++i) {
            const uint32_t a = w[i], b = w[(i + 1) % 3];
            sides.push_back({std::min(a, b), std::max(a, b), static_cast<uint32_t>(t)});
        }
    }
    std::sort(sides.begin(), sides.end());

    // The welded id's position: that of the first vertex welded to it.
    std::vector<uint32_t> vertex_of_id(vertices);
    for (size_t v = 0; v < vertices; ++v) vertex_of_id[weld[v]] = static_cast<uint32_t>(v);
    for (size_t i = 0; i < sides.size();) {
        size_t j = i + 1;
        while (j < sides.size() && sides[j].lo == sides[i].lo && sides[j].hi == sides[i].hi) ++j;
        const size_t faces = j - i;
        bool defect = false;
        std::vector<EdgeKey>* places = nullptr;
        if (faces > 2) {
            ++found.counts.non_manifold_edges;
            defect = true;
            places = &found.non_manifold;
        } else if (faces == 2 &&
                   is_fold(corners(m, sides[i].face), corners(m, sides[i + 1].face))) {
            ++found.counts.folds;
            defect = true;
            places = &found.folds;
        }
        if (defect && keep_places)
            places->push_back(
                edge_key(key[vertex_of_id[sides[i].lo]], key[vertex_of_id[sides[i].hi]]));
        i = j;
    }
    std::sort(found.non_manifold.begin(), found.non_manifold.end());
    std::sort(found.folds.begin(), found.folds.end());
    std::sort(found.slivers.begin(), found.slivers.end());
    return found;
}

// Entries of `result` (ascending) that `input` (ascending) does not hold. Each defect place
// of the result counts once per time it occurs: two slivers with the same corners in the
// result against one in the input leave one new.
template <class Key>
int64_t not_in(const std::vector<Key>& result, const std::vector<Key>& input) {
    int64_t added = 0;
    size_t j = 0;
    for (const Key& k : result) {
        while (j < input.size() && input[j] < k) ++j;
        if (j < input.size() && input[j] == k)
            ++j;
        else
            ++added;
    }
    return added;
}

}  // namespace

SurfaceDefects count_defects(const SurfaceMesh& mesh) {
    return find_defects(mesh, false).counts;
}

DefectComparison compare_defects(const SurfaceMesh& input, const SurfaceMesh& result) {
    const Found in = find_defects(input, true), out = find_defects(result, true);
    DefectComparison c;
    c.input = in.counts;
    c.result = out.counts;
    c.added.non_manifold_edges = not_in(out.non_manifold, in.non_manifold);
    c.added.folds = not_in(out.folds, in.folds);
    c.added.slivers = not_in(out.slivers, in.slivers);
    return c;
}

}  // namespace trivane
