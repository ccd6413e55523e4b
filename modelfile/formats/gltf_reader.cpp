// glTF 2.0 (.gltf with its buffers and images beside it or in data: URIs, and .glb) read into a
// Scene. The library parses the JSON and the containers; every number it hands over is checked
// here before use (buffer views inside their buffers, accessors inside their views, indices
// below the vertex count), so a malformed file is refused with the reason and read nowhere out
// of bounds. Image bytes are kept as read, never decoded.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string_view>

#include "gltf_document.h"
#include "gltf_internal.h"

namespace trivane::formats {

namespace {

constexpr int kTriangles = TINYGLTF_MODE_TRIANGLES;
constexpr int kStrip = TINYGLTF_MODE_TRIANGLE_STRIP;
constexpr int kFan = TINYGLTF_MODE_TRIANGLE_FAN;

std::string primitive_name(const tinygltf::Model& model, size_t mesh, size_t primitive) {
    const std::string& name = model.meshes[mesh].name;
    return "mesh " + (name.empty() ? std::to_string(mesh) : "'" + name + "'") + " primitive " +
           std::to_string(primitive);
}

// ---- the library's file access: only below the document's folder's reach, never for bytes in
// memory, and every failure kept for the message ----

struct FileAccess {
    std::string base_dir;
    std::vector<std::string>* files_read = nullptr;
};

bool file_exists(const std::string& path, void* user) {
    const auto* access = static_cast<const FileAccess*>(user);
    if (access->base_dir.empty()) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fclose(f);
    return true;
}

std::string expand_path(const std::string& path, void*) {
    return path;  // no ~ or variables: a file name is what it says
}

bool read_whole_file(std::vector<unsigned char>* out, std::string* err, const std::string& path,
                     void* user) {
    auto* access = static_cast<FileAccess*>(user);
    if (access->base_dir.empty()) {
        if (err != nullptr) *err += "no file may be read for a document in memory: " + path;
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        if (err != nullptr) *err += "cannot open " + path;
        return false;
    }
    out->clear();
    unsigned char block[1 << 16];
    for (size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;)
        out->insert(out->end(), block, block + got);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        if (err != nullptr) *err += "cannot read " + path;
        return false;
    }
    if (access->files_read != nullptr) access->files_read->push_back(path);
    return true;
}

bool refuse_write(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err != nullptr) *err += "the reader writes no files";
    return false;
}

// Image bytes are kept as they are: data: URIs decoded to their bytes, files read whole, and
// images in buffer views left there (their bytes are the buffer's).
bool keep_image_bytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                      const unsigned char* bytes, int size, void*) {
    if (image->bufferView >= 0) return true;
    image->image.assign(bytes, bytes + size);
    image->width = image->height = -1;
    return true;
}

// ---- the GLB container, checked before the library sees it ----

bool check_glb(const uint8_t* data, size_t size, std::string* error) {
    auto u32 = [&](size_t at) { return load_u32(data + at); };
    if (size < 20)
        return fail(error, "GLB: the file is shorter than its 12-byte header and a chunk");
    if (std::memcmp(data, "glTF", 4) != 0) return fail(error, "GLB: no 'glTF' magic");
    if (u32(4) != 2) return fail(error, "GLB: version " + std::to_string(u32(4)) + ", not 2");
    if (u32(8) > size)
        return fail(error, "GLB: the header announces " + std::to_string(u32(8)) +
                               " bytes, but the file has " + std::to_string(size));
    if (u32(8) < size)
        return fail(error, "GLB: " + std::to_string(size - u32(8)) +
                               " bytes after the length the header announces");
    size_t at = 12;
    int chunk = 0;
    while (at < size) {
        if (size - at < 8)
            return fail(error, "GLB: chunk " + std::to_string(chunk) + " is cut short");
        const uint64_t length = u32(at);
        const uint32_t type = u32(at + 4);
        if (length > size - at - 8)
            return fail(error, "GLB: chunk " + std::to_string(chunk) + " announces " +
                                   std::to_string(length) + " bytes, but " +
                                   std::to_string(size - at - 8) + " remain");
        if (chunk == 0 && type != 0x4E4F534Au)
            return fail(error, "GLB: the first chunk is not JSON");
        if (chunk == 1 && type != 0x004E4942u && type == 0x4E4F534Au)
            return fail(error, "GLB: a second JSON chunk");
        at += 8 + length;
        ++chunk;
    }
    return true;
}

