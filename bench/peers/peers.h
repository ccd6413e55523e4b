// The peers the quality benchmark measures Trivane against, each behind one call on plain
// arrays: a mesh in, about `target` triangles out, and the seconds of the peer's own call
// (not the conversion to and from its structures). Each lives in a translation unit of its
// own, built only where its library is found.
#pragma once

#include <cstdint>
#include <string>

#include "surface_distance.h"

namespace trivane::bench {

struct PeerResult {
    SurfaceMesh mesh;
    double seconds = 0.0;
    std::string error;  // empty when it ran
};

// meshopt_simplify of the system's meshoptimizer, without options, its error limit out of the
// way (1e9 of the mesh's extent) so that the count binds.
PeerResult meshopt_simplify_mesh(const SurfaceMesh& input, int64_t target);
// Its version, as "0.18".
std::string meshopt_version();

// CGAL's edge_collapse with Garland and Heckbert's plane quadrics, stopped once the mesh holds
// `target` faces or fewer; with `normal_filter`, Bounded_normal_change_filter refuses a
// collapse that turns a face's normal by a right angle or more.
PeerResult cgal_edge_collapse(const SurfaceMesh& input, int64_t target, bool normal_filter);

// VTK's vtkQuadricDecimation with its defaults, the target given as the reduction it asks for.
PeerResult vtk_quadric_decimation(const SurfaceMesh& input, int64_t target);

}  // namespace trivane::bench
