// Surface distances: area sampling here, closest points through Embree's point queries.
//
// Every distance is the exact minimum over all triangles of what closest_on_triangle computes:
// the hierarchy and the early exits only skip triangles that provably cannot come closer (each
// bound carries a margin well above the rounding of the single-precision boxes and normals),
// so neither the shape of the hierarchy nor the order of visits can change a figure.
#include "surface_distance.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#ifdef TRIVANE_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace trivane {

namespace {

constexpr uint64_t kSeed = 0x3a7f1c92d5e80b46u;
// Samples (and vertices) per unit of work: fixed, so that sums never depend on the threads.
constexpr int64_t kBlock = 4096;
constexpr int64_t kSamplesPerTriangle = 4;
constexpr int64_t kMinSamples = 200000;
constexpr int64_t kMaxSamples = 2000000;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15u;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

uint64_t stream_of(size_t pair, int direction) {
    return mix(kSeed ^ mix(static_cast<uint64_t>(pair) * 2 + static_cast<uint64_t>(direction)));
}

// A surface made ready for sampling.
struct Prepared {
    const SurfaceMesh* mesh = nullptr;
    size_t triangles = 0;
    bool indices_valid = true;
    std::vector<double> cumulative;  // area of the triangles before t; one more entry than t
    double area = 0.0;
    size_t last_with_area = 0;       // no sample lies past it, whatever the rounding
    std::vector<uint32_t> vertices;  // used by a triangle, finite, ascending
    double low[3] = {kInfinity, kInfinity, kInfinity};
    double high[3] = {-kInfinity, -kInfinity, -kInfinity};
    std::vector<char> attribute_valid;  // by attribute: every corner's row is there

    bool has_surface() const { return triangles > 0 && indices_valid && area > 0.0; }
};

// Whether each attribute of the surface has the rows its corners name.
std::vector<char> attributes_valid(const SurfaceMesh& m) {
    std::vector<char> valid(m.attributes.size(), 0);
    if (m.attributes.empty() || m.corner_rows.size() != m.triangles.size()) return valid;
    uint32_t last = 0;
    for (const uint32_t r : m.corner_rows) last = std::max(last, r);
    for (size_t a = 0; a < m.attributes.size(); ++a) {
        const SurfaceAttribute& attribute = m.attributes[a];
        valid[a] = attribute.components >= 1 && attribute.components <= 4 &&
                   attribute.values.size() % attribute.components == 0 &&
                   (m.corner_rows.empty() || last < attribute.rows());
    }
    return valid;
}

void corner(const SurfaceMesh& m, size_t t, int i, double out[3]) {
    const float* p = &m.positions[3 * static_cast<size_t>(m.triangles[3 * t + i])];
    out[0] = p[0];
    out[1] = p[1];
    out[2] = p[2];
}

double triangle_area(const double a[3], const double b[3], const double c[3]) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double area = 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    return std::isfinite(area) ? area : 0.0;  // a face with a non-finite corner is never sampled
}

// Triangles per chunk of the work on one surface that runs on the pool.
constexpr int64_t kTriangleChunk = 1 << 15;

void prepare(const SurfaceMesh& m, Prepared& p, TaskPool* pool) {
    p.mesh = &m;
    p.triangles = m.triangle_count();
    p.attribute_valid = attributes_valid(m);
    const size_t nv = m.vertex_count();
    std::vector<uint8_t> used(nv, 0);
    for (uint32_t index : m.triangles) {
        if (index >= nv) {
            p.indices_valid = false;
            return;
        }
        used[index] = 1;
    }
    // Each area on its own, then the running sum in triangle order.
    p.cumulative.resize(p.triangles + 1);
    parallel_for(pool, static_cast<int64_t>(p.triangles), kTriangleChunk,
                 [&](int64_t begin, int64_t end) {
                     for (auto t = static_cast<size_t>(begin); t < static_cast<size_t>(end); ++t) {
                         double a[3], b[3], c[3];
                         corner(m, t, 0, a);
                         corner(m, t, 1, b);
                         corner(m, t, 2, c);
                         p.cumulative[t + 1] = triangle_area(a, b, c);
                     }
                 });
    double sum = 0.0;
    for (size_t t = 0; t < p.triangles; ++t) {
        p.cumulative[t] = sum;
        if (p.cumulative[t + 1] > 0.0) p.last_with_area = t;
        sum += p.cumulative[t + 1];
    }
    p.cumulative[p.triangles] = sum;
    p.area = sum;
    for (size_t v = 0; v < nv; ++v) {
        if (!used[v]) continue;
        const float* q = &m.positions[3 * v];
        if (!std::isfinite(q[0]) || !std::isfinite(q[1]) || !std::isfinite(q[2])) continue;
        p.vertices.push_back(static_cast<uint32_t>(v));
        for (int k = 0; k < 3; ++k) {
            p.low[k] = std::min(p.low[k], static_cast<double>(q[k]));
            p.high[k] = std::max(p.high[k], static_cast<double>(q[k]));
        }
    }
}

// Sample k of `count` lies at (k + jitter) / count of the way through the surface's area, laid
// out triangle after triangle: one jittered sample per stratum of equal area, so the triangles
// get samples in proportion to their area. Within its triangle the point is uniform.
class Sampler {
  public:
    Sampler(const Prepared& p, int64_t count, uint64_t stream)
        : p_(p), count_(count), stream_(stream) {}

    // The triangle of the first sample of a run starting at k.
    size_t start(int64_t k) const {
        const double s = position(k);
        const auto it = std::upper_bound(p_.cumulative.begin() + 1, p_.cumulative.end(), s);
        return std::min(static_cast<size_t>(it - (p_.cumulative.begin() + 1)), p_.last_with_area);
    }

    // Sample k; `triangle` holds that of sample k - 1 (or start(k)) and moves on as needed.
    // `weights`, when given, get the point's barycentric weights in its triangle.
    void point(int64_t k, size_t& triangle, double out[3], double* weights = nullptr) const {
        const double s = position(k);
        while (triangle < p_.last_with_area && p_.cumulative[triangle + 1] <= s) ++triangle;
        const uint64_t h = mix(mix(stream_ + static_cast<uint64_t>(k)) ^ 0x5bd1e995u);
        const double r1 = static_cast<double>(h >> 32) * 0x1.0p-32;
        const double r2 = static_cast<double>(h & 0xffffffffu) * 0x1.0p-32;
        const double root = std::sqrt(r1);
        const double wa = 1.0 - root, wb = root * (1.0 - r2), wc = root * r2;
        double a[3], b[3], c[3];
        corner(*p_.mesh, triangle, 0, a);
        corner(*p_.mesh, triangle, 1, b);
        corner(*p_.mesh, triangle, 2, c);
        for (int i = 0; i < 3; ++i) out[i] = wa * a[i] + wb * b[i] + wc * c[i];
        if (weights != nullptr) {
            weights[0] = wa;
            weights[1] = wb;
            weights[2] = wc;
        }
    }

  private:
    double position(int64_t k) const {
        const double jitter =
            static_cast<double>(mix(stream_ + static_cast<uint64_t>(k)) >> 11) * 0x1.0p-53;
        return (static_cast<double>(k) + jitter) / static_cast<double>(count_) * p_.area;
    }

    const Prepared& p_;
    int64_t count_;
    uint64_t stream_;
};

}  // namespace

