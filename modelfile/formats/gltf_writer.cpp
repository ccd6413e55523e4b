// glTF 2.0 written from a Scene: the document as read, with the geometry of every object that
// changed rebuilt from its Model and its attribute storage, and everything else as it was.
//
// An object whose faces and positions are all as read keeps its primitive and accessors as
// they are. A changed one gets new accessors: positions from its Model, every attribute from
// the storage in the component type it was read in, indices as a triangle list. Accessors and
// buffer views that nothing refers to any more are dropped and the rest renumbered, and the
// buffers' bytes that remain are packed into one buffer, unless the document uses an
// extension that may refer to them by number; then every accessor, view and buffer keeps its
// number and bytes, and the new ones follow.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "gltf_document.h"
#include "gltf_internal.h"
#include "obj_document.h"

namespace trivane::formats {

namespace {

constexpr int kArrayBuffer = TINYGLTF_TARGET_ARRAY_BUFFER;
constexpr int kElementBuffer = TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER;
// Buffer views of new data name this buffer until the buffers are laid out.
constexpr int kFreshBuffer = -100;

size_t align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

int type_of(int components) {
    switch (components) {
        case 1:
            return TINYGLTF_TYPE_SCALAR;
        case 2:
            return TINYGLTF_TYPE_VEC2;
        case 3:
            return TINYGLTF_TYPE_VEC3;
        default:
            return TINYGLTF_TYPE_VEC4;
    }
}

// One value in a component type: normalised integers rounded to the nearest step, plain
// integers rounded, floats as they are.
void encode_component(double v, StoredForm form, uint8_t* to) {
    auto quantize = [&](double lo, double hi, double scale) {
        const double x = form.normalized ? std::round(v * scale) : std::round(v);
        return std::min(hi, std::max(lo, std::isnan(x) ? 0.0 : x));
    };
    switch (form.type) {
        case StoredType::Int8: {
            const auto q = static_cast<int8_t>(quantize(-127, 127, 127.0));
            std::memcpy(to, &q, 1);
            return;
        }
        case StoredType::Uint8: {
            const auto q = static_cast<uint8_t>(quantize(0, 255, 255.0));
            std::memcpy(to, &q, 1);
            return;
        }
        case StoredType::Int16: {
            const auto q = static_cast<int16_t>(quantize(-32767, 32767, 32767.0));
            std::memcpy(to, &q, 2);
            return;
        }
        case StoredType::Uint16: {
            const auto q = static_cast<uint16_t>(quantize(0, 65535, 65535.0));
            std::memcpy(to, &q, 2);
            return;
        }
        case StoredType::Uint32: {
            const auto q = static_cast<uint32_t>(quantize(0, 4294967295.0, 4294967295.0));
            std::memcpy(to, &q, 4);
            return;
        }
        case StoredType::Float: {
            const auto f = static_cast<float>(v);
            std::memcpy(to, &f, 4);
            return;
        }
    }
}

// Whether every value survives the form unchanged (positions are kept exact, or written as
// floats).
bool form_holds(const std::vector<float>& values, StoredForm form) {
    if (form.type == StoredType::Float) return true;
    const int type = static_cast<int>(form.type);
    uint8_t bytes[4];
    for (float v : values) {
        encode_component(v, form, bytes);
        if (static_cast<float>(decode_component(bytes, type, form.normalized)) != v) return false;
    }
    return true;
}

struct Writer {
    tinygltf::Model& out;
    const tinygltf::Model& in;
    std::vector<uint8_t> fresh;  // bytes of the new buffer views

    // A new accessor over `values` (components per element), in `form`; `bounds` adds the
    // minimum and maximum that positions need.
    int add_accessor(const std::vector<float>& values, int components, StoredForm form,
                     bool vertex_data, bool bounds, const std::string& name) {
        const size_t count = values.size() / static_cast<size_t>(components);
        const int csize = component_size(static_cast<int>(form.type));
        const size_t element = static_cast<size_t>(csize) * components;
        // Vertex attribute elements start on four bytes.
        const size_t stride = vertex_data ? align4(element) : element;
        const size_t offset = align4(fresh.size());
        fresh.resize(offset + stride * count, 0);
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < components; ++c)
                encode_component(values[i * components + c], form,
                                 &fresh[offset + i * stride + static_cast<size_t>(c) * csize]);
        tinygltf::BufferView view;
        view.buffer = kFreshBuffer;
        view.byteOffset = offset;
        view.byteLength = stride * count;
        view.byteStride = stride != element ? stride : 0;
        view.target = vertex_data ? kArrayBuffer : kElementBuffer;
        out.bufferViews.push_back(view);
        tinygltf::Accessor a;
        a.bufferView = static_cast<int>(out.bufferViews.size() - 1);
        a.componentType = static_cast<int>(form.type);
        a.normalized = form.normalized;
        a.count = count;
        a.type = type_of(components);
        a.name = name;
        if (bounds) {
            a.minValues.assign(components, std::numeric_limits<double>::infinity());
            a.maxValues.assign(components, -std::numeric_limits<double>::infinity());
            uint8_t bytes[4];
            for (size_t i = 0; i < count; ++i)
                for (int c = 0; c < components; ++c) {
                    // The bounds of the values as stored.
                    encode_component(values[i * components + c], form, bytes);
                    const double v = decode_component(bytes, a.componentType, false);
                    a.minValues[c] = std::min(a.minValues[c], v);
                    a.maxValues[c] = std::max(a.maxValues[c], v);
                }
        }
        out.accessors.push_back(a);
        return static_cast<int>(out.accessors.size() - 1);
    }

