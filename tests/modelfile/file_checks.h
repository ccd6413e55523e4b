// Test utilities for model files: an in-memory sink, a scene comparison, and a plain parser of
// written files that checks the writer's form record by record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "byte_sinks.h"
#include "model_io.h"

namespace trivane::testutil {

inline std::vector<uint8_t> write_to_bytes(Scene& scene) {
    MemorySink sink;
    std::string error;
    EXPECT_TRUE(write_model(scene, sink, &error)) << error;
    return sink.bytes;
}

// Reads from an exact-size copy, so that a read past the end shows under the address sanitizer.
inline bool read_bytes(const std::vector<uint8_t>& bytes, Scene& scene, std::string* error) {
    const std::vector<uint8_t> copy(bytes);
    return read_model_bytes(copy.data(), copy.size(), scene, error);
}

inline Scene read_ok(const std::vector<uint8_t>& bytes) {
    Scene scene;
    std::string error;
    EXPECT_TRUE(read_bytes(bytes, scene, &error)) << error;
    return scene;
}

// Same records, chunks and live mesh elements (faces by the rank of their corners among the
// live vertices of their model).
inline void expect_same_scene(const Scene& a, const Scene& b) {
    ASSERT_EQ(a.object_count, b.object_count);
    EXPECT_EQ(a.summary.object_count, b.summary.object_count);
    EXPECT_EQ(a.summary.reserved, b.summary.reserved);
    EXPECT_EQ(a.text_chunk, b.text_chunk);
    EXPECT_EQ(a.disp_chunk, b.disp_chunk);
    EXPECT_EQ(a.patr_chunk, b.patr_chunk);
    EXPECT_EQ(a.vatr_chunk, b.vatr_chunk);
    EXPECT_EQ(a.object_order, b.object_order);
    for (uint32_t i = 0; i < a.object_count; ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        EXPECT_EQ(a.objects[i].raw, b.objects[i].raw);
        auto live = [](const Model& m) {
            std::vector<VertexId> vs;
            for (VertexId v = 0; v < m.vertex_slots(); ++v)
                if (m.vertex_alive(v)) vs.push_back(v);
            std::vector<FaceId> fs;
            for (FaceId f = 0; f < m.face_slots(); ++f)
                if (m.face_alive(f)) fs.push_back(f);
            return std::make_pair(vs, fs);
        };
        const Model& ma = a.models[i];
        const Model& mb = b.models[i];
        const auto [va, fa] = live(ma);
        const auto [vb, fb] = live(mb);
        ASSERT_EQ(va.size(), vb.size());
        ASSERT_EQ(fa.size(), fb.size());
        std::vector<int32_t> rank_a(static_cast<size_t>(ma.vertex_slots()), -1);
        std::vector<int32_t> rank_b(static_cast<size_t>(mb.vertex_slots()), -1);
        for (size_t k = 0; k < va.size(); ++k) {
            rank_a[static_cast<size_t>(va[k])] = static_cast<int32_t>(k);
            rank_b[static_cast<size_t>(vb[k])] = static_cast<int32_t>(k);
            const Vec3& pa = ma.position(va[k]);
            const Vec3& pb = mb.position(vb[k]);
            EXPECT_EQ(static_cast<float>(pa.x), static_cast<float>(pb.x));
            EXPECT_EQ(static_cast<float>(pa.y), static_cast<float>(pb.y));
            EXPECT_EQ(static_cast<float>(pa.z), static_cast<float>(pb.z));
            EXPECT_EQ(ma.vertex_aux0(va[k]), mb.vertex_aux0(vb[k]));
            EXPECT_EQ(ma.vertex_aux1(va[k]), mb.vertex_aux1(vb[k]));
        }
        for (size_t k = 0; k < fa.size(); ++k) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(rank_a[static_cast<size_t>(ma.vertex(fa[k], c))],
                          rank_b[static_cast<size_t>(mb.vertex(fb[k], c))])
                    << "face " << k << " corner " << c;
            EXPECT_EQ(ma.face_aux0(fa[k]), mb.face_aux0(fb[k]));
            EXPECT_EQ(ma.face_aux1(fa[k]), mb.face_aux1(fb[k]));
        }
    }
}

