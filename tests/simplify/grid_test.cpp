/*
 * Checks how ProximityGrid sorts vertices into cells and which ones a query returns. A Model holds
 * the positions, the grid is filled from it by vertex id, and a query takes an id with its
 * position and finds the other vertices nearer than the tolerance. Results are compared as ordered
 * lists, so a changed scan order fails here as much as a wrong distance does.
 */
#include <gtest/gtest.h>

#include <vector>

#include "AdjPrims.h"
#include "proximity_grid.h"

namespace trivane {
namespace {

struct GridFixture {
    Model m;
    VertexId add(const Vec3& p) { return m.add_vertex(p, 0, 0); }
    // Walks vertex slots, so killed vertices go in too. Ids ascend, which makes insertion order
    // within a cell the same as id order.
    void insert_all(ProximityGrid& g) const {
        for (VertexId v = 0; v < m.vertex_slots(); ++v) g.insert(v, m.position(v));
    }
    void collect(ProximityGrid& g, VertexId v, std::vector<VertexId>& out) const {
        g.collect_neighbours(v, m.position(v), out);
    }
};

using Ids = std::vector<VertexId>;

TEST(ProximityGrid, CellCountsFollowTheCeilingOfExtentOverSize) {
    // Extents 3, 1.5 and 0 over size 1 round up to 3, 2 and 0 cells, and the 0 is raised to 1.
    ProximityGrid exact({0, 0, 0}, {3, 1.5, 0}, 1.0);
    EXPECT_EQ(exact.cells_x(), 3);  // an exact multiple gives that many, not one more
    EXPECT_EQ(exact.cells_y(), 2);
    EXPECT_EQ(exact.cells_z(), 1);  // a flat axis still has one cell
    EXPECT_EQ(exact.cell_size(), 1.0);
    // Points on the upper face go into the last cell.
    EXPECT_EQ(exact.cell_of({3, 1.5, 0}), (ProximityGrid::CellIndex{2, 1, 0}));
    // A border belongs to the cell above it: 0.999 is still in cell 0, but 1.0 is in cell 1.
    EXPECT_EQ(exact.cell_of({0.999, 1.0, 0}), (ProximityGrid::CellIndex{0, 1, 0}));
}

TEST(ProximityGrid, NeighboursAreStrictlyCloserThanTheTolerance) {
    GridFixture f;
    const VertexId a = f.add({0, 0, 0});
    const VertexId same = f.add({0, 0, 0});
    const VertexId exactly = f.add({1, 0, 0});  // at distance 1: not a neighbour
    const VertexId near = f.add({0.5, 0.5, 0.5});
    const VertexId far = f.add({3, 3, 3});
    ProximityGrid g({0, 0, 0}, {3, 3, 3}, 1.0);
    f.insert_all(g);
    Ids out;
    f.collect(g, a, out);
    // A coincident vertex counts, since only the queried id itself is left out. near is at
    // sqrt(0.75), about 0.87.
    EXPECT_EQ(out, (Ids{same, near}));
    // Appends: a second call lists them again.
    f.collect(g, a, out);
    EXPECT_EQ(out.size(), 4u);
    out.clear();
    f.collect(g, far, out);  // in the corner cell, alone
    EXPECT_TRUE(out.empty());
    out.clear();
    f.collect(g, exactly, out);
    EXPECT_EQ(out, (Ids{near}));
    // Visiting finds the same ones in the same order, and stops when told.
    Ids seen;
    g.visit_neighbours(a, f.m.position(a), [&](VertexId q) {
        seen.push_back(q);
        return true;
    });
    EXPECT_EQ(seen, (Ids{same, near}));
    seen.clear();
    g.visit_neighbours(a, f.m.position(a), [&](VertexId q) {
        seen.push_back(q);
        return false;
    });
    EXPECT_EQ(seen, (Ids{same}));
}

TEST(ProximityGrid, ScanOrderIsZThenYThenXThenInsertion) {
    GridFixture f;
    const VertexId centre = f.add({1.5, 1.5, 1.5});
    // Cells around the centre cell (1, 1, 1), inserted in an order unlike the scan order.
    const VertexId x_plus = f.add({2.1, 1.5, 1.5});
    const VertexId z_minus = f.add({1.5, 1.5, 0.9});
    const VertexId y_minus = f.add({1.5, 0.9, 1.5});
    const VertexId here_second = f.add({1.6, 1.5, 1.5});
    const VertexId x_minus = f.add({0.9, 1.5, 1.5});
    const VertexId here_dead = f.add({1.4, 1.5, 1.5});
    f.m.kill_vertex(here_dead);  // dead vertices are found like live ones
    ProximityGrid g({0, 0, 0}, {3, 3, 3}, 1.0);
    f.insert_all(g);
    Ids out;
    f.collect(g, centre, out);
    // Layer z = 0 comes first, then row y = 0 of layer 1, then row y = 1 from x = 0 to 2.
    EXPECT_EQ(out, (Ids{z_minus, y_minus, x_minus, here_second, here_dead, x_plus}));
}

TEST(ProximityGrid, BorderCellsAreScannedWithoutLeavingTheGrid) {
    GridFixture f;
    const VertexId corner = f.add({0, 0, 0});
    const VertexId across = f.add({0.6, 0.6, 0.6});  // in cell (1, 1, 1)
    const VertexId top = f.add({2, 2, 2});
    const VertexId below_top = f.add({1.7, 1.9, 2});
    ProximityGrid g({0, 0, 0}, {2, 2, 2}, 0.5);
    f.insert_all(g);
    Ids out;
    f.collect(g, across, out);
    EXPECT_EQ(out, (Ids{}));  // 0.6 * sqrt(3) > 0.5
    // out is still empty, so it needs no clear. top, at 2 / 0.5 = 4, is clamped to cell 3, where
    // below_top lies about 0.32 away.
    f.collect(g, top, out);
    EXPECT_EQ(out, (Ids{below_top}));
    out.clear();
    ProximityGrid wide({0, 0, 0}, {2, 2, 2}, 1.5);
    f.insert_all(wide);
    f.collect(wide, corner, out);
    EXPECT_EQ(out, (Ids{across}));
}

TEST(ProximityGrid, TinyToleranceGetsLargerCellsButTheSameAcceptance) {
    GridFixture f;
    const VertexId a = f.add({0, 0, 0});
    const VertexId b = f.add({1e-7, 0, 0});
    const VertexId c = f.add({2.5e-7, 0, 0});
    f.add({1000, 1000, 1000});
    // Cells of 2e-7 would number 5e9 along each axis; the last argument caps the total, so they
    // are made larger.
    ProximityGrid g({0, 0, 0}, {1000, 1000, 1000}, 2e-7, 4096);
    EXPECT_LE(int64_t{g.cells_x()} * g.cells_y() * g.cells_z(), 4096);
    EXPECT_GT(g.cell_size(), 2e-7);
    // This is the square of the tolerance asked for, not of the enlarged cell, so c, 2.5e-7 from
    // a, is still refused.
    EXPECT_EQ(g.cell_size_sq(), 2e-7 * 2e-7);
    f.insert_all(g);
    Ids out;
    f.collect(g, a, out);
    EXPECT_EQ(out, (Ids{b}));
    out.clear();
    f.collect(g, b, out);
    EXPECT_EQ(out, (Ids{a, c}));
}

TEST(ProximityGrid, InsertAfterQueryIsSeen) {
    GridFixture f;
    const VertexId a = f.add({0, 0, 0});
    const VertexId b = f.add({0.1, 0, 0});
    ProximityGrid g({0, 0, 0}, {1, 1, 1}, 0.5);
    g.insert(a, f.m.position(a));
    Ids out;
    f.collect(g, a, out);
    EXPECT_TRUE(out.empty());
    g.insert(b, f.m.position(b));
    // No build step separates inserting from querying, so b shows up at once.
    f.collect(g, a, out);
    EXPECT_EQ(out, (Ids{b}));
    EXPECT_EQ(g.cell_contents({0, 0, 0}), (Ids{a, b}));
}

}  // namespace
}  // namespace trivane
