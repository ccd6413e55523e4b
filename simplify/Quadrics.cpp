// Matrix inverse, quadric builders and evaluation, and the four placement methods.
#include "Quadrics.h"

#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace trivane {

// Finds where to put a merged vertex by minimising the cost v'Qv of a quadric Q, and builds the
// matrices such costs are summed from. Placement tries the stationary point, then the best point
// on the segment, then its ends, each step taking over when the one before has no usable answer.
// The templates read coefficients through at(i, j), so full matrices and packed quadrics share one
// implementation. The scalar and the four-lane solve must change together, or their results drift
// apart.
const Mat4 Mat4::identity{Vec4(1, 0, 0, 0), Vec4(0, 1, 0, 0), Vec4(0, 0, 1, 0), Vec4(0, 0, 0, 1)};
const Mat4 Mat4::zero{};

namespace {

// Forward elimination and back substitution on m, applied in step to the rows of b.
double gauss_jordan(double m[4][4], double b[4][4]) {
    // The determinant is the product of the pivots, negated once per row swap: the diagonal 2, 3,
    // 1, 1 gives 6.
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
        // Written as a negation so that the -1 left by a column of NaN stops here as well as a
        // column of zeros. The rows of b are only partly reduced at this point, so a result of 0
        // means they are no inverse.
        if (!(largest > 0.0)) return 0.0;
        if (p != i) {
            // Columns left of i are finished and never read again, so m is swapped from i on; b
            // needs whole rows.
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
        // The pivot's own place keeps its old value and the entries below it are not cleared.
        // Later steps treat them as 1 and 0 without reading them.
        for (int k = i + 1; k < 4; ++k) m[i][k] /= piv;
        for (int k = 0; k < 4; ++k) b[i][k] /= piv;
        for (int r = i + 1; r < 4; ++r) {
            const double f = m[r][i];
            for (int k = i + 1; k < 4; ++k) m[r][k] -= f * m[i][k];
            for (int k = 0; k < 4; ++k) b[r][k] -= f * b[i][k];
        }
    }
    // Going from the last column to the first, row c of b is final before it is subtracted from
    // the rows above. The matrix m needs no update, because row c holds nothing but its diagonal 1
    // by then.
    for (int c = 3; c >= 1; --c) {
        for (int r = 0; r < c; ++r) {
            const double f = m[r][c];
            for (int k = 0; k < 4; ++k) b[r][k] -= f * b[c][k];
        }
    }
    return det;
}

// Computes v'Qv for v = (x, y, z, 1) from the upper triangle, doubling the off-diagonal terms, so
// q must be symmetric. The order of the additions is repeated in optimal_x4_avx; changing it in
// one place alone makes the last bits of the costs differ. For the point quadric of (1, 0, 0) at
// (3, 0, 0) the sum is 9 - 6 + 1 = 4, the squared distance.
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

    // Reduces column I: picks the pivot, scales its row and subtracts it from the rows below. The
    // steps must run for I = 0 to 3 in order, as each needs the rows the previous one left. After
    // false, m, b and det are half-finished.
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

