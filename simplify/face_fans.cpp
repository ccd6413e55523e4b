/*
 * Holds, for each vertex, packed records of the live faces around it, and uses them to tell which
 * faces a move of that vertex would turn by more than 90 degrees. FaceFans::build fills the
 * records from the mesh; afterwards make_fans_entries writes new ones, while reset_fan, clear_fan
 * and remove manage the room they lie in. The quick tests read the records and sort faces into
 * surely turning, surely not turning, and open, where rounding could decide and a full test must
 * follow. The vector and scalar versions of each kernel are chosen once at start-up.
 * FaceFans::matches rebuilds the expected records from the mesh and compares them bit for bit, so
 * every way of making a record must do the same arithmetic.
 */
#include "face_fans.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <tuple>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "tasks.h"

namespace trivane {

namespace {

constexpr int64_t kFaceGrain = 8192;
constexpr int64_t kVertexGrain = 4096;

// g and h keep their sign and relative precision in single precision when the corners lie
// within this range of squared distances from the vertex.
constexpr double kLeastReach = 1e-30;
constexpr double kMostReach = 1e30;
// Makes a float rounded to nearest at least the value it was rounded from.
constexpr float kRoundUp = 1.0f + 0x1p-20f;
// Below this bound, the values of a single-precision quick test stay far within the range of
// single precision: by the argument at kFanSlack they are at most 2^20 times the bound.
constexpr double kMostFloatBound = 1e30;

// Calls fn(face, slot) for each live face whose corner `slot` is v and whose other corners are
// not: each taken through its own edge leaving v, as the walks over a vertex's faces take them.
template <class Fn>
void for_each_fan_face(const Model& model, VertexId v, Fn&& fn) {
    for (const EdgeId e : model.edge_uses(v)) {
        for (const FaceId f : model.face_uses(e)) {
            if (!model.face_alive(f)) continue;
            int slot = -1;
            int corners = 0;
            for (int k = 0; k < 3; ++k) {
                if (model.face_edge(f, k) == e) slot = k;
                corners += model.corner(f, k) == v;
            }
            // A face with v at two corners is left out, by the same rule as `once` in
            // FaceFans::build. The two must agree, or FaceFans::matches would report a difference
            // where none exists.
            if (slot >= 0 && corners == 1) fn(f, slot);
        }
    }
}

// A live face's corners and plane from the mesh: the stored plane, or the plane through the
// corners where none is stored.
struct MeshFace {
    VertexId c[3];
    Vec3 p[3];
    Vec3 n;
};
MeshFace mesh_face(const Model& model, FaceId f) {
    MeshFace out;
    for (int k = 0; k < 3; ++k) out.c[k] = model.corner(f, k);
    for (int k = 0; k < 3; ++k) out.p[k] = model.position(out.c[k]);
    // The choice of normal matters beyond this struct: g and h are both scaled by n, and matches
    // compares them by their bits, so a plane that differs in its last digit already counts as a
    // mismatch.
    out.n = model.plane_is_unset(f) ? Plane::from_points(out.p[0], out.p[1], out.p[2]).normal()
                                    : model.normal(f);
    return out;
}

// What the fans should hold for f, derived from the mesh alone by the same steps build takes.
// matches uses it as its reference.
FaceFanEntries entries_of(const Model& model, FaceId f) {
    const MeshFace m = mesh_face(model, f);
    return make_fan_entries(f, m.c, m.p, m.n);
}

float rounded_up(double squared) {
    // Written as a negated range test so that NaN fails it too. A squared length of 0, from
    // corners that coincide, also gives infinity. An infinite reach makes the bound in move_bound
    // infinite, and then every face that is not skipped stays open.
    if (!(squared >= kLeastReach && squared <= kMostReach))
        return std::numeric_limits<float>::infinity();  // NaN and extremes included
    // Two roundings can each lose about 2^-24 of the value, one in the conversion and one in the
    // product; the factor's 2^-20 outweighs both. The result is therefore never below the true
    // squared length, which the bound relies on.
    return static_cast<float>(squared) * kRoundUp;
}

// One entry at a time, without branches on the data.
FanVerdicts quick_fan_verdicts_scalar(const FanBlock* entries, uint32_t count, double dx, double dy,
                                      double dz, double bound, VertexId skip) {
    FanVerdicts out{0, 0};
    // Entry i answers in bit i of both words, so count may be at most 64; a larger shift would be
    // undefined.
    for (uint32_t i = 0; i < count; ++i) {
        const FanBlock& b = entries[i / kFanLanes];
        const uint32_t l = i % kFanLanes;
        // The old unit normal dotted with the face's new, unscaled normal: h is its value before
        // the move and g its change per unit of movement. The product is linear in the step
        // because only one corner moves. With h = 1, g = (-1, -1, 0) and a step of (1, 1, 0) the
        // value is 1 - 2 = -1, and the face turns.
        const double value = static_cast<double>(b.h[l]) + (static_cast<double>(b.g0[l]) * dx +
                                                            static_cast<double>(b.g1[l]) * dy +
                                                            static_cast<double>(b.g2[l]) * dz);
        // A face that also holds `skip` collapses when the two vertices are merged, so it has no
        // normal left to test and gets neither verdict.
        const bool kept = (b.other0[l] != skip) & (b.other1[l] != skip);
        out.turns |= static_cast<uint64_t>(kept & (value < -bound)) << i;
        // Open is the negation of both comparisons, which puts NaN here as well as everything
        // under an infinite bound. With a bound of 0.5, the values -1, 0.2 and 3 give turns =
        // 0b001 and open = 0b010.
        out.open |= static_cast<uint64_t>(kept & !(value < -bound) & !(value > bound)) << i;
    }
    return out;
}

#if defined(__x86_64__) && defined(__GNUC__)
// A mask of four doubles as a mask of four floats.
__attribute__((target("avx"))) inline __m128 narrow_mask(__m256d mask) {
    // Each double's mask is all ones or all zeros, so either of its 32-bit halves carries the
    // answer. The shuffle takes the even halves of both 128-bit parts and keeps the lanes in
    // order.
    const __m256 m = _mm256_castpd_ps(mask);
    return _mm_shuffle_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1),
                          _MM_SHUFFLE(2, 0, 2, 0));
}

