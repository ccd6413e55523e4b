// For each vertex, the live faces it is a corner of, each kept with what is needed to tell at
// once whether moving the vertex would turn the face over.
//
// A face with corners p, b, c (in its own cyclic order, p the vertex) turns over when p moves
// to t if its plane normal n and the normal through t, b and c point away from each other: the
// sign of n . ((b - t) x (c - t)) = h + g . (t - p), with h = n . (b' x c') and
// g = (b' - c') x n for b' = b - p, c' = c - p. An entry keeps g and h in single precision, and
// each fan one bound on its corners' squared distance from its vertex, so the test is a few
// products and fetches neither the face nor its corners. The answer that counts is the full
// computation's over the corners (two planes through the points, a dot product); where the
// quick value is too close to zero for its sign to be certain to agree with it, the caller
// computes it in full.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AdjPrims.h"
#include "fetch.h"
#include "geometry.h"
#include "large_blocks.h"
#include "tasks.h"

namespace trivane {

// One entry: the face, its corners after the vertex in its order, g, h, and the vertex's
// corner in the face.
struct FanEntry {
    FaceId face;
    VertexId other[2];  // the corners after the vertex, in the face's order
    float g[3];
    float h;
    int32_t slot;  // the vertex's corner in the face
};
static_assert(sizeof(FanEntry) == 32);

// A fan stores its entries eight to a block, each field of the eight in an array of its own, so
// that the quick test and the search for a face read a field of eight entries in one load. The
// fields the test reads fill the first three cache lines, the face and the slot the fourth.
// Entry i of a fan is lane i % 8 of its block i / 8; the lanes after a fan's last entry may
// hold anything. Left unset when made, so that a large fan store costs nothing until it is
// filled.
inline constexpr uint32_t kFanLanes = 8;
struct alignas(64) FanBlock {
    VertexId other0[kFanLanes];
    VertexId other1[kFanLanes];
    float h[kFanLanes];
    float g0[kFanLanes];
    float g1[kFanLanes];
    float g2[kFanLanes];
    FaceId face[kFanLanes];
    int32_t slot[kFanLanes];
};
static_assert(sizeof(FanBlock) == 256);

inline uint32_t fan_blocks_for(uint32_t entries) {
    return (entries + kFanLanes - 1) / kFanLanes;
}

// Where one entry lives: its block and lane.
struct FanLane {
    FanBlock* block;
    uint32_t lane;
};
inline FanLane fan_lane(FanBlock* blocks, uint32_t i) {
    return {blocks + i / kFanLanes, i % kFanLanes};
}

inline FanEntry fan_entry(const FanBlock* blocks, uint32_t i) {
    const FanBlock& b = blocks[i / kFanLanes];
    const uint32_t l = i % kFanLanes;
    return {b.face[l], {b.other0[l], b.other1[l]}, {b.g0[l], b.g1[l], b.g2[l]}, b.h[l], b.slot[l]};
}

inline void put_fan_entry(const FanLane& at, const FanEntry& e) {
    FanBlock& b = *at.block;
    const uint32_t l = at.lane;
    b.face[l] = e.face;
    b.other0[l] = e.other[0];
    b.other1[l] = e.other[1];
    b.g0[l] = e.g[0];
    b.g1[l] = e.g[1];
    b.g2[l] = e.g[2];
    b.h[l] = e.h;
    b.slot[l] = e.slot;
}

// A face's entries for each of its corners: ids c, positions p, in the face's order, and its
// plane normal n. h, twice the area against the normal, is one value for all three; g of
// corner k is the opposite side crossed with n. reach[k] is at least the squared distance from
// corner k to the two others; infinite where g and h may not hold their values to single
// precision, which sends every test of the fan to the full one.
struct FaceFanEntries {
    FanEntry at[3];
    float reach[3];
};
FaceFanEntries make_fan_entries(FaceId face, const VertexId c[3], const Vec3 p[3], const Vec3& n);

// The corner after corner k of a face, in the face's order.
inline constexpr int kNextCorner[3] = {1, 2, 0};

// A face about to get its entries: its id, and its corners' ids and positions in its order.
struct FanFace {
    Vec3 corner[3];
    VertexId id[3];
    FaceId face;
};

// For each of `count` faces, the normal of the plane through its corners as Plane::from_points
// finds it, written to normals[i], and make_fan_entries of the face with that normal: its entry
// for corner k written to dest[3 i + k] and its reach to reach[3 i + k]. Four faces to a vector
// where the processor has AVX, each value from the same operations in the same order as one
// face at a time.
void make_fans_entries(const FanFace* faces, size_t count, Vec3* normals, const FanLane* dest,
                       float* reach);

// Where the quick value h + g . (t - p) is within this share of reach + |t - p|_1^2 of zero, its
// sign may differ from the full computation's and the full one decides. That sum is at least a
// quarter of the square of the largest distance between the moved corner and the others; the
// rounding of g and h to single precision stays below an eighth of the share, that of the full
// computation far below.
//
// Where the machine computes the quick value itself in single precision, the bound is twice
// as wide. |h| is at most reach and |g| at most twice its root, so the products and sums add
// |h| + sum |g_i| |d_i| <= 2 (reach + |d|_1^2) times at most five roundings of 2^-24 each:
// below five-eighths of one share, which with the eighth above stays within the wider bound.
// Either way the full computation decides every face near the bound, so the answer does not
// depend on how the quick value was found.
inline constexpr double kFanSlack = 0x1p-20;

// The quick test of the first `count` (at most 64) entries of a fan for a move by (dx, dy, dz):
// bit i of `turns` is set when entry i's face turns over for certain, of `open` when the full
// test must decide; a face with `skip` among its corners collapses and is in neither.
struct FanVerdicts {
    uint64_t turns;
    uint64_t open;
};
FanVerdicts quick_fan_verdicts(const FanBlock* entries, uint32_t count, double dx, double dy,
                               double dz, double bound, VertexId skip);

// The quick test of one fan for up to 64 moves of its vertex from p, move j to targets[j] with
// the faces that hold skips[j] left out: bit j of `turns` when a face turns over for certain,
// of `open` when the full test must decide for a face.
FanVerdicts quick_fan_moves(const FanBlock* entries, uint32_t count, float reach, const Vec3& p,
                            const Vec3* targets, const VertexId* skips, uint32_t moves);

// Whether moving the fan's vertex from p to t turns over one of its faces that does not have
// `skip` as a corner. `exact(entry)` gives the full answer for the face of an entry the quick
// test leaves open.
template <class Exact>
bool fan_turns(const FanBlock* entries, uint32_t count, float reach, const Vec3& p, const Vec3& t,
               VertexId skip, Exact&& exact) {
    const double dx = t.x - p.x;
    const double dy = t.y - p.y;
    const double dz = t.z - p.z;
    const double spread = std::fabs(dx) + std::fabs(dy) + std::fabs(dz);
    const double bound = kFanSlack * (static_cast<double>(reach) + spread * spread);
    // The first 64 entries at once; later ones are tested one by one.
    const uint32_t quick = count < 64 ? count : 64;
    const FanVerdicts verdicts = quick_fan_verdicts(entries, quick, dx, dy, dz, bound, skip);
    if (verdicts.turns != 0) return true;
    for (uint64_t open = verdicts.open; open != 0; open &= open - 1)
        if (exact(fan_entry(entries, static_cast<uint32_t>(std::countr_zero(open))))) return true;
    for (uint32_t i = quick; i < count; ++i) {
        const FanEntry e = fan_entry(entries, i);
        if (e.other[0] == skip || e.other[1] == skip) continue;
        const double value = static_cast<double>(e.h) +
                             (static_cast<double>(e.g[0]) * dx + static_cast<double>(e.g[1]) * dy +
                              static_cast<double>(e.g[2]) * dz);
        if (value < -bound) return true;
        if (!(value > bound) && exact(e)) return true;
    }
    return false;
}

// fan_turns for up to 64 moves of the fan's vertex at once: bit j of the answer is what
// fan_turns would say of move j. `exact(j, entry)` gives the full answer for an entry's face
// and move j.
template <class Exact>
uint64_t fan_turns_for_moves(const FanBlock* entries, uint32_t count, float reach, const Vec3& p,
                             const Vec3* targets, const VertexId* skips, uint32_t moves,
                             Exact&& exact) {
    const FanVerdicts verdicts = quick_fan_moves(entries, count, reach, p, targets, skips, moves);
    uint64_t turns = verdicts.turns;
    for (uint64_t open = verdicts.open & ~turns; open != 0; open &= open - 1) {
        const auto j = static_cast<uint32_t>(std::countr_zero(open));
        if (fan_turns(entries, count, reach, p, targets[j], skips[j],
                      [&](const FanEntry& e) { return exact(j, e); }))
            turns |= uint64_t{1} << j;
    }
    return turns;
}

// The fans of all vertices of one model. A fan built at once lives in one shared block; one
// that is rebuilt and outgrows its room moves to the arena.
class FaceFans {
  public:
    // With the vertex's position, which every test of the fan reads with it: one cache line.
    struct alignas(64) Fan {
        Vec3 position;
        FanBlock* entries = nullptr;
        uint32_t count = 0;
        uint32_t room = 0;   // entries, eight to a block
        float reach = 0.0f;  // at least each other corner's squared distance from the vertex
        bool owned = false;  // the block came from the arena
    };

