#include "schedule.h"

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "check.h"

namespace trivane {

namespace {

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

uint64_t pack(VertexId v0, VertexId v1) {
    return static_cast<uint32_t>(v0) | static_cast<uint64_t>(static_cast<uint32_t>(v1)) << 32;
}
VertexId first_of(uint64_t packed) {
    return static_cast<VertexId>(packed & 0xffffffffu);
}
VertexId second_of(uint64_t packed) {
    return static_cast<VertexId>(packed >> 32);
}

// Waits for a helper that was told to stop to leave, then forgets it; what failed there goes
// with the engine state.
template <class Helper>
void dismiss(std::unique_ptr<Helper>& helper, std::unique_ptr<TaskGroup>& group) {
    try {
        group->wait();
    } catch (...) {
    }
    group.reset();
    helper.reset();
}

}  // namespace

// ---- the mesh worker ----
//
// One contraction's repair of the mesh reads no position and nothing of the engine, and the
// engine's work for it (moving v1's pairs, the new costs, the filters from their own records,
// the heap) reads nothing of the mesh that the repair changes. So the repair is handed to
// another thread as soon as the pair is chosen, before even its target is found, and the engine
// waits for it only where it reads the mesh: at the top of the next contraction (which vertices
// live, how many faces are left). At most one repair is in flight. Until the worker has taken
// one, whichever thread comes first runs it, so a worker that never gets a thread costs nothing
// but the handshake; from then on the worker alone repairs, without a claim's locked round trip
// each time. While it waits, it fetches the records of the pair the engine expects to contract
// next.
class Scheduler::MeshWorker {
  public:
    MeshWorker(Model& model, std::vector<FaceId>& changed) : model_(model), changed_(changed) {}

    void post(VertexId v0, VertexId v1) {
        v0_ = v0;
        v1_ = v1;
        state_.store(kPosted, std::memory_order_release);
    }

    // The pair likely to be contracted next (the heap's top), a hint only.
    void expect(VertexId v0, VertexId v1) {
        expected_.store(pack(v0, v1), std::memory_order_relaxed);
    }

    void settle() {
        for (;;) {
            const int s = state_.load(std::memory_order_acquire);
            if (s == kIdle) break;
            // Once the worker has taken a repair, seen here through the acquire above of the
            // state it left, it takes every later one.
            if (s == kPosted && !handed_.load(std::memory_order_relaxed) && claim()) {
                repair(false);
                continue;
            }
            spin_pause();
        }
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

    void run() {
        bool handed = false;
        uint64_t warmed = kNothing;
        while (!stop_.load(std::memory_order_acquire)) {
            if (state_.load(std::memory_order_acquire) == kPosted && (handed || claim())) {
                if (!handed) handed_.store(true, std::memory_order_relaxed);
                repair(handed && warmed == pack(v0_, v1_));
                handed = true;
                continue;
            }
            // Only the worker edits the mesh now, and no repair is posted: its records may be read.
            const uint64_t next = expected_.load(std::memory_order_relaxed);
            if (handed && next != warmed) {
                warmed = next;
                warm(first_of(next), second_of(next));
            } else {
                spin_pause();
            }
        }
    }

    void stop() { stop_.store(true, std::memory_order_release); }

  private:
    static constexpr int kIdle = 0;
    static constexpr int kPosted = 1;
    static constexpr int kRunning = 2;
    static constexpr uint64_t kNothing = ~uint64_t{0};

    bool claim() {
        int expected = kPosted;
        return state_.compare_exchange_strong(expected, kRunning, std::memory_order_acq_rel);
    }
    // `fetched`: the pair is the one warm() fetched while the worker waited.
    void repair(bool fetched) {
        try {
            if (!fetched) {
                model_.prefetch_faces_of(v0_);
                model_.prefetch_faces_of(v1_);
                model_.prefetch_neighbours_of(v1_);
            }
            model_.contract_placed(v0_, v1_, changed_);
        } catch (...) {
            error_ = std::current_exception();
        }
        state_.store(kIdle, std::memory_order_release);
    }
    // What the repair of v1 into v0 reads first, brought to this thread's caches.
    void warm(VertexId v0, VertexId v1) {
        if (v0 < 0 || v1 < 0) return;
        model_.fetch_faces_of(v0);
        model_.fetch_faces_of(v1);
        model_.prefetch_neighbours_of(v1);
    }

    Model& model_;
    std::vector<FaceId>& changed_;
    std::exception_ptr error_;
    std::atomic<bool> handed_{false};
    std::atomic<bool> stop_{false};
    // Each of the two threads writes these at every contraction: apart from the rest, and
    // the hint apart from the handshake the worker waits on.
    alignas(64) std::atomic<int> state_{kIdle};
    VertexId v0_ = -1;
    VertexId v1_ = -1;
    alignas(64) std::atomic<uint64_t> expected_{kNothing};
};

// ---- the filter worker ----
//
// Jobs are the contractions made beside it, counted from 0, job n in evaluations[n % 2], each
// handed over in two steps: its survivor, for the filters' upkeep, as soon as the engine knows
// the target; then its evaluations, for the tests, once their costs are found. Jobs run one at
// a time and in order. Until the worker has taken one, the engine runs a job it waits for
// itself, as with the mesh worker. The worker reads the filters and the job's record, and
// writes only the filters and the record's verdicts.
class Scheduler::FilterWorker {
  public:
    FilterWorker(const Filters& filters, Evaluations* evaluations)
        : filters_(filters), evaluations_(evaluations) {}

