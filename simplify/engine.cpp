// Pair evaluation and the contraction step.
#include "engine.h"

#include <utility>

#include "check.h"
#include "fetch.h"

namespace trivane {

Engine::Engine(const EngineSettings& s) : settings(s) {}

Engine::~Engine() {
    release_simplification();
}

void Engine::start_workers(Model& model, TaskPool* pool) {
    if (scheduler_.schedule() != Schedule::OneThread) return;
    const Schedule schedule = Scheduler::choose(pool, !filters_.empty());
    if (schedule == Schedule::OneThread) return;
    // With the quality penalty the engine then reads positions from the penalty's records,
    // which it reads with them anyway, and leaves the mesh's vertex records to the mesh worker;
    // beside the filter worker, which owns those records, from its own copy.
    if (penalty_) positions_at_ = penalty_->positions();
    if (schedule == Schedule::FilterWorker) {
        own_positions_.resize(static_cast<size_t>(model.vertex_slots()));
        for (VertexId v = 0; v < model.vertex_slots(); ++v)
            own_positions_[static_cast<size_t>(v)] =
                penalty_ ? penalty_->position(v) : model.position(v);
        positions_at_ = {own_positions_.data(), sizeof(Vec3)};
    }
    scheduler_.start(model, schedule, filters_, pool);
}

void Engine::stop_workers(const Model& model) {
    if (scheduler_.schedule() == Schedule::OneThread) return;
    finish_contractions();
    scheduler_.stop();
    // Where a run on one thread reads positions: the mesh, which holds every move.
    positions_at_ = model.positions();
    decltype(own_positions_)().swap(own_positions_);
}

void Engine::settle() {
    scheduler_.settle();
}

void Engine::finish_contractions() {
    settle();
    finish_pending();
}

// ---- evaluation ----

double Engine::place(const Pair& p, Vec3& target) const {
    const VertexInfo& i0 = infos_[static_cast<size_t>(p.v0)];
    const VertexInfo& i1 = infos_[static_cast<size_t>(p.v1)];
    const Quadric q = i0.quadric + i1.quadric;
    return place_target(q, position(p.v0), position(p.v1), target, settings.placement_policy);
}

Vec3 Engine::pair_target(PairId pair) const {
    Vec3 target;
    place(pairs_[static_cast<size_t>(pair)], target);
    return target;
}

double Engine::cost_of(const Model& model, const Pair& p) const {
    Vec3 target;
    double cost = placed_cost(p, target);
    for (const ContractionFilter* f : filters_)
        cost = charged(cost, f->turns_down(model, {target, p.v0, p.v1}), f->charge());
    return cost;
}

void Engine::evaluate_pair(Model& model, PairId pair) {
    rank_pair(pair, cost_of(model, pairs_[static_cast<size_t>(pair)]));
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

double Engine::quality_penalty(Model& model, VertexId v0, VertexId v1, const Vec3& target) {
    return walk_finds_turn(model, v0, v1, target) ? kFlipPenalty : 0.0;
}

// The costs without the filters' charges, and the targets, of `count` pairs. Under the optimal
// placement four at a time, in vectors; a lane whose optimal target does not exist takes the
// way of place_target one pair at a time, as do the other policies.
void Engine::placed_costs(const PairId* ids, size_t count, double* costs, Vec3* targets) const {
    size_t n = 0;
    if (settings.placement_policy == PlacementPolicy::Optimal) {
        for (; n + 4 <= count; n += 4) {
            // Made in place: an array of quadrics made first would be zeroed first.
            auto sum_of = [&](size_t l) {
                const Pair& p = pairs_[static_cast<size_t>(ids[n + l])];
                return infos_[static_cast<size_t>(p.v0)].quadric +
                       infos_[static_cast<size_t>(p.v1)].quadric;
            };
            const Quadric sums[4] = {sum_of(0), sum_of(1), sum_of(2), sum_of(3)};
            const Quadric* q[4] = {&sums[0], &sums[1], &sums[2], &sums[3]};
            double c[4];
            const unsigned done = optimal_targets_x4(q, targets + n, c);
            for (int l = 0; l < 4; ++l) {
                const size_t k = n + static_cast<size_t>(l);
                const Pair& p = pairs_[static_cast<size_t>(ids[k])];
                if ((done >> l & 1u) == 0)
                    c[l] = place_target(sums[l], position(p.v0), position(p.v1), targets[k],
                                        settings.placement_policy);
                costs[k] = settings.area_weighting
                               ? c[l] / (infos_[static_cast<size_t>(p.v1)].area +
                                         infos_[static_cast<size_t>(p.v0)].area)
                               : c[l];
            }
        }
    }
    for (; n < count; ++n) costs[n] = placed_cost(pairs_[static_cast<size_t>(ids[n])], targets[n]);
}

double Engine::placed_cost(const Pair& p, Vec3& target) const {
    const double c = place(p, target);
    if (!settings.area_weighting) return c;
    const double area =
        infos_[static_cast<size_t>(p.v1)].area + infos_[static_cast<size_t>(p.v0)].area;
    return c / area;
}

double Engine::cheapest_cost(const Model& model) {
    settle();
    if (scheduler_.pending() && pending_keeps_top(model))
        return pairs_[static_cast<size_t>(heap_.top()->pair)].cost;
    finish_pending();
    while (!heap_.empty()) {
        const PairId p = heap_.top()->pair;
        const Pair& r = pairs_[static_cast<size_t>(p)];
        if (model.vertex_alive(r.v0) && model.vertex_alive(r.v1)) return r.cost;
        heap_.extract_top();
        delete_pair(p);
    }
    return -1.0;
}

// ---- the contraction step ----
//
// A contraction, in the order of the algorithm:
//   choose     the cheapest pair whose vertices both live; pairs that lost one are purged;
//   place      its target, found as its last evaluation found it, and the survivor v0 moved
//              there with the quadrics of both;
//   repair     the mesh: v1 merged into v0, the faces that collapse removed;
//   move pairs v1's pairs handed to v0, those to a vertex v0 is paired with already set aside
//              as duplicates;
//   evaluate   the new costs and targets of v0's pairs;
//   legality   the filters' verdicts on them;
//   rank       the charged costs into the heap;
//   purge      the duplicates out of the lists and the heap.
// The schedule (schedule.h) says where the repair and the filters run and when the results
// are taken in; nothing else differs between schedules but what is fetched ahead and how.

bool Engine::contract_cheapest_pair(Model& model) {
    settle();
    bool on_top = false;
    const std::optional<PairId> pair = choose(model, on_top);
    if (!pair) return false;
    contract_on_schedule(model, *pair, on_top);
    model.valid_vertex_count -= 1;  // the contraction kills v1 without counting it
    return true;
}

void Engine::contract_on_schedule(Model& model, PairId pair, bool on_top) {
    switch (scheduler_.schedule()) {
        case Schedule::OneThread:
            contract<Schedule::OneThread>(model, pair, on_top);
            break;
        case Schedule::MeshWorker:
            contract<Schedule::MeshWorker>(model, pair, on_top);
            break;
        case Schedule::FilterWorker:
            contract<Schedule::FilterWorker>(model, pair, on_top);
            break;
    }
}

// Beside the filter worker the pending contraction need not be taken in first when the heap's
// top is sure to stay on top; the mesh worker starts on the repair before the heap gives up its
// top.
std::optional<PairId> Engine::choose(Model& model, bool& on_top) {
    const bool beside_mesh_worker = scheduler_.schedule() != Schedule::OneThread;
    if (scheduler_.pending()) {
        if (pending_keeps_top(model)) {
            const PairId p = heap_.top()->pair;
            const Pair& r = pairs_[static_cast<size_t>(p)];
            TRIVANE_CHECK(r.v0 != r.v1);
            scheduler_.hand_repair(r.v0, r.v1);
            on_top = true;
            return p;
        }
        finish_pending();
    }
    for (;;) {
        const std::optional<HeapEntry> entry = heap_.top();
        if (!entry) return std::nullopt;
        const PairId p = entry->pair;
        const Pair& r = pairs_[static_cast<size_t>(p)];
        if (!model.vertex_alive(r.v0) || !model.vertex_alive(r.v1)) {
            heap_.extract_top();
            delete_pair(p);
            continue;
        }
        if (beside_mesh_worker) {
            TRIVANE_CHECK(r.v0 != r.v1);
            scheduler_.hand_repair(r.v0, r.v1);
        }
        heap_.extract_top();
        on_top = false;
        return p;
    }
}

void Engine::contract_pair(Model& model, PairId pair) {
    settle();
    finish_pending();
    const VertexId v0 = pairs_[static_cast<size_t>(pair)].v0;
    const VertexId v1 = pairs_[static_cast<size_t>(pair)].v1;
    TRIVANE_CHECK(v0 != v1 && heap_.heap_pos(pair) == NOT_IN_HEAP && model.vertex_alive(v0) &&
                  model.vertex_alive(v1));
    // As choose() does for the pair it picks; the contraction is taken in before this returns.
    if (scheduler_.schedule() != Schedule::OneThread) scheduler_.hand_repair(v0, v1);
    contract_on_schedule(model, pair, false);
    finish_pending();
}

// The pair is out of the heap, or `on_top` (beside the filter worker only), to be taken out
// once the contraction before it is taken in. Beside the mesh worker its repair is handed over
// already, and the mesh is the worker's.
template <Schedule S>
void Engine::contract(Model& model, PairId pair, bool on_top) {
    constexpr bool kFiltersHere = S != Schedule::FilterWorker;
    const VertexId v0 = pairs_[static_cast<size_t>(pair)].v0;
    const VertexId v1 = pairs_[static_cast<size_t>(pair)].v1;
    TRIVANE_CHECK(v0 != v1 && (on_top ? !kFiltersHere && heap_.top() && heap_.top()->pair == pair
                                      : heap_.heap_pos(pair) == NOT_IN_HEAP));
    // The pair likely to be contracted next: the heap's top once this pair is out of it, or
    // while it is on top, the larger of its children.
    const std::optional<HeapEntry> next = kFiltersHere || !on_top ? heap_.top() : std::nullopt;
    prefetch_likely_next_pair<S>(next);
    VertexInfo& i0 = vertex_info(v0);
    VertexInfo& i1 = vertex_info(v1);
    prefetch_for_place<S>(model, v0, v1);

    // ---- place ----
    // Found before the quadrics merge, as the last evaluation found it.
    const Vec3 target = pair_target(pair);
    if constexpr (!kFiltersHere) scheduler_.hand_survivor(v0, v1, target);
    if (log_ != nullptr) log_->push_back({v0, v1, target});
    prefetch_for_repair_and_evaluation<S>(model, v0, v1);
    i0.quadric += i1.quadric;
    i0.area = i1.area + i0.area;
    model.place_vertex(v0, target);
    if constexpr (kFiltersHere) {
        if (penalty_) penalty_->place(v0, target);
    } else {
        own_positions_[static_cast<size_t>(v0)] = target;
    }

    // ---- repair ----
    if constexpr (S == Schedule::OneThread) scheduler_.repair_here(model, v0, v1);
    unlist_pair(pair);
    prefetch_for_ranking<S>(model, next, v0, v1);

    // ---- move the pairs ----
    Evaluations& e = scheduler_.current();
    move_pairs(v0, v1, e);
    const bool filtered = !filters_.empty();
    if (filtered) {
        list_ends(v0, e);
        prefetch_for_legality<S>(e);
    }

    // ---- evaluate ----
    // Which pairs move does not depend on any cost, and no cost on the heap, so the costs are
    // found first and the heap then takes them in the order the evaluations come in.
    const size_t count = e.pairs.size();
    e.costs.resize(count);
    e.targets.resize(count);
    placed_costs(e.pairs.data(), count, e.costs.data(), e.targets.data());

    // ---- legality ----
    // The filters read nothing of the mesh, so the repair may be under way.
    if (kFiltersHere && filtered) {
        for (ContractionFilter* f : filters_) f->after_contraction(v0, v1, target);
        e.down.resize(count * filters_.size());
        test_survivor_candidates(filters_, v0, e.ends.data(), e.targets.data(), count,
                                 e.down.data());
    }

    // ---- rank and purge ----
    if constexpr (kFiltersHere) {
        take_in(e);
        i1.pairs.clear();
        prefetch_for_next_contraction<S>(model, next);
    } else {
        // The filters' verdicts come later. The duplicates leave the lists now, so that the
        // next contraction does not meet them, and the heap with this contraction's ranks; the
        // contraction before is taken in first.
        for (const PairId p : e.duplicates) unlist_pair(p);
        i1.pairs.clear();
        finish_pending();
        if (on_top) {
            const std::optional<HeapEntry> top = heap_.extract_top();
            TRIVANE_CHECK(top && top->pair == pair);
        }
        scheduler_.hand_candidates(filters_.size());
        prefetch_for_next_contraction<S>(model, heap_.top());
    }
}

// The pairs a contraction of v1 into v0 evaluates: every pair of v0, then those of v1 that move
// to v0. v1's pairs to a vertex v0 is already paired with are duplicates, deleted once the
// walk over the list is done.
void Engine::move_pairs(VertexId v0, VertexId v1, Evaluations& e) {
    VertexInfo& i0 = vertex_info(v0);
    const IdList<8>& moving = vertex_info(v1).pairs;
    e.pairs.assign(i0.pairs.begin(), i0.pairs.end());
    e.duplicates.clear();
    for (int32_t n = 0; n < moving.length(); ++n) {
        const PairId p = moving[n];
        Pair& r = pairs_[static_cast<size_t>(p)];
        const VertexId other = r.v0 == v1 ? r.v1 : r.v0;
        // Every pair is listed with both its vertices, migrated ones included, so "other has
        // a pair with v0" is "v0 has a pair with other"; v0's list is the one in cache.
        if (is_paired(v0, other)) {
            e.duplicates.push_back(p);
        } else {
            r.v0 = v0;
            r.v1 = other;
            i0.pairs.push(p, arena_);
            e.pairs.push_back(p);
        }
    }
}

// The other ends of the evaluated pairs of a contraction into v0.
void Engine::list_ends(VertexId v0, Evaluations& e) const {
    const size_t count = e.pairs.size();
    e.ends.resize(count);
    for (size_t n = 0; n < count; ++n) {
        const Pair& r = pairs_[static_cast<size_t>(e.pairs[n])];
        e.ends[n] = r.v0 == v0 ? r.v1 : r.v0;
    }
}

void Engine::take_in(Evaluations& e) {
    const size_t count = e.pairs.size();
    if (!filters_.empty()) add_charges(filters_, e.down.data(), count, e.costs.data());
    for (size_t n = 0; n < count; ++n) rank_pair(e.pairs[n], e.costs[n]);
    for (const PairId p : e.duplicates) {
        if (!pair_deleted(p)) unlist_pair(p);  // beside the filter worker, they left already
        const int32_t slot = heap_.heap_pos(p);
        if (slot != NOT_IN_HEAP) heap_.remove_at(slot);
    }
}

// Whether the heap's top is sure to be the top once the pending contraction's pairs are
// ranked and its duplicates deleted: it is none of them, both its vertices live, and no pair's
// new key can pass its key (a charge only lowers a key, and a key no greater than the top's
// never moves it).
bool Engine::pending_keeps_top(const Model& model) const {
    const std::optional<HeapEntry> top = heap_.top();
    if (!top || pair_deleted(top->pair)) return false;
    const Pair& r = pairs_[static_cast<size_t>(top->pair)];
    if (!model.vertex_alive(r.v0) || !model.vertex_alive(r.v1)) return false;
    const Evaluations& e = scheduler_.pending_evaluations();
    for (size_t n = 0; n < e.pairs.size(); ++n) {
        if (e.pairs[n] == top->pair) return false;
        if (!(static_cast<float>(-e.costs[n]) <= top->key)) return false;
    }
    return true;
}

void Engine::finish_pending() {
    if (scheduler_.pending()) take_in(scheduler_.take_pending());
}

void Engine::delete_pair(PairId pair) {
    unlist_pair(pair);
    const int32_t slot = heap_.heap_pos(pair);
    if (slot != NOT_IN_HEAP) heap_.remove_at(slot);
}

void Engine::unlist_pair(PairId pair) {
    Pair& r = pairs_[static_cast<size_t>(pair)];
    vertex_info(r.v0).pairs.remove(pair);
    vertex_info(r.v1).pairs.remove(pair);
    r.v0 = -1;
    r.v1 = -1;
    live_pairs_ -= 1;
}

// ---- what the phases fetch ahead ----
//
// Contraction waits on memory more than on anything else. Alone, the engine reads ahead what a
// contraction reads; beside a worker it leaves hints, which measured better there (the step is
// compiled once per schedule, as keeping both in one body measured slower beside the worker
// too).

// At the start: the record of the pair likely to be contracted next, or beside the filter
// worker while this pair is still on top, of both its likely successors.
template <Schedule S>
void Engine::prefetch_likely_next_pair(const std::optional<HeapEntry>& next) const {
    if (next) {
        hint_line(&pairs_[static_cast<size_t>(next->pair)]);
    } else if constexpr (S == Schedule::FilterWorker) {
        for (int32_t slot = 1; slot <= 2 && slot < heap_.size(); ++slot)
            hint_line(&pairs_[static_cast<size_t>(heap_.entry(slot).pair)]);
    }
}

// The engine's and the mesh's records of a vertex.
void Engine::prefetch_records_of(const Model& model, VertexId v) const {
    const char* info = reinterpret_cast<const char*>(&infos_[static_cast<size_t>(v)]);
    hint_line(info);
    hint_line(info + 64);
    model.prefetch_vertex(v);
}

// Before the target's solve: the records of both vertices' pairs, their edges' pairs when the
// repair runs here, and the penalty's records of both vertices when it runs here.
template <Schedule S>
void Engine::prefetch_for_place(const Model& model, VertexId v0, VertexId v1) const {
    for (const PairId p : infos_[static_cast<size_t>(v0)].pairs)
        hint_line(&pairs_[static_cast<size_t>(p)]);
    for (const PairId p : infos_[static_cast<size_t>(v1)].pairs)
        hint_line(&pairs_[static_cast<size_t>(p)]);
    if constexpr (S == Schedule::OneThread) {
        model.prefetch_edges_of(v0);
        model.prefetch_edges_of(v1);
    }
    if constexpr (S != Schedule::FilterWorker) {
        if (penalty_) {
            penalty_->prefetch_record(v0);
            penalty_->prefetch_record(v1);
        }
    }
}

// Once the pairs' records have had the time of the target's solve to arrive: the faces the
// repair walks when it runs here, the penalty's faces of both vertices, and the other ends of
// the pairs, which the evaluations read.
template <Schedule S>
void Engine::prefetch_for_repair_and_evaluation(const Model& model, VertexId v0,
                                                VertexId v1) const {
    if constexpr (S == Schedule::OneThread) {
        model.fetch_faces_of(v0);
        model.fetch_faces_of(v1);
    }
    if constexpr (S != Schedule::FilterWorker) {
        if (penalty_) {
            penalty_->prefetch_leads(v0);
            penalty_->prefetch_leads(v1);
        }
    }
    prefetch_pair_ends<S>(model, infos_[static_cast<size_t>(v0)].pairs, v0);
    prefetch_pair_ends<S>(model, infos_[static_cast<size_t>(v1)].pairs, v1);
}

// What evaluating the pairs of a vertex reads: the other vertex's record and position, the
// pair's heap slot and, with the penalty here, the other vertex's record there. Beside the mesh
// worker, which writes the vertex records and shares the caches and the memory, hints measured
// better, except for the penalty's record; with the penalty, positions come from there or from
// the engine's copy and the mesh's record is left alone.
template <Schedule S>
void Engine::prefetch_pair_ends(const Model& model, const IdList<8>& list, VertexId self) const {
    for (const PairId p : list) {
        const Pair& r = pairs_[static_cast<size_t>(p)];
        const VertexId other = r.v0 == self ? r.v1 : r.v0;
        const char* info = reinterpret_cast<const char*>(&infos_[static_cast<size_t>(other)]);
        if constexpr (S == Schedule::OneThread) {
            fetch_line(info);
            fetch_line(info + 64);
            fetch_line(&model.position(other));
        } else {
            hint_line(info);
            hint_line(info + 64);
            if (!penalty_) model.prefetch_vertex(other);
        }
        heap_.prefetch_slot_of(p);
        if constexpr (S == Schedule::FilterWorker) {
            hint_line(&own_positions_[static_cast<size_t>(other)]);
        } else if (penalty_) {
            penalty_->fetch_record(other);  // and its position
        }
    }
}

// After the repair is under way: the records of the likely next pair (beside the filter worker,
// once this contraction is handed over), and the heap slots of the pairs about to be ranked.
template <Schedule S>
void Engine::prefetch_for_ranking(const Model& model, const std::optional<HeapEntry>& next,
                                  VertexId v0, VertexId v1) const {
    if (S != Schedule::FilterWorker && next && !pair_deleted(next->pair)) {
        const Pair& r = pairs_[static_cast<size_t>(next->pair)];
        prefetch_records_of(model, r.v0);
        prefetch_records_of(model, r.v1);
    }
    for (const PairId p : infos_[static_cast<size_t>(v0)].pairs)
        heap_.prefetch_slot(heap_.heap_pos(p));
    for (const PairId p : infos_[static_cast<size_t>(v1)].pairs)
        heap_.prefetch_slot(heap_.heap_pos(p));
}

// What the penalty's tests read of the other ends, when they run here.
template <Schedule S>
void Engine::prefetch_for_legality(const Evaluations& e) const {
    if constexpr (S != Schedule::FilterWorker) {
        if (!penalty_) return;
        for (const VertexId w : e.ends) {
            penalty_->prefetch_leads(w);
            if constexpr (S == Schedule::OneThread) hint_line(&position(w));
        }
    }
}

// The likely next pair's vertices have arrived by now: alone, fetch their edges' pairs too (not
// while the repair may be editing them); beside the workers, the next pair is the heap's top,
// and they fetch what they will read of it while they wait for it, and beside the filter
// worker the engine fetches its records again, which its take-in may have pushed out.
template <Schedule S>
void Engine::prefetch_for_next_contraction(const Model& model,
                                           const std::optional<HeapEntry>& next) const {
    if constexpr (S == Schedule::OneThread) {
        if (next && !pair_deleted(next->pair)) {
            const Pair& r = pairs_[static_cast<size_t>(next->pair)];
            model.prefetch_edges_of(r.v0);
            model.prefetch_edges_of(r.v1);
        }
    } else if constexpr (S == Schedule::MeshWorker) {
        if (const std::optional<HeapEntry> top = heap_.top()) {
            const Pair& r = pairs_[static_cast<size_t>(top->pair)];
            scheduler_.expect(r.v0, r.v1);
        }
    } else {
        if (!next) return;
        const Pair& r = pairs_[static_cast<size_t>(next->pair)];
        if (r.v0 < 0) return;  // a duplicate still waiting to leave the heap
        prefetch_records_of(model, r.v0);
        prefetch_records_of(model, r.v1);
        scheduler_.expect(r.v0, r.v1);
    }
}

}  // namespace trivane
