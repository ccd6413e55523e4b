// The bodies of the fuzz targets, shared with the regression test that replays their findings
// in every build. Each returns an empty text when all checks hold, or what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mesh_formats.h"
#include "object_pass.h"
#include "options.h"

namespace trivane::fuzz {

// The reader on arbitrary bytes. A refused file must say why; a read one must hold consistent
// records and models, write in the exact format, and read back to the same bytes.
std::string check_reader(const uint8_t* data, size_t size);

// The formats that the foreign-format target picks among, by its input's first byte.
inline constexpr MeshFormat kForeignFormats[] = {
    MeshFormat::Obj,       MeshFormat::PlyAscii, MeshFormat::PlyBinary, MeshFormat::StlAscii,
    MeshFormat::StlBinary, MeshFormat::Off,      MeshFormat::Gltf,      MeshFormat::Glb};

// The readers of the other formats on arbitrary bytes: the first byte picks the format
// (kForeignFormats[byte % 8]), the rest is the file. A refused file must say why; a read one
// must hold consistent records, models and attribute storage, and be written in its format and
// as glTF and GLB that read back with as many objects and faces.
std::string check_foreign_reader(const uint8_t* data, size_t size);

// Bytes that carry their settings after the model file.
inline constexpr size_t kSettingsBytes = 8;

// The whole pipeline: the last kSettingsBytes pick the run's settings, the bytes before them
// are the model file. Read, simplify, write to memory, read back; every step is checked.
std::string check_pipeline(const uint8_t* data, size_t size);

// The pipeline's checks on one model file with the given settings. A file the reader refuses
// passes (with `*read` false); `stats`, when given, receives the object pass's results.
std::string check_simplification(const uint8_t* data, size_t size, SimplifyOptions options,
                                 bool* read = nullptr, std::vector<ObjectStats>* stats = nullptr);

// Meshes made up from the bytes, so that mutations land on topology rather than on the file
// format: kSettingsBytes of settings, then a header byte (bit 7: a second object; bits 0-5:
// 3 to 66 vertices per object), three bytes per vertex (each coordinate one of 16 lattice
// values, bit 4 nudging it by 1e-7), then three bytes per face (corners modulo the vertex
// count; bit 7 of the first puts the face in the second object). The mesh is written as a model
// file and goes through check_simplification.
std::string check_generated_mesh(const uint8_t* data, size_t size);

// The settings that the last kSettingsBytes of a pipeline input select.
SimplifyOptions decode_settings(const uint8_t* settings);

// Settings that the seeds pair with each model file: every placement policy, with and without
// the quality penalty, removing 90% of every object; a count goal on the objects the host
// picked; close-vertex pairs with area weighting and a heavy boundary weight.
inline constexpr uint8_t kSeedSettings[][kSettingsBytes] = {
    {0x80, 0x80 | 114, 0, 0, 0, 0, 0, 0}, {0x85, 0x80 | 114, 0, 0, 0, 0, 0, 0},
    {0x82, 0x80 | 114, 0, 0, 0, 0, 0, 0}, {0x87, 0x80 | 114, 0, 0, 0, 0, 0, 0},
    {0x00, 0x00, 50, 0, 0, 0, 0, 0},      {0x88, 0x80 | 64, 0, 0, 0, 14, 3, 0},
};

}  // namespace trivane::fuzz
