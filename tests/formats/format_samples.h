// Small meshes in every foreign format, and helpers to compare Scenes, for the format tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "byte_sinks.h"
#include "mesh_formats.h"

namespace trivane::testutil {

// Builds one small mesh as text or bytes in each foreign format and flattens a Scene into plain
// arrays that a test can compare directly. sample_bytes picks the builder for a format; the text
// builders print numbers through float_text, the binary ones lay out four-byte values through
// put_value, and none of them calls the library's writers. MemorySink catches what write_mesh
// emits. After a read, face_corner_positions(scene) should equal expected_corner_positions(mesh),
// since both list nine floats per face in the same order.
inline std::vector<uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

// A unit square (two triangles) and a tetrahedron corner: positions chosen so that decimal
// text and float32 disagree (0.1, 1/3) and signs and exponents vary.
struct SampleMesh {
    // The five positions are distinct, so welding an STL file by position gives back five vertices
    // and not fewer.
    std::vector<std::array<float, 3>> positions{{0.0f, 0.0f, 0.0f},
                                                {1.0f, 0.0f, 0.0f},
                                                {1.0f, 1.0f, 0.0f},
                                                {0.1f, 1.0f / 3.0f, -2.5e5f},
                                                {-7.25e-7f, 0.5f, 3.0f}};
    // Zero-based corners. Each vertex is used, and the faces first mention them in the order 0, 1,
    // 2, 3, 4, so readers that drop unused vertices or number by first appearance still end up
    // with the numbering above.
    std::vector<std::array<int32_t, 3>> faces{{0, 1, 2}, {0, 2, 3}, {1, 4, 2}, {3, 4, 0}};
};

inline std::string float_text(float v) {
    char buf[64];
    std::snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(v));
    return buf;
}

inline std::string sample_obj(const SampleMesh& m) {
    std::string s = "# sample\n";
    for (const auto& p : m.positions)
        s += "v " + float_text(p[0]) + " " + float_text(p[1]) + " " + float_text(p[2]) + "\n";
    // OBJ counts vertices from 1, so face {0, 1, 2} is written as "f 1 2 3".
    for (const auto& f : m.faces)
        s += "f " + std::to_string(f[0] + 1) + " " + std::to_string(f[1] + 1) + " " +
             std::to_string(f[2] + 1) + "\n";
    return s;
}

inline std::string sample_off(const SampleMesh& m) {
    // The third count is the number of edges, written as 0 although the sample has nine; a reader
    // must not depend on it.
    std::string s = "OFF\n# sample\n" + std::to_string(m.positions.size()) + " " +
                    std::to_string(m.faces.size()) + " 0\n";
    for (const auto& p : m.positions)
        s += float_text(p[0]) + " " + float_text(p[1]) + " " + float_text(p[2]) + "\n";
    for (const auto& f : m.faces)
        s += "3 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) +
             "\n";
    return s;
}

// The text stops right after the newline of end_header, because in a binary file the first vertex
// byte follows there. The list property fixes the body's face layout: a one-byte count, then
// four-byte indices.
inline std::string ply_header(const char* encoding, size_t nv, size_t nf) {
    return std::string("ply\nformat ") + encoding + " 1.0\ncomment sample\nelement vertex " +
           std::to_string(nv) +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
           std::to_string(nf) + "\nproperty list uchar int vertex_indices\nend_header\n";
}

inline std::string sample_ply_ascii(const SampleMesh& m) {
    std::string s = ply_header("ascii", m.positions.size(), m.faces.size());
    for (const auto& p : m.positions)
        s += float_text(p[0]) + " " + float_text(p[1]) + " " + float_text(p[2]) + "\n";
    for (const auto& f : m.faces)
        s += "3 " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) +
             "\n";
    return s;
}

// Shifts pick the bytes out, so the result does not depend on the host's byte order. The bits of
// 1.0f, 0x3f800000, are appended as 00 00 80 3f when little-endian and as 3f 80 00 00 when big.
inline void put_value(std::vector<uint8_t>& out, uint32_t bits, bool big) {
    for (int i = 0; i < 4; ++i) {
        const int shift = big ? 8 * (3 - i) : 8 * i;
        out.push_back(static_cast<uint8_t>(bits >> shift));
    }
}