// The single-precision quick test's bound from the double one: twice as wide, which covers its
// own rounding (see kFanSlack), and infinite, which leaves every face to the full test, where
// values could leave the range of single precision.
__attribute__((target("avx2"))) inline __m128 float_bound_x4(__m256d bound) {
    const __m256d wide = _mm256_add_pd(bound, bound);
    // The ordered comparison is false for NaN, so a NaN bound becomes infinite too. With a widened
    // bound of at most 1e30, values reach about 2^20 * 1e30, or 1e36, well below the 3.4e38 that a
    // float can hold.
    const __m256d held = _mm256_cmp_pd(wide, _mm256_set1_pd(kMostFloatBound), _CMP_LE_OQ);
    return _mm_blendv_ps(_mm_set1_ps(std::numeric_limits<float>::infinity()), _mm256_cvtpd_ps(wide),
                         narrow_mask(held));
}

// A block of eight entries at a time in single precision.
__attribute__((target("avx2"))) FanVerdicts quick_fan_verdicts_avx2(const FanBlock* entries,
                                                                    uint32_t count, double dx,
                                                                    double dy, double dz,
                                                                    double bound, VertexId skip) {
    // The step is subtracted in double by the caller and rounded only here, so nearby positions
    // with large coordinates do not lose their difference.
    const __m128 steps = _mm256_cvtpd_ps(_mm256_set_pd(0.0, dz, dy, dx));
    const __m256 step_x = _mm256_set1_ps(_mm_cvtss_f32(steps));
    const __m256 step_y = _mm256_set1_ps(_mm_cvtss_f32(_mm_shuffle_ps(steps, steps, 1)));
    const __m256 step_z = _mm256_set1_ps(_mm_cvtss_f32(_mm_shuffle_ps(steps, steps, 2)));
    // The wider bound can leave open a face that the scalar version settles. With a bound of 0.5,
    // a value of 0.8 is surely not turning there, but lies inside 1.0 here. Only the amount of
    // work left to the full test differs.
    const float wide = _mm_cvtss_f32(float_bound_x4(_mm256_set1_pd(bound)));
    const __m256 above = _mm256_set1_ps(wide);
    const __m256 below = _mm256_set1_ps(-wide);
    const __m256i skipped = _mm256_set1_epi32(skip);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    FanVerdicts out{0, 0};
    for (uint32_t i = 0; i < count; i += kFanLanes) {
        // Lanes past the end hold no entry, or an old one, or nothing ever written: they are
        // read as zero, and their verdicts are dropped.
        const FanBlock& b = entries[i / kFanLanes];
        const uint32_t left = count - i;
        // With count = 11, the second block starts at i = 8 and has left = 3, so lanes 0 to 2 keep
        // their values and the other five are read as zero.
        const __m256 held = _mm256_castsi256_ps(
            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(left)), lane));
        const __m256 value = _mm256_add_ps(
            _mm256_and_ps(_mm256_loadu_ps(b.h), held),
            _mm256_add_ps(
                _mm256_add_ps(_mm256_mul_ps(_mm256_and_ps(_mm256_loadu_ps(b.g0), held), step_x),
                              _mm256_mul_ps(_mm256_and_ps(_mm256_loadu_ps(b.g1), held), step_y)),
                _mm256_mul_ps(_mm256_and_ps(_mm256_loadu_ps(b.g2), held), step_z)));
        const auto low =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(value, below, _CMP_LT_OQ)));
        const auto high =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(value, above, _CMP_GT_OQ)));
        // Lanes past the end are compared here with whatever they hold, which does no harm because
        // `kept` drops them whichever way the comparison goes.
        const auto collapses =
            static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(
                _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.other0)),
                                   skipped),
                _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b.other1)),
                                   skipped)))));
        // The test on `left` comes first because shifting a 32-bit one by 32 or more is undefined,
        // and `left` can be that large in a long fan. For left = 3 the mask is 0b111.
        const unsigned kept = (left >= kFanLanes ? 0xFFu : (1u << left) - 1) & ~collapses;
        // i advances by eight, so each block's verdicts land in a byte of their own. As in the
        // scalar version, count may not exceed 64.
        out.turns |= static_cast<uint64_t>(kept & low) << i;
        out.open |= static_cast<uint64_t>(kept & ~low & ~high) << i;
    }
    return out;
}

using QuickFanVerdicts = FanVerdicts (*)(const FanBlock*, uint32_t, double, double, double, double,
                                         VertexId);

// The AVX2 version is compiled for its target by attribute, whatever the rest of the program is
// built for, so it may be called only after this check of the processor.
QuickFanVerdicts choose_quick_fan_verdicts() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? quick_fan_verdicts_avx2 : quick_fan_verdicts_scalar;
}
#else
using QuickFanVerdicts = FanVerdicts (*)(const FanBlock*, uint32_t, double, double, double, double,
                                         VertexId);
QuickFanVerdicts choose_quick_fan_verdicts() {
    return quick_fan_verdicts_scalar;
}
#endif

