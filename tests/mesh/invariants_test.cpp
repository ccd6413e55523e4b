// The check of the mesh's invariants that tests and fuzzers hold every mesh to: it accepts a
// consistent model and names each kind of broken adjacency.
#include "invariants.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace trivane {
namespace {

// Two triangles over the edge 1-2.
void two_triangles(Model& m) {
    m.add_vertex(Vec3(0, 0, 0), 0, 0);
    m.add_vertex(Vec3(1, 0, 0), 0, 0);
    m.add_vertex(Vec3(0, 1, 0), 0, 0);
    m.add_vertex(Vec3(1, 1, 0), 0, 0);
    m.add_face(0, 1, 2, 0, 0);
    m.add_face(2, 1, 3, 0, 0);
}

// The model's lists are read-only from outside; the damage below writes through them on
// purpose. What it pushes fits in their inline slots, so the stand-in arena is never used.
template <int N>
IdList<N>& writable(const IdList<N>& list) {
    return const_cast<IdList<N>&>(list);
}

template <int N>
void push_inline(const IdList<N>& list, int32_t value) {
    ASSERT_LT(static_cast<uint32_t>(list.length()), list.capacity());
    static ListArena stand_in;
    writable(list).push(value, stand_in);
}

TEST(Invariants, FirstBreachNamesEachKindOfBrokenAdjacency) {
    struct Case {
        const char* what;
        std::function<void(Model&)> damage;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"face count off", [](Model& m) { ++m.valid_face_count; }, "valid_face_count"},
        {"edge count below the live pairs", [](Model& m) { --m.valid_edge_count; },
         "valid_edge_count"},
        {"edge listed twice at its origin",
         [](Model& m) { push_inline(m.edge_uses(0), m.face_edge(0, 0)); }, "lists an edge twice"},
        {"face listed twice by an edge",
         [](Model& m) { push_inline(m.face_uses(m.face_edge(0, 0)), 0); }, "times for"},
        {"face listed by an edge it lacks",
         [](Model& m) { push_inline(m.face_uses(m.face_edge(1, 2)), 0); }, "times for"},
        {"edge missing from its origin",
         [](Model& m) { writable(m.edge_uses(0)).remove(m.face_edge(0, 0)); },
         "missing from its origin"},
        {"edge listed at another vertex",
         [](Model& m) { push_inline(m.edge_uses(3), m.face_edge(0, 0)); }, "starts elsewhere"},
        {"edge number past the pairs",
         [](Model& m) { push_inline(m.edge_uses(3), 2 * m.edge_slots()); }, "edge out of range"},
        {"face number past the faces",
         [](Model& m) { push_inline(m.face_uses(m.face_edge(1, 0)), m.face_slots()); },
         "face out of range"},
        {"corner killed under a live face", [](Model& m) { m.kill_vertex(0); }, "dead vertex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        two_triangles(m);
        ASSERT_EQ(first_breach(m), "");
        c.damage(m);
        const std::string problem = first_breach(m);
        EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
    }
}

TEST(Invariants, RepeatedCornersBreachOnlyWhenAskedFor) {
    Model m;
    two_triangles(m);
    m.add_face(0, 0, 3, 0, 0);
    EXPECT_EQ(first_breach(m), "");
    EXPECT_NE(first_breach(m, {.no_repeated_corners = true}).find("repeated corner"),
              std::string::npos);
}

}  // namespace
}  // namespace trivane
