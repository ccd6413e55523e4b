// The simplification engine of one object at a time: setup, pair evaluation, contraction.
// (Contract header: the engine's internals live beside it; this is what the object pass uses.)
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "AdjPrims.h"
#include "Quadrics.h"
#include "face_fans.h"
#include "pair_heap.h"
#include "tasks.h"

namespace trivane {

enum class PlacementPolicy : int32_t { Optimal = 0, Endpoints = 1, EndOrMid = 2, Line = 3 };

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

// The engine's record of one vertex, kept at the vertex's slot in the model's vertex list.
struct alignas(64) VertexInfo {
    Quadric quadric;
    double area = 0.0;  // sum of the area weights applied to this vertex's quadrics
    IdList<8> pairs;    // every pair with this vertex as v0 or v1
};
static_assert(sizeof(VertexInfo) == 128);

// Added to the cost of a contraction that would turn a face's normal by more than 90 degrees.
inline constexpr double kFlipPenalty = 1e9;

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

    // From now on the repair of the mesh after each contraction runs on one of the pool's
    // threads (when one is free), beside the engine's own work for the same contraction; the
    // results are the same. Ends with release_simplification.
    void start_mesh_worker(Model& model, TaskPool* pool);
    // Waits until the mesh holds every contraction so far; the engine's operations do this
    // themselves, a caller that reads the model between them calls it first.
    void settle();
    // Finishes every contraction so far (beside the fan worker, the last one's penalties and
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
    // The quality penalty of moving v0 and v1 to the target, from a walk over the mesh as it
    // stands (no setup needed); the engine's own evaluations give the same from its fans.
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
    // With the quality penalty: whether the engine's record of the faces around each vertex
    // matches the settled mesh (for tests of its upkeep).
    bool face_fans_match(const Model& model) const { return fans_.matches(model); }

    EngineSettings settings;

  private:
    double place(const Pair& p, Vec3& target) const;
    double cost_of(const Model& model, const Pair& p) const;
    double flip_penalty(Model& model, VertexId v0, VertexId v1, const Vec3& target) const;
    bool faces_flip(Model& model, VertexId around, VertexId a, VertexId b, VertexId c,
                    const Vec3& target) const;
    // The same answer as flip_penalty, from the fans.
    double fan_penalty(const Model& model, VertexId v0, VertexId v1, const Vec3& target,
                       bool survivor) const;
    bool face_turns(const Model& model, FaceId f, VertexId moved, const Vec3& target) const;
    bool survivor_face_turns(FaceId f, const Vec3& target) const;
    void gather_survivor_faces(VertexId v0, VertexId v1);
    void update_fans(VertexId v0, VertexId v1);
    void start_repair(Model& model, VertexId v0, VertexId v1);
    void move_pairs(VertexId v0, VertexId v1);
    void list_ends(VertexId v0);
    void find_ends(VertexId v0);
    void add_penalties(VertexId v0, VertexId v1);
    void find_turns(VertexId v0, VertexId v1, const VertexId* ends, const Vec3* targets,
                    size_t count, uint8_t* turns);
    bool entry_turns(const FanEntry& e, VertexId moved, const Vec3& target) const;
    double placed_cost(const Pair& p, Vec3& target) const;
    void placed_costs(const PairId* ids, size_t count, double* costs, Vec3* targets) const;
    // Stores the cost and puts the pair into the heap, or moves it there.
    void rank_pair(PairId pair, double cost);
    void set_up_vertex(const Model& model, VertexId v, const std::vector<PairId>& pair_of_slot,
                       std::vector<int32_t>& scratch, ListArena& arena);
    void add_proximity_pairs(Model& model, double tolerance);
    // An arena for one task of setup; it lives as long as the engine state.
    ListArena& chunk_arena();

    class MeshWorker;
    std::unique_ptr<MeshWorker> worker_;
    std::unique_ptr<TaskGroup> worker_group_;

