// The scene's shape and the numbering of its live vertices.
#include "scene_numbering.h"

#include <limits>
#include <vector>

namespace trivane {

namespace {

bool refuse(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

}  // namespace

std::string scene_shape_problem(const Scene& scene) {
    const uint32_t count = scene.object_count;
    if (scene.objects.size() != count || scene.object_order.size() != count ||
        (count > 0 && !scene.models))
        return "scene does not hold one record, model and position per object";
    std::vector<bool> placed(count, false);
    for (uint32_t i : scene.object_order) {
        if (i >= count || placed[i]) return "object order is not a permutation";
        placed[i] = true;
    }
    return {};
}

bool number_live_vertices(Scene& scene, LiveCounts* counts, std::string* error) {
    *counts = {};
    for (uint32_t i : scene.object_order) {
        Model& m = scene.models[i];
        for (VertexId v = 0; v < m.vertex_slots(); ++v) {
            const bool live = m.vertex_alive(v);
            m.set_out_index(v, live ? static_cast<int32_t>(counts->vertices) : -1);
            if (live &&
                ++counts->vertices > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                return refuse(error, "too many vertices to write");
        }
        int32_t k = 0;
        for (FaceId f = 0; f < m.face_slots(); ++f) {
            if (!m.face_alive(f)) continue;
            for (int c = 0; c < 3; ++c)
                if (m.out_index(m.vertex(f, c)) < 0)
                    return refuse(error, "face " + std::to_string(k) + " of object " +
                                             std::to_string(i) + " has a dead corner");
            ++counts->faces;
            ++k;
        }
    }
    return true;
}

}  // namespace trivane
