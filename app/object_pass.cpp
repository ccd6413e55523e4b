// The object simplification pass.
#include "object_pass.h"

#include <chrono>
#include <cmath>
#include <limits>

#include "engine.h"

namespace trivane {

namespace {

// Contractions between two progress reports.
constexpr int64_t kProgressInterval = 4096;

bool is_picked(const Scene& scene, const SimplifyOptions& options, uint32_t record) {
    return options.command_line_mode || scene.objects[record].picked_by_host();
}

}  // namespace

int32_t face_target(float removal_fraction, int32_t faces) {
    const double t = (1.0 - static_cast<double>(removal_fraction)) * static_cast<double>(faces);
    if (std::isnan(t)) return 0;
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);  // truncates toward zero
}

void clean_model(Model& model) {
    for (Face* f : model.faces) {
        if (!f->plane_is_unset()) continue;
        f->recompute_plane();
        if (f->plane_is_unset()) model.kill_face(f);
    }
    model.remove_degeneracy(model.faces);
    for (Vertex* v : model.vertices) {
        if (v->edge_uses.empty()) model.kill_vertex(v);
    }
}

std::vector<ObjectStats> simplify_objects(Scene& scene, SimplifyOptions& options,
                                          ProgressFn progress, void* progress_context) {
    // A count goal is shared out in proportion to the whole file, picked objects or not.
    bool contract = true;
    if (options.goal_is_count) {
        if (scene.summary.face_total == 0) {
            contract = false;  // no proportion to take: the objects are cleaned only
        } else {
            options.removal_fraction =
                static_cast<float>(1.0 - static_cast<double>(options.goal_count) /
                                             static_cast<double>(scene.summary.face_total));
        }
    }

    const uint32_t count = scene.object_count;
    int64_t planned = 0;
    if (progress != nullptr && contract) {
        for (uint32_t p = 0; p < count; ++p) {
            const uint32_t i = scene.object_order[p];
            if (!is_picked(scene, options, i)) continue;
            const int32_t faces = scene.models[i].valid_face_count;
            const int64_t removal = int64_t{faces} - face_target(options.removal_fraction, faces);
            if (removal > 0) planned += removal;
        }
    }

    Engine engine(options.engine_settings());
    std::vector<ObjectStats> stats;
    int64_t removed_so_far = 0;
    for (uint32_t p = 0; p < count; ++p) {
        const uint32_t i = scene.object_order[p];
        if (!is_picked(scene, options, i)) continue;
        Model& m = scene.models[i];
        const auto start = std::chrono::steady_clock::now();
        ObjectStats s;
        s.record_index = i;
        s.faces_before = m.valid_face_count;

        clean_model(m);
        const int32_t target = contract ? face_target(options.removal_fraction, m.valid_face_count)
                                        : m.valid_face_count;
        s.target = target;

        engine.prepare_simplification(m, static_cast<double>(options.pair_selection_tolerance));
        const double tolerance = static_cast<double>(options.max_error_tolerance);
        s.stop = contract ? StopReason::TargetReached : StopReason::NotSimplified;
        int64_t contractions = 0;
        while (m.valid_face_count > target) {
            const double c = engine.cheapest_cost();
            if (engine.pair_heap().empty()) {
                s.stop = StopReason::NoPairsLeft;
                break;
            }
            if (!(c < tolerance)) {
                s.stop = StopReason::Tolerance;
                break;
            }
            if (!engine.contract_cheapest_pair(m)) {
                s.stop = StopReason::NoPairsLeft;
                break;
            }
            if (progress != nullptr && ++contractions % kProgressInterval == 0) {
                const int64_t done = removed_so_far + s.faces_before - m.valid_face_count;
                progress(progress_context, done < planned ? done : planned, planned);
            }
        }
        engine.release_simplification();

        s.faces_after = m.valid_face_count;
        s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        removed_so_far += s.faces_before - s.faces_after;
        if (progress != nullptr) {
            progress(progress_context, removed_so_far < planned ? removed_so_far : planned,
                     planned);
        }
        stats.push_back(s);
    }
    return stats;
}

}  // namespace trivane
