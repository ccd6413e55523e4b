// Matrix inverse, quadric builders and evaluation, and the four placement methods.
#include "Quadrics.h"

#include <cmath>

#include "engine.h"

namespace trivane {

const Mat4 Mat4::identity{Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, 0), Vec4(0, 0, 0, 1)};
const Mat4 Mat4::zero{};

namespace {

// Forward elimination and back substitution on m, applied in step to the rows of b.
double gauss_jordan(double m[4][4], double b[4][4]) {
    double det = 1.0;
    for (int i = 0; i < 4; ++i) {
        // Of equal magnitudes the upper row wins; a column of NaN never exceeds the start -1.
        double largest = -1.0;
        int p = i;
        for (int j = i; j < 4; ++j) {
            const double a = std::fabs(m[j][i]);
            if (a > largest) {
                largest = a;
                p = j;
            }
        }
        if (!(largest > 0.0)) return 0.0;
        if (p != i) {
            for (int k = i; k < 4; ++k) {
                const double t = m[i][k];
                m[i][k] = m[p][k];
                m[p][k] = t;
            }
            for (int k = 0; k < 4; ++k) {
                const double t = b[i][k];
                b[i][k] = b[p][k];
                b[p][k] = t;
            }
            det = -det;
        }
        const double piv = m[i][i];
        det = det * piv;
        for (int k = i + 1; k < 4; ++k) m[i][k] /= piv;
        for (int k = 0; k < 4; ++k) b[i][k] /= piv;
        for (int r = i + 1; r < 4; ++r) {
            const double f = m[r][i];
            for (int k = i + 1; k < 4; ++k) m[r][k] -= f * m[i][k];
            for (int k = 0; k < 4; ++k) b[r][k] -= f * b[i][k];
        }
    }
    for (int c = 3; c >= 1; --c) {
        for (int r = 0; r < c; ++r) {
            const double f = m[r][c];
            for (int k = 0; k < 4; ++k) b[r][k] -= f * b[c][k];
        }
    }
    return det;
}

template <class Q>
double evaluate(const Vec3& v, const Q& q) {
    const double x = v.x;
    const double y = v.y;
    const double z = v.z;
    const double xx = x * x;
    const double yy = y * y;
    const double zz = z * z;
    double r = (2 * z) * (q.at(0, 2) * x + q.at(1, 2) * y + q.at(2, 3));
    r = r + (2 * y) * (q.at(0, 1) * x + q.at(1, 3));
    r = r + q.at(2, 2) * zz;
    r = r + q.at(1, 1) * yy;
    r = r + q.at(0, 0) * xx;
    r = r + (2 * q.at(0, 3)) * x;
    r = r + q.at(3, 3);
    return r;
}

// The stationary-point solve: the elimination above on A (rows 0 to 2 of the quadric over
// (0, 0, 0, 1)) with only column 3 of the right-hand side, written out for fixed indices so
// that it runs in registers. Columns of the right-hand side never mix, so this performs the
// very operations of the full inverse, in the same order, on everything that reaches column 3
// and the determinant.
struct Solve {
    double m[4][4];
    double b[4];
    double det = 1.0;

    template <int I>
    void swap_with(int p) {
        auto swap_rows = [this](int r) {
            for (int k = I; k < 4; ++k) {
                const double t = m[I][k];
                m[I][k] = m[r][k];
                m[r][k] = t;
            }
            const double t = b[I];
            b[I] = b[r];
            b[r] = t;
        };
        switch (p) {
            case 1:
                if constexpr (I < 1) swap_rows(1);
                break;
            case 2:
                if constexpr (I < 2) swap_rows(2);
                break;
            case 3:
                if constexpr (I < 3) swap_rows(3);
                break;
            default:
                break;
        }
    }

