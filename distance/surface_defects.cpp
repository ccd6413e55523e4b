// Defects by position: corners welded by their float32 bits, edges found by sorting the faces'
// sides by their welded ends; a result's defects are then looked up near those of its input
// through a uniform grid over the input's defect segments.
#include "surface_defects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "check.h"

namespace trivane {

namespace {

using PositionKey = std::array<uint32_t, 3>;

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
    Vec operator+(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec operator*(double s) const { return {x * s, y * s, z * s}; }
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

struct Segment {
    Vec a, b;
};

struct Found {
    SurfaceDefects counts;
    // Where the defects lie: each non-manifold edge and fold as its segment, each sliver as its
    // three corners.
    std::vector<Segment> non_manifold, folds;
    std::vector<Corners> slivers;
};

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
            if (keep_places) found.slivers.push_back(corners(m, t));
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
        std::vector<Segment>* places = nullptr;
        if (faces > 2) {
            ++found.counts.non_manifold_edges;
            places = &found.non_manifold;
        } else if (faces == 2 &&
                   is_fold(corners(m, sides[i].face), corners(m, sides[i + 1].face))) {
            ++found.counts.folds;
            places = &found.folds;
        }
        if (places != nullptr && keep_places)
            places->push_back(
                {point(m, vertex_of_id[sides[i].lo]), point(m, vertex_of_id[sides[i].hi])});
        i = j;
    }
    return found;
}

double distance_to_segment(const Vec& p, const Segment& s) {
    const Vec d = s.b - s.a;
    const double length2 = d.dot(d);
    double t = length2 > 0.0 ? (p - s.a).dot(d) / length2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return (p - (s.a + d * t)).length();
}

// The segments of one kind of the input's defects, for the question whether a point lies
// within `tolerance` of one of them. A uniform grid files each segment, cut into pieces no
// longer than a cell, in every cell that a piece's box grown by the tolerance meets: at most
// 27 cells a piece, since cells are at least twice the tolerance.
class NearSegments {
  public:
    NearSegments(std::vector<Segment> segments, double tolerance)
        : segments_(std::move(segments)), tolerance_(tolerance) {
        if (segments_.empty()) return;
        // Cells about as large as a typical segment.
        std::vector<double> lengths;
        for (const Segment& s : segments_) lengths.push_back((s.b - s.a).length());
        std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
        cell_ = std::max({lengths[lengths.size() / 2], 2.0 * tolerance_, 1e-30});
        for (uint32_t i = 0; i < segments_.size(); ++i) {
            const Segment& s = segments_[i];
            const double pieces = std::ceil((s.b - s.a).length() / cell_);
            // A segment too long to cut (or not finite) stays with the points it might be near.
            if (!(pieces <= 1e4)) {
                aside_.push_back(i);
                continue;
            }
            const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(pieces));
            for (int64_t k = 0; k < n; ++k) {
                const Vec p = s.a + (s.b - s.a) * (static_cast<double>(k) / n);
                const Vec q = s.a + (s.b - s.a) * (static_cast<double>(k + 1) / n);
                file(i, p, q);
            }
        }
        for (auto& [cell, list] : grid_) {
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
        }
    }

    bool near(const Vec& p) const {
        if (segments_.empty()) return false;
        for (uint32_t i : aside_)
            if (distance_to_segment(p, segments_[i]) <= tolerance_) return true;
        const auto found = grid_.find(hash(cell_of(p)));
        if (found == grid_.end()) return false;
        for (uint32_t i : found->second)
            if (distance_to_segment(p, segments_[i]) <= tolerance_) return true;
        return false;
    }

  private:
    using Cell = std::array<int64_t, 3>;

    void file(uint32_t segment, const Vec& p, const Vec& q) {
        const Cell lo = cell_of({std::min(p.x, q.x) - tolerance_, std::min(p.y, q.y) - tolerance_,
                                 std::min(p.z, q.z) - tolerance_});
        const Cell hi = cell_of({std::max(p.x, q.x) + tolerance_, std::max(p.y, q.y) + tolerance_,
                                 std::max(p.z, q.z) + tolerance_});
        for (int64_t x = lo[0]; x <= hi[0]; ++x)
            for (int64_t y = lo[1]; y <= hi[1]; ++y)
                for (int64_t z = lo[2]; z <= hi[2]; ++z) grid_[hash({x, y, z})].push_back(segment);
    }

    Cell cell_of(const Vec& p) const {
        // Clamped, so that a far or non-finite coordinate still names a cell.
        auto c = [&](double x) {
            const double q = std::floor(x / cell_);
            return static_cast<int64_t>(std::isfinite(q) ? std::clamp(q, -1e15, 1e15) : 0.0);
        };
        return {c(p.x), c(p.y), c(p.z)};
    }
    // Cells that share a hash share a list, which only costs a few more distances.
    static uint64_t hash(const Cell& c) {
        uint64_t h = 0;
        for (int64_t x : c) h = (h ^ static_cast<uint64_t>(x)) * 0x9e3779b97f4a7c15u;
        return h;
    }

    std::vector<Segment> segments_;
    double tolerance_;
    double cell_ = 1.0;
    std::unordered_map<uint64_t, std::vector<uint32_t>> grid_;
    std::vector<uint32_t> aside_;
};

// The diagonal of the box of the positions the triangles use.
double diagonal_of(const SurfaceMesh& m) {
    Vec low{INFINITY, INFINITY, INFINITY}, high{-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t v : m.triangles) {
        const Vec p = point(m, v);
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    return m.triangles.empty() ? 0.0 : (high - low).length();
}

int64_t edges_not_near(const std::vector<Segment>& result, const NearSegments& input) {
    int64_t added = 0;
    for (const Segment& s : result) {
        const bool old = input.near(s.a) && input.near(s.b) && input.near((s.a + s.b) * 0.5);
        added += old ? 0 : 1;
    }
    return added;
}

}  // namespace

SurfaceDefects count_defects(const SurfaceMesh& mesh) {
    return find_defects(mesh, false).counts;
}

DefectComparison compare_defects(const SurfaceMesh& input, const SurfaceMesh& result,
                                 double tolerance) {
    const Found in = find_defects(input, true), out = find_defects(result, true);
    DefectComparison c;
    c.input = in.counts;
    c.result = out.counts;
    // A tolerance of 0 would lose the midpoints of the very same edges to rounding.
    const double near = std::max(tolerance * diagonal_of(input), 1e-12 * diagonal_of(input));
    c.added.non_manifold_edges =
        edges_not_near(out.non_manifold, NearSegments(in.non_manifold, near));
    c.added.folds = edges_not_near(out.folds, NearSegments(in.folds, near));
    // A sliver stays where its corners and the midpoints of its sides lie near the input
    // slivers' sides.
    std::vector<Segment> sides;
    for (const Corners& t : in.slivers)
        sides.insert(sides.end(), {{t.a, t.b}, {t.b, t.c}, {t.c, t.a}});
    const NearSegments sliver_sides(std::move(sides), near);
    for (const Corners& t : out.slivers) {
        const bool old = sliver_sides.near(t.a) && sliver_sides.near(t.b) &&
                         sliver_sides.near(t.c) && sliver_sides.near((t.a + t.b) * 0.5) &&
                         sliver_sides.near((t.b + t.c) * 0.5) &&
                         sliver_sides.near((t.c + t.a) * 0.5);
        c.added.slivers += old ? 0 : 1;
    }
    return c;
}

}  // namespace trivane
