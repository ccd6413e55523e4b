// Trivane against meshoptimizer's simplifier on the same meshes, to the same face targets.
//
// Trivane runs end to end as a run does (read, simplify, write, on the threads of --jobs) and
// its simplification is also timed on its own; meshoptimizer's meshopt_simplify is timed
// alone, on the same objects cleaned the same way, with the same targets (target error 1e9, so
// the count binds). Every measurement runs in a forked child, so that its peak resident memory
// is its own (the kernel's ru_maxrss of that child; it includes the few megabytes of the
// benchmark process). Reported per case: the median time over the repetitions and, as
// counters, the ratios to meshoptimizer, input faces per second and peak memory per input face.
//
// Cases: scene-1m at the default threads and at one, armadillo at both, and a generated torus
// of 1,000,000 faces in one object at both; all to 1% of the faces. Further models at 50%, 10%
// and 1% run with --benchmark_filter=All/; the cost of the quality penalty (armadillo to 1%,
// with it over without it) with --benchmark_filter=Quality/; the table's cases with the faithful
// method with --benchmark_filter=Faithful/.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cleaning.h"
#include "large_blocks.h"
#include "model_io.h"
#include "object_pass.h"
#include "options.h"
#include "platform.h"
#include "tasks.h"

#ifdef TRIVANE_HAVE_MESHOPTIMIZER
#include <meshoptimizer.h>
#endif

namespace trivane::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct ChildResult {
    double read_s = 0;
    double simplify_s = 0;
    double write_s = 0;
    int64_t faces_in = 0;
    int64_t faces_out = 0;
    int ok = 0;
};

struct Measured {
    ChildResult r;
    uint64_t peak_rss = 0;
};

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs `work` in a child process; false when the child failed.
template <class Work>
bool run_in_child(Work work, Measured& out) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        ChildResult r = work();
        const ssize_t n = write(fds[1], &r, sizeof r);
        _exit(n == static_cast<ssize_t>(sizeof r) && r.ok ? 0 : 1);
    }
    close(fds[1]);
    ChildResult r;
    const ssize_t n = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    if (n != static_cast<ssize_t>(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    out.r = r;
    out.peak_rss = static_cast<uint64_t>(usage.ru_maxrss) * 1024u;
    return true;
}

int64_t live_faces(const Scene& s) {
    int64_t n = 0;
    for (uint32_t i = 0; i < s.object_count; ++i) n += s.models[i].valid_face_count;
    return n;
}

// A torus of n x m quads, two triangles each, in one object, written as a model file once.
std::string torus_path() {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "trivane_bench_torus_1m.fhv";
    if (std::filesystem::exists(path)) return path.string();
    constexpr int n = 1000, m = 500;
    Scene scene;
    scene.object_count = scene.summary.object_count = 1;
    scene.objects.resize(1);
    scene.objects[0].set_flags(2);
    scene.object_order = {0};
    scene.models = std::make_unique<Model[]>(1);
    Model& model = scene.models[0];
    model.reserve(n * m, 2 * n * m);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            const double u = 2 * pi * i / n, v = 2 * pi * j / m;
            // Positions as the file holds them (float32), so that reading gives them back.
            model.add_vertex(Vec3(static_cast<float>((1 + 0.3 * std::cos(v)) * std::cos(u)),
                                  static_cast<float>((1 + 0.3 * std::cos(v)) * std::sin(u)),
                                  static_cast<float>(0.3 * std::sin(v))),
                             0, 0);
        }
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) {
            const int a = i * m + j, b = ((i + 1) % n) * m + j;
            const int c = ((i + 1) % n) * m + (j + 1) % m, d = i * m + (j + 1) % m;
            model.add_face(a, b, c, 0, 0);
            model.add_face(a, c, d, 0, 0);
        }
    }
    model.bounds.finish();
    const std::string temp = path.string() + ".part";
    if (!write_model_file(temp, scene)) return {};
    std::filesystem::rename(temp, path);
    return path.string();
}

std::string bench_model_path(const std::string& name) {
    return name == "torus-1m" ? torus_path() : model_path(name + ".fhv");
}

bool bench_model_available(const std::string& name) {
    return name == "torus-1m" || model_available(name + ".fhv");
}

int threads_for(int jobs) {
    return jobs > 0 ? jobs : TaskPool::hardware_threads();
}

