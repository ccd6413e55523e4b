// The progress of all the objects of a pass together, reported one call at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "object_pass.h"

namespace trivane {

struct SharedProgress {
    ProgressFn fn = nullptr;
    void* context = nullptr;
    int64_t planned = 0;
    std::atomic<int64_t> removed{0};
    std::mutex mutex;

    void report(int64_t removed_now) {
        std::lock_guard lock(mutex);
        fn(context, removed_now < planned ? removed_now : planned, planned);
    }
};

}  // namespace trivane
