// Small glTF documents for tests, made in code: a builder over one binary buffer and the JSON,
// and the fixtures that show what a reader and writer of glTF must get right (a UV sphere with
// its seam, a cube with hard normals, two primitives sharing a border, a skinned strip, a
// morph target), each written as .gltf with its .bin, as .gltf with data: URIs, or as .glb.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace trivane::testutil {

using Json = nlohmann::json;

// A 2 x 2 RGB PNG: the writer never decodes images, but the validator reads their headers.
inline const std::vector<uint8_t>& tiny_png() {
    static const std::vector<uint8_t> png = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
        0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
        0xcf, 0xc0, 0xc0, 0x00, 0xc2, 0x0c, 0xff, 0x81, 0x00, 0x00, 0x1f, 0xee, 0x05, 0xfb, 0x0b,
        0xd9, 0x68, 0x8b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    return png;
}

inline std::string base64_of(const std::vector<uint8_t>& data) {
    static const char* d = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t n = uint32_t{data[i]} << 16;
        if (i + 1 < data.size()) n |= uint32_t{data[i + 1]} << 8;
        if (i + 2 < data.size()) n |= data[i + 2];
        out += d[n >> 18 & 63];
        out += d[n >> 12 & 63];
        out += i + 1 < data.size() ? d[n >> 6 & 63] : '=';
        out += i + 2 < data.size() ? d[n & 63] : '=';
    }
    return out;
}

enum class GltfForm { Files, DataUris, Binary };

class GltfBuilder {
  public:
    GltfBuilder() {
        json_["asset"] = {{"version", "2.0"}, {"generator", "trivane tests"}};
        json_["extras"] = {{"kept", "as read"}};
    }

    Json& json() { return json_; }

    // An accessor over `values`, stored as `component_type` (5126 float, 5121 unsigned byte,
    // 5123 unsigned short, 5125 unsigned int), `components` per element.
    int accessor(const std::vector<double>& values, int components, int component_type = 5126,
                 bool normalized = false, bool bounds = false, int target = 0) {
        const int size = component_type == 5121 || component_type == 5120   ? 1
                         : component_type == 5123 || component_type == 5122 ? 2
                                                                            : 4;
        const size_t element = static_cast<size_t>(size) * components;
        const size_t stride = target == 34962 ? (element + 3) / 4 * 4 : element;
        align();
        const size_t offset = bin_.size();
        const size_t count = values.size() / components;
        bin_.resize(offset + stride * count, 0);
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < components; ++c) {
                const double v = values[i * components + c];
                uint8_t* to = &bin_[offset + i * stride + static_cast<size_t>(c) * size];
                if (component_type == 5126) {
                    const auto f = static_cast<float>(v);
                    std::memcpy(to, &f, 4);
                } else {
                    const double scale = !normalized ? 1.0 : size == 1 ? 255.0 : 65535.0;
                    const auto q = static_cast<uint32_t>(std::lround(v * scale));
                    std::memcpy(to, &q, static_cast<size_t>(size));
                }
            }
        Json view = {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", stride * count}};
        if (stride != element) view["byteStride"] = stride;
        if (target != 0) view["target"] = target;
        json_["bufferViews"].push_back(view);
        static const char* types[] = {"", "SCALAR", "VEC2", "VEC3", "VEC4"};
        Json a = {{"bufferView", json_["bufferViews"].size() - 1},
                  {"componentType", component_type},
                  {"count", count},
                  {"type", types[components]}};
        if (normalized) a["normalized"] = true;
        if (bounds) {
            std::vector<double> lo(components, 1e300), hi(components, -1e300);
            for (size_t i = 0; i < count; ++i)
                for (int c = 0; c < components; ++c) {
                    lo[c] = std::min(
                        lo[c], static_cast<double>(static_cast<float>(values[i * components + c])));
                    hi[c] = std::max(
                        hi[c], static_cast<double>(static_cast<float>(values[i * components + c])));
                }
            a["min"] = lo;
            a["max"] = hi;
        }
        json_["accessors"].push_back(a);
        return static_cast<int>(json_["accessors"].size() - 1);
    }
    int positions(const std::vector<double>& xyz) {
        return accessor(xyz, 3, 5126, false, true, 34962);
    }
    int vertex_data(const std::vector<double>& v, int components, int type = 5126,
                    bool normalized = false) {
        return accessor(v, components, type, normalized, false, 34962);
    }
    int indices(const std::vector<double>& v, int type = 5123) {
        return accessor(v, 1, type, false, false, 34963);
    }