// A written file taken apart without the reader.
struct WrittenFile {
    struct Chunk {
        std::string tag;
        size_t offset;  // of the payload
        size_t size;
    };
    std::vector<Chunk> chunks;
    const uint8_t* base = nullptr;
    size_t end = 0;  // where the parse stopped

    const uint8_t* payload(size_t chunk) const { return base + chunks[chunk].offset; }
    uint32_t u32(size_t chunk, size_t at) const {
        uint32_t v;
        std::memcpy(&v, payload(chunk) + at, 4);
        return v;
    }
    float f32(size_t chunk, size_t at) const { return std::bit_cast<float>(u32(chunk, at)); }
};

// Chunks up to the first that does not fit; checks nothing.
inline WrittenFile parse_file(const std::vector<uint8_t>& bytes) {
    WrittenFile w;
    w.base = bytes.data();
    size_t pos = 8;
    while (pos + 16 <= bytes.size()) {
        int32_t size;
        std::memcpy(&size, &bytes[pos], 4);
        if (size < 0 || pos + 16 + static_cast<size_t>(size) > bytes.size()) break;
        w.chunks.push_back({std::string(bytes.begin() + pos + 4, bytes.begin() + pos + 16),
                            pos + 16, static_cast<size_t>(size)});
        pos += 16 + static_cast<size_t>(size);
    }
    w.end = pos;
    return w;
}

// Checks every rule of the writer's form; returns the chunks for further checks.
inline WrittenFile check_writer_form(const std::vector<uint8_t>& bytes) {
    const WrittenFile w = parse_file(bytes);
    EXPECT_GE(bytes.size(), 8u);
    if (bytes.size() < 8) return w;
    EXPECT_EQ(std::memcmp(bytes.data(), "FHV v91", 8), 0);
    EXPECT_EQ(w.end, bytes.size()) << "bytes after the last chunk";
    const std::vector<std::string> order = {"----TEXT----", "----DISP----", "----SUMM----",
                                            "----PATR----", "----VATR----", "----OBJI----",
                                            "----VERT----", "----POLY----"};
    std::vector<std::string> tags;
    for (const auto& c : w.chunks) tags.push_back(c.tag);
    EXPECT_EQ(tags, order);
    if (tags != order) return w;

    EXPECT_EQ(w.chunks[1].size, 160u);
    EXPECT_EQ(w.chunks[2].size, 36u);
    const uint32_t count = w.u32(2, 0);
    const uint32_t face_total = w.u32(2, 4);
    const uint32_t vertex_total = w.u32(2, 8);
    EXPECT_EQ(w.chunks[5].size, size_t{count} * 52 + 4);
    EXPECT_EQ(w.chunks[6].size, size_t{vertex_total} * 32 + 4);
    EXPECT_EQ(w.chunks[7].size, size_t{face_total} * 32 + 4);
    for (size_t c : {5u, 6u, 7u})
        if (w.chunks[c].size >= 4) {
            EXPECT_EQ(w.u32(c, w.chunks[c].size - 4), 0xFFFFFFFFu) << w.chunks[c].tag;
        }
    if (w.chunks[5].size != size_t{count} * 52 + 4) return w;

    // Records laid out in position order without gaps, corners inside their own object.
    std::vector<int64_t> at_position(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t order_field = w.u32(5, i * 52 + 4);
        EXPECT_LT(order_field, count);
        if (order_field < count) at_position[order_field] = i;
    }
    uint32_t v = 0, f = 0;
    for (uint32_t p = 0; p < count; ++p) {
        EXPECT_GE(at_position[p], 0) << "no record at position " << p;
        if (at_position[p] < 0) return w;
        const size_t r = static_cast<size_t>(at_position[p]) * 52;
        const uint32_t vc = w.u32(5, r + 28), fv = w.u32(5, r + 32);
        const uint32_t fc = w.u32(5, r + 36), ff = w.u32(5, r + 40);
        EXPECT_EQ(fv, v) << "first_vertex at position " << p;
        EXPECT_EQ(ff, f) << "first_face at position " << p;
        if (w.chunks[7].size >= (size_t{ff} + fc) * 32) {
            for (uint32_t k = ff; k < ff + fc; ++k)
                for (int c = 0; c < 3; ++c) {
                    const uint32_t corner = w.u32(7, size_t{k} * 32 + 4 * c);
                    EXPECT_TRUE(corner >= fv && corner < fv + vc)
                        << "face " << k << " corner " << corner;
                }
        }
        v += vc, f += fc;
    }
    EXPECT_EQ(v, vertex_total);
    EXPECT_EQ(f, face_total);
    return w;
}