    template <int I>
    bool step() {
        double largest = -1.0;
        int p = I;
#pragma GCC unroll 4
        for (int j = I; j < 4; ++j) {
            const double a = std::fabs(m[j][I]);
            if (a > largest) {
                largest = a;
                p = j;
            }
        }
        if (!(largest > 0.0)) return false;
        if (p != I) {
            swap_with<I>(p);
            det = -det;
        }
        const double piv = m[I][I];
        det = det * piv;
#pragma GCC unroll 4
        for (int k = I + 1; k < 4; ++k) m[I][k] /= piv;
        b[I] /= piv;
#pragma GCC unroll 4
        for (int r = I + 1; r < 4; ++r) {
            const double f = m[r][I];
#pragma GCC unroll 4
            for (int k = I + 1; k < 4; ++k) m[r][k] -= f * m[I][k];
            b[r] -= f * b[I];
        }
        return true;
    }

    bool run() {
        if (!step<0>() || !step<1>() || !step<2>() || !step<3>()) return false;
#pragma GCC unroll 4
        for (int c = 3; c >= 1; --c) {
#pragma GCC unroll 4
            for (int r = 0; r < c; ++r) b[r] -= m[r][c] * b[c];
        }
        return true;
    }
};

template <class Q>
bool optimal(const Q& q, Vec3& target) {
    Solve s;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) s.m[i][j] = q.at(i, j);
    s.m[3][0] = 0.0;
    s.m[3][1] = 0.0;
    s.m[3][2] = 0.0;
    s.m[3][3] = 1.0;
    s.b[0] = 0.0;
    s.b[1] = 0.0;
    s.b[2] = 0.0;
    s.b[3] = 1.0;
    if (!s.run()) return false;  // an empty pivot column: the determinant is 0
    if (!(std::fabs(s.det) >= kSingularDeterminant)) return false;
    target = {s.b[0], s.b[1], s.b[2]};
    return true;
}

template <class Q>
Vec4 row_of(const Q& q, int i) {
    return {q.at(i, 0), q.at(i, 1), q.at(i, 2), q.at(i, 3)};
}

template <class Q>
bool line(const Q& q, const Vec3& p0, const Vec3& p1, Vec3& target) {
    // Along p1 + t*d the cost is a(t) = (P + tD)' Q (P + tD) with P = (p1, 1), D = (d, 0);
    // its minimum lies at t = -(D'QP) / (D'QD).
    const Vec3 d = p0 - p1;
    const Vec4 point(p1, 1.0);
    const Vec4 dir(d, 0.0);
    Vec4 h;
    Vec4 g;
    for (int i = 0; i < 4; ++i) {
        const Vec4 r = row_of(q, i);
        h[i] = r.dot(point);
        g[i] = r.dot(dir);
    }
    const double numerator = dir.dot(h);
    const double denominator = dir.dot(g);
    if (denominator == 0.0 || std::isnan(denominator)) return false;
    double t = -numerator / denominator;
    if (!(t >= 0.0)) {
        t = 0.0;
    } else if (t > 1.0) {
        t = 1.0;
    }
    target = d * t + p1;
    return true;
}

// Returns the cost at the chosen target, which is what evaluating it again would give.
template <class Q>
double endpoint(const Q& q, const Vec3& p0, const Vec3& p1, Vec3& target, PlacementPolicy policy) {
    const Vec3 mid = (p0 + p1) * 0.5;
    const double c0 = evaluate(p0, q);
    const double c1 = evaluate(p1, q);
    const bool mid_candidate = static_cast<int32_t>(policy) > 1;
    Vec3 chosen;
    double cost;
    if (c0 < c1) {
        chosen = p0;
        cost = c0;
    } else {
        chosen = p1;
        cost = c1;
    }
    if (mid_candidate) {
        const double cm = evaluate(mid, q);
        if (cm < cost) {
            chosen = mid;
            cost = cm;
        }
    }
    target = chosen;
    return cost;
}