    // A mesh of the given primitives, with a node that shows it in the scene.
    int mesh(const std::string& name, const std::vector<Json>& primitives) {
        json_["meshes"].push_back({{"name", name}, {"primitives", primitives}});
        const int m = static_cast<int>(json_["meshes"].size() - 1);
        node({{"mesh", m}, {"name", name + " node"}});
        return m;
    }
    int node(const Json& n, bool in_scene = true) {
        json_["nodes"].push_back(n);
        const int i = static_cast<int>(json_["nodes"].size() - 1);
        if (in_scene) {
            json_["scene"] = 0;
            json_["scenes"][0]["nodes"].push_back(i);
        }
        return i;
    }
    // A textured material over an image embedded as a data: URI or in the buffer.
    int textured_material(const std::string& name, bool image_in_buffer = false) {
        if (!json_.contains("images")) {
            if (image_in_buffer) {
                align();
                const size_t offset = bin_.size();
                bin_.insert(bin_.end(), tiny_png().begin(), tiny_png().end());
                json_["bufferViews"].push_back(
                    {{"buffer", 0}, {"byteOffset", offset}, {"byteLength", tiny_png().size()}});
                json_["images"].push_back(
                    {{"bufferView", json_["bufferViews"].size() - 1}, {"mimeType", "image/png"}});
            } else {
                json_["images"].push_back(
                    {{"uri", "data:image/png;base64," + base64_of(tiny_png())}});
            }
            json_["samplers"].push_back({{"magFilter", 9729}, {"minFilter", 9987}});
            json_["textures"].push_back({{"source", 0}, {"sampler", 0}});
        }
        json_["materials"].push_back(
            {{"name", name},
             {"pbrMetallicRoughness",
              {{"baseColorTexture", {{"index", 0}}}, {"baseColorFactor", {0.8, 0.6, 0.4, 1.0}}}},
             {"extras", {{"note", name}}}});
        return static_cast<int>(json_["materials"].size() - 1);
    }
    int plain_material(const std::string& name) {
        json_["materials"].push_back({{"name", name}, {"doubleSided", true}});
        return static_cast<int>(json_["materials"].size() - 1);
    }

    std::vector<uint8_t>& bin() { return bin_; }

    // Writes the document as `name` (.gltf or .glb) in `folder`; returns its path.
    std::filesystem::path write(const std::filesystem::path& folder, const std::string& name,
                                GltfForm form) {
        std::filesystem::create_directories(folder);
        Json doc = json_;
        align();
        const std::string stem = std::filesystem::path(name).stem().string();
        if (!bin_.empty()) {
            doc["buffers"] = Json::array({{{"byteLength", bin_.size()}}});
            if (form == GltfForm::Files) {
                doc["buffers"][0]["uri"] = stem + ".bin";
                std::ofstream(folder / (stem + ".bin"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(bin_.data()),
                           static_cast<std::streamsize>(bin_.size()));
            } else if (form == GltfForm::DataUris) {
                doc["buffers"][0]["uri"] =
                    "data:application/octet-stream;base64," + base64_of(bin_);
            }
        }
        const std::string text = doc.dump(form == GltfForm::Binary ? -1 : 2);
        std::ofstream out(folder / name, std::ios::binary);
        if (form != GltfForm::Binary) {
            out << text;
            return folder / name;
        }
        std::string padded = text;
        while (padded.size() % 4 != 0) padded += ' ';
        std::vector<uint8_t> glb;
        auto u32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) glb.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        const uint32_t total =
            static_cast<uint32_t>(12 + 8 + padded.size() + (bin_.empty() ? 0 : 8 + bin_.size()));
        glb.insert(glb.end(), {'g', 'l', 'T', 'F'});
        u32(2);
        u32(total);
        u32(static_cast<uint32_t>(padded.size()));
        u32(0x4E4F534Au);
        glb.insert(glb.end(), padded.begin(), padded.end());
        if (!bin_.empty()) {
            u32(static_cast<uint32_t>(bin_.size()));
            u32(0x004E4942u);
            glb.insert(glb.end(), bin_.begin(), bin_.end());
        }
        out.write(reinterpret_cast<const char*>(glb.data()),
                  static_cast<std::streamsize>(glb.size()));
        return folder / name;
    }

