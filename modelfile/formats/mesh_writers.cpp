// Writers of the foreign formats. Like the model writer they put out only live vertices and
// faces, numbered without gaps in position order, positions narrowed to float32.
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "formats_internal.h"
#include "mesh_formats.h"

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
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
    }
    void f32(double v) { u32(std::bit_cast<uint32_t>(static_cast<float>(v))); }
    void maybe_flush() {
        if (buffer_.size() >= kBlock) flush();
    }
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

// Numbers the live vertices of all objects in position order (setting `out_index`) and
// counts the live faces; refuses a scene whose records do not match its models.
bool number_vertices(Scene& scene, uint64_t& vertices, uint64_t& faces, std::string* error) {
    const uint32_t count = scene.object_count;
    if (scene.objects.size() != count || scene.object_order.size() != count ||
        (count > 0 && !scene.models))
        return fail(error, "scene does not hold one record, model and position per object");
    std::vector<bool> placed(count, false);
    for (uint32_t i : scene.object_order) {
        if (i >= count || placed[i]) return fail(error, "object order is not a permutation");
        placed[i] = true;
    }
    vertices = 0;
    faces = 0;
    for (uint32_t i : scene.object_order) {
        Model& m = scene.models[i];
        for (VertexId v = 0; v < m.vertex_slots(); ++v) {
            const bool live = m.vertex_alive(v);
            m.set_out_index(v, live ? static_cast<int32_t>(vertices) : -1);
            if (live && ++vertices > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                return fail(error, "too many vertices to write");
        }
        int32_t k = 0;
        for (FaceId f = 0; f < m.face_slots(); ++f) {
            if (!m.face_alive(f)) continue;
            for (int c = 0; c < 3; ++c)
                if (m.out_index(m.vertex(f, c)) < 0)
                    return fail(error, "face " + std::to_string(k) + " of object " +
                                           std::to_string(i) + " has a dead corner");
            ++faces;
            ++k;
        }
    }
    if (faces > std::numeric_limits<uint32_t>::max()) return fail(error, "too many faces to write");
    return true;
}

template <class Fn>
void for_live_vertices(Scene& scene, Fn fn) {
    for (uint32_t i : scene.object_order) {
        Model& m = scene.models[i];
        for (VertexId v = 0; v < m.vertex_slots(); ++v)
            if (m.vertex_alive(v)) fn(m, v);
    }
}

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

void corners_text(Output& out, const Model& m, FaceId f, int64_t base) {
    for (int c = 0; c < 3; ++c) {
        out.text(" ");
        out.integer(m.out_index(m.vertex(f, c)) + base);
    }
}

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

}  // namespace

bool write_foreign(Scene& scene, MeshFormat format, ByteSink& sink, std::string* error) {
    if (!result_positions_fit(scene, error)) return false;
    uint64_t vertices = 0, faces = 0;
    if (!number_vertices(scene, vertices, faces, error)) return false;
    Output out(sink);
    switch (format) {
        case MeshFormat::Obj:
            write_obj(scene, out);
            break;
        case MeshFormat::PlyAscii:
            write_ply(scene, out, false, vertices, faces);
            break;
        case MeshFormat::PlyBinary:
            write_ply(scene, out, true, vertices, faces);
            break;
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
        case MeshFormat::Unknown:
            return fail(error, "not a foreign format");
    }
    out.flush();
    if (!out.ok()) return fail(error, "write failed");
    return true;
}

}  // namespace trivane::formats