// ---- checks of the numbers the library handed over ----

bool check_views(const tinygltf::Model& m, std::string* error) {
    for (size_t i = 0; i < m.bufferViews.size(); ++i) {
        const tinygltf::BufferView& v = m.bufferViews[i];
        const std::string what = "buffer view " + std::to_string(i);
        if (v.buffer < 0 || static_cast<size_t>(v.buffer) >= m.buffers.size())
            return fail(error, what + " refers to buffer " + std::to_string(v.buffer) +
                                   ", but there are " + std::to_string(m.buffers.size()));
        const size_t have = m.buffers[v.buffer].data.size();
        if (v.byteOffset > have || v.byteLength > have - v.byteOffset)
            return fail(error, what + " runs past the end of buffer " + std::to_string(v.buffer) +
                                   " (bytes " + std::to_string(v.byteOffset) + " to " +
                                   std::to_string(v.byteOffset + v.byteLength) + " of " +
                                   std::to_string(have) + ")");
        if (v.byteStride != 0 && (v.byteStride < 4 || v.byteStride > 252))
            return fail(error, what + " has the stride " + std::to_string(v.byteStride));
    }
    return true;
}

bool view_holds(const tinygltf::Model& m, int view, size_t offset, size_t element, size_t stride,
                size_t count, const std::string& what, std::string* error) {
    if (view < 0 || static_cast<size_t>(view) >= m.bufferViews.size())
        return fail(error, what + " refers to buffer view " + std::to_string(view) +
                               ", but there are " + std::to_string(m.bufferViews.size()));
    const size_t length = m.bufferViews[view].byteLength;
    if (count == 0) return true;
    const uint64_t end =
        static_cast<uint64_t>(offset) + static_cast<uint64_t>(stride) * (count - 1) + element;
    if (stride < element || end > length)
        return fail(error, what + " runs past the end of buffer view " + std::to_string(view) +
                               " (" + std::to_string(end) + " bytes of " + std::to_string(length) +
                               ")");
    return true;
}

bool check_accessors(const tinygltf::Model& m, std::string* error) {
    for (size_t i = 0; i < m.accessors.size(); ++i) {
        const tinygltf::Accessor& a = m.accessors[i];
        const std::string what = "accessor " + std::to_string(i);
        const int csize = component_size(a.componentType);
        const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
        if (csize <= 0 || components <= 0)
            return fail(error, what + " has an unknown component type or type");
        if (a.count == 0) return fail(error, what + " holds no elements");
        if (a.count > (size_t{1} << 31)) return fail(error, what + " is too large");
        const size_t element = static_cast<size_t>(csize) * components;
        if (a.bufferView >= 0) {
            const size_t stride = element_stride(m, a.bufferView, element);
            if (!view_holds(m, a.bufferView, a.byteOffset, element, stride, a.count, what, error))
                return false;
        }
        if (a.sparse.isSparse) {
            const int isize = component_size(a.sparse.indices.componentType);
            if (a.sparse.count <= 0 || static_cast<size_t>(a.sparse.count) > a.count ||
                (isize != 1 && isize != 2 && isize != 4) ||
                a.sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT)
                return fail(error, what + " has a malformed sparse part");
            const auto n = static_cast<size_t>(a.sparse.count);
            if (!view_holds(m, a.sparse.indices.bufferView,
                            static_cast<size_t>(a.sparse.indices.byteOffset), isize, isize, n,
                            what + "'s sparse indices", error) ||
                !view_holds(m, a.sparse.values.bufferView,
                            static_cast<size_t>(a.sparse.values.byteOffset), element, element, n,
                            what + "'s sparse values", error))
                return false;
        }
    }
    return true;
}

// ---- a primitive's geometry ----

struct Primitive {
    std::vector<uint32_t> corners;  // three glTF vertices per triangle
    std::vector<float> positions;   // three per glTF vertex
    ObjectAttributes attributes;    // wedges are glTF vertices; wedge_vertex set by the weld
};

