// The simplification engine of one object at a time: setup, pair evaluation, contraction.
// (Contract header: the engine's internals live beside it; this is what the object pass uses.)
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "AdjPrims.h"
#include "Quadrics.h"
#include "flip_penalty.h"
#include "pair_heap.h"
#include "schedule.h"
#include "tasks.h"

namespace trivane {

// The settings of a run that the engine reads.
struct EngineSettings {
    bool use_plane_quadrics = true;
    bool use_vertex_quadrics = false;
    bool use_boundary_quadrics = true;
    float boundary_preservation_weight = 1.0f;
    PlacementPolicy placement_policy = PlacementPolicy::Optimal;
    bool preserve_mesh_quality = false;
    bool area_weighting = false;
    // Bytes the engine may still take for one object (0: no limit known). Proximity pairs that
    // would not fit are refused before any is made.
    uint64_t memory_budget = 0;
};

// What one pair made by proximity costs in memory, growth of its lists and of the heap
// included.
inline constexpr uint64_t kBytesPerProximityPair = 64;

// A candidate contraction: v1 is merged into v0. Its target is not kept: it is found again
// when the pair is contracted, from the same quadrics and positions that gave its cost (both
// change only by a contraction, which evaluates every pair it touches anew).
struct Pair {
    VertexId v0 = -1;
    VertexId v1 = -1;
    double cost = std::numeric_limits<double>::infinity();
};

// One contraction as it was made: v1 merged into v0, which moved to the target.
struct Contraction {
    VertexId v0 = -1;
    VertexId v1 = -1;
    Vec3 target;
};

// The engine's record of one vertex, kept at the vertex's slot in the model's vertex list.
struct alignas(64) VertexInfo {
    Quadric quadric;
    double area = 0.0;  // sum of the area weights applied to this vertex's quadrics
    IdList<8> pairs;    // every pair with this vertex as v0 or v1
};
static_assert(sizeof(VertexInfo) == 128);

class Engine {
  public:
    explicit Engine(const EngineSettings& settings = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Builds the quadrics, candidate pairs and heap of one cleaned model whose bounds are
    // finished. A negative (or NaN) tolerance selects 5% of the bounds radius. With a pool the
    // work that gives the same result in any order runs on its threads.
    void prepare_simplification(Model& model, double pair_tolerance, TaskPool* pool = nullptr);
    void release_simplification();
    bool prepared() const { return prepared_; }

    // A further filter of candidate contractions (contraction_filter.h), from the next setup
    // on; its charges are added after the quality penalty's, in the order the filters were
    // added. The caller keeps it for as long as the engine state lives.
    void add_filter(ContractionFilter& filter) { added_filters_.push_back(&filter); }

    // From now on every contraction is appended to `log` (none when null), in the order made,
    // so that a copy of the mesh can be brought to any prefix of the sequence without the
    // engine. The caller keeps it for as long as the engine contracts.
    void record_contractions(std::vector<Contraction>* log) { log_ = log; }

    // From now on the contractions run on the schedule the pool's threads select (schedule.h):
    // the repair of the mesh on one of its threads (when one is free), beside the engine's own
    // work for the same contraction, and with three threads or more and a filter the filters
    // on another; the results are the same. Ends with release_simplification, which must come
    // before the pool goes.
    void start_workers(Model& model, TaskPool* pool);
    // The workers leave once every contraction so far is finished, and the contractions go on
    // on the calling thread (start_workers may start them again); the results are the same.
    // For a caller that pauses between contractions, so that the workers' threads do not wait
    // idle on the pool meanwhile.
    void stop_workers(const Model& model);
    // Waits until the mesh holds every contraction so far; the engine's operations do this
    // themselves, a caller that reads the model between them calls it first.
    void settle();
    // Finishes every contraction so far (beside the filter worker, the last one's charges and
    // heap updates may still be pending); what failed there is thrown here.
    void finish_contractions();

    VertexInfo& vertex_info(VertexId v) { return infos_[static_cast<size_t>(v)]; }
    int32_t vertex_info_count() const { return static_cast<int32_t>(infos_.size()); }
    const Pair& pair(PairId p) const { return pairs_[static_cast<size_t>(p)]; }
    PairId create_pair(VertexId a, VertexId b);
    bool is_paired(VertexId a, VertexId b) const;

    void evaluate_pair(Model& model, PairId pair);
    // The target a contraction of the pair moves its survivor to (what the last evaluation
    // found).
    Vec3 pair_target(PairId pair) const;
    // The quality penalty of moving v0 and v1 to the target, from the reference walk over the
    // mesh as it stands (no setup needed); the engine's own evaluations give the same from the
    // penalty's records.
    double quality_penalty(Model& model, VertexId v0, VertexId v1, const Vec3& target);
    // Cost of the cheapest pair with two live vertices, or -1.0 when none is left; pairs that
    // lost a vertex are deleted on the way.
    double cheapest_cost(const Model& model);
    bool contract_cheapest_pair(Model& model);
    // The pair must join two live vertices and be out of the heap.
    void contract_pair(Model& model, PairId pair);
    void delete_pair(PairId pair);

    PairHeap& pair_heap() { return heap_; }
    // Pairs currently not deleted (for tests of the bookkeeping).
    int64_t live_pair_count() const { return live_pairs_; }
    bool pair_deleted(PairId p) const { return pairs_[static_cast<size_t>(p)].v0 < 0; }
    int32_t pair_slots() const { return static_cast<int32_t>(pairs_.size()); }
    // With the quality penalty: whether its records of the faces around each vertex match the
    // settled mesh (for tests of their upkeep).
    bool face_fans_match(const Model& model) const {
        return penalty_ != nullptr && penalty_->matches(model);
    }

    EngineSettings settings;

  private:
    // ---- setup (engine_setup.cpp) ----
    void set_up_vertex(const Model& model, VertexId v, const std::vector<PairId>& pair_of_slot,
                       std::vector<int32_t>& scratch, ListArena& arena);
    // The filters' verdicts on the first `count` pairs, their charges added to the costs.
    void test_setup_pairs(const Model& model, const Candidate* candidates, PairId count,
                          TaskPool* pool);
    void add_proximity_pairs(Model& model, double tolerance);
    // An arena for one task of setup; it lives as long as the engine state.
    ListArena& chunk_arena();

    // ---- evaluation ----
    const Vec3& position(VertexId v) const { return positions_at_[v]; }
    double place(const Pair& p, Vec3& target) const;
    // The cost without the filters' charges, and the target, of one pair or of `count`.
    double placed_cost(const Pair& p, Vec3& target) const;
    void placed_costs(const PairId* ids, size_t count, double* costs, Vec3* targets) const;
    // The cost of a pair whose setup is done, the filters' charges on the mesh as it stands
    // included.
    double cost_of(const Model& model, const Pair& p) const;
    // Stores the cost and puts the pair into the heap, or moves it there.
    void rank_pair(PairId pair, double cost);

    // ---- the contraction step, in its phases ----
    // The pair chosen to be contracted next, its repair handed over where the schedule says;
    // `on_top` when it is still the heap's top (beside the filter worker, until the
    // contraction before it is taken in). None when no pair is left.
    std::optional<PairId> choose(Model& model, bool& on_top);
    // One source for every schedule, compiled once for each.
    template <Schedule S>
    void contract(Model& model, PairId pair, bool on_top);
    // contract() compiled for the schedule the engine runs on.
    void contract_on_schedule(Model& model, PairId pair, bool on_top);
    void move_pairs(VertexId v0, VertexId v1, Evaluations& e);
    void list_ends(VertexId v0, Evaluations& e) const;
    // The filters' charges, the ranks of the evaluated pairs and the duplicates' leaving the
    // heap, in this order.
    void take_in(Evaluations& e);
    // Beside the filter worker: whether the heap's top stays on top once the pending
    // evaluations are taken in, and their taking in.
    bool pending_keeps_top(const Model& model) const;
    void finish_pending();
    // Takes the pair out of its vertices' lists and marks it deleted, leaving its heap slot.
    void unlist_pair(PairId pair);

    // What each phase reads of memory no cache holds yet, fetched ahead: alone by reads,
    // beside a worker (which shares the caches and the memory) by hints.
    template <Schedule S>
    void prefetch_likely_next_pair(const std::optional<HeapEntry>& next) const;
    void prefetch_records_of(const Model& model, VertexId v) const;
    template <Schedule S>
    void prefetch_for_place(const Model& model, VertexId v0, VertexId v1) const;
    template <Schedule S>
    void prefetch_for_repair_and_evaluation(const Model& model, VertexId v0, VertexId v1) const;
    template <Schedule S>
    void prefetch_pair_ends(const Model& model, const IdList<8>& pairs, VertexId self) const;
    template <Schedule S>
    void prefetch_for_ranking(const Model& model, const std::optional<HeapEntry>& next, VertexId v0,
                              VertexId v1) const;
    template <Schedule S>
    void prefetch_for_legality(const Evaluations& e) const;
    template <Schedule S>
    void prefetch_for_next_contraction(const Model& model,
                                       const std::optional<HeapEntry>& next) const;

    std::vector<VertexInfo, LargeBlockAllocator<VertexInfo>> infos_;
    std::vector<Pair, LargeBlockAllocator<Pair>> pairs_;
    PairHeap heap_{0};
    ListArena arena_;  // pair lists that outgrow their record
    std::vector<std::unique_ptr<ListArena>> chunk_arenas_;
    std::mutex arenas_mutex_;
    int64_t live_pairs_ = 0;
    bool prepared_ = false;

    // Where the engine reads positions: the mesh's vertex records, except with the quality
    // penalty beside the mesh worker, whose edits of those records would take them from this
    // thread's cache; then the penalty's records, or beside the filter worker, which owns
    // those, the engine's own copy.
    Model::PositionView positions_at_;
    std::vector<Vec3> own_positions_;

    // The filters, in the order their charges are added; the quality penalty, when chosen, is
    // one, whose records the engine also fetches ahead and reads positions from.
    std::unique_ptr<FlipPenalty> penalty_;
    Filters filters_;
    Filters added_filters_;

    Scheduler scheduler_;
    std::vector<Contraction>* log_ = nullptr;
};

}  // namespace trivane
