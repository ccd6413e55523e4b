// Uniform grid of cubic cells over a model's bounding box, for finding the vertices that lie
// closer to a vertex than a tolerance without comparing every couple.
//
// Every vertex is inserted before any query in practice, so cells are laid out compactly
// (one array of vertices grouped by cell, in insertion order within a cell) when the first
// query comes; an insertion after a query lays them out again.
#pragma once

#include <cstdint>
#include <vector>

#include "AdjPrims.h"

namespace trivane {

class ProximityGrid {
  public:
    struct CellIndex {
        int32_t i;
        int32_t j;
        int32_t k;
        bool operator==(const CellIndex&) const = default;
    };

    // Cells hold at most this many in all unless told otherwise; beyond it cells grow larger
    // than the tolerance (the acceptance test stays the tolerance).
    static constexpr int64_t kDefaultMaxCells = int64_t{1} << 22;

    ProximityGrid(const Vec3& min, const Vec3& max, double cell_size,
                  int64_t max_cells = kDefaultMaxCells);

    void insert(VertexId vertex, const Vec3& position);
    CellIndex cell_of(const Vec3& p) const;
    // Appends every inserted vertex other than `vertex` whose squared distance to it is below
    // the tolerance squared: cells by z, y, x offset from -1 to 1, each in insertion order.
    void collect_neighbours(VertexId vertex, const Vec3& position, std::vector<VertexId>& out);
    // Calls visit(q) for each vertex collect_neighbours would append, in the same order, until
    // visit returns false.
    template <class Visit>
    void visit_neighbours(VertexId vertex, const Vec3& position, Visit&& visit) {
        if (!laid_out_) lay_out();
        visit_near(vertex, position, visit);
    }

    int32_t cells_x() const { return cells_x_; }
    int32_t cells_y() const { return cells_y_; }
    int32_t cells_z() const { return cells_z_; }
    double cell_size() const { return cell_size_; }
    double cell_size_sq() const { return cell_size_sq_; }
    // The vertices of one cell, in insertion order.
    std::vector<VertexId> cell_contents(const CellIndex& c);

  private:
    int32_t cell_number(const CellIndex& c) const {
        return c.i + cells_x_ * (c.j + cells_y_ * c.k);
    }
    void lay_out();
    template <class Visit>
    void visit_near(VertexId vertex, const Vec3& position, Visit&& visit) const;

    int32_t cells_x_ = 1;
    int32_t cells_y_ = 1;
    int32_t cells_z_ = 1;
    double cell_size_ = 0.0;
    double cell_size_sq_ = 0.0;  // the tolerance squared, also where cells had to grow
    Vec3 min_;
    Vec3 max_;

    struct Inserted {
        int32_t cell;
        VertexId vertex;
        Vec3 position;
    };
    std::vector<Inserted> inserted_;
    bool laid_out_ = false;
    std::vector<int32_t> cell_start_;  // cells + 1 offsets into members_
    struct Member {
        VertexId vertex;
        Vec3 position;
    };
    std::vector<Member> members_;
};

template <class Visit>
void ProximityGrid::visit_near(VertexId vertex, const Vec3& position, Visit&& visit) const {
    const CellIndex c = cell_of(position);
    for (int32_t dk = -1; dk <= 1; ++dk) {
        const int32_t k = c.k + dk;
        if (k < 0 || k >= cells_z_) continue;
        for (int32_t dj = -1; dj <= 1; ++dj) {
            const int32_t j = c.j + dj;
            if (j < 0 || j >= cells_y_) continue;
            for (int32_t di = -1; di <= 1; ++di) {
                const int32_t i = c.i + di;
                if (i < 0 || i >= cells_x_) continue;
                const int32_t cell = cell_number({i, j, k});
                const int32_t end = cell_start_[static_cast<size_t>(cell) + 1];
                for (int32_t m = cell_start_[static_cast<size_t>(cell)]; m < end; ++m) {
                    const Member& q = members_[static_cast<size_t>(m)];
                    if (q.vertex == vertex) continue;
                    const Vec3 d = q.position - position;
                    const double d2 = d.x * d.x + d.y * d.y + d.z * d.z;
                    if (d2 < cell_size_sq_ && !visit(q.vertex)) return;
                }
            }
        }
    }
}

}  // namespace trivane