ChildResult trivane_end_to_end(const std::string& path, float removal, int jobs,
                               bool quality = false,
                               SimplifyMethod method = SimplifyMethod::Automatic) {
    set_large_block_advice(platform::advise_large_pages);
    ChildResult r;
    const std::string out_path = (std::filesystem::temp_directory_path() /
                                  ("trivane_bench_" + std::to_string(getpid()) + ".fhv"))
                                     .string();
    TaskPool pool(threads_for(jobs));
    const LargeBlockPrefault prefault(&pool);
    auto t = Clock::now();
    Scene scene;
    std::string err;
    if (!read_model_file(path, scene, &err, &pool)) return r;
    r.read_s = seconds_since(t);
    r.faces_in = live_faces(scene);

    SimplifyOptions options;
    options.command_line_mode = true;
    options.goal_is_count = false;
    options.removal_fraction = removal;
    options.preserve_mesh_quality = quality;
    options.method = method;
    t = Clock::now();
    simplify_objects(scene, options, nullptr, nullptr, &pool);
    r.simplify_s = seconds_since(t);
    r.faces_out = live_faces(scene);

    t = Clock::now();
    const bool written = write_model_file(out_path, scene, &err, &pool);
    r.write_s = seconds_since(t);
    std::filesystem::remove(out_path);
    r.ok = written ? 1 : 0;
    return r;
}

#ifdef TRIVANE_HAVE_MESHOPTIMIZER
// The same objects, cleaned the same way, each simplified to the same target.
ChildResult meshopt_simplify_only(const std::string& path, float removal) {
    ChildResult r;
    Scene scene;
    if (!read_model_file(path, scene, nullptr)) return r;
    r.faces_in = live_faces(scene);
    struct Object {
        std::vector<float> positions;
        std::vector<unsigned> indices;
        std::vector<unsigned> out;
        size_t target_indices;
    };
    std::vector<Object> objects(scene.object_count);
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        Model& m = scene.models[i];
        clean_model(m);
        Object& o = objects[i];
        std::vector<unsigned> slot(static_cast<size_t>(m.vertex_slots()), 0);
        for (VertexId v = 0; v < m.vertex_slots(); ++v) {
            if (!m.vertex_alive(v)) continue;
            slot[static_cast<size_t>(v)] = static_cast<unsigned>(o.positions.size() / 3);
            o.positions.push_back(static_cast<float>(m.position(v).x));
            o.positions.push_back(static_cast<float>(m.position(v).y));
            o.positions.push_back(static_cast<float>(m.position(v).z));
        }
        for (FaceId f = 0; f < m.face_slots(); ++f) {
            if (!m.face_alive(f)) continue;
            for (int k = 0; k < 3; ++k)
                o.indices.push_back(slot[static_cast<size_t>(m.vertex(f, k))]);
        }
        o.out.resize(o.indices.size());
        o.target_indices = 3 * static_cast<size_t>(face_target(removal, m.valid_face_count));
    }
    const auto t = Clock::now();
    for (Object& o : objects) {
        if (o.indices.empty()) continue;
        const size_t n = meshopt_simplify(o.out.data(), o.indices.data(), o.indices.size(),
                                          o.positions.data(), o.positions.size() / 3,
                                          3 * sizeof(float), o.target_indices, 1e9f, 0, nullptr);
        r.faces_out += static_cast<int64_t>(n / 3);
    }
    r.simplify_s = seconds_since(t);
    r.ok = 1;
    return r;
}
#endif

// One repetition: Trivane end to end, then meshoptimizer, each in a child; the iteration time
// is Trivane's end to end.
void BM_Simplify(benchmark::State& state, std::string name, float removal, int jobs,
                 SimplifyMethod method) {
    if (!bench_model_available(name)) {
        state.SkipWithError("model not found");
        return;
    }
    const std::string path = bench_model_path(name);
    if (path.empty()) {
        state.SkipWithError("cannot make the model");
        return;
    }
    Measured m;
#ifdef TRIVANE_HAVE_MESHOPTIMIZER
    Measured mo;
#endif
    for (auto _ : state) {
        if (!run_in_child([&] { return trivane_end_to_end(path, removal, jobs, false, method); },
                          m)) {
            state.SkipWithError("run failed");
            return;
        }
        const double total = m.r.read_s + m.r.simplify_s + m.r.write_s;
        state.SetIterationTime(total);
#ifdef TRIVANE_HAVE_MESHOPTIMIZER
        if (run_in_child([&] { return meshopt_simplify_only(path, removal); }, mo)) {
            state.counters["meshopt_s"] = mo.r.simplify_s;
            state.counters["x_meshopt"] = total / mo.r.simplify_s;
            state.counters["x_meshopt_simplify_only"] = m.r.simplify_s / mo.r.simplify_s;
        }
#endif
        state.counters["read_s"] = m.r.read_s;
        state.counters["simplify_s"] = m.r.simplify_s;
        state.counters["write_s"] = m.r.write_s;
        state.counters["threads"] = threads_for(jobs);
        state.counters["faces_in"] = static_cast<double>(m.r.faces_in);
        state.counters["faces_out"] = static_cast<double>(m.r.faces_out);
        state.counters["in_faces_per_s"] = static_cast<double>(m.r.faces_in) / total;
        state.counters["peak_rss_MB"] = static_cast<double>(m.peak_rss) / (1024.0 * 1024.0);
        state.counters["peak_B_per_face"] =
            static_cast<double>(m.peak_rss) / static_cast<double>(m.r.faces_in);
    }
}

