// Setup of one object's quadrics and candidate pairs, pair evaluation and the contraction step.
#include "engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "check.h"
#include "fetch.h"
#include "out_of_memory.h"
#include "proximity_grid.h"

namespace trivane {

Engine::Engine(const EngineSettings& s) : settings(s) {}

Engine::~Engine() {
    release_simplification();
}

// ---- the mesh worker ----
//
// One contraction's repair of the mesh reads no position and nothing of the engine, and the
// engine's work for it (moving v1's pairs, the new costs, the quality penalty from the engine's
// own record of the faces around each vertex, the heap) reads nothing of the mesh that the
// repair changes. So the repair is handed to another thread as soon as the pair is chosen,
// before even its target is found, and the engine waits for it only where it reads the mesh:
// at the top of the next contraction (which vertices live, how many faces are left). At most
// one repair is in flight. Until the worker has taken one, whichever thread comes first runs it,
// so a worker that never gets a thread costs nothing but the handshake; from then on the worker
// alone repairs, without a claim's locked round trip each time. While it waits, it fetches the
// records of the pair the engine expects to contract next.

namespace {

void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace

class Engine::MeshWorker {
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
                warm(static_cast<VertexId>(next & 0xffffffffu), static_cast<VertexId>(next >> 32));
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

    static uint64_t pack(VertexId v0, VertexId v1) {
        return static_cast<uint32_t>(v0) | static_cast<uint64_t>(static_cast<uint32_t>(v1)) << 32;
    }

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

// ---- the fan worker ----
//
// Jobs are the contractions made beside it, counted from 0, each handed over in two steps: its
// survivor, for the upkeep of the fans, as soon as the engine knows the target; then its pairs'
// targets, for the tests, once their costs are found. Jobs run one at a time and in order.
// Until the worker has taken one, the engine runs a job it waits for itself, as with the mesh
// worker.
class Engine::FanWorker {
  public:
    explicit FanWorker(Engine& engine) : engine_(engine) {}

    void post_survivor(uint64_t job) { survivors_.store(job + 1, std::memory_order_release); }
    void post_pairs(uint64_t job) { pairs_.store(job + 1, std::memory_order_release); }
    // The pair likely to be contracted next (the heap's top), a hint only.
    void expect(VertexId v0, VertexId v1) {
        expected_.store(static_cast<uint32_t>(v0) | static_cast<uint64_t>(static_cast<uint32_t>(v1))
                                                        << 32,
                        std::memory_order_relaxed);
    }

    // Waits until the job is done; its pairs must be posted.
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

    // The worker leaves, even from a job whose pairs never come (the engine failed first).
    void stop() { stop_.store(true, std::memory_order_release); }

  private:
    // The next job, once its survivor is posted and the one before is done.
    bool claim(uint64_t job) {
        if (survivors_.load(std::memory_order_acquire) <= job) return false;
        uint64_t expected = job;
        return claimed_.compare_exchange_strong(expected, job + 1, std::memory_order_acq_rel);
    }
    // Between the two steps of a job, and after them, the fans of the pair the engine expects
    // next are fetched: their records first, their entries once those are here.
    void work(uint64_t job) {
        try {
            engine_.update_pending_fans(job);
            const uint64_t next = expected_.load(std::memory_order_relaxed);
            const auto v0 = static_cast<VertexId>(next & 0xffffffffu);
            const auto v1 = static_cast<VertexId>(next >> 32);
            engine_.fans_.prefetch_fan(v0);
            engine_.fans_.prefetch_fan(v1);
            while (pairs_.load(std::memory_order_acquire) <= job) {
                if (stop_.load(std::memory_order_acquire)) return;
                spin_pause();
            }
            engine_.find_pending_turns();
            engine_.fans_.prefetch_entries(v0);
            engine_.fans_.prefetch_entries(v1);
        } catch (...) {
            error_ = std::current_exception();
        }
        done_.store(job + 1, std::memory_order_release);
    }

    Engine& engine_;
    std::exception_ptr error_;
    std::atomic<bool> handed_{false};
    std::atomic<bool> stop_{false};
    // The engine writes the first two, the worker (or the engine in its place) the others.
    alignas(64) std::atomic<uint64_t> survivors_{0};
    std::atomic<uint64_t> pairs_{0};
    std::atomic<uint64_t> expected_{0};
    alignas(64) std::atomic<uint64_t> claimed_{0};
    std::atomic<uint64_t> done_{0};
};

void Engine::start_mesh_worker(Model& model, TaskPool* pool) {
    if (pool == nullptr || pool->threads() < 2 || worker_) return;
    // With the quality penalty the engine then reads positions from the fans' records, which
    // it reads with them anyway, and leaves the mesh's vertex records to the worker; beside
    // the fan worker, from its own copy.
    if (settings.preserve_mesh_quality) positions_at_ = fans_.positions();
    worker_ = std::make_unique<MeshWorker>(model, changed_faces_);
    worker_group_ = std::make_unique<TaskGroup>(pool);
    MeshWorker* w = worker_.get();
    worker_group_->run([w] { w->run(); });
    if (settings.preserve_mesh_quality && pool->threads() >= 3) {
        own_positions_.resize(static_cast<size_t>(model.vertex_slots()));
        for (VertexId v = 0; v < model.vertex_slots(); ++v)
            own_positions_[static_cast<size_t>(v)] = fans_.fan(v).position;
        positions_at_ = {own_positions_.data(), sizeof(Vec3)};
        fan_worker_ = std::make_unique<FanWorker>(*this);
        fan_group_ = std::make_unique<TaskGroup>(pool);
        FanWorker* f = fan_worker_.get();
        fan_group_->run([f] { f->run(); });
        ahead_ = true;
    }
}

void Engine::settle() {
    if (worker_) worker_->settle();
}

void Engine::finish_contractions() {
    settle();
    finish_pending();
}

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

