// The pass between reading and writing: picks objects, cleans them, simplifies each to its
// share of the goal.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "options.h"
#include "scene.h"
#include "surface_distance.h"
#include "tasks.h"

namespace trivane {

// DeviationBound: the next contractions of the sequence measured past --max-deviation.
// NoLegalContraction: the faithful method found no contraction left that keeps its rules.
enum class StopReason {
    TargetReached,
    Tolerance,
    NoPairsLeft,
    NotSimplified,
    NoLegalContraction,
    DeviationBound
};

// What happened to one picked object (for the batch summary).
struct ObjectStats {
    uint32_t record_index = 0;
    int32_t faces_before = 0;  // live faces as read
    int32_t faces_after = 0;
    int64_t target = 0;
    StopReason stop = StopReason::NotSimplified;
    double seconds = 0.0;
    bool seams_given_up = false;  // the faithful method blended attributes across seams
    // With --max-deviation: the measured distance of the result from the object as read, and
    // the number of candidates measured; for an object kept as it is since its first
    // contraction already measured past the bound, that contraction's distance.
    SurfaceDistance deviation{};
    int32_t candidates_measured = 0;
    SurfaceDistance first_contraction{};
};

// With --max-deviation: the distance of a candidate result of the picked object at `position`
// from that object as read, as --report measures the result (from any thread).
using MeasureFn = std::function<SurfaceDistance(size_t position, const SurfaceMesh& candidate)>;

// Optional observer for progress display, called now and then: `faces_done` faces have been
// removed from the picked objects so far, of about `faces_total` that the goal asks for (the
// estimate comes from the face counts as read, so cleaning can make it move a little). Calls
// never overlap, but they may come from any of the pool's threads.
using ProgressFn = void (*)(void* context, int64_t faces_done, int64_t faces_total);

// Optional observer of each picked object once its stats are final and the pass is done with
// its Model: its position in the stats, on the thread that simplified it (calls may overlap).
using ObjectDoneFn = std::function<void(size_t position, const ObjectStats& stats)>;

// Optional observer of each level of a run with levels of detail (and of the one result of a
// run without): the stats of every picked object at that level, in position order, once every
// object has reached it and before any goes on, so that the Scene may be read (and written)
// there. False ends the pass after that level.
using LevelDoneFn = std::function<bool(size_t level, const std::vector<ObjectStats>& stats)>;

// The objects a run simplifies, by record in position order: every object of a command-line
// run, and in a host run those the host marked. The others are written as read.
std::vector<uint32_t> picked_objects(const Scene& scene, const SimplifyOptions& options);

// Simplifies the picked objects by options.method (Automatic, which the run resolves by the
// file's format, is the classic method here) and returns their stats in position order. With
// the classic method, each object's
// cleaning, setup and contraction touch that object alone, so with a pool the objects run at
// once, the largest first; the result is the same for every number of threads. In count mode
// it sets options.removal_fraction from the goal and the summary's face total; with a face
// total of 0 the picked objects are only cleaned. With options.levels each object goes through
// the levels' goals in turn, every level continuing the contractions of the one before, so
// that each level is the result of a run to its goal alone; the stats returned are the last
// level's. With options.max_deviation each object becomes the prefix of its contraction
// sequence with the fewest faces that `measure` finds within the bound (see deviation_search.h).
std::vector<ObjectStats> simplify_objects(Scene& scene, SimplifyOptions& options,
                                          ProgressFn progress = nullptr,
                                          void* progress_context = nullptr,
                                          TaskPool* pool = nullptr,
                                          const ObjectDoneFn& object_done = nullptr,
                                          const LevelDoneFn& level_done = nullptr,
                                          const MeasureFn& measure = nullptr);

// (1 - fraction) * faces in double precision, truncated toward zero, clamped to the 32-bit
// range (a NaN product gives 0).
int32_t face_target(float removal_fraction, int32_t faces);

}  // namespace trivane
