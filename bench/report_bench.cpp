// The cost of --report: the measurement of each object of a model simplified to 1% (as a
// command-line run does) against the object as read, on a pool of the machine's hardware
// threads (the default of --jobs) and on fewer. The read and the simplification are set up
// once, outside the timing; each iteration measures all objects and the whole file.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "error_report.h"
#include "model_io.h"
#include "object_pass.h"
#include "options.h"
#include "surface_distance.h"

namespace trivane::bench {
namespace {

struct Prepared {
    std::vector<SurfaceMesh> first, second;
    int64_t faces = 0;
};

// Read, capture and simplify once per model.
const Prepared* prepared(const std::string& model) {
    static std::map<std::string, std::unique_ptr<Prepared>> cache;
    auto& slot = cache[model];
    if (slot) return slot.get();
    Scene scene;
    if (!read_model_file(model_path(model), scene, nullptr)) return nullptr;
    TaskPool pool(TaskPool::hardware_threads());
    SurfacesAsRead as_read = capture_surfaces(scene, &pool);
    SimplifyOptions options;
    options.command_line_mode = true;
    options.goal_is_count = false;
    options.removal_fraction = 0.99f;
    const std::vector<ObjectStats> stats =
        simplify_objects(scene, options, nullptr, nullptr, &pool);
    auto p = std::make_unique<Prepared>();
    for (const ObjectStats& s : stats) {
        p->first.push_back(std::move(as_read.objects[s.record_index]));
        p->second.push_back(surface_of(scene.models[s.record_index]));
        p->faces += s.faces_before;
    }
    slot = std::move(p);
    return slot.get();
}

void BM_Report(benchmark::State& state, std::string model) {
    if (!surface_distance_available()) {
        state.SkipWithError("built without the spatial library");
        return;
    }
    if (!model_available(model)) {
        state.SkipWithError("model not found");
        return;
    }
    const Prepared* p = prepared(model);
    if (p == nullptr) {
        state.SkipWithError("model unreadable");
        return;
    }
    const int threads =
        state.range(0) > 0 ? static_cast<int>(state.range(0)) : TaskPool::hardware_threads();
    TaskPool pool(threads);
    int64_t samples = 0;
    for (auto _ : state) {
        DistanceReport r = measure_surface_distances(p->first, p->second, &pool);
        samples = 2 * r.whole.samples;
        benchmark::DoNotOptimize(r.whole.rms);
    }
    state.counters["threads"] = threads;
    state.counters["input_faces"] = static_cast<double>(p->faces);
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["samples_per_s"] = benchmark::Counter(
        static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
}

const bool registered = [] {
    for (const char* model : {"scene-1m.fhv", "armadillo.fhv", "bunny-69k.fhv"}) {
        benchmark::RegisterBenchmark((std::string("Report/") + model + "/1%").c_str(), BM_Report,
                                     model)
            ->Arg(0)  // the machine's hardware threads
            ->Arg(4)
            ->Arg(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
    }
    return true;
}();

}  // namespace
}  // namespace trivane::bench

BENCHMARK_MAIN();
