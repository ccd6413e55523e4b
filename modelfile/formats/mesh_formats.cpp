// Format detection, the Scene that a foreign file becomes, and file input and output.
#include "mesh_formats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>

#include "formats_internal.h"
#include "gltf_document.h"
#include "obj_document.h"

namespace trivane {

namespace formats {

// Turns the bytes of a mesh file into a Scene and sends a Scene back out in a chosen format. On
// the way in, the format is settled from the content first and the extension second, a reader
// fills a MeshData, and build_scene() checks it and moves it object by object into Models. Remarks
// gathered on the way reach the caller only when the whole read succeeds. On the way out, the
// extension and the input's format pick the output format, and write_mesh() hands the work to the
// model writer or the foreign one. Failures return false with the reason in `error`.
void add_polygon(MeshData& mesh, MeshObject& object, const int32_t* corners, size_t count) {
    // Only counted here; build_scene() turns both counters into one note each, however many faces
    // they cover.
    if (count < 3) {
        ++mesh.short_faces;
        return;
    }
    if (count > 3) ++mesh.split_polygons;
    // A polygon of n corners gives n - 2 triangles: five corners give (c0, c1, c2), (c0, c2, c3)
    // and (c0, c3, c4).
    for (size_t i = 1; i + 1 < count; ++i)
        object.triangles.push_back({corners[0], corners[i], corners[i + 1]});
}

void use_vertex_wedges(MeshObject& object) {
    ObjectAttributes& a = object.attributes;
    if (a.channels.empty()) return;
    a.wedge_vertex.resize(object.positions.size());
    for (size_t v = 0; v < object.positions.size(); ++v)
        a.wedge_vertex[v] = static_cast<int32_t>(v);
    a.corner_wedge.reserve(object.triangles.size() * 3);
    for (const auto& t : object.triangles)
        a.corner_wedge.insert(a.corner_wedge.end(), t.begin(), t.end());
}

}  // namespace formats

namespace {

using formats::fail;

bool build_scene(formats::MeshData& mesh, Scene& scene, std::string* error, TaskPool* pool) {
    constexpr uint64_t kMaxCount = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    uint64_t total_vertices = 0, total_faces = 0;
    for (size_t o = 0; o < mesh.objects.size(); ++o) {
        const formats::MeshObject& object = mesh.objects[o];
        total_vertices += object.positions.size();
        total_faces += object.triangles.size();
        // The text readers refuse such a position where it stands; this holds for every one.
        for (size_t v = 0; v < object.positions.size(); ++v)
            if (!finite_in_float32(object.positions[v]))
                return fail(error, not_finite_message("vertex " + std::to_string(v + 1) +
                                                      (mesh.objects.size() > 1
                                                           ? " of object " + std::to_string(o + 1)
                                                           : std::string())));
    }
    if (total_vertices > kMaxCount)
        return fail(error, "too many vertices: " + std::to_string(total_vertices));
    if (total_faces > kMaxCount)
        return fail(error, "too many triangles: " + std::to_string(total_faces));

    if (mesh.split_polygons > 0)
        mesh.notes.add(formats::counted(
            mesh.split_polygons,
            "polygon with more than three corners was split into a triangle fan",
            "polygons with more than three corners were split into triangle fans"));
    if (mesh.short_faces > 0)
        mesh.notes.add(formats::counted(mesh.short_faces,
                                        "face with fewer than three corners was dropped",
                                        "faces with fewer than three corners were dropped"));
    // Written out, such a file would be an empty mesh under a name the user asked a result for.
    if (total_faces == 0)
        return fail(error, "the file holds no faces: there is nothing to simplify");

    const uint32_t count = static_cast<uint32_t>(mesh.objects.size());
    scene = Scene{};
    scene.object_count = count;
    scene.summary.object_count = count;
    scene.objects.resize(count);
    scene.object_order.resize(count);
    scene.models = std::make_unique<Model[]>(count);
    int32_t first_vertex = 0, first_face = 0;
    for (uint32_t i = 0; i < count; ++i) {
        formats::MeshObject& object = mesh.objects[i];
        const auto nv = static_cast<int32_t>(object.positions.size());
        const auto nf = static_cast<int32_t>(object.triangles.size());
        ObjectRecord& record = scene.objects[i];
        record.set_flags(2);  // picked: every object of a foreign file is simplified
        record.set_order(i);
        record.set_first_vertex(first_vertex);
        record.set_vertex_count(static_cast<uint32_t>(nv));
        record.set_first_face(first_face);
        record.set_face_count(static_cast<uint32_t>(nf));
        scene.object_order[i] = i;
        first_vertex += nv;
        first_face += nf;

        Model& model = scene.models[i];
        // Corners were checked against the object's vertices by the format's reader.
        if (pool != nullptr && pool->threads() > 1 && nf >= kBulkBuildFaces &&
            nf <= kBulkBuildMostFaces) {
            static_assert(sizeof(object.triangles[0]) == 3 * sizeof(int32_t));
            const std::vector<uint32_t> no_words(static_cast<size_t>(std::max(nv, nf)),
                                                 0);  // foreign files carry no words
            Model::BuildInput in;
            in.vertices = nv;
            in.positions = object.positions.data();
            in.vertex_aux0 = in.vertex_aux1 = no_words.data();
            in.faces = nf;
            in.corners = object.triangles.empty() ? nullptr : object.triangles[0].data();
            in.face_aux0 = in.face_aux1 = no_words.data();
            model.build(in, pool);
        } else {
            model.reserve(nv, nf);
            for (const Vec3& p : object.positions) model.add_vertex(p, 0, 0);
            for (const auto& t : object.triangles) model.add_face(t[0], t[1], t[2], 0, 0);
        }
        model.bounds.finish();
        if (!object.attributes.empty()) {
            if (scene.attributes.empty()) scene.attributes.resize(count);
            ObjectAttributes& a = scene.attributes[i] = std::move(object.attributes);
            a.read_positions = std::move(object.positions);
        }
        // The reader's copy is no longer needed; large scans should not be held twice.
        object = formats::MeshObject{};
    }
    scene.document = std::move(mesh.document);
    scene.foreign = true;
    scene.summary.vertex_total = first_vertex;
    scene.summary.face_total = first_face;
    return true;
}

// The result keeps its dot, so "part.STL" gives ".stl". Only A to Z are folded, which keeps the
// outcome independent of the locale.
std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// The size is compared first so that a file shorter than the prefix is never read past its end.
bool starts_with(const uint8_t* data, size_t size, std::string_view prefix) {
    return size >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// "ply" on a line of its own, then the header; the body encoding is named by the format line.
MeshFormat detect_ply(const uint8_t* data, size_t size) {
    if (!(starts_with(data, size, "ply\n") || starts_with(data, size, "ply\r\n")))
        return MeshFormat::Unknown;
    const std::string_view text(reinterpret_cast<const char*>(data), size < 1024 ? size : 1024);
    // "format " is 7 characters long, so format + 7 is where the encoding word starts, and it
    // cannot lie beyond the end of the text once the search has matched. "format
    // binary_little_endian 1.0" gives binary; "format ascii 1.0", or no such line in the first
    // 1024 bytes, gives ASCII.
    const size_t format = text.find("format ");
    if (format != std::string_view::npos && text.compare(format + 7, 6, "binary") == 0)
        return MeshFormat::PlyBinary;
    return MeshFormat::PlyAscii;
}

// An OFF header keyword ("OFF", or with the prefixes of per-vertex extras such as "COFF",
// "NOFF", "STCNOFF") as the first token after any comment lines.
bool looks_like_off(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size < 4096 ? size : 4096);
    formats::TokenStream tokens(text, '#');
    std::string_view first;
    if (!tokens.next(first)) return false;
    // The keyword must end the token, in capitals: "COFF" passes, while "OFFSET" ends in "SET" and
    // does not.
    if (first.size() < 3 || first.substr(first.size() - 3) != "OFF") return false;
    for (char c : first.substr(0, first.size() - 3))
        if (std::strchr("STCN4n", c) == nullptr) return false;
    return true;
}

}  // namespace

const char* format_name(MeshFormat format) {
    switch (format) {
        case MeshFormat::Model:
            return "model";
        case MeshFormat::Obj:
            return "OBJ";
        case MeshFormat::PlyAscii:
            return "ASCII PLY";
        case MeshFormat::PlyBinary:
            return "binary PLY";
        case MeshFormat::StlAscii:
            return "ASCII STL";
        case MeshFormat::StlBinary:
            return "binary STL";
        case MeshFormat::Off:
            return "OFF";
        case MeshFormat::Gltf:
            return "glTF";
        case MeshFormat::Glb:
            return "GLB";
        case MeshFormat::Unknown:
            break;
    }
    return "unknown";
}

bool is_foreign_format(MeshFormat format) {
    return format != MeshFormat::Model && format != MeshFormat::Unknown;
}

bool writes_files_beside(MeshFormat format) {
    return format == MeshFormat::Gltf || format == MeshFormat::Obj;
}

MeshFormat output_format_for(const std::string& path, MeshFormat input) {
    const std::string ext = lower_extension(path);
    if (ext == ".obj") return MeshFormat::Obj;
    if (ext == ".off") return MeshFormat::Off;
    if (ext == ".ply") return input == MeshFormat::PlyAscii ? input : MeshFormat::PlyBinary;
    if (ext == ".stl") return input == MeshFormat::StlAscii ? input : MeshFormat::StlBinary;
    if (ext == ".gltf") return MeshFormat::Gltf;
    if (ext == ".glb") return MeshFormat::Glb;
    if (ext == ".fhv") return MeshFormat::Model;
    return input == MeshFormat::Model ? MeshFormat::Model : MeshFormat::Unknown;
}

namespace {

// `size` is the whole file's, which may be more than the `available` bytes at `data`.
MeshFormat detect(const std::string& path, const uint8_t* data, size_t available, uint64_t size) {
    if (starts_with(data, available, std::string_view(kModelMagic, sizeof(kModelMagic))))
        return MeshFormat::Model;
    if (starts_with(data, available, "glTF")) return MeshFormat::Glb;
    if (const MeshFormat ply = detect_ply(data, available); ply != MeshFormat::Unknown) return ply;
    if (looks_like_off(data, available)) return MeshFormat::Off;
    const std::string ext = lower_extension(path);
    if (ext == ".obj") return MeshFormat::Obj;
    if (ext == ".stl")
        return formats::stl_is_ascii(data, available, size) ? MeshFormat::StlAscii
                                                            : MeshFormat::StlBinary;
    if (ext == ".ply") return MeshFormat::PlyAscii;  // its reader names what the header lacks
    if (ext == ".off") return MeshFormat::Off;
    if (ext == ".gltf") return MeshFormat::Gltf;
    if (ext == ".glb") return MeshFormat::Glb;
    return MeshFormat::Model;
}

}  // namespace

MeshFormat detect_input_format(const std::string& path, const uint8_t* data, size_t size) {
    return detect(path, data, size, size);
}

MeshFormat detect_file_format(const std::string& path) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // A file that cannot be measured or opened also yields Model, so this answer does not show
    // that the file exists.
    if (ec) return MeshFormat::Model;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return MeshFormat::Model;
    // As long as the longest window used by the PLY and OFF checks, 1024 and 4096 bytes. A shorter
    // file fills only `got` bytes, and no more than those are passed on.
    uint8_t head[4096];
    const size_t got = std::fread(head, 1, sizeof(head), f);
    std::fclose(f);
    return detect(path, head, got, size);
}

