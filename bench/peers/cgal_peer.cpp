// CGAL's edge collapse with Garland and Heckbert's plane quadrics, on a Surface_mesh.
#include <CGAL/Polygon_mesh_processing/orient_polygon_soup.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Bounded_normal_change_filter.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include <array>
#include <chrono>
#include <vector>

#include "peers.h"

namespace trivane::bench {

namespace {

using Kernel = CGAL::Simple_cartesian<double>;
using Point = Kernel::Point_3;
using Mesh = CGAL::Surface_mesh<Point>;
namespace PMP = CGAL::Polygon_mesh_processing;
namespace SMS = CGAL::Surface_mesh_simplification;

// CGAL 5.5 stops on edge counts only, which a mesh with borders does not tie to a face count;
// this stops on the faces themselves, as Trivane's goal counts them.
struct FaceCountStop {
    const Mesh* mesh;
    size_t target;
    template <class Cost, class Profile>
    bool operator()(const Cost&, const Profile&, size_t, size_t) const {
        return mesh->number_of_faces() <= target;
    }
};

}  // namespace

PeerResult cgal_edge_collapse(const SurfaceMesh& input, int64_t target, bool normal_filter) {
    PeerResult r;
    std::vector<Point> points;
    points.reserve(input.vertex_count());
    for (size_t v = 0; v < input.vertex_count(); ++v) {
        points.emplace_back(input.positions[3 * v], input.positions[3 * v + 1],
                            input.positions[3 * v + 2]);
    }
    std::vector<std::array<size_t, 3>> faces(input.triangle_count());
    for (size_t t = 0; t < faces.size(); ++t) {
        for (int i = 0; i < 3; ++i) faces[t][i] = input.triangles[3 * t + i];
    }
    // A halfedge mesh holds no edge of more than two faces: as a CGAL user must, such inputs
    // are made one by orient_polygon_soup, which splits the vertices there into copies.
    if (!PMP::is_polygon_soup_a_polygon_mesh(faces)) PMP::orient_polygon_soup(points, faces);
    Mesh mesh;
    PMP::polygon_soup_to_polygon_mesh(points, faces, mesh);

    const FaceCountStop stop{&mesh, static_cast<size_t>(target)};
    SMS::GarlandHeckbert_plane_policies<Mesh, Kernel> policies(mesh);
    const auto start = std::chrono::steady_clock::now();
    if (normal_filter) {
        SMS::edge_collapse(mesh, stop,
                           CGAL::parameters::get_cost(policies.get_cost())
                               .get_placement(policies.get_placement())
                               .filter(SMS::Bounded_normal_change_filter<>()));
    } else {
        SMS::edge_collapse(mesh, stop,
                           CGAL::parameters::get_cost(policies.get_cost())
                               .get_placement(policies.get_placement()));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    mesh.collect_garbage();
    r.mesh.positions.reserve(3 * mesh.number_of_vertices());
    for (const Mesh::Vertex_index v : mesh.vertices()) {
        const Point& p = mesh.point(v);
        r.mesh.positions.insert(
            r.mesh.positions.end(),
            {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
    }
    r.mesh.triangles.reserve(3 * mesh.number_of_faces());
    for (const Mesh::Face_index f : mesh.faces()) {
        for (const Mesh::Vertex_index v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
            r.mesh.triangles.push_back(static_cast<uint32_t>(v.idx()));
    }
    return r;
}

}  // namespace trivane::bench
