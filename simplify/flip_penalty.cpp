#include "flip_penalty.h"

#include <algorithm>

#include "check.h"
#include "fetch.h"

namespace trivane {

namespace {

constexpr int64_t kVertexGrain = 2048;

// Whether a face around `around` that keeps its area turns over when its corners among v0 and
// v1 move to the target. Each face is taken through its own edge leaving `around`; faces with
// two or more moving corners collapse and are skipped.
bool walk_around(Model& model, VertexId around, VertexId v0, VertexId v1, const Vec3& target) {
    for (const EdgeId e : model.edge_uses(around)) {
        for (const FaceId f : model.face_uses(e)) {
            if (model.face_edge(f, 0) != e && model.face_edge(f, 1) != e &&
                model.face_edge(f, 2) != e)
                continue;
            Vec3 p[3];
            int moved = 0;
            for (int k = 0; k < 3; ++k) {
                const VertexId corner = model.corner(f, k);
                if (corner == v0 || corner == v1) {
                    p[k] = target;
                    moved += 1;
                } else {
                    p[k] = model.position(corner);
                }
            }
            if (moved >= 2) continue;  // the face collapses
            const Plane after = Plane::from_points(p[0], p[1], p[2]);
            if (model.plane_is_unset(f)) model.recompute_live_plane(f);
            if (turns_over(model.normal(f), after)) return true;
        }
    }
    return false;
}

}  // namespace

// Only whether such a face exists counts, so the faces may come in any order and more than
// once, and the walk ends at the first turned one.
bool walk_finds_turn(Model& model, VertexId v0, VertexId v1, const Vec3& target) {
    return walk_around(model, v0, v0, v1, target) || walk_around(model, v1, v0, v1, target);
}

// Each vertex tests its own faces against the targets of its pairs, in its list's order: a pair
// is turned down when the faces of either end turn.
void FlipPenalty::test_setup_candidates(const Model& model, const SetupCandidates& candidates,
                                        uint8_t* down, TaskPool* pool) {
    const int32_t count = candidates.count;
    const Candidate* by_pair = candidates.by_pair;
    const PairLists& pairs_of = candidates.pairs_of;
    // One flag per end, each written by its own vertex's task: v0's in `down` (which comes
    // zeroed), v1's aside.
    uint8_t* turns_at_v0 = down;
    std::vector<uint8_t> turns_at_v1(static_cast<size_t>(count), 0);
    parallel_for(pool, model.vertex_slots(), kVertexGrain, [&](int64_t b, int64_t e) {
        // A vertex's candidates lie all over their array: they are read a few vertices ahead so
        // that their misses overlap.
        constexpr int64_t kAhead = 6;
        auto fetch_candidates_of = [&](int64_t w) {
            for (const int32_t p : pairs_of[static_cast<VertexId>(w)])
                if (p < count) fetch_line(&by_pair[p]);
        };
        for (int64_t w = b; w < std::min<int64_t>(b + kAhead, e); ++w) fetch_candidates_of(w);
        // The vertex's faces are tested for the moves of up to 64 of its pairs at once.
        int32_t ids[64];
        Vec3 targets[64];
        VertexId skips[64];
        for (auto v = static_cast<VertexId>(b); v < e; ++v) {
            if (v + kAhead < e) fetch_candidates_of(v + kAhead);
            const FaceFans::Fan& fan = fans_.fan(v);
            const IdList<8>& pairs = pairs_of[v];
            for (int32_t k = 0; k < pairs.length();) {
                uint32_t moves = 0;
                for (; k < pairs.length() && moves < 64; ++k) {
                    const int32_t p = pairs[k];
                    if (p >= count) continue;
                    const Candidate& c = by_pair[p];
                    ids[moves] = p;
                    targets[moves] = c.target;
                    skips[moves] = c.v0 == v ? c.v1 : c.v0;
                    ++moves;
                }
                const uint64_t turns =
                    fan_turns_for_moves(fan.entries, fan.count, fan.reach, fan.position, targets,
                                        skips, moves, [&](uint32_t j, const FanEntry& entry) {
                                            return face_turns(model, entry.face, v, targets[j]);
                                        });
                for (uint32_t j = 0; j < moves; ++j) {
                    const int32_t p = ids[j];
                    uint8_t* at_end = by_pair[p].v0 == v ? turns_at_v0 : turns_at_v1.data();
                    at_end[p] = ((turns >> j) & 1) != 0;
                }
            }
        }
    });
    parallel_for(pool, count, 1 << 12, [&](int64_t b, int64_t e) {
        for (int64_t p = b; p < e; ++p) down[p] |= turns_at_v1[static_cast<size_t>(p)];
    });
}

// The walk's answer from the fans of v0 and v1: moving v0 turns over a face around it without
// v1, or moving v1 one around it without v0. A face the quick test leaves open is computed in
// full, as the walk computes it.
bool FlipPenalty::turns_down(const Model& model, const Candidate& c) const {
    const FaceFans::Fan& own = fans_.fan(c.v0);
    if (fan_turns(own.entries, own.count, own.reach, own.position, c.target, c.v1,
                  [&](const FanEntry& e) { return face_turns(model, e.face, c.v0, c.target); }))
        return true;
    const FaceFans::Fan& other = fans_.fan(c.v1);
    return fan_turns(other.entries, other.count, other.reach, other.position, c.target, c.v0,
                     [&](const FanEntry& e) { return face_turns(model, e.face, c.v1, c.target); });
}

// After a contraction every candidate joins the survivor to one of its neighbours, and its
// verdict is found on the mesh as the repair will leave it. The fans of v0 and v1 tell what the
// repair does to their faces: those that hold not both stay around v0, with v1 read as v0 and
// v0 at its new place (their planes are those the repair would leave to be computed); those
// that hold both collapse. So the mesh itself is not read, and the repair may be under way.
void FlipPenalty::after_contraction(VertexId v0, VertexId v1, const Vec3& target) {
    // Beside the filter worker nothing has fetched the two fans yet.
    fans_.prefetch_fan(v1);
    fans_.place(v0, target);
    fans_.prefetch_entries(v0);
    fans_.prefetch_entries(v1);
    gather_survivor_faces(v0, v1);
    update_fans(v0, v1);
}

// The survivor's own faces are those gathered by after_contraction, tested for all the moves at
// once; each candidate's other end moves its own fan.
void FlipPenalty::test_survivor(VertexId v0, const VertexId* ends, const Vec3* targets,
                                size_t count, uint8_t* down) {
    const FaceFans::Fan& own = fans_.fan(v0);
    for (size_t start = 0; start < count; start += 64) {
        const auto moves = static_cast<uint32_t>(count - start < 64 ? count - start : 64);
        const Vec3* at = targets + start;
        const uint64_t own_turns = fan_turns_for_moves(
            own.entries, own.count, own.reach, own.position, at, ends + start, moves,
            [&](uint32_t j, const FanEntry& e) { return survivor_face_turns(e.face, at[j]); });
        for (uint32_t j = 0; j < moves; ++j) {
            const VertexId end = ends[start + j];
            const Vec3& t = at[j];
            bool turn = ((own_turns >> j) & 1) != 0;
            if (!turn) {
                const FaceFans::Fan& other = fans_.fan(end);
                turn = fan_turns(other.entries, other.count, other.reach, other.position, t, v0,
                                 [&](const FanEntry& e) { return entry_turns(e, end, t); });
            }
            down[start + j] = turn ? 1 : 0;
        }
    }
}

bool FlipPenalty::face_turns(const Model& model, FaceId f, VertexId moved,
                             const Vec3& target) const {
    Vec3 p[3];
    int slot = 0;
    for (int k = 0; k < 3; ++k) {
        const VertexId c = model.corner(f, k);
        if (c == moved) slot = k;
        p[k] = model.position(c);
    }
    return turns_over_moving(p, slot, target);
}

// The same for a gathered face around the survivor, from its gathered corners and plane.
bool FlipPenalty::survivor_face_turns(FaceId f, const Vec3& target) const {
    for (size_t i = 0; i < survivor_count_; ++i) {
        const FanFace& a = survivor_faces_[i];
        if (a.face != f) continue;
        Vec3 p[3] = {a.corner[0], a.corner[1], a.corner[2]};
        p[survivor_moved_[i]] = target;
        return turns_over(survivor_normals_[i], Plane::from_points(p[0], p[1], p[2]));
    }
    TRIVANE_CHECK(false);
    return false;
}

// face_turns for the face of an entry of the fan of `moved`, from the entry's corners, which
// are the face's in its order, and the fans' positions.
bool FlipPenalty::entry_turns(const FanEntry& e, VertexId moved, const Vec3& target) const {
    const int k0 = e.slot;
    const int k1 = kNextCorner[k0];
    const int k2 = kNextCorner[k1];
    Vec3 p[3];
    p[k0] = fans_.fan(moved).position;
    p[k1] = fans_.fan(e.other[0]).position;
    p[k2] = fans_.fan(e.other[1]).position;
    return turns_over_moving(p, k0, target);
}

void FlipPenalty::gather_survivor_faces(VertexId v0, VertexId v1) {
    collapsed_faces_.clear();
    // The lists only grow, so that each face is written in place, without a value made first.
    const size_t most = size_t{fans_.fan(v0).count} + fans_.fan(v1).count;
    if (survivor_faces_.size() < most) {
        survivor_faces_.resize(most);
        survivor_moved_.resize(most);
    }
    size_t n = 0;
    for (const VertexId v : {v0, v1}) {
        const FaceFans::Fan& fan = fans_.fan(v);
        for (uint32_t i = 0; i < fan.count; ++i) {
            const FanBlock& b = fan.entries[i / kFanLanes];
            const uint32_t l = i % kFanLanes;
            const VertexId x = b.other0[l];
            const VertexId y = b.other1[l];
            const FaceId face = b.face[l];
            if (x == v0 || x == v1 || y == v0 || y == v1) {
                for (const VertexId c : {x, y})
                    if (c != v0 && c != v1) collapsed_faces_.emplace_back(face, c);
                continue;
            }
            FanFace& a = survivor_faces_[n];
            const int k0 = b.slot[l];
            const int k1 = kNextCorner[k0];
            const int k2 = kNextCorner[k1];
            a.corner[k0] = fans_.fan(v0).position;
            a.corner[k1] = fans_.fan(x).position;
            a.corner[k2] = fans_.fan(y).position;
            a.id[k0] = v0;
            a.id[k1] = x;
            a.id[k2] = y;
            a.face = face;
            survivor_moved_[n] = k0;
            ++n;
        }
    }
    survivor_count_ = n;
}

// Brings the fans to the mesh the repair of the contraction of v1 into v0 leaves: v1 has none,
// v0 those of the gathered faces, and their other corners the same faces anew; the collapsed
// faces leave their third corner's fan. The gathered faces' planes are found on the way.
void FlipPenalty::update_fans(VertexId v0, VertexId v1) {
    fans_.clear_fan(v1);
    const size_t count = survivor_count_;
    FanBlock* own = fans_.reset_fan(v0, static_cast<uint32_t>(count));
    survivor_entries_at_.resize(3 * count);
    for (size_t i = 0; i < count; ++i) {
        const FanFace& a = survivor_faces_[i];
        const int k0 = survivor_moved_[i];
        const int k1 = kNextCorner[k0];
        const int k2 = kNextCorner[k1];
        FanLane* at = survivor_entries_at_.data() + 3 * i;
        at[k0] = fan_lane(own, static_cast<uint32_t>(i));
        at[k1] = fans_.find(a.id[k1], a.face);
        at[k2] = fans_.find(a.id[k2], a.face);
        TRIVANE_CHECK(at[k1].block != nullptr && at[k2].block != nullptr);
    }
    survivor_normals_.resize(count);
    survivor_reaches_.resize(3 * count);
    make_fans_entries(survivor_faces_.data(), count, survivor_normals_.data(),
                      survivor_entries_at_.data(), survivor_reaches_.data());
    for (size_t i = 0; i < count; ++i) {
        const FanFace& a = survivor_faces_[i];
        const int k0 = survivor_moved_[i];
        const int k1 = kNextCorner[k0];
        const int k2 = kNextCorner[k1];
        const float* reach = survivor_reaches_.data() + 3 * i;
        float& r0 = fans_.reach(v0);
        float& rx = fans_.reach(a.id[k1]);
        float& ry = fans_.reach(a.id[k2]);
        r0 = std::max(r0, reach[k0]);
        rx = std::max(rx, reach[k1]);
        ry = std::max(ry, reach[k2]);
    }
    for (const auto& [f, c] : collapsed_faces_) fans_.remove(c, f);
}

}  // namespace trivane