// Face normals are the unit normals of the written corner positions (zero without area).
// Vertex normals are the mean of the normals of the faces around them, each face weighted as
// the mesh walks it: once per edge of the face that touches the vertex, twice for an edge from
// the vertex to itself. A face with three distinct corners thus counts twice at every corner.
inline void check_written_normals(const WrittenFile& w) {
    if (w.chunks.size() != 8) return;
    const size_t nv = (w.chunks[6].size - 4) / 32, nf = (w.chunks[7].size - 4) / 32;
    auto position = [&](size_t k) {
        return std::array<double, 3>{w.f32(6, k * 32), w.f32(6, k * 32 + 4), w.f32(6, k * 32 + 8)};
    };
    std::vector<std::array<double, 3>> sum(nv, {0, 0, 0});
    std::vector<uint32_t> weight(nv, 0);
    size_t bad_faces = 0, bad_vertices = 0;
    for (size_t k = 0; k < nf; ++k) {
        const uint32_t c[3] = {w.u32(7, k * 32), w.u32(7, k * 32 + 4), w.u32(7, k * 32 + 8)};
        const auto p0 = position(c[0]), p1 = position(c[1]), p2 = position(c[2]);
        const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const double q[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const double n[3] = {u[1] * q[2] - u[2] * q[1], u[2] * q[0] - u[0] * q[2],
                             u[0] * q[1] - u[1] * q[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double got[3] = {w.f32(7, k * 32 + 12), w.f32(7, k * 32 + 16), w.f32(7, k * 32 + 20)};
        bool ok = true;
        for (int i = 0; i < 3; ++i)
            ok = ok && (len == 0 ? got[i] == 0 : std::fabs(got[i] - n[i] / len) < 1e-6);
        if (!ok && ++bad_faces <= 3) ADD_FAILURE() << "face " << k << " has a wrong normal";
        auto add = [&](uint32_t v, uint32_t times) {
            for (int i = 0; i < 3; ++i) sum[v][i] += times * got[i];
            weight[v] += times;
        };
        for (int e = 0; e < 3; ++e) {
            const uint32_t x = c[e], y = c[(e + 1) % 3];
            if (x == y) {
                add(x, 2);  // both halves of an edge from a vertex to itself leave that vertex
            } else {
                add(x, 1);
                add(y, 1);
            }
        }
    }
    for (size_t k = 0; k < nv; ++k) {
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            const double got = w.f32(6, k * 32 + 12 + 4 * i);
            ok = ok && (weight[k] == 0 ? got == 0 : std::fabs(got - sum[k][i] / weight[k]) < 1e-6);
        }
        if (!ok && ++bad_vertices <= 3) ADD_FAILURE() << "vertex " << k << " has a wrong normal";
    }
    EXPECT_EQ(bad_faces, 0u);
    EXPECT_EQ(bad_vertices, 0u);
}

// The bytes with the normal fields of every vertex record set to zero.
inline std::vector<uint8_t> without_vertex_normals(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out = bytes;
    const WrittenFile w = parse_file(bytes);
    if (w.chunks.size() != 8 || w.chunks[6].tag != "----VERT----") return out;
    for (size_t k = 0; k + 4 < w.chunks[6].size; k += 32)
        std::memset(out.data() + w.chunks[6].offset + k + 12, 0, 12);
    return out;
}

// How the vertex normals of two files with the same vertex records differ.
struct NormalGap {
    size_t fields = 0;             // normal fields that differ at all
    size_t at_repeated = 0;        // of those, at corners of faces with a repeated corner
    double largest_elsewhere = 0;  // largest difference at all other vertices
};
inline NormalGap vertex_normal_gap(const WrittenFile& a, const WrittenFile& b) {
    NormalGap gap;
    if (a.chunks.size() != 8 || b.chunks.size() != 8 || a.chunks[6].size != b.chunks[6].size)
        return gap;
    const size_t nv = (a.chunks[6].size - 4) / 32, nf = (a.chunks[7].size - 4) / 32;
    std::vector<bool> repeated(nv, false);
    for (size_t k = 0; k < nf; ++k) {
        const uint32_t c[3] = {a.u32(7, k * 32), a.u32(7, k * 32 + 4), a.u32(7, k * 32 + 8)};
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2])
            for (uint32_t v : c) repeated[v] = true;
    }
    for (size_t k = 0; k < nv; ++k)
        for (size_t at = k * 32 + 12; at < k * 32 + 24; at += 4) {
            if (a.u32(6, at) == b.u32(6, at)) continue;
            ++gap.fields;
            if (repeated[k]) {
                ++gap.at_repeated;
            } else {
                gap.largest_elsewhere =
                    std::max(gap.largest_elsewhere, std::fabs(double{a.f32(6, at)} - b.f32(6, at)));
            }
        }
    return gap;
}

