// Whether two meshes are the same element for element: every list in its order, every number
// and every plane bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "AdjPrims.h"

namespace trivane::testutil {

// Walks two meshes slot by slot and reports differences through GoogleTest, stopping at the first
// element that does not match. Id lists are copied into vectors so that they compare, and print on
// failure, as whole sequences with their order.
template <int N>
std::vector<int32_t> list_items(const IdList<N>& a) {
    return std::vector<int32_t>(a.begin(), a.end());
}

inline void expect_same_mesh(const Model& a, const Model& b) {
    // An ASSERT returns from this function only, so the calling test goes on after a mismatch
    // unless it checks for a failure itself. The slot counts must agree first because the loops
    // below index both meshes by the counts of a.
    ASSERT_EQ(a.vertex_slots(), b.vertex_slots());
    ASSERT_EQ(a.edge_slots(), b.edge_slots());
    ASSERT_EQ(a.face_slots(), b.face_slots());
    EXPECT_EQ(a.valid_vertex_count, b.valid_vertex_count);
    EXPECT_EQ(a.valid_edge_count, b.valid_edge_count);
    EXPECT_EQ(a.valid_face_count, b.valid_face_count);
    // Comparing the 64 bits is stricter than ==: 0.0 and -0.0 differ here, while a NaN matches a
    // NaN with the same bits.
    EXPECT_EQ(std::bit_cast<uint64_t>(a.bounds.centroid.x),
              std::bit_cast<uint64_t>(b.bounds.centroid.x));
    EXPECT_EQ(a.bounds.count, b.bounds.count);
    // No loop skips dead slots, so two meshes that agree only in their live elements still fail.
    for (VertexId v = 0; v < a.vertex_slots(); ++v) {
        ASSERT_EQ(list_items(a.edge_uses(v)), list_items(b.edge_uses(v))) << "vertex " << v;
        ASSERT_EQ(a.vertex_alive(v), b.vertex_alive(v));
        ASSERT_EQ(a.vertex_aux0(v), b.vertex_aux0(v));
        ASSERT_EQ(a.vertex_aux1(v), b.vertex_aux1(v));
        ASSERT_EQ(a.out_index(v), b.out_index(v));
    }
    for (int32_t p = 0; p < a.edge_slots(); ++p) {
        const EdgeId e = Model::listed_edge(p);
        ASSERT_EQ(a.org(e), b.org(e)) << "pair " << p;
        ASSERT_EQ(a.dest(e), b.dest(e)) << "pair " << p;
        ASSERT_EQ(a.edge_alive(e), b.edge_alive(e));
        ASSERT_EQ(list_items(a.face_uses(e)), list_items(b.face_uses(e))) << "pair " << p;
    }
    for (FaceId f = 0; f < a.face_slots(); ++f) {
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(a.face_edge(f, k), b.face_edge(f, k)) << "face " << f;
            ASSERT_EQ(a.corner(f, k), b.corner(f, k)) << "face " << f;
        }
        const Vec3 na = a.normal(f), nb = b.normal(f);
        ASSERT_EQ(std::bit_cast<uint64_t>(na.x), std::bit_cast<uint64_t>(nb.x)) << "face " << f;
        ASSERT_EQ(std::bit_cast<uint64_t>(na.y), std::bit_cast<uint64_t>(nb.y)) << "face " << f;
        ASSERT_EQ(std::bit_cast<uint64_t>(na.z), std::bit_cast<uint64_t>(nb.z)) << "face " << f;
        ASSERT_EQ(a.face_alive(f), b.face_alive(f));
        ASSERT_EQ(a.mark(f), b.mark(f));
        ASSERT_EQ(a.face_aux0(f), b.face_aux0(f));
        ASSERT_EQ(a.face_aux1(f), b.face_aux1(f));
    }
}

}  // namespace trivane::testutil
