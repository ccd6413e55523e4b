// The connectivity of the faithful method: a corner table. Corner 3f + k is corner k of face f;
// V[c] is its vertex and O[c] the corner across the edge that faces it (-1 on a border). The
// edge from V[c] to V[next(c)] is "slot" c: each undirected edge has one slot per face along it,
// the slot of its twin being next(O[prev(c)]).
//
// Only edges of exactly two faces that run opposite ways are joined; every other edge is a
// border of each of its faces. A vertex whose faces then form several fans gets a copy for
// each fan after the first, so that every vertex has one fan, walked through O.
#pragma once

#include <cstdint>
#include <vector>

#include "tasks.h"

namespace trivane::faithful {

// Corners are never negative where these are used; unsigned division by 3 is a multiply.
inline int32_t face_of(int32_t c) {
    return static_cast<int32_t>(static_cast<uint32_t>(c) / 3u);
}
inline int32_t next_corner(int32_t c) {
    return c - 3 * face_of(c) == 2 ? c - 2 : c + 1;
}
inline int32_t prev_corner(int32_t c) {
    return c - 3 * face_of(c) == 0 ? c + 2 : c - 1;
}

struct CornerTable {
    std::vector<int32_t> V;   // 3 per face; -1 once the face is removed
    std::vector<int32_t> O;   // 3 per face
    std::vector<int32_t> VC;  // per vertex: one of its corners, -1 when it has none
    // Per vertex: kLocked when a face repeats it or its fan meets a neighbour twice (it is
    // never contracted); kPinned when its faces form several fans, each of which then has a
    // vertex of its own, all pinned where they are (they may take in their neighbours).
    static constexpr uint8_t kLocked = 1, kPinned = 2;
    std::vector<uint8_t> not_manifold;
    // Per vertex, copies included: the input vertex it stands for.
    std::vector<int32_t> original;
    int32_t copies = 0;
    // The next copy of the same input vertex, round in a ring; -1 for a vertex without copies.
    std::vector<int32_t> next_copy;

    // Takes the corners (three per face, each below `vertices`) and joins them.
    void build(std::vector<int32_t>&& corners, int32_t vertices, TaskPool* pool);

    bool face_alive(int32_t f) const { return V[3 * f] >= 0; }
    bool slot_is_border(int32_t h) const { return O[prev_corner(h)] < 0; }
    int32_t twin_slot(int32_t h) const {
        const int32_t o = O[prev_corner(h)];
        return o < 0 ? -1 : next_corner(o);
    }

    // The corners of v's faces in order around it: each next one across the edge from v to
    // V[prev] of the one before. Returns true when the fan is open (v lies on a border); then
    // the first face's edge from v to V[next] and the last one's from v to V[prev] are
    // borders. Only for manifold vertices.
    bool fan(int32_t v, std::vector<int32_t>& corners) const;
};

}  // namespace trivane::faithful
