// Writers of the foreign formats. Like the model writer they put out only live vertices and
// faces, numbered without gaps in position order, positions narrowed to float32.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats_internal.h"
#include "gltf_document.h"
#include "mesh_formats.h"
#include "obj_document.h"
#include "scene_numbering.h"

namespace trivane::formats {

namespace {

// Collects output in large blocks so the sink sees few, big writes.
class Output {
  public:
    explicit Output(ByteSink& sink) : sink_(sink) { buffer_.reserve(kBlock + 256); }

    void text(std::string_view s) {
        buffer_.append(s);
        maybe_flush();
    }
    // Neither this nor the other number writers check for a flush. Text output always follows a
    // number with text(), which does, and the binary writers call maybe_flush() after each record.
    void real(double v) {
        char digits[32];
        // The shortest text that reads back as the same float32.
        const auto r = std::to_chars(digits, digits + sizeof(digits), static_cast<float>(v));
        buffer_.append(digits, r.ptr);
    }
    void integer(int64_t v) {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof(digits), v);
        buffer_.append(digits, r.ptr);
    }
    void u8(uint8_t v) { buffer_.push_back(static_cast<char>(v)); }
    void u16(uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    // Puts the low byte first whatever the host's byte order, as binary STL and the PLY header's
    // `binary_little_endian` require: 0x00000102 goes out as 02 01 00 00.
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void f32(double v) { u32(std::bit_cast<uint32_t>(static_cast<float>(v))); }
    void maybe_flush() {
        if (buffer_.size() >= kBlock) flush();
    }
    // After one failed write `ok_` stays false and nothing more reaches the sink, yet the buffer
    // is still emptied, so memory stays bounded while the writer runs on. Destruction does not
    // flush: the last block is lost unless this is called at the end.
    void flush() {
        if (ok_ && !buffer_.empty()) ok_ = sink_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    bool ok() const { return ok_; }

  private:
    static constexpr size_t kBlock = size_t{1} << 20;
    ByteSink& sink_;
    std::string buffer_;
    bool ok_ = true;
};

}  // namespace

bool number_vertices(Scene& scene, uint64_t& vertices, uint64_t& faces, std::string* error) {
    if (const std::string problem = scene_shape_problem(scene); !problem.empty())
        return fail(error, problem);
    LiveCounts counts;
    if (!number_live_vertices(scene, &counts, error)) return false;
    vertices = counts.vertices;
    faces = counts.faces;
    if (faces > std::numeric_limits<uint32_t>::max()) return fail(error, "too many faces to write");
    return true;
}

namespace {

// Must visit objects and slots in the same order as number_vertices. The formats store no vertex
// numbers, so a vertex's place in the output has to equal its `out_index`, or faces would join the
// wrong points.
template <class Fn>
void for_live_vertices(Scene& scene, Fn fn) {
    for (uint32_t i : scene.object_order) {
        Model& m = scene.models[i];
        for (VertexId v = 0; v < m.vertex_slots(); ++v)
            if (m.vertex_alive(v)) fn(m, v);
    }
}

// Makes as many calls as number_vertices counted faces, which the PLY, OFF and binary STL headers
// announce before the records. The model is passed non-const because facet_normal may fill in a
// plane.
template <class Fn>
void for_live_faces(Scene& scene, Fn fn) {
    for (uint32_t i : scene.object_order) {
        Model& m = scene.models[i];
        for (FaceId f = 0; f < m.face_slots(); ++f)
            if (m.face_alive(f)) fn(m, f);
    }
}

void position_text(Output& out, const Vec3& p) {
    out.real(p.x);
    out.text(" ");
    out.real(p.y);
    out.text(" ");
    out.real(p.z);
}

// `base` is 0 for PLY and OFF and 1 for OBJ, so `out_index` 4 prints as 4 or as 5. Each corner
// brings its own leading space, to follow the "f" or "3" that the caller has written.
void corners_text(Output& out, const Model& m, FaceId f, int64_t base) {
    for (int c = 0; c < 3; ++c) {
        out.text(" ");
        out.integer(m.out_index(m.vertex(f, c)) + base);
    }
}

// Computes the plane only when it is unset, so an STL write can change the model; a plane that is
// already set is used as it stands.
Vec3 facet_normal(Model& m, FaceId f) {
    if (m.plane_is_unset(f)) m.recompute_plane(f);
    return m.normal(f);
}

void write_obj(Scene& scene, Output& out) {
    // Objects stay apart as OBJ objects; their corner numbers are global and 1-based.
    const bool named = scene.object_count > 1;
    for (uint32_t p = 0; p < scene.object_count; ++p) {
        Model& m = scene.models[scene.object_order[p]];
        if (named) {
            out.text("o object");
            out.integer(p + 1);
            out.text("\n");
        }
        // An object's vertices come before its faces, but numbering does not restart: after a
        // first object with 8 live vertices, the second one's first vertex is referred to as 9.
        for (VertexId v = 0; v < m.vertex_slots(); ++v) {
            if (!m.vertex_alive(v)) continue;
            out.text("v ");
            position_text(out, m.position(v));
            out.text("\n");
        }
        for (FaceId f = 0; f < m.face_slots(); ++f) {
            if (!m.face_alive(f)) continue;
            out.text("f");
            corners_text(out, m, f, 1);
            out.text("\n");
        }
    }
}

// One "x y z" line per live vertex, then one "3 a b c" line per live face (ASCII PLY and OFF).
void vertex_and_face_lines(Scene& scene, Output& out) {
    for_live_vertices(scene, [&](const Model& m, VertexId v) {
        position_text(out, m.position(v));
        out.text("\n");
    });
    for_live_faces(scene, [&](const Model& m, FaceId f) {
        out.text("3");
        corners_text(out, m, f, 0);
        out.text("\n");
    });
}

void write_ply(Scene& scene, Output& out, bool binary, uint64_t vertices, uint64_t faces) {
    out.text("ply\nformat ");
    out.text(binary ? "binary_little_endian" : "ascii");
    out.text(" 1.0\nelement vertex ");
    out.integer(static_cast<int64_t>(vertices));
    out.text("\nproperty float x\nproperty float y\nproperty float z\nelement face ");
    out.integer(static_cast<int64_t>(faces));
    out.text("\nproperty list uchar int vertex_indices\nend_header\n");
    // A vertex takes 12 bytes and a face 13: a one-byte corner count, then three 4-byte indices.
    // This must stay in step with the property lines above, since a reader finds each record by
    // those sizes alone.
    if (binary) {
        for_live_vertices(scene, [&](const Model& m, VertexId v) {
            const Vec3& p = m.position(v);
            out.f32(p.x);
            out.f32(p.y);
            out.f32(p.z);
            out.maybe_flush();
        });
        for_live_faces(scene, [&](const Model& m, FaceId f) {
            out.u8(3);
            for (int c = 0; c < 3; ++c) out.u32(static_cast<uint32_t>(m.out_index(m.vertex(f, c))));
            out.maybe_flush();
        });
        return;
    }
    vertex_and_face_lines(scene, out);
}

void write_off(Scene& scene, Output& out, uint64_t vertices, uint64_t faces) {
    out.text("OFF\n");
    out.integer(static_cast<int64_t>(vertices));
    out.text(" ");
    out.integer(static_cast<int64_t>(faces));
    out.text(" 0\n");
    vertex_and_face_lines(scene, out);
}

void write_stl(Scene& scene, Output& out, bool binary, uint64_t faces) {
    if (binary) {
        // The free header must not start with "solid", which would suggest an ASCII file.
        char header[80] = {};
        // Copies the 29 characters without the terminating zero; the other 51 bytes stay zero. The
        // view below needs its explicit size, because the header must fill all 80 bytes and a
        // plain C string would end at the first zero.
        std::memcpy(header, "binary STL written by Trivane", 29);
        out.text(std::string_view(header, sizeof(header)));
        out.u32(static_cast<uint32_t>(faces));
        for_live_faces(scene, [&](Model& m, FaceId f) {
            const Vec3 n = facet_normal(m, f);
            out.f32(n.x);
            out.f32(n.y);
            out.f32(n.z);
            for (int c = 0; c < 3; ++c) {
                const Vec3& p = m.position(m.vertex(f, c));
                out.f32(p.x);
                out.f32(p.y);
                out.f32(p.z);
            }
            // The attribute byte count, zero here, ends a facet record of 12 + 36 + 2 = 50 bytes.
            // Two faces therefore make a file of 80 + 4 + 2 * 50 = 184 bytes.
            out.u16(0);
            out.maybe_flush();
        });
        return;
    }
    out.text("solid trivane\n");
    for_live_faces(scene, [&](Model& m, FaceId f) {
        out.text("  facet normal ");
        position_text(out, facet_normal(m, f));
        out.text("\n    outer loop\n");
        for (int c = 0; c < 3; ++c) {
            out.text("      vertex ");
            position_text(out, m.position(m.vertex(f, c)));
            out.text("\n");
        }
        out.text("    endloop\n  endfacet\n");
    });
    out.text("endsolid trivane\n");
}

// ---- attributes: the wedges the live faces use, and the channels a format writes ----

// OBJ and PLY put v = 0 at the bottom of a texture, glTF at its top.
bool texcoords_top_down(const Scene& scene) {
    return dynamic_cast<const GltfDocument*>(scene.document.get()) != nullptr;
}

// The wedges that an object's live faces use, ascending, and the number of each among them.
struct UsedWedges {
    std::vector<int32_t> wedges;
    std::vector<int32_t> number;  // per wedge; -1 when unused
};

UsedWedges used_wedges(const Model& m, const ObjectAttributes& a) {
    UsedWedges u;
    u.number.assign(static_cast<size_t>(a.wedge_count()), -1);
    for (FaceId f = 0; f < m.face_slots(); ++f)
        if (m.face_alive(f))
            for (int k = 0; k < 3; ++k)
                u.number[a.corner_wedge[3 * static_cast<size_t>(f) + k]] = 0;
    for (int32_t w = 0; w < a.wedge_count(); ++w)
        if (u.number[w] == 0) {
            u.number[w] = static_cast<int32_t>(u.wedges.size());
            u.wedges.push_back(w);
        }
    return u;
}

// Up to four float values by their bits, for numbering equal values once.
using ValueBits = std::array<uint32_t, 4>;
struct ValueBitsHash {
    size_t operator()(const ValueBits& b) const {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t x : b) h = (h ^ x) * 1099511628211ull;
        return static_cast<size_t>(h ^ (h >> 29));
    }
};

std::vector<float> channel_value(const AttributeChannel* c, int32_t wedge, bool flip_v) {
    std::vector<float> v(c->at(wedge), c->at(wedge) + c->components);
    if (flip_v && c->kind == AttributeKind::TexCoord && v.size() >= 2) v[1] = 1.0f - v[1];
    return v;
}

// An OBJ with its texture coordinates, normals, vertex colours and materials: `vt` and `vn`
// numbered by value, so that wedges sharing a value share its line, and `usemtl` wherever the
// material changes.
void write_obj_with_attributes(Scene& scene, Output& out) {
    const auto* doc = dynamic_cast<const ObjDocument*>(scene.document.get());
    const bool flip = texcoords_top_down(scene);
    if (doc != nullptr && !doc->libraries.empty()) {
        out.text("mtllib");
        for (const std::string& l : doc->libraries) {
            out.text(" ");
            out.text(l);
        }
        out.text("\n");
    }
    const bool named = scene.object_count > 1;
    int64_t texcoords = 0, normals = 0;
    for (uint32_t p = 0; p < scene.object_count; ++p) {
        const uint32_t i = scene.object_order[p];
        Model& m = scene.models[i];
        const ObjectAttributes* a = scene.attributes_of(i);
        if (named) {
            out.text("o object");
            out.integer(p + 1);
            out.text("\n");
        }
        const AttributeChannel* tc = a != nullptr ? a->find(AttributeKind::TexCoord, 0) : nullptr;
        const AttributeChannel* nc = a != nullptr ? a->find(AttributeKind::Normal, 0) : nullptr;
        const AttributeChannel* cc = a != nullptr ? a->find(AttributeKind::Color, 0) : nullptr;
        if (nc != nullptr && nc->components != 3) nc = nullptr;
        if (tc != nullptr && tc->components < 2) tc = nullptr;
        // A vertex's colour is that of its first wedge that a face uses.
        std::vector<int32_t> colour_wedge;
        UsedWedges used;
        if (a != nullptr) {
            used = used_wedges(m, *a);
            colour_wedge.assign(static_cast<size_t>(m.vertex_slots()), -1);
            for (int32_t w : used.wedges)
                if (colour_wedge[a->wedge_vertex[w]] < 0) colour_wedge[a->wedge_vertex[w]] = w;
        }
        for (VertexId v = 0; v < m.vertex_slots(); ++v) {
            if (!m.vertex_alive(v)) continue;
            out.text("v ");
            position_text(out, m.position(v));
            if (cc != nullptr && cc->components >= 3) {
                const int32_t w = colour_wedge[v];
                for (int k = 0; k < 3; ++k) {
                    out.text(" ");
                    out.real(w >= 0 ? cc->at(w)[k] : 0.0);
                }
            }
            out.text("\n");
        }
        std::vector<int64_t> vt, vn;
        auto number_values = [&](const AttributeChannel* c, const char* tag, int64_t& count,
                                 std::vector<int64_t>& line) {
            if (c == nullptr) return;
            line.assign(static_cast<size_t>(a->wedge_count()), 0);
            std::unordered_map<ValueBits, int64_t, ValueBitsHash> seen;
            seen.reserve(used.wedges.size());
            for (int32_t w : used.wedges) {
                const std::vector<float> value = channel_value(c, w, flip);
                ValueBits bits{};
                std::memcpy(bits.data(), value.data(), std::min<size_t>(value.size(), 4) * 4);
                const auto [it, added] = seen.try_emplace(bits, count + 1);
                if (added) {
                    ++count;
                    out.text(tag);
                    for (float x : value) {
                        out.text(" ");
                        out.real(x);
                    }
                    out.text("\n");
                }
                line[w] = it->second;
            }
        };
        number_values(tc, "vt", texcoords, vt);
        number_values(nc, "vn", normals, vn);
        int64_t material = -2;
        for (FaceId f = 0; f < m.face_slots(); ++f) {
            if (!m.face_alive(f)) continue;
            if (a != nullptr && doc != nullptr && !a->groups.empty()) {
                const int32_t g = a->groups[a->group_of(f)].material;
                if (g != material && g >= 0 && static_cast<size_t>(g) < doc->materials.size()) {
                    out.text("usemtl ");
                    out.text(doc->materials[static_cast<size_t>(g)]);
                    out.text("\n");
                }
                material = g;
            }
            out.text("f");
            for (int k = 0; k < 3; ++k) {
                out.text(" ");
                out.integer(m.out_index(m.vertex(f, k)) + 1);
                if (a == nullptr || (tc == nullptr && nc == nullptr)) continue;
                const int32_t w = a->corner_wedge[3 * static_cast<size_t>(f) + k];
                out.text("/");
                if (tc != nullptr) out.integer(vt[w]);
                if (nc != nullptr) {
                    out.text("/");
                    out.integer(vn[w]);
                }
            }
            out.text("\n");
        }
    }
}

// The PLY properties of one attribute kind, if every object with faces has that channel.
struct PlyChannel {
    AttributeKind kind;
    int components;
    std::vector<std::string> names;
    bool bytes;  // colours stored as unsigned bytes
};

std::vector<std::string> split_names(const std::string& s) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < s.size()) {
        const size_t end = std::min(s.find(' ', at), s.size());
        if (end > at) names.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::vector<PlyChannel> ply_channels(Scene& scene) {
    struct Wanted {
        AttributeKind kind;
        std::vector<std::string> names;
    };
    const Wanted wanted[] = {{AttributeKind::Normal, {"nx", "ny", "nz"}},
                             {AttributeKind::Color, {"red", "green", "blue", "alpha"}},
                             {AttributeKind::TexCoord, {"s", "t"}}};
    std::vector<PlyChannel> out;
    for (const Wanted& w : wanted) {
        const AttributeChannel* first = nullptr;
        bool everywhere = true;
        for (uint32_t i = 0; i < scene.object_count; ++i) {
            if (scene.models[i].valid_face_count == 0) continue;
            const ObjectAttributes* a = scene.attributes_of(i);
            const AttributeChannel* c = a != nullptr ? a->find(w.kind, 0) : nullptr;
            if (c == nullptr || (first != nullptr && c->components != first->components)) {
                everywhere = false;
                break;
            }
            if (first == nullptr) first = c;
        }
        if (!everywhere || first == nullptr) continue;
        PlyChannel p{w.kind, std::min<int>(first->components, static_cast<int>(w.names.size())),
                     w.names, false};
        if (w.kind == AttributeKind::Normal && p.components != 3) continue;
        if (w.kind == AttributeKind::TexCoord && p.components != 2) continue;
        if (w.kind == AttributeKind::Color && p.components < 3) continue;
        // The names as read, where the file had its own.
        const std::vector<std::string> read = split_names(first->name);
        if (static_cast<int>(read.size()) == p.components) p.names = read;
        p.names.resize(static_cast<size_t>(p.components));
        // Colours go out as bytes, as most readers expect, unless a PLY had them as floats.
        p.bytes = w.kind == AttributeKind::Color && (first->stored.type != StoredType::Float ||
                                                     first->name.find("red") == std::string::npos);
        out.push_back(std::move(p));
    }
    return out;
}

// A PLY with per-vertex normals, colours and texture coordinates: one PLY vertex per wedge that
// a face uses (a vertex on a seam becomes one per side), numbered in position order.
void write_ply_with_attributes(Scene& scene, Output& out, bool binary,
                               const std::vector<PlyChannel>& channels, uint64_t faces) {
    const bool flip = texcoords_top_down(scene);
    std::vector<UsedWedges> used(scene.object_count);
    std::vector<ObjectAttributes> identity(scene.object_count);
    uint64_t vertices = 0;
    for (uint32_t i : scene.object_order) {
        if (scene.attributes_of(i) == nullptr) {
            set_vertex_wedges(identity[i], scene.models[i]);
            identity[i].maintained = true;
        }
        const ObjectAttributes& a =
            scene.attributes_of(i) != nullptr ? *scene.attributes_of(i) : identity[i];
        used[i] = used_wedges(scene.models[i], a);
        vertices += used[i].wedges.size();
    }
    out.text("ply\nformat ");
    out.text(binary ? "binary_little_endian" : "ascii");
    out.text(" 1.0\nelement vertex ");
    out.integer(static_cast<int64_t>(vertices));
    out.text("\nproperty float x\nproperty float y\nproperty float z\n");
    for (const PlyChannel& c : channels)
        for (const std::string& name : c.names) {
            out.text(c.bytes ? "property uchar " : "property float ");
            out.text(name);
            out.text("\n");
        }
    out.text("element face ");
    out.integer(static_cast<int64_t>(faces));
    out.text("\nproperty list uchar int vertex_indices\nend_header\n");
    for (uint32_t i : scene.object_order) {
        const Model& m = scene.models[i];
        const ObjectAttributes& a =
            scene.attributes_of(i) != nullptr ? *scene.attributes_of(i) : identity[i];
        for (int32_t w : used[i].wedges) {
            const Vec3& p = m.position(a.wedge_vertex[w]);
            if (binary) {
                out.f32(p.x);
                out.f32(p.y);
                out.f32(p.z);
            } else {
                position_text(out, p);
            }
            for (const PlyChannel& pc : channels) {
                const std::vector<float> v = channel_value(a.find(pc.kind, 0), w, flip);
                for (int k = 0; k < pc.components; ++k) {
                    const double x = k < static_cast<int>(v.size()) ? v[k] : 1.0;
                    if (pc.bytes) {
                        const auto q =
                            static_cast<uint8_t>(std::clamp(std::round(x * 255.0), 0.0, 255.0));
                        if (binary) {
                            out.u8(q);
                        } else {
                            out.text(" ");
                            out.integer(q);
                        }
                    } else if (binary) {
                        out.f32(x);
                    } else {
                        out.text(" ");
                        out.real(x);
                    }
                }
            }
            if (!binary) out.text("\n");
            out.maybe_flush();
        }
    }
    int64_t base = 0;
    for (uint32_t i : scene.object_order) {
        const Model& m = scene.models[i];
        const ObjectAttributes& a =
            scene.attributes_of(i) != nullptr ? *scene.attributes_of(i) : identity[i];
        for (FaceId f = 0; f < m.face_slots(); ++f) {
            if (!m.face_alive(f)) continue;
            if (binary)
                out.u8(3);
            else
                out.text("3");
            for (int k = 0; k < 3; ++k) {
                const int64_t n =
                    base + used[i].number[a.corner_wedge[3 * static_cast<size_t>(f) + k]];
                if (binary) {
                    out.u32(static_cast<uint32_t>(n));
                } else {
                    out.text(" ");
                    out.integer(n);
                }
            }
            if (!binary) out.text("\n");
            out.maybe_flush();
        }
        base += static_cast<int64_t>(used[i].wedges.size());
    }
}

bool has_attributes(const Scene& scene) {
    for (const ObjectAttributes& a : scene.attributes)
        if (!a.empty()) return true;
    return false;
}

// The file names of the maps a material library names: the last field of each map line (the
// options come before it).
std::vector<std::string> mtl_maps(const std::vector<uint8_t>& library) {
    std::vector<std::string> maps;
    const std::string_view text(reinterpret_cast<const char*>(library.data()), library.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::vector<std::string> fields = split_names(std::string(text.substr(at, end - at)));
        at = end + 1;
        for (std::string& f : fields)
            while (!f.empty() && f.back() == '\t') f.pop_back();
        if (fields.size() < 2) continue;
        const std::string& key = fields[0];
        if (key.rfind("map_", 0) == 0 || key == "bump" || key == "disp" || key == "decal" ||
            key == "refl" || key == "norm")
            maps.push_back(fields.back());
    }
    return maps;
}

// The files an OBJ result refers to (its material libraries and the maps they name), copied
// beside it when it goes to another folder; a file outside the OBJ's folder is left where it is.
void obj_side_files(const Scene& scene, const WriteTarget* target) {
    const auto* doc = dynamic_cast<const ObjDocument*>(scene.document.get());
    if (doc == nullptr || target == nullptr || target->side_files == nullptr ||
        doc->base_dir.empty())
        return;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(target->path).parent_path();
    std::error_code ec;
    if (fs::equivalent(doc->base_dir, folder.empty() ? fs::path(".") : folder, ec) && !ec) return;
    auto inside = [](const std::string& name) {
        const fs::path p(name);
        if (p.is_absolute() || name.empty()) return false;
        for (const fs::path& part : p)
            if (part == "..") return false;
        return true;
    };
    auto copy = [&](const std::string& name) -> const std::vector<uint8_t>* {
        for (const SideFile& f : *target->side_files)
            if (f.name == name) return nullptr;
        std::ifstream in(fs::path(doc->base_dir) / name, std::ios::binary);
        if (!in) {
            if (target->notes != nullptr)
                target->notes->push_back(name + " is missing and is not copied");
            return nullptr;
        }
        target->side_files->push_back(
            {name, std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>())});
        return &target->side_files->back().bytes;
    };
    for (const std::string& library : doc->libraries) {
        if (!inside(library)) continue;
        const std::vector<uint8_t>* bytes = copy(library);
        if (bytes == nullptr) continue;
        const std::string base = fs::path(library).parent_path().generic_string();
        for (const std::string& map : mtl_maps(*bytes)) {
            const std::string name = base.empty() ? map : base + "/" + map;
            if (inside(name)) copy(name);
        }
    }
}

}  // namespace

