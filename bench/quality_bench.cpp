// Trivane's results against the peers' on the same meshes and the same face targets: the error
// of each result and what it breaks.
//
// Cases: every model file of the models folder at 50%, 10% and 1% of its faces. Each object is
// a mesh of its own with the target that Trivane's goal gives it: (1 - removal) times its faces
// after Trivane's cleaning, truncated.
//
// Contenders: the rows of contenders(). Trivane runs through the program's own path (the model
// file read into a Scene, simplify_objects with the row's SimplifyOptions on the hardware
// threads, the live faces of the result); a new setting of Trivane's is one more row. The
// peers get each object as Trivane's cleaning leaves it, as plain arrays, with the same target,
// and run on one thread.
//
// Every run is a process of its own, so that its peak resident memory is its own: this
// program started again as a worker (--quality-worker), or node for the npm package. A Trivane
// worker reads the model file; a peer's worker reads the cleaned objects from a temporary mesh
// file (the format the npm runner's header describes). Each writes its results in the same
// format, with its time (that of simplify_objects for Trivane, of the peer's own calls for a
// peer) and its memory's high-water mark once the work is done (the kernel's VmHWM: the
// rusage figure of a process started from this one would count what this one held). Reported
// is that mark beyond the same process's when it is given nothing to do.
//
// Per run, measured in this process: the symmetric Hausdorff and RMS distances of the whole
// file's result from the file as read, as --report measures them (relative to the diagonal of
// the objects' box), and the non-manifold edges, folds and slivers that the result has and its
// input did not (compare_defects, object by object). After the runs a summary in the form of
// the README's tables is printed; --quality_markdown=PATH writes it with the per-case tables.
//
// Run it all (about seven minutes on 15 threads; the npm row needs the target
// quality_bench_npm built first), or single models, for example:
//   build-tests/bench/quality_bench --quality_markdown=quality.md
//   build-tests/bench/quality_bench --benchmark_filter='Quality/fandisk/'
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cleaning.h"
#include "error_report.h"
#include "large_blocks.h"
#include "mesh_formats.h"
#include "object_pass.h"
#include "options.h"
#include "peers.h"
#include "platform.h"
#include "surface_defects.h"
#include "surface_distance.h"
#include "tasks.h"

extern char** environ;

namespace trivane::bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// ---- Contenders

enum class Runner { Trivane, Meshopt, MeshoptNpm, CgalFiltered, CgalPlane, Vtk };

struct Contender {
    std::string id;     // the benchmark name's last part and the worker's argument
    std::string label;  // the summary's row
    Runner runner;
    SimplifyOptions options;  // Trivane's settings; the case sets the goal
};

// The rows, in the order they run in each case. Another setting of Trivane's is one more row
// of kind Trivane with its SimplifyOptions (the case sets the goal). The peers not built here
// are left out (the configure step says which).
const std::vector<Contender>& contenders() {
    static const std::vector<Contender> rows = [] {
        std::vector<Contender> r;
        SimplifyOptions classic;
        r.push_back({"trivane", "Trivane default", Runner::Trivane, classic});
        SimplifyOptions quality = classic;
        quality.preserve_mesh_quality = true;
        r.push_back({"trivane-quality", "Trivane `--preserve-quality`", Runner::Trivane, quality});
        SimplifyOptions faithful = classic;
        faithful.method = SimplifyMethod::Faithful;
        r.push_back({"trivane-faithful", "Trivane `--method faithful`", Runner::Trivane, faithful});
#ifdef TRIVANE_HAVE_CGAL
        r.push_back({"cgal-plane-normal-filter",
                     "CGAL Garland–Heckbert plane + bounded normal change",
                     Runner::CgalFiltered,
                     {}});
        r.push_back(
            {"cgal-plane", "CGAL Garland–Heckbert plane, no filter", Runner::CgalPlane, {}});
#endif
#ifdef TRIVANE_HAVE_VTK
        r.push_back({"vtk", "VTK `vtkQuadricDecimation`", Runner::Vtk, {}});
#endif
#ifdef TRIVANE_MESHOPT_NPM_DIR
        r.push_back({"meshopt-npm",
                     "meshoptimizer `simplifyWithUpdate` (npm " +
                         std::string(TRIVANE_MESHOPT_NPM_VERSION) + ")",
                     Runner::MeshoptNpm,
                     {}});
#endif
#ifdef TRIVANE_HAVE_MESHOPTIMIZER
        r.push_back({"meshopt",
                     "meshoptimizer `meshopt_simplify` " + meshopt_version(),
                     Runner::Meshopt,
                     {}});
#endif
        return r;
    }();
    return rows;
}