namespace {

// glTF builds its Scene itself: a document's primitives carry their attributes and its file
// refers to others, looked for in `base_dir`.
bool read_gltf_bytes(const uint8_t* data, size_t size, MeshFormat format,
                     const std::string& base_dir, Scene& scene, std::vector<std::string>* notes,
                     std::string* error) {
    formats::Notes found;
    scene = Scene{};
    if (!formats::read_gltf(data, size, format == MeshFormat::Glb, base_dir, scene, found, error))
        return false;
    if (notes != nullptr) notes->insert(notes->end(), found.list().begin(), found.list().end());
    return true;
}

}  // namespace

bool read_mesh_bytes(const uint8_t* data, size_t size, MeshFormat format, Scene& scene,
                     std::vector<std::string>* notes, std::string* error, TaskPool* pool) {
    if (format == MeshFormat::Model) return read_model_bytes(data, size, scene, error);
    if (format == MeshFormat::Gltf || format == MeshFormat::Glb)
        return read_gltf_bytes(data, size, format, std::string(), scene, notes, error);
    formats::MeshData mesh;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool ok = false;
    switch (format) {
        case MeshFormat::Obj:
            ok = formats::read_obj(text, mesh, error);
            break;
        case MeshFormat::PlyAscii:
        case MeshFormat::PlyBinary:
            ok = formats::read_ply(data, size, mesh, error);
            break;
        case MeshFormat::StlAscii:
            ok = formats::read_stl(data, size, false, mesh, error);
            break;
        case MeshFormat::StlBinary:
            ok = formats::read_stl(data, size, true, mesh, error);
            break;
        case MeshFormat::Off:
            ok = formats::read_off(text, mesh, error);
            break;
        case MeshFormat::Model:
        case MeshFormat::Gltf:
        case MeshFormat::Glb:
        case MeshFormat::Unknown:
            return fail(error, "unknown file format");
    }
    if (!ok || !build_scene(mesh, scene, error, pool)) return false;

    if (notes != nullptr)
        notes->insert(notes->end(), mesh.notes.list().begin(), mesh.notes.list().end());
    return true;
}