    const bool quality = settings.preserve_mesh_quality;
    if (quality) fans_.build(model, pool);

    // Costs at once; the heap takes them in creation order. With the quality penalty, each
    // vertex then tests its own faces against the targets of its pairs, in its record's order
    // (a pair is charged when the faces of either end turn), and the penalties are added.
    heap_ = PairHeap(model.valid_edge_count);
    heap_.reserve_pairs(edge_pairs);
    std::vector<float, LargeBufferAllocator<float>> keys(static_cast<size_t>(edge_pairs));
    // A pair's target with its ends, for the penalties below: their walk by vertex reads the
    // pairs in no useful order, and so reads one aligned line per pair.
    struct alignas(32) SetupTarget {
        Vec3 at;
        VertexId v0;
        VertexId v1;
    };
    std::vector<SetupTarget, LargeBufferAllocator<SetupTarget>> targets_of(quality ? edge_pairs
                                                                                   : 0);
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
                if (quality) targets_of[static_cast<size_t>(start + k)] = {targets[k], r.v0, r.v1};
            }
        }
    });
    if (quality) {
        // One flag per end, each written by its own vertex's task.
        std::vector<uint8_t> turns_at_v0(static_cast<size_t>(edge_pairs), 0);
        std::vector<uint8_t> turns_at_v1(static_cast<size_t>(edge_pairs), 0);
        parallel_for(pool, model.vertex_slots(), kVertexGrain, [&](int64_t b, int64_t e) {
            // A vertex's targets lie all over their array: they are read a few vertices ahead
            // so that their misses overlap.
            constexpr int64_t kAhead = 6;
            auto fetch_targets_of = [&](int64_t w) {
                for (const PairId p : infos_[static_cast<size_t>(w)].pairs)
                    if (p < edge_pairs) fetch_line(&targets_of[static_cast<size_t>(p)]);
            };
            for (int64_t w = b; w < std::min<int64_t>(b + kAhead, e); ++w) fetch_targets_of(w);
            // The vertex's faces are tested for the moves of up to 64 of its pairs at once.
            PairId ids[64];
            Vec3 targets[64];
            VertexId skips[64];
            for (auto v = static_cast<VertexId>(b); v < e; ++v) {
                if (v + kAhead < e) fetch_targets_of(v + kAhead);
                const FaceFans::Fan& fan = fans_.fan(v);
                const IdList<8>& pairs = infos_[static_cast<size_t>(v)].pairs;
                for (int32_t k = 0; k < pairs.length();) {
                    uint32_t moves = 0;
                    for (; k < pairs.length() && moves < 64; ++k) {
                        const PairId p = pairs[k];
                        if (p >= edge_pairs) continue;
                        const SetupTarget& r = targets_of[static_cast<size_t>(p)];
                        ids[moves] = p;
                        targets[moves] = r.at;
                        skips[moves] = r.v0 == v ? r.v1 : r.v0;
                        ++moves;
                    }
                    const uint64_t turns =
                        fan_turns_for_moves(fan.entries, fan.count, fan.reach, position(v), targets,
                                            skips, moves, [&](uint32_t j, const FanEntry& e) {
                                                return face_turns(model, e.face, v, targets[j]);
                                            });
                    for (uint32_t j = 0; j < moves; ++j) {
                        const PairId p = ids[j];
                        const bool at_v0 = targets_of[static_cast<size_t>(p)].v0 == v;
                        (at_v0 ? turns_at_v0 : turns_at_v1)[static_cast<size_t>(p)] =
                            ((turns >> j) & 1) != 0;
                    }
                }
            }
        });
        parallel_for(pool, edge_pairs, kPairGrain, [&](int64_t b, int64_t e) {
            for (int64_t p = b; p < e; ++p) {
                const bool turns = turns_at_v0[static_cast<size_t>(p)] != 0 ||
                                   turns_at_v1[static_cast<size_t>(p)] != 0;
                Pair& r = pairs_[static_cast<size_t>(p)];
                r.cost = (turns ? kFlipPenalty : 0.0) + r.cost;
            }
        });
    }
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