int64_t distance_sample_count(size_t triangles_a, size_t triangles_b) {
    const size_t larger = std::max(triangles_a, triangles_b);
    if (larger > static_cast<size_t>(kMaxSamples / kSamplesPerTriangle)) return kMaxSamples;
    return std::max(static_cast<int64_t>(larger) * kSamplesPerTriangle, kMinSamples);
}

std::vector<double> distance_samples(const SurfaceMesh& mesh, int64_t count, size_t pair,
                                     int direction) {
    Prepared p;
    prepare(mesh, p, nullptr);
    std::vector<double> out;
    if (!p.has_surface() || count <= 0) return out;
    out.resize(static_cast<size_t>(count) * 3);
    const Sampler sampler(p, count, stream_of(pair, direction));
    for (int64_t begin = 0; begin < count; begin += kBlock) {
        size_t t = sampler.start(begin);
        for (int64_t k = begin; k < std::min(count, begin + kBlock); ++k)
            sampler.point(k, t, &out[3 * static_cast<size_t>(k)]);
    }
    return out;
}

#ifndef TRIVANE_HAVE_EMBREE

bool surface_distance_available() {
    return false;
}

struct PreparedSurfaces::State {};

PreparedSurfaces::PreparedSurfaces() = default;
PreparedSurfaces::PreparedSurfaces(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedSurfaces::~PreparedSurfaces() = default;
PreparedSurfaces::PreparedSurfaces(PreparedSurfaces&&) noexcept = default;
PreparedSurfaces& PreparedSurfaces::operator=(PreparedSurfaces&&) noexcept = default;

PreparedSurfaces prepare_surfaces(const std::vector<SurfaceMesh>&, TaskPool*, int) {
    return {};
}

struct DistanceMeasurement::State {
    size_t pairs = 0;
};

DistanceMeasurement::DistanceMeasurement(const PreparedSurfaces&, std::vector<size_t> first_of,
                                         TaskPool*)
    : state_(std::make_unique<State>(State{first_of.size()})) {}

DistanceMeasurement::~DistanceMeasurement() = default;

void DistanceMeasurement::add(size_t, const SurfaceMesh&, int) {}

void DistanceMeasurement::stop_above(double, bool) {}

void DistanceMeasurement::pairs_only() {}

DistanceReport DistanceMeasurement::finish(const std::vector<SurfaceMesh>&) {
    DistanceReport report;
    report.pairs.resize(state_->pairs);
    for (SurfaceDistance& d : report.pairs) d.reason = kSurfaceDistanceUnavailable;
    report.whole.reason = kSurfaceDistanceUnavailable;
    return report;
}

DistanceReport measure_surface_distances(const PreparedSurfaces& prepared,
                                         const std::vector<size_t>& first_of,
                                         const std::vector<SurfaceMesh>& second, TaskPool* pool) {
    return DistanceMeasurement(prepared, first_of, pool).finish(second);
}

DistanceReport measure_surface_distances(const std::vector<SurfaceMesh>& first,
                                         const std::vector<SurfaceMesh>& second, TaskPool* pool) {
    return measure_surface_distances(PreparedSurfaces(), std::vector<size_t>(first.size()), second,
                                     pool);
}

#else

namespace {

double diagonal_of(const double low[3], const double high[3]) {
    if (!(low[0] <= high[0])) return 0.0;
    const double d[3] = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// One triangle as the point-query callback reads it: corners and unit normal in one cache
// line.
struct alignas(64) Triangle {
    float a[3], b[3], c[3];
    float n[3];       // zero for a triangle without area
    uint32_t source;  // its index in the surface
};

double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// 30 bits of Morton order of a point within the box of the surface it lies on.
uint64_t morton_key(const double p[3], const Prepared& box) {
    uint32_t cell[3];
    for (int i = 0; i < 3; ++i) {
        const double extent = box.high[i] - box.low[i];
        const double f = extent > 0.0 ? (p[i] - box.low[i]) / extent : 0.0;
        cell[i] = static_cast<uint32_t>((f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0) * 1023.0);
    }
    // Ten bits of each, two zero bits apart.
    auto spread = [](uint64_t v) {
        v = (v | v << 16) & 0x030000FFu;
        v = (v | v << 8) & 0x0300F00Fu;
        v = (v | v << 4) & 0x030C30C3u;
        return (v | v << 2) & 0x09249249u;
    };
    return spread(cell[0]) << 2 | spread(cell[1]) << 1 | spread(cell[2]);
}

// The triangles in Morton order of their centroids: neighbours in space are neighbours in
// memory, so the queries of nearby points touch few cache lines.
std::vector<uint32_t> spatial_order(const SurfaceMesh& m, const Prepared& p, TaskPool* pool) {
    std::vector<uint32_t> keys(p.triangles);
    parallel_for(
        pool, static_cast<int64_t>(p.triangles), kTriangleChunk, [&](int64_t begin, int64_t end) {
            for (auto t = static_cast<size_t>(begin); t < static_cast<size_t>(end); ++t) {
                double a[3], b[3], c[3];
                corner(m, t, 0, a);
                corner(m, t, 1, b);
                corner(m, t, 2, c);
                const double centroid[3] = {(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0,
                                            (a[2] + b[2] + c[2]) / 3.0};
                keys[t] = static_cast<uint32_t>(morton_key(centroid, p));
            }
        });
    // A stable radix sort of the 30-bit keys, ten bits a pass.
    std::vector<uint32_t> order(p.triangles), next(p.triangles);
    for (size_t t = 0; t < p.triangles; ++t) order[t] = static_cast<uint32_t>(t);
    for (int shift = 0; shift < 30; shift += 10) {
        std::vector<uint32_t> start(1025, 0);
        for (uint32_t t : order) ++start[((keys[t] >> shift) & 1023u) + 1];
        for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        for (uint32_t t : order) next[start[(keys[t] >> shift) & 1023u]++] = t;
        order.swap(next);
    }
    return order;
}

// Sorts entries of a 30-bit key above a 32-bit index by key, those of one key in the order
// they came: ten bits a pass, with `spare` for room.
void sort_by_key(std::vector<uint64_t>& entries, std::vector<uint64_t>& spare) {
    spare.resize(entries.size());
    for (int shift = 32; shift < 62; shift += 10) {
        uint32_t start[1025] = {};
        for (const uint64_t e : entries) ++start[((e >> shift) & 1023u) + 1];
        for (size_t b = 1; b < 1025; ++b) start[b] += start[b - 1];
        for (const uint64_t e : entries) spare[start[(e >> shift) & 1023u]++] = e;
        entries.swap(spare);
    }
}

// Triangle t of the surface as the callback reads it.
Triangle triangle_at(const SurfaceMesh& m, size_t t) {
    Triangle tri;
    tri.source = static_cast<uint32_t>(t);
    for (int k = 0; k < 3; ++k) {
        tri.a[k] = m.positions[3 * static_cast<size_t>(m.triangles[3 * t]) + k];
        tri.b[k] = m.positions[3 * static_cast<size_t>(m.triangles[3 * t + 1]) + k];
        tri.c[k] = m.positions[3 * static_cast<size_t>(m.triangles[3 * t + 2]) + k];
    }
    const double u[3] = {double{tri.b[0]} - tri.a[0], double{tri.b[1]} - tri.a[1],
                         double{tri.b[2]} - tri.a[2]};
    const double v[3] = {double{tri.c[0]} - tri.a[0], double{tri.c[1]} - tri.a[1],
                         double{tri.c[2]} - tri.a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                         u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(dot(n, n));
    // A sliver's normal may be far off its true direction: it then bounds nothing.
    const bool usable = std::isfinite(len) && len > 0x1.0p-30 * std::sqrt(dot(u, u) * dot(v, v));
    for (int k = 0; k < 3; ++k) tri.n[k] = usable ? static_cast<float>(n[k] / len) : 0.0f;
    return tri;
}

// The callback's table: triangle n is triangle order[n] of the surface. Left uninitialised
// until the pool's threads fill it, so that the pages are first touched in parallel.
struct TriangleTable {
    std::unique_ptr<Triangle[]> data;
    size_t size = 0;
};

TriangleTable triangles_of(const SurfaceMesh& m, const std::vector<uint32_t>& order,
                           TaskPool* pool) {
    TriangleTable out{std::unique_ptr<Triangle[]>(new Triangle[order.size()]), order.size()};
    parallel_for(pool, static_cast<int64_t>(out.size), kTriangleChunk,
                 [&](int64_t begin, int64_t end) {
                     for (auto n = static_cast<size_t>(begin); n < static_cast<size_t>(end); ++n)
                         out.data[n] = triangle_at(m, order[n]);
                 });
    return out;
}

// The squared distance from p to the segment, its closest point c, and how far along it lies.
double squared_to_segment(const double p[3], const double a[3], const double b[3], double c[3],
                          double& t) {
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double len2 = dot(ab, ab);
    t = len2 > 0.0 ? dot(ap, ab) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    for (int i = 0; i < 3; ++i) c[i] = a[i] + t * ab[i];
    const double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    return dot(d, d);
}

// The squared distance from p to the triangle, its closest point c and the barycentric weights w
// of c, found by the Voronoi region of p: a corner, an edge or the inside.
double closest_on_triangle(const Triangle& t, const double p[3], double c[3], double w[3]) {
    const double a[3] = {t.a[0], t.a[1], t.a[2]};
    const double b[3] = {t.b[0], t.b[1], t.b[2]};
    const double cc[3] = {t.c[0], t.c[1], t.c[2]};
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double ac[3] = {cc[0] - a[0], cc[1] - a[1], cc[2] - a[2]};
    const double ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    auto weigh = [&](double wa, double wb, double wc) {
        w[0] = wa;
        w[1] = wb;
        w[2] = wc;
    };
    auto at = [&](const double q[3]) {
        std::memcpy(c, q, 3 * sizeof(double));
        const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
        return dot(d, d);
    };
    auto along = [&](const double o[3], const double e[3], double s) {
        const double q[3] = {o[0] + s * e[0], o[1] + s * e[1], o[2] + s * e[2]};
        return at(q);
    };
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0) {
        weigh(1.0, 0.0, 0.0);
        return at(a);
    }
    const double bp[3] = {p[0] - b[0], p[1] - b[1], p[2] - b[2]};
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3) {
        weigh(0.0, 1.0, 0.0);
        return at(b);
    }
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) {
        const double s = d1 / (d1 - d3);
        weigh(1.0 - s, s, 0.0);
        return along(a, ab, s);
    }
    const double cp[3] = {p[0] - cc[0], p[1] - cc[1], p[2] - cc[2]};
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6) {
        weigh(0.0, 0.0, 1.0);
        return at(cc);
    }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) {
        const double s = d2 / (d2 - d6);
        weigh(1.0 - s, 0.0, s);
        return along(a, ac, s);
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) {
        const double bc[3] = {cc[0] - b[0], cc[1] - b[1], cc[2] - b[2]};
        const double s = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        weigh(0.0, 1.0 - s, s);
        return along(b, bc, s);
    }
    const double denom = va + vb + vc;
    if (!(denom > 0.0)) {
        // Without area the regions above need not cover every point: the nearest edge.
        double s = 0.0, q[3];
        double best = squared_to_segment(p, a, b, c, s);
        weigh(1.0 - s, s, 0.0);
        const double d_ac = squared_to_segment(p, a, cc, q, s);
        if (d_ac < best) {
            best = d_ac;
            std::memcpy(c, q, sizeof q);
            weigh(1.0 - s, 0.0, s);
        }
        const double d_bc = squared_to_segment(p, b, cc, q, s);
        if (d_bc < best) {
            best = d_bc;
            std::memcpy(c, q, sizeof q);
            weigh(0.0, 1.0 - s, s);
        }
        return best;
    }
    const double v = vb / denom, x = vc / denom;
    weigh(1.0 - v - x, v, x);
    const double q[3] = {a[0] + ab[0] * v + ac[0] * x, a[1] + ab[1] * v + ac[1] * x,
                         a[2] + ab[2] * v + ac[2] * x};
    return at(q);
}

