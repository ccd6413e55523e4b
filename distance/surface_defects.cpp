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
    // With the places: the position of each vertex the faces' sides use, once per position,
    // and the ends of each fold among them.
    std::vector<Vec> vertices;
    std::vector<std::array<uint32_t, 2>> fold_ends;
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
    std::vector<uint32_t> index_of_id;
    if (keep_places) {
        index_of_id.assign(vertices, UINT32_MAX);
        for (const Side& s : sides) index_of_id[s.lo] = index_of_id[s.hi] = 0;
        for (size_t id = 0; id < vertices; ++id)
            if (index_of_id[id] == 0) {
                index_of_id[id] = static_cast<uint32_t>(found.vertices.size());
                found.vertices.push_back(point(m, vertex_of_id[id]));
            }
    }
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
            if (keep_places)
                found.fold_ends.push_back({index_of_id[sides[i].lo], index_of_id[sides[i].hi]});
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

// The nearest of a set of points, through a uniform grid of about two points a cell.
class NearestPoint {
  public:
    explicit NearestPoint(std::vector<Vec> points) : points_(std::move(points)) {
        if (points_.empty()) return;
        low_ = high_ = points_[0];
        for (const Vec& p : points_) {
            low_ = {std::min(low_.x, p.x), std::min(low_.y, p.y), std::min(low_.z, p.z)};
            high_ = {std::max(high_.x, p.x), std::max(high_.y, p.y), std::max(high_.z, p.z)};
        }
        const Vec size = high_ - low_;
        const double extent = std::max({size.x, size.y, size.z, 1e-30});
        // Cells for about two points each, in a cube of the largest extent's side.
        const double cells = std::max(1.0, std::cbrt(static_cast<double>(points_.size()) / 2));
        cell_ = extent / cells;
        for (int i = 0; i < 3; ++i) {
            const double side = i == 0 ? size.x : i == 1 ? size.y : size.z;
            count_[i] = std::clamp<int64_t>(static_cast<int64_t>(side / cell_) + 1, 1, 1024);
        }
        first_.assign(static_cast<size_t>(count_[0] * count_[1] * count_[2]) + 1, 0);
        std::vector<size_t> cell_of_point(points_.size());
        for (size_t i = 0; i < points_.size(); ++i) {
            cell_of_point[i] = index(cell_of(points_[i]));
            ++first_[cell_of_point[i] + 1];
        }
        for (size_t c = 1; c < first_.size(); ++c) first_[c] += first_[c - 1];
        order_.resize(points_.size());
        std::vector<size_t> fill(first_.begin(), first_.end() - 1);
        for (size_t i = 0; i < points_.size(); ++i)
            order_[fill[cell_of_point[i]]++] = static_cast<uint32_t>(i);
    }

    // The index of the point nearest to p (the first of equals in the search), or -1 if none.
    int64_t nearest(const Vec& p) const {
        if (points_.empty()) return -1;
        const std::array<int64_t, 3> c = cell_of(p);
        int64_t best = -1;
        double best_d = INFINITY;
        // Shells of cells around p's cell, until the nearest found lies within the shells
        // searched (a point outside them is farther than their inner radius).
        for (int64_t r = 0;; ++r) {
            bool any_cell = false;
            for (int64_t x = c[0] - r; x <= c[0] + r; ++x)
                for (int64_t y = c[1] - r; y <= c[1] + r; ++y)
                    for (int64_t z = c[2] - r; z <= c[2] + r; ++z) {
                        if (std::max(
                                {std::abs(x - c[0]), std::abs(y - c[1]), std::abs(z - c[2])}) != r)
                            continue;  // inside, searched before
                        if (x < 0 || y < 0 || z < 0 || x >= count_[0] || y >= count_[1] ||
                            z >= count_[2])
                            continue;
                        any_cell = true;
                        const size_t k = index({x, y, z});
                        for (size_t j = first_[k]; j < first_[k + 1]; ++j) {
                            const double d = (points_[order_[j]] - p).length();
                            if (d < best_d || (d == best_d && order_[j] < best)) {
                                best_d = d;
                                best = order_[j];
                            }
                        }
                    }
            // Every point outside the shells searched lies at least r cells away from p's.
            if (best >= 0 && best_d <= static_cast<double>(r) * cell_) return best;
            if (!any_cell && r > count_[0] + count_[1] + count_[2]) return best;
        }
    }

    const Vec& point(int64_t i) const { return points_[static_cast<size_t>(i)]; }

  private:
    std::array<int64_t, 3> cell_of(const Vec& p) const {
        auto c = [&](double x, double low, int64_t count) {
            const double q = std::floor((x - low) / cell_);
            return std::clamp<int64_t>(
                std::isfinite(q) ? static_cast<int64_t>(std::clamp(q, -1.0, 1e9)) : 0, 0,
                count - 1);
        };
        return {c(p.x, low_.x, count_[0]), c(p.y, low_.y, count_[1]), c(p.z, low_.z, count_[2])};
    }
    size_t index(const std::array<int64_t, 3>& c) const {
        return static_cast<size_t>((c[0] * count_[1] + c[1]) * count_[2] + c[2]);
    }

    std::vector<Vec> points_;
    Vec low_{0, 0, 0}, high_{0, 0, 0};
    double cell_ = 1;
    int64_t count_[3] = {1, 1, 1};
    std::vector<size_t> first_;
    std::vector<uint32_t> order_;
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

// Whether the edge's ends and midpoint lie near the input's edges of its kind.
bool lies_near(const Segment& s, const NearSegments& input) {
    return input.near(s.a) && input.near(s.b) && input.near((s.a + s.b) * 0.5);
}

int64_t edges_not_near(const std::vector<Segment>& result, const NearSegments& input) {
    int64_t added = 0;
    for (const Segment& s : result) added += lies_near(s, input) ? 0 : 1;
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
    // A fold of the result is also old where it stands for a fold of the input: its ends are
    // the result's vertices nearest to the two ends of one of the input's folds. A simplifier
    // that moves a vertex or merges it into a neighbour leaves it nearest to where it went,
    // so a fold that moved with its edge, beyond the tolerance, is still the input's; and
    // since no simplifier says which vertex went where, this stands in for it for all alike.
    std::vector<std::pair<int64_t, int64_t>> descended;
    {
        const NearestPoint result_vertices(out.vertices);
        for (const Segment& f : in.folds) {
            int64_t a = result_vertices.nearest(f.a), b = result_vertices.nearest(f.b);
            if (a == b) continue;
            descended.push_back({std::min(a, b), std::max(a, b)});
        }
        std::sort(descended.begin(), descended.end());
    }
    const NearSegments input_folds(in.folds, near);
    for (size_t i = 0; i < out.folds.size(); ++i) {
        const int64_t a = out.fold_ends[i][0], b = out.fold_ends[i][1];
        const std::pair<int64_t, int64_t> ends{std::min(a, b), std::max(a, b)};
        const bool old = std::binary_search(descended.begin(), descended.end(), ends) ||
                         lies_near(out.folds[i], input_folds);
        c.added.folds += old ? 0 : 1;
    }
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