const Contender* find_contender(const std::string& id) {
    return find_row(contenders(), id);
}

// ---- Mesh files between this process and its workers (little-endian, as the runner reads)

constexpr uint32_t kMeshFileMagic = 0x314d5154;  // "TQM1"

struct MeshFile {
    std::vector<SurfaceMesh> meshes;
    std::vector<int64_t> targets;  // triangles, per mesh
    double seconds = 0.0;
    double peak = 0.0;  // resident bytes of the process that wrote it, at its height
};

bool save_meshes(const std::string& path, const MeshFile& f) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto put = [&](const void* p, size_t n) { out.write(static_cast<const char*>(p), n); };
    const uint32_t head[2] = {kMeshFileMagic, static_cast<uint32_t>(f.meshes.size())};
    put(head, sizeof head);
    put(&f.seconds, sizeof f.seconds);
    put(&f.peak, sizeof f.peak);
    for (size_t i = 0; i < f.meshes.size(); ++i) {
        const SurfaceMesh& m = f.meshes[i];
        const uint32_t counts[3] = {static_cast<uint32_t>(m.vertex_count()),
                                    static_cast<uint32_t>(m.triangle_count()),
                                    static_cast<uint32_t>(i < f.targets.size() ? f.targets[i] : 0)};
        put(counts, sizeof counts);
        put(m.positions.data(), 4 * m.positions.size());
        put(m.triangles.data(), 4 * m.triangles.size());
    }
    out.close();
    return !out.fail();
}

bool load_meshes(const std::string& path, MeshFile& f, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    auto get = [&](void* p, size_t n) {
        return static_cast<bool>(in.read(static_cast<char*>(p), static_cast<std::streamsize>(n)));
    };
    uint32_t head[2];
    if (!get(head, sizeof head) || head[0] != kMeshFileMagic || !get(&f.seconds, 8) ||
        !get(&f.peak, 8)) {
        error = path + ": not a mesh file";
        return false;
    }
    f.meshes.resize(head[1]);
    f.targets.resize(head[1]);
    for (uint32_t i = 0; i < head[1]; ++i) {
        uint32_t counts[3];
        if (!get(counts, sizeof counts)) break;
        SurfaceMesh& m = f.meshes[i];
        m.positions.resize(3 * size_t{counts[0]});
        m.triangles.resize(3 * size_t{counts[1]});
        f.targets[i] = counts[2];
        if (!get(m.positions.data(), 4 * m.positions.size()) ||
            !get(m.triangles.data(), 4 * m.triangles.size()))
            break;
        for (uint32_t v : m.triangles) {
            if (v >= counts[0]) {
                error = path + ": a corner past the last vertex";
                return false;
            }
        }
        if (i + 1 == head[1]) return true;
    }
    if (head[1] == 0) return true;
    error = path + ": cut short";
    return false;
}

// The surface with only the vertices its triangles use, in their order.
SurfaceMesh compact(const SurfaceMesh& s) {
    std::vector<uint32_t> index(s.vertex_count(), UINT32_MAX);
    SurfaceMesh out;
    out.triangles.reserve(s.triangles.size());
    for (uint32_t v : s.triangles) {
        if (index[v] == UINT32_MAX) {
            index[v] = static_cast<uint32_t>(out.vertex_count());
            out.positions.insert(out.positions.end(), &s.positions[3 * size_t{v}],
                                 &s.positions[3 * size_t{v}] + 3);
        }
        out.triangles.push_back(index[v]);
    }
    return out;
}