// Set during this file's dynamic initialization. Code that runs in another file's static
// initializers may find it still null and must not call the quick tests; the same holds for the
// other two kernels.
const QuickFanVerdicts quick_fan_verdicts_kernel = choose_quick_fan_verdicts();

// The bound of fan_turns for one move.
double move_bound(float reach, double dx, double dy, double dz) {
    // The sum of absolute parts is at least the length of the step. With r the longest side at the
    // vertex, h is at most r^2 and the opposite side at most 2r, so g times the step is at most
    // 2r|d|, which is no more than r^2 + |d|^2. The bound scales with that size. For reach 4 and a
    // step of (1, -2, 0), spread is 3 and the bound is 13 times kFanSlack.
    const double spread = std::fabs(dx) + std::fabs(dy) + std::fabs(dz);
    return kFanSlack * (static_cast<double>(reach) + spread * spread);
}

FanVerdicts quick_fan_moves_scalar(const FanBlock* entries, uint32_t count, float reach,
                                   const Vec3& p, const Vec3* targets, const VertexId* skips,
                                   uint32_t moves) {
    // Here the bits stand for moves, not faces: bit j says that some face of the fan turns, or
    // stays open, under move j. Both bits of a move can be set, by different faces.
    FanVerdicts out{0, 0};
    for (uint32_t j = 0; j < moves; ++j) {
        const double dx = targets[j].x - p.x;
        const double dy = targets[j].y - p.y;
        const double dz = targets[j].z - p.z;
        const double bound = move_bound(reach, dx, dy, dz);
        // A verdict word holds 64 faces, so longer fans are taken in pieces: 70 entries go as 64
        // and 6. Each piece starts at a whole block because 64 is a multiple of the lane count.
        for (uint32_t i = 0; i < count; i += 64) {
            const uint32_t n = count - i < 64 ? count - i : 64;
            const FanVerdicts v =
                quick_fan_verdicts_scalar(entries + i / kFanLanes, n, dx, dy, dz, bound, skips[j]);
            out.turns |= static_cast<uint64_t>(v.turns != 0) << j;
            out.open |= static_cast<uint64_t>(v.open != 0) << j;
        }
    }
    return out;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight moves at a time against each entry in turn, in single precision; each move's step and
// bound are found in double precision as for one move.
__attribute__((target("avx2"))) FanVerdicts quick_fan_moves_avx2(const FanBlock* entries,
                                                                 uint32_t count, float reach,
                                                                 const Vec3& p, const Vec3* targets,
                                                                 const VertexId* skips,
                                                                 uint32_t moves) {
    // Negative zero has only the sign bit set, so the andnot operations below clear that bit and
    // yield absolute values, as std::fabs does.
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d slack = _mm256_set1_pd(kFanSlack);
    const __m256d reach4 = _mm256_set1_pd(static_cast<double>(reach));
    const __m256d px = _mm256_set1_pd(p.x);
    const __m256d py = _mm256_set1_pd(p.y);
    const __m256d pz = _mm256_set1_pd(p.z);
    FanVerdicts out{0, 0};
    for (uint32_t j = 0; j < moves; j += 8) {
        // Lanes past the end repeat the last move; their verdicts are dropped.
        const uint32_t left = moves - j;
        uint32_t m[8];
        // With moves = 11, the second round has left = 3 and takes the moves 8, 9, 10 and then 10
        // five more times. The repeats keep the loads of targets and skips inside their arrays.
        for (uint32_t l = 0; l < 8; ++l) m[l] = l < left ? j + l : moves - 1;
        __m128 fx[2];
        __m128 fy[2];
        __m128 fz[2];
        __m128 fb[2];
        for (int half = 0; half < 2; ++half) {
            const Vec3& a = targets[m[4 * half]];
            const Vec3& b = targets[m[4 * half + 1]];
            const Vec3& c = targets[m[4 * half + 2]];
            const Vec3& d = targets[m[4 * half + 3]];
            // The set intrinsics list the highest lane first, so a, the first move of this half,
            // ends up in lane 0 and the verdict bits follow the order of the moves.
            const __m256d dx = _mm256_sub_pd(_mm256_set_pd(d.x, c.x, b.x, a.x), px);
            const __m256d dy = _mm256_sub_pd(_mm256_set_pd(d.y, c.y, b.y, a.y), py);
            const __m256d dz = _mm256_sub_pd(_mm256_set_pd(d.z, c.z, b.z, a.z), pz);
            const __m256d spread =
                _mm256_add_pd(_mm256_add_pd(_mm256_andnot_pd(sign, dx), _mm256_andnot_pd(sign, dy)),
                              _mm256_andnot_pd(sign, dz));
            // The same expression as move_bound, worked out in double for four moves; only the
            // finished bound is narrowed and widened for the single-precision test.
            fb[half] = float_bound_x4(
                _mm256_mul_pd(slack, _mm256_add_pd(reach4, _mm256_mul_pd(spread, spread))));
            fx[half] = _mm256_cvtpd_ps(dx);
            fy[half] = _mm256_cvtpd_ps(dy);
            fz[half] = _mm256_cvtpd_ps(dz);
        }
        const __m256 step_x = _mm256_set_m128(fx[1], fx[0]);
        const __m256 step_y = _mm256_set_m128(fy[1], fy[0]);
        const __m256 step_z = _mm256_set_m128(fz[1], fz[0]);
        const __m256 above = _mm256_set_m128(fb[1], fb[0]);
        // Flipping the sign bit negates the bound, infinity included: nothing lies below minus
        // infinity, so an infinite bound lets no move count as turning.
        const __m256 below = _mm256_xor_ps(above, _mm256_set1_ps(-0.0f));
        const __m256i skipped =
            _mm256_setr_epi32(skips[m[0]], skips[m[1]], skips[m[2]], skips[m[3]], skips[m[4]],
                              skips[m[5]], skips[m[6]], skips[m[7]]);
        unsigned turns = 0;
        unsigned open = 0;
        // The number of entries has no limit of 64 here, since each entry only adds to the bits of
        // the eight moves. The same reach and position serve them all, because every entry belongs
        // to the one vertex.
        for (uint32_t i = 0; i < count; ++i) {
            const FanBlock& b = entries[i / kFanLanes];
            const uint32_t l = i % kFanLanes;
            const __m256 value = _mm256_add_ps(
                _mm256_broadcast_ss(&b.h[l]),
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_broadcast_ss(&b.g0[l]), step_x),
                                            _mm256_mul_ps(_mm256_broadcast_ss(&b.g1[l]), step_y)),
                              _mm256_mul_ps(_mm256_broadcast_ss(&b.g2[l]), step_z)));
            const auto low =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(value, below, _CMP_LT_OQ)));
            const auto high =
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(value, above, _CMP_GT_OQ)));
            const auto collapses = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(
                _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_set1_epi32(b.other0[l]), skipped),
                                _mm256_cmpeq_epi32(_mm256_set1_epi32(b.other1[l]), skipped)))));
            turns |= low & ~collapses;
            open |= ~low & ~high & ~collapses;
        }
        // The complements in `open` also set bits above the eight lanes. This mask clears those
        // together with the lanes that repeat the last move, before the shift would carry them
        // into other moves' bits.
        const unsigned lanes = left >= 8 ? 0xFFu : (1u << left) - 1;
        out.turns |= static_cast<uint64_t>(turns & lanes) << j;
        out.open |= static_cast<uint64_t>(open & lanes) << j;
    }
    return out;
}

