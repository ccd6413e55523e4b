// The cleaning of a mesh before it is simplified.
#include "cleaning.h"

#include <gtest/gtest.h>

#include "mesh_builders.h"
#include "same_mesh.h"
#include "tasks.h"

namespace trivane {
namespace {

// Large objects are cleaned on every thread, with the kills and repairs a one-thread cleaning
// makes, in its order.
TEST(Cleaning, OnManyThreadsLeavesTheMeshThatOneThreadLeaves) {
    const auto messy_grid = [](Model& m) {
        testmesh::grid(m, 100, 90);  // 18000 faces
        const VertexId n = m.vertex_slots();
        for (VertexId v = 0; v < 40; ++v) m.add_vertex(m.position(v * 7 % n), 0, 0);  // doubles
        for (int k = 0; k < 300; ++k) {
            const VertexId a = k * 37 % n, b = (k * 53 + 1) % n;
            if (k % 3 == 0) m.add_face(a, a, b, 0, 0);  // a repeated corner
            if (k % 3 == 1) m.add_face(a, b, b, 0, 0);
            if (k % 3 == 2) m.add_face(k % 40 * 7 % n, n + k % 40, b, 0, 0);  // flat: a double
            m.add_face(b, a, (a + 1) % n, 0, 0);                              // a face over others
        }
        for (int k = 0; k < 5; ++k) m.add_vertex(Vec3(k, -1, 0), 0, 0);  // in no face
    };
    Model one;
    messy_grid(one);
    one.bounds.finish();
    Model many;
    messy_grid(many);
    many.bounds.finish();
    clean_model(one);
    TaskPool pool(4);
    clean_model(many, &pool);
    testutil::expect_same_mesh(one, many);
    EXPECT_LT(one.valid_face_count, one.face_slots());  // the cleaning had work to do
}

}  // namespace
}  // namespace trivane
