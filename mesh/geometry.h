// Geometric value types shared by the mesh and the engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace trivane {

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    constexpr Vec3() = default;
    constexpr Vec3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3& operator+=(const Vec3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vec3& operator/=(double s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
    bool operator==(const Vec3& o) const = default;

    double dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 cross(const Vec3& v) const {
        return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
    }
    double length() const { return std::sqrt(dot(*this)); }

    // Unit length unless the squared length is exactly 1 or exactly 0 (or not a number):
    // those are left alone so that exact unit and zero vectors stay bit-identical.
    void normalize() {
        const double s = x * x + y * y + z * z;
        if (s == 1.0 || s == 0.0 || std::isnan(s)) return;
        const double len = std::sqrt(s);
        x /= len;
        y /= len;
        z /= len;
    }
};

// a*x + b*y + c*z + d = 0. A normal of exactly (0, 0, 0) marks a plane that is not computed.
struct Plane {
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
    double d = 0.0;

    // Normal along (p1 - p0) x (p2 - p0); (0, 0, 0) and d = 0 for collinear or coincident points.
    static Plane from_points(const Vec3& p0, const Vec3& p1, const Vec3& p2) {
        const Vec3 u = p1 - p0;
        const Vec3 v = p2 - p0;
        Vec3 n = u.cross(v);
        n.normalize();
        return {n.x, n.y, n.z, -(n.x * p0.x + n.y * p0.y + n.z * p0.z)};
    }
    Vec3 normal() const { return {a, b, c}; }
};

// Box, centroid and radius of the positions given to a Model.
struct Bounds {
    Vec3 min;
    Vec3 max;
    Vec3 centroid;
    double radius = 0.0;
    uint32_t count = 0;

    Bounds() { init(); }

    void init() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        min = {inf, inf, inf};
        max = {-inf, -inf, -inf};
        centroid = {};
        radius = 0.0;
        count = 0;
    }
    void add(const Vec3& p) {
        if (p.x < min.x) min.x = p.x;
        if (p.y < min.y) min.y = p.y;
        if (p.z < min.z) min.z = p.z;
        if (p.x > max.x) max.x = p.x;
        if (p.y > max.y) max.y = p.y;
        if (p.z > max.z) max.z = p.z;
        centroid += p;
        count += 1;
    }
    // The radius reaches the farther box corner, not the farthest position.
    void finish() {
        if (count == 0) {
            radius = 0.0;
            return;
        }
        centroid /= static_cast<double>(count);
        const double r1 = (max - centroid).length();
        const double r2 = (min - centroid).length();
        radius = r1 > r2 ? r1 : r2;
    }
};

}  // namespace trivane