    // Leaves the solution in b and the determinant in det. It consumes m, so a Solve has to be
    // filled anew for each quadric.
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

// The gradient of the cost is zero where rows 0 to 2 of Q times (x, y, z, 1) give 0; the fourth
// row and right-hand side fix the last coordinate at 1. The point quadric of (1, 2, 3) gives x - 1
// = 0, y - 2 = 0, z - 3 = 0, and so the point itself. On false the target is left unchanged.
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
    // Nearly dependent planes have no well-defined single minimum, and the solve could throw the
    // target far away. The negated comparison also rejects a NaN determinant.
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
    // With p1 = (0, 0, 0), p0 = (4, 0, 0) and the quadric of the plane x = 1, the numerator is -4
    // and the denominator 16, so t = 0.25 and the target is (1, 0, 0).
    const double numerator = dir.dot(h);
    const double denominator = dir.dot(g);
    // Without curvature along the segment there is no single minimum, as when p0 equals p1 or the
    // segment runs parallel to the only plane. The target is then left unchanged.
    if (denominator == 0.0 || std::isnan(denominator)) return false;
    double t = -numerator / denominator;
    // Keeps the target on the segment: t = 0 is p1 and t = 1 is p0. The negated test also sends a
    // NaN to p1. For the plane x = 5 in place of x = 1 above, t = 1.25 becomes 1.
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
    // This goes by the numeric value of the policy, so reordering the enumerators of
    // PlacementPolicy changes which policies consider the midpoint.
    const bool mid_candidate = static_cast<int32_t>(policy) > 1;
    Vec3 chosen;
    double cost;
    // The comparison is strict, so a tie goes to p1, and the midpoint below must be strictly
    // cheaper to win. With costs 4 and 4 at the ends and 1 in the middle, the midpoint is taken;
    // if all three are 0, p1 is.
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

// Sets the target in every case, because the endpoint fallback cannot fail, and returns the cost
// there. Trying the methods in turn on the same target works because a method that fails does not
// write to it.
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

namespace {

// The lanes one at a time, with the scalar solve.
unsigned optimal_x4_scalar(const Quadric* const q[4], Vec3 target[4], double cost[4]) {
    // Bit l stands for lane l: if lanes 0 and 2 are solved the result is binary 101, or 5. The
    // other lanes keep the target and cost they came with.
    unsigned done = 0;
    for (int l = 0; l < 4; ++l) {
        if (optimal(*q[l], target[l])) {
            cost[l] = evaluate(target[l], *q[l]);
            done |= 1u << l;
        }
    }
    return done;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The solve of `Solve` on four lanes: every arithmetic operation is the lane's own, in the
// same order, with no fused multiply-add; the pivot search and the row swap, which depend on
// the lane's values, choose per lane by masks.
__attribute__((target("avx"))) unsigned optimal_x4_avx(const Quadric* const q[4], Vec3 target[4],
                                                       double cost[4]) {
    // Only the sign bit is set in -0.0, so and-not with it gives the absolute value and xor with
    // it negates.
    const __m256d sign = _mm256_set1_pd(-0.0);
    alignas(32) double entries[10][4];
    // Transposes the input: entries[k] holds coefficient k of all four quadrics, so one aligned
    // load fills a register with one value per lane.
    for (int k = 0; k < 10; ++k)
        for (int l = 0; l < 4; ++l) entries[k][l] = q[l]->v[k];
#define TRIVANE_LANES(i, j) _mm256_load_pd(entries[Quadric::slot(i, j)])
    __m256d m[4][4];
    __m256d b[4];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) m[i][j] = TRIVANE_LANES(i, j);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    m[3][0] = zero;
    m[3][1] = zero;
    m[3][2] = zero;
    m[3][3] = one;
    b[0] = zero;
    b[1] = zero;
    b[2] = zero;
    b[3] = one;
    __m256d det = one;
    __m256d failed = zero;  // all ones in a lane whose pivot column was empty
    for (int i = 0; i < 4; ++i) {
        __m256d largest = _mm256_set1_pd(-1.0);
        // The row number is kept as a double so that the mask that picks the larger magnitude can
        // pick its row too.
        __m256d pivot = _mm256_set1_pd(static_cast<double>(i));
        for (int j = i; j < 4; ++j) {
            const __m256d a = _mm256_andnot_pd(sign, m[j][i]);
            const __m256d larger = _mm256_cmp_pd(a, largest, _CMP_GT_OQ);
            largest = _mm256_blendv_pd(largest, a, larger);
            pivot = _mm256_blendv_pd(pivot, _mm256_set1_pd(static_cast<double>(j)), larger);
        }
        // The unordered not-greater test is true for NaN, like the negated test in Solve. A failed
        // lane goes on computing, perhaps with infinities or NaN, because the others may still
        // succeed; lanes do not affect each other, and the mask discards it at the end.
        failed = _mm256_or_pd(failed, _mm256_cmp_pd(largest, zero, _CMP_NGT_UQ));
        // Each lane has one pivot row, so it is swapped for at most one j. With pivots 0, 2, 0, 3
        // in the first round, j = 2 swaps lane 1, j = 3 swaps lane 3, and lanes 0 and 2 stay as
        // they are.
        for (int j = i + 1; j < 4; ++j) {
            const __m256d here =
                _mm256_cmp_pd(pivot, _mm256_set1_pd(static_cast<double>(j)), _CMP_EQ_OQ);
            for (int k = i; k < 4; ++k) {
                const __m256d mi = m[i][k];
                m[i][k] = _mm256_blendv_pd(mi, m[j][k], here);
                m[j][k] = _mm256_blendv_pd(m[j][k], mi, here);
            }
            const __m256d bi = b[i];
            b[i] = _mm256_blendv_pd(bi, b[j], here);
            b[j] = _mm256_blendv_pd(b[j], bi, here);
        }
        const __m256d swapped =
            _mm256_cmp_pd(pivot, _mm256_set1_pd(static_cast<double>(i)), _CMP_NEQ_OQ);
        det = _mm256_blendv_pd(det, _mm256_xor_pd(det, sign), swapped);
        const __m256d piv = m[i][i];
        det = _mm256_mul_pd(det, piv);
        for (int k = i + 1; k < 4; ++k) m[i][k] = _mm256_div_pd(m[i][k], piv);
        b[i] = _mm256_div_pd(b[i], piv);
        for (int r = i + 1; r < 4; ++r) {
            const __m256d f = m[r][i];
            for (int k = i + 1; k < 4; ++k)
                m[r][k] = _mm256_sub_pd(m[r][k], _mm256_mul_pd(f, m[i][k]));
            b[r] = _mm256_sub_pd(b[r], _mm256_mul_pd(f, b[i]));
        }
    }
    for (int c = 3; c >= 1; --c)
        for (int r = 0; r < c; ++r) b[r] = _mm256_sub_pd(b[r], _mm256_mul_pd(m[r][c], b[c]));
    const __m256d solid = _mm256_cmp_pd(_mm256_andnot_pd(sign, det),
                                        _mm256_set1_pd(kSingularDeterminant), _CMP_GE_OQ);
    // Takes the lanes whose determinant is large enough and removes those with an empty pivot
    // column, where the scalar solve would have returned early.
    const __m256d ok = _mm256_andnot_pd(failed, solid);

    // The cost at the target, as `evaluate` sums it.
    const __m256d x = b[0], y = b[1], z = b[2];
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d xx = _mm256_mul_pd(x, x), yy = _mm256_mul_pd(y, y), zz = _mm256_mul_pd(z, z);
    __m256d r = _mm256_mul_pd(_mm256_mul_pd(two, z),
                              _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(TRIVANE_LANES(0, 2), x),
                                                          _mm256_mul_pd(TRIVANE_LANES(1, 2), y)),
                                            TRIVANE_LANES(2, 3)));
    r = _mm256_add_pd(
        r, _mm256_mul_pd(_mm256_mul_pd(two, y), _mm256_add_pd(_mm256_mul_pd(TRIVANE_LANES(0, 1), x),
                                                              TRIVANE_LANES(1, 3))));
    r = _mm256_add_pd(r, _mm256_mul_pd(TRIVANE_LANES(2, 2), zz));
    r = _mm256_add_pd(r, _mm256_mul_pd(TRIVANE_LANES(1, 1), yy));
    r = _mm256_add_pd(r, _mm256_mul_pd(TRIVANE_LANES(0, 0), xx));
    r = _mm256_add_pd(r, _mm256_mul_pd(_mm256_mul_pd(two, TRIVANE_LANES(0, 3)), x));
    r = _mm256_add_pd(r, TRIVANE_LANES(3, 3));

#undef TRIVANE_LANES
    alignas(32) double tx[4], ty[4], tz[4], c[4];
    _mm256_store_pd(tx, x);
    _mm256_store_pd(ty, y);
    _mm256_store_pd(tz, z);
    _mm256_store_pd(c, r);
    // Collects the top bit of each lane's mask, lane 0 in bit 0, the same layout that the scalar
    // version returns.
    const unsigned done = static_cast<unsigned>(_mm256_movemask_pd(ok));
    for (int l = 0; l < 4; ++l) {
        if ((done >> l & 1u) == 0) continue;
        target[l] = {tx[l], ty[l], tz[l]};
        cost[l] = c[l];
    }
    return done;
}

