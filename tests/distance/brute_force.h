// An independent measure for the distance tests: every triangle, double precision, and a
// closest point found by projecting onto the plane (inside the triangle) or else onto the
// nearest edge, not by the measurement's own method.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "surface_distance.h"

namespace trivane::testutil {

struct V3 {
    double x, y, z;
    V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
    V3 cross(const V3& o) const {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
};

inline V3 vertex_of(const SurfaceMesh& m, uint32_t i) {
    return {m.positions[3 * size_t{i}], m.positions[3 * size_t{i} + 1],
            m.positions[3 * size_t{i} + 2]};
}

// The squared distance from p to the segment; `t` gets how far along it the closest point is.
inline double squared_to_segment(const V3& p, const V3& a, const V3& b, double* t = nullptr) {
    const V3 e = b - a;
    const double len2 = e.dot(e);
    const double s = len2 > 0 ? std::clamp((p - a).dot(e) / len2, 0.0, 1.0) : 0.0;
    if (t != nullptr) *t = s;
    const V3 d = p - (a + e * s);
    return d.dot(d);
}

// The squared distance from p to the triangle; `w` gets the closest point's barycentric
// weights.
inline double squared_to_triangle(const V3& p, const V3& a, const V3& b, const V3& c,
                                  double* w = nullptr) {
    const V3 n = (b - a).cross(c - a);
    const double n2 = n.dot(n);
    if (n2 > 0) {
        const V3 q = p - n * ((p - a).dot(n) / n2);  // p projected onto the plane
        // Inside when q lies on the inner side of all three edges.
        const double wa = (c - b).cross(q - b).dot(n), wb = (a - c).cross(q - c).dot(n),
                     wc = (b - a).cross(q - a).dot(n);
        if (wa >= 0 && wb >= 0 && wc >= 0) {
            if (w != nullptr) {
                w[0] = wa / n2;
                w[1] = wb / n2;
                w[2] = wc / n2;
            }
            const V3 d = p - q;
            return d.dot(d);
        }
    }
    double s[3];
    const double d[3] = {squared_to_segment(p, a, b, &s[0]), squared_to_segment(p, b, c, &s[1]),
                         squared_to_segment(p, c, a, &s[2])};
    const int e = static_cast<int>(std::min_element(d, d + 3) - d);
    if (w != nullptr) {
        w[e] = 1.0 - s[e];
        w[(e + 1) % 3] = s[e];
        w[(e + 2) % 3] = 0.0;
    }
    return d[e];
}

// Every triangle of a surface, each tried in turn; a triangle whose bounding sphere lies
// beyond the best distance so far is passed over, which changes no result.
class BruteForce {
  public:
    explicit BruteForce(const SurfaceMesh& m) {
        for (size_t t = 0; t < m.triangle_count(); ++t) {
            Triangle tri{vertex_of(m, m.triangles[3 * t]),
                         vertex_of(m, m.triangles[3 * t + 1]),
                         vertex_of(m, m.triangles[3 * t + 2]),
                         {},
                         0.0};
            tri.center = (tri.a + tri.b + tri.c) * (1.0 / 3.0);
            for (const V3& v : {tri.a, tri.b, tri.c}) {
                const V3 d = v - tri.center;
                tri.radius = std::max(tri.radius, std::sqrt(d.dot(d)));
            }
            triangles_.push_back(tri);
        }
    }
    bool empty() const { return triangles_.empty(); }

    // Squared distance from p to the nearest triangle; `triangle` and `w` get that triangle
    // and the barycentric weights of the closest point on it.
    double squared_distance(const double p[3], size_t* triangle = nullptr,
                            double* w = nullptr) const {
        const V3 q{p[0], p[1], p[2]};
        double best = std::numeric_limits<double>::infinity(), best_d = best, weights[3];
        for (size_t n = 0; n < triangles_.size(); ++n) {
            const Triangle& t = triangles_[n];
            const V3 d = q - t.center;
            const double reach = best_d + t.radius * (1.0 + 1e-12);
            if (d.dot(d) > reach * reach) continue;
            const double d2 = squared_to_triangle(q, t.a, t.b, t.c, weights);
            if (d2 < best) {
                best = d2;
                best_d = std::sqrt(d2);
                if (triangle != nullptr) *triangle = n;
                if (w != nullptr) std::copy(weights, weights + 3, w);
            }
        }
        return best;
    }

  private:
    struct Triangle {
        V3 a, b, c, center;
        double radius;
    };
    std::vector<Triangle> triangles_;
};

inline double triangle_area(const SurfaceMesh& m, size_t t) {
    const V3 a = vertex_of(m, m.triangles[3 * t]);
    const V3 n =
        (vertex_of(m, m.triangles[3 * t + 1]) - a).cross(vertex_of(m, m.triangles[3 * t + 2]) - a);
    return 0.5 * std::sqrt(n.dot(n));
}

inline double surface_area(const SurfaceMesh& m) {
    double sum = 0;
    for (size_t t = 0; t < m.triangle_count(); ++t) sum += triangle_area(m, t);
    return sum;
}

}  // namespace trivane::testutil
