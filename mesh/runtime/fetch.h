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

// A hint that the cache line holding `p` is about to be read; it changes nothing. A function
// that does nothing but hint has no effect the compiler must keep, and GCC drops the calls to
// such a function that it does not inline; the empty volatile statement is the effect that
// keeps every hint where it is written.
inline void hint_line(const void* p) {
    __builtin_prefetch(p);
    asm volatile("");
}

}  // namespace trivane
