// 4x4 matrices, error quadrics and the placement of contraction targets.
//
// Every result of the engine is reproducible bit for bit, so each formula here fixes its order
// of operations (left to right unless written otherwise), and no term is dropped even when it
// is known to be zero: a product with 0 can still be NaN or a negative zero.
#pragma once

#include <cstdint>

#include "AdjPrims.h"

namespace trivane {

// Where the vertex of a contracted pair goes, numbered as the options dialog's radio buttons.
enum class PlacementPolicy : int32_t { Optimal = 0, Endpoints = 1, EndOrMid = 2, Line = 3 };

struct Vec4 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 0.0;

    constexpr Vec4() = default;
    constexpr Vec4(double x_, double y_, double z_, double w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr Vec4(const Vec3& p, double w_) : x(p.x), y(p.y), z(p.z), w(w_) {}

    double& operator[](int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
    double operator[](int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }

    Vec4& operator+=(const Vec4& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        w += o.w;
        return *this;
    }
    Vec4& operator*=(double s) {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }
    Vec4 operator+(const Vec4& o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    bool operator==(const Vec4& o) const = default;

    // Summed from the fourth component down.
    double dot(const Vec4& o) const { return w * o.w + z * o.z + y * o.y + x * o.x; }
};

// Row-major; element (i, j) is component j of row[i].
struct Mat4 {
    Vec4 row[4];

    static const Mat4 identity;
    static const Mat4 zero;

    constexpr Mat4() = default;
    constexpr Mat4(const Vec4& r0, const Vec4& r1, const Vec4& r2, const Vec4& r3)
        : row{r0, r1, r2, r3} {}

    double& at(int i, int j) { return row[i][j]; }
    double at(int i, int j) const { return row[i][j]; }

    Mat4& operator+=(const Mat4& o) {
        for (int i = 0; i < 4; ++i) row[i] += o.row[i];
        return *this;
    }
    Mat4& operator*=(double s) {
        for (int i = 0; i < 4; ++i) row[i] *= s;
        return *this;
    }
    Mat4 operator+(const Mat4& o) const {
        return {row[0] + o.row[0], row[1] + o.row[1], row[2] + o.row[2], row[3] + o.row[3]};
    }
    bool operator==(const Mat4& o) const = default;

    // Gauss-Jordan with partial pivoting; writes the inverse into `out` and returns the
    // determinant, or 0 (with `out` partly transformed) when a pivot column is empty.
    double invert(Mat4& out) const;
};

// A symmetric quadric held as its ten distinct entries (the upper triangle). Every builder and
// every sum and scaling of quadrics yields an exactly symmetric matrix, so this holds the same
// values as the full Mat4 and every operation on it gives bit-identical results.
struct Quadric {
    // q00 q01 q02 q03 q11 q12 q13 q22 q23 q33
    double v[10] = {};

    static constexpr int slot(int i, int j) {
        if (i > j) return slot(j, i);
        constexpr int first[4] = {0, 4, 7, 9};  // slot of (i, i)
        return first[i] + (j - i);
    }

    Quadric() = default;
    explicit Quadric(const Mat4& m);  // takes the diagonal and the entries above it
    Mat4 to_mat4() const;

    double at(int i, int j) const { return v[slot(i, j)]; }

    Quadric& operator+=(const Quadric& o) {
        for (int k = 0; k < 10; ++k) v[k] += o.v[k];
        return *this;
    }
    Quadric& operator*=(double s) {
        for (int k = 0; k < 10; ++k) v[k] *= s;
        return *this;
    }
    Quadric operator+(const Quadric& o) const {
        Quadric r;
        for (int k = 0; k < 10; ++k) r.v[k] = v[k] + o.v[k];
        return r;
    }
};

// Determinants below this select the next placement method.
inline constexpr double kSingularDeterminant = 1e-12;

Mat4 point_quadric(const Vec3& p);
Mat4 plane_quadric(double a, double b, double c, double d);
Mat4 plane_quadric(const Vec3& n, double d);
// From the face's plane (recomputed, not stored, where it is unset: a set plane is always the
// plane through the current corners, so both give the same matrix).
Mat4 face_quadric(const Model& m, FaceId f);
Mat4 edge_constraint_quadric(const Model& m, EdgeId e, const Plane& plane);
// From the planes of the edge's faces, as face_quadric takes them.
Mat4 boundary_quadric(const Model& m, EdgeId e);

double evaluate_quadric(const Vec3& v, const Mat4& q);
double evaluate_quadric(const Vec3& v, const Quadric& q);

// Target and cost for contracting the vertices at p0 and p1 under the summed quadric q.
double place_target(const Mat4& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                    PlacementPolicy policy);
double place_target(const Quadric& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                    PlacementPolicy policy);

bool optimal_target(const Mat4& q, Vec3& target);
bool optimal_target(const Quadric& q, Vec3& target);

// Four optimal placements at once: for each lane l of the quadrics q[l], what
// `optimal_target` and then `evaluate_quadric` at that target give, lane by lane with the very
// operations of one lane alone. Returns a bit per lane: set where the optimal target exists
// (target[l] and cost[l] written), clear where it does not (the caller falls back as
// place_target does). Uses four-wide vectors where the processor has them.
unsigned optimal_targets_x4(const Quadric* const q[4], Vec3 target[4], double cost[4]);
// The minimiser of the quadric on the segment from p1 (t = 0) to p0 (t = 1).
bool line_target(const Mat4& q, const Vec3& p0, const Vec3& p1, Vec3& target);
bool line_target(const Quadric& q, const Vec3& p0, const Vec3& p1, Vec3& target);
// The cheaper endpoint (p1 on a tie); the midpoint competes when the policy value exceeds 1.
void endpoint_target(const Mat4& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                     PlacementPolicy policy);
void endpoint_target(const Quadric& q, const Vec3& p0, const Vec3& p1, Vec3& target,
                     PlacementPolicy policy);

}  // namespace trivane
