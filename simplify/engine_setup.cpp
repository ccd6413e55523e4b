// Setup of one object's quadrics, candidate pairs and filters, and the engine state's release.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "engine.h"
#include "out_of_memory.h"
#include "proximity_grid.h"

namespace trivane {

// ---- setup ----
//
// Setup gives every vertex the same sums, added in the same order, as a walk over the face
// list and then the edge list would: each vertex gathers the live faces it is a corner of,
// in face order, then the boundary edges it ends, in edge order. Its pair list likewise holds
// its edge pairs in the order the edge list creates them. So each vertex's record is its own
// task's, and the costs of the edge pairs, which read records and never write them, are found
// at once too; only the heap takes the pairs one by one, in creation order.

namespace {

constexpr int64_t kVertexGrain = 2048;
constexpr int64_t kPairGrain = 4096;

// The entries of `list` sorted, each kept once.
template <class T>
void sort_unique(std::vector<T>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

void Engine::prepare_simplification(Model& model, double pair_tolerance, TaskPool* pool) {
    release_simplification();
    prepared_ = true;
    positions_at_ = model.positions();

    // Every plane is known before anything reads one from several threads.
    parallel_for(pool, model.face_slots(), 1 << 14, [&model](int64_t b, int64_t e) {
        model.set_planes(static_cast<FaceId>(b), static_cast<FaceId>(e));
    });

    // Edge pairs are numbered in edge list order, live edges only.
    const int32_t edge_slots = model.edge_slots();
    std::vector<PairId> pair_of_slot(static_cast<size_t>(edge_slots), -1);
    PairId edge_pairs = 0;
    for (int32_t p = 0; p < edge_slots; ++p) {
        if (model.edge_alive(Model::listed_edge(p)))
            pair_of_slot[static_cast<size_t>(p)] = edge_pairs++;
    }
    pairs_.resize(static_cast<size_t>(edge_pairs));
    parallel_for(pool, edge_slots, kPairGrain, [&](int64_t b, int64_t e) {
        for (int64_t p = b; p < e; ++p) {
            const PairId id = pair_of_slot[static_cast<size_t>(p)];
            if (id < 0) continue;
            const EdgeId edge = Model::listed_edge(static_cast<int32_t>(p));
            pairs_[static_cast<size_t>(id)] = {model.org(edge), model.dest(edge),
                                               std::numeric_limits<double>::infinity()};
        }
    });
    live_pairs_ = edge_pairs;

    // One record per vertex slot, dead vertices included.
    infos_ = decltype(infos_)(static_cast<size_t>(model.vertex_slots()));
    parallel_for(pool, model.vertex_slots(), kVertexGrain, [&](int64_t b, int64_t e) {
        ListArena& arena = chunk_arena();
        std::vector<int32_t> scratch;
        for (int64_t v = b; v < e; ++v) {
            set_up_vertex(model, static_cast<VertexId>(v), pair_of_slot, scratch, arena);
        }
    });

    if (settings.preserve_mesh_quality) {
        penalty_ = std::make_unique<FlipPenalty>();
        filters_.push_back(penalty_.get());
    }
    filters_.insert(filters_.end(), added_filters_.begin(), added_filters_.end());
    const bool filtered = !filters_.empty();
    for (ContractionFilter* f : filters_) f->set_up(model, pool);

    // Costs at once; the heap takes them in creation order. With filters, each then answers
    // for the pairs and their targets, and their charges are added.
    heap_ = PairHeap(model.valid_edge_count);
    heap_.reserve_pairs(edge_pairs);
    std::vector<float, LargeBufferAllocator<float>> keys(static_cast<size_t>(edge_pairs));
    // A pair's target with its ends, for the filters: the penalty's walk by vertex reads the
    // pairs in no useful order, and so reads one aligned line per pair.
    std::vector<Candidate, LargeBufferAllocator<Candidate>> candidates(filtered ? edge_pairs : 0);
    parallel_for(pool, edge_pairs, kPairGrain, [&](int64_t b, int64_t e) {
        constexpr int64_t kBatch = 64;
        PairId ids[kBatch];
        double costs[kBatch];
        Vec3 targets[kBatch];
        for (int64_t start = b; start < e; start += kBatch) {
            const int64_t n = e - start < kBatch ? e - start : kBatch;
            for (int64_t k = 0; k < n; ++k) ids[k] = static_cast<PairId>(start + k);
            placed_costs(ids, static_cast<size_t>(n), costs, targets);
            for (int64_t k = 0; k < n; ++k) {
                Pair& r = pairs_[static_cast<size_t>(start + k)];
                r.cost = costs[k];
                if (filtered) candidates[static_cast<size_t>(start + k)] = {targets[k], r.v0, r.v1};
            }
        }
    });
    if (filtered) test_setup_pairs(model, candidates.data(), edge_pairs, pool);
    for (PairId p = 0; p < edge_pairs; ++p)
        keys[static_cast<size_t>(p)] = static_cast<float>(-pairs_[static_cast<size_t>(p)].cost);
    heap_.insert_in_order(keys.data(), edge_pairs);  // as rank_pair on each, in order

    // The tolerance for pairs of unconnected close vertices.
    double tolerance = pair_tolerance;
    if (!(tolerance >= 0.0)) tolerance = 0.05 * model.bounds.radius;
    if (!(tolerance * tolerance > 0.0)) return;
    add_proximity_pairs(model, tolerance);
}

ListArena& Engine::chunk_arena() {
    std::lock_guard lock(arenas_mutex_);
    return *chunk_arenas_.emplace_back(std::make_unique<ListArena>());
}

void Engine::test_setup_pairs(const Model& model, const Candidate* candidates, PairId count,
                              TaskPool* pool) {
    const SetupCandidates setup{
        candidates, count,
        infos_.empty() ? PairLists() : PairLists(&infos_.front().pairs, sizeof(VertexInfo))};
    const auto n = static_cast<size_t>(count);
    std::vector<uint8_t> down(n * filters_.size(), 0);
    for (size_t i = 0; i < filters_.size(); ++i)
        filters_[i]->test_setup_candidates(model, setup, down.data() + i * n, pool);
    parallel_for(pool, count, kPairGrain, [&](int64_t b, int64_t e) {
        for (int64_t p = b; p < e; ++p) {
            Pair& r = pairs_[static_cast<size_t>(p)];
            for (size_t i = 0; i < filters_.size(); ++i)
                r.cost = charged(r.cost, down[i * n + static_cast<size_t>(p)] != 0,
                                 filters_[i]->charge());
        }
    });
}

void Engine::set_up_vertex(const Model& model, VertexId v, const std::vector<PairId>& pair_of_slot,
                           std::vector<int32_t>& scratch, ListArena& arena) {
    VertexInfo& info = vertex_info(v);
    if (!model.vertex_alive(v)) return;  // a dead vertex keeps a zero quadric and no pairs
    const IdList<8>& uses = model.edge_uses(v);

    // Point quadrics replace the zero quadric.
    if (settings.use_vertex_quadrics) info.quadric = Quadric(point_quadric(model.position(v)));

    // Plane quadrics of the faces, optionally weighted by area, once for each corner of the
    // face that is this vertex.
    if (settings.use_plane_quadrics) {
        scratch.clear();
        for (EdgeId e : uses)
            for (FaceId f : model.face_uses(e)) scratch.push_back(f);
        sort_unique(scratch);
        for (FaceId f : scratch) {
            if (!model.face_alive(f)) continue;
            int corners = 0;
            for (int k = 0; k < 3; ++k) corners += model.corner(f, k) == v;
            if (corners == 0) continue;
            Mat4 q = face_quadric(model, f);
            double weight = 0.0;
            if (settings.area_weighting) {
                weight = model.area(f);
                q *= weight;
            }
            const Quadric qs(q);
            for (int c = 0; c < corners; ++c) {
                info.quadric += qs;
                info.area += weight;
            }
        }
    }

    // Constraint planes along edges that border exactly one face, added at the edge's origin
    // and then at its end.
    if (settings.use_boundary_quadrics) {
        const double boundary_weight = static_cast<double>(settings.boundary_preservation_weight);
        scratch.clear();
        for (EdgeId e : uses) scratch.push_back(Model::pair_of(e));
        sort_unique(scratch);
        for (int32_t p : scratch) {
            const EdgeId e = Model::listed_edge(p);
            if (!model.edge_alive(e) || !model.is_boundary(e)) continue;
            const int ends = (model.org(e) == v) + (model.dest(e) == v);
            if (ends == 0) continue;
            Mat4 q = boundary_quadric(model, e);
            double weight = 0.0;
            if (settings.area_weighting) {
                const Vec3 d = model.position(model.dest(e)) - model.position(model.org(e));
                weight = d.dot(d);
                q *= weight;
            }
            q *= boundary_weight;
            const Quadric qs(q);
            for (int c = 0; c < ends; ++c) {
                info.quadric += qs;
                info.area += weight;
            }
        }
    }

    // The edge pairs, in creation order; a pair from the vertex back to itself is listed twice.
    scratch.clear();
    for (EdgeId e : uses) {
        const PairId id = pair_of_slot[static_cast<size_t>(Model::pair_of(e))];
        if (id >= 0) scratch.push_back(id);
    }
    std::sort(scratch.begin(), scratch.end());
    for (PairId p : scratch) info.pairs.push(p, arena);
}

void Engine::add_proximity_pairs(Model& model, double tolerance) {
    // Close couples not joined yet get a pair, created from the earlier vertex of the two.
    ProximityGrid grid(model.bounds.min, model.bounds.max, tolerance);
    const VertexId n = model.vertex_slots();
    for (VertexId v = 0; v < n; ++v) grid.insert(v, model.position(v));

    // A tolerance large against the model pairs nearly every couple: count first, and refuse
    // as soon as the count passes what memory can hold.
    if (settings.memory_budget > 0) {
        const uint64_t most = settings.memory_budget / kBytesPerProximityPair;
        uint64_t count = 0;
        for (VertexId a = 0; a < n && count <= most; ++a) {
            if (!model.vertex_alive(a)) continue;
            grid.visit_neighbours(a, model.position(a), [&](VertexId b) {
                if (b > a && model.vertex_alive(b) && !is_paired(a, b)) ++count;
                return count <= most;
            });
        }
        if (count > most) {
            char text[64];
            std::snprintf(text, sizeof text, "%g", tolerance);
            throw OutOfMemory("a pair selection tolerance of " + std::string(text) +
                              " would make more than " + std::to_string(most) +
                              " pairs of vertices, at " + std::to_string(kBytesPerProximityPair) +
                              " bytes each more than the " +
                              std::to_string(settings.memory_budget >> 20) + " MB available");
        }
    }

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
    scheduler_.stop();
    decltype(own_positions_)().swap(own_positions_);
    decltype(infos_)().swap(infos_);
    decltype(pairs_)().swap(pairs_);
    filters_.clear();
    penalty_.reset();
    positions_at_ = {};
    heap_ = PairHeap(0);
    arena_.reset();
    chunk_arenas_.clear();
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

}  // namespace trivane
