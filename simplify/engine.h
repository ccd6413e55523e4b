// The simplification engine of one object at a time: setup, pair evaluation, contraction.
// (Contract header: the engine's internals live beside it; this is what the object pass uses.)
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "AdjPrims.h"
#include "Quadrics.h"
#include "pair_heap.h"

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
};

// A candidate contraction: v1 is merged into v0, which moves to target.
struct Pair {
    int32_t heap_pos = NOT_IN_HEAP;
    Vertex* v0 = nullptr;
    Vertex* v1 = nullptr;
    Vec3 target;
    double cost = std::numeric_limits<double>::infinity();
};

// The engine's record of one vertex, kept at the vertex's slot in the model's vertex list.
struct VertexInfo {
    // Most vertices keep fewer pairs than this, so their lists need no storage of their own.
    static constexpr int32_t kInlinePairs = 8;

    VertexInfo() : pairs(kInlinePairs) {}

    DynArray<Pair, kInlinePairs> pairs;  // every pair with this vertex as v0 or v1
    Quadric quadric;
    double area = 0.0;  // sum of the area weights applied to this vertex's quadrics
};

// Added to the cost of a contraction that would turn a face's normal by more than 90 degrees.
inline constexpr double kFlipPenalty = 1e9;

class Engine {
  public:
    explicit Engine(const EngineSettings& settings = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Builds the quadrics, candidate pairs and heap of one cleaned model whose bounds are
    // finished. A negative (or NaN) tolerance selects 5% of the bounds radius.
    void prepare_simplification(Model& model, double pair_tolerance);
    void release_simplification();
    bool prepared() const { return heap_ != nullptr; }

    VertexInfo& vertex_info(const Vertex* v) { return infos_[v->slot()]; }
    int32_t vertex_info_count() const { return info_count_; }
    Pair* create_pair(Vertex* a, Vertex* b);
    bool is_paired(const Vertex* a, const Vertex* b);

    void evaluate_pair(Model& model, Pair* pair);
    double quality_penalty(Model& model, Vertex* v0, Vertex* v1, const Vec3& target);
    // Cost of the cheapest pair with two live vertices, or -1.0 when none is left; pairs that
    // lost a vertex are deleted on the way.
    double cheapest_cost();
    bool contract_cheapest_pair(Model& model);
    // The pair must join two live vertices and be out of the heap.
    void contract_pair(Model& model, Pair* pair);
    void delete_pair(Pair* pair);

    PairHeap& pair_heap() { return *heap_; }
    // Pairs currently allocated (for tests of the bookkeeping).
    int64_t live_pair_count() const { return live_pairs_; }

    EngineSettings settings;

  private:
    void prefetch_info(const Vertex* v);
    Pair* allocate_pair();
    void free_pair(Pair* pair);

    std::unique_ptr<VertexInfo[]> infos_;
    int32_t info_count_ = 0;
    std::unique_ptr<PairHeap> heap_;

    // Pairs come from blocks that live until release; freed pairs are chained for reuse.
    struct alignas(Pair) PairSlot {
        unsigned char bytes[sizeof(Pair)];
    };
    struct FreePair {
        FreePair* next;
    };
    static_assert(sizeof(FreePair) <= sizeof(Pair));
    std::vector<std::unique_ptr<PairSlot[]>> pair_blocks_;
    size_t block_used_ = 0;
    size_t block_size_ = 0;
    size_t next_block_size_ = 1024;
    FreePair* free_pairs_ = nullptr;
    int64_t live_pairs_ = 0;

    // Scratch lists, emptied at each use and kept for the engine's lifetime.
    DynArray<Face> penalty_faces_{8};
    DynArray<Face> changed_faces_{8};
    DynArray<Pair> duplicate_pairs_{6};
};

}  // namespace trivane