    // Every live vertex's fan from the mesh as it stands; the faces' planes must be set.
    void build(const Model& model, TaskPool* pool);
    void release();

    const Fan& fan(VertexId v) const { return fans_[static_cast<size_t>(v)]; }
    void prefetch_fan(VertexId v) const { hint_line(&fans_[static_cast<size_t>(v)]); }
    void fetch_fan(VertexId v) const { fetch_line(&fans_[static_cast<size_t>(v)]); }
    // The vertices' positions, as the model had them when the fans were built and as place()
    // has moved them since.
    Model::PositionView positions() const {
        if (fans_.empty()) return {};
        return {&fans_.front().position, sizeof(Fan)};
    }
    void place(VertexId v, const Vec3& p) { fans_[static_cast<size_t>(v)].position = p; }
    // A hint for every cache line the fan's entries lie on.
    void prefetch_entries(VertexId v) const {
        const Fan& f = fans_[static_cast<size_t>(v)];
        const char* start = reinterpret_cast<const char*>(f.entries);
        const char* end = reinterpret_cast<const char*>(f.entries + fan_blocks_for(f.count));
        for (const char* line = start; line < end; line += 64) hint_line(line);
    }

    // Empties v's fan and makes room for `count` entries, which the caller then writes (with
    // the fan's reach).
    FanBlock* reset_fan(VertexId v, uint32_t count);
    float& reach(VertexId v) { return fans_[static_cast<size_t>(v)].reach; }
    void clear_fan(VertexId v);
    // Where the entry of `face` in v's fan lies; a null block when there is none.
    FanLane find(VertexId v, FaceId face);
    // Takes the face's entry out of v's fan, if it has one.
    void remove(VertexId v, FaceId face);

    // Whether each live vertex's fan holds exactly the live faces it is a corner of once, with
    // their next corners and the values they have now, within its reach, and the vertex's
    // position: for tests of the upkeep.
    bool matches(const Model& model) const;

  private:
    std::vector<Fan, LargeBlockAllocator<Fan>> fans_;
    std::vector<FanBlock, LargeBufferAllocator<FanBlock>> store_;
    ListArena arena_{kLargeBlockBytes};
};

}  // namespace trivane