bool scene_from_arrays(std::vector<Vec3> positions, std::vector<std::array<int32_t, 3>> triangles,
                       std::vector<AttributeChannel> channels, Scene& scene, std::string* error,
                       TaskPool* pool) {
    formats::MeshData mesh;
    formats::MeshObject& object = mesh.objects.emplace_back();
    object.positions = std::move(positions);
    object.triangles = std::move(triangles);
    object.attributes.channels = std::move(channels);
    formats::use_vertex_wedges(object);
    return build_scene(mesh, scene, error, pool);
}

bool read_mesh_file(const std::string& path, Scene& scene, std::vector<std::string>* notes,
                    std::string* error, TaskPool* pool) {
    FileBytes bytes;
    if (!read_file_bytes(path, bytes, error, pool)) return false;
    const MeshFormat format = detect_input_format(path, bytes.data(), bytes.size());
    if (format == MeshFormat::Model)
        return read_model_bytes(bytes.data(), bytes.size(), scene, error, pool);
    if (format == MeshFormat::Gltf || format == MeshFormat::Glb) {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        const std::string folder = (parent.empty() ? std::filesystem::path(".") : parent).string();
        if (!read_gltf_bytes(bytes.data(), bytes.size(), format, folder, scene, notes, error)) {
            if (error != nullptr) error->insert(0, std::string(format_name(format)) + ": ");
            return false;
        }
        return true;
    }
    if (!read_mesh_bytes(bytes.data(), bytes.size(), format, scene, notes, error, pool)) {
        if (error != nullptr) *error = std::string(format_name(format)) + ": " + *error;
        return false;
    }
    // An OBJ's material libraries are looked for beside it when the result goes elsewhere.
    if (auto* obj = dynamic_cast<formats::ObjDocument*>(scene.document.get()); obj != nullptr) {
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        obj->base_dir = (parent.empty() ? std::filesystem::path(".") : parent).string();
    }
    return true;
}

