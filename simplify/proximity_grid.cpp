// The proximity grid.
#include "proximity_grid.h"

#include <cmath>

namespace trivane {

namespace {

// Cells along one axis: the ceiling of extent / size, at least one, and one for an extent that
// is not finite (all such vertices share the axis's single cell).
double axis_cells(double lo, double hi, double size) {
    // The last cell may reach past the box: an extent of 10 with size 3 gives 3.33, so 4 cells.
    const double n = std::ceil((hi - lo) / size);
    // Written as a negated test so that NaN, as from 0 / 0 when extent and size are both zero,
    // also ends as one cell.
    if (!(n >= 1.0) || std::isinf(n)) return 1.0;
    return n;
}

// Cell number along one axis; a point on the upper face of the box goes into the last cell.
int32_t axis_index(double p, double lo, double size, int32_t count) {
    const double f = std::floor((p - lo) / size);
    if (!(f >= 0.0)) return 0;
    // Tested before the cast, because converting a double beyond int32_t's range is undefined.
    // With lo 0, size 2.5 and 4 cells, p = 10 gives 4 and goes into cell 3.
    if (f >= static_cast<double>(count)) return count - 1;
    return static_cast<int32_t>(f);
}

}  // namespace

ProximityGrid::ProximityGrid(const Vec3& min, const Vec3& max, double cell_size, int64_t max_cells)
    : cell_size_(cell_size), cell_size_sq_(cell_size * cell_size), min_(min), max_(max) {
    if (max_cells < 1) max_cells = 1;
    if (max_cells > INT32_MAX / 2) max_cells = INT32_MAX / 2;
    double size = cell_size;
    for (;;) {
        const double nx = axis_cells(min.x, max.x, size);
        const double ny = axis_cells(min.y, max.y, size);
        const double nz = axis_cells(min.z, max.z, size);
        // The product is taken in double, so it cannot overflow before it is compared. A cube of
        // side 1000 with size 1 and a limit of 4194304 tries 1000, 500 and 250 cells per axis,
        // then settles on 125 with size 8.
        if (nx * ny * nz <= static_cast<double>(max_cells)) {
            cells_x_ = static_cast<int32_t>(nx);
            cells_y_ = static_cast<int32_t>(ny);
            cells_z_ = static_cast<int32_t>(nz);
            break;
        }
        size *= 2.0;
    }
    // cell_size_sq_ keeps the square of the size passed in. Cells at least that wide let
    // visit_near find every close vertex within one cell either way.
    cell_size_ = size;
}

ProximityGrid::CellIndex ProximityGrid::cell_of(const Vec3& p) const {
    return {axis_index(p.x, min_.x, cell_size_, cells_x_),
            axis_index(p.y, min_.y, cell_size_, cells_y_),
            axis_index(p.z, min_.z, cell_size_, cells_z_)};
}

void ProximityGrid::insert(VertexId vertex, const Vec3& position) {
    inserted_.push_back({cell_number(cell_of(position)), vertex, position});
    laid_out_ = false;
}

void ProximityGrid::lay_out() {
    const size_t cells = static_cast<size_t>(cells_x_) * cells_y_ * cells_z_;
    // Counts go one slot ahead, so the running sum turns them into start offsets: cells holding 2,
    // 0 and 3 vertices give 0, 2, 2, 5.
    cell_start_.assign(cells + 1, 0);
    for (const Inserted& e : inserted_) cell_start_[static_cast<size_t>(e.cell) + 1] += 1;
    for (size_t c = 0; c < cells; ++c) cell_start_[c + 1] += cell_start_[c];
    members_.resize(inserted_.size());
    // The write positions advance in a copy, which leaves cell_start_ intact for queries. Walking
    // inserted_ in order keeps insertion order within a cell.
    std::vector<int32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
    for (const Inserted& e : inserted_)
        members_[static_cast<size_t>(fill[static_cast<size_t>(e.cell)]++)] = {e.vertex, e.position};
    laid_out_ = true;
}

void ProximityGrid::collect_neighbours(VertexId vertex, const Vec3& position,
                                       std::vector<VertexId>& out) {
    if (!laid_out_) lay_out();
    visit_near(vertex, position, [&out](VertexId q) {
        out.push_back(q);
        return true;
    });
}

std::vector<VertexId> ProximityGrid::cell_contents(const CellIndex& c) {
    if (!laid_out_) lay_out();
    const int32_t n = cell_number(c);
    std::vector<VertexId> out;
    for (int32_t m = cell_start_[static_cast<size_t>(n)];
         m < cell_start_[static_cast<size_t>(n) + 1]; ++m)
        out.push_back(members_[static_cast<size_t>(m)].vertex);
    return out;
}

}  // namespace trivane