using OptimalX4 = unsigned (*)(const Quadric* const[4], Vec3[4], double[4]);

OptimalX4 choose_optimal_x4() {
    // The processor is asked at run time, since AVX instructions fault where they are not
    // supported. The target attribute confines them to the one function chosen here.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? optimal_x4_avx : optimal_x4_scalar;
}
#else
using OptimalX4 = unsigned (*)(const Quadric* const[4], Vec3[4], double[4]);
OptimalX4 choose_optimal_x4() {
    return optimal_x4_scalar;
}
#endif

}  // namespace

// All four pointers must be valid, even for a lane whose result is not wanted, because both
// kernels read every quadric. Use target[l] and cost[l] only if bit l of the result is set.
unsigned optimal_targets_x4(const Quadric* const q[4], Vec3 target[4], double cost[4]) {
    // Chosen on the first call and kept; C++ makes this initialisation happen once even if threads
    // arrive together.
    static const OptimalX4 kernel = choose_optimal_x4();
    return kernel(q, target, cost);
}

// Works on copies, so out may be this same matrix. Check the returned determinant before using
// out: it is written even when the elimination stopped early and returned 0.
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

// Keeps the ten entries on and above the diagonal. The matrix must be symmetric, as anything
// different below the diagonal is lost.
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

// The cost is the squared distance to p, from expanding |v - p|². For p = (1, 2, 3) the corner is
// 14, and at p itself the sum is 14 - 28 + 14 = 0.
Mat4 point_quadric(const Vec3& p) {
    Mat4 q = Mat4::identity;
    q.row[0].w = -p.x;
    q.row[1].w = -p.y;
    q.row[2].w = -p.z;
    q.row[3] = {-p.x, -p.y, -p.z, p.x * p.x + p.y * p.y + p.z * p.z};
    return q;
}

