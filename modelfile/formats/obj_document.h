// What an OBJ file refers to besides its geometry: its material libraries and the names of the
// materials its faces use, for the writer; and the files it reads (the libraries and the maps
// they name), copied beside a result written to another folder.
#pragma once

#include <string>
#include <vector>

#include "scene.h"

namespace trivane::formats {

struct ObjDocument final : SourceDocument {
    std::vector<std::string> libraries;  // the names of `mtllib`, as written
    std::vector<std::string> materials;  // by number, as FaceGroup::material holds them
    std::string base_dir;                // the file's folder; empty for bytes in memory
    std::vector<std::string> files;      // the libraries and their maps, relative to base_dir
};

}  // namespace trivane::formats