using QuickFanMoves = FanVerdicts (*)(const FanBlock*, uint32_t, float, const Vec3&, const Vec3*,
                                      const VertexId*, uint32_t);

QuickFanMoves choose_quick_fan_moves() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? quick_fan_moves_avx2 : quick_fan_moves_scalar;
}
#else
using QuickFanMoves = FanVerdicts (*)(const FanBlock*, uint32_t, float, const Vec3&, const Vec3*,
                                      const VertexId*, uint32_t);
QuickFanMoves choose_quick_fan_moves() {
    return quick_fan_moves_scalar;
}
#endif

const QuickFanMoves quick_fan_moves_kernel = choose_quick_fan_moves();

}  // namespace

// Takes one move against up to 64 entries, with a bound found by the caller as in move_bound. An
// empty fan gives two zero words. The caller splits longer fans at multiples of kFanLanes, since
// `entries` must point to the start of a block.
FanVerdicts quick_fan_verdicts(const FanBlock* entries, uint32_t count, double dx, double dy,
                               double dz, double bound, VertexId skip) {
    return quick_fan_verdicts_kernel(entries, count, dx, dy, dz, bound, skip);
}

// Takes up to 64 moves of one vertex against its whole fan. `reach` must be at least that of every
// entry, or a face near the limit could be settled by rounding error; `p` must be the position the
// entries were made from.
FanVerdicts quick_fan_moves(const FanBlock* entries, uint32_t count, float reach, const Vec3& p,
                            const Vec3* targets, const VertexId* skips, uint32_t moves) {
    return quick_fan_moves_kernel(entries, count, reach, p, targets, skips, moves);
}

namespace {}  // namespace

// Makes one entry per corner, each describing what happens to the face when that corner alone
// moves. For corners (0,0,0), (1,0,0), (0,1,0) and n = (0,0,1), h is 1 and corner 0 gets g =
// (1,-1,0) x (0,0,1) = (-1,-1,0): moving it towards the far side lowers the value, which reaches
// zero on that side's line.
FaceFanEntries make_fan_entries(FaceId face, const VertexId c[3], const Vec3 p[3], const Vec3& n) {
    FaceFanEntries out;
    const Vec3 side[3] = {p[1] - p[2], p[2] - p[0], p[0] - p[1]};  // side k is opposite corner k
    // One h serves all three entries, because before any move the face is the same whichever
    // corner is about to be moved. It is twice the face's area when n is the unit normal of these
    // corners.
    const auto h = static_cast<float>(n.dot(side[1].cross(side[2])));
    double squared[3];
    for (int k = 0; k < 3; ++k) squared[k] = side[k].dot(side[k]);
    for (int k = 0; k < 3; ++k) {
        FanEntry& e = out.at[k];
        e.face = face;
        e.slot = k;
        // The other two corners in the face's own winding order. matches uses that order in its
        // key, so it must not be swapped.
        e.other[0] = c[(k + 1) % 3];
        e.other[1] = c[(k + 2) % 3];
        // Moving corner k by d changes the unscaled normal by d x side[k]; dotted with n, that
        // equals d dotted with side[k] x n. Reversing either cross product would flip the sign of
        // the change.
        const Vec3 g = side[k].cross(n);
        e.g[0] = static_cast<float>(g.x);
        e.g[1] = static_cast<float>(g.y);
        e.g[2] = static_cast<float>(g.z);
        e.h = h;
        // The sides from corner k are the two not opposite it.
        out.reach[k] = rounded_up(std::max(squared[(k + 1) % 3], squared[(k + 2) % 3]));
    }
    return out;
}

namespace {

// make_fan_entries, written where the entries go.
void write_fan_entries(FaceId face, const VertexId c[3], const Vec3 p[3], const Vec3& n,
                       const FanLane at[3], float reach[3]) {
    // The reaches go to a separate array because a fan keeps one reach for all its entries, and
    // the caller has to fold them in by maximum.
    const FaceFanEntries made = make_fan_entries(face, c, p, n);
    for (int k = 0; k < 3; ++k) {
        put_fan_entry(at[k], made.at[k]);
        reach[k] = made.reach[k];
    }
}

}  // namespace