constexpr unsigned kNoGeometry = ~0u;
constexpr uint32_t kNoTriangle = ~0u;

// Relative slack on every bound of the search: well above the rounding of the float boxes,
// query points and normals that decide what is skipped, far below any distance worth
// reporting.
constexpr double kSlack = 0x1.0p-18;
// Distances below this times the largest coordinate magnitude count as none.
constexpr double kResolution = 0x1.0p-21;

// What one point query has found so far. "Own" is the point's partner surface, "all" the
// nearest of all surfaces in the scene; own >= all, so the own bound limits the search.
struct QueryState {
    const Triangle* const* triangles;  // by geometry
    unsigned own = kNoGeometry;
    double p[3];
    double slack = 0.0;  // kSlack times the point's largest coordinate magnitude
    double own_d2 = kInfinity, all_d2 = kInfinity;
    double own_limit = kInfinity, all_limit = kInfinity;  // skip what lies beyond
    uint32_t own_triangle = kNoTriangle;
    double own_weights[3] = {0.0, 0.0, 0.0};  // of the closest point in own_triangle
    unsigned all_geometry = kNoGeometry;
    uint32_t all_triangle = kNoTriangle;
    // Taken into account before the search (the last point's nearest), so passed over in it.
    unsigned seen_geometry[2] = {kNoGeometry, kNoGeometry};
    uint32_t seen_triangle[2] = {kNoTriangle, kNoTriangle};

