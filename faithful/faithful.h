// The faithful method: edge contraction under area-weighted quadrics that never changes the
// surface's topology and never folds it, done in rounds of independent contractions on every
// thread, with the same result for every number of threads.
//
// A contraction is made only when it is legal: the link condition holds (no edge gains a third
// face, no vertex is pinched, no piece or hole closes up), no face around it turns its normal
// past a bound, it adds no face with a smaller angle than a bound beyond those there were, and
// it makes no fold (two faces across an edge whose normals point more than 120 degrees apart)
// where there was none. A refused contraction is tried again once its neighbourhood changes.
// Where nothing legal is left short of the target, the bounds that are choices (the normal's
// turn, the thinnest angle, the target's place, two feature lines meeting at a corner) give
// way step by step, but only for a mesh they then take to its target: one that still stops
// short is left where the bounds as chosen stopped it. The link condition, the fold rule,
// creases and borders never give way.
// Edges where faces meet at a sharp angle are creases; open borders and creases are features:
// a feature vertex moves only along its feature line, and a vertex where features end, meet or
// turn sharply stays where it is. Where faces meet at a vertex in several fans (an edge of more
// than two faces, two pieces touching at a point), each fan has a copy of the vertex of its
// own, pinned where it is, which its neighbours may be contracted into.
//
// Each round takes the cheapest contractions, up to a share of them, in the order of their
// cost (in bands of an eighth of an octave, then a fixed shuffle of the vertex numbers), each
// that is legal and whose neighbourhood touches none taken before it; they are contracted at
// once. The order, and so the result, depends on the mesh alone.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "geometry.h"
#include "tasks.h"

namespace trivane {

// One contraction as the method made it, in the caller's vertex numbers: `gone` merged into
// `keep`, which moved to `position` when `moved` (else it stayed where it was), at `cost` (in
// the method's unit frame), and `removed` faces went with it: those that held both.
struct FaithfulContraction {
    int32_t keep = -1;
    int32_t gone = -1;
    Vec3 position;
    float cost = 0;
    uint8_t removed = 0;
    bool moved = false;
};

// The contractions of a run, round by round, each round's in the order they were taken. A
// round's contractions touch disjoint neighbourhoods, so every prefix of the list is a surface
// the method's rules allow. `after_round`, when set, is called after each round that
// contracted, with the faces left; false ends the run there.
struct FaithfulRecord {
    std::vector<FaithfulContraction> contractions;
    std::function<bool(int64_t faces_left)> after_round;
};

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
    // When given, every contraction is recorded there (nothing else changes).
    FaithfulRecord* record = nullptr;

    // The choices measured against the other simplifiers on the shared models; their defaults
    // are the best measured. Here so that they can be measured again.
    struct Tuning {
        // Faces meeting at a sharper angle than this make a crease...
        double crease_degrees = 60;
        // ...unless its network of creases is shorter than this many edges of the target's
        // size (an edge of the goal's mean face): a crease finer than the goal is no feature.
        double crease_length = 6;
        // A feature line turning more than this at a vertex has a corner there.
        double feature_turn_degrees = 60;
        // No face turns its normal further than this (below 90).
        double normal_turn_degrees = 75;
        // No contraction adds faces with a smaller angle than this.
        double min_angle_degrees = 1;
        // Of the candidates, the cheapest this share at most in each round.
        double round_share = 0.1;
        // The weight of a crease's constraint planes, by its squared length.
        double crease_weight = 1;
        // A contraction's cost is its area-weighted error over the weight it covers (in
        // faces of mean area) to this power: 0 is the plain sum, 1 the mean.
        double area_normalization = 0.75;
        // Border vertices move only along their border (not inwards).
        bool border_features = true;
        // The weight of a seam's constraint planes, by its squared length.
        double seam_weight = 1;
        // A seam turning more than this at a vertex has a corner there. Seams follow the
        // faces' edges, which zigzag where a texture's border crosses them at a slant: a
        // tighter bound pins every zigzag for good.
        double seam_turn_degrees = 90;
        // The scale of the attributes' misfit in the error, against the area-weighted squared
        // distance in a frame of unit diagonal (each component by the mesh's weight besides).
        double attribute_scale = 1e-5;
    } tuning;
};

enum class FaithfulStop { TargetReached, Tolerance, NoLegalContraction };

// A triangle mesh as flat arrays: positions, and three position indices per face. On return
// the contracted vertices' positions are their new ones, the faces that were removed have all
// three corners -1, and the others refer to the vertices that remain.
//
// With attributes, `wedges` gives each corner its wedge: one set of `components` values in
// `values` (a texture coordinate, a normal, ...), shared by the corners of a vertex that have
// the same. Where the wedges across an edge differ (a texture seam, a hard normal) or the faces
// on it are in different `face_group`s, the edge is a seam: it is a feature (a seam vertex
// moves only along its seam; where seams meet, end or turn, the vertex stays), and the wedges
// on each side of a contraction are merged on that side only. A merged wedge keeps the number
// of the survivor's and takes the values that fit its faces best at the new position; the
// error of a contraction includes the values' misfit, each component by its `weights` entry.
// On return `wedges` holds the surviving faces' wedges (-1 for the removed) and `values` the
// new values. `pinned` vertices (empty, or one flag per vertex) never move and stay.
struct FaithfulMesh {
    std::vector<Vec3> positions;
    std::vector<int32_t> corners;
    std::vector<int32_t> wedges;      // empty, or one per corner
    std::vector<int32_t> face_group;  // empty, or one per face
    int32_t components = 0;           // values per wedge
    std::vector<float> values;        // components per wedge
    std::vector<float> weights;       // per component: weight in the error (0: carried only)
    // Empty, or per component: an offset of the position in model units (a morph target's),
    // whose misfit counts as a distance does, by its weight alone.
    std::vector<uint8_t> offsets;
    std::vector<uint8_t> pinned;  // empty, or one per vertex
};

struct FaithfulResult {
    FaithfulStop stop = FaithfulStop::TargetReached;
    int64_t faces = 0;
    int64_t rounds = 0;
    // The seams alone held the mesh above its goal, so they stopped being seams: the
    // attributes are blended across them from then on.
    bool seams_given_up = false;
};

// Called after each round with the faces left.
using FaithfulProgress = void (*)(void* context, int64_t faces_left);

FaithfulResult simplify_faithful(FaithfulMesh& mesh, const FaithfulSettings& settings,
                                 TaskPool* pool = nullptr, FaithfulProgress progress = nullptr,
                                 void* progress_context = nullptr);

}  // namespace trivane