namespace {

void make_fans_entries_scalar(const FanFace* faces, size_t count, Vec3* normals,
                              const FanLane* dest, float* reach) {
    for (size_t i = 0; i < count; ++i) {
        const FanFace& f = faces[i];
        // The normal is taken from the corners given, not from the model, and handed back so that
        // the caller can test with it. Face i uses the three destinations and reaches that start
        // at 3 * i, one per corner.
        normals[i] = Plane::from_points(f.corner[0], f.corner[1], f.corner[2]).normal();
        write_fan_entries(f.face, f.id, f.corner, normals[i], dest + 3 * i, reach + 3 * i);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Four vectors at once, one register per coordinate, so that each lane belongs to one face.
struct Vec3x4 {
    __m256d x;
    __m256d y;
    __m256d z;
};

__attribute__((target("avx"))) inline Vec3x4 minus(const Vec3x4& a, const Vec3x4& b) {
    return {_mm256_sub_pd(a.x, b.x), _mm256_sub_pd(a.y, b.y), _mm256_sub_pd(a.z, b.z)};
}

// As Vec3::cross and Vec3::dot, lane by lane.
__attribute__((target("avx"))) inline Vec3x4 cross(const Vec3x4& a, const Vec3x4& b) {
    // Kept as separate products and a difference, in the scalar version's order. A fused
    // multiply-add would round once instead of twice and could change the last bits that matches
    // compares.
    return {_mm256_sub_pd(_mm256_mul_pd(a.y, b.z), _mm256_mul_pd(a.z, b.y)),
            _mm256_sub_pd(_mm256_mul_pd(a.z, b.x), _mm256_mul_pd(a.x, b.z)),
            _mm256_sub_pd(_mm256_mul_pd(a.x, b.y), _mm256_mul_pd(a.y, b.x))};
}

__attribute__((target("avx"))) inline __m256d dot(const Vec3x4& a, const Vec3x4& b) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a.x, b.x), _mm256_mul_pd(a.y, b.y)),
                         _mm256_mul_pd(a.z, b.z));
}

// rounded_up, lane by lane.
__attribute__((target("avx"))) inline __m128 rounded_up_x4(__m256d squared) {
    // Both comparisons are ordered, so a NaN lane fails and takes infinity in the blend, like a
    // lane outside the range.
    const __m256d held =
        _mm256_and_pd(_mm256_cmp_pd(squared, _mm256_set1_pd(kLeastReach), _CMP_GE_OQ),
                      _mm256_cmp_pd(squared, _mm256_set1_pd(kMostReach), _CMP_LE_OQ));
    const __m128 up = _mm_mul_ps(_mm256_cvtpd_ps(squared), _mm_set1_ps(kRoundUp));
    return _mm_blendv_ps(_mm_set1_ps(std::numeric_limits<float>::infinity()), up,
                         narrow_mask(held));
}

// std::max(a, b), lane by lane: b where a < b, else a.
__attribute__((target("avx"))) inline __m256d larger(__m256d a, __m256d b) {
    return _mm256_blendv_pd(a, b, _mm256_cmp_pd(a, b, _CMP_LT_OQ));
}