    void start(const double point[3]) {
        std::memcpy(p, point, sizeof p);
        slack = kSlack * std::max({std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
        own_d2 = all_d2 = kInfinity;
        own_limit = all_limit = kInfinity;
        seen_geometry[0] = seen_geometry[1] = kNoGeometry;
    }
    // Takes triangle `t` of geometry `g` into account before the search.
    void consider_first(unsigned g, uint32_t t, int slot) {
        consider(g, t);
        seen_geometry[slot] = g;
        seen_triangle[slot] = t;
    }
    bool seen(unsigned g, uint32_t t) const {
        return (t == seen_triangle[0] && g == seen_geometry[0]) ||
               (t == seen_triangle[1] && g == seen_geometry[1]);
    }
    double limit_for(double d2) const { return std::sqrt(d2) * (1.0 + kSlack) + slack; }

    // Takes triangle `t` of geometry `g` into account; true when the own bound shrank (or the
    // overall one, for a point without a partner). Of the partner's triangles equally near,
    // the first in its table is the point's, whatever the order of the visits.
    bool consider(unsigned g, uint32_t t) {
        const Triangle& tri = triangles[g][t];
        const bool is_own = g == own;
        // The plane's distance bounds the triangle's from below, up to the normal's rounding.
        const double e[3] = {p[0] - tri.a[0], p[1] - tri.a[1], p[2] - tri.a[2]};
        const double plane = tri.n[0] * e[0] + tri.n[1] * e[1] + tri.n[2] * e[2];
        const double rounding = 0x1.0p-22 * (std::fabs(e[0]) + std::fabs(e[1]) + std::fabs(e[2]));
        if (std::fabs(plane) - rounding > (is_own ? own_limit : all_limit)) return false;
        double c[3], w[3];
        const double d2 = closest_on_triangle(tri, p, c, w);
        bool shrank = false;
        if (d2 < all_d2) {
            all_d2 = d2;
            all_limit = limit_for(d2);
            all_geometry = g;
            all_triangle = t;
            shrank = own == kNoGeometry;
        }
        if (is_own && (d2 < own_d2 || (d2 == own_d2 && t < own_triangle))) {
            shrank = d2 < own_d2;
            own_d2 = d2;
            own_limit = limit_for(d2);
            own_triangle = t;
            std::memcpy(own_weights, w, sizeof w);
        }
        return shrank;
    }
    double bound() const { return own == kNoGeometry ? all_limit : own_limit; }
};

float radius_for(double limit) {
    if (!(limit < kInfinity)) return std::numeric_limits<float>::infinity();
    float r = static_cast<float>(limit);
    if (static_cast<double>(r) < limit) r = std::nextafter(r, std::numeric_limits<float>::max());
    return r;
}

bool on_primitive(RTCPointQueryFunctionArguments* args) {
    QueryState& q = *static_cast<QueryState*>(args->userPtr);
    if (q.seen(args->geomID, args->primID) || !q.consider(args->geomID, args->primID)) return false;
    const float r = radius_for(q.bound());
    if (r >= args->query->radius) return false;
    args->query->radius = r;
    return true;
}

// A run of samples or vertices of one pair and direction, and what it found.
// What the deviations of one attribute came to over some samples.
struct AttributeSums {
    double sum2 = 0.0, max = 0.0;
    int64_t count = 0;

    void add(const AttributeSums& o) {
        sum2 += o.sum2;
        max = std::max(max, o.max);
        count += o.count;
    }
};

struct Work {
    size_t pair = 0;
    int direction = 0;  // 0: points on the first surface, measured to the second ones
    bool vertices = false;
    int64_t begin = 0, end = 0;
    double own_max2 = 0.0, own_sum2 = 0.0, all_max2 = 0.0, all_sum2 = 0.0;
    std::vector<AttributeSums> attributes;  // by the pair's attribute matches
};

struct Device {
    RTCDevice device = nullptr;
    std::mutex mutex;
    std::string error;

    ~Device() {
        if (device != nullptr) rtcReleaseDevice(device);
    }
    std::string take_error() {
        std::lock_guard lock(mutex);
        return error;
    }
};

void on_device_error(void* user, RTCError, const char* text) {
    auto& d = *static_cast<Device*>(user);
    std::lock_guard lock(d.mutex);
    if (d.error.empty()) d.error = text != nullptr ? text : "unknown error";
}

// Embree's view of one surface, committed and ready to join a scene.
struct Geometry {
    RTCGeometry geometry = nullptr;
    ~Geometry() {
        if (geometry != nullptr) rtcReleaseGeometry(geometry);
    }
};

void triangle_bounds(const RTCBoundsFunctionArguments* args) {
    const Triangle& t = static_cast<const Triangle*>(args->geometryUserPtr)[args->primID];
    RTCBounds& b = *args->bounds_o;
    b.lower_x = std::min({t.a[0], t.b[0], t.c[0]});
    b.lower_y = std::min({t.a[1], t.b[1], t.c[1]});
    b.lower_z = std::min({t.a[2], t.b[2], t.c[2]});
    b.upper_x = std::max({t.a[0], t.b[0], t.c[0]});
    b.upper_y = std::max({t.a[1], t.b[1], t.c[1]});
    b.upper_z = std::max({t.a[2], t.b[2], t.c[2]});
}

// One surface for Embree: each triangle of the callback's table a primitive of its own, known
// to the hierarchy by its box. Embree's own triangles would come four to a leaf, all four
// offered to the callback whenever the leaf's box is in reach; a box per triangle passes over
// most of them, which makes the queries about a fifth faster on the real models.
void make_geometry(RTCDevice device, const TriangleTable& table, Geometry& out) {
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
    if (g == nullptr) return;
    out.geometry = g;
    rtcSetGeometryUserPrimitiveCount(g, static_cast<unsigned>(table.size));
    rtcSetGeometryUserData(g, table.data.get());
    rtcSetGeometryBoundsFunction(g, triangle_bounds, nullptr);
    rtcCommitGeometry(g);
}

// The hierarchy over all surfaces of one side, surface i as geometry i.
class SceneOf {
  public:
    ~SceneOf() {
        if (scene_ != nullptr) rtcReleaseScene(scene_);
    }
    // Geometry i joins when counted[i] is non-zero. Embree builds on the device's threads.
    bool build(RTCDevice device, const std::vector<Geometry>& geometries,
               const std::vector<int64_t>& counted) {
        scene_ = rtcNewScene(device);
        if (scene_ == nullptr) return false;
        for (size_t i = 0; i < geometries.size(); ++i) {
            if (geometries[i].geometry != nullptr && counted[i] != 0)
                rtcAttachGeometryByID(scene_, geometries[i].geometry, static_cast<unsigned>(i));
        }
        rtcCommitScene(scene_);
        return true;
    }
    RTCScene get() const { return scene_; }

  private:
    RTCScene scene_ = nullptr;
};

}  // namespace

bool surface_distance_available() {
    return true;
}

// Everything on the first side that does not depend on the second: surface r of the prepared
// set is geometry r of the scene, which holds every surface that can be measured.
struct PreparedSurfaces::State {
    Device device;  // declared first, so that it goes last
    bool started = false;
    std::vector<Prepared> side;
    std::vector<TriangleTable> triangles;
    std::vector<Geometry> geometries;
    std::vector<int64_t> in_scene;  // non-zero for the surfaces the scene holds
    SceneOf scene;
    bool scene_built = false;
};

namespace {

// A new device whose own threads (those that build the hierarchies) are at most `threads`.
bool start_device(Device& device, int threads) {
    const std::string config =
        "threads=" + std::to_string(std::max(1, threads)) + ",set_affinity=0";
    device.device = rtcNewDevice(config.c_str());
    if (device.device == nullptr) return false;
    rtcSetDeviceErrorFunction(device.device, on_device_error, &device);
    return true;
}

// Area table, triangles in spatial order and Embree's view of one surface, on the pool.
void make_ready(const SurfaceMesh& m, RTCDevice device, Prepared& p, TriangleTable& triangles,
                Geometry& geometry, TaskPool* pool) {
    prepare(m, p, pool);
    if (!p.has_surface()) return;
    triangles = triangles_of(m, spatial_order(m, p, pool), pool);
    make_geometry(device, triangles, geometry);
}

}  // namespace

PreparedSurfaces::PreparedSurfaces() = default;
PreparedSurfaces::PreparedSurfaces(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedSurfaces::~PreparedSurfaces() = default;
PreparedSurfaces::PreparedSurfaces(PreparedSurfaces&&) noexcept = default;
PreparedSurfaces& PreparedSurfaces::operator=(PreparedSurfaces&&) noexcept = default;

PreparedSurfaces prepare_surfaces(const std::vector<SurfaceMesh>& surfaces, TaskPool* pool,
                                  int build_threads) {
    auto state = std::make_unique<PreparedSurfaces::State>();
    PreparedSurfaces::State& st = *state;
    if (build_threads <= 0) build_threads = pool != nullptr ? pool->threads() : 1;
    st.started = start_device(st.device, build_threads);
    if (st.started) {
        const size_t n = surfaces.size();
        st.side.resize(n);
        st.triangles.resize(n);
        st.geometries = std::vector<Geometry>(n);
        st.in_scene.assign(n, 0);
        {
            TaskGroup group(pool);
            for (size_t r = 0; r < n; ++r) {
                group.run([&, r] {
                    make_ready(surfaces[r], st.device.device, st.side[r], st.triangles[r],
                               st.geometries[r], pool);
                });
            }
            group.wait();
        }
        for (size_t r = 0; r < n; ++r) st.in_scene[r] = st.side[r].has_surface() ? 1 : 0;
        st.scene_built = st.scene.build(st.device.device, st.geometries, st.in_scene);
    }
    return PreparedSurfaces(std::move(state));
}

DistanceReport measure_surface_distances(const std::vector<SurfaceMesh>& first,
                                         const std::vector<SurfaceMesh>& second, TaskPool* pool) {
    std::vector<size_t> first_of(first.size());
    for (size_t i = 0; i < first.size(); ++i) first_of[i] = i;
    return measure_surface_distances(prepare_surfaces(first, pool), first_of, second, pool);
}

namespace {

// One direction's runs of one pair, claimed one at a time by whichever thread comes.
struct RunList {
    std::vector<Work> runs;
    std::atomic<size_t> next{0};
};

// The sample count of a pair, as the checks of finish() give it: none unless the first
// surface can be measured.
int64_t count_of(const Prepared& a, const Prepared& b) {
    if (!a.indices_valid || !b.indices_valid || !a.has_surface()) return 0;
    return distance_sample_count(a.triangles, b.triangles);
}

// A direction's runs of pair i: its samples, then its vertices, in fixed blocks.
void make_runs(size_t i, int dir, int64_t count, const Prepared& from, RunList& list) {
    list.runs.clear();
    list.next = 0;
    if (count == 0 || !from.has_surface()) return;
    auto add = [&](bool vertices, int64_t begin, int64_t end) {
        Work& w = list.runs.emplace_back();
        w.pair = i;
        w.direction = dir;
        w.vertices = vertices;
        w.begin = begin;
        w.end = end;
    };
    for (int64_t k = 0; k < count; k += kBlock) add(false, k, std::min(count, k + kBlock));
    const auto nv = static_cast<int64_t>(from.vertices.size());
    for (int64_t k = 0; k < nv; k += kBlock) add(true, k, std::min(nv, k + kBlock));
}

struct Scratch {
    std::vector<double> points, own_d2, all_d2;
    std::vector<uint64_t> order, sorted;
    // Where each point lies on its own surface and where its closest point lies on the other:
    // the triangle (as the surface numbers them) and the barycentric weights.
    std::vector<uint32_t> from_triangle, to_triangle;
    std::vector<double> from_weights, to_weights;
};

// An attribute of a pair's first surface and the one of the same key on its second.
struct AttributeMatch {
    size_t first = 0, second = 0;  // in each surface's attributes
};

// The attributes the two surfaces share, where both have the rows their corners name.
std::vector<AttributeMatch> match_attributes(const Prepared& a, const Prepared& b) {
    std::vector<AttributeMatch> out;
    if (a.mesh == nullptr || b.mesh == nullptr) return out;
    for (size_t x = 0; x < a.mesh->attributes.size(); ++x) {
        for (size_t y = 0; y < b.mesh->attributes.size(); ++y) {
            if (b.mesh->attributes[y].key != a.mesh->attributes[x].key) continue;
            if (a.attribute_valid[x] && b.attribute_valid[y]) out.push_back({x, y});
            break;
        }
    }
    return out;
}

// The attribute at the point of triangle t with barycentric weights w: its first `n` components.
void value_at(const SurfaceMesh& m, const SurfaceAttribute& a, uint32_t t, const double w[3], int n,
              double out[4]) {
    for (int j = 0; j < n; ++j) out[j] = 0.0;
    for (int k = 0; k < 3; ++k) {
        const float* v = &a.values[size_t{m.corner_rows[3 * size_t{t} + k]} * a.components];
        for (int j = 0; j < n; ++j) out[j] += w[k] * v[j];
    }
}

// Values are float32: a deviation below this (times the values' magnitude, at least 1; in
// radians for directions) is the rounding of the interpolation, and counts as none, so that an
// object written unchanged reports none.
constexpr double kValueResolution = 0x1.0p-21;

// How far the second surface's value lies from the first's; false when the first's gives
// nothing to compare with (a direction of zero length, a value that is not a number). A
// second value without a direction is as far as can be, 180 degrees; one that is not a number
// infinitely far.
bool deviation(AttributeMetric metric, const double first[4], const double second[4], int n,
               double& out) {
    if (metric == AttributeMetric::Distance) {
        double d2 = 0.0, f2 = 0.0, magnitude = 1.0;
        for (int j = 0; j < n; ++j) {
            d2 += (first[j] - second[j]) * (first[j] - second[j]);
            f2 += first[j] * first[j];
            magnitude = std::max({magnitude, std::fabs(first[j]), std::fabs(second[j])});
        }
        if (!std::isfinite(f2)) return false;
        out = std::isfinite(d2) ? std::sqrt(d2) : kInfinity;
        if (out <= kValueResolution * magnitude) out = 0.0;
        return true;
    }
    double a[3] = {0.0, 0.0, 0.0}, b[3] = {0.0, 0.0, 0.0};
    for (int j = 0; j < std::min(n, 3); ++j) {
        a[j] = first[j];
        b[j] = second[j];
    }
    const double aa = dot(a, a), bb = dot(b, b);
    if (!(aa > 0.0) || !std::isfinite(aa)) return false;
    if (!(bb > 0.0) || !std::isfinite(bb)) {
        out = 180.0;
        return true;
    }
    const double cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                             a[0] * b[1] - a[1] * b[0]};
    const double angle = std::atan2(std::sqrt(dot(cross, cross)), dot(a, b));
    out = angle <= kValueResolution ? 0.0 : angle * (180.0 / 3.14159265358979323846);
    return true;
}

}  // namespace

// side[0] holds the first surfaces, side[1] the second ones. Geometry i of the second side's
// scene is pair i's second surface; the first side's scene knows each surface by its prepared
// index.
struct DistanceMeasurement::State {
    PreparedSurfaces::State* st = nullptr;
    TaskPool* pool = nullptr;
    size_t pairs = 0;
    std::vector<size_t> first_of;
    std::vector<const Prepared*> side[2];
    std::vector<Prepared> second_side;
    std::vector<TriangleTable> second_triangles;
    std::vector<Geometry> second_geometries;
    std::vector<unsigned> geometry_of[2];  // of pair i in the scene of side s
    std::vector<int64_t> counts;
    std::vector<std::vector<AttributeMatch> > matches;  // by pair
    std::unique_ptr<std::atomic<bool>[]> added, early;
    std::vector<const Triangle*> tables[2];  // the callback's tables of each side, by geometry
    SceneOf second_scene, made_scene;
    const SceneOf* scenes[2] = {nullptr, nullptr};  // the targets of each direction
    std::unique_ptr<RunList[]> lists[2];            // by pair
    // With stop_above: the square of the bound of each pair, and whether a point passed one.
    double stop_distance = kInfinity;
    bool stop_relative = false;
    std::vector<double> stop2;
    std::atomic<bool> stopped{false};
    bool pairs_only = false;
    TaskGroup tasks;  // last, so that it is waited for first

