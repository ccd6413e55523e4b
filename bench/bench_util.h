// Helpers shared by the benchmarks: model lookup and peak resident memory.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace trivane::bench {

inline std::string model_path(const std::string& name) {
    return std::string(TRIVANE_MODELS_DIR) + "/" + name;
}

inline bool model_available(const std::string& name) {
    return std::filesystem::exists(model_path(name));
}

// Peak resident set size of this process so far, in bytes.
inline uint64_t peak_rss_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024u;
}

}  // namespace trivane::bench