bool write_foreign(Scene& scene, MeshFormat format, ByteSink& sink, std::string* error,
                   const WriteTarget* target) {
    if (!result_positions_fit(scene, error)) return false;
    uint64_t vertices = 0, faces = 0;
    if (!number_vertices(scene, vertices, faces, error)) return false;
    Output out(sink);
    const bool attributes = has_attributes(scene);
    switch (format) {
        case MeshFormat::Obj:
            if (attributes || dynamic_cast<const ObjDocument*>(scene.document.get()) != nullptr) {
                write_obj_with_attributes(scene, out);
                obj_side_files(scene, target);
            } else {
                write_obj(scene, out);
            }
            break;
        case MeshFormat::PlyAscii:
        case MeshFormat::PlyBinary: {
            const bool binary = format == MeshFormat::PlyBinary;
            const std::vector<PlyChannel> channels =
                attributes ? ply_channels(scene) : std::vector<PlyChannel>{};
            if (channels.empty()) {
                write_ply(scene, out, binary, vertices, faces);
            } else {
                write_ply_with_attributes(scene, out, binary, channels, faces);
            }
            break;
        }
        case MeshFormat::StlAscii:
            write_stl(scene, out, false, faces);
            break;
        case MeshFormat::StlBinary:
            write_stl(scene, out, true, faces);
            break;
        case MeshFormat::Off:
            write_off(scene, out, vertices, faces);
            break;
        case MeshFormat::Model:
        case MeshFormat::Gltf:
        case MeshFormat::Glb:
        case MeshFormat::Unknown:
            return fail(error, "not a foreign format");
    }
    out.flush();
    if (!out.ok()) return fail(error, "write failed");
    return true;
}

}  // namespace trivane::formats