    State(TaskPool* p) : pool(p), tasks(p) {}

    bool usable() const { return st != nullptr && st->started; }
    void make_ready_pair(size_t i, const SurfaceMesh& second);
    void run(Work& w, Scratch& scratch) const;
    // Adds up the attributes' deviations at the run's samples, whose closest points are found.
    void compare_attributes(Work& w, const Scratch& scratch) const;
    // The attributes' figures of every pair measured, and of the whole, into `report`.
    void add_up_attributes(DistanceReport& report) const;
    // Runs what is left of `list`; with a bound, none once a point passed it.
    void drain(RunList& list, Scratch& scratch) {
        for (size_t n = list.next++; n < list.runs.size(); n = list.next++) {
            if (stopped.load(std::memory_order_relaxed)) return;
            Work& w = list.runs[n];
            run(w, scratch);
            if (!stop2.empty() && w.own_max2 > stop2[w.pair])
                stopped.store(true, std::memory_order_relaxed);
        }
    }
};

void DistanceMeasurement::State::make_ready_pair(size_t i, const SurfaceMesh& second) {
    make_ready(second, st->device.device, second_side[i], second_triangles[i], second_geometries[i],
               pool);
    counts[i] = count_of(*side[0][i], second_side[i]);
    matches[i] = match_attributes(*side[0][i], second_side[i]);
}

void DistanceMeasurement::State::compare_attributes(Work& w, const Scratch& scratch) const {
    const std::vector<AttributeMatch>& pair_matches = matches[w.pair];
    const SurfaceMesh& from = *side[w.direction][w.pair]->mesh;
    const SurfaceMesh& to = *side[1 - w.direction][w.pair]->mesh;
    const SurfaceMesh& first = w.direction == 0 ? from : to;
    const SurfaceMesh& second = w.direction == 0 ? to : from;
    const auto n = static_cast<size_t>(w.end - w.begin);
    w.attributes.assign(pair_matches.size(), {});
    for (size_t x = 0; x < pair_matches.size(); ++x) {
        const SurfaceAttribute& a = first.attributes[pair_matches[x].first];
        const SurfaceAttribute& b = second.attributes[pair_matches[x].second];
        const int components = std::min(a.components, b.components);
        AttributeSums& sums = w.attributes[x];
        for (size_t k = 0; k < n; ++k) {
            if (scratch.to_triangle[k] == kNoTriangle) continue;
            double on_from[4], on_to[4], d = 0.0;
            const SurfaceAttribute& from_values = w.direction == 0 ? a : b;
            const SurfaceAttribute& to_values = w.direction == 0 ? b : a;
            value_at(from, from_values, scratch.from_triangle[k], &scratch.from_weights[3 * k],
                     components, on_from);
            value_at(to, to_values, scratch.to_triangle[k], &scratch.to_weights[3 * k], components,
                     on_to);
            const bool counted = w.direction == 0
                                     ? deviation(a.metric, on_from, on_to, components, d)
                                     : deviation(a.metric, on_to, on_from, components, d);
            if (!counted) continue;
            sums.sum2 += d * d;
            sums.max = std::max(sums.max, d);
            ++sums.count;
        }
    }
}

void DistanceMeasurement::State::run(Work& w, Scratch& scratch) const {
    const Prepared& from = *side[w.direction][w.pair];
    const Sampler sampler(from, counts[w.pair], stream_of(w.pair, w.direction));
    const RTCScene target = scenes[w.direction]->get();
    const bool own_exists = side[1 - w.direction][w.pair]->has_surface();
    const bool with_attributes = own_exists && !w.vertices && !matches[w.pair].empty();
    QueryState q;
    q.triangles = tables[1 - w.direction].data();
    q.own = own_exists ? geometry_of[1 - w.direction][w.pair] : kNoGeometry;
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);