    // With the quality penalty and a thread to spare, the fans belong to the fan worker, which
    // finds the penalties of one contraction while the engine makes the next one (the heap's
    // top stays on top when no pair evaluated can pass it, which holds nearly always). That
    // contraction's evaluated pairs, costs without the penalty, targets, other ends and
    // duplicates wait here until the penalties come back, then go to the heap as before.
    class FanWorker;
    std::unique_ptr<FanWorker> fan_worker_;
    std::unique_ptr<TaskGroup> fan_group_;
    bool ahead_ = false;    // the fan worker runs
    bool pending_ = false;  // a contraction's penalties and heap updates are pending
    // Jobs handed to the fan worker so far, and the survivors of the last two.
    struct FanSurvivor {
        Vec3 target;
        VertexId v0 = -1;
        VertexId v1 = -1;
    };
    uint64_t fan_jobs_ = 0;
    uint64_t pending_job_ = 0;
    std::vector<PairId> pending_pairs_;
    std::vector<double> pending_costs_;
    std::vector<PairId> pending_duplicates_;
    // The engine's own positions beside the fan worker, whose fans hold them too.
    std::vector<Vec3> own_positions_;
    void contract_ahead(Model& model, PairId pair, bool extracted);
    bool pending_keeps_top(const Model& model) const;
    void finish_pending();
    void update_pending_fans(uint64_t job);
    void find_pending_turns();
    void test_turns(VertexId v0, const VertexId* ends, const Vec3* targets, size_t count,
                    uint8_t* turns);
    // Takes the pair out of its vertices' lists and marks it deleted, leaving its heap slot.
    void unlist_pair(PairId pair);

    std::vector<VertexInfo, LargeBlockAllocator<VertexInfo>> infos_;
    std::vector<Pair, LargeBlockAllocator<Pair>> pairs_;
    // Where the engine reads positions: the mesh's vertex records, except with the quality
    // penalty beside the mesh worker, whose edits of those records would take them from this
    // thread's cache; then the fans' records, or beside the fan worker its own copy.
    Model::PositionView positions_at_;
    const Vec3& position(VertexId v) const { return positions_at_[v]; }
    PairHeap heap_{0};
    ListArena arena_;  // pair lists that outgrow their record
    std::vector<std::unique_ptr<ListArena>> chunk_arenas_;
    std::mutex arenas_mutex_;
    int64_t live_pairs_ = 0;
    bool prepared_ = false;

    // kAlone: no mesh worker; the repair runs on the engine's thread.
    // `posted`: the repair is handed to the mesh worker already.
    template <bool kAlone>
    void contract(Model& model, PairId pair, bool posted);
    template <bool kAlone>
    void prefetch_pair_ends(const Model& model, const IdList<8>& pairs, VertexId self) const;

    // Scratch lists, emptied at each use and kept for the engine's lifetime.
    std::vector<PairId> duplicate_pairs_;
    std::vector<PairId> evaluated_pairs_;
    std::vector<double> evaluated_costs_;
    std::vector<Vec3> evaluated_targets_;
    std::vector<VertexId> ends_;
    std::vector<uint8_t> turns_;

    // The fields another thread writes or reads at every contraction lie on cache lines of
    // their own, so that the engine's own fields stay in its cache.
    // The mesh worker's list of the faces a repair changed.
    alignas(64) std::vector<FaceId> changed_faces_;
    // What the engine hands to the fan worker.
    alignas(64) FanSurvivor fan_survivors_[2];
    std::vector<Vec3> pending_targets_;
    std::vector<VertexId> pending_ends_;
    std::vector<uint8_t> pending_turns_;
    // With the quality penalty, the faces around each vertex, and the scratch of their upkeep
    // and tests: the fan worker's beside it.
    alignas(64) FaceFans fans_;
    // The faces around the survivor of a contraction: their corners, which of them is the
    // survivor, their planes' normals, and where their fan entries go. The first
    // survivor_count_ of the first two lists hold them.
    std::vector<FanFace> survivor_faces_;
    size_t survivor_count_ = 0;
    std::vector<int> survivor_moved_;
    std::vector<Vec3> survivor_normals_;
    std::vector<FanLane> survivor_entries_at_;  // three to a face, one per corner
    std::vector<float> survivor_reaches_;
    // Faces holding both vertices of a contraction, with their third corner.
    std::vector<std::pair<FaceId, VertexId>> collapsed_faces_;
    VertexId survivor_v0_ = -1;  // the fan worker's job at hand
};

}  // namespace trivane
