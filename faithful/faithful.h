// The faithful method: edge contraction under area-weighted quadrics that never changes the
// surface's topology and never folds it, done in rounds of independent contractions on every
// thread, with the same result for every number of threads.
//
// A contraction is made only when it is legal: the link condition holds (no edge gains a third
// face, no vertex is pinched, no piece or hole closes up), no face around it turns its normal
// past a bound, no face comes out thinner than a bound unless it was thinner before, and it
// makes no fold (two faces across an edge whose normals point more than 120 degrees apart)
// where there was none. Edges where faces meet at a sharp angle are creases; open borders and
// creases are kept as features: a feature vertex moves only along its feature line, and a
// vertex where features end, meet or turn sharply stays where it is. A vertex on an edge of
// more than two faces, or whose faces do not form one fan, is never contracted.
//
// Each round takes the cheapest legal contractions whose neighbourhoods do not touch, up to a
// share of what is left to do; the cheapest of each neighbourhood wins, ties going to the lower
// vertex number. So the rounds, and the result, depend on the mesh alone.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "geometry.h"
#include "tasks.h"

namespace trivane {

struct FaithfulSettings {
    // Stop once no more than this many faces are left.
    int64_t target_faces = 0;
    // Stop once the cheapest legal contraction costs this much or more.
    double max_error = std::numeric_limits<double>::infinity();
    // Weight of the constraint planes along open borders (0: none; borders still move only
    // along themselves).
    double border_weight = 1.0;
    // Every border vertex stays where it is and is never removed.
    bool lock_border = false;

    // The measured choices; see the note at their defaults in faithful.cpp.
    double crease_angle_degrees = -1;  // negative: the default
    double normal_turn_degrees = -1;
    double min_angle_degrees = -1;
    double round_share = -1;
    double line_weight = -1;
    double crease_weight = -1;
    double crease_length = -1;
    double area_power = -1;
    double unit_weight = -1;
    double shape_rule = -1;
    double normalize = -1;
    double border_features = -1;
    double feature_turn_degrees = -1;
};

enum class FaithfulStop { TargetReached, Tolerance, NoLegalContraction };

// A triangle mesh as flat arrays: positions, and three position indices per face. On return
// the contracted vertices' positions are their new ones, the faces that were removed have all
// three corners -1, and the others refer to the vertices that remain.
struct FaithfulMesh {
    std::vector<Vec3> positions;
    std::vector<int32_t> corners;
};

struct FaithfulResult {
    FaithfulStop stop = FaithfulStop::TargetReached;
    int64_t faces = 0;
    int64_t rounds = 0;
};

// Called after each round with the faces left.
using FaithfulProgress = void (*)(void* context, int64_t faces_left);

FaithfulResult simplify_faithful(FaithfulMesh& mesh, const FaithfulSettings& settings,
                                 TaskPool* pool = nullptr, FaithfulProgress progress = nullptr,
                                 void* progress_context = nullptr);

}  // namespace trivane