namespace {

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

void Engine::release_simplification() {
    if (fan_worker_) {
        // A job in flight is left (the fans go with the engine state); one that never got a
        // thread leaves at once.
        fan_worker_->stop();
        dismiss(fan_worker_, fan_group_);
    }
    ahead_ = false;
    pending_ = false;
    fan_jobs_ = 0;
    decltype(own_positions_)().swap(own_positions_);
    if (worker_) {
        // A repair in flight is finished (its error, if any, is dropped with the engine state),
        // then the worker leaves; one that never got a thread runs here and leaves at once.
        try {
            worker_->settle();
        } catch (...) {
        }
        worker_->stop();
        dismiss(worker_, worker_group_);
    }
    decltype(infos_)().swap(infos_);
    decltype(pairs_)().swap(pairs_);
    fans_.release();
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

// ---- evaluation and contraction ----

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

// The cost of a pair whose setup is done; the quality penalty comes from the fans.
double Engine::cost_of(const Model& model, const Pair& p) const {
    Vec3 target;
    double cost = placed_cost(p, target);
    if (settings.preserve_mesh_quality) cost = fan_penalty(model, p.v0, p.v1, target, false) + cost;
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

// 1e9 when some face around v0 or v1 that keeps its area would have its normal turned by more
// than a right angle by moving v0 and v1 to the target, else 0, from a walk over the mesh.
// Only whether such a face exists counts, so the faces may come in any order and more than
// once: each face around a vertex is taken through its own edge leaving that vertex, and the
// walk ends at the first turned one. An unset plane is recomputed into the face.
double Engine::flip_penalty(Model& model, VertexId v0, VertexId v1, const Vec3& target) const {
    return faces_flip(model, v0, v0, v1, v1, target) || faces_flip(model, v1, v0, v1, v1, target)
               ? kFlipPenalty
               : 0.0;
}

// Whether a face around `around` that keeps its area would have its normal turned by more than
// a right angle when its corners among a, b and c move to the target. Each face is taken
// through its own edge leaving `around`; faces with two or more moving corners collapse and
// are skipped.
bool Engine::faces_flip(Model& model, VertexId around, VertexId a, VertexId b, VertexId c,
                        const Vec3& target) const {
    for (const EdgeId e : model.edge_uses(around)) {
        for (const FaceId f : model.face_uses(e)) {
            if (model.face_edge(f, 0) != e && model.face_edge(f, 1) != e &&
                model.face_edge(f, 2) != e)
                continue;
            Vec3 p[3];
            int moved = 0;
            for (int k = 0; k < 3; ++k) {
                const VertexId corner = model.corner(f, k);
                if (corner == a || corner == b || corner == c) {
                    p[k] = target;
                    moved += 1;
                } else {
                    p[k] = model.position(corner);
                }
            }
            if (moved >= 2) continue;  // the face collapses
            const Plane after = Plane::from_points(p[0], p[1], p[2]);
            if (model.plane_is_unset(f)) model.recompute_live_plane(f);
            const Vec3& n = model.normal(f);
            const double dot = n.x * after.a + n.y * after.b + n.z * after.c;
            if (dot < 0.0) return true;
        }
    }
    return false;
}

double Engine::quality_penalty(Model& model, VertexId v0, VertexId v1, const Vec3& target) {
    return flip_penalty(model, v0, v1, target);
}

// flip_penalty's answer from the fans of v0 and v1: moving v0 turns over a face around it
// without v1, or moving v1 one around it without v0. A face the quick test leaves open is
// computed in full, as the walk computes it; with `survivor`, v0's faces are the gathered ones
// of a contraction, whose repair may be under way.
double Engine::fan_penalty(const Model& model, VertexId v0, VertexId v1, const Vec3& target,
                           bool survivor) const {
    const FaceFans::Fan& own = fans_.fan(v0);
    if (fan_turns(own.entries, own.count, own.reach, position(v0), target, v1,
                  [&](const FanEntry& e) {
                      return survivor ? survivor_face_turns(e.face, target)
                                      : face_turns(model, e.face, v0, target);
                  }))
        return kFlipPenalty;
    const FaceFans::Fan& other = fans_.fan(v1);
    if (fan_turns(other.entries, other.count, other.reach, position(v1), target, v0,
                  [&](const FanEntry& e) { return face_turns(model, e.face, v1, target); }))
        return kFlipPenalty;
    return 0.0;
}

// Whether the face's normal turns by more than a right angle when its corner `moved` goes to
// the target: the plane through the corners as they stand against the plane with the corner
// moved.
bool Engine::face_turns(const Model& model, FaceId f, VertexId moved, const Vec3& target) const {
    Vec3 p[3];
    int slot = 0;
    for (int k = 0; k < 3; ++k) {
        const VertexId c = model.corner(f, k);
        if (c == moved) slot = k;
        p[k] = model.position(c);
    }
    const Vec3 n = Plane::from_points(p[0], p[1], p[2]).normal();
    p[slot] = target;
    const Plane after = Plane::from_points(p[0], p[1], p[2]);
    return n.x * after.a + n.y * after.b + n.z * after.c < 0.0;
}

// The same for a gathered face around the survivor, from its gathered corners and plane.
bool Engine::survivor_face_turns(FaceId f, const Vec3& target) const {
    for (size_t i = 0; i < survivor_count_; ++i) {
        const FanFace& a = survivor_faces_[i];
        if (a.face != f) continue;
        Vec3 p[3] = {a.corner[0], a.corner[1], a.corner[2]};
        p[survivor_moved_[i]] = target;
        const Plane after = Plane::from_points(p[0], p[1], p[2]);
        const Vec3& n = survivor_normals_[i];
        return n.x * after.a + n.y * after.b + n.z * after.c < 0.0;
    }
    TRIVANE_CHECK(false);
    return false;
}

// After a contraction every pair evaluated joins the survivor to one of its neighbours, and its
// penalty is found on the mesh as the repair will leave it. The fans of v0 and v1 tell what
// the repair does to their faces: those that hold not both stay around v0, with v1 read as v0
// and v0 at its new place (their planes are those the repair would leave to be computed); those
// that hold both collapse. So the mesh itself is not read, and the repair may be under way.
void Engine::gather_survivor_faces(VertexId v0, VertexId v1) {
    collapsed_faces_.clear();
    // The lists only grow, so that each face is written in place, without a value made first.
    const size_t most = size_t{fans_.fan(v0).count} + fans_.fan(v1).count;
    if (survivor_faces_.size() < most) {
        survivor_faces_.resize(most);
        survivor_moved_.resize(most);
    }
    size_t n = 0;
    for (const VertexId v : {v0, v1}) {
        const FaceFans::Fan& fan = fans_.fan(v);
        for (uint32_t i = 0; i < fan.count; ++i) {
            const FanBlock& b = fan.entries[i / kFanLanes];
            const uint32_t l = i % kFanLanes;
            const VertexId x = b.other0[l];
            const VertexId y = b.other1[l];
            const FaceId face = b.face[l];
            if (x == v0 || x == v1 || y == v0 || y == v1) {
                for (const VertexId c : {x, y})
                    if (c != v0 && c != v1) collapsed_faces_.emplace_back(face, c);
                continue;
            }
            FanFace& a = survivor_faces_[n];
            const int k0 = b.slot[l];
            const int k1 = kNextCorner[k0];
            const int k2 = kNextCorner[k1];
            a.corner[k0] = fans_.fan(v0).position;
            a.corner[k1] = fans_.fan(x).position;
            a.corner[k2] = fans_.fan(y).position;
            a.id[k0] = v0;
            a.id[k1] = x;
            a.id[k2] = y;
            a.face = face;
            survivor_moved_[n] = k0;
            ++n;
        }
    }
    survivor_count_ = n;
}

// Brings the fans to the mesh the repair of the contraction of v1 into v0 leaves: v1 has none,
// v0 those of the gathered faces, and their other corners the same faces anew; the collapsed
// faces leave their third corner's fan. The gathered faces' planes are found on the way.
void Engine::update_fans(VertexId v0, VertexId v1) {
    fans_.clear_fan(v1);
    const size_t count = survivor_count_;
    FanBlock* own = fans_.reset_fan(v0, static_cast<uint32_t>(count));
    survivor_entries_at_.resize(3 * count);
    for (size_t i = 0; i < count; ++i) {
        const FanFace& a = survivor_faces_[i];
        const int k0 = survivor_moved_[i];
        const int k1 = kNextCorner[k0];
        const int k2 = kNextCorner[k1];
        FanLane* at = survivor_entries_at_.data() + 3 * i;
        at[k0] = fan_lane(own, static_cast<uint32_t>(i));
        at[k1] = fans_.find(a.id[k1], a.face);
        at[k2] = fans_.find(a.id[k2], a.face);
        TRIVANE_CHECK(at[k1].block != nullptr && at[k2].block != nullptr);
    }
    survivor_normals_.resize(count);
    survivor_reaches_.resize(3 * count);
    make_fans_entries(survivor_faces_.data(), count, survivor_normals_.data(),
                      survivor_entries_at_.data(), survivor_reaches_.data());
    for (size_t i = 0; i < count; ++i) {
        const FanFace& a = survivor_faces_[i];
        const int k0 = survivor_moved_[i];
        const int k1 = kNextCorner[k0];
        const int k2 = kNextCorner[k1];
        const float* reach = survivor_reaches_.data() + 3 * i;
        float& r0 = fans_.reach(v0);
        float& rx = fans_.reach(a.id[k1]);
        float& ry = fans_.reach(a.id[k2]);
        r0 = std::max(r0, reach[k0]);
        rx = std::max(rx, reach[k1]);
        ry = std::max(ry, reach[k2]);
    }
    for (const auto& [f, c] : collapsed_faces_) fans_.remove(c, f);
}

// The costs without the quality penalty, and the targets, of `count` pairs. Under the optimal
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

// The cost without the quality penalty, and the target.
double Engine::placed_cost(const Pair& p, Vec3& target) const {
    const double c = place(p, target);
    if (!settings.area_weighting) return c;
    const double area =
        infos_[static_cast<size_t>(p.v1)].area + infos_[static_cast<size_t>(p.v0)].area;
    return c / area;
}

double Engine::cheapest_cost(const Model& model) {
    settle();
    if (pending_ && pending_keeps_top(model))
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

bool Engine::contract_cheapest_pair(Model& model) {
    settle();
    if (pending_) {
        if (pending_keeps_top(model)) {
            const PairId p = heap_.top()->pair;
            const Pair& r = pairs_[static_cast<size_t>(p)];
            TRIVANE_CHECK(r.v0 != r.v1);
            start_repair(model, r.v0, r.v1);
            contract_ahead(model, p, false);
            model.valid_vertex_count -= 1;  // the contraction kills v1 without counting it
            return true;
        }
        finish_pending();
    }
    for (;;) {
        const std::optional<HeapEntry> entry = heap_.top();
        if (!entry) return false;
        const PairId p = entry->pair;
        const Pair& r = pairs_[static_cast<size_t>(p)];
        if (!model.vertex_alive(r.v0) || !model.vertex_alive(r.v1)) {
            heap_.extract_top();
            delete_pair(p);
            continue;
        }
        // The mesh worker starts on the repair before the heap gives up its top.
        if (worker_) {
            TRIVANE_CHECK(r.v0 != r.v1);
            start_repair(model, r.v0, r.v1);
            heap_.extract_top();
            if (ahead_) {
                contract_ahead(model, p, true);
            } else {
                contract<false>(model, p, true);
            }
        } else {
            heap_.extract_top();
            contract<true>(model, p, false);
        }
        model.valid_vertex_count -= 1;  // the contraction kills v1 without counting it
        return true;
    }
}

// Fetches ahead what evaluating the pairs of a vertex reads: the other vertex's record and
// position, the pair's heap slot and, with the quality penalty, the other vertex's fan. Alone,
// the engine reads them; beside the mesh worker, which writes the vertex records and shares the
// caches and the memory, hints measured better, except for the fan. There, with the quality
// penalty, positions come from the engine's copy and the mesh's record is left alone.
template <bool kAlone>
void Engine::prefetch_pair_ends(const Model& model, const IdList<8>& list, VertexId self) const {
    for (PairId p : list) {
        const Pair& r = pairs_[static_cast<size_t>(p)];
        const VertexId other = r.v0 == self ? r.v1 : r.v0;
        const char* info = reinterpret_cast<const char*>(&infos_[static_cast<size_t>(other)]);
        if constexpr (kAlone) {
            fetch_line(info);
            fetch_line(info + 64);
            fetch_line(&model.position(other));
        } else {
            hint_line(info);
            hint_line(info + 64);
            if (!settings.preserve_mesh_quality) model.prefetch_vertex(other);
        }
        heap_.prefetch_slot_of(p);
        if (ahead_) {
            hint_line(&own_positions_[static_cast<size_t>(other)]);
        } else if (settings.preserve_mesh_quality) {
            fans_.fetch_fan(other);  // and its position
        }
    }
}

void Engine::contract_pair(Model& model, PairId pair) {
    finish_pending();
    if (ahead_) {
        const Pair& r = pairs_[static_cast<size_t>(pair)];
        start_repair(model, r.v0, r.v1);
        contract_ahead(model, pair, true);
        finish_pending();
    } else if (worker_) {
        contract<false>(model, pair, false);
    } else {
        contract<true>(model, pair, false);
    }
}

// Alone, the engine reads ahead what a contraction reads; beside the mesh worker it leaves
// hints, which measured better there (the two are compiled apart, as keeping both in one body
// measured slower beside the worker too).
template <bool kAlone>
void Engine::contract(Model& model, PairId pair, bool posted) {
    const VertexId v0 = pairs_[static_cast<size_t>(pair)].v0;
    const VertexId v1 = pairs_[static_cast<size_t>(pair)].v1;
    // Once the repair is posted the mesh is the worker's: its checks were made before.
    TRIVANE_CHECK(v0 != v1 && heap_.heap_pos(pair) == NOT_IN_HEAP &&
                  (posted || (model.vertex_alive(v0) && model.vertex_alive(v1))));
    // The repair reads no position and nothing of the engine, and nothing below reads the
    // mesh's adjacency unless the repair runs here: the mesh worker starts on it at once.
    if constexpr (!kAlone) {
        if (!posted) start_repair(model, v0, v1);
    }
    // The pair now on top is the likeliest to be contracted next: fetch its record now and,
    // once the target's solve below has given it time to arrive, what contracting it reads
    // first.
    const std::optional<HeapEntry> next = heap_.top();
    if (next) hint_line(&pairs_[static_cast<size_t>(next->pair)]);
    VertexInfo& i0 = vertex_info(v0);
    VertexInfo& i1 = vertex_info(v1);
    // Contraction waits on memory more than on anything else. What the evaluations after the
    // repair read is fetched before it: the records of both vertices' pairs, then, once those
    // have had the time of the target's solve to arrive, the other ends of the pairs.
    for (PairId p : i0.pairs) hint_line(&pairs_[static_cast<size_t>(p)]);
    for (PairId p : i1.pairs) hint_line(&pairs_[static_cast<size_t>(p)]);
    if constexpr (kAlone) {
        model.prefetch_edges_of(v0);
        model.prefetch_edges_of(v1);
    }
    const bool quality = settings.preserve_mesh_quality;
    if (quality) {
        fans_.prefetch_fan(v0);
        fans_.prefetch_fan(v1);
    }

    // Found before the quadrics merge, as the last evaluation found it.
    const Vec3 target = pair_target(pair);
    if constexpr (kAlone) {
        model.fetch_faces_of(v0);
        model.fetch_faces_of(v1);
    }
    if (quality) {
        fans_.prefetch_entries(v0);
        fans_.prefetch_entries(v1);
    }
    prefetch_pair_ends<kAlone>(model, i0.pairs, v0);
    prefetch_pair_ends<kAlone>(model, i1.pairs, v1);
    i0.quadric += i1.quadric;
    i0.area = i1.area + i0.area;

    model.place_vertex(v0, target);
    if (quality) fans_.place(v0, target);
    if constexpr (kAlone) start_repair(model, v0, v1);
    delete_pair(pair);
    if (next && !pair_deleted(next->pair)) {
        const Pair& r = pairs_[static_cast<size_t>(next->pair)];
        for (const VertexId v : {r.v0, r.v1}) {
            const char* info = reinterpret_cast<const char*>(&infos_[static_cast<size_t>(v)]);
            hint_line(info);
            hint_line(info + 64);
            model.prefetch_vertex(v);
        }
    }
    for (PairId p : i0.pairs) heap_.prefetch_slot(heap_.heap_pos(p));
    for (PairId p : i1.pairs) heap_.prefetch_slot(heap_.heap_pos(p));

    // Which pairs move does not depend on any cost, and no cost on the heap, so the costs are
    // found first and the heap then takes them in the order the evaluations come in.
    move_pairs(v0, v1);
    if (quality) find_ends(v0);
    evaluated_costs_.resize(evaluated_pairs_.size());
    evaluated_targets_.resize(evaluated_pairs_.size());
    placed_costs(evaluated_pairs_.data(), evaluated_pairs_.size(), evaluated_costs_.data(),
                 evaluated_targets_.data());
    if (quality) add_penalties(v0, v1);
    for (size_t n = 0; n < evaluated_pairs_.size(); ++n)
        rank_pair(evaluated_pairs_[n], evaluated_costs_[n]);
    for (PairId p : duplicate_pairs_) delete_pair(p);
    i1.pairs.clear();

    // The likely next pair's vertices have arrived by now: fetch their edges' pairs too (not
    // while the repair may be editing them). Beside the mesh worker, the next pair is now the
    // heap's top; the worker fetches what repairing it reads while it waits for it.
    if constexpr (kAlone) {
        if (next && !pair_deleted(next->pair)) {
            const Pair& r = pairs_[static_cast<size_t>(next->pair)];
            model.prefetch_edges_of(r.v0);
            model.prefetch_edges_of(r.v1);
        }
    } else if (const std::optional<HeapEntry> top = heap_.top()) {
        const Pair& r = pairs_[static_cast<size_t>(top->pair)];
        worker_->expect(r.v0, r.v1);
    }
}

// The repair of one contraction whose survivor v0 has its new position: handed to the mesh
// worker, or done here.
void Engine::start_repair(Model& model, VertexId v0, VertexId v1) {
    if (worker_) {
        worker_->post(v0, v1);
    } else {
        model.contract_placed(v0, v1, changed_faces_);
    }
}

// The pairs a contraction of v1 into v0 evaluates: every pair of v0, then those of v1 that move
// to v0. v1's pairs to a vertex v0 is already paired with are duplicates, deleted once the
// walk over the list is done.
void Engine::move_pairs(VertexId v0, VertexId v1) {
    VertexInfo& i0 = vertex_info(v0);
    const IdList<8>& moving = vertex_info(v1).pairs;
    evaluated_pairs_.assign(i0.pairs.begin(), i0.pairs.end());
    duplicate_pairs_.clear();
    for (int32_t n = 0; n < moving.length(); ++n) {
        const PairId p = moving[n];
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
}

// The other ends of the evaluated pairs of a contraction into v0.
void Engine::list_ends(VertexId v0) {
    const size_t count = evaluated_pairs_.size();
    ends_.resize(count);
    for (size_t n = 0; n < count; ++n) {
        const Pair& r = pairs_[static_cast<size_t>(evaluated_pairs_[n])];
        ends_[n] = r.v0 == v0 ? r.v1 : r.v0;
    }
}

// list_ends, and a fetch of what the penalties of the pairs read.
void Engine::find_ends(VertexId v0) {
    list_ends(v0);
    for (VertexId w : ends_) {
        fans_.prefetch_entries(w);
        if (!worker_) hint_line(&position(w));  // else on the fan's line
    }
}

// Adds the quality penalty to the costs of the evaluated pairs of the contraction of v1 into
// v0.
void Engine::add_penalties(VertexId v0, VertexId v1) {
    const size_t count = evaluated_pairs_.size();
    turns_.resize(count);
    find_turns(v0, v1, ends_.data(), evaluated_targets_.data(), count, turns_.data());
    for (size_t n = 0; n < count; ++n)
        evaluated_costs_[n] = (turns_[n] != 0 ? kFlipPenalty : 0.0) + evaluated_costs_[n];
}

// Brings the fans to the mesh the repair of the contraction of v1 into v0 leaves, then tells
// of each of `count` pairs of v0, to ends[n] with target targets[n], whether contracting it
// turns a face over (turns[n]). Reads nothing but the fans, so the repair may be under way, and
// beside the fan worker the engine may be at work on the next contraction.
void Engine::find_turns(VertexId v0, VertexId v1, const VertexId* ends, const Vec3* targets,
                        size_t count, uint8_t* turns) {
    gather_survivor_faces(v0, v1);
    update_fans(v0, v1);
    test_turns(v0, ends, targets, count, turns);
}

// The tests of find_turns, on fans brought up to date.
void Engine::test_turns(VertexId v0, const VertexId* ends, const Vec3* targets, size_t count,
                        uint8_t* turns) {
    // As fan_penalty with the survivor's faces, which are tested for all the moves at once.
    const FaceFans::Fan& own = fans_.fan(v0);
    for (size_t start = 0; start < count; start += 64) {
        const auto moves = static_cast<uint32_t>(count - start < 64 ? count - start : 64);
        const Vec3* at = targets + start;
        const uint64_t own_turns = fan_turns_for_moves(
            own.entries, own.count, own.reach, own.position, at, ends + start, moves,
            [&](uint32_t j, const FanEntry& e) { return survivor_face_turns(e.face, at[j]); });
        for (uint32_t j = 0; j < moves; ++j) {
            const VertexId end = ends[start + j];
            const Vec3& t = at[j];
            bool turn = ((own_turns >> j) & 1) != 0;
            if (!turn) {
                const FaceFans::Fan& other = fans_.fan(end);
                turn = fan_turns(other.entries, other.count, other.reach, other.position, t, v0,
                                 [&](const FanEntry& e) { return entry_turns(e, end, t); });
            }
            turns[start + j] = turn ? 1 : 0;
        }
    }
}

// face_turns for the face of an entry of the fan of `moved`, from the entry's corners, which
// are the face's in its order, and the fans' positions.
bool Engine::entry_turns(const FanEntry& e, VertexId moved, const Vec3& target) const {
    const int k0 = e.slot;
    const int k1 = kNextCorner[k0];
    const int k2 = kNextCorner[k1];
    Vec3 p[3];
    p[k0] = fans_.fan(moved).position;
    p[k1] = fans_.fan(e.other[0]).position;
    p[k2] = fans_.fan(e.other[1]).position;
    const Vec3 n = Plane::from_points(p[0], p[1], p[2]).normal();
    p[k0] = target;
    const Plane after = Plane::from_points(p[0], p[1], p[2]);
    return n.x * after.a + n.y * after.b + n.z * after.c < 0.0;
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

// ---- contraction beside the fan worker ----

// Whether the heap's top is sure to be the top once the pending contraction's pairs are
// ranked and its duplicates deleted: it is none of them, both its vertices live, and no pair's
// new key can pass its key (the penalty only lowers a key, and a key no greater than the top's
// never moves it).
bool Engine::pending_keeps_top(const Model& model) const {
    const std::optional<HeapEntry> top = heap_.top();
    if (!top || pair_deleted(top->pair)) return false;
    const Pair& r = pairs_[static_cast<size_t>(top->pair)];
    if (!model.vertex_alive(r.v0) || !model.vertex_alive(r.v1)) return false;
    for (size_t n = 0; n < pending_pairs_.size(); ++n) {
        if (pending_pairs_[n] == top->pair) return false;
        if (!(static_cast<float>(-pending_costs_[n]) <= top->key)) return false;
    }
    return true;
}

// The pending contraction's penalties added, its pairs ranked and its duplicates taken out of
// the heap, in the order a contraction does these itself.
void Engine::finish_pending() {
    if (!pending_) return;
    pending_ = false;
    fan_worker_->settle(pending_job_);
    const size_t count = pending_pairs_.size();
    for (size_t n = 0; n < count; ++n)
        pending_costs_[n] = (pending_turns_[n] != 0 ? kFlipPenalty : 0.0) + pending_costs_[n];
    for (size_t n = 0; n < count; ++n) rank_pair(pending_pairs_[n], pending_costs_[n]);
    for (PairId p : pending_duplicates_) {
        const int32_t slot = heap_.heap_pos(p);
        if (slot != NOT_IN_HEAP) heap_.remove_at(slot);
    }
}

// The fan worker's job, in its two steps: the fans brought to the mesh the contraction leaves,
// then the penalties of its pairs.
void Engine::update_pending_fans(uint64_t job) {
    const FanSurvivor& s = fan_survivors_[job % 2];
    survivor_v0_ = s.v0;
    fans_.prefetch_fan(s.v1);
    fans_.place(s.v0, s.target);
    fans_.prefetch_entries(s.v0);
    fans_.prefetch_entries(s.v1);
    gather_survivor_faces(s.v0, s.v1);
    update_fans(s.v0, s.v1);
}

void Engine::find_pending_turns() {
    for (const VertexId w : pending_ends_) fans_.prefetch_entries(w);
    test_turns(survivor_v0_, pending_ends_.data(), pending_targets_.data(), pending_ends_.size(),
               pending_turns_.data());
}

// A contraction as contract() makes it with the mesh worker, but with the fans and the
// penalties left to the fan worker: the repair is posted, and the pair is out of the heap
// (`extracted`) or on its top, to be taken out once the contraction before it is finished.
// This contraction's own penalties and heap updates are then pending.
void Engine::contract_ahead(Model& model, PairId pair, bool extracted) {
    const VertexId v0 = pairs_[static_cast<size_t>(pair)].v0;
    const VertexId v1 = pairs_[static_cast<size_t>(pair)].v1;
    TRIVANE_CHECK(v0 != v1 && (extracted ? heap_.heap_pos(pair) == NOT_IN_HEAP
                                         : heap_.top() && heap_.top()->pair == pair));
    // Once this pair leaves the top, the larger of the top's children takes its place: the
    // likeliest next pair.
    for (int32_t slot = 1; slot <= 2 && slot < heap_.size(); ++slot)
        hint_line(&pairs_[static_cast<size_t>(heap_.entry(slot).pair)]);
    VertexInfo& i0 = vertex_info(v0);
    VertexInfo& i1 = vertex_info(v1);
    for (PairId p : i0.pairs) hint_line(&pairs_[static_cast<size_t>(p)]);
    for (PairId p : i1.pairs) hint_line(&pairs_[static_cast<size_t>(p)]);
    const Vec3 target = pair_target(pair);
    const uint64_t job = fan_jobs_++;
    fan_survivors_[job % 2] = {target, v0, v1};
    fan_worker_->post_survivor(job);
    prefetch_pair_ends<false>(model, i0.pairs, v0);
    prefetch_pair_ends<false>(model, i1.pairs, v1);
    i0.quadric += i1.quadric;
    i0.area = i1.area + i0.area;
    model.place_vertex(v0, target);
    own_positions_[static_cast<size_t>(v0)] = target;
    unlist_pair(pair);
    for (PairId p : i0.pairs) heap_.prefetch_slot(heap_.heap_pos(p));
    for (PairId p : i1.pairs) heap_.prefetch_slot(heap_.heap_pos(p));

    move_pairs(v0, v1);
    list_ends(v0);
    const size_t count = evaluated_pairs_.size();
    evaluated_costs_.resize(count);
    evaluated_targets_.resize(count);
    placed_costs(evaluated_pairs_.data(), count, evaluated_costs_.data(),
                 evaluated_targets_.data());
    // The duplicates leave the lists now, so that the next contraction does not meet them, and
    // the heap with this contraction's updates.
    for (PairId p : duplicate_pairs_) unlist_pair(p);
    i1.pairs.clear();

    finish_pending();
    if (!extracted) {
        const std::optional<HeapEntry> top = heap_.extract_top();
        TRIVANE_CHECK(top && top->pair == pair);
    }
    pending_pairs_.swap(evaluated_pairs_);
    pending_costs_.swap(evaluated_costs_);
    pending_targets_.swap(evaluated_targets_);
    pending_ends_.swap(ends_);
    pending_duplicates_.swap(duplicate_pairs_);
    pending_turns_.resize(count);
    pending_job_ = job;
    pending_ = true;
    fan_worker_->post_pairs(job);
    // What the next contraction reads first of the likely next pair.
    if (const std::optional<HeapEntry> top = heap_.top()) {
        const Pair& r = pairs_[static_cast<size_t>(top->pair)];
        if (r.v0 >= 0) {
            for (const VertexId v : {r.v0, r.v1}) {
                const char* info = reinterpret_cast<const char*>(&infos_[static_cast<size_t>(v)]);
                hint_line(info);
                hint_line(info + 64);
                model.prefetch_vertex(v);
            }
            worker_->expect(r.v0, r.v1);
            fan_worker_->expect(r.v0, r.v1);
        }
    }
}

}  // namespace trivane
