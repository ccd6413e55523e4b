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

class TaskPool;

// While set, the pages of each new large block are touched on the pool's threads before the
// block is handed out. A fresh page costs the system a fill with zeros at its first touch; done
// by one thread as a mesh is built, that fill is a good part of reading a large object, while
// many threads fill the same pages in a fraction of the time. Set for the length of a call by
// whoever owns the pool (`LargeBlockPrefault`), never while the pool may go away.
void set_large_block_prefault(TaskPool* pool);

class LargeBlockPrefault {
  public:
    explicit LargeBlockPrefault(TaskPool* pool) { set_large_block_prefault(pool); }
    ~LargeBlockPrefault() { set_large_block_prefault(nullptr); }
    LargeBlockPrefault(const LargeBlockPrefault&) = delete;
    LargeBlockPrefault& operator=(const LargeBlockPrefault&) = delete;
};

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

// The same storage for buffers that are filled right after they are made (a file's bytes): a
// resize leaves new elements default-initialised, so their pages are not written twice.
template <class T>
struct LargeBufferAllocator : LargeBlockAllocator<T> {
    template <class U>
    struct rebind {
        using other = LargeBufferAllocator<U>;
    };
    LargeBufferAllocator() = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) {}

    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }
};

}  // namespace trivane