bool kind_of(const std::string& name, AttributeKind& kind, uint32_t& set) {
    struct Prefix {
        const char* text;
        AttributeKind kind;
    };
    static constexpr Prefix kSets[] = {{"TEXCOORD_", AttributeKind::TexCoord},
                                       {"COLOR_", AttributeKind::Color},
                                       {"JOINTS_", AttributeKind::Joints},
                                       {"WEIGHTS_", AttributeKind::Weights}};
    set = 0;
    if (name == "NORMAL") return kind = AttributeKind::Normal, true;
    if (name == "TANGENT") return kind = AttributeKind::Tangent, true;
    if (name == "POSITION") return kind = AttributeKind::Position, true;
    for (const Prefix& p : kSets) {
        const size_t n = std::strlen(p.text);
        if (name.compare(0, n, p.text) != 0 || name.size() == n || name.size() > n + 4) continue;
        uint32_t value = 0;
        for (size_t i = n; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return kind = AttributeKind::Custom, true;
            value = value * 10 + static_cast<uint32_t>(name[i] - '0');
        }
        set = value;
        return kind = p.kind, true;
    }
    kind = AttributeKind::Custom;
    return true;
}

bool read_channel(const tinygltf::Model& m, const std::string& name, int index, size_t vertices,
                  const std::string& where, AttributeChannel& channel, std::string* error) {
    AccessorValues values;
    if (!read_accessor(m, index, values, where + " " + name, error)) return false;
    if (values.count != vertices)
        return fail(error, where + ": " + name + " holds " + std::to_string(values.count) +
                               " values for " + std::to_string(vertices) + " vertices");
    kind_of(name, channel.kind, channel.set);
    channel.name = name;
    channel.components = static_cast<uint8_t>(values.components);
    channel.stored = values.stored;
    channel.values.resize(values.values.size());
    for (size_t i = 0; i < values.values.size(); ++i)
        channel.values[i] = static_cast<float>(values.values[i]);
    return true;
}

bool read_primitive(const tinygltf::Model& m, size_t mesh, size_t p, Primitive& out,
                    std::string* error) {
    const tinygltf::Primitive& prim = m.meshes[mesh].primitives[p];
    const std::string where = primitive_name(m, mesh, p);
    AccessorValues position;
    if (!read_accessor(m, prim.attributes.at("POSITION"), position, where + " POSITION", error))
        return false;
    if (position.components != 3) return fail(error, where + ": POSITION is not a VEC3");
    const size_t vertices = position.count;
    out.positions.resize(position.values.size());
    for (size_t i = 0; i < position.values.size(); ++i) {
        out.positions[i] = static_cast<float>(position.values[i]);
        if (!std::isfinite(out.positions[i]))
            return fail(error, where + ": vertex " + std::to_string(i / 3) +
                                   " has a coordinate that is not a finite number");
    }

    std::vector<uint32_t> order;
    if (prim.indices >= 0) {
        if (!read_indices(m, prim.indices, order, where + " indices", error)) return false;
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i] >= vertices)
                return fail(error, where + ": index " + std::to_string(i) + " is " +
                                       std::to_string(order[i]) + ", but there are " +
                                       std::to_string(vertices) + " vertices");
    } else {
        order.resize(vertices);
        std::iota(order.begin(), order.end(), 0u);
    }
    if (prim.mode == kTriangles) {
        out.corners.assign(order.begin(), order.end() - static_cast<ptrdiff_t>(order.size() % 3));
    } else if (prim.mode == kStrip) {
        for (size_t i = 0; i + 2 < order.size(); ++i) {
            const bool odd = i % 2 == 1;
            out.corners.insert(out.corners.end(),
                               {order[i], order[i + (odd ? 2 : 1)], order[i + (odd ? 1 : 2)]});
        }
    } else {
        for (size_t i = 1; i + 1 < order.size(); ++i)
            out.corners.insert(out.corners.end(), {order[i], order[i + 1], order[0]});
    }

    for (const auto& [name, index] : prim.attributes) {
        if (name == "POSITION") continue;
        AttributeChannel channel;
        if (!read_channel(m, name, index, vertices, where, channel, error)) return false;
        out.attributes.channels.push_back(std::move(channel));
    }
    for (size_t t = 0; t < prim.targets.size(); ++t) {
        MorphTarget target;
        for (const auto& [name, index] : prim.targets[t]) {
            AttributeChannel channel;
            if (!read_channel(m, name, index, vertices,
                              where + " morph target " + std::to_string(t), channel, error))
                return false;
            target.channels.push_back(std::move(channel));
        }
        out.attributes.targets.push_back(std::move(target));
    }
    out.attributes.groups.push_back({prim.material, static_cast<int32_t>(p)});
    return true;
}

