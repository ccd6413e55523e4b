// The measured error of a run (--report): each simplified object against the object as read.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "object_pass.h"
#include "options.h"
#include "scene.h"
#include "surface_distance.h"
#include "tasks.h"

namespace trivane {

struct ErrorReport {
    bool requested = false;
    std::vector<SurfaceDistance> objects;  // in the order of the pass's stats
    SurfaceDistance whole;                 // all those objects together
    double seconds = 0.0;
};

// The live triangles of a Model in list order, over every vertex slot (a dead or unused vertex
// is no part of the surface), with the positions rounded to float32 as every written file
// holds them. With `attributes` that still describe the Model, its corners' texture
// coordinates, normals and colours too, by wedge.
SurfaceMesh surface_of(const Model& model, TaskPool* pool = nullptr,
                       const ObjectAttributes* attributes = nullptr);

// Every object's surface, by record index; taken after the read and before the pass, which
// cleans and simplifies the Models in place.
struct SurfacesAsRead {
    std::vector<SurfaceMesh> objects;
    double seconds = 0.0;
};
SurfacesAsRead capture_surfaces(const Scene& scene, TaskPool* pool);

// Measures the objects of `objects` (the pass's stats) in `scene` against `as_read`.
ErrorReport measure_error(SurfacesAsRead as_read, const Scene& scene,
                          const std::vector<ObjectStats>& objects, TaskPool* pool);

// The measurement of one run, begun right after the read. The surfaces as read are captured
// at once (the pass changes the Models in place); what depends on them alone, the sampling
// tables, their triangles and the hierarchy over them, is made ready by a task on the pool
// while the pass runs. As each object is done, object_done() sets off the measurement of the
// points on its result, which needs nothing else (the preparation does it for the objects done
// before it, so that no thread of the pass waits for it); finish() measures the rest.
class ErrorMeasurement {
  public:
    ErrorMeasurement(const Scene& scene, const SimplifyOptions& options, TaskPool* pool);
    ~ErrorMeasurement();
    ErrorMeasurement(const ErrorMeasurement&) = delete;
    ErrorMeasurement& operator=(const ErrorMeasurement&) = delete;

    // An ObjectDoneFn for the pass.
    void object_done(size_t position, const ObjectStats& stats);
    // `objects` are the pass's stats; the figures are those of measure_error.
    ErrorReport finish(const std::vector<ObjectStats>& objects);
    // The objects of `objects` (the pass's stats, as picked) as they stand now, between the
    // levels of a run with levels of detail (in place of object_done and finish); the figures
    // are those of finish() at that point. The pass must not be changing the Models meanwhile.
    ErrorReport measure_now(const std::vector<ObjectStats>& objects);
    // The measurement of the result at `position` of the pass's stats (see measure_now) for a
    // search that measures several candidates of one object: its pair alone, with the figures
    // that finish() would give it, unless a point lies farther than `bound` (relative to the
    // diagonal when `relative`): the measurement then stops, stopped_past_bound.
    SurfaceDistance measure_candidate(size_t position, const SurfaceMesh& result, double bound,
                                      bool relative);

  private:
    // Sets off the measurement of the result at `position`, once the preparation is done.
    void measure_result(size_t position);

    const Scene& scene_;
    TaskPool* pool_;
    double seconds_ = 0.0;  // spent before the pass
    // The records of the objects the pass picks, in the order of its stats.
    std::vector<size_t> picked_;
    // By record: the surfaces prepared (those of the picked objects) and the others, each
    // empty in the other vector.
    std::vector<SurfaceMesh> prepared_surfaces_;
    std::vector<SurfaceMesh> other_surfaces_;
    // By position in the stats: the results measured, and which of them object_done() took.
    std::vector<SurfaceMesh> results_;
    std::vector<char> taken_;
    std::atomic<size_t> done_{0};  // objects the pass is done with
    PreparedSurfaces prepared_;
    std::unique_ptr<DistanceMeasurement> measurement_;  // once the preparation is done
    std::mutex mutex_;
    bool ready_ = false;           // guarded by mutex_: measurement_ is there
    std::vector<size_t> waiting_;  // guarded by mutex_: results that came before it was
    TaskGroup group_;              // last, so that it is waited for before anything above goes
};

// The key of the attributes surface_of gives: one per kind and set.
uint32_t attribute_key(AttributeKind kind, uint32_t set);
AttributeKind attribute_key_kind(uint32_t key);
uint32_t attribute_key_set(uint32_t key);

// Why an attribute has no figure; empty when it has one or was lost.
std::string attribute_reason(const AttributeDeviation& a);

}  // namespace trivane
