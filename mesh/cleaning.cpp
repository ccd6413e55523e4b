// The cleaning of a mesh before it is simplified.
#include "cleaning.h"

#include <cstdint>
#include <vector>

#include "tasks.h"

namespace trivane {

namespace {

// Meshes from this size on are cleaned on every thread.
constexpr FaceId kParallelCleanFaces = 16384;
constexpr int64_t kCleanGrain = 1 << 14;

}  // namespace

void clean_model(Model& model, TaskPool* pool) {
    const FaceId faces = model.face_slots();
    const VertexId vertices = model.vertex_slots();
    if (pool == nullptr || pool->threads() < 2 || faces < kParallelCleanFaces) {
        for (FaceId f = 0; f < faces; ++f) {
            if (!model.plane_is_unset(f)) continue;
            model.recompute_plane(f);
            if (model.plane_is_unset(f)) model.kill_face(f);
        }
        model.remove_degeneracy();
        for (VertexId v = 0; v < vertices; ++v) {
            if (model.edge_uses(v).empty()) model.kill_vertex(v);
        }
        return;
    }
    // The same steps, with what each reads found on every thread first. A plane is the face's
    // own; a repair acts only on a face with a repeated corner, and no kill or repair changes
    // which vertex an edge leaves from; a vertex loses edges only by the steps before. So only
    // the kills and repairs themselves run one by one, in list order.
    std::vector<uint8_t> flag(static_cast<size_t>(faces), 0);
    parallel_for(pool, faces, kCleanGrain, [&](int64_t b, int64_t e) {
        for (auto f = static_cast<FaceId>(b); f < e; ++f) {
            if (!model.plane_is_unset(f)) continue;
            model.recompute_plane(f);
            flag[static_cast<size_t>(f)] = model.plane_is_unset(f) ? 1 : 0;
        }
    });
    for (FaceId f = 0; f < faces; ++f)
        if (flag[static_cast<size_t>(f)] != 0) model.kill_face(f);
    parallel_for(pool, faces, kCleanGrain, [&](int64_t b, int64_t e) {
        for (auto f = static_cast<FaceId>(b); f < e; ++f) {
            const VertexId c0 = model.vertex(f, 0);
            const VertexId c1 = model.vertex(f, 1);
            const VertexId c2 = model.vertex(f, 2);
            flag[static_cast<size_t>(f)] = c0 == c1 || c0 == c2 || c1 == c2 ? 1 : 0;
        }
    });
    for (FaceId f = 0; f < faces; ++f)
        if (flag[static_cast<size_t>(f)] != 0) model.repair_face(f);
    std::vector<uint8_t> lone(static_cast<size_t>(vertices), 0);
    parallel_for(pool, vertices, kCleanGrain, [&](int64_t b, int64_t e) {
        for (auto v = static_cast<VertexId>(b); v < e; ++v)
            lone[static_cast<size_t>(v)] = model.edge_uses(v).empty() ? 1 : 0;
    });
    for (VertexId v = 0; v < vertices; ++v)
        if (lone[static_cast<size_t>(v)] != 0) model.kill_vertex(v);
}

}  // namespace trivane