// One repetition: Trivane end to end with the quality penalty, then without it, each in a
// child; the iteration time is the run with it.
void BM_QualityPenalty(benchmark::State& state, std::string name, float removal, int jobs) {
    if (!bench_model_available(name)) {
        state.SkipWithError("model not found");
        return;
    }
    const std::string path = bench_model_path(name);
    Measured with;
    Measured without;
    for (auto _ : state) {
        if (!run_in_child([&] { return trivane_end_to_end(path, removal, jobs, true); }, with) ||
            !run_in_child([&] { return trivane_end_to_end(path, removal, jobs); }, without)) {
            state.SkipWithError("run failed");
            return;
        }
        const double total = with.r.read_s + with.r.simplify_s + with.r.write_s;
        const double plain = without.r.read_s + without.r.simplify_s + without.r.write_s;
        state.SetIterationTime(total);
        state.counters["without_s"] = plain;
        state.counters["x_without"] = total / plain;
        state.counters["x_without_simplify_only"] = with.r.simplify_s / without.r.simplify_s;
        state.counters["threads"] = threads_for(jobs);
        state.counters["peak_B_per_face"] =
            static_cast<double>(with.peak_rss) / static_cast<double>(with.r.faces_in);
    }
}

template <class Fn, class... More>
void add_case(Fn fn, const std::string& label, const std::string& name, float removal, int jobs,
              int repetitions, More... more) {
    benchmark::RegisterBenchmark(label.c_str(), fn, name, removal, jobs, more...)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ComputeStatistics("min", [](const std::vector<double>& v) {
            double m = v.empty() ? 0.0 : v[0];
            for (double x : v) m = x < m ? x : m;
            return m;
        });
}

void add(const std::string& label, const std::string& name, float removal, int jobs,
         int repetitions, SimplifyMethod method = SimplifyMethod::Automatic) {
    add_case(BM_Simplify, label, name, removal, jobs, repetitions, method);
}

const bool registered = [] {
    // The cases of the performance table, five repetitions each (report the medians).
    for (const char* name : {"scene-1m", "armadillo", "torus-1m"}) {
        add(std::string("Table/") + name + "/1%/jobs:default", name, 0.99f, 0, 5);
        add(std::string("Table/") + name + "/1%/jobs:1", name, 0.99f, 1, 5);
    }
    // The same cases with the faithful method.
    for (const char* name : {"scene-1m", "armadillo", "torus-1m"}) {
        add(std::string("Faithful/") + name + "/1%/jobs:default", name, 0.99f, 0, 5,
            SimplifyMethod::Faithful);
        add(std::string("Faithful/") + name + "/1%/jobs:1", name, 0.99f, 1, 5,
            SimplifyMethod::Faithful);
    }
    // What the quality penalty costs: the same run with it over without it.
    for (const int jobs : {0, 1}) {
        add_case(BM_QualityPenalty,
                 std::string("Quality/armadillo/1%/jobs:") + (jobs == 0 ? "default" : "1"),
                 "armadillo", 0.99f, jobs, 7);
    }
    // More models and levels, once each.
    const char* models[] = {"f18", "igea", "ogre", "horse", "bunny-69k", "fandisk", "cow"};
    const struct {
        const char* name;
        float removal;
    } levels[] = {{"50%", 0.5f}, {"10%", 0.9f}, {"1%", 0.99f}};
    for (const char* model : models)
        for (const auto& level : levels)
            add(std::string("All/") + model + "/" + level.name, model, level.removal, 0, 1);
    return true;
}();

}  // namespace
}  // namespace trivane::bench

BENCHMARK_MAIN();