// Does the work of make_fans_entries_scalar for four faces at a time and must give the same bits.
// A change to the formulas in make_fan_entries or to the handling of normals has to be made here
// too.
__attribute__((target("avx"))) void make_fans_entries_avx(const FanFace* faces, size_t count,
                                                          Vec3* normals, const FanLane* dest,
                                                          float* reach) {
    for (size_t i = 0; i < count; i += 4) {
        // Lanes past the end take the last face again; their results are dropped.
        const size_t left = count - i;
        // With count = 5, the second round has left = 1 and all four lanes take face 4. No pointer
        // goes past the array, and the results of lanes 1 to 3 are not stored.
        const FanFace* f[4] = {faces + i, faces + (left > 1 ? i + 1 : count - 1),
                               faces + (left > 2 ? i + 2 : count - 1),
                               faces + (left > 3 ? i + 3 : count - 1)};
        Vec3x4 p[3];
        for (int k = 0; k < 3; ++k) {
            p[k].x = _mm256_set_pd(f[3]->corner[k].x, f[2]->corner[k].x, f[1]->corner[k].x,
                                   f[0]->corner[k].x);
            p[k].y = _mm256_set_pd(f[3]->corner[k].y, f[2]->corner[k].y, f[1]->corner[k].y,
                                   f[0]->corner[k].y);
            p[k].z = _mm256_set_pd(f[3]->corner[k].z, f[2]->corner[k].z, f[1]->corner[k].z,
                                   f[0]->corner[k].z);
        }
        // The plane's normal as Plane::from_points finds it: left as it is where its squared
        // length is 1, 0 or not a number.
        Vec3x4 n = cross(minus(p[1], p[0]), minus(p[2], p[0]));
        const __m256d s = dot(n, n);
        const __m256d kept =
            _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(s, _mm256_set1_pd(1.0), _CMP_EQ_OQ),
                                      _mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_EQ_OQ)),
                         _mm256_cmp_pd(s, s, _CMP_UNORD_Q));
        const __m256d len = _mm256_sqrt_pd(s);
        // All lanes are divided, and those marked `kept` then get their old value back. A face
        // without area has s = 0, so its 0/0 is thrown away and its normal remains zero.
        n.x = _mm256_blendv_pd(_mm256_div_pd(n.x, len), n.x, kept);
        n.y = _mm256_blendv_pd(_mm256_div_pd(n.y, len), n.y, kept);
        n.z = _mm256_blendv_pd(_mm256_div_pd(n.z, len), n.z, kept);
        alignas(32) double nx[4];
        alignas(32) double ny[4];
        alignas(32) double nz[4];
        _mm256_store_pd(nx, n.x);
        _mm256_store_pd(ny, n.y);
        _mm256_store_pd(nz, n.z);

        // As make_fan_entries: side k is opposite corner k.
        const Vec3x4 side[3] = {minus(p[1], p[2]), minus(p[2], p[0]), minus(p[0], p[1])};
        const __m128 h = _mm256_cvtpd_ps(dot(n, cross(side[1], side[2])));
        __m256d squared[3];
        for (int k = 0; k < 3; ++k) squared[k] = dot(side[k], side[k]);
        alignas(16) float hs[4];
        _mm_store_ps(hs, h);
        alignas(16) float gs[3][3][4];  // per corner, g's three words for four faces
        alignas(16) float reaches[3][4];
        for (int k = 0; k < 3; ++k) {
            const Vec3x4 g = cross(side[k], n);
            _mm_store_ps(gs[k][0], _mm256_cvtpd_ps(g.x));
            _mm_store_ps(gs[k][1], _mm256_cvtpd_ps(g.y));
            _mm_store_ps(gs[k][2], _mm256_cvtpd_ps(g.z));
            // The arguments stand in the same order as in std::max of the scalar version, because
            // with a NaN among them the order decides which one is returned.
            _mm_store_ps(reaches[k], rounded_up_x4(larger(squared[kNextCorner[k]],
                                                          squared[kNextCorner[kNextCorner[k]]])));
        }
        const size_t lanes = left < 4 ? left : 4;
        // Stores go lane by lane because the three entries of a face belong to different vertices
        // and so to blocks anywhere in memory.
        for (size_t l = 0; l < lanes; ++l) {
            const FanFace& face = *f[l];
            normals[i + l] = {nx[l], ny[l], nz[l]};
            for (int k = 0; k < 3; ++k) {
                const FanLane& at = dest[3 * (i + l) + static_cast<size_t>(k)];
                // The entry's fields are written straight into its lane, without a FanEntry in
                // between. A field added to FanEntry or FanBlock must be stored here as well as in
                // put_fan_entry.
                FanBlock& b = *at.block;
                const uint32_t u = at.lane;
                b.face[u] = face.face;
                b.other0[u] = face.id[kNextCorner[k]];
                b.other1[u] = face.id[kNextCorner[kNextCorner[k]]];
                b.g0[u] = gs[k][0][l];
                b.g1[u] = gs[k][1][l];
                b.g2[u] = gs[k][2][l];
                b.h[u] = hs[l];
                b.slot[u] = k;
                reach[3 * (i + l) + static_cast<size_t>(k)] = reaches[k][l];
            }
        }
    }
}

using MakeFansEntries = void (*)(const FanFace*, size_t, Vec3*, const FanLane*, float*);

// Plain AVX is enough here, as this kernel does no 256-bit integer arithmetic; the quick tests
// compare vertex ids eight at a time and need AVX2.
MakeFansEntries choose_make_fans_entries() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? make_fans_entries_avx : make_fans_entries_scalar;
}
#else
using MakeFansEntries = void (*)(const FanFace*, size_t, Vec3*, const FanLane*, float*);
MakeFansEntries choose_make_fans_entries() {
    return make_fans_entries_scalar;
}
#endif

const MakeFansEntries make_fans_entries_kernel = choose_make_fans_entries();

}  // namespace

void make_fans_entries(const FanFace* faces, size_t count, Vec3* normals, const FanLane* dest,
                       float* reach) {
    make_fans_entries_kernel(faces, count, normals, dest, reach);
}