inline std::vector<uint8_t> sample_ply_binary(const SampleMesh& m, bool big) {
    std::vector<uint8_t> out = bytes_of(ply_header(
        big ? "binary_big_endian" : "binary_little_endian", m.positions.size(), m.faces.size()));
    for (const auto& p : m.positions)
        for (float c : p) put_value(out, std::bit_cast<uint32_t>(c), big);
    for (const auto& f : m.faces) {
        // The corner count is a single byte, so `big` does not affect it. A face takes 1 + 3 * 4 =
        // 13 bytes, with no padding.
        out.push_back(3);
        for (int32_t c : f) put_value(out, static_cast<uint32_t>(c), big);
    }
    return out;
}

inline std::string sample_stl_ascii(const SampleMesh& m) {
    std::string s = "solid sample part\n";
    for (const auto& f : m.faces) {
        // The normal is a constant and not derived from the corners, so it does not match most of
        // the sample's facets. The comparison helpers look at corners alone.
        s += "facet normal 0 0 1\n outer loop\n";
        for (int32_t c : f) {
            const auto& p = m.positions[static_cast<size_t>(c)];
            s += "  vertex " + float_text(p[0]) + " " + float_text(p[1]) + " " + float_text(p[2]) +
                 "\n";
        }
        s += " endloop\nendfacet\n";
    }
    return s + "endsolid sample part\n";
}

// `header` fills the 80 free bytes (binary files may start with "solid" too).
inline std::vector<uint8_t> sample_stl_binary(const SampleMesh& m, const std::string& header = "") {
    std::vector<uint8_t> out(80, 0);
    // A longer header is cut at 80 bytes and a shorter one keeps the zero fill; no terminator is
    // added. The count that follows must start at byte 80.
    std::memcpy(out.data(), header.data(), header.size() < 80 ? header.size() : 80);
    put_value(out, static_cast<uint32_t>(m.faces.size()), false);
    for (const auto& f : m.faces) {
        // A facet record is a zero normal (12 bytes), three corners (36) and a two-byte attribute
        // word, 50 in all. The default sample therefore takes 84 + 4 * 50 = 284 bytes.
        for (int i = 0; i < 3; ++i) put_value(out, 0, false);
        for (int32_t c : f)
            for (float v : m.positions[static_cast<size_t>(c)])
                put_value(out, std::bit_cast<uint32_t>(v), false);
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}

// A cylinder of `sides` sides whose two caps are single polygons, as modelling tools export
// it, in OBJ, OFF or ASCII PLY (with a ushort corner count): the same polygons in each.
inline std::string cylinder_text(MeshFormat format, int sides) {
    std::vector<std::array<float, 3>> positions;
    for (int z = 0; z < 2; ++z)
        for (int k = 0; k < sides; ++k) {
            const double a = 6.283185307179586 * k / sides;
            positions.push_back({static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)),
                                 static_cast<float>(z)});
        }
    std::vector<std::vector<int32_t>> polygons;
    for (int k = 0; k < sides; ++k)
        polygons.push_back({k, (k + 1) % sides, sides + (k + 1) % sides, sides + k});
    std::vector<int32_t> bottom, top;
    for (int k = 0; k < sides; ++k) {
        bottom.push_back(sides - 1 - k);
        top.push_back(sides + k);
    }
    polygons.push_back(bottom);
    polygons.push_back(top);

    const int base = format == MeshFormat::Obj ? 1 : 0;
    std::string s = format == MeshFormat::Off ? "OFF\n" + std::to_string(positions.size()) + " " +
                                                    std::to_string(polygons.size()) + " 0\n"
                    : format == MeshFormat::PlyAscii
                        ? "ply\nformat ascii 1.0\nelement vertex " +
                              std::to_string(positions.size()) +
                              "\nproperty float x\nproperty float y\nproperty float z\n"
                              "element face " +
                              std::to_string(polygons.size()) +
                              "\nproperty list ushort int vertex_indices\nend_header\n"
                        : "";
    for (const auto& p : positions)
        s += std::string(format == MeshFormat::Obj ? "v " : "") + float_text(p[0]) + " " +
             float_text(p[1]) + " " + float_text(p[2]) + "\n";
    for (const auto& polygon : polygons) {
        s += format == MeshFormat::Obj ? "f" : std::to_string(polygon.size());
        for (int32_t c : polygon) s += " " + std::to_string(c + base);
        s += "\n";
    }
    return s;
}

