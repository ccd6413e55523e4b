// The simplification engine of one object at a time: setup, pair evaluation, contraction.
// (Contract header: the engine's internals live beside it; this is what the object pass uses.)
#pragma once

#include <cstdint>

#include "AdjPrims.h"

namespace trivane {

enum class PlacementPolicy : int32_t { Optimal = 0, Endpoints = 1, EndOrMid = 2, Line = 3 };

// The settings of a run that the engine reads.
struct EngineSettings {
    bool use_plane_quadrics = true;
    bool use_vertex_quadrics = false;
    bool use_boundary_quadrics = true;
    float boundary_preservation_weight = 1.0f;
    PlacementPolicy placement_policy = PlacementPolicy::Optimal;
    bool preserve_mesh_quality = false;
    bool area_weighting = false;
};

class Engine;  // defined in engine internals; holds VertexInfo table, pairs and heap

}  // namespace trivane