    // The run's points, visited in Morton order so that each lies near the one before;
    // their distances are summed in the order of the points all the same.
    const auto n = static_cast<size_t>(w.end - w.begin);
    std::vector<double>& points = scratch.points;
    points.resize(3 * n);
    if (w.vertices) {
        for (size_t k = 0; k < n; ++k) {
            const float* v = &from.mesh->positions[3 * size_t{from.vertices[w.begin + k]}];
            for (int i = 0; i < 3; ++i) points[3 * k + i] = v[i];
        }
    } else if (with_attributes) {
        scratch.from_triangle.resize(n);
        scratch.from_weights.resize(3 * n);
        scratch.to_triangle.resize(n);
        scratch.to_weights.resize(3 * n);
        size_t triangle = sampler.start(w.begin);
        for (size_t k = 0; k < n; ++k) {
            sampler.point(w.begin + static_cast<int64_t>(k), triangle, &points[3 * k],
                          &scratch.from_weights[3 * k]);
            scratch.from_triangle[k] = static_cast<uint32_t>(triangle);
        }
    } else {
        size_t triangle = sampler.start(w.begin);
        for (size_t k = 0; k < n; ++k)
            sampler.point(w.begin + static_cast<int64_t>(k), triangle, &points[3 * k]);
    }
    std::vector<uint64_t>& order = scratch.order;
    order.resize(n);
    for (size_t k = 0; k < n; ++k) order[k] = morton_key(&points[3 * k], from) << 32 | k;
    sort_by_key(order, scratch.sorted);

    std::vector<double>& own_d2 = scratch.own_d2;
    std::vector<double>& all_d2 = scratch.all_d2;
    own_d2.resize(n);
    all_d2.resize(n);
    unsigned last_all_geometry = kNoGeometry;
    uint32_t last_own = kNoTriangle, last_all = kNoTriangle;
    for (const uint64_t key : order) {
        const size_t k = key & 0xffffffffu;
        q.start(&points[3 * k]);
        // The last point's nearest triangles bound this one's distance.
        if (last_own != kNoTriangle) q.consider_first(q.own, last_own, 0);
        if (last_all != kNoTriangle && (last_all_geometry != q.own || last_all != last_own))
            q.consider_first(last_all_geometry, last_all, 1);
        RTCPointQuery query;
        query.x = static_cast<float>(q.p[0]);
        query.y = static_cast<float>(q.p[1]);
        query.z = static_cast<float>(q.p[2]);
        query.time = 0.0f;
        query.radius = radius_for(q.bound());
        rtcPointQuery(target, &query, &context, on_primitive, &q);
        // Closer than a few units in the last place of a float coordinate is the same
        // place: the positions are float32, so such a distance is rounding, not error.
        const double resolution = kResolution * q.slack / kSlack;
        own_d2[k] = q.own_d2 < resolution * resolution ? 0.0 : q.own_d2;
        all_d2[k] = q.all_d2 < resolution * resolution ? 0.0 : q.all_d2;
        last_own = q.own_triangle;
        last_all_geometry = q.all_geometry;
        last_all = q.all_triangle;
        if (with_attributes) {
            scratch.to_triangle[k] = q.own_triangle == kNoTriangle
                                         ? kNoTriangle
                                         : q.triangles[q.own][q.own_triangle].source;
            std::memcpy(&scratch.to_weights[3 * k], q.own_weights, sizeof q.own_weights);
        }
    }
    if (with_attributes) compare_attributes(w, scratch);
    for (size_t k = 0; k < n; ++k) {
        if (own_exists) w.own_max2 = std::max(w.own_max2, own_d2[k]);
        w.all_max2 = std::max(w.all_max2, all_d2[k]);
        if (!w.vertices) {
            if (own_exists) w.own_sum2 += own_d2[k];
            w.all_sum2 += all_d2[k];
        }
    }
}