    // A morph target left without values: zeros, from an accessor without a buffer view.
    int add_zero_positions(size_t count) {
        tinygltf::Accessor a;
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.count = count;
        a.type = TINYGLTF_TYPE_VEC3;
        a.minValues.assign(3, 0.0);
        a.maxValues.assign(3, 0.0);
        out.accessors.push_back(a);
        return static_cast<int>(out.accessors.size() - 1);
    }
};

// Texture coordinate sets that a material's textures read.
std::set<int> texcoords_needed(const tinygltf::Material& material) {
    std::set<int> sets;
    auto info = [&](int index, int texcoord, const tinygltf::ExtensionMap& ext) {
        if (index < 0) return;
        const auto t = ext.find("KHR_texture_transform");
        if (t != ext.end() && t->second.Has("texCoord") && t->second.Get("texCoord").IsInt())
            texcoord = t->second.Get("texCoord").GetNumberAsInt();
        sets.insert(texcoord);
    };
    const tinygltf::PbrMetallicRoughness& pbr = material.pbrMetallicRoughness;
    info(pbr.baseColorTexture.index, pbr.baseColorTexture.texCoord,
         pbr.baseColorTexture.extensions);
    info(pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord,
         pbr.metallicRoughnessTexture.extensions);
    info(material.normalTexture.index, material.normalTexture.texCoord,
         material.normalTexture.extensions);
    info(material.occlusionTexture.index, material.occlusionTexture.texCoord,
         material.occlusionTexture.extensions);
    info(material.emissiveTexture.index, material.emissiveTexture.texCoord,
         material.emissiveTexture.extensions);
    // Textures of material extensions: objects named "...Texture" with an index.
    std::function<void(const tinygltf::Value&)> walk = [&](const tinygltf::Value& v) {
        if (!v.IsObject()) return;
        for (const std::string& key : v.Keys()) {
            const tinygltf::Value& child = v.Get(key);
            if (key.size() > 7 && key.compare(key.size() - 7, 7, "Texture") == 0 &&
                child.IsObject() && child.Has("index")) {
                sets.insert(child.Has("texCoord") && child.Get("texCoord").IsInt()
                                ? child.Get("texCoord").GetNumberAsInt()
                                : 0);
            } else {
                walk(child);
            }
        }
    };
    for (const auto& [name, value] : material.extensions) walk(value);
    return sets;
}

// The material without its textures, for a primitive that lost the coordinates they need.
tinygltf::Material untextured(const tinygltf::Material& material) {
    tinygltf::Material m = material;
    m.name = (material.name.empty() ? std::string("material") : material.name) + " (untextured)";
    m.pbrMetallicRoughness.baseColorTexture = {};
    m.pbrMetallicRoughness.metallicRoughnessTexture = {};
    m.normalTexture = {};
    m.occlusionTexture = {};
    m.emissiveTexture = {};
    std::function<tinygltf::Value(const tinygltf::Value&)> strip =
        [&](const tinygltf::Value& v) -> tinygltf::Value {
        if (!v.IsObject()) return v;
        tinygltf::Value::Object kept;
        for (const std::string& key : v.Keys()) {
            const tinygltf::Value& child = v.Get(key);
            if (key.size() > 7 && key.compare(key.size() - 7, 7, "Texture") == 0 &&
                child.IsObject() && child.Has("index"))
                continue;
            kept[key] = strip(child);
        }
        return tinygltf::Value(std::move(kept));
    };
    for (auto& [name, value] : m.extensions) value = strip(value);
    return m;
}

// Whether an object is exactly as read: every face slot alive with its corners, no vertex
// moved, and the storage not rebuilt since.
bool unchanged(const Model& model, const ObjectAttributes& a) {
    if (a.maintained || !a.carried_for(model)) return false;
    for (FaceId f = 0; f < model.face_slots(); ++f)
        if (!model.face_alive(f)) return false;
    return true;
}

// The primitive of one changed object, rebuilt in `prim` from its Model and storage.
bool rebuild_primitive(Writer& w, const Model& model, const ObjectAttributes& a,
                       const tinygltf::Model& in, int source_position, bool flip_v,
                       bool unit_normals, tinygltf::Primitive& prim, std::string* error) {
    std::vector<int32_t> used;  // wedges, ascending
    std::vector<int32_t> corners;
    for (FaceId f = 0; f < model.face_slots(); ++f) {
        if (!model.face_alive(f)) continue;
        for (int k = 0; k < 3; ++k)
            corners.push_back(a.corner_wedge[3 * static_cast<size_t>(f) + k]);
    }
    if (corners.empty()) return true;
    used = corners;
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    std::vector<int32_t> number(static_cast<size_t>(a.wedge_count()), -1);
    for (size_t i = 0; i < used.size(); ++i)
        number[static_cast<size_t>(used[i])] = static_cast<int32_t>(i);
    const size_t vertices = used.size();
    if (vertices >= std::numeric_limits<uint32_t>::max())
        return fail(error, "too many vertices in one primitive");

    std::vector<float> positions(vertices * 3);
    for (size_t i = 0; i < vertices; ++i) {
        const Vec3& p = model.position(a.wedge_vertex[static_cast<size_t>(used[i])]);
        positions[3 * i] = static_cast<float>(p.x);
        positions[3 * i + 1] = static_cast<float>(p.y);
        positions[3 * i + 2] = static_cast<float>(p.z);
    }
    StoredForm position_form;
    if (source_position >= 0) {
        const tinygltf::Accessor& s = in.accessors[static_cast<size_t>(source_position)];
        position_form = {static_cast<StoredType>(s.componentType), s.normalized};
        // Quantised positions keep their integers where they hold every value exactly; normalised
        // ones go out as floats, whose bounds need no convention.
        if (position_form.normalized || !form_holds(positions, position_form)) position_form = {};
    }
    auto rows = [&](const AttributeChannel& c) {
        std::vector<float> v(vertices * c.components);
        for (size_t i = 0; i < vertices; ++i)
            std::memcpy(&v[i * c.components], c.at(used[i]), c.components * sizeof(float));
        return v;
    };

    prim.attributes.clear();
    prim.attributes["POSITION"] =
        w.add_accessor(positions, 3, position_form, true, true, std::string());
    for (const AttributeChannel& c : a.channels) {
        std::vector<float> v = rows(c);
        std::string name = c.name;
        switch (c.kind) {
            case AttributeKind::Normal:
                name = "NORMAL";
                break;
            case AttributeKind::Tangent:
                name = "TANGENT";
                break;
            case AttributeKind::TexCoord:
                name = "TEXCOORD_" + std::to_string(c.set);
                break;
            case AttributeKind::Color:
                name = "COLOR_" + std::to_string(c.set);
                break;
            case AttributeKind::Joints:
                name = "JOINTS_" + std::to_string(c.set);
                break;
            case AttributeKind::Weights:
                name = "WEIGHTS_" + std::to_string(c.set);
                break;
            default:
                break;
        }
        StoredForm form = c.stored;
        if (flip_v && c.kind == AttributeKind::TexCoord && c.components == 2) {
            for (size_t i = 0; i < vertices; ++i) v[2 * i + 1] = 1.0f - v[2 * i + 1];
            form = {};
        }
        if (unit_normals && c.kind == AttributeKind::Normal && c.components == 3) {
            for (size_t i = 0; i < vertices; ++i) {
                float* n = &v[3 * i];
                const double len =
                    std::sqrt(double{n[0]} * n[0] + double{n[1]} * n[1] + double{n[2]} * n[2]);
                if (!(len > 0.0) || !std::isfinite(len)) {
                    n[0] = n[1] = 0.0f;
                    n[2] = 1.0f;
                } else {
                    for (int k = 0; k < 3; ++k) n[k] = static_cast<float>(n[k] / len);
                }
            }
            form = {};
        }
        if (name.empty() || (c.kind == AttributeKind::Custom && name[0] != '_'))
            name = "_" + (name.empty() ? std::string("ATTRIBUTE") : name);
        prim.attributes[name] = w.add_accessor(v, c.components, form, true, false, std::string());
    }
    prim.targets.clear();
    for (const MorphTarget& t : a.targets) {
        std::map<std::string, int> target;
        for (const AttributeChannel& c : t.channels)
            target[c.name] = w.add_accessor(rows(c), c.components, c.stored, true,
                                            c.kind == AttributeKind::Position, std::string());
        if (target.empty()) target["POSITION"] = w.add_zero_positions(vertices);
        prim.targets.push_back(std::move(target));
    }

    StoredForm index_form{StoredType::Uint32, false};
    if (vertices <= 65535) index_form.type = StoredType::Uint16;
    if (prim.indices >= 0 && vertices <= 255 &&
        in.accessors[static_cast<size_t>(prim.indices)].componentType ==
            TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE)
        index_form.type = StoredType::Uint8;
    // Indices are written exactly from integers, not through floats.
    {
        const int csize = component_size(static_cast<int>(index_form.type));
        const size_t offset = align4(w.fresh.size());
        w.fresh.resize(offset + corners.size() * static_cast<size_t>(csize), 0);
        for (size_t i = 0; i < corners.size(); ++i) {
            const uint32_t n = static_cast<uint32_t>(number[static_cast<size_t>(corners[i])]);
            std::memcpy(&w.fresh[offset + i * static_cast<size_t>(csize)], &n,
                        static_cast<size_t>(csize));
        }
        tinygltf::BufferView view;
        view.buffer = kFreshBuffer;
        view.byteOffset = offset;
        view.byteLength = corners.size() * static_cast<size_t>(csize);
        view.target = kElementBuffer;
        w.out.bufferViews.push_back(view);
        tinygltf::Accessor acc;
        acc.bufferView = static_cast<int>(w.out.bufferViews.size() - 1);
        acc.componentType = static_cast<int>(index_form.type);
        acc.count = corners.size();
        acc.type = TINYGLTF_TYPE_SCALAR;
        w.out.accessors.push_back(acc);
        prim.indices = static_cast<int>(w.out.accessors.size() - 1);
    }
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    return true;
}

// ---- dropping what nothing refers to, renumbering the rest ----

template <class Fn>
void for_instancing_accessors(tinygltf::Node& node, Fn fn) {
    auto ext = node.extensions.find("EXT_mesh_gpu_instancing");
    if (ext == node.extensions.end() || !ext->second.Has("attributes")) return;
    tinygltf::Value::Object obj = ext->second.Get<tinygltf::Value::Object>();
    tinygltf::Value::Object attrs = obj["attributes"].Get<tinygltf::Value::Object>();
    for (auto& [name, value] : attrs)
        if (value.IsInt()) value = tinygltf::Value(fn(value.GetNumberAsInt()));
    obj["attributes"] = tinygltf::Value(std::move(attrs));
    ext->second = tinygltf::Value(std::move(obj));
}

int draco_view(const tinygltf::Primitive& prim) {
    const auto ext = prim.extensions.find("KHR_draco_mesh_compression");
    if (ext == prim.extensions.end() || !ext->second.Has("bufferView")) return -1;
    const tinygltf::Value& v = ext->second.Get("bufferView");
    return v.IsInt() ? v.GetNumberAsInt() : -1;
}

void set_draco_view(tinygltf::Primitive& prim, int view) {
    auto ext = prim.extensions.find("KHR_draco_mesh_compression");
    tinygltf::Value::Object obj = ext->second.Get<tinygltf::Value::Object>();
    obj["bufferView"] = tinygltf::Value(view);
    ext->second = tinygltf::Value(std::move(obj));
}

void compact(tinygltf::Model& m) {
    const int no = -1;
    std::vector<int> accessor_number(m.accessors.size(), no);
    auto use_accessor = [&](int a) {
        if (a >= 0 && static_cast<size_t>(a) < accessor_number.size()) accessor_number[a] = 0;
        return a;
    };
    for (tinygltf::Mesh& mesh : m.meshes)
        for (tinygltf::Primitive& p : mesh.primitives) {
            use_accessor(p.indices);
            for (auto& [n, a] : p.attributes) use_accessor(a);
            for (auto& t : p.targets)
                for (auto& [n, a] : t) use_accessor(a);
        }
    for (tinygltf::Skin& s : m.skins) use_accessor(s.inverseBindMatrices);
    for (tinygltf::Animation& an : m.animations)
        for (tinygltf::AnimationSampler& s : an.samplers) {
            use_accessor(s.input);
            use_accessor(s.output);
        }
    for (tinygltf::Node& node : m.nodes) for_instancing_accessors(node, use_accessor);
    int next = 0;
    std::vector<tinygltf::Accessor> accessors;
    for (size_t i = 0; i < m.accessors.size(); ++i)
        if (accessor_number[i] == 0) {
            accessor_number[i] = next++;
            accessors.push_back(std::move(m.accessors[i]));
        }
    m.accessors = std::move(accessors);
    auto renumber_accessor = [&](int a) {
        return a >= 0 && static_cast<size_t>(a) < accessor_number.size() ? accessor_number[a] : a;
    };
    for (tinygltf::Mesh& mesh : m.meshes)
        for (tinygltf::Primitive& p : mesh.primitives) {
            p.indices = renumber_accessor(p.indices);
            for (auto& [n, a] : p.attributes) a = renumber_accessor(a);
            for (auto& t : p.targets)
                for (auto& [n, a] : t) a = renumber_accessor(a);
        }
    for (tinygltf::Skin& s : m.skins)
        s.inverseBindMatrices = renumber_accessor(s.inverseBindMatrices);
    for (tinygltf::Animation& an : m.animations)
        for (tinygltf::AnimationSampler& s : an.samplers) {
            s.input = renumber_accessor(s.input);
            s.output = renumber_accessor(s.output);
        }
    for (tinygltf::Node& node : m.nodes) for_instancing_accessors(node, renumber_accessor);

    std::vector<int> view_number(m.bufferViews.size(), no);
    auto use_view = [&](int v) {
        if (v >= 0 && static_cast<size_t>(v) < view_number.size()) view_number[v] = 0;
    };
    for (const tinygltf::Accessor& a : m.accessors) {
        use_view(a.bufferView);
        if (a.sparse.isSparse) {
            use_view(a.sparse.indices.bufferView);
            use_view(a.sparse.values.bufferView);
        }
    }
    for (const tinygltf::Image& im : m.images) use_view(im.bufferView);
    for (const tinygltf::Mesh& mesh : m.meshes)
        for (const tinygltf::Primitive& p : mesh.primitives) use_view(draco_view(p));
    next = 0;
    std::vector<tinygltf::BufferView> views;
    for (size_t i = 0; i < m.bufferViews.size(); ++i)
        if (view_number[i] == 0) {
            view_number[i] = next++;
            views.push_back(std::move(m.bufferViews[i]));
        }
    m.bufferViews = std::move(views);
    auto renumber_view = [&](int v) {
        return v >= 0 && static_cast<size_t>(v) < view_number.size() ? view_number[v] : v;
    };
    for (tinygltf::Accessor& a : m.accessors) {
        a.bufferView = renumber_view(a.bufferView);
        if (a.sparse.isSparse) {
            a.sparse.indices.bufferView = renumber_view(a.sparse.indices.bufferView);
            a.sparse.values.bufferView = renumber_view(a.sparse.values.bufferView);
        }
    }
    for (tinygltf::Image& im : m.images) im.bufferView = renumber_view(im.bufferView);
    for (tinygltf::Mesh& mesh : m.meshes)
        for (tinygltf::Primitive& p : mesh.primitives)
            if (draco_view(p) >= 0) set_draco_view(p, renumber_view(draco_view(p)));
}

// Lays out the buffers: with `pack`, every view's bytes in one buffer, in view order, each
// view where its first byte keeps its place modulo four; otherwise the buffers as they were,
// the new bytes after the first one's.
void lay_out_buffers(tinygltf::Model& m, std::vector<uint8_t>& fresh, bool pack) {
    auto source = [&](const tinygltf::BufferView& v) -> const uint8_t* {
        return v.buffer == kFreshBuffer
                   ? fresh.data() + v.byteOffset
                   : m.buffers[static_cast<size_t>(v.buffer)].data.data() + v.byteOffset;
    };
    if (pack) {
        std::vector<uint8_t> bytes;
        for (tinygltf::BufferView& v : m.bufferViews) {
            size_t at = align4(bytes.size()) + v.byteOffset % 4;
            if (v.buffer == kFreshBuffer) at = align4(bytes.size());
            bytes.resize(at, 0);
            bytes.insert(bytes.end(), source(v), source(v) + v.byteLength);
            v.buffer = 0;
            v.byteOffset = at;
        }
        tinygltf::Buffer buffer;
        if (!m.buffers.empty()) {
            buffer.name = m.buffers[0].name;
            buffer.extras = m.buffers[0].extras;
            buffer.uri = m.buffers[0].uri;
        }
        buffer.data = std::move(bytes);
        m.buffers.clear();
        if (!buffer.data.empty()) m.buffers.push_back(std::move(buffer));
        return;
    }
    if (fresh.empty()) return;
    if (m.buffers.empty()) m.buffers.emplace_back();
    std::vector<uint8_t>& first = m.buffers[0].data;
    const size_t base = align4(first.size());
    first.resize(base, 0);
    first.insert(first.end(), fresh.begin(), fresh.end());
    for (tinygltf::BufferView& v : m.bufferViews)
        if (v.buffer == kFreshBuffer) {
            v.buffer = 0;
            v.byteOffset += base;
        }
}

// Drops the primitives that lost every face, then the meshes left without one.
void remove_empty(tinygltf::Model& m, const std::vector<std::vector<bool>>& empty) {
    std::vector<int> mesh_number(m.meshes.size(), -1);
    std::vector<tinygltf::Mesh> meshes;
    for (size_t i = 0; i < m.meshes.size(); ++i) {
        tinygltf::Mesh& mesh = m.meshes[i];
        std::vector<tinygltf::Primitive> kept;
        for (size_t p = 0; p < mesh.primitives.size(); ++p)
            if (!empty[i][p]) kept.push_back(std::move(mesh.primitives[p]));
        mesh.primitives = std::move(kept);
        if (mesh.primitives.empty()) continue;
        mesh_number[i] = static_cast<int>(meshes.size());
        meshes.push_back(std::move(mesh));
    }
    m.meshes = std::move(meshes);
    for (tinygltf::Node& node : m.nodes) {
        if (node.mesh < 0 || static_cast<size_t>(node.mesh) >= mesh_number.size()) continue;
        node.mesh = mesh_number[static_cast<size_t>(node.mesh)];
        if (node.mesh < 0) {
            node.skin = -1;
            node.weights.clear();
        }
    }
}

// ---- names and files ----

std::string percent_encoded(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) != 0 || std::strchr("-._~/", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string percent_decoded(const std::string& uri) {
    std::string out;
    for (size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
            out += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += uri[i];
        }
    }
    return out;
}

std::string base64(const unsigned char* data, unsigned size) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (unsigned i = 0; i < size; i += 3) {
        const uint32_t n = uint32_t{data[i]} << 16 |
                           (i + 1 < size ? uint32_t{data[i + 1]} << 8 : 0) |
                           (i + 2 < size ? uint32_t{data[i + 2]} : 0);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < size ? digits[n >> 6 & 63] : '=';
        out += i + 2 < size ? digits[n & 63] : '=';
    }
    return out;
}

