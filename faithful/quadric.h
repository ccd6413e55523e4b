// Error quadrics of the faithful method: a symmetric 3x3 part, a linear part and a constant,
// so that the error at x is x'Ax + 2b'x + c. Ten doubles: the four-by-four form of the same
// quadric holds nothing more.
#pragma once

#include <cmath>

#include "geometry.h"

namespace trivane::faithful {

struct Quadric {
    double a00 = 0, a01 = 0, a02 = 0, a11 = 0, a12 = 0, a22 = 0;
    double b0 = 0, b1 = 0, b2 = 0;
    double c = 0;

    Quadric& operator+=(const Quadric& q) {
        a00 += q.a00, a01 += q.a01, a02 += q.a02, a11 += q.a11, a12 += q.a12, a22 += q.a22;
        b0 += q.b0, b1 += q.b1, b2 += q.b2;
        c += q.c;
        return *this;
    }
    Quadric operator+(const Quadric& q) const {
        Quadric r = *this;
        r += q;
        return r;
    }
    Quadric& operator*=(double w) {
        a00 *= w, a01 *= w, a02 *= w, a11 *= w, a12 *= w, a22 *= w;
        b0 *= w, b1 *= w, b2 *= w;
        c *= w;
        return *this;
    }

    // The squared distance to the plane n.x + d = 0 (n of unit length), times w.
    static Quadric plane(const Vec3& n, double d, double w) {
        Quadric q;
        q.a00 = w * n.x * n.x, q.a01 = w * n.x * n.y, q.a02 = w * n.x * n.z;
        q.a11 = w * n.y * n.y, q.a12 = w * n.y * n.z, q.a22 = w * n.z * n.z;
        q.b0 = w * d * n.x, q.b1 = w * d * n.y, q.b2 = w * d * n.z;
        q.c = w * d * d;
        return q;
    }
    // The squared distance to the point p, times w.
    static Quadric point(const Vec3& p, double w) {
        Quadric q;
        q.a00 = q.a11 = q.a22 = w;
        q.b0 = -w * p.x, q.b1 = -w * p.y, q.b2 = -w * p.z;
        q.c = w * p.dot(p);
        return q;
    }
    Vec3 times(const Vec3& x) const {  // A x
        return {a00 * x.x + a01 * x.y + a02 * x.z, a01 * x.x + a11 * x.y + a12 * x.z,
                a02 * x.x + a12 * x.y + a22 * x.z};
    }
    double eval(const Vec3& x) const {
        const Vec3 ax = times(x);
        return x.dot(ax) + 2 * (b0 * x.x + b1 * x.y + b2 * x.z) + c;
    }

    // The minimum of the quadric, when its 3x3 part is well enough conditioned: its
    // determinant must not fall below `relative` times the cube of its mean diagonal.
    bool minimum(Vec3& x, double relative) const {
        const double c00 = a11 * a22 - a12 * a12;
        const double c01 = a02 * a12 - a01 * a22;
        const double c02 = a01 * a12 - a02 * a11;
        const double det = a00 * c00 + a01 * c01 + a02 * c02;
        const double scale = (a00 + a11 + a22) / 3;
        if (!(scale > 0) || !(std::fabs(det) > relative * scale * scale * scale)) return false;
        const double c11 = a00 * a22 - a02 * a02;
        const double c12 = a01 * a02 - a00 * a12;
        const double c22 = a00 * a11 - a01 * a01;
        const double inv = -1.0 / det;
        x = {(c00 * b0 + c01 * b1 + c02 * b2) * inv, (c01 * b0 + c11 * b1 + c12 * b2) * inv,
             (c02 * b0 + c12 * b1 + c22 * b2) * inv};
        return std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z);
    }

    // The minimum on the segment from p to q.
    Vec3 segment_minimum(const Vec3& p, const Vec3& q) const {
        const Vec3 d = q - p;
        const Vec3 ad = times(d);
        const double dad = d.dot(ad);
        const Vec3 ap = times(p);
        const double slope = d.dot(ap) + (b0 * d.x + b1 * d.y + b2 * d.z);
        double t = 0.5;
        if (dad > 0) t = -slope / dad;
        if (!(t > 0)) t = 0;
        if (t > 1) t = 1;
        return p + d * t;
    }
};

}  // namespace trivane::faithful
