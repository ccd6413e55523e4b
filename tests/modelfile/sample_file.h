// A small model file in the writer's exact form, with every carried field filled.
//
// Records, in file order, with their positions:
//   A (order 1): unit square in z = 0 from two faces; every normal (0, 0, 1).
//   B (order 0): two faces meeting at a right angle along the edge 0-1 (floor normal +z, wall
//                normal -x), so the ridge vertices average to (-0.5, 0, 0.5); plus an isolated
//                vertex at (1.5, -2, 0.25) with normal zero.
//   C (order 3): one face over three collinear points: no area, every normal zero.
//   D (order 2): no vertices, no faces.
// All normals are exact in float32, so reading and writing reproduces the bytes.
#pragma once

#include "fhv_builder.h"

namespace trivane::testutil {

inline void set_normal(FhvVertex& v, float x, float y, float z) {
    v.nx = x, v.ny = y, v.nz = z;
}
inline void set_normal(FhvFace& f, float x, float y, float z) {
    f.nx = x, f.ny = y, f.nz = z;
}

inline FhvBuilder sample_builder() {
    FhvBuilder b;
    for (int i = 0; i < 45; ++i) b.text.push_back(static_cast<uint8_t>('A' + i % 26));
    for (int i = 0; i < 160; ++i) b.disp[i] = static_cast<uint8_t>(i * 7 + 3);
    for (int i = 0; i < 37; ++i) b.patr.push_back(static_cast<uint8_t>(255 - i));
    for (int i = 0; i < 50; ++i) b.vatr.push_back(static_cast<uint8_t>(i * 13));
    for (int i = 0; i < 24; ++i) b.summ_reserved[i] = static_cast<uint8_t>(0xC0 + i);

    uint32_t tag = 0;  // every reserved word distinct
    auto fill = [&](FhvObject& o, uint32_t flags, uint32_t order) {
        o.flags = flags;
        o.order = order;
        for (auto& x : o.reserved8) x = static_cast<uint8_t>(0x11 + tag++);
        for (auto& x : o.reserved44) x = static_cast<uint8_t>(0x81 + tag++);
    };
    auto words = [&](FhvObject& o) {
        for (auto& v : o.vertices) v.word24 = 0x56000000u + tag, v.word28 = 0xA1000000u + tag++;
        for (auto& f : o.faces) f.word24 = 0x46000000u + tag, f.word28 = 0xB1000000u + tag++;
    };

    FhvObject& a = b.add_object();
    fill(a, 0x5A3C0002u, 1);
    a.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0).face(0, 1, 2).face(0, 2, 3);
    for (auto& v : a.vertices) set_normal(v, 0, 0, 1);
    for (auto& f : a.faces) set_normal(f, 0, 0, 1);
    words(a);

    FhvObject& r = b.add_object();
    fill(r, 0, 0);
    r.vertex(0, 0, 0).vertex(0, 1, 0).vertex(-1, 0, 0).vertex(0, 0, 1).vertex(1.5f, -2, 0.25f);
    r.face(0, 1, 2).face(1, 0, 3);
    set_normal(r.vertices[0], -0.5f, 0, 0.5f);
    set_normal(r.vertices[1], -0.5f, 0, 0.5f);
    set_normal(r.vertices[2], 0, 0, 1);
    set_normal(r.vertices[3], -1, 0, 0);
    set_normal(r.faces[0], 0, -0.0f, 1);  // the cross product's y is -0
    set_normal(r.faces[1], -1, 0, 0);
    words(r);

    FhvObject& c = b.add_object();
    fill(c, 2, 3);
    c.vertex(0, 0, 0).vertex(1, 0, 0).vertex(2, 0, 0).face(0, 1, 2);
    words(c);

    FhvObject& d = b.add_object();
    fill(d, 0x80000000u, 2);
    return b;
}

}  // namespace trivane::testutil