// Welds the glTF vertices that sit at the same place in every pose: the same position, the
// same morph position deltas, the same joints and weights. Returns the number of vertices and
// sets each wedge's vertex, numbered in the order of their first wedge.
int32_t weld(Primitive& p) {
    const size_t wedges = p.positions.size() / 3;
    std::vector<const AttributeChannel*> key_channels;
    for (const AttributeChannel& c : p.attributes.channels)
        if (c.kind == AttributeKind::Joints || c.kind == AttributeKind::Weights)
            key_channels.push_back(&c);
    for (const MorphTarget& t : p.attributes.targets)
        for (const AttributeChannel& c : t.channels)
            if (c.kind == AttributeKind::Position) key_channels.push_back(&c);
    size_t width = 3;
    for (const AttributeChannel* c : key_channels) width += c->components;
    std::vector<float> keys(wedges * width);
    for (size_t w = 0; w < wedges; ++w) {
        float* k = &keys[w * width];
        std::memcpy(k, &p.positions[3 * w], 3 * sizeof(float));
        k += 3;
        for (const AttributeChannel* c : key_channels) {
            std::memcpy(k, c->at(static_cast<int32_t>(w)), c->components * sizeof(float));
            k += c->components;
        }
        // -0 and +0 are the same place.
        for (size_t i = 0; i < width; ++i)
            if (keys[w * width + i] == 0.0f) keys[w * width + i] = 0.0f;
    }
    std::vector<uint32_t> sorted(wedges);
    std::iota(sorted.begin(), sorted.end(), 0u);
    auto key = [&](uint32_t w) { return &keys[static_cast<size_t>(w) * width]; };
    std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
        return std::memcmp(key(a), key(b), width * sizeof(float)) < 0;
    });
    std::vector<int32_t> leader(wedges);
    for (size_t i = 0; i < wedges; ++i) {
        const bool same =
            i > 0 && std::memcmp(key(sorted[i]), key(sorted[i - 1]), width * sizeof(float)) == 0;
        leader[sorted[i]] = same ? leader[sorted[i - 1]] : static_cast<int32_t>(sorted[i]);
    }
    std::vector<int32_t> number(wedges, -1);
    int32_t vertices = 0;
    p.attributes.wedge_vertex.resize(wedges);
    for (size_t w = 0; w < wedges; ++w) {
        int32_t& n = number[static_cast<size_t>(leader[w])];
        if (n < 0) n = vertices++;
        p.attributes.wedge_vertex[w] = n;
    }
    return vertices;
}

// Whether the writer can keep the primitive's extensions while rewriting its geometry.
bool geometry_extension_known(const std::string& name) {
    return name == "KHR_materials_variants";
}

// Extensions that refer to no accessor, buffer view or buffer by number (or whose references
// the writer renumbers), so that unused ones can be dropped.
bool extension_allows_compaction(const std::string& name) {
    static const char* const kKnown[] = {
        "KHR_draco_mesh_compression",  // its buffer views are renumbered
        "EXT_mesh_gpu_instancing",     // its accessors are renumbered
        "KHR_lights_punctual",
        "KHR_materials_anisotropy",
        "KHR_materials_clearcoat",
        "KHR_materials_dispersion",
        "KHR_materials_emissive_strength",
        "KHR_materials_ior",
        "KHR_materials_iridescence",
        "KHR_materials_pbrSpecularGlossiness",
        "KHR_materials_sheen",
        "KHR_materials_specular",
        "KHR_materials_transmission",
        "KHR_materials_unlit",
        "KHR_materials_variants",
        "KHR_materials_volume",
        "KHR_mesh_quantization",
        "KHR_texture_basisu",
        "KHR_texture_transform",
        "KHR_xmp_json_ld",
        "EXT_texture_webp",
        "EXT_texture_avif",
        "MSFT_texture_dds",
        "MSFT_lod",
    };
    for (const char* k : kKnown)
        if (name == k) return true;
    return false;
}

