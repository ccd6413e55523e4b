// Where the parts of a contraction that may run elsewhere run, and when their results are
// taken in. The contraction itself is written once, in the engine; the schedule says where
// its repair of the mesh and its filters run, and the number of jobs selects it:
//
//   OneThread    one thread (or an object too small to share): the engine repairs the mesh
//                and runs the filters itself, and ranks each contraction's pairs at once.
//   MeshWorker   two threads or more: the repair runs on a thread of its own, handed over as
//                soon as the pair is chosen; the filters still run on the engine's thread.
//   FilterWorker three threads or more, with a filter: the filters' upkeep and tests run on a
//                third thread too. A contraction's evaluations wait there for their verdicts
//                while the engine makes the next contraction, and are taken in before its
//                own: at once when the heap's top might change, else once that contraction
//                is made.
//
// Either way each contraction's results reach the heap in the order of a run on one thread,
// so every schedule writes the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "AdjPrims.h"
#include "contraction_filter.h"
#include "pair_heap.h"
#include "tasks.h"

namespace trivane {

enum class Schedule : uint8_t { OneThread, MeshWorker, FilterWorker };

// Storage that starts on a cache line and fills whole lines: the arrays of one thread never share
// a line with what another writes.
template <class T>
struct LineAllocator {
    using value_type = T;
    LineAllocator() = default;
    template <class U>
    LineAllocator(const LineAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > (static_cast<size_t>(-1) - 63) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(
            ::operator new ((n * sizeof(T) + 63) / 64 * 64, std::align_val_t{64}));
    }
    void deallocate(T* p, size_t) noexcept { ::operator delete (p, std::align_val_t{64}); }
    template <class U>
    bool operator==(const LineAllocator<U>&) const {
        return true;
    }
};
template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

// What one contraction hands to the heap, and beside the filter worker what it hands to the
// worker: the survivor and where it went; the pairs it evaluated, with their costs (without the
// filters' charges until they are taken in), targets and other ends; the filters' verdicts on
// them (as test_survivor_candidates lays them out); and the duplicate pairs it took out of the
// lists, which leave the heap when the rest is taken in.
struct Evaluations {
    // Handed over first, while the engine still fills the rest: on a cache line of its own.
    alignas(64) Vec3 target;
    VertexId v0 = -1;
    VertexId v1 = -1;
    alignas(64) LineVector<PairId> pairs;
    LineVector<double> costs;
    LineVector<Vec3> targets;
    LineVector<VertexId> ends;
    LineVector<uint8_t> down;
    LineVector<PairId> duplicates;
};

class Scheduler {
  public:
    Scheduler();
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The schedule the pool's threads allow, with or without filters.
    static Schedule choose(const TaskPool* pool, bool filters);
    Schedule schedule() const { return schedule_; }
    // Starts the workers of a schedule (not OneThread) on the pool's threads, from one schedule
    // of one thread; the filter worker runs `filters`.
    void start(Model& model, Schedule schedule, const Filters& filters, TaskPool* pool);
    // The workers leave: a repair in flight is finished first (what failed there is dropped),
    // a filter job in flight is left. The schedule is OneThread again.
    void stop();

    // ---- the repair ----
    // Hands the repair of the contraction of v1 into v0 to the mesh worker.
    void hand_repair(VertexId v0, VertexId v1);
    // Makes it here, once the survivor has its new position.
    void repair_here(Model& model, VertexId v0, VertexId v1) {
        model.contract_placed(v0, v1, changed_faces_);
    }
    // Waits until the mesh holds every repair handed over; what failed there is thrown here.
    void settle();
    // The pair likely to be contracted next: the workers fetch what they will read of it.
    void expect(VertexId v0, VertexId v1) const;

    // ---- the evaluations ----
    // What the contraction at hand fills.
    Evaluations& current() { return evaluations_[current_]; }
    // Beside the filter worker: the survivor of the contraction at hand, once its target is
    // known, for the filters' upkeep; then its evaluations, once they are filled, for their
    // tests. They are pending from then on, and the next contraction fills the other record.
    void hand_survivor(VertexId v0, VertexId v1, const Vec3& target);
    void hand_candidates(size_t filters);
    bool pending() const { return pending_; }
    const Evaluations& pending_evaluations() const { return evaluations_[pending_job_ % 2]; }
    // Waits for the filter worker's verdicts on the pending evaluations, which are then no
    // longer pending; what failed there is thrown here.
    Evaluations& take_pending();

  private:
    class MeshWorker;
    class FilterWorker;

    Schedule schedule_ = Schedule::OneThread;
    std::unique_ptr<MeshWorker> mesh_worker_;
    std::unique_ptr<TaskGroup> mesh_group_;
    std::unique_ptr<FilterWorker> filter_worker_;
    std::unique_ptr<TaskGroup> filter_group_;
    uint64_t jobs_ = 0;  // contractions handed to the filter worker so far
    uint64_t pending_job_ = 0;
    bool pending_ = false;
    int current_ = 0;

    // What another thread writes or reads at every contraction lies on cache lines of its own.
    // The list of the faces a repair changed.
    alignas(64) std::vector<FaceId> changed_faces_;
    Evaluations evaluations_[2];
};

}  // namespace trivane
