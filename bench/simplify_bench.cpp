// The whole object pass on the real models, end to end: read, simplify every object (as a
// command-line run does), write. Each measurement runs in a forked child so that its peak
// resident memory is its own (the kernel's ru_maxrss of that child, which also counts the few
// megabytes the benchmark process itself holds); the child reports its phase times through a
// pipe. Where meshoptimizer is installed, its simplifier runs on the same meshes with the same
// face targets (target error 1e9, so the count binds), also in a child, timing the
// simplification alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "model_io.h"
#include "object_pass.h"
#include "options.h"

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

ChildResult trivane_end_to_end(const std::string& model, float removal) {
    ChildResult r;
    const std::string out_path = (std::filesystem::temp_directory_path() /
                                  ("trivane_bench_" + std::to_string(getpid()) + ".fhv"))
                                     .string();
    auto t = Clock::now();
    Scene scene;
    std::string err;
    if (!read_model_file(model_path(model), scene, &err)) return r;
    r.read_s = seconds_since(t);
    r.faces_in = live_faces(scene);

    SimplifyOptions options;
    options.command_line_mode = true;
    options.goal_is_count = false;
    options.removal_fraction = removal;
    t = Clock::now();
    simplify_objects(scene, options);
    r.simplify_s = seconds_since(t);
    r.faces_out = live_faces(scene);

    t = Clock::now();
    const bool written = write_model_file(out_path, scene, &err);
    r.write_s = seconds_since(t);
    std::filesystem::remove(out_path);
    r.ok = written ? 1 : 0;
    return r;
}

#ifdef TRIVANE_HAVE_MESHOPTIMIZER
// The same objects, cleaned the same way, each simplified to the same target.
ChildResult meshopt_simplify_only(const std::string& model, float removal) {
    ChildResult r;
    Scene scene;
    if (!read_model_file(model_path(model), scene, nullptr)) return r;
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
            const Vec3& p = m.position(v);
            o.positions.push_back(static_cast<float>(p.x));
            o.positions.push_back(static_cast<float>(p.y));
            o.positions.push_back(static_cast<float>(p.z));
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

void report(benchmark::State& state, const Measured& m, double seconds) {
    state.counters["faces_in"] = static_cast<double>(m.r.faces_in);
    state.counters["faces_out"] = static_cast<double>(m.r.faces_out);
    state.counters["in_faces_per_s"] = static_cast<double>(m.r.faces_in) / seconds;
    state.counters["peak_rss_MB"] = static_cast<double>(m.peak_rss) / (1024.0 * 1024.0);
    state.counters["peak_rss_B_per_face"] =
        static_cast<double>(m.peak_rss) / static_cast<double>(m.r.faces_in);
}

void BM_Trivane(benchmark::State& state, std::string model, float removal) {
    if (!model_available(model)) {
        state.SkipWithError("model not found");
        return;
    }
    Measured m;
    for (auto _ : state) {
        if (!run_in_child([&] { return trivane_end_to_end(model, removal); }, m)) {
            state.SkipWithError("run failed");
            return;
        }
        state.SetIterationTime(m.r.read_s + m.r.simplify_s + m.r.write_s);
    }
    const double total = m.r.read_s + m.r.simplify_s + m.r.write_s;
    report(state, m, total);
    state.counters["read_s"] = m.r.read_s;
    state.counters["simplify_s"] = m.r.simplify_s;
    state.counters["write_s"] = m.r.write_s;
#ifdef TRIVANE_HAVE_MESHOPTIMIZER
    Measured mo;
    if (run_in_child([&] { return meshopt_simplify_only(model, removal); }, mo)) {
        state.counters["meshopt_s"] = mo.r.simplify_s;
        state.counters["x_meshopt"] = total / mo.r.simplify_s;
    }
#endif
}

const bool registered = [] {
    const char* models[] = {"scene-1m.fhv", "armadillo.fhv", "f18.fhv",     "igea.fhv", "ogre.fhv",
                            "horse.fhv",    "bunny-69k.fhv", "fandisk.fhv", "cow.fhv"};
    const struct {
        const char* name;
        float removal;
    } levels[] = {{"50%", 0.5f}, {"10%", 0.9f}, {"1%", 0.99f}};
    for (const char* model : models) {
        for (const auto& level : levels) {
            const std::string suffix = std::string(model) + "/" + level.name;
            benchmark::RegisterBenchmark(("Trivane/" + suffix).c_str(), BM_Trivane, model,
                                         level.removal)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    return true;
}();

}  // namespace
}  // namespace trivane::bench

BENCHMARK_MAIN();
