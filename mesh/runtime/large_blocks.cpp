// Large blocks: aligned to large pages and handed to the platform's advice.
#include "large_blocks.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "tasks.h"

namespace trivane {

namespace {

std::atomic<LargeBlockAdvice> g_advice{nullptr};
std::atomic<TaskPool*> g_prefault{nullptr};

constexpr size_t kPageBytes = 4096;
constexpr int64_t kPrefaultGrain = int64_t{kLargePageBytes / kPageBytes};

void prefault(TaskPool* pool, void* block, size_t bytes) {
    auto* bytes_of = static_cast<volatile unsigned char*>(block);
    const auto pages = static_cast<int64_t>((bytes + kPageBytes - 1) / kPageBytes);
    parallel_for(pool, pages, kPrefaultGrain, [bytes_of](int64_t b, int64_t e) {
        for (int64_t page = b; page < e; ++page)
            bytes_of[static_cast<size_t>(page) * kPageBytes] = 0;
    });
}

size_t alignment_for(size_t bytes, size_t align) {
    const size_t least = align > alignof(std::max_align_t) ? align : alignof(std::max_align_t);
    return bytes >= kLargeBlockBytes && least < kLargePageBytes ? kLargePageBytes : least;
}

}  // namespace

void set_large_block_advice(LargeBlockAdvice advice) {
    g_advice.store(advice);
}

void set_large_block_prefault(TaskPool* pool) {
    g_prefault.store(pool != nullptr && pool->threads() > 1 ? pool : nullptr);
}

void* allocate_large_block(size_t bytes, size_t align) {
    align = alignment_for(bytes, align);
    void* p = ::operator new(std::max<size_t>(bytes, 1), std::align_val_t(align));
    if (bytes >= kLargeBlockBytes) {
        if (const LargeBlockAdvice advice = g_advice.load()) advice(p, bytes);
        if (TaskPool* pool = g_prefault.load()) prefault(pool, p, bytes);
    }
    return p;
}

void release_large_block(void* block, size_t bytes, size_t align) noexcept {
    ::operator delete(block, std::align_val_t(alignment_for(bytes, align)));
}

}  // namespace trivane
