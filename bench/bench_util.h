// Helpers shared by the benchmarks: model lookup, peak resident memory, figures for tables.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace trivane::bench {

inline std::string model_path(const std::string& name) {
    return std::string(TRIVANE_MODELS_DIR) + "/" + name;
}

inline bool model_available(const std::string& name) {
    return std::filesystem::exists(model_path(name));
}

// The high-water mark of this process's resident memory since its last exec, in bytes (the
// kernel's VmHWM; 0 where it cannot be read). Unlike peak_rss_bytes() in a process started by
// another, it does not count what the parent held when it started it.
inline uint64_t resident_high_water_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return 1024u * std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The row of a benchmark's table of contenders whose `id` is `id`, or null.
template <class Row>
const Row* find_row(const std::vector<Row>& rows, const std::string& id) {
    for (const Row& r : rows)
        if (r.id == id) return &r;
    return nullptr;
}

// `x` with `digits` decimals, for the tables.
inline std::string fixed(double x, int digits) {
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", digits, x);
    return b;
}

// Peak resident set size of this process so far, in bytes.
inline uint64_t peak_rss_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024u;
}

}  // namespace trivane::bench