// The outer product makes the cost (ax + by + cz + d)², the squared distance to the plane if (a,
// b, c) has length 1. For the plane z = 2, given as (0, 0, 1, -2), a point at z = 5 costs 25 - 20
// + 4 = 9.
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

// Builds a plane through the edge at right angles to the given one, so that sliding along the edge
// is free and leaving it sideways costs. For an edge from (0, 0, 0) to (2, 0, 0) in the plane z =
// 0 this is the plane y = 0, and a step of 1 in y costs 1.
Mat4 edge_constraint_quadric(const Model& m, EdgeId e, const Plane& plane) {
    const Vec3 org = m.position(m.org(e));
    const Vec3 dest = m.position(m.dest(e));
    const Vec3 along = dest - org;
    Vec3 n = along.cross(plane.normal());
    // Without this the cost would grow with the square of the edge's length.
    n.normalize();
    const double d = (-n).dot(org);
    return plane_quadric(n, d);
}

// Adds one constraint per face that uses the edge, and gives the zero matrix if there is none.
// Whether the edge really lies on a boundary is not checked here.
Mat4 boundary_quadric(const Model& m, EdgeId e) {
    Mat4 q = Mat4::zero;
    for (FaceId f : m.face_uses(e)) q += edge_constraint_quadric(m, e, m.plane_value(f));
    return q;
}

// The templates are local to this file; overloads like these make them available for both matrix
// forms.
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

// The cost is dropped here; the policy only decides whether the midpoint competes with the ends.
void endpoint_target(const Mat4& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                     PlacementPolicy policy) {
    endpoint(q, p0, p1, target, policy);
}
void endpoint_target(const Quadric& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                     PlacementPolicy policy) {
    endpoint(q, p0, p1, target, policy);
}

}  // namespace trivane