  private:
    void align() {
        while (bin_.size() % 4 != 0) bin_.push_back(0);
    }
    Json json_;
    std::vector<uint8_t> bin_;
};

// A UV sphere as exporters write it: the seam column and the pole rows duplicated, with
// normals and texture coordinates (v = 0 at the top) on every vertex; three indices per face.
inline void uv_sphere(int rings, int segments, std::vector<double>& p, std::vector<double>& n,
                      std::vector<double>& uv, std::vector<double>& idx) {
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            // The seam column repeats the first one's positions exactly, as exporters write it.
            const double theta = M_PI * r / rings, phi = 2 * M_PI * (s % segments) / segments;
            const bool pole = r == 0 || r == rings;
            const double x = pole ? 0.0 : std::sin(theta) * std::cos(phi),
                         y = pole ? (r == 0 ? 1.0 : -1.0) : std::cos(theta),
                         z = pole ? 0.0 : std::sin(theta) * std::sin(phi);
            p.insert(p.end(), {x, y, z});
            n.insert(n.end(), {x, y, z});
            uv.insert(uv.end(),
                      {static_cast<double>(s) / segments, static_cast<double>(r) / rings});
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const int a = r * (segments + 1) + s, c = a + segments + 1;
            if (r != 0) idx.insert(idx.end(), {double(a), double(a + 1), double(c)});
            if (r != rings - 1) idx.insert(idx.end(), {double(a + 1), double(c + 1), double(c)});
        }
}

// The UV sphere, textured.
inline void add_uv_sphere(GltfBuilder& b, int rings, int segments, bool image_in_buffer = false) {
    std::vector<double> p, n, uv, idx;
    uv_sphere(rings, segments, p, n, uv, idx);
    const int material = b.textured_material("sphere skin", image_in_buffer);
    b.mesh("sphere", {{{"attributes",
                        {{"POSITION", b.positions(p)},
                         {"NORMAL", b.vertex_data(n, 3)},
                         {"TEXCOORD_0", b.vertex_data(uv, 2)}}},
                       {"indices", b.indices(idx)},
                       {"material", material}}});
}

// A unit cube with a normal per face: 24 vertices, each corner three times.
inline void add_hard_cube(GltfBuilder& b) {
    std::vector<double> p, n, idx;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2) {
            const int base = static_cast<int>(p.size() / 3);
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int k = 0; k < 4; ++k) {
                double q[3], m[3] = {0, 0, 0};
                q[axis] = 0.5 * sign;
                q[u] = (k == 1 || k == 2) ? 0.5 : -0.5;
                q[v] = (k >= 2) ? 0.5 : -0.5;
                m[axis] = sign;
                p.insert(p.end(), {q[0], q[1], q[2]});
                n.insert(n.end(), {m[0], m[1], m[2]});
            }
            if (sign > 0)
                idx.insert(idx.end(), {double(base), double(base + 1), double(base + 2),
                                       double(base), double(base + 2), double(base + 3)});
            else
                idx.insert(idx.end(), {double(base), double(base + 2), double(base + 1),
                                       double(base), double(base + 3), double(base + 2)});
        }
    b.mesh("cube",
           {{{"attributes", {{"POSITION", b.positions(p)}, {"NORMAL", b.vertex_data(n, 3)}}},
             {"indices", b.indices(idx, 5121)},
             {"material", b.plain_material("cube paint")}}});
}

// An n x n grid of quads in z = 0 from (x0, 0), with vertex colours.
inline Json grid_primitive(GltfBuilder& b, int n, double x0, int material) {
    std::vector<double> p, c, idx;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            p.insert(p.end(), {x0 + x, double(y), 0.0});
            c.insert(c.end(), {x / double(n), y / double(n), 0.5, 1.0});
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x;
            idx.insert(idx.end(), {double(a), double(a + 1), double(a + n + 2), double(a),
                                   double(a + n + 2), double(a + n + 1)});
        }
    return {{"attributes",
             {{"POSITION", b.positions(p)}, {"COLOR_0", b.vertex_data(c, 4, 5121, true)}}},
            {"indices", b.indices(idx)},
            {"material", material}};
}

