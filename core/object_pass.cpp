// The object simplification pass.
#include "object_pass.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "cleaning.h"
#include "deviation_search.h"
#include "engine.h"
#include "error_report.h"
#include "faithful_pass.h"
#include "out_of_memory.h"
#include "shared_progress.h"

namespace trivane {

namespace {

// Contractions between two progress reports.
constexpr int64_t kProgressInterval = 4096;
// Objects with at least this many faces to remove are worth the engine's workers: the repair
// of the mesh, and the filters, on threads of their own.
constexpr int32_t kWorkerContractions = 20000;
// A search's forward probes go this far past the scale expected at the bound, so that the
// probe is likely past it and brackets the result.
constexpr double kAimPast = 1.15;

}  // namespace

std::vector<uint32_t> picked_objects(const Scene& scene, const SimplifyOptions& options) {
    std::vector<uint32_t> picked;
    for (uint32_t p = 0; p < scene.object_count; ++p) {
        const uint32_t i = scene.object_order[p];
        if (options.command_line_mode || scene.objects[i].picked_by_host()) picked.push_back(i);
    }
    return picked;
}

int32_t face_target(float removal_fraction, int32_t faces) {
    const double t = (1.0 - static_cast<double>(removal_fraction)) * static_cast<double>(faces);
    if (std::isnan(t)) return 0;
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);  // truncates toward zero
}

namespace {

// One picked object through the pass: cleaned and set up once, then simplified to each goal of
// the run in turn, each going on from the one before.
class ObjectRun {
  public:
    ObjectRun(Model& m, uint32_t record, const SimplifyOptions& options, SharedProgress* progress,
              TaskPool* pool)
        : m_(m),
          record_(record),
          options_(options),
          engine_(options.engine_settings()),
          progress_(progress),
          pool_(pool) {}
    ~ObjectRun() { engine_.release_simplification(); }

    // Cleans and sets up the object.
    // A search for --max-deviation sets up the engine on a copy of the cleaned object, whose
    // recorded sequence the object itself is then taken through as far as the search says.
    void prepare(bool contract, bool search) {
        start_ = std::chrono::steady_clock::now();
        faces_as_read_ = m_.valid_face_count;
        contract_ = contract;
        clean_model(m_, pool_);
        faces_after_cleaning_ = m_.valid_face_count;
        work_ = &m_;
        if (search) {
            copy_ = std::make_unique<Model>();
            copy_for_search(m_, *copy_, pool_);
            work_ = copy_.get();
            engine_.record_contractions(&log_);
        }
        try {
            engine_.prepare_simplification(
                *work_, static_cast<double>(options_.pair_selection_tolerance), pool_);
        } catch (const OutOfMemory& e) {
            throw OutOfMemory("object " + std::to_string(record_) + ": " + e.what());
        }
        reported_faces_ = m_.valid_face_count;
        if (search && contract && m_.valid_face_count / 2 >= kWorkerContractions)
            engine_.start_workers(*work_, pool_);
    }

    // Contracts until the object holds no more than its share of `fraction` (or what stops it
    // first); the stats are those of a run to that goal alone.
    void run_to(float fraction, ObjectStats& s) {
        s.record_index = record_;
        s.faces_before = faces_as_read_;
        const int32_t target =
            contract_ ? face_target(fraction, faces_after_cleaning_) : m_.valid_face_count;
        s.target = target;
        if (stop_ == StopReason::TargetReached || !contract_)
            stop_ = contract_ ? StopReason::TargetReached : StopReason::NotSimplified;
        if (contract_ && m_.valid_face_count - target >= kWorkerContractions)
            engine_.start_workers(*work_, pool_);
        contract_to(target);
        // The pass may pause here for the level's file: the workers' threads go back to the
        // pool meanwhile.
        engine_.stop_workers(*work_);
        s.stop = stop_;
        s.faces_after = m_.valid_face_count;
        s.seconds = seconds();
    }

