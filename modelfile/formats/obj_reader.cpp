// OBJ through tinyobjloader: its groups and objects become separate objects.
#include <tiny_obj_loader.h>

#include <algorithm>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "formats_internal.h"

namespace trivane::formats {

namespace {

// Materials are not carried; this only records that the file asked for a library.
class NoMaterials final : public tinyobj::MaterialReader {
  public:
    bool operator()(const std::string&, std::vector<tinyobj::material_t>*,
                    std::map<std::string, int>*, std::string*, std::string*) override {
        // Returning true tells the loader that the library was handled, so parsing goes on with no
        // materials filled in. read_obj looks at the flag once loading is done.
        requested = true;
        return true;
    }
    bool requested = false;
};

std::string shape_label(const tinyobj::shape_t& shape, size_t index) {
    if (shape.name.empty()) return "object " + std::to_string(index + 1);
    return "object " + std::to_string(index + 1) + " (" + quoted(shape.name) + ")";
}

}  // namespace

// Lets the library parse the whole text, notes what will be dropped, validates every corner, and
// only then fills `mesh.objects`. With at most one shape that has faces, the result is one object
// holding all vertices; otherwise each such shape becomes an object with just the vertices it
// uses.
bool read_obj(std::string_view text, MeshData& mesh, std::string* error) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    NoMaterials material_reader;
    std::istringstream stream{std::string(text)};
    // No triangulation in the library: fans keep every polygon's corner order and orientation.
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &stream, &material_reader,
                          /*triangulate=*/false, /*default_vcols_fallback=*/false)) {
        while (!err.empty() && (err.back() == '\n' || err.back() == '.')) err.pop_back();
        return fail(error, err.empty() ? "cannot parse the file" : err);
    }

    const size_t vertex_count = attrib.vertices.size() / 3;
    if (vertex_count == 0) return fail(error, "no vertex ('v') lines: not an OBJ mesh");
    if (vertex_count > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return fail(error, "too many vertices: " + std::to_string(vertex_count));

    if (!attrib.normals.empty()) mesh.notes.add("vertex normals are not carried; dropped");
    if (!attrib.texcoords.empty()) mesh.notes.add("texture coordinates are not carried; dropped");
    // This test relies on `default_vcols_fallback` being false above: with the fallback on, the
    // library fills in white where colours are missing, and files without colours would get the
    // note too.
    if (!attrib.colors.empty()) mesh.notes.add("vertex colours are not carried; dropped");
    if (material_reader.requested || !materials.empty())
        mesh.notes.add("materials are not carried; dropped");
    // tinyobjloader drops faces of one or two corners itself and only warns about them.
    if (warn.find("Degenerated face") != std::string::npos) ++mesh.short_faces;

    // Face-less shapes (lines or points only) contribute nothing.
    std::vector<const tinyobj::shape_t*> with_faces;
    uint64_t lines_and_points = 0;
    for (const tinyobj::shape_t& s : shapes) {
        lines_and_points += s.lines.num_line_vertices.size() + s.points.indices.size();
        // Keeps pointers into `shapes`, so that vector must not change from here on. Positions in
        // `with_faces`, not in `shapes`, are what the error messages number.
        if (!s.mesh.num_face_vertices.empty()) with_faces.push_back(&s);
    }
    if (lines_and_points > 0) mesh.notes.add("line and point elements are not carried; dropped");
    if (with_faces.size() > 1) mesh.notes.add("object and group names are not carried");

    // Checks every corner before any object is built.
    for (size_t s = 0; s < with_faces.size(); ++s) {
        const tinyobj::shape_t& shape = *with_faces[s];
        size_t corner = 0;
        for (size_t f = 0; f < shape.mesh.num_face_vertices.size(); ++f) {
            // A count that overflowed its byte shows up only in the total. A polygon of 300
            // corners is stored as 44, so the walk over all faces ends 256 corners short of the
            // index list, which the comparison after the loop catches.
            const size_t n = shape.mesh.num_face_vertices[f];
            // `corner` never exceeds the index count, so this subtraction cannot wrap; adding `n`
            // to `corner` first is not needed.
            if (n > shape.mesh.indices.size() - corner)
                return fail(error, "face " + std::to_string(f + 1) + " of " +
                                       shape_label(shape, s) + " lists more corners than read");
            for (size_t k = 0; k < n; ++k, ++corner) {
                const int v = shape.mesh.indices[corner].vertex_index;
                // The library has already turned the file's 1-based numbers into 0-based ones, so
                // the message adds 1 back, in 64 bits so that the largest int cannot overflow. The
                // code below indexes by these values without checking again.
                if (v < 0 || static_cast<size_t>(v) >= vertex_count)
                    return fail(error, "face " + std::to_string(f + 1) + " of " +
                                           shape_label(shape, s) + " refers to vertex " +
                                           std::to_string(static_cast<int64_t>(v) + 1) +
                                           ", but the file defines " +
                                           std::to_string(vertex_count));
            }
        }
        // The library keeps a polygon's corner count in one byte.
        if (corner != shape.mesh.indices.size())
            return fail(error, shape_label(shape, s) + " has a polygon of more than 255 corners");
    }

    auto position = [&](size_t v) {
        return Vec3(attrib.vertices[3 * v], attrib.vertices[3 * v + 1], attrib.vertices[3 * v + 2]);
    };
    std::vector<int32_t> corners;
    // With `local` null the file's vertex index is also the object's index; otherwise `local`
    // translates it and must hold an entry for each vertex of the shape. `corners` is reused from
    // polygon to polygon to save allocations.
    auto add_faces = [&](const tinyobj::shape_t& shape, MeshObject& object,
                         const std::vector<int32_t>* local) {
        size_t corner = 0;
        for (const unsigned char n : shape.mesh.num_face_vertices) {
            corners.clear();
            for (size_t k = 0; k < n; ++k, ++corner) {
                const int v = shape.mesh.indices[corner].vertex_index;
                corners.push_back(local != nullptr ? (*local)[static_cast<size_t>(v)] : v);
            }
            add_polygon(mesh, object, corners.data(), corners.size());
        }
    };

    // This also covers a file with vertices but no faces, which gives one object of loose points
    // and not an error.
    if (with_faces.size() <= 1) {
        // One object keeps every vertex in file order, used or not, as a model file would.
        MeshObject& object = mesh.objects.emplace_back();
        object.positions.reserve(vertex_count);
        for (size_t v = 0; v < vertex_count; ++v) object.positions.push_back(position(v));
        if (!with_faces.empty()) add_faces(*with_faces[0], object, nullptr);
        return true;
    }

    // Several objects: each takes the vertices its faces use, in file order.
    std::vector<int32_t> local(vertex_count, -1);
    std::vector<bool> used_anywhere(vertex_count, false);
    std::vector<int32_t> used;
    for (const tinyobj::shape_t* shape : with_faces) {
        used.clear();
        // Sorting restores file order and unique() removes repeats. Faces (5, 2, 7) and (7, 2, 9)
        // give `used` = 2, 5, 7, 9, numbered 0 to 3, so the faces become (1, 0, 2) and (2, 0, 3).
        // A vertex used by two shapes is copied into both objects.
        for (const tinyobj::index_t& i : shape->mesh.indices) used.push_back(i.vertex_index);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        MeshObject& object = mesh.objects.emplace_back();
        object.positions.reserve(used.size());
        for (const int32_t v : used) {
            local[static_cast<size_t>(v)] = static_cast<int32_t>(object.positions.size());
            object.positions.push_back(position(static_cast<size_t>(v)));
            used_anywhere[static_cast<size_t>(v)] = true;
        }
        add_faces(*shape, object, &local);
        // Clears only the entries this shape set, so the cost follows the size of the shape and
        // not of the whole file, and no number from one object can carry over into the next.
        for (const int32_t v : used) local[static_cast<size_t>(v)] = -1;
    }
    // Each vertex counts once however many objects share it: with 10 vertices in the file and only
    // 2, 5, 7 and 9 used, the note says 6.
    const auto unused =
        static_cast<uint64_t>(std::count(used_anywhere.begin(), used_anywhere.end(), false));
    if (unused > 0)
        mesh.notes.add(std::to_string(unused) + " vertices that no face uses were dropped");
    return true;
}

}  // namespace trivane::formats