DistanceMeasurement::DistanceMeasurement(const PreparedSurfaces& first,
                                         std::vector<size_t> first_of, TaskPool* pool)
    : state_(std::make_unique<State>(pool)) {
    State& m = *state_;
    m.st = first.state();
    m.pairs = first_of.size();
    m.first_of = std::move(first_of);
    m.added = std::make_unique<std::atomic<bool>[]>(m.pairs);
    m.early = std::make_unique<std::atomic<bool>[]>(m.pairs);
    if (!m.usable()) return;
    static const Prepared kNothing;
    const size_t prepared = m.st->side.size();
    for (int s = 0; s < 2; ++s) {
        m.side[s].resize(m.pairs);
        m.geometry_of[s].resize(m.pairs);
        m.lists[s] = std::make_unique<RunList[]>(m.pairs);
    }
    m.second_side.resize(m.pairs);
    m.second_triangles.resize(m.pairs);
    m.second_geometries = std::vector<Geometry>(m.pairs);
    m.counts.assign(m.pairs, 0);
    m.matches.resize(m.pairs);
    for (size_t i = 0; i < m.pairs; ++i) {
        const size_t r = m.first_of[i];
        m.side[0][i] = r < prepared ? &m.st->side[r] : &kNothing;
        m.geometry_of[0][i] = static_cast<unsigned>(r < prepared ? r : 0);
        m.side[1][i] = &m.second_side[i];
        m.geometry_of[1][i] = static_cast<unsigned>(i);
    }
    m.tables[0].assign(prepared, nullptr);
    for (size_t r = 0; r < prepared; ++r) m.tables[0][r] = m.st->triangles[r].data.get();
    m.tables[1].assign(m.pairs, nullptr);
    m.scenes[1] = &m.st->scene;
}

DistanceMeasurement::~DistanceMeasurement() = default;

void DistanceMeasurement::add(size_t i, const SurfaceMesh& second, int threads) {
    State& m = *state_;
    if (!m.usable() || i >= m.pairs || m.added[i].exchange(true)) return;
    m.make_ready_pair(i, second);
    // Direction 1 measures these points to the first surfaces alone, in the prepared scene;
    // finish() does it again should that scene turn out not to be the one to use.
    if (!m.st->scene_built) return;
    RunList& list = m.lists[1][i];
    make_runs(i, 1, m.counts[i], m.second_side[i], list);
    if (list.runs.empty()) return;
    m.early[i].store(true, std::memory_order_release);
    // The tasks take what is left of every pair added so far.
    m.tasks.run_copies(
        [&m] {
            Scratch scratch;
            for (size_t j = 0; j < m.pairs; ++j) {
                if (m.early[j].load(std::memory_order_acquire)) m.drain(m.lists[1][j], scratch);
            }
        },
        static_cast<int>(std::min<size_t>(std::max(1, threads), list.runs.size())));
}

void DistanceMeasurement::stop_above(double distance, bool relative) {
    state_->stop_distance = distance;
    state_->stop_relative = relative;
}

void DistanceMeasurement::pairs_only() {
    state_->pairs_only = true;
}

DistanceReport DistanceMeasurement::finish(const std::vector<SurfaceMesh>& second) {
    State& m = *state_;
    const size_t pairs = m.pairs;
    DistanceReport report;
    report.pairs.resize(pairs);
    auto fail_all = [&](const std::string& reason) {
        for (SurfaceDistance& d : report.pairs) {
            if (d.reason.empty()) d.reason = reason;
            d.measured = false;
        }
        report.whole.measured = false;
        report.whole.reason = reason;
        return report;
    };
    if (!m.usable()) return fail_all("the spatial library could not start");
    Device& device = m.st->device;
    TaskPool* pool = m.pool;

    // The pairs not added yet, each on a thread of its own.
    {
        static const SurfaceMesh kEmpty;
        TaskGroup group(pool);
        for (size_t i = 0; i < pairs; ++i) {
            if (m.added[i].exchange(true)) continue;
            const SurfaceMesh* s = i < second.size() ? &second[i] : &kEmpty;
            group.run([&m, i, s] { m.make_ready_pair(i, *s); });
        }
        group.wait();
    }
    for (size_t i = 0; i < pairs; ++i) m.tables[1][i] = m.second_triangles[i].data.get();
    const std::vector<int64_t>& counts = m.counts;
    bool any_first = false, any_second = false;
    double low[3] = {kInfinity, kInfinity, kInfinity};
    double high[3] = {-kInfinity, -kInfinity, -kInfinity};
    for (size_t i = 0; i < pairs; ++i) {
        SurfaceDistance& d = report.pairs[i];
        const Prepared& a = *m.side[0][i];
        const Prepared& b = *m.side[1][i];
        d.diagonal = diagonal_of(a.low, a.high);
        if (!a.indices_valid || !b.indices_valid) {
            d.reason = "a triangle refers to a missing vertex";
            continue;
        }
        if (a.triangles == 0) {
            d.reason = "no faces";
            continue;
        }
        if (!a.has_surface()) {
            d.reason = "the faces have no area";
            continue;
        }
        any_first = true;
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], a.low[k]);
            high[k] = std::max(high[k], a.high[k]);
        }
        if (b.triangles == 0) {
            d.reason = "no faces left";
            continue;
        }
        if (!b.has_surface()) {
            d.reason = "the faces left have no area";
            continue;
        }
        any_second = true;
        d.samples = counts[i];
    }
    report.whole.diagonal = diagonal_of(low, high);
    if (!any_first || !any_second) {
        report.whole.reason = !any_first ? "no faces" : "no faces left";
        return report;  // the tasks, if any, are waited for as the measurement goes
    }

    // scenes[0] holds the second surfaces (the targets of direction 0), scenes[1] the first:
    // the one prepared where it holds just the surfaces counted here, else one made for them,
    // and then what was measured in the prepared one is measured again.
    if (std::isfinite(m.stop_distance)) {
        m.stop2.resize(pairs);
        for (size_t i = 0; i < pairs; ++i) {
            const double d =
                m.stop_relative ? m.stop_distance * report.pairs[i].diagonal : m.stop_distance;
            m.stop2[i] = d * d;
        }
    }
    std::vector<int64_t> counted(m.st->side.size(), 0);
    for (size_t i = 0; i < pairs; ++i) {
        if (counts[i] != 0) counted[m.geometry_of[0][i]] = 1;
    }
    m.scenes[0] = &m.second_scene;
    if (!m.second_scene.build(device.device, m.second_geometries, counts))
        return fail_all("the spatial library failed: " + device.take_error());
    bool prepared_serves = m.st->scene_built && counted.size() == m.st->in_scene.size();
    for (size_t r = 0; prepared_serves && r < counted.size(); ++r)
        prepared_serves = m.pairs_only ? counted[r] == 0 || m.st->in_scene[r] != 0
                                       : (counted[r] != 0) == (m.st->in_scene[r] != 0);
    const bool whole = !m.pairs_only || counted == m.st->in_scene;
    if (!prepared_serves) {
        m.tasks.wait();
        for (size_t i = 0; i < pairs; ++i) m.early[i] = false;
        if (!m.made_scene.build(device.device, m.st->geometries, counted))
            return fail_all("the spatial library failed: " + device.take_error());
        m.scenes[1] = &m.made_scene;
    }
    if (const std::string e = device.take_error(); !e.empty())
        return fail_all("the spatial library failed: " + e);

    // The runs not made yet, and then all that is left of every list, on every thread.
    for (int dir = 0; dir < 2; ++dir) {
        for (size_t i = 0; i < pairs; ++i) {
            if (dir == 0 || !m.early[i])
                make_runs(i, dir, counts[i], *m.side[dir][i], m.lists[dir][i]);
        }
    }
    {
        TaskGroup group(pool);
        const int threads = pool != nullptr ? pool->threads() : 1;
        // Queued at once, so that every thread hears of them in one wake-up.
        group.run_copies(
            [&m, pairs] {
                Scratch scratch;
                for (int dir = 0; dir < 2; ++dir) {
                    for (size_t i = 0; i < pairs; ++i) m.drain(m.lists[dir][i], scratch);
                }
            },
            threads);
        group.wait();
    }
    m.tasks.wait();
    if (const std::string e = device.take_error(); !e.empty())
        return fail_all("the spatial library failed: " + e);

    // Sums in the fixed order of the runs.
    std::vector<double> max2(pairs, 0.0), sum2(pairs, 0.0);
    std::vector<double> all_sum[2] = {std::vector<double>(pairs, 0.0),
                                      std::vector<double>(pairs, 0.0)};
    double whole_max2 = 0.0;
    for (int dir = 0; dir < 2; ++dir) {
        for (size_t i = 0; i < pairs; ++i) {
            for (const Work& w : m.lists[dir][i].runs) {
                max2[w.pair] = std::max(max2[w.pair], w.own_max2);
                sum2[w.pair] += w.own_sum2;
                all_sum[w.direction][w.pair] += w.all_sum2;
                whole_max2 = std::max(whole_max2, w.all_max2);
            }
        }
    }
    // The whole: each direction's mean over area, each pair's samples standing for its area.
    double mean[2] = {0.0, 0.0};
    for (int dir = 0; dir < 2; ++dir) {
        double area = 0.0;
        for (size_t i = 0; i < pairs; ++i) {
            if (counts[i] == 0 || !m.side[dir][i]->has_surface()) continue;
            mean[dir] += all_sum[dir][i] * (m.side[dir][i]->area / static_cast<double>(counts[i]));
            area += m.side[dir][i]->area;
        }
        mean[dir] /= area;
    }
    const bool stopped = m.stopped.load();
    for (size_t i = 0; i < pairs; ++i) {
        SurfaceDistance& d = report.pairs[i];
        if (d.samples == 0) continue;
        d.measured = true;
        d.stopped_past_bound = stopped;
        d.hausdorff = std::sqrt(max2[i]);
        d.rms = std::sqrt(sum2[i] / (2.0 * static_cast<double>(d.samples)));
    }
    if (!whole) {
        report.whole.reason = "not measured";
        return report;
    }
    report.whole.measured = true;
    report.whole.hausdorff = std::sqrt(whole_max2);
    report.whole.rms = std::sqrt(0.5 * (mean[0] + mean[1]));
    for (size_t i = 0; i < pairs; ++i) report.whole.samples += counts[i];
    m.add_up_attributes(report);
    return report;
}

