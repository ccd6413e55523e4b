// The cleaning of a mesh before it is simplified: what the engine may not meet goes.
#pragma once

#include "AdjPrims.h"

namespace trivane {

class TaskPool;

// Faces without a plane (with no area to take a normal from) are killed, then the faces with a
// repeated corner repaired away, then the vertices left without edges killed. With a pool,
// large meshes are cleaned on its threads, with the kills and repairs of one thread, in its
// order.
void clean_model(Model& model, TaskPool* pool = nullptr);

}  // namespace trivane
