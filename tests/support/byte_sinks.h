// Sinks for the writers' bytes in tests, fuzzers and benchmarks: one that keeps them (and can
// be made to fail), one that only counts them. Needs no test framework.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model_io.h"

namespace trivane::testutil {

// Keeps everything written. A write fails once `fail_at_call` calls have been made (-1: never),
// or when it would take the bytes held past `limit`.
class MemorySink final : public ByteSink {
  public:
    explicit MemorySink(size_t limit = SIZE_MAX) : limit_(limit) {}
    bool write(const void* data, size_t size) override {
        ++calls;
        if (fail_at_call >= 0 && calls > fail_at_call) return false;
        if (size > limit_ - bytes.size()) return false;
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return true;
    }
    std::vector<uint8_t> bytes;
    int calls = 0;
    int fail_at_call = -1;

  private:
    size_t limit_;
};

// Counts the bytes written and keeps none.
class CountingSink final : public ByteSink {
  public:
    bool write(const void*, size_t size) override {
        bytes += size;
        return true;
    }
    size_t bytes = 0;
};

}  // namespace trivane::testutil
