// What a triangle surface holds that breaks the tools downstream of a simplifier, counted on
// plain arrays as the distance measurement takes them:
//
// - non-manifold edges: edges shared by more than two faces;
// - folds: edges shared by exactly two faces whose normals point more than 120 degrees apart
//   (a surface folded back onto itself, or two neighbours wound against each other);
// - slivers: triangles whose smallest angle is under 1 degree, those without area included.
//
// Vertices count by position, not by index: corners at the same float32 position are one
// vertex (-0 and +0 alike), so a surface whose vertices were split into copies at one place,
// as some simplifiers do to make a mesh manifold, is as connected as it looks. A face with two
// corners at one position is a sliver and lies on no edge.
//
// A defect of a result is new unless its input has a defect of the same kind at the same
// place: a non-manifold edge or a fold is old when its two ends and its midpoint lie within a
// tolerance of the input's non-manifold edges (or folds), a sliver when its corners and the
// midpoints of its sides lie within it of the sides of the input's slivers. So a sharp ridge of the
// input that stays sharp is no new fold although its vertices moved along it. A fold is old, too,
// when it stands for one of the input's: its ends are the result's vertices nearest to the two
// ends of an input fold (a fold that moved with its edge, beyond the tolerance). Which vertex
// went where is not known of every simplifier, so nearness stands in for it, for all alike.
// A defect that appears where the input had none is new.
#pragma once

#include <cstdint>

#include "surface_distance.h"

namespace trivane {

struct SurfaceDefects {
    int64_t non_manifold_edges = 0;
    int64_t folds = 0;
    int64_t slivers = 0;
};

// Normals more than this far apart make a fold; angles under this make a sliver (degrees).
inline constexpr double kFoldAngleDegrees = 120.0;
inline constexpr double kSliverAngleDegrees = 1.0;

// Every index must lie below the vertex count.
SurfaceDefects count_defects(const SurfaceMesh& mesh);

struct DefectComparison {
    SurfaceDefects input;
    SurfaceDefects result;
    SurfaceDefects added;  // those of the result that are new (see above)
};

// The distance within which a result's defect is at the input's place, relative to the
// diagonal of the input's box.
inline constexpr double kDefectPlaceTolerance = 1e-4;

DefectComparison compare_defects(const SurfaceMesh& input, const SurfaceMesh& result,
                                 double tolerance = kDefectPlaceTolerance);

}  // namespace trivane