// Works in three passes over the whole model: count each vertex's entries, fill the blocks those
// counts lay out, then set up each fan's record. The first two run over faces and the last over
// vertices. The result does not depend on the number of threads.
void FaceFans::build(const Model& model, TaskPool* pool) {
    release();
    const int32_t n = model.vertex_slots();
    const FaceId faces = model.face_slots();
    fans_.resize(static_cast<size_t>(n));

    // A face is in the fan of each corner that it has once. Counted and filled face by face.
    // Threads share the counts; one thread alone needs no atomic steps, which would stall it.
    const bool shared = pool != nullptr && pool->threads() > 1;
    // A dead vertex gets no entries even if a live face still names it. The counting and filling
    // passes both ask this, and they must agree, or a fan would run over into the next one's
    // blocks.
    auto once = [&model](FaceId f, int k) {
        const VertexId c = model.corner(f, k);
        return c != model.corner(f, (k + 1) % 3) && c != model.corner(f, (k + 2) % 3) &&
               model.vertex_alive(c);
    };
    // Each vertex's count of entries, then where its blocks start.
    std::vector<uint32_t> start(static_cast<size_t>(n) + 1, 0);
    auto count = [&](int64_t b, int64_t e) {
        for (auto f = static_cast<FaceId>(b); f < e; ++f) {
            if (!model.face_alive(f)) continue;
            for (int k = 0; k < 3; ++k) {
                if (!once(f, k)) continue;
                // Counted one place further on, so that the running sum below can turn the counts
                // into starts within the same array.
                uint32_t& c = start[static_cast<size_t>(model.corner(f, k)) + 1];
                if (shared) {
                    // Relaxed order is enough: the threads only add to the counts, and the values
                    // are read after the pass is over.
                    std::atomic_ref(c).fetch_add(1, std::memory_order_relaxed);
                } else {
                    ++c;
                }
            }
        }
    };
    parallel_for(pool, faces, kFaceGrain, count);
    // On the right, start[v] is still a count while start[v - 1] is already a sum, so the loop has
    // to go upwards. Counts of 3, 9 and 0 need 1, 2 and 0 blocks and give the starts 0, 1, 3, 3;
    // the last one is the total.
    for (size_t v = 1; v < start.size(); ++v) start[v] = start[v - 1] + fan_blocks_for(start[v]);
    store_.resize(start.back());  // left unwritten until filled
    // The fill keeps each fan's next entry and reach in a small array of its own, which
    // stays in cache better than the fans' records.
    struct Filling {
        uint32_t at;
        float reach;
    };
    std::vector<Filling, LargeBufferAllocator<Filling>> filling(static_cast<size_t>(n));
    for (VertexId v = 0; v < n; ++v) filling[static_cast<size_t>(v)] = {0, 0.0f};
    auto fill = [&](int64_t b, int64_t e) {
        // A corner the face has more than once gets no entry; its entry is written aside.
        FanBlock aside;
        for (auto f = static_cast<FaceId>(b); f < e; ++f) {
            if (!model.face_alive(f)) continue;
            const MeshFace m = mesh_face(model, f);
            bool in_fan[3];
            FanLane at[3];
            for (int k = 0; k < 3; ++k) {
                in_fan[k] = once(f, k);
                // Each corner has its own lane in `aside`, so write_fan_entries can write all
                // three entries without asking which are wanted.
                at[k] = {&aside, static_cast<uint32_t>(k)};
                if (!in_fan[k]) continue;
                // Taking the next number reserves a lane for this face alone, so threads filling
                // the same fan never write the same lane. They may still share a block, each
                // writing its own lane.
                uint32_t& next = filling[static_cast<size_t>(m.c[k])].at;
                at[k] =
                    fan_lane(store_.data() + start[static_cast<size_t>(m.c[k])],
                             shared ? std::atomic_ref(next).fetch_add(1, std::memory_order_relaxed)
                                    : next++);
            }
            float reaches[3];
            write_fan_entries(f, m.c, m.p, m.n, at, reaches);
            for (int k = 0; k < 3; ++k) {
                if (!in_fan[k]) continue;
                Filling& into = filling[static_cast<size_t>(m.c[k])];
                const float reach = reaches[k];
                if (shared) {
                    // An atomic maximum: a failed exchange reloads `seen`, and the loop ends once
                    // the stored reach is at least this one. If it holds 2 and two threads bring 3
                    // and 5, it ends at 5 in either order.
                    float seen = std::atomic_ref(into.reach).load(std::memory_order_relaxed);
                    while (seen < reach &&
                           !std::atomic_ref(into.reach)
                                .compare_exchange_weak(seen, reach, std::memory_order_relaxed)) {
                    }
                } else {
                    into.reach = std::max(into.reach, reach);
                }
            }
        }
    };
    parallel_for(pool, faces, kFaceGrain, fill);
    // Threads fill a fan in no set order: each is put in face order, as a walk over the faces
    // would fill it.
    parallel_for(pool, n, kVertexGrain, [&](int64_t b, int64_t e) {
        std::vector<FanEntry> sorted;
        for (int64_t v = b; v < e; ++v) {
            Fan& fan = fans_[static_cast<size_t>(v)];
            // Set for dead vertices' slots too, whose fans simply have no entries.
            fan.position = model.position(static_cast<VertexId>(v));
            // The fan points into store_, which therefore must not be resized while fans are in
            // use. `owned` is not set, so reset_fan and clear_fan do not hand this memory to the
            // arena.
            fan.entries = store_.data() + start[static_cast<size_t>(v)];
            fan.room =
                (start[static_cast<size_t>(v) + 1] - start[static_cast<size_t>(v)]) * kFanLanes;
            fan.count = filling[static_cast<size_t>(v)].at;
            fan.reach = filling[static_cast<size_t>(v)].reach;
            // A single thread has already filled the fan in face order. No two entries tie, since
            // a face is in a fan once at most. The entries are copied out first because each is
            // spread over the arrays of its block.
            if (shared && fan.count > 1) {
                sorted.resize(fan.count);
                for (uint32_t i = 0; i < fan.count; ++i) sorted[i] = fan_entry(fan.entries, i);
                std::sort(sorted.begin(), sorted.end(),
                          [](const FanEntry& x, const FanEntry& y) { return x.face < y.face; });
                for (uint32_t i = 0; i < fan.count; ++i)
                    put_fan_entry(fan_lane(fan.entries, i), sorted[i]);
            }
        }
    });
}

// Swapping with empty containers gives their memory back, which clear would keep. The fans go
// first, as those that own blocks point into the arena reset at the end.
void FaceFans::release() {
    decltype(fans_)().swap(fans_);
    decltype(store_)().swap(store_);
    arena_.reset();
}

// Makes v's fan ready to be written anew with `count` entries and returns its first block. Old
// entries are not carried over when it grows, and the position is left alone. The caller must then
// fill every one of the `count` lanes and raise the reach to cover them.
FanBlock* FaceFans::reset_fan(VertexId v, uint32_t count) {
    Fan& fan = fans_[static_cast<size_t>(v)];
    if (count > fan.room) {
        // Sizes are one block times a power of two: 20 entries need 3 blocks, get 4, and have room
        // for 32. Later resets up to that size reuse the same memory.
        size_t bytes = sizeof(FanBlock);
        while (bytes < size_t{fan_blocks_for(count)} * sizeof(FanBlock)) bytes *= 2;
        auto* fresh = static_cast<FanBlock*>(arena_.allocate(bytes));
        // Room is always a whole number of blocks, so this gives back exactly the size that was
        // allocated. Blocks within store_ are not owned and are merely abandoned until release.
        if (fan.owned) arena_.release(fan.entries, size_t{fan.room} / kFanLanes * sizeof(FanBlock));
        fan.entries = fresh;
        fan.room = static_cast<uint32_t>(bytes / sizeof(FanBlock)) * kFanLanes;
        fan.owned = true;
    }
    fan.count = count;
    // Zero covers no entry: until the reach is raised, the bound would be too small and rounding
    // could settle faces that belong among the open ones.
    fan.reach = 0.0f;
    return fan.entries;
}

