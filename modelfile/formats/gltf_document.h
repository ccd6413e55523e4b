// The glTF document behind a Scene read from a .gltf or .glb file: everything the file holds,
// as the library parsed it, and which primitive each object came from.
#pragma once

#include <tiny_gltf.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats_internal.h"
#include "scene.h"

namespace trivane::formats {

struct GltfDocument final : SourceDocument {
    tinygltf::Model model;
    // The folder the document's relative URIs start from; empty for bytes read from memory.
    std::string base_dir;
    struct Object {
        int mesh = -1;
        int primitive = -1;
    };
    std::vector<Object> objects;  // per Scene object
    // Whether every extension the document uses is one whose references to accessors, buffer
    // views and buffers the writer knows, so that those it no longer needs can be dropped and
    // the rest renumbered. Otherwise every one of them keeps its number and bytes.
    bool may_compact = true;
    // Files the document refers to, as read (for the check that no result replaces one).
    std::vector<std::string> files_read;
};

// Reads a .gltf (binary false) or .glb into `scene`; `base_dir` is where external buffers and
// images are looked for (empty: none may be read).
bool read_gltf(const uint8_t* data, size_t size, bool binary, const std::string& base_dir,
               Scene& scene, Notes& notes, std::string* error);

// Writes `scene` as .gltf or .glb for the result at `output_path` (its folder receives the
// side files). A Scene without a glTF document is written as a new document.
bool write_gltf(Scene& scene, bool binary, ByteSink& sink, const std::string& output_path,
                std::vector<SideFile>* side_files, std::vector<std::string>* notes,
                std::string* error);

}  // namespace trivane::formats
