#include <gtest/gtest.h>

#include <vector>

#include "AdjPrims.h"
#include "proximity_grid.h"

namespace trivane {
namespace {

std::vector<Vertex*> listed(const DynArray<Vertex>& a) {
    return {a.begin(), a.end()};
}

struct GridFixture {
    Model m;
    Vertex* add(const Vec3& p) { return m.vertices[m.add_vertex(p, 0, 0)]; }
};

TEST(ProximityGrid, CellCountsFollowTheCeilingOfExtentOverSize) {
    ProximityGrid exact({0, 0, 0}, {3, 1.5, 0}, 1.0);
    EXPECT_EQ(exact.cells_x(), 3);  // an exact multiple gives that many, not one more
    EXPECT_EQ(exact.cells_y(), 2);
    EXPECT_EQ(exact.cells_z(), 1);  // a flat axis still has one cell
    EXPECT_EQ(exact.cell_size(), 1.0);
    // Points on the upper face go into the last cell.
    EXPECT_EQ(exact.cell_of({3, 1.5, 0}), (ProximityGrid::CellIndex{2, 1, 0}));
    EXPECT_EQ(exact.cell_of({0.999, 1.0, 0}), (ProximityGrid::CellIndex{0, 1, 0}));
}

TEST(ProximityGrid, NeighboursAreStrictlyCloserThanTheTolerance) {
    GridFixture f;
    Vertex* a = f.add({0, 0, 0});
    Vertex* same = f.add({0, 0, 0});
    Vertex* exactly = f.add({1, 0, 0});  // at distance 1: not a neighbour
    Vertex* near = f.add({0.5, 0.5, 0.5});
    Vertex* far = f.add({3, 3, 3});
    ProximityGrid g({0, 0, 0}, {3, 3, 3}, 1.0);
    for (Vertex* v : f.m.vertices) g.insert(v);
    DynArray<Vertex> out(2);
    g.collect_neighbours(a, out);
    EXPECT_EQ(listed(out), (std::vector<Vertex*>{same, near}));
    // Appends: a second call lists them again.
    g.collect_neighbours(a, out);
    EXPECT_EQ(out.length(), 4);
    out.clear();
    g.collect_neighbours(far, out);  // in the corner cell, alone
    EXPECT_TRUE(out.empty());
    out.clear();
    g.collect_neighbours(exactly, out);
    EXPECT_EQ(listed(out), (std::vector<Vertex*>{near}));
}

TEST(ProximityGrid, ScanOrderIsZThenYThenXThenInsertion) {
    GridFixture f;
    Vertex* centre = f.add({1.5, 1.5, 1.5});
    // Cells around the centre cell (1, 1, 1), inserted in an order unlike the scan order.
    Vertex* x_plus = f.add({2.1, 1.5, 1.5});
    Vertex* z_minus = f.add({1.5, 1.5, 0.9});
    Vertex* y_minus = f.add({1.5, 0.9, 1.5});
    Vertex* here_second = f.add({1.6, 1.5, 1.5});
    Vertex* x_minus = f.add({0.9, 1.5, 1.5});
    Vertex* here_dead = f.add({1.4, 1.5, 1.5});
    f.m.kill_vertex(here_dead);  // dead vertices are found like live ones
    ProximityGrid g({0, 0, 0}, {3, 3, 3}, 1.0);
    for (Vertex* v : f.m.vertices) g.insert(v);
    DynArray<Vertex> out(32);
    g.collect_neighbours(centre, out);
    EXPECT_EQ(listed(out),
              (std::vector<Vertex*>{z_minus, y_minus, x_minus, here_second, here_dead, x_plus}));
}

TEST(ProximityGrid, BorderCellsAreScannedWithoutLeavingTheGrid) {
    GridFixture f;
    Vertex* corner = f.add({0, 0, 0});
    Vertex* across = f.add({0.6, 0.6, 0.6});  // in cell (1, 1, 1)
    Vertex* top = f.add({2, 2, 2});
    Vertex* below_top = f.add({1.7, 1.9, 2});
    ProximityGrid g({0, 0, 0}, {2, 2, 2}, 0.5);
    for (Vertex* v : f.m.vertices) g.insert(v);
    DynArray<Vertex> out(4);
    g.collect_neighbours(across, out);
    EXPECT_EQ(listed(out), (std::vector<Vertex*>{}));  // 0.6 * sqrt(3) > 0.5
    g.collect_neighbours(top, out);
    EXPECT_EQ(listed(out), (std::vector<Vertex*>{below_top}));
    out.clear();
    ProximityGrid wide({0, 0, 0}, {2, 2, 2}, 1.5);
    for (Vertex* v : f.m.vertices) wide.insert(v);
    wide.collect_neighbours(corner, out);
    EXPECT_EQ(listed(out), (std::vector<Vertex*>{across}));
}

TEST(ProximityGrid, TinyToleranceGetsLargerCellsButTheSameAcceptance) {
    GridFixture f;
    Vertex* a = f.add({0, 0, 0});
    Vertex* b = f.add({1e-7, 0, 0});
    Vertex* c = f.add({2.5e-7, 0, 0});
    f.add({1000, 1000, 1000});
    ProximityGrid g({0, 0, 0}, {1000, 1000, 1000}, 2e-7, 4096);
    EXPECT_LE(int64_t{g.cells_x()} * g.cells_y() * g.cells_z(), 4096);
    EXPECT_GT(g.cell_size(), 2e-7);
    EXPECT_EQ(g.cell_size_sq(), 2e-7 * 2e-7);
    for (Vertex* v : f.m.vertices) g.insert(v);
    DynArray<Vertex> out(4);
    g.collect_neighbours(a, out);
    EXPECT_EQ(listed(out), (std::vector<Vertex*>{b}));
    out.clear();
    g.collect_neighbours(b, out);
    EXPECT_EQ(listed(out), (std::vector<Vertex*>{a, c}));
}

TEST(ProximityGrid, InsertAfterQueryIsSeen) {
    GridFixture f;
    Vertex* a = f.add({0, 0, 0});
    Vertex* b = f.add({0.1, 0, 0});
    ProximityGrid g({0, 0, 0}, {1, 1, 1}, 0.5);
    g.insert(a);
    DynArray<Vertex> out(4);
    g.collect_neighbours(a, out);
    EXPECT_TRUE(out.empty());
    g.insert(b);
    g.collect_neighbours(a, out);
    EXPECT_EQ(listed(out), (std::vector<Vertex*>{b}));
    EXPECT_EQ(g.cell_contents({0, 0, 0}), (std::vector<Vertex*>{a, b}));
}

}  // namespace
}  // namespace trivane
