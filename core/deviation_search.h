// The search of --max-deviation: one contraction sequence recorded, its prefixes measured, the
// fewest faces within the bound found between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "AdjPrims.h"
#include "engine.h"
#include "surface_distance.h"

namespace trivane {

// A cleaned object's mesh, kept apart so that its surface can be had at any prefix of a
// contraction sequence recorded from it without the engine. Each contraction merges v1 into v0
// and moves v0 to the target, and the mesh's repair kills exactly the faces that then hold two
// of the same corner; so the live faces after a prefix are those whose three corners still
// lead to three vertices apart, with those vertices as corners. The surface is the one
// surface_of gives of the model contracted so far, to the bit.
class PrefixSurfaces {
  public:
    explicit PrefixSurfaces(const Model& cleaned);

    // The surface after the first `prefix` contractions of `log` (positions of every vertex
    // slot as float32, the live faces in list order).
    SurfaceMesh at(const std::vector<Contraction>& log, size_t prefix) const;

  private:
    std::vector<Vec3> positions_;   // of every vertex slot
    std::vector<int32_t> corners_;  // three per live face, in list order
};

// A copy of a cleaned model to run the engine on, with the same vertex slots and its live
// faces in list order: its surface is the model's, and a sequence recorded on it applies to the
// model (contract_like_engine).
void copy_for_search(const Model& cleaned, Model& copy, TaskPool* pool);

// The first `prefix` contractions of `log` made on `model` as the engine makes them.
void contract_like_engine(Model& model, const std::vector<Contraction>& log, size_t prefix);

// One measured prefix of the sequence.
struct Probe {
    size_t prefix = 0;
    int32_t faces = 0;
    SurfaceDistance distance;
};

// Within the bound: measured, and no farther than `bound` (relative to the diagonal when
// `relative`).
bool within_bound(const SurfaceDistance& d, double bound, bool relative);

// What the search knows of the sequence besides its measurements: after each prefix, the faces
// left (non-increasing) and the scale of the error so far, the square root of the largest cost
// contracted (non-decreasing). The measured distance grows about as a power of the scale,
// which two measurements give, and a factor, which one gives.
struct SequenceScale {
    std::vector<int32_t> faces_after;
    std::vector<double> scale_after;
    double bound = 0.0;
    bool relative = false;

    // The scale at which the distance is expected to reach the bound, from the probes given
    // (either may be null); infinite when neither tells.
    double scale_at_bound(const Probe* lo, const Probe* hi) const;
    // Between `lo` (within the bound; prefix 0 is the object as cleaned) and `hi` (past it),
    // the prefix to measure next: where the distance is expected to reach the bound, or with
    // `bisect` (or when the measurement of `hi` stopped once past the bound) the middle of the
    // bracket in faces, kept off its ends; 0 once the bracket is
    // closed (its face counts within 4%, or its prefixes adjacent).
    size_t next_prefix(const Probe& lo, const Probe& hi, bool bisect) const;
};

}  // namespace trivane