    // The prefix of the contraction sequence with the fewest faces whose distance from the
    // object as read `measure` finds within --max-deviation: the engine goes forward, measured
    // now and then, until a measurement passes the bound (or it stops); the search then
    // measures prefixes between the last two measured, on surfaces made from the recorded
    // sequence; the object itself is taken through the prefix found.
    void run_to_deviation(size_t position, const MeasureFn& measure, ObjectStats& s) {
        const double bound = options_.max_deviation;
        const bool relative = options_.max_deviation_relative;
        s.record_index = record_;
        s.faces_before = faces_as_read_;
        s.stop = StopReason::NotSimplified;
        if (!contract_ || m_.valid_face_count == 0) {
            s.faces_after = s.target = m_.valid_face_count;
            return;
        }
        Model& w = *work_;
        const PrefixSurfaces prefixes(m_);
        sequence_ = {{w.valid_face_count}, {0.0}, bound, relative};
        auto probe = [&](size_t prefix, const SurfaceMesh& surface) {
            ++s.candidates_measured;
            return Probe{prefix, sequence_.faces_after[prefix], measure(position, surface)};
        };
        Probe lo{0, w.valid_face_count, {}};
        std::optional<Probe> hi;
        // Forward until a measurement passes the bound or the engine stops: first to a quarter of
        // the faces, then a little past where the last two measurements expect the bound (at most
        // to a sixteenth of the faces at a time).
        std::optional<Probe> before;
        int32_t floor = w.valid_face_count / 4;
        double scale = std::numeric_limits<double>::infinity();
        for (;;) {
            contract_to(floor, scale);
            const Probe p = probe(log_.size(), surface_of(w, pool_));
            if (!within_bound(p.distance, bound, relative)) {
                hi = p;
                break;
            }
            const bool moved = p.prefix > lo.prefix;
            if (lo.prefix > 0) before = lo;
            lo = p;
            if (!moved || stop_ != StopReason::TargetReached || w.valid_face_count == 0) break;
            floor = lo.faces / 16;
            scale = kAimPast * sequence_.scale_at_bound(&lo, before ? &*before : nullptr);
        }
        engine_.release_simplification();
        copy_.reset();
        if (hi) {
            // After a probe that moved the same side as the one before, the next halves the
            // bracket, so that it closes from both sides.
            int last_side = 0;
            bool bisect = false;
            while (const size_t mid = sequence_.next_prefix(lo, *hi, bisect)) {
                const Probe p = probe(mid, prefixes.at(log_, mid));
                const int side = within_bound(p.distance, bound, relative) ? 1 : 2;
                (side == 1 ? lo : *hi) = p;
                bisect = side == last_side;
                last_side = side;
            }
            if (lo.prefix == 0 && hi->prefix > 1) {
                const Probe p = probe(1, prefixes.at(log_, 1));
                (within_bound(p.distance, bound, relative) ? lo : *hi) = p;
            }
        }
        contract_like_engine(m_, log_, lo.prefix);
        s.faces_after = s.target = m_.valid_face_count;
        s.deviation = lo.distance;
        if (lo.prefix == 0) {
            s.first_contraction = hi->distance;  // the object stays as it is
        } else {
            s.stop = hi || stop_ == StopReason::TargetReached ? StopReason::DeviationBound : stop_;
        }
        s.seconds = seconds();
    }