bool same_folder(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(a.empty() ? "." : a, b.empty() ? "." : b, ec);
    return !ec && same;
}

// Each image's URI was settled in its own field before serialising.
bool image_uri(const std::string*, const std::string*, const tinygltf::Image* image, bool,
               std::string* out_uri, void*) {
    *out_uri = image->uri;
    return true;
}

}  // namespace

bool write_gltf(Scene& scene, bool binary, ByteSink& sink, const std::string& output_path,
                std::vector<SideFile>* side_files, std::vector<std::string>* notes,
                std::string* error) {
    const auto* read = dynamic_cast<const GltfDocument*>(scene.document.get());
    tinygltf::Model blank;
    if (read == nullptr) {
        blank.asset.version = "2.0";
        blank.asset.generator = "Trivane";
    }
    const tinygltf::Model& in = read != nullptr ? read->model : blank;
    tinygltf::Model out = in;
    if (read == nullptr) {
        // A new document: a mesh and a node per object, all in one scene.
        tinygltf::Scene s;
        for (uint32_t p = 0; p < scene.object_count; ++p) {
            tinygltf::Mesh mesh;
            if (p < scene.object_names.size()) mesh.name = scene.object_names[p];
            mesh.primitives.emplace_back();
            out.meshes.push_back(mesh);
            tinygltf::Node node;
            node.mesh = static_cast<int>(p);
            out.nodes.push_back(node);
            s.nodes.push_back(static_cast<int>(p));
        }
        out.scenes.push_back(s);
        out.defaultScene = 0;
    }
    Writer w{out, in, {}};
    std::vector<std::vector<bool>> empty(out.meshes.size());
    for (size_t i = 0; i < out.meshes.size(); ++i)
        empty[i].assign(out.meshes[i].primitives.size(), false);
    std::map<int, int> untextured_material;
    uint64_t untextured_primitives = 0;
    for (uint32_t o = 0; o < scene.object_count; ++o) {
        const Model& model = scene.models[o];
        const int mesh = read != nullptr ? read->objects[o].mesh : static_cast<int>(o);
        const int p = read != nullptr ? read->objects[o].primitive : 0;
        ObjectAttributes fallback;
        const ObjectAttributes* a = scene.attributes_of(o);
        if (a == nullptr) {
            set_vertex_wedges(fallback, model);
            fallback.maintained = true;
            a = &fallback;
        }
        if (read != nullptr && unchanged(model, *a)) continue;
        if (model.valid_face_count == 0) {
            empty[static_cast<size_t>(mesh)][static_cast<size_t>(p)] = true;
            continue;
        }
        tinygltf::Primitive& prim =
            out.meshes[static_cast<size_t>(mesh)].primitives[static_cast<size_t>(p)];
        const auto position = prim.attributes.find("POSITION");
        const int source_position = position != prim.attributes.end() ? position->second : -1;
        if (!rebuild_primitive(w, model, *a, in, source_position, read == nullptr, read == nullptr,
                               prim, error))
            return false;
        // A material whose textures need coordinates the primitive no longer has.
        if (prim.material >= 0 && static_cast<size_t>(prim.material) < in.materials.size()) {
            bool missing = false;
            for (int set : texcoords_needed(in.materials[static_cast<size_t>(prim.material)]))
                if (prim.attributes.count("TEXCOORD_" + std::to_string(set)) == 0) missing = true;
            if (missing) {
                auto [it, added] = untextured_material.try_emplace(prim.material, 0);
                if (added) {
                    out.materials.push_back(
                        untextured(in.materials[static_cast<size_t>(prim.material)]));
                    it->second = static_cast<int>(out.materials.size() - 1);
                }
                prim.material = it->second;
                ++untextured_primitives;
            }
        }
    }
    if (read == nullptr && notes != nullptr &&
        dynamic_cast<const ObjDocument*>(scene.document.get()) != nullptr)
        notes->push_back("materials are not carried into a new glTF document; dropped");
    if (untextured_primitives > 0 && notes != nullptr)
        notes->push_back(std::to_string(untextured_primitives) +
                         " simplified primitives lost the texture coordinates their material's "
                         "textures need: they are drawn with a copy of the material without "
                         "its textures, in its plain colours");
    // A GLB holds its images in its own buffer: those read from data: URIs go there, as they are.
    if (binary)
        for (tinygltf::Image& image : out.images) {
            if (image.bufferView >= 0 || !image.uri.empty() || image.image.empty()) continue;
            const size_t offset = align4(w.fresh.size());
            w.fresh.resize(offset, 0);
            w.fresh.insert(w.fresh.end(), image.image.begin(), image.image.end());
            tinygltf::BufferView view;
            view.buffer = kFreshBuffer;
            view.byteOffset = offset;
            view.byteLength = image.image.size();
            out.bufferViews.push_back(view);
            image.bufferView = static_cast<int>(out.bufferViews.size() - 1);
            if (image.mimeType.empty()) image.mimeType = "image/png";
            image.image.clear();
        }
    remove_empty(out, empty);
    const bool pack = read == nullptr || read->may_compact;
    if (pack) compact(out);
    lay_out_buffers(out, w.fresh, pack);

    // Buffers: the first in the GLB's own chunk, or a file named after the result, or a data:
    // URI as read; the others as read, files named after the result.
    namespace fs = std::filesystem;
    const fs::path target(output_path);
    const std::string stem = target.stem().string();
    const std::string folder = target.parent_path().string();
    std::vector<std::string> buffer_uris(out.buffers.size());
    for (size_t b = 0; b < out.buffers.size(); ++b) {
        const bool data_uri = tinygltf::IsDataURI(out.buffers[b].uri);
        if (binary && b == 0) continue;
        if (data_uri || side_files == nullptr) {
            buffer_uris[b] = "data:application/octet-stream;base64," +
                             base64(out.buffers[b].data.data(),
                                    static_cast<unsigned>(out.buffers[b].data.size()));
            continue;
        }
        const std::string name = stem + (b == 0 ? std::string() : "_" + std::to_string(b)) + ".bin";
        buffer_uris[b] = percent_encoded(name);
        side_files->push_back({name, out.buffers[b].data});
    }

    // Images: data: URIs as read; files beside the document copied beside the result when it
    // goes to another folder.
    const bool elsewhere =
        read != nullptr && !read->base_dir.empty() && !same_folder(read->base_dir, folder);
    std::set<std::string> copied;
    for (tinygltf::Image& image : out.images) {
        if (image.bufferView >= 0) continue;
        if (image.uri.empty()) {
            image.uri =
                "data:" + (image.mimeType.empty() ? std::string("image/png") : image.mimeType) +
                ";base64," + base64(image.image.data(), static_cast<unsigned>(image.image.size()));
            continue;
        }
        if (!elsewhere || image.uri.find("://") != std::string::npos) continue;
        std::string name = percent_decoded(image.uri);
        const fs::path relative(name);
        bool inside = !relative.is_absolute();
        for (const fs::path& part : relative)
            if (part == "..") inside = false;
        if (!inside) {
            name = relative.filename().string();
            image.uri = percent_encoded(name);
        }
        if (image.image.empty()) {
            if (notes != nullptr)
                notes->push_back("image " + name + " is missing and is not copied");
            continue;
        }
        if (side_files != nullptr && copied.insert(name).second)
            side_files->push_back({name, std::move(image.image)});
    }
    // No file written beside the result may replace one that the input refers to.
    if (read != nullptr && side_files != nullptr)
        for (const SideFile& f : *side_files) {
            const fs::path path = fs::path(folder) / f.name;
            for (const std::string& used : read->files_read) {
                std::error_code ec;
                if (fs::equivalent(path, used, ec) && !ec)
                    return fail(error, "the result's file " + path.string() +
                                           " would replace a file the input refers to");
            }
        }

    // The library serialises the document; the buffers' bytes go where planned above, so it
    // is handed none of them.
    std::vector<size_t> buffer_sizes;
    std::vector<uint8_t> bin;
    for (size_t b = 0; b < out.buffers.size(); ++b) {
        buffer_sizes.push_back(out.buffers[b].data.size());
        if (binary && b == 0) bin = std::move(out.buffers[b].data);
        out.buffers[b].data.clear();
        out.buffers[b].uri.clear();
    }
    tinygltf::TinyGLTF serializer;
    serializer.SetImageWriter(&image_uri, nullptr);
    std::ostringstream text;
    if (!serializer.WriteGltfSceneToStream(&out, text, false, false))
        return fail(error, "the document cannot be serialised");
    nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) return fail(error, "the document cannot be serialised");
    // The library writes an object with nothing to say (a node without any property) as null.
    for (auto& [key, value] : json.items())
        if (value.is_array())
            for (nlohmann::json& element : value)
                if (element.is_null()) element = nlohmann::json::object();
    // The library spells out two defaults that files usually leave out; they go again.
    for (nlohmann::json& mesh : json.value("meshes", nlohmann::json::array()).is_array()
                                    ? json["meshes"]
                                    : json["meshes"] = nlohmann::json::array())
        for (nlohmann::json& prim : mesh["primitives"])
            if (prim.value("mode", -1) == TINYGLTF_MODE_TRIANGLES) prim.erase("mode");
    if (json.contains("samplers"))
        for (nlohmann::json& sampler : json["samplers"])
            for (const char* wrap : {"wrapS", "wrapT"})
                if (sampler.value(wrap, 0) == TINYGLTF_TEXTURE_WRAP_REPEAT) sampler.erase(wrap);
    if (json["meshes"].empty()) json.erase("meshes");
    if (json.contains("buffers")) {
        nlohmann::json& buffers = json["buffers"];
        for (size_t b = 0; b < buffers.size() && b < buffer_uris.size(); ++b) {
            buffers[b]["byteLength"] = buffer_sizes[b];
            if (buffer_uris[b].empty()) {
                buffers[b].erase("uri");
            } else {
                buffers[b]["uri"] = buffer_uris[b];
            }
        }
    }
    const std::string body = binary ? json.dump() : json.dump(2) + "\n";
    if (!binary) {
        if (!sink.write(body.data(), body.size())) return fail(error, "write failed");
        return true;
    }
    // GLB: the header, the JSON chunk padded with blanks, the BIN chunk padded with zeros.
    const size_t json_length = align4(body.size());
    const size_t bin_length = align4(bin.size());
    const uint64_t total = 12 + 8 + json_length + (bin.empty() ? 0 : 8 + bin_length);
    if (total > std::numeric_limits<uint32_t>::max())
        return fail(error, "too large for a GLB file");
    std::vector<uint8_t> head(20);
    std::memcpy(head.data(), "glTF", 4);
    store_u32(&head[4], 2);
    store_u32(&head[8], static_cast<uint32_t>(total));
    store_u32(&head[12], static_cast<uint32_t>(json_length));
    store_u32(&head[16], 0x4E4F534Au);
    std::string padded = body;
    padded.resize(json_length, ' ');
    bool ok = sink.write(head.data(), head.size()) && sink.write(padded.data(), padded.size());
    if (ok && !bin.empty()) {
        uint8_t chunk[8];
        store_u32(chunk, static_cast<uint32_t>(bin_length));
        store_u32(chunk + 4, 0x004E4942u);
        bin.resize(bin_length, 0);
        ok = sink.write(chunk, 8) && sink.write(bin.data(), bin.size());
    }
    if (!ok) return fail(error, "write failed");
    return true;
}

}  // namespace trivane::formats