void FaceFans::clear_fan(VertexId v) {
    Fan& fan = fans_[static_cast<size_t>(v)];
    if (fan.owned) arena_.release(fan.entries, size_t{fan.room} / kFanLanes * sizeof(FanBlock));
    // Only the position survives. The fan no longer points to any blocks, so a later reset_fan
    // with entries to hold allocates afresh.
    fan = Fan{fan.position};
}

// Returns the lane of `face` in v's fan, or a null block when it is not there. The lane stays
// valid only until the fan is reset, cleared or has an entry removed.
FanLane FaceFans::find(VertexId v, FaceId face) {
    // Eight faces at a time; a face is in a fan once at most.
    Fan& fan = fans_[static_cast<size_t>(v)];
    for (uint32_t i = 0; i < fan.count; i += kFanLanes) {
        FanBlock& b = fan.entries[i / kFanLanes];
#if defined(__x86_64__) && defined(__GNUC__)
        const __m128i wanted = _mm_set1_epi32(face);
        const auto low = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(
            _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.face)), wanted))));
        const auto high = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.face + 4)), wanted))));
        // Lanes 0 to 3 give the low four bits and lanes 4 to 7 the next four, so the lowest set
        // bit is the lane's number, as in the plain loop.
        unsigned found = low | high << 4;
#else
        unsigned found = 0;
        for (uint32_t l = 0; l < kFanLanes; ++l)
            found |= static_cast<unsigned>(b.face[l] == face) << l;
#endif
        const uint32_t left = fan.count - i;
        // Lanes past the end can still hold a face that was removed earlier. With count = 10, the
        // second block has left = 2, and the mask 0b11 hides the rest.
        if (left < kFanLanes) found &= (1u << left) - 1;
        if (found != 0) return {&b, static_cast<uint32_t>(std::countr_zero(found))};
    }
    return {nullptr, 0};
}

// Fills the gap with the last entry, so the fan stays dense but loses its face order. A face that
// is not in the fan changes nothing. The reach is not lowered: it may then exceed what the
// remaining faces need, which only widens the bound.
void FaceFans::remove(VertexId v, FaceId face) {
    const FanLane at = find(v, face);
    if (at.block == nullptr) return;
    Fan& fan = fans_[static_cast<size_t>(v)];
    // Of 5 entries with the face in lane 1, the count becomes 4 and entry 4 moves to lane 1. If
    // the face was the last entry itself, dropping the count is all that is needed.
    const uint32_t last = --fan.count;
    const FanLane end = fan_lane(fan.entries, last);
    if (end.block != at.block || end.lane != at.lane)
        put_fan_entry(at, fan_entry(fan.entries, last));
}

// Checks every vertex slot against entries made from the mesh, which must be settled first. The
// order of entries is ignored, because remove changes it.
bool FaceFans::matches(const Model& model) const {
    if (fans_.size() != static_cast<size_t>(model.vertex_slots())) return false;
    auto key = [](const FanEntry& e) { return std::tuple(e.face, e.other[0], e.other[1]); };
    // Compares the bytes, so 0.0 and -0.0 differ while a NaN equals its own copy; the == operator
    // would say the opposite in both cases.
    auto same_bits = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    std::vector<FanEntry> want;
    std::vector<FanEntry> have;
    for (VertexId v = 0; v < model.vertex_slots(); ++v) {
        want.clear();
        float reach = 0.0f;
        // For a dead vertex `want` stays empty, so a fan that still has entries there fails the
        // size check.
        if (model.vertex_alive(v))
            for_each_fan_face(model, v, [&](FaceId f, int slot) {
                const FaceFanEntries entries = entries_of(model, f);
                want.push_back(entries.at[slot]);
                reach = std::max(reach, entries.reach[slot]);
            });
        const Fan& fan = fans_[static_cast<size_t>(v)];
        // The kept reach may be larger than the faces now need, after a removal for example, but
        // never smaller. The negated form also rejects a NaN reach.
        if (!(reach <= fan.reach)) return false;
        if (model.vertex_alive(v) &&
            std::memcmp(&fan.position, &model.position(v), sizeof(Vec3)) != 0)
            return false;
        have.clear();
        for (uint32_t i = 0; i < fan.count; ++i) have.push_back(fan_entry(fan.entries, i));
        if (have.size() != want.size()) return false;
        const auto by_key = [&](const FanEntry& a, const FanEntry& b) { return key(a) < key(b); };
        // Both lists are sorted by the same key, so equal sets line up index by index and one pass
        // is enough to compare them.
        std::sort(want.begin(), want.end(), by_key);
        std::sort(have.begin(), have.end(), by_key);
        for (size_t i = 0; i < want.size(); ++i) {
            const FanEntry& a = want[i];
            const FanEntry& b = have[i];
            if (key(a) != key(b) || a.slot != b.slot || !same_bits(a.h, b.h)) return false;
            for (int k = 0; k < 3; ++k)
                if (!same_bits(a.g[k], b.g[k])) return false;
        }
    }
    return true;
}

}  // namespace trivane