template <class Q>
double place(const Q& q, const Vec3& p0, const Vec3& p1, Vec3& target, PlacementPolicy policy) {
    switch (policy) {
        case PlacementPolicy::Optimal:
            if (optimal(q, target) || line(q, p0, p1, target)) return evaluate(target, q);
            return endpoint(q, p0, p1, target, policy);
        case PlacementPolicy::Line:
            if (line(q, p0, p1, target)) return evaluate(target, q);
            return endpoint(q, p0, p1, target, policy);
        default:
            return endpoint(q, p0, p1, target, policy);
    }
}

}  // namespace

double Mat4::invert(Mat4& out) const {
    double m[4][4];
    double b[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            m[i][j] = row[i][j];
            b[i][j] = identity.row[i][j];
        }
    }
    const double det = gauss_jordan(m, b);
    for (int i = 0; i < 4; ++i) out.row[i] = {b[i][0], b[i][1], b[i][2], b[i][3]};
    return det;
}

Quadric::Quadric(const Mat4& m) {
    for (int i = 0; i < 4; ++i)
        for (int j = i; j < 4; ++j) v[slot(i, j)] = m.row[i][j];
}

Mat4 Quadric::to_mat4() const {
    Mat4 m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m.row[i][j] = at(i, j);
    return m;
}

Mat4 point_quadric(const Vec3& p) {
    Mat4 q = Mat4::identity;
    q.row[0].w = -p.x;
    q.row[1].w = -p.y;
    q.row[2].w = -p.z;
    q.row[3] = {-p.x, -p.y, -p.z, p.x * p.x + p.y * p.y + p.z * p.z};
    return q;
}

Mat4 plane_quadric(double a, double b, double c, double d) {
    const double v[4] = {a, b, c, d};
    Mat4 q = Mat4::zero;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) q.row[i][j] = v[i] * v[j];
    return q;
}

Mat4 plane_quadric(const Vec3& n, double d) {
    return plane_quadric(n.x, n.y, n.z, d);
}

Mat4 face_quadric(const Model& m, FaceId f) {
    const Plane p = m.plane_value(f);
    return plane_quadric(p.a, p.b, p.c, p.d);
}

Mat4 edge_constraint_quadric(const Model& m, EdgeId e, const Plane& plane) {
    const Vec3 org = m.position(m.org(e));
    const Vec3 dest = m.position(m.dest(e));
    const Vec3 along = dest - org;
    Vec3 n = along.cross(plane.normal());
    n.normalize();
    const double d = (-n).dot(org);
    return plane_quadric(n, d);
}

Mat4 boundary_quadric(const Model& m, EdgeId e) {
    Mat4 q = Mat4::zero;
    for (FaceId f : m.face_uses(e)) q += edge_constraint_quadric(m, e, m.plane_value(f));
    return q;
}

double evaluate_quadric(const Vec3& v, const Mat4& q) {
    return evaluate(v, q);
}
double evaluate_quadric(const Vec3& v, const Quadric& q) {
    return evaluate(v, q);
}

double place_target(const Mat4& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                    PlacementPolicy policy) {
    return place(q, p0, p1, target, policy);
}
double place_target(const Quadric& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                    PlacementPolicy policy) {
    return place(q, p0, p1, target, policy);
}

bool optimal_target(const Mat4& q, Vec3& target) {
    return optimal(q, target);
}
bool optimal_target(const Quadric& q, Vec3& target) {
    return optimal(q, target);
}

bool line_target(const Mat4& q, const Vec3& p0, const Vec3& p1, Vec3& target) {
    return line(q, p0, p1, target);
}
bool line_target(const Quadric& q, const Vec3& p0, const Vec3& p1, Vec3& target) {
    return line(q, p0, p1, target);
}

void endpoint_target(const Mat4& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                     PlacementPolicy policy) {
    endpoint(q, p0, p1, target, policy);
}
void endpoint_target(const Quadric& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                     PlacementPolicy policy) {
    endpoint(q, p0, p1, target, policy);
}

}  // namespace trivane