  private:
    // Contracts the model the engine works on until it holds no more than `target` faces, or
    // for a search its error's scale passes `scale`, or what stops the object first sets stop_.
    void contract_to(int32_t target, double scale = std::numeric_limits<double>::infinity()) {
        Model& w = *work_;
        const double tolerance = static_cast<double>(options_.max_error_tolerance);
        const bool search = copy_ != nullptr;
        while (stop_ == StopReason::TargetReached) {
            engine_.settle();  // the face count holds every contraction so far
            if (search) {
                note_contraction();
                if (sequence_.scale_after.back() > scale) break;
            }
            if (!(w.valid_face_count > target)) break;
            const double c = engine_.cheapest_cost(w);
            if (engine_.pair_heap().empty()) {
                stop_ = StopReason::NoPairsLeft;
                break;
            }
            if (!(c < tolerance)) {
                stop_ = StopReason::Tolerance;
                break;
            }
            if (!engine_.contract_cheapest_pair(w)) {
                stop_ = StopReason::NoPairsLeft;
                break;
            }
            last_cost_ = c;
            if (progress_ != nullptr && ++contractions_ % kProgressInterval == 0) {
                const int64_t now = progress_->removed += reported_faces_ - w.valid_face_count;
                reported_faces_ = w.valid_face_count;
                progress_->report(now);
            }
        }
        // What is read of the model from here on (the stats, a writer) sees every contraction.
        engine_.finish_contractions();
        if (search) note_contraction();
        if (progress_ != nullptr) {
            const int64_t now = progress_->removed += reported_faces_ - w.valid_face_count;
            reported_faces_ = w.valid_face_count;
            progress_->report(now);
        }
    }

    // The faces and the scale of the error after the last contraction recorded, once.
    void note_contraction() {
        if (sequence_.faces_after.size() > log_.size()) return;
        sequence_.faces_after.push_back(work_->valid_face_count);
        sequence_.scale_after.push_back(
            std::max(sequence_.scale_after.back(), std::sqrt(std::max(last_cost_, 0.0))));
    }

    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    Model& m_;
    const uint32_t record_;
    const SimplifyOptions& options_;
    Engine engine_;
    SharedProgress* progress_;
    TaskPool* pool_;
    std::chrono::steady_clock::time_point start_;
    int32_t faces_as_read_ = 0;
    int32_t faces_after_cleaning_ = -1;
    bool contract_ = true;
    // TargetReached while the object may go on to a smaller goal.
    StopReason stop_ = StopReason::TargetReached;
    int64_t contractions_ = 0;
    int32_t reported_faces_ = 0;
    // The model the engine works on: the object's own, or for a search its copy.
    Model* work_ = nullptr;
    std::unique_ptr<Model> copy_;
    std::vector<Contraction> log_;
    SequenceScale sequence_;  // after each prefix of log_
    double last_cost_ = 0.0;  // of the last contraction
};

}  // namespace

namespace {

// The faithful method's levels of detail: each level simplified from the one before, to the
// share of the object's faces as read that its goal keeps (a count goal is the whole file's at
// every level). Without levels, the method's own pass.
std::vector<ObjectStats> simplify_levels_faithful(Scene& scene, SimplifyOptions& options,
                                                  ProgressFn progress, void* progress_context,
                                                  TaskPool* pool, const ObjectDoneFn& object_done,
                                                  const LevelDoneFn& level_done) {
    if (options.levels.empty() || !level_done)
        return simplify_objects_faithful(scene, options, progress, progress_context, pool,
                                         object_done);
    const std::vector<FaceGoal> goals = options.levels;
    std::vector<int32_t> faces_as_read;
    for (const uint32_t i : picked_objects(scene, options))
        faces_as_read.push_back(scene.models[i].valid_face_count);
    std::vector<ObjectStats> stats;
    double kept_before = 1.0;  // of the faces as read, by the level before
    for (size_t level = 0; level < goals.size(); ++level) {
        SimplifyOptions o = options;
        o.levels.clear();
        o.goal_is_count = goals[level].goal_is_count;
        o.goal_count = goals[level].goal_count;
        // A percentage of the faces as read, of which the level before kept `kept_before`.
        const double kept = 1.0 - static_cast<double>(goals[level].removal_fraction);
        o.removal_fraction = static_cast<float>(kept_before > 0.0 ? 1.0 - kept / kept_before : 0.0);
        kept_before = kept;
        std::vector<ObjectStats> now =
            simplify_objects_faithful(scene, o, progress, progress_context, pool, nullptr);
        for (size_t n = 0; n < now.size() && n < faces_as_read.size(); ++n)
            now[n].faces_before = faces_as_read[n];
        stats = std::move(now);
        if (!level_done(level, stats)) break;
    }
    if (object_done)
        for (size_t n = 0; n < stats.size(); ++n) object_done(n, stats[n]);
    return stats;
}

}  // namespace