namespace {

// The mean square of each direction's deviations, each weighted by `weight[dir]` (the area a
// sample stands for), half and half; one direction alone where the other compared nothing.
struct AttributeMeans {
    double sum2[2] = {0.0, 0.0}, weight[2] = {0.0, 0.0};
    double max = 0.0;
    int64_t count = 0;

    void add(int dir, const AttributeSums& s, double sample_weight) {
        sum2[dir] += s.sum2 * sample_weight;
        weight[dir] += static_cast<double>(s.count) * sample_weight;
        max = std::max(max, s.max);
        count += s.count;
    }
    void put(AttributeDeviation& d) const {
        d.samples = count;
        if (count == 0) return;
        d.state = AttributeState::Measured;
        double mean = 0.0;
        int directions = 0;
        for (int dir = 0; dir < 2; ++dir) {
            if (weight[dir] > 0.0) {
                mean += sum2[dir] / weight[dir];
                ++directions;
            }
        }
        d.rms = std::sqrt(mean / directions);
        d.max = max;
    }
};

}  // namespace

void DistanceMeasurement::State::add_up_attributes(DistanceReport& report) const {
    // The whole's by key, in the order of the pairs and of their first surfaces' attributes.
    std::vector<AttributeDeviation>& whole = report.whole.attributes;
    std::vector<AttributeMeans> whole_means;
    for (size_t i = 0; i < pairs; ++i) {
        SurfaceDistance& d = report.pairs[i];
        const SurfaceMesh* first = side[0][i]->mesh;
        if (d.samples == 0 || first == nullptr) continue;
        const SurfaceMesh& second = *side[1][i]->mesh;
        for (size_t x = 0; x < first->attributes.size(); ++x) {
            const SurfaceAttribute& a = first->attributes[x];
            size_t k = 0;
            while (k < whole.size() && whole[k].key != a.key) ++k;
            if (k == whole.size()) {
                whole.push_back({a.key, a.metric, AttributeState::NoSamples});
                whole_means.emplace_back();
            }
            AttributeDeviation dev{a.key, a.metric, AttributeState::NoSamples};
            dev.pairs = 1;
            const auto match = std::find_if(matches[i].begin(), matches[i].end(),
                                            [&](const AttributeMatch& m) { return m.first == x; });
            if (std::none_of(second.attributes.begin(), second.attributes.end(),
                             [&](const SurfaceAttribute& b) { return b.key == a.key; })) {
                dev.state = AttributeState::Missing;
                dev.missing = 1;
            } else if (match == matches[i].end()) {
                dev.state = whole[k].state = AttributeState::Invalid;
            } else {
                const auto n = static_cast<size_t>(match - matches[i].begin());
                AttributeMeans means;
                for (int dir = 0; dir < 2; ++dir) {
                    AttributeSums sums;  // in the fixed order of the runs
                    for (const Work& w : lists[dir][i].runs)
                        if (!w.attributes.empty()) sums.add(w.attributes[n]);
                    // Each sample stands for its share of its surface's area.
                    const double weight =
                        side[dir][i]->area / static_cast<double>(std::max<int64_t>(1, counts[i]));
                    means.add(dir, sums, 1.0);
                    whole_means[k].add(dir, sums, weight);
                }
                means.put(dev);
            }
            whole[k].pairs += 1;
            whole[k].missing += dev.missing;
            d.attributes.push_back(dev);
        }
    }
    for (size_t k = 0; k < whole.size(); ++k) {
        AttributeDeviation& d = whole[k];
        whole_means[k].put(d);
        if (d.state != AttributeState::Measured && d.missing == d.pairs)
            d.state = AttributeState::Missing;
    }
}

DistanceReport measure_surface_distances(const PreparedSurfaces& prepared,
                                         const std::vector<size_t>& first_of,
                                         const std::vector<SurfaceMesh>& second, TaskPool* pool) {
    return DistanceMeasurement(prepared, first_of, pool).finish(second);
}

#endif

}  // namespace trivane
