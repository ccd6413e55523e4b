// Max-heap of candidate contractions keyed by their negated cost in single precision, so the
// cheapest pair sits on top. The heap keeps, for every pair it has seen, the slot the pair
// stands in, which lets a pair be re-keyed or taken out without a search.
//
// The tree is implicit: the parent of slot i is (i - 1) / 2.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fetch.h"
#include "large_blocks.h"

namespace trivane {

using PairId = int32_t;

// The slot of a pair that is not in the heap.
inline constexpr int32_t NOT_IN_HEAP = -47;

struct HeapEntry {
    float key = 0.0f;
    PairId pair = -1;
};

class PairHeap {
  public:
    explicit PairHeap(int32_t capacity);
    PairHeap(const PairHeap&) = delete;
    PairHeap& operator=(const PairHeap&) = delete;
    PairHeap(PairHeap&&) = default;
    PairHeap& operator=(PairHeap&&) = default;

    // The pair must not be in the heap yet.
    void insert(PairId pair, float key);
    // Into an empty heap, pairs 0 .. count - 1 with keys[pair], in that order: the slots that
    // inserting each in turn gives, with less bookkeeping on the way.
    void insert_in_order(const float* keys, int32_t count);
    // Ignored for a pair that is not in the heap.
    void update(PairId pair, float key);
    std::optional<HeapEntry> extract_top();
    std::optional<HeapEntry> remove_at(int32_t slot);
    std::optional<HeapEntry> top() const {
        if (size_ < 1) return std::nullopt;
        return slots_[0];
    }

    // The pair's slot, or NOT_IN_HEAP.
    int32_t heap_pos(PairId pair) const {
        return static_cast<size_t>(pair) < pos_.size() ? pos_[static_cast<size_t>(pair)]
                                                       : NOT_IN_HEAP;
    }
    int32_t size() const { return size_; }
    int32_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    HeapEntry entry(int32_t slot) const { return slots_[static_cast<size_t>(slot)]; }
    // Hints that the pair's slot, or a slot and its neighbours, will be read soon.
    void prefetch_slot_of(PairId pair) const {
        if (static_cast<size_t>(pair) < pos_.size()) hint_line(&pos_[static_cast<size_t>(pair)]);
    }
    void prefetch_slot(int32_t slot) const {
        if (slot < 0 || slot >= size_) return;
        hint_line(&slots_[static_cast<size_t>(slot)]);
        if (slot > 0) hint_line(&slots_[static_cast<size_t>((slot - 1) / 2)]);
        if (2 * int64_t{slot} + 1 < size_) hint_line(&slots_[2 * static_cast<size_t>(slot) + 1]);
    }
    // Room for pairs numbered below `count` (pairs are numbered from 0 without gaps).
    void reserve_pairs(int32_t count);

  private:
    void sift_up(int32_t slot);
    void sift_down(int32_t slot);
    void swap_slots(int32_t i, int32_t j);
    void grow(int32_t new_capacity);
    void place(int32_t slot, HeapEntry entry) {
        slots_[static_cast<size_t>(slot)] = entry;
        pos_[static_cast<size_t>(entry.pair)] = slot;
    }

    std::vector<HeapEntry, LargeBlockAllocator<HeapEntry>> slots_;
    std::vector<int32_t, LargeBlockAllocator<int32_t>> pos_;  // by pair
    int32_t capacity_ = 0;
    int32_t size_ = 0;
};

}  // namespace trivane
