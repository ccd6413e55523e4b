// The pass between reading and writing: picks objects, cleans them, simplifies each to its
// share of the goal.
#pragma once

#include <cstdint>
#include <vector>

#include "options.h"
#include "scene.h"

namespace trivane {

enum class StopReason { TargetReached, Tolerance, NoPairsLeft, NotSimplified };

// What happened to one picked object (for the batch summary).
struct ObjectStats {
    uint32_t record_index = 0;
    int32_t faces_before = 0;  // live faces as read
    int32_t faces_after = 0;
    int64_t target = 0;
    StopReason stop = StopReason::NotSimplified;
    double seconds = 0.0;
};

// Optional observer for progress display: called now and then with faces removed so far.
using ProgressFn = void (*)(void* context, int64_t faces_done, int64_t faces_total);

std::vector<ObjectStats> simplify_objects(Scene& scene, SimplifyOptions& options,
                                          ProgressFn progress = nullptr,
                                          void* progress_context = nullptr);

}  // namespace trivane
