// Reading and writing the common mesh exchange formats: OBJ, PLY (ASCII and binary), STL
// (ASCII and binary) and OFF, besides the model file format itself.
//
// A foreign file becomes a Scene like one read from a model file: one object per OBJ group or
// object (one object for the other formats), every object picked, positions in file order and
// faces with their corner order. Polygons are split into triangle fans. STL repeats each
// corner per facet, so its corners are welded by exact position. What the Scene cannot hold
// (normals, texture coordinates, colours, materials, names, other properties) is dropped, and
// the reader says so in its notes, once per kind.
//
// Writers put out only live vertices and faces, numbered without gaps in position order, with
// positions narrowed to float32 as the model writer does, and the face corner order kept.
// Vertex normals are not written (OBJ, PLY); STL facet normals are the face plane normals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model_io.h"
#include "scene.h"

namespace trivane {

enum class MeshFormat {
    Model,
    Obj,
    PlyAscii,
    PlyBinary,
    StlAscii,
    StlBinary,
    Off,
    Gltf,
    Glb,
    Unknown
};

// Short name for messages: "model", "OBJ", "ASCII PLY", "binary PLY", "ASCII STL",
// "binary STL", "OFF", "glTF", "GLB", "unknown".
const char* format_name(MeshFormat format);

// True for every format other than the model file format (and Unknown).
bool is_foreign_format(MeshFormat format);

// Whether a result in `format` may come with files written beside it (a glTF's buffers and
// images, an OBJ's material library and its textures; see WriteTarget).
bool writes_files_beside(MeshFormat format);

// The format that an output file name asks for, by its extension (case-insensitive):
// .obj, .off, .gltf, .glb, .fhv; .ply and .stl in the flavour of `input` when that is the same kind
// of file, binary otherwise. Any other name keeps a model input a model file and is Unknown for a
// foreign one.
MeshFormat output_format_for(const std::string& path, MeshFormat input = MeshFormat::Model);

// The format of an input file from its first bytes and its name: the model magic, a PLY or
// OFF header and the GLB magic are recognised anywhere; a .gltf by its extension; OBJ and STL
// (ASCII or binary, by content) by the extensions .obj and .stl. Anything else is taken for a model
// file, whose reader then says what is wrong with it.
MeshFormat detect_input_format(const std::string& path, const uint8_t* data, size_t size);

// The same for the file at `path`, from its first few kilobytes and its size. Model when the
// file cannot be read (the model reader then says why).
MeshFormat detect_file_format(const std::string& path);

// Fills an empty `scene` from the file at `path`, in the format that detect_input_format
// finds. Model files go to read_model_file. `notes` (when given) receives one line for each
// kind of data that was dropped or changed; `error` (when given) says what is wrong, without
// the file name. On failure the scene must not be used.
bool read_mesh_file(const std::string& path, Scene& scene, std::vector<std::string>* notes,
                    std::string* error, TaskPool* pool = nullptr);

// The same, from bytes in memory, in a given format (not Unknown).
bool read_mesh_bytes(const uint8_t* data, size_t size, MeshFormat format, Scene& scene,
                     std::vector<std::string>* notes, std::string* error, TaskPool* pool = nullptr);

// Fills an empty `scene` with one object made from arrays, as a reader makes the object of a
// foreign file: the positions in their order, the triangles in corner order (each index below
// the position count, which the caller has checked), and `channels` holding one value per
// vertex. On failure `error` says why.
bool scene_from_arrays(std::vector<Vec3> positions, std::vector<std::array<int32_t, 3>> triangles,
                       std::vector<AttributeChannel> channels, Scene& scene, std::string* error,
                       TaskPool* pool = nullptr);

// A file that goes beside a result: a glTF's buffer, or an image or material library the result
// refers to, copied when the result is written to another folder. `name` is relative to the
// result's folder ('/' separates folders).
struct SideFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Where a result goes, for the formats that refer to other files (glTF's buffers and images,
// OBJ's material library): its path, and the list that receives the files to write beside it
// (their writing is the caller's, after the result's own). Without a list a glTF holds its
// buffer in the file itself and no file is copied.
struct WriteTarget {
    std::string path;
    std::vector<SideFile>* side_files = nullptr;
    std::vector<std::string>* notes = nullptr;  // what the writer changed, one line per kind
};

// Writes `scene` in `format` through `sink`. Sets every vertex's `out_index` and any unset face
// plane. Returns false, with the reason in `error`, when the scene cannot be written in that
// format or a write fails.
bool write_mesh(Scene& scene, MeshFormat format, ByteSink& sink, std::string* error,
                TaskPool* pool = nullptr, const WriteTarget* target = nullptr);

// After a pass: each object whose attributes a method changed without carrying them keeps what
// a surviving vertex carries and drops the rest (see ObjectAttributes); `notes` gets one line
// per kind dropped, for the whole file.
void settle_attributes(Scene& scene, std::vector<std::string>* notes);

// Writes `scene` to a new file at `path` (replacing one of that name), and the files that go
// beside it. On failure the partial file is removed and false returned.
bool write_mesh_file(const std::string& path, Scene& scene, MeshFormat format, std::string* error);

}  // namespace trivane
