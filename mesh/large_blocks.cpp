// Large blocks: aligned to large pages and handed to the platform's advice.
#include "large_blocks.h"

#include <algorithm>
#include <atomic>

namespace trivane {

namespace {

std::atomic<LargeBlockAdvice> g_advice{nullptr};

size_t alignment_for(size_t bytes, size_t align) {
    const size_t least = align > alignof(std::max_align_t) ? align : alignof(std::max_align_t);
    return bytes >= kLargeBlockBytes && least < kLargePageBytes ? kLargePageBytes : least;
}

}  // namespace

void set_large_block_advice(LargeBlockAdvice advice) {
    g_advice.store(advice);
}

void* allocate_large_block(size_t bytes, size_t align) {
    align = alignment_for(bytes, align);
    void* p = ::operator new(std::max<size_t>(bytes, 1), std::align_val_t(align));
    if (align >= kLargePageBytes) {
        if (const LargeBlockAdvice advice = g_advice.load()) advice(p, bytes);
    }
    return p;
}

void release_large_block(void* block, size_t bytes, size_t align) noexcept {
    ::operator delete(block, std::align_val_t(alignment_for(bytes, align)));
}

}  // namespace trivane
