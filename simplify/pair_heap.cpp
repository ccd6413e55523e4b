// The pair heap. Sifting moves a hole instead of swapping at every level: the comparisons are
// the same ones (the moving entry keeps its key), so the resulting order is identical.
#include "pair_heap.h"

#include <cstdlib>
#include <new>

#include "engine.h"

namespace trivane {

PairHeap::PairHeap(int32_t capacity) {
    if (capacity < 0) capacity = 0;
    grow(capacity);
}

PairHeap::~PairHeap() {
    std::free(keys_);
    std::free(pairs_);
}

void PairHeap::grow(int32_t new_capacity) {
    const size_t n = new_capacity > 0 ? static_cast<size_t>(new_capacity) : 1;
    auto* keys = static_cast<float*>(std::malloc(n * sizeof(float)));
    auto* pairs = static_cast<Pair**>(std::malloc(n * sizeof(Pair*)));
    if (keys == nullptr || pairs == nullptr) {
        std::free(keys);
        std::free(pairs);
        throw std::bad_alloc();
    }
    const int32_t keep = capacity_ < new_capacity ? capacity_ : new_capacity;
    for (int32_t i = 0; i < keep; ++i) {
        keys[i] = keys_[i];
        pairs[i] = pairs_[i];
    }
    for (size_t i = static_cast<size_t>(keep); i < n; ++i) {
        keys[i] = 0.0f;
        pairs[i] = nullptr;
    }
    std::free(keys_);
    std::free(pairs_);
    keys_ = keys;
    pairs_ = pairs;
    capacity_ = new_capacity;
}

void PairHeap::swap_slots(int32_t i, int32_t j) {
    const float k = keys_[i];
    keys_[i] = keys_[j];
    keys_[j] = k;
    Pair* const p = pairs_[i];
    pairs_[i] = pairs_[j];
    pairs_[j] = p;
    pairs_[i]->heap_pos = i;
    pairs_[j]->heap_pos = j;
}

void PairHeap::sift_up(int32_t slot) {
    const float key = keys_[slot];
    Pair* const pair = pairs_[slot];
    while (slot != 0) {
        const int32_t parent = (slot - 1) / 2;
        if (!(key > keys_[parent])) break;
        keys_[slot] = keys_[parent];
        pairs_[slot] = pairs_[parent];
        pairs_[slot]->heap_pos = slot;
        slot = parent;
    }
    keys_[slot] = key;
    pairs_[slot] = pair;
    pair->heap_pos = slot;
}

void PairHeap::sift_down(int32_t slot) {
    if (slot >= size_) return;
    const float key = keys_[slot];
    Pair* const pair = pairs_[slot];
    for (;;) {
        const int32_t left = 2 * slot + 1;
        if (left >= size_) break;
        // The grandchildren's keys share a line; fetch it while this level is decided.
        if (2 * left + 1 < size_) __builtin_prefetch(&keys_[2 * left + 1]);
        int32_t best = slot;
        float best_key = key;
        if (keys_[left] > best_key) {
            best = left;
            best_key = keys_[left];
        }
        const int32_t right = left + 1;
        if (right < size_ && keys_[right] > best_key) best = right;
        if (best == slot) break;
        keys_[slot] = keys_[best];
        pairs_[slot] = pairs_[best];
        pairs_[slot]->heap_pos = slot;
        slot = best;
    }
    keys_[slot] = key;
    pairs_[slot] = pair;
    pair->heap_pos = slot;
}

void PairHeap::insert(Pair* pair, float key) {
    if (size_ == capacity_) grow(capacity_ == 0 ? 1 : 2 * capacity_);
    const int32_t slot = size_;
    size_ += 1;
    keys_[slot] = key;
    pairs_[slot] = pair;
    pair->heap_pos = slot;
    sift_up(slot);
}

void PairHeap::update(Pair* pair, float key) {
    const int32_t slot = pair->heap_pos;
    if (slot >= size_ || slot < 0) return;  // NOT_IN_HEAP among the negatives
    const float old_key = keys_[slot];
    keys_[slot] = key;
    if (key >= old_key) {
        sift_up(slot);
    } else {
        sift_down(slot);
    }
}

std::optional<HeapEntry> PairHeap::extract_top() {
    if (size_ < 1) return std::nullopt;
    swap_slots(0, size_ - 1);
    size_ -= 1;
    sift_down(0);
    pairs_[size_]->heap_pos = NOT_IN_HEAP;
    return HeapEntry{keys_[size_], pairs_[size_]};
}

std::optional<HeapEntry> PairHeap::remove_at(int32_t slot) {
    if (slot >= size_ || slot < 0) return std::nullopt;
    swap_slots(slot, size_ - 1);
    size_ -= 1;
    pairs_[size_]->heap_pos = NOT_IN_HEAP;
    if (slot != size_) {
        if (keys_[slot] >= keys_[size_]) {
            sift_up(slot);
        } else {
            sift_down(slot);
        }
    }
    return HeapEntry{keys_[size_], pairs_[size_]};
}

}  // namespace trivane
