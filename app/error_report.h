// The measured error of a run (--report): each simplified object against the object as read.
#pragma once

#include <string>
#include <vector>

#include "object_pass.h"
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
// holds them.
SurfaceMesh surface_of(const Model& model, TaskPool* pool = nullptr);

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

// "hausdorff 0.83% rms 0.061% of the diagonal", or "not measured (why)".
std::string error_text(const SurfaceDistance& d);
// {"hausdorff":…,"rms":…,"hausdorff_relative":…,"rms_relative":…}; nulls and a "reason"
// when there is no figure.
std::string error_json(const SurfaceDistance& d);

}  // namespace trivane