std::vector<ObjectStats> simplify_objects(Scene& scene, SimplifyOptions& options,
                                          ProgressFn progress, void* progress_context,
                                          TaskPool* pool, const ObjectDoneFn& object_done,
                                          const LevelDoneFn& level_done, const MeasureFn& measure) {
    if (options.method == SimplifyMethod::Faithful)
        return simplify_levels_faithful(scene, options, progress, progress_context, pool,
                                        object_done, level_done);
    const bool search = options.max_deviation >= 0.0 && measure != nullptr;
    // Each level's goal (one without levels); a count goal is shared out in proportion to the
    // whole file, picked objects or not.
    std::vector<FaceGoal> goals = options.levels;
    if (goals.empty())
        goals.push_back({options.removal_fraction, options.goal_is_count, options.goal_count});
    bool contract = true;
    std::vector<float> fractions;
    for (const FaceGoal& g : goals) {
        float fraction = g.removal_fraction;
        if (g.goal_is_count) {
            if (scene.summary.face_total == 0) {
                contract = false;  // no proportion to take: the objects are cleaned only
            } else {
                fraction =
                    static_cast<float>(1.0 - static_cast<double>(g.goal_count) /
                                                 static_cast<double>(scene.summary.face_total));
            }
        }
        fractions.push_back(fraction);
    }
    if (contract || !options.goal_is_count) options.removal_fraction = fractions.back();
    if (search) fractions.resize(1);  // the search finds each object's one result

    // Their stats come back in the order of the picked objects.
    const std::vector<uint32_t> picked = picked_objects(scene, options);

    SharedProgress shared;
    SharedProgress* shared_progress = nullptr;
    if (progress != nullptr) {
        shared.fn = progress;
        shared.context = progress_context;
        if (contract) {
            for (uint32_t i : picked) {
                const int32_t faces = scene.models[i].valid_face_count;
                const int64_t removal = int64_t{faces} - face_target(fractions.back(), faces);
                if (removal > 0) shared.planned += removal;
            }
        }
        shared_progress = &shared;
    }

    // The largest first, so that the longest object is not the last to start.
    std::vector<size_t> by_size(picked.size());
    for (size_t n = 0; n < by_size.size(); ++n) by_size[n] = n;
    std::stable_sort(by_size.begin(), by_size.end(), [&](size_t a, size_t b) {
        return scene.models[picked[a]].face_slots() > scene.models[picked[b]].face_slots();
    });

    // Every object reaches a level before any goes on to the next, which the caller may write
    // in between; an object's engine goes with its last level.
    std::vector<std::unique_ptr<ObjectRun>> runs(picked.size());
    std::vector<ObjectStats> stats(picked.size());
    for (size_t level = 0; level < fractions.size(); ++level) {
        const bool last = level + 1 == fractions.size();
        TaskGroup group(pool);
        for (size_t n : by_size) {
            group.run([&, n] {
                if (level == 0) {
                    runs[n] = std::make_unique<ObjectRun>(scene.models[picked[n]], picked[n],
                                                          options, shared_progress, pool);
                    runs[n]->prepare(contract, search);
                }
                if (search) {
                    runs[n]->run_to_deviation(n, measure, stats[n]);
                } else {
                    runs[n]->run_to(fractions[level], stats[n]);
                }
                if (last) runs[n].reset();
                if (object_done && last) object_done(n, stats[n]);
            });
        }
        group.wait();
        if (level_done && !level_done(level, stats)) break;
    }
    return stats;
}

}  // namespace trivane