    void post_survivor(uint64_t job) { survivors_.store(job + 1, std::memory_order_release); }
    void post_candidates(uint64_t job) { candidates_.store(job + 1, std::memory_order_release); }
    // The pair likely to be contracted next (the heap's top), a hint only.
    void expect(VertexId v0, VertexId v1) {
        expected_.store(pack(v0, v1), std::memory_order_relaxed);
    }

    // Waits until the job is done; its candidates must be posted.
    void settle(uint64_t job) {
        for (;;) {
            const uint64_t done = done_.load(std::memory_order_acquire);
            if (done > job) break;
            if (!handed_.load(std::memory_order_relaxed) && claim(done)) {
                work(done);
                continue;
            }
            spin_pause();
        }
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

    void run() {
        while (!stop_.load(std::memory_order_acquire)) {
            const uint64_t done = done_.load(std::memory_order_acquire);
            if (claim(done)) {
                handed_.store(true, std::memory_order_relaxed);
                work(done);
                continue;
            }
            spin_pause();
        }
    }

    // The worker leaves, even from a job whose candidates never come (the engine failed first).
    void stop() { stop_.store(true, std::memory_order_release); }

  private:
    // The next job, once its survivor is posted and the one before is done.
    bool claim(uint64_t job) {
        if (survivors_.load(std::memory_order_acquire) <= job) return false;
        uint64_t expected = job;
        return claimed_.compare_exchange_strong(expected, job + 1, std::memory_order_acq_rel);
    }
    // Between the two steps of a job, and after them, what the filters keep of the pair the
    // engine expects next is fetched: their records first, what those lead to once they are
    // here. (What a job's upkeep reads first, the filters fetch themselves.)
    void work(uint64_t job) {
        try {
            Evaluations& e = evaluations_[job % 2];
            for (ContractionFilter* f : filters_) f->after_contraction(e.v0, e.v1, e.target);
            const uint64_t next = expected_.load(std::memory_order_relaxed);
            for (const ContractionFilter* f : filters_) {
                f->prefetch_record(first_of(next));
                f->prefetch_record(second_of(next));
            }
            while (candidates_.load(std::memory_order_acquire) <= job) {
                if (stop_.load(std::memory_order_acquire)) return;
                spin_pause();
            }
            for (const ContractionFilter* f : filters_)
                for (const VertexId w : e.ends) f->prefetch_leads(w);
            test_survivor_candidates(filters_, e.v0, e.ends.data(), e.targets.data(), e.ends.size(),
                                     e.down.data());
            for (const ContractionFilter* f : filters_) {
                f->prefetch_leads(first_of(next));
                f->prefetch_leads(second_of(next));
            }
        } catch (...) {
            error_ = std::current_exception();
        }
        done_.store(job + 1, std::memory_order_release);
    }

    const Filters filters_;
    Evaluations* const evaluations_;
    std::exception_ptr error_;
    std::atomic<bool> handed_{false};
    std::atomic<bool> stop_{false};
    // The engine writes the first two, the worker (or the engine in its place) the others.
    alignas(64) std::atomic<uint64_t> survivors_{0};
    std::atomic<uint64_t> candidates_{0};
    std::atomic<uint64_t> expected_{0};
    alignas(64) std::atomic<uint64_t> claimed_{0};
    std::atomic<uint64_t> done_{0};
};

// ---- the scheduler ----

Scheduler::Scheduler() = default;

Scheduler::~Scheduler() {
    stop();
}

Schedule Scheduler::choose(const TaskPool* pool, bool filters) {
    if (pool == nullptr || pool->threads() < 2) return Schedule::OneThread;
    return filters && pool->threads() >= 3 ? Schedule::FilterWorker : Schedule::MeshWorker;
}

void Scheduler::start(Model& model, Schedule schedule, const Filters& filters, TaskPool* pool) {
    TRIVANE_CHECK(schedule_ == Schedule::OneThread && schedule != Schedule::OneThread);
    mesh_worker_ = std::make_unique<MeshWorker>(model, changed_faces_);
    mesh_group_ = std::make_unique<TaskGroup>(pool);
    MeshWorker* w = mesh_worker_.get();
    mesh_group_->run([w] { w->run(); });
    if (schedule == Schedule::FilterWorker) {
        filter_worker_ = std::make_unique<FilterWorker>(filters, evaluations_);
        filter_group_ = std::make_unique<TaskGroup>(pool);
        FilterWorker* f = filter_worker_.get();
        filter_group_->run([f] { f->run(); });
    }
    schedule_ = schedule;
}

void Scheduler::stop() {
    if (filter_worker_) {
        // A job in flight is left (the filters go with the engine state); one that never got a
        // thread leaves at once.
        filter_worker_->stop();
        dismiss(filter_worker_, filter_group_);
    }
    pending_ = false;
    jobs_ = 0;
    current_ = 0;
    if (mesh_worker_) {
        // A repair in flight is finished (its error, if any, is dropped with the engine state),
        // then the worker leaves; one that never got a thread runs here and leaves at once.
        try {
            mesh_worker_->settle();
        } catch (...) {
        }
        mesh_worker_->stop();
        dismiss(mesh_worker_, mesh_group_);
    }
    schedule_ = Schedule::OneThread;
}

void Scheduler::hand_repair(VertexId v0, VertexId v1) {
    mesh_worker_->post(v0, v1);
}

void Scheduler::settle() {
    if (mesh_worker_) mesh_worker_->settle();
}

void Scheduler::expect(VertexId v0, VertexId v1) const {
    if (mesh_worker_) mesh_worker_->expect(v0, v1);
    if (filter_worker_) filter_worker_->expect(v0, v1);
}

void Scheduler::hand_survivor(VertexId v0, VertexId v1, const Vec3& target) {
    Evaluations& e = current();
    e.target = target;
    e.v0 = v0;
    e.v1 = v1;
    filter_worker_->post_survivor(jobs_++);
}

void Scheduler::hand_candidates(size_t filters) {
    Evaluations& e = current();
    e.down.resize(e.pairs.size() * filters);
    pending_job_ = jobs_ - 1;
    pending_ = true;
    current_ ^= 1;
    filter_worker_->post_candidates(pending_job_);
}

Evaluations& Scheduler::take_pending() {
    pending_ = false;
    filter_worker_->settle(pending_job_);
    return evaluations_[pending_job_ % 2];
}

}  // namespace trivane
