// Fetching ahead what is about to be read.
#pragma once

#include <cstring>

namespace trivane {

// Starts bringing in the cache line that holds `p` by reading a byte of it. A prefetch hint
// may be dropped, and on the machines measured most were, for the random reads of large
// arrays that contraction makes; a read is not dropped, and the processor overlaps many of
// them. `p` must point into a live object.
inline void fetch_line(const void* p) {
    unsigned char byte;
    std::memcpy(&byte, p, 1);
    asm volatile("" : : "r"(byte));
}

}  // namespace trivane
