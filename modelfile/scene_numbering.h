// What every writer checks and numbers before it writes a scene, in any format.
#pragma once

#include <cstdint>
#include <string>

#include "scene.h"

namespace trivane {

// Why `scene` cannot be written as it stands: it does not hold one record, one model and one
// place in the position order per object, or the order names an object twice. Empty when it
// does.
std::string scene_shape_problem(const Scene& scene);

struct LiveCounts {
    uint64_t vertices = 0;
    uint64_t faces = 0;
};

// Numbers the live vertices of all objects without gaps, in position order and slot order
// (each vertex's out_index; -1 for a dead one), and counts the live faces. False, with the
// reason in `error`, when a live face has a dead corner or the numbers pass the 32-bit range.
// The scene's shape must have been checked.
bool number_live_vertices(Scene& scene, LiveCounts* counts, std::string* error);

}  // namespace trivane
