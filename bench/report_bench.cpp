// The cost of --report: the measurement of each object of a model simplified to 1% (as a
// command-line run does) against the object as read, on a pool of the machine's hardware
// threads (the default of --jobs) and on fewer. The read and the simplification are set up
// once, outside the timing; each iteration measures all objects and the whole file, or (the
// "AfterPass" rows) all of that but the input side, which a run makes ready beside its pass.
// The "Attributes" rows measure the same with texture coordinates and normals on both sides,
// as a result that keeps them has: what comparing them adds.
#include <benchmark/benchmark.h>

#include <cmath>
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
    std::vector<SurfaceMesh> first_attributed, second_attributed;
    int64_t faces = 0;
};

// The surface with a row per vertex: texture coordinates of a projection along z and the
// normals of the vertices (their faces' normals summed), as a textured asset has them.
SurfaceMesh with_attributes(SurfaceMesh m) {
    SurfaceAttribute uv{attribute_key(AttributeKind::TexCoord, 0), AttributeMetric::Distance, 2};
    SurfaceAttribute normal{attribute_key(AttributeKind::Normal, 0), AttributeMetric::Angle, 3};
    normal.values.assign(m.positions.size(), 0.0f);
    for (size_t t = 0; t < m.triangle_count(); ++t) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = &m.positions[3 * size_t{m.triangles[3 * t + k]}];
        const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                normal.values[3 * size_t{m.triangles[3 * t + k]} + i] += n[i];
    }
    for (size_t v = 0; v < m.vertex_count(); ++v)
        uv.values.insert(uv.values.end(), {m.positions[3 * v], m.positions[3 * v + 1]});
    m.corner_rows = m.triangles;
    m.attributes = {normal, uv};
    return m;
}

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
        p->first_attributed.push_back(with_attributes(p->first.back()));
        p->second_attributed.push_back(with_attributes(p->second.back()));
        p->faces += s.faces_before;
    }
    slot = std::move(p);
    return slot.get();
}

// The model's surfaces, or null with the reason given to the benchmark.
const Prepared* surfaces_for(benchmark::State& state, const std::string& model) {
    if (!surface_distance_available()) {
        state.SkipWithError("built without the spatial library");
        return nullptr;
    }
    if (!model_available(model)) {
        state.SkipWithError("model not found");
        return nullptr;
    }
    const Prepared* p = prepared(model);
    if (p == nullptr) state.SkipWithError("model unreadable");
    return p;
}

void count(benchmark::State& state, const Prepared& p, int threads, int64_t samples) {
    state.counters["threads"] = threads;
    state.counters["input_faces"] = static_cast<double>(p.faces);
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["samples_per_s"] = benchmark::Counter(
        static_cast<double>(samples), benchmark::Counter::kIsIterationInvariantRate);
}

int threads_of(const benchmark::State& state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : TaskPool::hardware_threads();
}

// The whole measurement, both sides.
void report(benchmark::State& state, const std::string& model, bool attributes) {
    const Prepared* p = surfaces_for(state, model);
    if (p == nullptr) return;
    const int threads = threads_of(state);
    TaskPool pool(threads);
    int64_t samples = 0;
    for (auto _ : state) {
        DistanceReport r =
            attributes ? measure_surface_distances(p->first_attributed, p->second_attributed, &pool)
                       : measure_surface_distances(p->first, p->second, &pool);
        samples = 2 * r.whole.samples;
        benchmark::DoNotOptimize(r.whole.rms);
    }
    count(state, *p, threads, samples);
}

void BM_Report(benchmark::State& state, std::string model) {
    report(state, model, false);
}

void BM_ReportAttributes(benchmark::State& state, std::string model) {
    report(state, model, true);
}

// All of it but the input side, which a run makes ready beside its pass (a run also measures
// the points on each object's result as soon as the pass is done with it, which is not
// shown here).
void BM_ReportAfterPass(benchmark::State& state, std::string model) {
    const Prepared* p = surfaces_for(state, model);
    if (p == nullptr) return;
    const int threads = threads_of(state);
    TaskPool pool(threads);
    const PreparedSurfaces first = prepare_surfaces(p->first, &pool);
    std::vector<size_t> first_of(p->first.size());
    for (size_t i = 0; i < first_of.size(); ++i) first_of[i] = i;
    int64_t samples = 0;
    for (auto _ : state) {
        DistanceReport r = measure_surface_distances(first, first_of, p->second, &pool);
        samples = 2 * r.whole.samples;
        benchmark::DoNotOptimize(r.whole.rms);
    }
    count(state, *p, threads, samples);
}

const bool registered = [] {
    using Fn = void (*)(benchmark::State&, std::string);
    const std::pair<const char*, Fn> kinds[] = {{"Report/", BM_Report},
                                                {"ReportAttributes/", BM_ReportAttributes},
                                                {"ReportAfterPass/", BM_ReportAfterPass}};
    for (const char* model : {"scene-1m.fhv", "armadillo.fhv", "bunny-69k.fhv"}) {
        for (const auto& [name, fn] : kinds) {
            benchmark::RegisterBenchmark((std::string(name) + model + "/1%").c_str(), fn, model)
                ->Arg(0)  // the machine's hardware threads
                ->Arg(4)
                ->Arg(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
        }
    }
    return true;
}();

}  // namespace
}  // namespace trivane::bench

BENCHMARK_MAIN();