// ---- Workers: one run in a process of its own

int trivane_worker(const Contender& c, float removal, const std::string& model,
                   const std::string& out_path) {
    set_large_block_advice(platform::advise_large_pages);
    TaskPool pool(TaskPool::hardware_threads());
    const LargeBlockPrefault prefault(&pool);
    Scene scene;
    std::vector<std::string> notes;
    std::string error;
    if (!read_mesh_file(model, scene, &notes, &error, &pool)) {
        std::fprintf(stderr, "quality_bench: %s: %s\n", model.c_str(), error.c_str());
        return 1;
    }
    SimplifyOptions options = c.options;
    options.command_line_mode = true;
    options.goal_is_count = false;
    options.removal_fraction = removal;
    options.memory_budget = platform::memory_available_bytes();
    const auto start = Clock::now();
    simplify_objects(scene, options, nullptr, nullptr, &pool);
    MeshFile out;
    out.seconds = seconds_since(start);
    out.peak = static_cast<double>(resident_high_water_bytes());
    for (uint32_t r = 0; r < scene.object_count; ++r)
        out.meshes.push_back(surface_of(scene.models[r], &pool));
    return save_meshes(out_path, out) ? 0 : 1;
}

int peer_worker(const Contender& c, const std::string& in_path, const std::string& out_path) {
    MeshFile in;
    std::string error;
    if (!load_meshes(in_path, in, error)) {
        std::fprintf(stderr, "quality_bench: %s\n", error.c_str());
        return 1;
    }
    MeshFile out;
    for (size_t i = 0; i < in.meshes.size(); ++i) {
        const SurfaceMesh& mesh = in.meshes[i];
        if (mesh.triangles.empty()) {
            out.meshes.emplace_back();
            continue;
        }
        PeerResult r;
        switch (c.runner) {
#ifdef TRIVANE_HAVE_MESHOPTIMIZER
            case Runner::Meshopt:
                r = meshopt_simplify_mesh(mesh, in.targets[i]);
                break;
#endif
#ifdef TRIVANE_HAVE_CGAL
            case Runner::CgalFiltered:
            case Runner::CgalPlane:
                r = cgal_edge_collapse(mesh, in.targets[i], c.runner == Runner::CgalFiltered);
                break;
#endif
#ifdef TRIVANE_HAVE_VTK
            case Runner::Vtk:
                r = vtk_quadric_decimation(mesh, in.targets[i]);
                break;
#endif
            default:
                r.error = "no such peer in this build";
        }
        if (!r.error.empty()) {
            std::fprintf(stderr, "quality_bench: %s: %s\n", c.id.c_str(), r.error.c_str());
            return 1;
        }
        out.seconds += r.seconds;
        out.meshes.push_back(std::move(r.mesh));
    }
    out.peak = static_cast<double>(resident_high_water_bytes());
    return save_meshes(out_path, out) ? 0 : 1;
}

// argv: --quality-worker CONTENDER REMOVAL INPUT OUTPUT, or --quality-worker --idle OUTPUT,
// which writes no meshes at once: its peak memory is what a worker holds before any work.
int worker_main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[2], "--idle") == 0) {
        MeshFile out;
        out.peak = static_cast<double>(resident_high_water_bytes());
        return save_meshes(argv[3], out) ? 0 : 1;
    }
    if (argc != 6) return 2;
    const Contender* c = find_contender(argv[2]);
    if (c == nullptr) return 2;
    const float removal = std::strtof(argv[3], nullptr);
    return c->runner == Runner::Trivane ? trivane_worker(*c, removal, argv[4], argv[5])
                                        : peer_worker(*c, argv[4], argv[5]);
}

// Starts `args` and waits for it; false with the reason when it did not end well.
bool run_process(const std::vector<std::string>& args, std::string& error) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    pid_t pid = 0;
    if (const int e = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ)) {
        error = "cannot start " + args[0] + ": " + std::strerror(e);
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        error = "lost the run's process";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = WIFEXITED(status)
                    ? "the run ended with status " + std::to_string(WEXITSTATUS(status))
                    : "the run ended by signal " + std::to_string(WTERMSIG(status));
        return false;
    }
    return true;
}