bool write_mesh(Scene& scene, MeshFormat format, ByteSink& sink, std::string* error, TaskPool* pool,
                const WriteTarget* target) {
    if (format == MeshFormat::Model) return write_model(scene, sink, error, pool);
    if (format == MeshFormat::Unknown) return fail(error, "unknown output format");
    if (format == MeshFormat::Gltf || format == MeshFormat::Glb) {
        if (!result_positions_fit(scene, error)) return false;
        uint64_t vertices = 0, faces = 0;
        if (!formats::number_vertices(scene, vertices, faces, error)) return false;
        return formats::write_gltf(scene, format == MeshFormat::Glb, sink,
                                   target != nullptr ? target->path : std::string(),
                                   target != nullptr ? target->side_files : nullptr,
                                   target != nullptr ? target->notes : nullptr, error);
    }
    return formats::write_foreign(scene, format, sink, error, target);
}

void settle_attributes(Scene& scene, std::vector<std::string>* notes) {
    std::vector<AttributeKind> dropped;
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        ObjectAttributes* a = scene.attributes_of(i);
        if (a == nullptr || a->carried_for(scene.models[i])) continue;
        for (AttributeKind kind : a->keep_survivor_values(scene.models[i]))
            if (std::find(dropped.begin(), dropped.end(), kind) == dropped.end())
                dropped.push_back(kind);
    }
    if (notes == nullptr) return;
    for (AttributeKind kind : dropped)
        notes->push_back(std::string(attribute_kind_text(kind)) +
                         " are not carried through simplification; dropped from the simplified "
                         "objects");
}

bool write_mesh_file(const std::string& path, Scene& scene, MeshFormat format, std::string* error) {
    std::vector<SideFile> side_files;
    WriteTarget target{path, &side_files, nullptr};
    if (!write_file_through(
            path,
            [&](ByteSink& sink, std::string* e) {
                return write_mesh(scene, format, sink, e, nullptr, &target);
            },
            error))
        return false;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (const SideFile& f : side_files) {
        const std::filesystem::path to = folder / f.name;
        std::error_code ec;
        if (to.has_parent_path()) std::filesystem::create_directories(to.parent_path(), ec);
        if (!write_file_through(
                to.string(),
                [&](ByteSink& sink, std::string*) {
                    return sink.write(f.bytes.data(), f.bytes.size());
                },
                error))
            return false;
    }
    return true;
}

}  // namespace trivane
