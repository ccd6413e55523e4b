// A check of the engine's bookkeeping, for the engine's and the object pass's tests, beside
// the small meshes they build.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AdjPrims.h"
#include "engine.h"
#include "mesh_builders.h"

namespace trivane::testmesh {

// The first breach of the engine's bookkeeping, or "": every pair listed once with each of
// its two different vertices, no couple paired twice, every pair in the heap at its slot, the
// pairs listed exactly those not deleted, and with the quality penalty, the faces it keeps
// around each vertex those of the mesh.
inline std::string engine_fault(Engine& engine, const Model& m) {
    std::map<PairId, int> seen;
    std::set<std::pair<VertexId, VertexId>> couples;
    for (VertexId v = 0; v < m.vertex_slots(); ++v) {
        for (PairId p : engine.vertex_info(v).pairs) {
            const Pair& r = engine.pair(p);
            if (r.v0 != v && r.v1 != v) return "pair listed with a vertex it does not join";
            if (r.v0 == r.v1) return "pair joins a vertex to itself";
            seen[p] += 1;
        }
    }
    for (const auto& [p, n] : seen) {
        if (n != 2) return "pair not listed exactly once with each vertex";
        if (engine.pair_deleted(p)) return "deleted pair still listed";
        const Pair& r = engine.pair(p);
        const VertexId a = r.v0 < r.v1 ? r.v0 : r.v1;
        const VertexId b = r.v0 < r.v1 ? r.v1 : r.v0;
        if (!couples.insert({a, b}).second) return "two pairs join the same vertices";
        const int32_t slot = engine.pair_heap().heap_pos(p);
        if (slot == NOT_IN_HEAP) return "pair outside the heap";
        if (engine.pair_heap().entry(slot).pair != p) return "heap slot mismatch";
    }
    int64_t not_deleted = 0;
    for (PairId p = 0; p < engine.pair_slots(); ++p) {
        if (!engine.pair_deleted(p)) {
            not_deleted += 1;
        } else if (engine.pair_heap().heap_pos(p) != NOT_IN_HEAP) {
            return "deleted pair in the heap";
        }
    }
    if (not_deleted != engine.live_pair_count()) return "live pair count mismatch";
    if (static_cast<int64_t>(seen.size()) != engine.live_pair_count())
        return "live pairs not all listed";
    if (engine.pair_heap().size() != engine.live_pair_count()) return "heap size mismatch";
    if (engine.settings.preserve_mesh_quality && !engine.face_fans_match(m))
        return "faces around a vertex not as the mesh has them";
    return "";
}

}  // namespace trivane::testmesh
