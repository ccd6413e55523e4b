// The object simplification pass.
#include "object_pass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>

#include "cleaning.h"
#include "engine.h"
#include "out_of_memory.h"

namespace trivane {

namespace {

// Contractions between two progress reports.
constexpr int64_t kProgressInterval = 4096;
// Objects with at least this many faces to remove are worth the engine's workers: the repair
// of the mesh, and the filters, on threads of their own.
constexpr int32_t kWorkerContractions = 20000;

}  // namespace

std::vector<uint32_t> picked_objects(const Scene& scene, const SimplifyOptions& options) {
    std::vector<uint32_t> picked;
    for (uint32_t p = 0; p < scene.object_count; ++p) {
        const uint32_t i = scene.object_order[p];
        if (options.command_line_mode || scene.objects[i].picked_by_host()) picked.push_back(i);
    }
    return picked;
}

int32_t face_target(float removal_fraction, int32_t faces) {
    const double t = (1.0 - static_cast<double>(removal_fraction)) * static_cast<double>(faces);
    if (std::isnan(t)) return 0;
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);  // truncates toward zero
}

namespace {

// The progress of all objects together; reports are serialised.
struct SharedProgress {
    ProgressFn fn = nullptr;
    void* context = nullptr;
    int64_t planned = 0;
    std::atomic<int64_t> removed{0};
    std::mutex mutex;

    void report(int64_t removed_now) {
        std::lock_guard lock(mutex);
        fn(context, removed_now < planned ? removed_now : planned, planned);
    }
};

// Cleans, sets up and simplifies one picked object.
void simplify_object(Model& m, uint32_t record, const SimplifyOptions& options, bool contract,
                     SharedProgress* progress, TaskPool* pool, ObjectStats& s) {
    const auto start = std::chrono::steady_clock::now();
    s.record_index = record;
    s.faces_before = m.valid_face_count;

    clean_model(m, pool);
    const int32_t target =
        contract ? face_target(options.removal_fraction, m.valid_face_count) : m.valid_face_count;
    s.target = target;

    Engine engine(options.engine_settings());
    try {
        engine.prepare_simplification(m, static_cast<double>(options.pair_selection_tolerance),
                                      pool);
    } catch (const OutOfMemory& e) {
        throw OutOfMemory("object " + std::to_string(record) + ": " + e.what());
    }
    const double tolerance = static_cast<double>(options.max_error_tolerance);
    s.stop = contract ? StopReason::TargetReached : StopReason::NotSimplified;
    if (m.valid_face_count - target >= kWorkerContractions) engine.start_workers(m, pool);
    int64_t contractions = 0;
    int32_t reported_faces = m.valid_face_count;
    for (;;) {
        engine.settle();  // the face count holds every contraction so far
        if (!(m.valid_face_count > target)) break;
        const double c = engine.cheapest_cost(m);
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
            const int64_t now = progress->removed += reported_faces - m.valid_face_count;
            reported_faces = m.valid_face_count;
            progress->report(now);
        }
    }
    engine.finish_contractions();
    engine.release_simplification();

    s.faces_after = m.valid_face_count;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (progress != nullptr) {
        const int64_t now = progress->removed += reported_faces - m.valid_face_count;
        progress->report(now);
    }
}

}  // namespace

std::vector<ObjectStats> simplify_objects(Scene& scene, SimplifyOptions& options,
                                          ProgressFn progress, void* progress_context,
                                          TaskPool* pool, const ObjectDoneFn& object_done) {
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

    // Their stats come back in the order of the picked objects.
    const std::vector<uint32_t> picked = picked_objects(scene, options);

    SharedProgress shared;
    SharedProgress* shared_progress = nullptr;
    if (progress != nullptr) {
        shared.fn = progress;
        shared.context = progress_context;
        if (contract) {
            for (uint32_t i : picked) {
                const int32_t faces = scene.models[i].valid_face_count;
                const int64_t removal =
                    int64_t{faces} - face_target(options.removal_fraction, faces);
                if (removal > 0) shared.planned += removal;
            }
        }
        shared_progress = &shared;
    }

    // The largest first, so that the longest object is not the last to start.
    std::vector<size_t> by_size(picked.size());
    for (size_t n = 0; n < by_size.size(); ++n) by_size[n] = n;
    std::stable_sort(by_size.begin(), by_size.end(), [&](size_t a, size_t b) {
        return scene.models[picked[a]].face_slots() > scene.models[picked[b]].face_slots();
    });

    std::vector<ObjectStats> stats(picked.size());
    TaskGroup group(pool);
    for (size_t n : by_size) {
        group.run([&, n] {
            simplify_object(scene.models[picked[n]], picked[n], options, contract, shared_progress,
                            pool, stats[n]);
            if (object_done) object_done(n, stats[n]);
        });
    }
    group.wait();
    return stats;
}

}  // namespace trivane
