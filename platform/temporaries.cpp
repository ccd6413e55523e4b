// The slots of the files in flight. A slot is free, being filled, or armed; only an armed
// slot's path is complete, and only an armed slot is read by remove_all.
#include "temporaries.h"

#include <atomic>
#include <cstring>

namespace trivane::platform::temporaries {

namespace {

// Every thread of the largest pool may have a run writing at once, and each run has one
// result in flight. A path longer than a slot (the program refuses paths past 259
// characters, and a temporary name adds a dozen) is not remembered.
constexpr int kSlots = 1100;
constexpr size_t kPathBytes = 512;
enum State : int { kFree, kFilling, kArmed };

struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathBytes];
};
Slot slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

}  // namespace

void remember(const std::string& path) {
    if (path.size() >= kPathBytes) return;
    for (Slot& s : slots) {
        int expected = kFree;
        if (!s.state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(s.path, path.c_str(), path.size() + 1);
        s.state.store(kArmed, std::memory_order_release);
        return;
    }
}

void forget(const std::string& path) {
    for (Slot& s : slots) {
        if (s.state.load(std::memory_order_acquire) != kArmed || path != s.path) continue;
        int expected = kArmed;
        if (s.state.compare_exchange_strong(expected, kFilling)) {
            s.state.store(kFree, std::memory_order_release);
            return;
        }
    }
}

void remove_all(void (*remove)(const char* path)) {
    for (Slot& s : slots)
        if (s.state.load(std::memory_order_acquire) == kArmed) remove(s.path);
}

}  // namespace trivane::platform::temporaries
