// Prefixes of a recorded contraction sequence, and where to measure next.
#include "deviation_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tasks.h"

namespace trivane {

PrefixSurfaces::PrefixSurfaces(const Model& cleaned) {
    positions_.resize(static_cast<size_t>(cleaned.vertex_slots()));
    for (VertexId v = 0; v < cleaned.vertex_slots(); ++v)
        positions_[static_cast<size_t>(v)] = cleaned.position(v);
    corners_.reserve(3 * static_cast<size_t>(cleaned.valid_face_count));
    for (FaceId f = 0; f < cleaned.face_slots(); ++f) {
        if (!cleaned.face_alive(f)) continue;
        for (int k = 0; k < 3; ++k) corners_.push_back(cleaned.corner(f, k));
    }
}

SurfaceMesh PrefixSurfaces::at(const std::vector<Contraction>& log, size_t prefix) const {
    std::vector<VertexId> into(positions_.size());
    for (size_t v = 0; v < into.size(); ++v) into[v] = static_cast<VertexId>(v);
    std::vector<Vec3> positions = positions_;
    for (size_t n = 0; n < prefix && n < log.size(); ++n) {
        into[static_cast<size_t>(log[n].v1)] = log[n].v0;
        positions[static_cast<size_t>(log[n].v0)] = log[n].target;
    }
    // Where each vertex went: along its merges to a survivor, the paths shortened on the way.
    auto survivor = [&](VertexId v) {
        VertexId root = v;
        while (into[static_cast<size_t>(root)] != root) root = into[static_cast<size_t>(root)];
        while (into[static_cast<size_t>(v)] != root) {
            const VertexId next = into[static_cast<size_t>(v)];
            into[static_cast<size_t>(v)] = root;
            v = next;
        }
        return root;
    };
    SurfaceMesh s;
    s.positions.resize(3 * positions.size());
    for (size_t v = 0; v < positions.size(); ++v) {
        s.positions[3 * v] = static_cast<float>(positions[v].x);
        s.positions[3 * v + 1] = static_cast<float>(positions[v].y);
        s.positions[3 * v + 2] = static_cast<float>(positions[v].z);
    }
    for (size_t f = 0; f < corners_.size(); f += 3) {
        const VertexId a = survivor(corners_[f]);
        const VertexId b = survivor(corners_[f + 1]);
        const VertexId c = survivor(corners_[f + 2]);
        if (a == b || b == c || a == c) continue;
        s.triangles.insert(s.triangles.end(), {static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                               static_cast<uint32_t>(c)});
    }
    return s;
}

void copy_for_search(const Model& cleaned, Model& copy, TaskPool* pool) {
    const size_t vertices = static_cast<size_t>(cleaned.vertex_slots());
    std::vector<Vec3> positions(vertices);
    for (size_t v = 0; v < vertices; ++v) positions[v] = cleaned.position(static_cast<VertexId>(v));
    std::vector<int32_t> corners;
    corners.reserve(3 * static_cast<size_t>(cleaned.valid_face_count));
    for (FaceId f = 0; f < cleaned.face_slots(); ++f) {
        if (!cleaned.face_alive(f)) continue;
        for (int k = 0; k < 3; ++k) corners.push_back(cleaned.corner(f, k));
    }
    const std::vector<uint32_t> vertex_aux(vertices, 0), face_aux(corners.size() / 3, 0);
    Model::BuildInput in;
    in.vertices = static_cast<int32_t>(vertices);
    in.positions = positions.data();
    in.vertex_aux0 = in.vertex_aux1 = vertex_aux.data();
    in.faces = static_cast<int32_t>(corners.size() / 3);
    in.corners = corners.data();
    in.face_aux0 = in.face_aux1 = face_aux.data();
    copy.build(in, pool);
    for (VertexId v = 0; v < cleaned.vertex_slots(); ++v)
        if (!cleaned.vertex_alive(v)) copy.kill_vertex(v);
    copy.bounds = cleaned.bounds;
}

void contract_like_engine(Model& model, const std::vector<Contraction>& log, size_t prefix) {
    std::vector<FaceId> changed;
    for (size_t n = 0; n < prefix && n < log.size(); ++n) {
        model.contract(log[n].v0, log[n].v1, log[n].target, changed);
        model.valid_vertex_count -= 1;  // as the engine counts the merged vertex
    }
}

bool within_bound(const SurfaceDistance& d, double bound, bool relative) {
    return d.measured && (relative ? d.hausdorff_relative() : d.hausdorff) <= bound;
}

namespace {

// The distance taken to grow as this power of the scale where two probes do not tell it; on
// the shared models it lies between 0.5 and 0.7.
constexpr double kDistancePower = 0.6;
// A bracket whose face counts lie within this factor is closed.
constexpr double kClosed = 1.04;

}  // namespace

double SequenceScale::scale_at_bound(const Probe* a, const Probe* b) const {
    // The probes that have a scale and a distance, in absolute units.
    struct Point {
        double scale, distance, bound;
    };
    std::vector<Point> points;
    for (const Probe* p : {a, b}) {
        if (p == nullptr || p->prefix == 0 || !p->distance.measured) continue;
        const double s = scale_after[p->prefix], h = p->distance.hausdorff;
        if (s > 0.0 && h > 0.0)
            points.push_back({s, h, relative ? bound * p->distance.diagonal : bound});
    }
    if (points.empty()) return std::numeric_limits<double>::infinity();
    double power = kDistancePower;
    if (points.size() == 2 && points[0].scale != points[1].scale &&
        points[0].distance != points[1].distance) {
        const double p = std::log(points[1].distance / points[0].distance) /
                         std::log(points[1].scale / points[0].scale);
        if (std::isfinite(p)) power = std::clamp(p, 0.2, 2.0);
    }
    // From the probe nearer the bound.
    const Point& from =
        points.size() == 2 && std::abs(std::log(points[1].distance / points[1].bound)) <
                                  std::abs(std::log(points[0].distance / points[0].bound))
            ? points[1]
            : points[0];
    return from.scale * std::pow(from.bound / from.distance, 1.0 / power);
}

size_t SequenceScale::next_prefix(const Probe& lo, const Probe& hi, bool bisect) const {
    if (hi.prefix <= lo.prefix + 1 || lo.faces <= kClosed * hi.faces) return 0;
    const auto first = faces_after.begin();
    // Off the ends by a fifth of the bracket in faces, taken in logarithms.
    const double l = std::log(std::max(1, lo.faces)), h = std::log(std::max(1, hi.faces));
    auto prefix_at_faces = [&](double t) {
        const double faces = std::exp(l + t * (h - l));
        const auto at = std::lower_bound(first + static_cast<std::ptrdiff_t>(lo.prefix + 1),
                                         first + static_cast<std::ptrdiff_t>(hi.prefix), faces,
                                         [](int32_t f, double target) { return f > target; });
        return std::min(static_cast<size_t>(at - first), hi.prefix - 1);
    };
    const size_t near_lo = prefix_at_faces(0.2), near_hi = prefix_at_faces(0.8);
    // A measurement stopped past the bound tells only that it was past.
    if (bisect || hi.distance.stopped_past_bound) return prefix_at_faces(0.5);
    // The last prefix whose scale stays below the one expected at the bound.
    const double target = scale_at_bound(&lo, &hi);
    const auto scales = scale_after.begin();
    const auto past = std::upper_bound(scales + static_cast<std::ptrdiff_t>(lo.prefix + 1),
                                       scales + static_cast<std::ptrdiff_t>(hi.prefix), target);
    const size_t expected = static_cast<size_t>(past - scales) - 1;
    return std::clamp(expected, std::min(near_lo, near_hi), std::max(near_lo, near_hi));
}

}  // namespace trivane