// This program, as it runs even if its file has been replaced since (by a rebuild).
constexpr const char* kSelf = "/proc/self/exe";

std::string temp_path(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("trivane_quality_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// Runs `args`, whose last argument is the mesh file it writes, and reads that file.
bool run_for_meshes(const std::vector<std::string>& args, MeshFile& out, std::string& error) {
    const bool ran = run_process(args, error) && load_meshes(args.back(), out, error);
    std::filesystem::remove(args.back());
    return ran;
}

// The peak memory of the process `args` starts (this program or node) when it is given
// nothing to do: what it holds before any work (this program's libraries, node and the
// WebAssembly module), measured once for each.
uint64_t idle_peak(const std::vector<std::string>& args) {
    static std::map<std::string, uint64_t> measured;
    const auto found = measured.find(args[0]);
    if (found != measured.end()) return found->second;
    MeshFile idle;
    std::string error;
    const std::string out = temp_path("idle-result.tqm");
    if (args[0] == kSelf) {
        run_for_meshes({kSelf, "--quality-worker", "--idle", out}, idle, error);
    } else {
        // The runner on a mesh file of no meshes.
        const std::string empty = temp_path("idle.tqm");
        if (save_meshes(empty, {})) run_for_meshes({args[0], args[1], empty, out}, idle, error);
        std::filesystem::remove(empty);
    }
    return measured[args[0]] = static_cast<uint64_t>(idle.peak);
}

// ---- Cases

struct Level {
    const char* name;
    float removal;
};
constexpr Level kLevels[] = {{"50%", 0.5f}, {"10%", 0.9f}, {"1%", 0.99f}};

// A model as read, held for the runs of all its cases.
struct LoadedModel {
    std::string name, path;
    std::vector<SurfaceMesh> as_read;  // by record
    std::vector<SurfaceMesh> cleaned;  // by record, compacted: what the peers get
    PreparedSurfaces prepared;         // as_read, for the distances
    std::vector<size_t> records;       // 0, 1, ... for the distances' pairs
    int64_t faces_as_read = 0;
    std::string peer_input[std::size(kLevels)];  // mesh files, written when first needed
};

TaskPool& pool() {
    static TaskPool p(TaskPool::hardware_threads());
    return p;
}

std::unique_ptr<LoadedModel> current;

void remove_peer_inputs() {
    if (!current) return;
    for (const std::string& p : current->peer_input)
        if (!p.empty()) std::filesystem::remove(p);
}

LoadedModel* load_model(const std::string& name, std::string& error) {
    if (current && current->name == name) return current.get();
    remove_peer_inputs();
    current.reset();
    auto m = std::make_unique<LoadedModel>();
    m->name = name;
    m->path = model_path(name + ".fhv");
    Scene scene;
    std::vector<std::string> notes;
    if (!read_mesh_file(m->path, scene, &notes, &error, &pool())) return nullptr;
    for (uint32_t r = 0; r < scene.object_count; ++r) {
        m->as_read.push_back(surface_of(scene.models[r], &pool()));
        m->faces_as_read += static_cast<int64_t>(m->as_read.back().triangle_count());
        clean_model(scene.models[r], &pool());
        m->cleaned.push_back(compact(surface_of(scene.models[r], &pool())));
        m->records.push_back(r);
    }
    m->prepared = prepare_surfaces(m->as_read, &pool());
    current = std::move(m);
    return current.get();
}

std::vector<int64_t> targets_of(const LoadedModel& m, float removal) {
    std::vector<int64_t> t;
    for (const SurfaceMesh& s : m.cleaned)
        t.push_back(face_target(removal, static_cast<int32_t>(s.triangle_count())));
    return t;
}

// ---- Results

struct Outcome {
    bool ran = false;
    SurfaceDistance distance;
    SurfaceDefects input, result, added;  // added: what the result has that its input did not
    int64_t faces_in = 0, target = 0, faces = 0;
    double seconds = 0.0;
    uint64_t peak = 0;  // of the run's process
    uint64_t idle = 0;  // of the same process with nothing to do

    // Bytes per input face that the run took beyond what its process holds idle.
    double work_bytes_per_face() const {
        const double work = peak > idle ? static_cast<double>(peak - idle) : 0.0;
        return work / static_cast<double>(std::max<int64_t>(1, faces_in));
    }
};

// By model, level and contender id.
std::map<std::string, std::map<int, std::map<std::string, Outcome>>> outcomes;

// Runs contender `c` on the model at `level`; false with the reason when it did not run.
bool run_case(const Contender& c, LoadedModel& m, int level, Outcome& o, std::string& error) {
    const float removal = kLevels[level].removal;
    std::string input = m.path;
    if (c.runner != Runner::Trivane) {
        std::string& peer_input = m.peer_input[level];
        if (peer_input.empty()) {
            MeshFile f;
            f.meshes = m.cleaned;
            f.targets = targets_of(m, removal);
            peer_input = temp_path(m.name + "_" + std::to_string(level) + ".tqm");
            if (!save_meshes(peer_input, f)) {
                error = "cannot write " + peer_input;
                return false;
            }
        }
        input = peer_input;
    }
    const std::string output = temp_path("result.tqm");
    std::vector<std::string> args;
#ifdef TRIVANE_MESHOPT_NPM_DIR
    if (c.runner == Runner::MeshoptNpm) {
        const std::string dir = TRIVANE_MESHOPT_NPM_DIR;
        if (!std::filesystem::exists(dir + "/node_modules/meshoptimizer/package.json")) {
            error = "the npm package is not installed: build the target quality_bench_npm";
            return false;
        }
        args = {TRIVANE_NODE, dir + "/simplify.mjs", input, output};
    }
#endif
    if (args.empty()) {
        char removal_text[32];
        std::snprintf(removal_text, sizeof removal_text, "%.9g", static_cast<double>(removal));
        args = {kSelf, "--quality-worker", c.id, removal_text, input, output};
    }
    MeshFile result;
    if (!run_for_meshes(args, result, error)) return false;
    o.peak = static_cast<uint64_t>(result.peak);
    o.idle = idle_peak(args);
    if (result.meshes.size() != m.as_read.size()) {
        error = "the run gave " + std::to_string(result.meshes.size()) + " meshes for " +
                std::to_string(m.as_read.size()) + " objects";
        return false;
    }

    o.ran = true;
    o.seconds = result.seconds;
    o.faces_in = m.faces_as_read;
    for (int64_t t : targets_of(m, removal)) o.target += t;
    for (size_t i = 0; i < result.meshes.size(); ++i) {
        o.faces += static_cast<int64_t>(result.meshes[i].triangle_count());
        const DefectComparison d = compare_defects(m.as_read[i], result.meshes[i]);
        o.added.non_manifold_edges += d.added.non_manifold_edges;
        o.added.folds += d.added.folds;
        o.added.slivers += d.added.slivers;
        o.input.non_manifold_edges += d.input.non_manifold_edges;
        o.input.folds += d.input.folds;
        o.input.slivers += d.input.slivers;
        o.result.non_manifold_edges += d.result.non_manifold_edges;
        o.result.folds += d.result.folds;
        o.result.slivers += d.result.slivers;
    }
    o.distance = measure_surface_distances(m.prepared, m.records, result.meshes, &pool()).whole;
    return true;
}

void BM_Quality(benchmark::State& state, std::string model, int level, std::string id) {
    const Contender* c = find_contender(id);
    std::string error;
    LoadedModel* m = load_model(model, error);
    if (m == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        Outcome o;
        if (!run_case(*c, *m, level, o, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(std::max(o.seconds, 1e-9));
        state.counters["hausdorff_permille"] = 1000.0 * o.distance.hausdorff_relative();
        state.counters["rms_permille"] = 1000.0 * o.distance.rms_relative();
        state.counters["new_nonmanifold"] = static_cast<double>(o.added.non_manifold_edges);
        state.counters["new_folds"] = static_cast<double>(o.added.folds);
        state.counters["new_slivers"] = static_cast<double>(o.added.slivers);
        state.counters["faces"] = static_cast<double>(o.faces);
        state.counters["target"] = static_cast<double>(o.target);
        state.counters["peak_MB"] = static_cast<double>(o.peak) / (1024.0 * 1024.0);
        state.counters["idle_MB"] = static_cast<double>(o.idle) / (1024.0 * 1024.0);
        state.counters["work_B_per_face"] = o.work_bytes_per_face();
        Outcome& kept = outcomes[model][level][id];
        if (!kept.ran) kept = o;  // the first repetition's figures; the times are Google's
    }
}

// ---- Summary

struct Row {
    const Contender* c;
    double log_ratio[std::size(kLevels) + 1] = {};
    int ratios[std::size(kLevels) + 1] = {};
    double log_rms[std::size(kLevels) + 1] = {};
    int best = 0, cases = 0, missed = 0;
    int64_t nm = 0, folds = 0, slivers = 0;
    int nm_cases = 0, fold_cases = 0, sliver_cases = 0;
    double log_time = 0.0, log_work_per_face = 0.0;
    int large_cases = 0;
};

// Cases of at least this many faces show the memory a run takes per face; on smaller ones
// the pages any run touches (stacks, tables, the reader's buffers) outweigh it.
constexpr int64_t kMemoryCaseFaces = 100000;

// More faces than this over the target is a target missed.
bool missed_target(const Outcome& o) {
    return static_cast<double>(o.faces) > 1.01 * static_cast<double>(o.target) + 1.0;
}

std::string summary_tables(int& case_count) {
    std::vector<Row> rows;
    for (const Contender& c : contenders()) rows.push_back({&c});
    case_count = 0;
    for (const auto& [model, levels] : outcomes) {
        for (const auto& [level, by_id] : levels) {
            double best_h = INFINITY, best_rms = INFINITY, best_time = INFINITY;
            for (const auto& [id, o] : by_id) {
                if (!o.ran || !o.distance.measured) continue;
                best_h = std::min(best_h, o.distance.hausdorff_relative());
                best_rms = std::min(best_rms, o.distance.rms_relative());
                best_time = std::min(best_time, std::max(o.seconds, 1e-6));
            }
            if (!(best_h > 0.0) || !std::isfinite(best_h)) continue;  // no ratio to take
            ++case_count;
            for (Row& r : rows) {
                const auto it = by_id.find(r.c->id);
                if (it == by_id.end() || !it->second.ran || !it->second.distance.measured) continue;
                const Outcome& o = it->second;
                const double h = o.distance.hausdorff_relative();
                const double ratio = std::log(h / best_h);
                const double rms = std::log(o.distance.rms_relative() / best_rms);
                for (int k : {level, static_cast<int>(std::size(kLevels))}) {
                    r.log_ratio[k] += ratio;
                    r.log_rms[k] += rms;
                    ++r.ratios[k];
                }
                r.best += h == best_h ? 1 : 0;
                ++r.cases;
                r.missed += missed_target(o) ? 1 : 0;
                r.nm += o.added.non_manifold_edges;
                r.folds += o.added.folds;
                r.slivers += o.added.slivers;
                r.nm_cases += o.added.non_manifold_edges > 0 ? 1 : 0;
                r.fold_cases += o.added.folds > 0 ? 1 : 0;
                r.sliver_cases += o.added.slivers > 0 ? 1 : 0;
                r.log_time += std::log(std::max(o.seconds, 1e-6) / best_time);
                if (o.faces_in >= kMemoryCaseFaces) {
                    r.log_work_per_face += std::log(std::max(1.0, o.work_bytes_per_face()));
                    ++r.large_cases;
                }
            }
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        const int all = static_cast<int>(std::size(kLevels));
        const double x = a.ratios[all] ? a.log_ratio[all] / a.ratios[all] : INFINITY;
        const double y = b.ratios[all] ? b.log_ratio[all] / b.ratios[all] : INFINITY;
        return x < y;
    });
    auto mean = [](double sum, int n) { return n ? fixed(std::exp(sum / n), 2) : "–"; };
    std::ostringstream s;
    s << "Hausdorff distance over the best of all contenders in each case, geometric mean ("
      << case_count << " cases):\n\n"
      << "| | all | 50% | 10% | 1% | best in | RMS over the best: all | 50% | 10% | 1% |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    const int all = static_cast<int>(std::size(kLevels));
    for (const Row& r : rows) {
        s << "| " << r.c->label << " | " << mean(r.log_ratio[all], r.ratios[all]);
        for (int k = 0; k < all; ++k) s << " | " << mean(r.log_ratio[k], r.ratios[k]);
        s << " | " << r.best << " of " << r.cases << " | " << mean(r.log_rms[all], r.ratios[all]);
        for (int k = 0; k < all; ++k) s << " | " << mean(r.log_rms[k], r.ratios[k]);
        s << " |\n";
    }
    s << "\nWhat the results hold that the input did not, summed over the cases (in how many "
         "cases); the cases that missed the target by more than 1%; the time over the fastest "
         "and, on the models of at least 100,000 faces, the peak memory per input face beyond the "
         "idle process, geometric means:\n\n"
      << "| | new non-manifold edges | new folds | new slivers | target missed | time over "
         "the fastest | memory per face |\n"
      << "|---|---:|---:|---:|---:|---:|---:|\n";
    for (const Row& r : rows) {
        s << "| " << r.c->label << " | " << r.nm << " (" << r.nm_cases << ") | " << r.folds << " ("
          << r.fold_cases << ") | " << r.slivers << " (" << r.sliver_cases << ") | " << r.missed
          << " of " << r.cases << " | " << mean(r.log_time, r.cases) << " | "
          << (r.large_cases ? fixed(std::exp(r.log_work_per_face / r.large_cases), 0) + " B" : "–")
          << " |\n";
    }
    return s.str();
}

std::string defect_text(const SurfaceDefects& d) {
    return std::to_string(d.non_manifold_edges) + " / " + std::to_string(d.folds) + " / " +
           std::to_string(d.slivers);
}

std::string case_tables() {
    std::ostringstream s;
    const std::vector<Contender>& cs = contenders();
    s << "\nThe columns:";
    for (const Contender& c : cs) s << (&c == &cs[0] ? " " : "; ") << c.id << ": " << c.label;
    s << ".\n";
    auto header = [&](const std::string& title, const char* input_column) {
        s << "\n" << title << "\n\n| model | level | " << input_column << " |";
        for (const Contender& c : cs) s << " " << c.id << " |";
        s << "\n|---|---|---:|";
        for (size_t i = 0; i < cs.size(); ++i) s << "---:|";
        s << "\n";
    };
    using Cell = std::string (*)(const Outcome&, double best);
    // The column after the level: the input's faces, or what `input_cell` says of the input.
    auto table = [&](const std::string& title, Cell cell, bool mark_best, Cell input_cell = nullptr,
                     const char* input_column = "faces") {
        header(title, input_column);
        for (const auto& [model, levels] : outcomes) {
            for (const auto& [level, by_id] : levels) {
                std::string input;
                double best = INFINITY;
                for (const auto& [id, o] : by_id) {
                    if (!o.ran) continue;
                    input = input_cell ? input_cell(o, 0) : std::to_string(o.faces_in);
                    if (o.distance.measured) best = std::min(best, o.distance.hausdorff_relative());
                }
                s << "| " << model << " | " << kLevels[level].name << " | " << input << " |";
                for (const Contender& c : cs) {
                    const auto it = by_id.find(c.id);
                    if (it == by_id.end() || !it->second.ran) {
                        s << " – |";
                        continue;
                    }
                    const std::string text = cell(it->second, mark_best ? best : -1.0);
                    s << " " << text << " |";
                }
                s << "\n";
            }
        }
    };
    table(
        "Hausdorff distance, thousandths of the diagonal (the best in bold):",
        [](const Outcome& o, double best) -> std::string {
            if (!o.distance.measured) return "n/m";
            const double h = o.distance.hausdorff_relative();
            const std::string t = fixed(1000.0 * h, 3);
            return h == best ? "**" + t + "**" : t;
        },
        true);
    table(
        "RMS distance, thousandths of the diagonal:",
        [](const Outcome& o, double) -> std::string {
            return o.distance.measured ? fixed(1000.0 * o.distance.rms_relative(), 4) : "n/m";
        },
        false);
    table(
        "New non-manifold edges / new folds / new slivers:",
        [](const Outcome& o, double) -> std::string { return defect_text(o.added); }, false,
        [](const Outcome& o, double) -> std::string { return defect_text(o.input); },
        "the input's");
    table(
        "Non-manifold edges / folds / slivers that the result holds, new or not:",
        [](const Outcome& o, double) -> std::string { return defect_text(o.result); }, false,
        [](const Outcome& o, double) -> std::string { return defect_text(o.input); },
        "the input's");
    table(
        "Faces reached (the target in brackets where it was missed by more than 1%):",
        [](const Outcome& o, double) -> std::string {
            return std::to_string(o.faces) +
                   (missed_target(o) ? " (" + std::to_string(o.target) + ")" : "");
        },
        false);
    table(
        "Seconds (Trivane's pass on every hardware thread; a peer's calls, on one):",
        [](const Outcome& o, double) -> std::string { return fixed(o.seconds, 3); }, false);
    table(
        "Peak memory beyond the idle process, bytes per input face:",
        [](const Outcome& o, double) -> std::string { return fixed(o.work_bytes_per_face(), 0); },
        false);
    return s.str();
}

// ---- Registration

std::vector<std::string> shared_models() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(TRIVANE_MODELS_DIR, ec)) {
        if (e.path().extension() == ".fhv") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void register_cases() {
    const std::vector<std::string> models = shared_models();
    if (models.empty())
        std::fprintf(stderr, "quality_bench: no model files in %s\n", TRIVANE_MODELS_DIR);
    for (const std::string& model : models) {
        for (int level = 0; level < static_cast<int>(std::size(kLevels)); ++level) {
            for (const Contender& c : contenders()) {
                const std::string name =
                    "Quality/" + model + "/" + kLevels[level].name + "/" + c.id;
                benchmark::RegisterBenchmark(name.c_str(), BM_Quality, model, level, c.id)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
            }
        }
    }
}

void say_what_is_missing() {
    const char* missing[] = {
#ifndef TRIVANE_HAVE_CGAL
        "CGAL (libcgal-dev with libeigen3-dev)",
#endif
#ifndef TRIVANE_HAVE_VTK
        "VTK (libvtk9-dev)",
#endif
#ifndef TRIVANE_MESHOPT_NPM_DIR
        "meshoptimizer's npm package (node and npm)",
#endif
#ifndef TRIVANE_HAVE_MESHOPTIMIZER
        "meshoptimizer (libmeshoptimizer-dev)",
#endif
        nullptr};
    for (const char* const* m = missing; *m != nullptr; ++m)
        std::fprintf(stderr, "quality_bench: built without %s: its rows are left out\n", *m);
}

}  // namespace
}  // namespace trivane::bench

int main(int argc, char** argv) {
    using namespace trivane::bench;
    if (argc > 1 && std::strcmp(argv[1], "--quality-worker") == 0) return worker_main(argc, argv);
    std::string markdown;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const char* flag = "--quality_markdown=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            markdown = argv[i] + std::strlen(flag);
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    say_what_is_missing();
    register_cases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_peer_inputs();

    if (outcomes.empty()) return 0;
    int cases = 0;
    const std::string summary = summary_tables(cases);
    std::printf("\n%s", summary.c_str());
    if (!markdown.empty()) {
        std::ofstream out(markdown);
        out << summary << case_tables();
        if (!out) {
            std::fprintf(stderr, "quality_bench: cannot write %s\n", markdown.c_str());
            return 1;
        }
    }
    return 0;
}
