// Reading and writing the largest model: faces per second and peak memory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "byte_sinks.h"
#include "model_io.h"

namespace {

using namespace trivane;
using testutil::CountingSink;

const char* const kModel = "scene-1m.fhv";

int64_t face_count(const Scene& scene) {
    int64_t n = 0;
    for (uint32_t i = 0; i < scene.object_count; ++i) n += scene.models[i].valid_face_count;
    return n;
}

// `faces` must be the count of one iteration, not a running total: the rate counter multiplies it
// by the iterations and divides by the elapsed time. With 1,000,000 faces, 10 iterations in 2 s
// give 5,000,000 faces per second.
void report(benchmark::State& state, int64_t faces) {
    state.counters["faces"] = static_cast<double>(faces);
    state.counters["faces_per_s"] = benchmark::Counter(
        static_cast<double>(faces), benchmark::Counter::kIsIterationInvariantRate);
    // The peak covers the whole process and never falls, so a benchmark also shows what earlier
    // ones in the same process reached. Run one alone with --benchmark_filter to get its own
    // figure. A megabyte here is 1,000,000 bytes.
    state.counters["peak_rss_MB"] = static_cast<double>(bench::peak_rss_bytes()) / 1e6;
}

// Null means the benchmark is already marked as skipped with the reason, so a caller only has to
// leave its loop or return.
std::unique_ptr<Scene> read_or_skip(benchmark::State& state) {
    auto scene = std::make_unique<Scene>();
    std::string error;
    if (!read_model_file(bench::model_path(kModel), *scene, &error)) {
        state.SkipWithError((std::string(kModel) + ": " + error).c_str());
        return nullptr;
    }
    return scene;
}

std::string temp_output() {
    return (std::filesystem::temp_directory_path() / "trivane-modelfile-bench.fhv").string();
}

// Parsing from memory: the file is already read.
void BM_ReadBytes(benchmark::State& state) {
    // Loaded ahead of the timing loop, so disk time stays out of the result and each iteration
    // parses the same bytes.
    std::ifstream in(bench::model_path(kModel), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
    int64_t faces = 0;
    for (auto _ : state) {
        auto scene = std::make_unique<Scene>();
        std::string error;
        if (!read_model_bytes(bytes.data(), bytes.size(), *scene, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        faces = face_count(*scene);
        // Without this pause and the explicit reset, the scene would be destroyed at the end of
        // the loop body, inside the timing.
        state.PauseTiming();
        scene.reset();  // releasing the scene is not part of reading
        state.ResumeTiming();
    }
    report(state, faces);
}

// Reading the file, as a run does.
void BM_ReadFile(benchmark::State& state) {
    int64_t faces = 0;
    for (auto _ : state) {
        auto scene = read_or_skip(state);
        if (!scene) break;
        faces = face_count(*scene);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    report(state, faces);
}

// Encoding only: recount, normals and records, into a sink that keeps nothing.
void BM_Write(benchmark::State& state) {
    // One scene, read outside the timing, serves all iterations.
    auto scene = read_or_skip(state);
    if (!scene) return;
    for (auto _ : state) {
        CountingSink sink;
        if (!write_model(*scene, sink)) state.SkipWithError("write failed");
        // Uses the byte count so that the compiler can't discard the work that produced it.
        benchmark::DoNotOptimize(sink.bytes);
    }
    report(state, face_count(*scene));
}

void BM_WriteFile(benchmark::State& state) {
    auto scene = read_or_skip(state);
    if (!scene) return;
    const std::string out = temp_output();
    for (auto _ : state) {
        std::string error;
        if (!write_model_file(out, *scene, &error)) state.SkipWithError(error.c_str());
    }
    // Runs after the loop, so the deletion is not timed; the result is ignored because the file
    // may not exist after a failed write.
    std::remove(out.c_str());
    report(state, face_count(*scene));
}

// The whole file work of a run: read the model, write it back.
void BM_ReadWriteFile(benchmark::State& state) {
    const std::string out = temp_output();
    // Kept outside the loop because each scene is gone before the report; it stays 0 when the
    // first read fails.
    int64_t faces = 0;
    for (auto _ : state) {
        auto scene = read_or_skip(state);
        if (!scene) break;
        std::string error;
        if (!write_model_file(out, *scene, &error)) state.SkipWithError(error.c_str());
        faces = face_count(*scene);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    std::remove(out.c_str());
    report(state, faces);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // A missing model ends with exit code 0, so a script sees a skip and not a failure.
    if (!bench::model_available(kModel)) {
        std::printf("skipped: %s not found\n", bench::model_path(kModel).c_str());
        return 0;
    }
    for (auto* b : {benchmark::RegisterBenchmark("ReadBytes", BM_ReadBytes),
                    benchmark::RegisterBenchmark("ReadFile", BM_ReadFile),
                    benchmark::RegisterBenchmark("Write", BM_Write),
                    benchmark::RegisterBenchmark("WriteFile", BM_WriteFile),
                    benchmark::RegisterBenchmark("ReadWriteFile", BM_ReadWriteFile)})
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    // Times and rates use the wall clock, because CPU time would leave out waiting for the disk.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