// One mesh, two primitives that share the border x = n.
inline void add_two_primitives(GltfBuilder& b, int n) {
    b.mesh("halves", {grid_primitive(b, n, 0, b.plain_material("left")),
                      grid_primitive(b, n, n, b.plain_material("right"))});
}

// A strip of quads along x bound to two joints, weights blending from the first to the
// second, with a skin, its inverse bind matrices and an animation of the second joint.
inline void add_skinned_strip(GltfBuilder& b, int quads) {
    std::vector<double> p, joints, weights, idx;
    for (int x = 0; x <= quads; ++x)
        for (int y = 0; y <= 1; ++y) {
            p.insert(p.end(), {double(x), double(y), 0.0});
            const double w = static_cast<double>(x) / quads;
            joints.insert(joints.end(), {0, w > 0 ? 1.0 : 0.0, 0, 0});
            weights.insert(weights.end(), {1 - w, w, 0, 0});
        }
    for (int x = 0; x < quads; ++x) {
        const int a = 2 * x;
        idx.insert(idx.end(), {double(a), double(a + 2), double(a + 3), double(a), double(a + 3),
                               double(a + 1)});
    }
    const Json prim = {{"attributes",
                        {{"POSITION", b.positions(p)},
                         {"JOINTS_0", b.vertex_data(joints, 4, 5121)},
                         {"WEIGHTS_0", b.vertex_data(weights, 4)}}},
                       {"indices", b.indices(idx)}};
    b.json()["meshes"].push_back({{"name", "strip"}, {"primitives", {prim}}});
    const int mesh = static_cast<int>(b.json()["meshes"].size() - 1);
    const int joint1 = b.node({{"name", "joint 1"}, {"translation", {quads / 2.0, 0, 0}}}, false);
    const int joint0 = b.node({{"name", "joint 0"}, {"children", {joint1}}});
    std::vector<double> ibm = {1,
                               0,
                               0,
                               0,
                               0,
                               1,
                               0,
                               0,
                               0,
                               0,
                               1,
                               0,
                               0,
                               0,
                               0,
                               1,
                               1,
                               0,
                               0,
                               0,
                               0,
                               1,
                               0,
                               0,
                               0,
                               0,
                               1,
                               0,
                               -quads / 2.0,
                               0,
                               0,
                               1};
    const int ibm_accessor = b.accessor(ibm, 4, 5126);
    b.json()["accessors"][ibm_accessor]["type"] = "MAT4";
    b.json()["accessors"][ibm_accessor]["count"] = 2;
    b.json()["skins"].push_back(
        {{"joints", {joint0, joint1}}, {"inverseBindMatrices", ibm_accessor}});
    b.node({{"name", "skinned strip"}, {"mesh", mesh}, {"skin", 0}});
    const int times = b.accessor({0.0, 1.0}, 1, 5126, false, true);
    const int turns = b.accessor({0, 0, 0, 1, 0, 0, 0.3826834, 0.9238795}, 4);
    b.json()["animations"].push_back(
        {{"name", "bend"},
         {"samplers", {{{"input", times}, {"output", turns}, {"interpolation", "LINEAR"}}}},
         {"channels", {{{"sampler", 0}, {"target", {{"node", joint1}, {"path", "rotation"}}}}}}});
}

// A grid with one morph target that lifts its middle, and a default weight.
inline void add_morph_grid(GltfBuilder& b, int n) {
    std::vector<double> p, delta, idx;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x) {
            p.insert(p.end(), {double(x), double(y), 0.0});
            const double d = std::max(0.0, 1.0 - std::hypot(x - n / 2.0, y - n / 2.0) / (n / 2.0));
            delta.insert(delta.end(), {0.0, 0.0, d});
        }
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x;
            idx.insert(idx.end(), {double(a), double(a + 1), double(a + n + 2), double(a),
                                   double(a + n + 2), double(a + n + 1)});
        }
    Json prim = {{"attributes", {{"POSITION", b.positions(p)}}},
                 {"indices", b.indices(idx)},
                 {"targets", {{{"POSITION", b.accessor(delta, 3, 5126, false, true, 34962)}}}}};
    b.json()["meshes"].push_back({{"name", "bump"}, {"primitives", {prim}}, {"weights", {0.5}}});
    b.node({{"mesh", b.json()["meshes"].size() - 1}, {"name", "bump node"}});
}