// Field-by-field account of where two files in the writer's form differ.
inline std::string describe_differences(const std::vector<uint8_t>& in,
                                        const std::vector<uint8_t>& out) {
    std::ostringstream s;
    const WrittenFile a = parse_file(in), b = parse_file(out);
    if (a.chunks.size() != 8 || b.chunks.size() != 8) {
        size_t at = 0;
        while (at < in.size() && at < out.size() && in[at] == out[at]) ++at;
        s << "sizes " << in.size() << " and " << out.size() << ", first difference at byte " << at;
        return s.str();
    }
    for (size_t c = 0; c < 8; ++c) {
        if (a.chunks[c].size != b.chunks[c].size) {
            s << a.chunks[c].tag << " size " << a.chunks[c].size << " vs " << b.chunks[c].size
              << "; ";
            continue;
        }
        const bool records = c >= 6;  // VERT and POLY: per field
        if (!records) {
            if (!std::equal(a.payload(c), a.payload(c) + a.chunks[c].size, b.payload(c)))
                s << a.chunks[c].tag << " payload differs; ";
            continue;
        }
        const char* fields[8] = {"x/c0", "y/c1", "z/c2", "nx", "ny", "nz", "word24", "word28"};
        const size_t n = (a.chunks[c].size - 4) / 32;
        for (int f = 0; f < 8; ++f) {
            size_t diffs = 0, first = 0;
            for (size_t k = 0; k < n; ++k)
                if (a.u32(c, k * 32 + 4 * f) != b.u32(c, k * 32 + 4 * f) && diffs++ == 0) first = k;
            if (diffs > 0)
                s << a.chunks[c].tag << " field " << fields[f] << ": " << diffs
                  << " records differ, first record " << first << " ("
                  << a.f32(c, first * 32 + 4 * f) << " vs " << b.f32(c, first * 32 + 4 * f)
                  << "); ";
        }
    }
    return s.str();
}

// `out` is `in` written back: identical bytes, except that a vertex normal may differ by the
// rounding of its sum (the files' producer summed in another order) and, at corners of faces
// with a repeated corner, by the weight the mesh walk gives such a face.
inline void expect_reproduced(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out) {
    EXPECT_TRUE(without_vertex_normals(in) == without_vertex_normals(out))
        << describe_differences(in, out);
    const NormalGap gap = vertex_normal_gap(parse_file(in), parse_file(out));
    EXPECT_LT(gap.largest_elsewhere, 1e-6) << describe_differences(in, out);
    if (gap.fields > 0) {
        std::cout << "  vertex normal fields that differ from the input: " << gap.fields << " ("
                  << gap.at_repeated << " at corners of faces with a repeated corner; elsewhere "
                  << "at most " << gap.largest_elsewhere << ")\n  " << describe_differences(in, out)
                  << "\n";
    }
}

}  // namespace trivane::testutil
