// Storage for the large flat arrays of a mesh and its engine. Contraction visits them in no
// useful order, so most of their cost is address translation: blocks of a few megabytes and
// more are aligned to the system's large pages, and the platform, when it can, is asked to back
// them with such pages (one translation entry for 2 MB instead of 512).
#pragma once

#include <cstddef>
#include <new>

namespace trivane {

// Told about every large block once it is allocated; set once at start-up by the program (the
// operating-system side lives in the platform layer), not set in tests and tools.
using LargeBlockAdvice = void (*)(void* block, size_t bytes);
void set_large_block_advice(LargeBlockAdvice advice);

// Blocks from this size on are aligned and advised.
inline constexpr size_t kLargeBlockBytes = size_t{4} << 20;
inline constexpr size_t kLargePageBytes = size_t{2} << 20;

// A block aligned to at least `align` (a power of two), and to a large page when it is large.
void* allocate_large_block(size_t bytes, size_t align);
void release_large_block(void* block, size_t bytes, size_t align) noexcept;

template <class T>
struct LargeBlockAllocator {
    using value_type = T;
    LargeBlockAllocator() = default;
    template <class U>
    LargeBlockAllocator(const LargeBlockAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_large_block(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { release_large_block(p, n * sizeof(T), alignof(T)); }

    template <class U>
    bool operator==(const LargeBlockAllocator<U>&) const {
        return true;
    }
};

}  // namespace trivane
