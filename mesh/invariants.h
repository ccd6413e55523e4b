// The invariants of the adjacency mesh, checked element by element after any sequence of
// edits: what the mesh operations promise to keep and the engine relies on. For tests and
// fuzzers; it costs a pass over every list.
#pragma once

#include <cstdint>
#include <string>

#include "AdjPrims.h"

namespace trivane {

struct InvariantChecks {
    // After cleaning, and after every contraction since, each live face has three different
    // corners.
    bool no_repeated_corners = false;
};

// Empty when every invariant holds; otherwise the first one found broken, with the element
// that breaks it.
std::string first_breach(const Model& model, InvariantChecks checks = {});

// The live vertices, counted (valid_vertex_count may run above them: vertices that die in a
// cascade keep it).
int32_t live_vertex_count(const Model& model);

}  // namespace trivane
