// Setup of one object's quadrics and candidate pairs, pair evaluation and the contraction step.
#include "engine.h"

#include <cmath>
#include <new>

#include "check.h"
#include "proximity_grid.h"

namespace trivane {

Engine::Engine(const EngineSettings& s) : settings(s) {}

// ---- setup ----

void Engine::prepare_simplification(Model& model, double pair_tolerance, TaskPool* pool) {
    release_simplification();
    prepared_ = true;

    // One record per vertex slot, dead vertices included.
    infos_ = std::vector<VertexInfo>(static_cast<size_t>(model.vertex_slots()));
    add_point_and_face_quadrics(model, pool);

    // Constraint planes along edges that border exactly one face.
    if (settings.use_boundary_quadrics) {
        const double boundary_weight = static_cast<double>(settings.boundary_preservation_weight);
        const int32_t pairs = model.edge_slots();
        for (int32_t p = 0; p < pairs; ++p) {
            const EdgeId e = Model::listed_edge(p);
            if (!model.edge_alive(e) || !model.is_boundary(e)) continue;
            Mat4 q = boundary_quadric(model, e);
            double weight = 0.0;
            if (settings.area_weighting) {
                const Vec3 d = model.position(model.dest(e)) - model.position(model.org(e));
                weight = d.dot(d);
                q *= weight;
            }
            q *= boundary_weight;
            const Quadric qs(q);
            VertexInfo& from = vertex_info(model.org(e));
            from.quadric += qs;
            from.area += weight;
            VertexInfo& to = vertex_info(model.dest(e));
            to.quadric += qs;
            to.area += weight;
        }
    }

    // The heap, and one pair per live edge, v0 at the edge's origin.
    heap_ = PairHeap(model.valid_edge_count);
    create_edge_pairs(model, pool);

    // The tolerance for pairs of unconnected close vertices.
    double tolerance = pair_tolerance;
    if (!(tolerance >= 0.0)) tolerance = 0.05 * model.bounds.radius;
    if (!(tolerance * tolerance > 0.0)) return;
    add_proximity_pairs(model, tolerance);
}

void Engine::add_point_and_face_quadrics(Model& model, TaskPool*) {
    // Point quadrics replace the zero quadric.
    if (settings.use_vertex_quadrics) {
        const VertexId n = model.vertex_slots();
        for (VertexId v = 0; v < n; ++v) {
            if (model.vertex_alive(v))
                vertex_info(v).quadric = Quadric(point_quadric(model.position(v)));
        }
    }
    // Plane quadrics of the faces, optionally weighted by area.
    if (settings.use_plane_quadrics) {
        const FaceId faces = model.face_slots();
        for (FaceId f = 0; f < faces; ++f) {
            if (!model.face_alive(f)) continue;
            Mat4 q = face_quadric(model, f);
            double weight = 0.0;
            if (settings.area_weighting) {
                weight = model.area(f);
                q *= weight;
            }
            const Quadric qs(q);
            for (int k = 0; k < 3; ++k) {
                VertexInfo& info = vertex_info(model.vertex(f, k));
                info.quadric += qs;
                info.area += weight;
            }
        }
    }
}

void Engine::create_edge_pairs(Model& model, TaskPool*) {
    const int32_t edge_count = model.edge_slots();
    pairs_.reserve(static_cast<size_t>(model.valid_edge_count));
    heap_.reserve_pairs(model.valid_edge_count);
    for (int32_t p = 0; p < edge_count; ++p) {
        const EdgeId e = Model::listed_edge(p);
        if (model.edge_alive(e)) evaluate_pair(model, create_pair(model.org(e), model.dest(e)));
    }
}

void Engine::add_proximity_pairs(Model& model, double tolerance) {
    // Close couples not joined yet get a pair, created from the earlier vertex of the two.
    ProximityGrid grid(model.bounds.min, model.bounds.max, tolerance);
    const VertexId n = model.vertex_slots();
    for (VertexId v = 0; v < n; ++v) grid.insert(v, model.position(v));
    std::vector<VertexId> neighbours;
    for (VertexId a = 0; a < n; ++a) {
        if (!model.vertex_alive(a)) continue;  // a dead vertex pairs with nothing
        neighbours.clear();
        grid.collect_neighbours(a, model.position(a), neighbours);
        for (VertexId b : neighbours) {
            if (model.vertex_alive(b) && !is_paired(a, b)) evaluate_pair(model, create_pair(a, b));
        }
    }
}

void Engine::release_simplification() {
    std::vector<VertexInfo>().swap(infos_);
    std::vector<Pair>().swap(pairs_);
    heap_ = PairHeap(0);
    arena_.reset();
    live_pairs_ = 0;
    prepared_ = false;
}

PairId Engine::create_pair(VertexId a, VertexId b) {
    const PairId p = static_cast<PairId>(pairs_.size());
    pairs_.push_back({a, b, std::numeric_limits<double>::infinity()});
    vertex_info(a).pairs.push(p, arena_);
    vertex_info(b).pairs.push(p, arena_);
    live_pairs_ += 1;
    return p;
}

bool Engine::is_paired(VertexId a, VertexId b) const {
    for (PairId p : infos_[static_cast<size_t>(a)].pairs) {
        const Pair& r = pairs_[static_cast<size_t>(p)];
        if (r.v0 == b || r.v1 == b) return true;
    }
    return false;
}

// ---- evaluation and contraction ----

double Engine::place(const Model& model, const Pair& p, Vec3& target) const {
    const VertexInfo& i0 = infos_[static_cast<size_t>(p.v0)];
    const VertexInfo& i1 = infos_[static_cast<size_t>(p.v1)];
    const Quadric q = i0.quadric + i1.quadric;
    return place_target(q, model.position(p.v0), model.position(p.v1), target,
                        settings.placement_policy);
}

Vec3 Engine::pair_target(const Model& model, PairId pair) const {
    Vec3 target;
    place(model, pairs_[static_cast<size_t>(pair)], target);
    return target;
}

double Engine::cost_of(Model& model, const Pair& p, bool) {
    Vec3 target;
    const double c = place(model, p, target);
    double cost = c;
    if (settings.area_weighting) {
        const double area =
            infos_[static_cast<size_t>(p.v1)].area + infos_[static_cast<size_t>(p.v0)].area;
        cost = c / area;
    }
    if (settings.preserve_mesh_quality) cost = quality_penalty(model, p.v0, p.v1, target) + cost;
    return cost;
}

void Engine::evaluate_pair(Model& model, PairId pair) {
    rank_pair(pair, cost_of(model, pairs_[static_cast<size_t>(pair)], true));
}

void Engine::rank_pair(PairId pair, double cost) {
    pairs_[static_cast<size_t>(pair)].cost = cost;
    const float key = static_cast<float>(-cost);
    if (heap_.heap_pos(pair) == NOT_IN_HEAP) {
        heap_.insert(pair, key);
    } else {
        heap_.update(pair, key);
    }
}

// 1e9 when some face around v0 or v1 that keeps its area would have its normal turned by more
// than a right angle by moving v0 and v1 to the target, else 0. Only whether such a face
// exists counts, so the faces may come in any order and more than once: each face around a
// vertex is taken through its own edge leaving that vertex, and the walk ends at the first
// turned one.
double Engine::quality_penalty(Model& model, VertexId v0, VertexId v1, const Vec3& target) {
    for (const VertexId v : {v0, v1}) {
        for (const EdgeId e : model.edge_uses(v)) {
            for (const FaceId f : model.face_uses(e)) {
                if (model.face_edge(f, 0) != e && model.face_edge(f, 1) != e &&
                    model.face_edge(f, 2) != e)
                    continue;
                Vec3 p[3];
                int moved = 0;
                for (int k = 0; k < 3; ++k) {
                    const VertexId c = model.vertex(f, k);
                    if (c == v0 || c == v1) {
                        p[k] = target;
                        moved += 1;
                    } else {
                        p[k] = model.position(c);
                    }
                }
                if (moved >= 2) continue;  // the face collapses
                const Plane after = Plane::from_points(p[0], p[1], p[2]);
                if (model.plane_is_unset(f)) model.recompute_plane(f);
                const Vec3& n = model.normal(f);
                const double dot = n.x * after.a + n.y * after.b + n.z * after.c;
                if (dot < 0.0) return kFlipPenalty;
            }
        }
    }
    return 0.0;
}

double Engine::cheapest_cost(const Model& model) {
    while (!heap_.empty()) {
        const PairId p = heap_.top()->pair;
        const Pair& r = pairs_[static_cast<size_t>(p)];
        if (model.vertex_alive(r.v0) && model.vertex_alive(r.v1)) return r.cost;
        heap_.extract_top();
        delete_pair(p);
    }
    return -1.0;
}

bool Engine::contract_cheapest_pair(Model& model) {
    for (;;) {
        const std::optional<HeapEntry> entry = heap_.extract_top();
        if (!entry) return false;
        const PairId p = entry->pair;
        const Pair& r = pairs_[static_cast<size_t>(p)];
        if (!model.vertex_alive(r.v0) || !model.vertex_alive(r.v1)) {
            delete_pair(p);
            continue;
        }
        contract_pair(model, p);
        model.valid_vertex_count -= 1;  // the contraction kills v1 without counting it
        return true;
    }
}

// Fetches ahead what evaluating the pairs of a vertex reads: the other vertex's record and
// position, and the pair's heap slot.
void Engine::prefetch_pair_ends(const Model& model, const IdList<8>& list, VertexId self) const {
    for (PairId p : list) {
        const Pair& r = pairs_[static_cast<size_t>(p)];
        const VertexId other = r.v0 == self ? r.v1 : r.v0;
        const char* info = reinterpret_cast<const char*>(&infos_[static_cast<size_t>(other)]);
        __builtin_prefetch(info);
        __builtin_prefetch(info + 64);
        model.prefetch_vertex(other);
        heap_.prefetch_slot_of(p);
    }
}

void Engine::contract_pair(Model& model, PairId pair) {
    const VertexId v0 = pairs_[static_cast<size_t>(pair)].v0;
    const VertexId v1 = pairs_[static_cast<size_t>(pair)].v1;
    TRIVANE_CHECK(v0 != v1 && model.vertex_alive(v0) && model.vertex_alive(v1) &&
                  heap_.heap_pos(pair) == NOT_IN_HEAP);
    VertexInfo& i0 = vertex_info(v0);
    VertexInfo& i1 = vertex_info(v1);
    // The pair records of both vertices are read after the mesh repair; fetch them now.
    for (PairId p : i0.pairs) __builtin_prefetch(&pairs_[static_cast<size_t>(p)]);
    for (PairId p : i1.pairs) __builtin_prefetch(&pairs_[static_cast<size_t>(p)]);

    // Found before the quadrics merge, as the last evaluation found it.
    const Vec3 target = pair_target(model, pair);
    i0.quadric += i1.quadric;
    i0.area = i1.area + i0.area;

    model.contract(v0, v1, target, changed_faces_);
    delete_pair(pair);
    prefetch_pair_ends(model, i0.pairs, v0);
    prefetch_pair_ends(model, i1.pairs, v1);

    // Every pair of v0 is evaluated again, then v1's pairs move to v0, except those to a
    // vertex v0 is already paired with; those are deleted at the end, since deleting edits the
    // list being walked. Which pairs move does not depend on any cost, and no cost on the
    // heap, so the costs are found first and the heap then takes them in the order the
    // evaluations come in.
    evaluated_pairs_.assign(i0.pairs.begin(), i0.pairs.end());
    duplicate_pairs_.clear();
    for (int32_t n = 0; n < i1.pairs.length(); ++n) {
        const PairId p = i1.pairs[n];
        Pair& r = pairs_[static_cast<size_t>(p)];
        const VertexId other = r.v0 == v1 ? r.v1 : r.v0;
        // Every pair is listed with both its vertices, migrated ones included, so "other has
        // a pair with v0" is "v0 has a pair with other"; v0's list is the one in cache.
        if (is_paired(v0, other)) {
            duplicate_pairs_.push_back(p);
        } else {
            r.v0 = v0;
            r.v1 = other;
            i0.pairs.push(p, arena_);
            evaluated_pairs_.push_back(p);
        }
    }
    evaluated_costs_.resize(evaluated_pairs_.size());
    for (size_t n = 0; n < evaluated_pairs_.size(); ++n)
        evaluated_costs_[n] =
            cost_of(model, pairs_[static_cast<size_t>(evaluated_pairs_[n])], true);
    for (size_t n = 0; n < evaluated_pairs_.size(); ++n)
        heap_.prefetch_slot(heap_.heap_pos(evaluated_pairs_[n]));
    for (size_t n = 0; n < evaluated_pairs_.size(); ++n)
        rank_pair(evaluated_pairs_[n], evaluated_costs_[n]);
    for (PairId p : duplicate_pairs_) delete_pair(p);
    i1.pairs.clear();
}

void Engine::delete_pair(PairId pair) {
    Pair& r = pairs_[static_cast<size_t>(pair)];
    vertex_info(r.v0).pairs.remove(pair);
    vertex_info(r.v1).pairs.remove(pair);
    const int32_t slot = heap_.heap_pos(pair);
    if (slot != NOT_IN_HEAP) heap_.remove_at(slot);
    r.v0 = -1;
    r.v1 = -1;
    live_pairs_ -= 1;
}

}  // namespace trivane