// PlyBinary gives the little-endian flavour; big-endian needs a direct call to sample_ply_binary.
// A format without a case, such as Model, gives an empty vector and no failure, so a new foreign
// format has to be added here as well.
inline std::vector<uint8_t> sample_bytes(MeshFormat format, const SampleMesh& m = {}) {
    switch (format) {
        case MeshFormat::Obj:
            return bytes_of(sample_obj(m));
        case MeshFormat::PlyAscii:
            return bytes_of(sample_ply_ascii(m));
        case MeshFormat::PlyBinary:
            return sample_ply_binary(m, false);
        case MeshFormat::StlAscii:
            return bytes_of(sample_stl_ascii(m));
        case MeshFormat::StlBinary:
            return sample_stl_binary(m);
        case MeshFormat::Off:
            return bytes_of(sample_off(m));
        default:
            return {};
    }
}

inline const char* sample_extension(MeshFormat format) {
    switch (format) {
        case MeshFormat::Obj:
            return ".obj";
        case MeshFormat::PlyAscii:
        case MeshFormat::PlyBinary:
            return ".ply";
        case MeshFormat::StlAscii:
        case MeshFormat::StlBinary:
            return ".stl";
        case MeshFormat::Off:
            return ".off";
        default:
            return ".fhv";
    }
}

// The corner positions of every live face, in position order, narrowed to float32: what any
// correct writer and reader pair must keep, however the vertices are numbered.
inline std::vector<std::array<float, 9>> face_corner_positions(const Scene& scene) {
    std::vector<std::array<float, 9>> out;
    for (uint32_t i : scene.object_order) {
        const Model& m = scene.models[i];
        for (FaceId f = 0; f < m.face_slots(); ++f) {
            if (!m.face_alive(f)) continue;
            std::array<float, 9> a{};
            for (int c = 0; c < 3; ++c) {
                const Vec3& p = m.position(m.vertex(f, c));
                a[3 * c] = static_cast<float>(p.x);
                a[3 * c + 1] = static_cast<float>(p.y);
                a[3 * c + 2] = static_cast<float>(p.z);
            }
            out.push_back(a);
        }
    }
    return out;
}

// `object` indexes scene.models, not the position order. Dead vertex slots are not skipped, so
// this suits freshly read scenes, where slot order can be compared with file order.
inline std::vector<std::array<float, 3>> vertex_positions(const Scene& scene, uint32_t object) {
    std::vector<std::array<float, 3>> out;
    const Model& m = scene.models[object];
    for (VertexId v = 0; v < m.vertex_slots(); ++v) {
        const Vec3& p = m.position(v);
        out.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
    }
    return out;
}

// Corners are numbered within the object, starting at 0. Unlike face_corner_positions there is no
// face_alive check, so use it before faces are killed.
inline std::vector<std::array<int32_t, 3>> face_corners(const Scene& scene, uint32_t object) {
    std::vector<std::array<int32_t, 3>> out;
    const Model& m = scene.models[object];
    for (FaceId f = 0; f < m.face_slots(); ++f)
        out.push_back({m.vertex_index(m.vertex(f, 0)), m.vertex_index(m.vertex(f, 1)),
                       m.vertex_index(m.vertex(f, 2))});
    return out;
}

inline std::vector<std::array<float, 9>> expected_corner_positions(const SampleMesh& m) {
    std::vector<std::array<float, 9>> out;
    for (const auto& f : m.faces) {
        std::array<float, 9> a{};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) a[3 * c + k] = m.positions[static_cast<size_t>(f[c])][k];
        // One entry per face in file order, so a lost, reordered or rotated face shows up as a
        // difference.
        out.push_back(a);
    }
    return out;
}

}  // namespace trivane::testutil