// The library sets the target of every buffer view that primitives use; the file's own
// targets (or none) are put back, so that views stay as they were read.
void restore_view_targets(const nlohmann::json& doc, tinygltf::Model& m) {
    if (!doc.is_object()) return;
    const auto views = doc.find("bufferViews");
    if (views == doc.end() || !views->is_array()) return;
    for (size_t i = 0; i < views->size() && i < m.bufferViews.size(); ++i) {
        const nlohmann::json& v = (*views)[i];
        const auto target = v.is_object() ? v.find("target") : v.end();
        m.bufferViews[i].target =
            target != v.end() && target->is_number_integer() ? target->get<int>() : 0;
    }
}

}  // namespace

bool read_gltf(const uint8_t* data, size_t size, bool binary, const std::string& base_dir,
               Scene& scene, Notes& notes, std::string* error) {
    if (binary && !check_glb(data, size, error)) return false;
    if (size > std::numeric_limits<unsigned int>::max())
        return fail(error, "the file is too large");

    // The JSON alone, for what the library does not keep as read. Geometry compressed with
    // EXT_meshopt_compression lives in buffers the library can neither read (a fallback buffer
    // without data) nor write back (it drops buffers' extensions), so such a file is refused.
    const uint8_t* json_text = binary ? data + 20 : data;
    const size_t json_size = binary ? load_u32(data + 12) : size;
    const nlohmann::json raw =
        nlohmann::json::parse(json_text, json_text + json_size, nullptr, false);
    if (raw.is_object() && raw.contains("extensionsUsed") && raw["extensionsUsed"].is_array())
        for (const nlohmann::json& name : raw["extensionsUsed"])
            if (name == "EXT_meshopt_compression")
                return fail(error,
                            "the geometry is compressed with EXT_meshopt_compression, which "
                            "Trivane cannot read or write back; give it the file without that "
                            "compression");

    auto document = std::make_shared<GltfDocument>();
    document->base_dir = base_dir;
    FileAccess access{base_dir, &document->files_read};
    tinygltf::TinyGLTF loader;
    loader.SetFsCallbacks({&file_exists, &expand_path, &read_whole_file, &refuse_write, &access});
    loader.SetImageLoader(&keep_image_bytes, nullptr);
    tinygltf::Model& m = document->model;
    std::string err, warn;
    const bool loaded =
        binary ? loader.LoadBinaryFromMemory(&m, &err, &warn, data, static_cast<unsigned>(size),
                                             base_dir)
               : loader.LoadASCIIFromString(&m, &err, &warn, reinterpret_cast<const char*>(data),
                                            static_cast<unsigned>(size), base_dir);
    if (!loaded) {
        while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
        for (char& c : err)
            if (c == '\n') c = ';';
        if (err.rfind("[json.exception", 0) == 0) {
            const size_t end = err.find("] ");
            err =
                "the JSON is malformed: " + (end == std::string::npos ? err : err.substr(end + 2));
        }
        return fail(error, err.empty() ? "the document cannot be read" : err);
    }
    if (m.asset.version.rfind("2.", 0) != 0)
        return fail(error, "asset version '" + m.asset.version + "', not 2.x");
    restore_view_targets(raw, m);
    for (size_t i = 0; i < m.images.size(); ++i)
        if (m.images[i].bufferView < 0 && m.images[i].image.empty())
            notes.add("image '" + m.images[i].uri + "' is missing; its reference is kept as read");
    if (!check_views(m, error) || !check_accessors(m, error)) return false;

    for (const std::string& name : m.extensionsUsed)
        if (!extension_allows_compaction(name)) {
            document->may_compact = false;
            notes.add("extension " + name +
                      " is kept as read; since it may refer to accessors or buffers by number, "
                      "every accessor and buffer view keeps its number and bytes");
        }

    // Every triangle primitive of every mesh is an object.
    std::vector<Primitive> primitives;
    uint64_t kept_points_lines = 0, kept_compressed = 0, kept_other = 0, converted = 0;
    for (size_t mesh = 0; mesh < m.meshes.size(); ++mesh) {
        for (size_t p = 0; p < m.meshes[mesh].primitives.size(); ++p) {
            const tinygltf::Primitive& prim = m.meshes[mesh].primitives[p];
            if (prim.mode != kTriangles && prim.mode != kStrip && prim.mode != kFan) {
                if (prim.mode < 0 || prim.mode > kFan)
                    return fail(error, primitive_name(m, mesh, p) + " has the unknown mode " +
                                           std::to_string(prim.mode));
                ++kept_points_lines;
                continue;
            }
            bool keep = false;
            for (const auto& ext : prim.extensions) {
                if (ext.first == "KHR_draco_mesh_compression") {
                    ++kept_compressed;
                    keep = true;
                } else if (!geometry_extension_known(ext.first)) {
                    notes.add(primitive_name(m, mesh, p) + " uses extension " + ext.first +
                              ", which Trivane cannot carry through simplification; it is "
                              "kept as read");
                    ++kept_other;
                    keep = true;
                }
            }
            if (keep) continue;
            if (prim.attributes.count("POSITION") == 0) {
                notes.add(primitive_name(m, mesh, p) + " has no positions; it is kept as read");
                continue;
            }
            Primitive read;
            if (!read_primitive(m, mesh, p, read, error)) return false;
            if (prim.mode != kTriangles) ++converted;
            primitives.push_back(std::move(read));
            document->objects.push_back({static_cast<int>(mesh), static_cast<int>(p)});
            scene.object_names.push_back(primitive_name(m, mesh, p));
            scene.piece.push_back(static_cast<uint32_t>(mesh));
        }
    }
    if (kept_points_lines > 0)
        notes.add(std::to_string(kept_points_lines) +
                  " primitives of points or lines are kept as read, not simplified");
    if (kept_compressed > 0)
        notes.add(std::to_string(kept_compressed) +
                  " primitives with compressed geometry (KHR_draco_mesh_compression) are kept as "
                  "read, not simplified");
    if (converted > 0)
        notes.add(std::to_string(converted) +
                  " triangle strips and fans are written as triangle lists where simplified");
    if (primitives.empty()) notes.add("the file holds no triangles: there is nothing to simplify");

    const auto count = static_cast<uint32_t>(primitives.size());
    scene.object_count = count;
    scene.summary.object_count = count;
    scene.objects.resize(count);
    scene.object_order.resize(count);
    scene.models = std::make_unique<Model[]>(count);
    scene.attributes.resize(count);
    int64_t first_vertex = 0, first_face = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Primitive& p = primitives[i];
        const int32_t vertices = weld(p);
        Model& model = scene.models[i];
        const auto faces = static_cast<int32_t>(p.corners.size() / 3);
        if (first_vertex + vertices > std::numeric_limits<int32_t>::max() ||
            first_face + faces > std::numeric_limits<int32_t>::max())
            return fail(error, "too many vertices or triangles");
        model.reserve(vertices, faces);
        std::vector<Vec3> at(static_cast<size_t>(vertices));
        for (size_t w = 0; w < p.attributes.wedge_vertex.size(); ++w)
            at[static_cast<size_t>(p.attributes.wedge_vertex[w])] =
                Vec3(p.positions[3 * w], p.positions[3 * w + 1], p.positions[3 * w + 2]);
        for (const Vec3& v : at) model.add_vertex(v, 0, 0);
        ObjectAttributes& attributes = p.attributes;
        attributes.corner_wedge.resize(p.corners.size());
        for (size_t c = 0; c < p.corners.size(); ++c)
            attributes.corner_wedge[c] = static_cast<int32_t>(p.corners[c]);
        for (size_t f = 0; f < p.corners.size() / 3; ++f) {
            const int32_t* w = &attributes.corner_wedge[3 * f];
            model.add_face(attributes.wedge_vertex[w[0]], attributes.wedge_vertex[w[1]],
                           attributes.wedge_vertex[w[2]], 0, 0);
        }
        model.bounds.finish();
        attributes.read_positions = std::move(at);
        scene.attributes[i] = std::move(attributes);

        ObjectRecord& record = scene.objects[i];
        record.set_flags(2);
        record.set_order(i);
        record.set_first_vertex(static_cast<int32_t>(first_vertex));
        record.set_vertex_count(static_cast<uint32_t>(vertices));
        record.set_first_face(static_cast<int32_t>(first_face));
        record.set_face_count(static_cast<uint32_t>(faces));
        scene.object_order[i] = i;
        first_vertex += vertices;
        first_face += faces;
        p = Primitive{};
    }
    scene.summary.vertex_total = static_cast<int32_t>(first_vertex);
    scene.summary.face_total = static_cast<int32_t>(first_face);
    scene.document = std::move(document);
    scene.foreign = true;
    return true;
}

}  // namespace trivane::formats
