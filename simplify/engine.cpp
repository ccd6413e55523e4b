// Setup of one object's quadrics and candidate pairs, pair evaluation and the contraction step.
#include "engine.h"

#include <cmath>
#include <new>

#include "check.h"
#include "proximity_grid.h"

namespace trivane {

namespace {

constexpr size_t kMaxPairBlock = size_t{1} << 16;
constexpr int32_t kNeighbourListCapacity = 32;

}  // namespace

void Engine::prefetch_info(const Vertex* v) {
    const VertexInfo* info = &infos_[v->slot()];
    __builtin_prefetch(&info->pairs);
    __builtin_prefetch(&info->quadric);
    __builtin_prefetch(&info->area);
}

Engine::Engine(const EngineSettings& s) : settings(s) {}

Engine::~Engine() {
    release_simplification();
}

// ---- pair storage ----

Pair* Engine::allocate_pair() {
    void* mem;
    if (free_pairs_ != nullptr) {
        FreePair* f = free_pairs_;
        free_pairs_ = f->next;
        f->~FreePair();
        mem = f;
    } else {
        if (pair_blocks_.empty() || block_used_ == block_size_) {
            block_size_ = next_block_size_;
            pair_blocks_.push_back(std::unique_ptr<PairSlot[]>(new PairSlot[block_size_]));
            block_used_ = 0;
            next_block_size_ = block_size_ < kMaxPairBlock ? block_size_ * 2 : kMaxPairBlock;
        }
        mem = &pair_blocks_.back()[block_used_++];
    }
    live_pairs_ += 1;
    return ::new (mem) Pair();
}

void Engine::free_pair(Pair* pair) {
    pair->~Pair();
    free_pairs_ = ::new (static_cast<void*>(pair)) FreePair{free_pairs_};
    live_pairs_ -= 1;
}

// ---- setup ----

void Engine::prepare_simplification(Model& model, double pair_tolerance) {
    release_simplification();

    // One record per vertex slot, dead vertices included.
    info_count_ = model.vertices.length();
    const size_t records = info_count_ > 0 ? static_cast<size_t>(info_count_) : 0;
    infos_ = std::make_unique<VertexInfo[]>(records);

    // Point quadrics replace the zero quadric.
    if (settings.use_vertex_quadrics) {
        for (Vertex* v : model.vertices) {
            if (v->alive()) vertex_info(v).quadric = Quadric(point_quadric(v->position));
        }
    }

    // Plane quadrics of the faces, optionally weighted by area.
    if (settings.use_plane_quadrics) {
        const int32_t face_count = model.faces.length();
        for (int32_t n = 0; n < face_count; ++n) {
            if (n + 4 < face_count) {
                const Face* ahead = model.faces[n + 4];
                for (int k = 0; k < 3; ++k) prefetch_info(ahead->vertex(k));
            }
            Face* f = model.faces[n];
            if (!f->alive()) continue;
            Mat4 q = face_quadric(*f);
            double weight = 0.0;
            if (settings.area_weighting) {
                weight = f->area();
                q *= weight;
            }
            const Quadric qs(q);
            for (int k = 0; k < 3; ++k) {
                VertexInfo& info = vertex_info(f->vertex(k));
                info.quadric += qs;
                info.area += weight;
            }
        }
    }

    // Constraint planes along edges that border exactly one face.
    if (settings.use_boundary_quadrics) {
        const double boundary_weight = static_cast<double>(settings.boundary_preservation_weight);
        for (Edge* e : model.edges) {
            if (!e->alive() || !e->is_boundary()) continue;
            Mat4 q = boundary_quadric(*e);
            double weight = 0.0;
            if (settings.area_weighting) {
                const Vec3 d = e->dest()->position - e->org->position;
                weight = d.dot(d);
                q *= weight;
            }
            q *= boundary_weight;
            const Quadric qs(q);
            VertexInfo& from = vertex_info(e->org);
            from.quadric += qs;
            from.area += weight;
            VertexInfo& to = vertex_info(e->dest());
            to.quadric += qs;
            to.area += weight;
        }
    }

    // The heap, and one pair per live edge, v0 at the edge's origin.
    heap_ = std::make_unique<PairHeap>(model.valid_edge_count);
    next_block_size_ =
        model.valid_edge_count > 1024 ? static_cast<size_t>(model.valid_edge_count) : size_t{1024};
    const int32_t edge_count = model.edges.length();
    for (int32_t n = 0; n < edge_count; ++n) {
        // Edges come in creation order but their vertices' records do not: fetch ahead.
        if (n + 8 < edge_count) {
            const Edge* ahead = model.edges[n + 8];
            __builtin_prefetch(ahead->org);
            __builtin_prefetch(ahead->twin()->org);
        }
        if (n + 4 < edge_count) {
            const Edge* ahead = model.edges[n + 4];
            prefetch_info(ahead->org);
            prefetch_info(ahead->dest());
        }
        Edge* e = model.edges[n];
        if (e->alive()) evaluate_pair(model, create_pair(e->org, e->dest()));
    }
    next_block_size_ = 1024;

    // The tolerance for pairs of unconnected close vertices.
    double tolerance = pair_tolerance;
    if (!(tolerance >= 0.0)) tolerance = 0.05 * model.bounds.radius;
    if (!(tolerance * tolerance > 0.0)) return;

    // Close couples not joined yet get a pair, created from the earlier vertex of the two.
    ProximityGrid grid(model.bounds.min, model.bounds.max, tolerance);
    for (Vertex* v : model.vertices) grid.insert(v);
    DynArray<Vertex> neighbours(kNeighbourListCapacity);
    for (Vertex* a : model.vertices) {
        if (!a->alive()) continue;  // a dead vertex pairs with nothing
        neighbours.clear();
        grid.collect_neighbours(a, neighbours);
        for (Vertex* b : neighbours) {
            if (b->alive() && !is_paired(a, b)) evaluate_pair(model, create_pair(a, b));
        }
    }
}

void Engine::release_simplification() {
    infos_.reset();
    info_count_ = 0;
    heap_.reset();
    pair_blocks_.clear();
    block_used_ = 0;
    block_size_ = 0;
    next_block_size_ = 1024;
    free_pairs_ = nullptr;
    live_pairs_ = 0;
}

Pair* Engine::create_pair(Vertex* a, Vertex* b) {
    Pair* p = allocate_pair();
    p->v0 = a;
    p->v1 = b;
    vertex_info(a).pairs.push(p);
    vertex_info(b).pairs.push(p);
    return p;
}

bool Engine::is_paired(const Vertex* a, const Vertex* b) {
    for (Pair* p : vertex_info(a).pairs) {
        if (p->v0 == b || p->v1 == b) return true;
    }
    return false;
}

// ---- evaluation and contraction ----

void Engine::evaluate_pair(Model& model, Pair* pair) {
    const VertexInfo& i0 = vertex_info(pair->v0);
    const VertexInfo& i1 = vertex_info(pair->v1);
    const Quadric q = i0.quadric + i1.quadric;
    const double area = i1.area + i0.area;
    const double c = place_target(q, pair->v0->position, pair->v1->position, pair->target,
                                  settings.placement_policy);
    pair->cost = c;
    if (settings.area_weighting) pair->cost = c / area;
    if (settings.preserve_mesh_quality) {
        pair->cost = quality_penalty(model, pair->v0, pair->v1, pair->target) + pair->cost;
    }
    const float key = static_cast<float>(-pair->cost);
    if (pair->heap_pos == NOT_IN_HEAP) {
        heap_->insert(pair, key);
    } else {
        heap_->update(pair, key);
    }
}

double Engine::quality_penalty(Model& model, Vertex* v0, Vertex* v1, const Vec3& target) {
    model.collect_faces_around(v0, v1, penalty_faces_);
    double lowest = 0.0;
    for (Face* f : penalty_faces_) {
        Vec3 p[3];
        int moved = 0;
        for (int k = 0; k < 3; ++k) {
            const Vertex* c = f->vertex(k);
            if (c == v0 || c == v1) {
                p[k] = target;
                moved += 1;
            } else {
                p[k] = c->position;
            }
        }
        if (moved >= 2) continue;  // the face collapses
        const Plane after = Plane::from_points(p[0], p[1], p[2]);
        if (f->plane_is_unset()) f->recompute_plane();
        const double dot = f->plane.a * after.a + f->plane.b * after.b + f->plane.c * after.c;
        if (dot < lowest) lowest = dot;
    }
    return lowest < 0.0 ? kFlipPenalty : 0.0;
}

double Engine::cheapest_cost() {
    while (!heap_->empty()) {
        Pair* pair = heap_->top()->pair;
        if (pair->v0->alive() && pair->v1->alive()) return pair->cost;
        heap_->extract_top();
        delete_pair(pair);
    }
    return -1.0;
}

bool Engine::contract_cheapest_pair(Model& model) {
    for (;;) {
        const std::optional<HeapEntry> entry = heap_->extract_top();
        if (!entry) return false;
        Pair* pair = entry->pair;
        if (!pair->v0->alive() || !pair->v1->alive()) {
            delete_pair(pair);
            continue;
        }
        contract_pair(model, pair);
        model.valid_vertex_count -= 1;  // the contraction kills v1 without counting it
        return true;
    }
}

void Engine::contract_pair(Model& model, Pair* pair) {
    Vertex* const v0 = pair->v0;
    Vertex* const v1 = pair->v1;
    TRIVANE_CHECK(v0 != v1 && v0->alive() && v1->alive() && pair->heap_pos == NOT_IN_HEAP);
    VertexInfo& i0 = vertex_info(v0);
    VertexInfo& i1 = vertex_info(v1);
    const Vec3 target = pair->target;

    i0.quadric += i1.quadric;
    i0.area = i1.area + i0.area;

    // The pairs about to be re-evaluated lie all over memory; start fetching them while the
    // mesh is repaired.
    for (Pair* p : i0.pairs) __builtin_prefetch(p);
    for (Pair* p : i1.pairs) __builtin_prefetch(p);
    model.contract(v0, v1, target, changed_faces_);
    delete_pair(pair);
    for (Pair* p : i0.pairs) prefetch_info(p->v0 == v0 ? p->v1 : p->v0);
    for (Pair* p : i1.pairs) prefetch_info(p->v0 == v1 ? p->v1 : p->v0);

    for (int32_t n = 0; n < i0.pairs.length(); ++n) evaluate_pair(model, i0.pairs[n]);

    // v1's pairs move to v0, except those to a vertex v0 is already paired with; those are
    // deleted after the walk, since deleting edits the list being walked.
    duplicate_pairs_.clear();
    for (int32_t n = 0; n < i1.pairs.length(); ++n) {
        Pair* p = i1.pairs[n];
        Vertex* other = p->v0 == v1 ? p->v1 : p->v0;
        // Every pair is listed with both its vertices, migrated ones included, so "other has
        // a pair with v0" is "v0 has a pair with other"; v0's list is the one in cache.
        if (is_paired(v0, other)) {
            duplicate_pairs_.push(p);
        } else {
            p->v0 = v0;
            p->v1 = other;
            i0.pairs.push(p);
            evaluate_pair(model, p);
        }
    }
    for (Pair* p : duplicate_pairs_) delete_pair(p);
    i1.pairs.clear();
}

void Engine::delete_pair(Pair* pair) {
    vertex_info(pair->v0).pairs.remove(pair);
    vertex_info(pair->v1).pairs.remove(pair);
    if (pair->heap_pos != NOT_IN_HEAP) heap_->remove_at(pair->heap_pos);
    free_pair(pair);
}

}  // namespace trivane