// A document read back for checks: its JSON and its buffers' bytes (files beside it, data:
// URIs, or the GLB's chunk).
struct LoadedGltf {
    Json json;
    std::vector<std::vector<uint8_t>> buffers;

    // The accessor's elements as doubles (normalised integers mapped to 0..1).
    std::vector<double> values(int accessor) const {
        const Json& a = json["accessors"][accessor];
        static const std::map<std::string, int> components = {
            {"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}, {"MAT4", 16}};
        const int n = components.at(a["type"].get<std::string>());
        const int type = a["componentType"];
        const int size = type == 5121 || type == 5120 ? 1 : type == 5123 || type == 5122 ? 2 : 4;
        const bool normalized = a.value("normalized", false);
        const size_t count = a["count"];
        std::vector<double> out(count * n, 0.0);
        if (!a.contains("bufferView")) return out;
        const Json& v = json["bufferViews"][a["bufferView"].get<int>()];
        const size_t stride = v.value("byteStride", size_t{0}) != 0 ? v["byteStride"].get<size_t>()
                                                                    : static_cast<size_t>(size * n);
        const uint8_t* base = buffers.at(v["buffer"]).data() + v.value("byteOffset", size_t{0}) +
                              a.value("byteOffset", size_t{0});
        for (size_t i = 0; i < count; ++i)
            for (int c = 0; c < n; ++c) {
                const uint8_t* p = base + i * stride + static_cast<size_t>(c) * size;
                uint32_t u = 0;
                std::memcpy(&u, p, static_cast<size_t>(size));
                double x = u;
                if (type == 5126) {
                    float f;
                    std::memcpy(&f, p, 4);
                    x = f;
                } else if (normalized) {
                    x = u / (size == 1 ? 255.0 : 65535.0);
                }
                out[i * n + c] = x;
            }
        return out;
    }
};

inline std::vector<uint8_t> base64_decoded(const std::string& s) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int have = 0;
    for (char ch : s) {
        const char* d = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = std::strchr(d, ch);
        if (ch == '=' || at == nullptr || ch == 0) break;
        bits = bits << 6 | static_cast<uint32_t>(at - d);
        have += 6;
        if (have >= 8) {
            have -= 8;
            out.push_back(static_cast<uint8_t>(bits >> have));
        }
    }
    return out;
}

inline LoadedGltf load_gltf(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
    LoadedGltf g;
    std::vector<uint8_t> chunk;
    if (bytes.size() >= 20 && std::memcmp(bytes.data(), "glTF", 4) == 0) {
        uint32_t json_length;
        std::memcpy(&json_length, &bytes[12], 4);
        g.json = Json::parse(bytes.begin() + 20, bytes.begin() + 20 + json_length);
        const size_t at = 20 + json_length;
        if (bytes.size() > at + 8)
            chunk.assign(bytes.begin() + static_cast<long>(at) + 8, bytes.end());
    } else {
        g.json = Json::parse(bytes.begin(), bytes.end());
    }
    for (const Json& b : g.json.value("buffers", Json::array())) {
        if (!b.contains("uri")) {
            g.buffers.push_back(chunk);
        } else {
            const std::string uri = b["uri"];
            if (uri.rfind("data:", 0) == 0) {
                g.buffers.push_back(base64_decoded(uri.substr(uri.find(',') + 1)));
            } else {
                std::ifstream bin(path.parent_path() / uri, std::ios::binary);
                g.buffers.emplace_back((std::istreambuf_iterator<char>(bin)),
                                       std::istreambuf_iterator<char>());
            }
        }
    }
    return g;
}

// Where the tests leave the glTF files they write, for the validator that CI runs over them.
inline std::filesystem::path gltf_written_dir(const std::string& test) {
    const std::filesystem::path dir =
        std::filesystem::path(TRIVANE_BINARY_DIR) / "gltf-written" / test;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace trivane::testutil
