// Max-heap of candidate contractions keyed by their negated cost in single precision, so the
// cheapest pair sits on top. Each pair records its own slot, which lets a pair be re-keyed or
// taken out without a search.
#pragma once

#include <cstdint>
#include <optional>

namespace trivane {

struct Pair;

// heap_pos of a pair that is not in the heap.
inline constexpr int32_t NOT_IN_HEAP = -47;

struct HeapEntry {
    float key = 0.0f;
    Pair* pair = nullptr;
};

class PairHeap {
  public:
    explicit PairHeap(int32_t capacity);
    ~PairHeap();
    PairHeap(const PairHeap&) = delete;
    PairHeap& operator=(const PairHeap&) = delete;

    // The pair must not be in the heap yet.
    void insert(Pair* pair, float key);
    // Ignored for a pair that is not in the heap.
    void update(Pair* pair, float key);
    std::optional<HeapEntry> extract_top();
    std::optional<HeapEntry> remove_at(int32_t slot);
    std::optional<HeapEntry> top() const {
        if (size_ < 1) return std::nullopt;
        return HeapEntry{keys_[0], pairs_[0]};
    }

    int32_t size() const { return size_; }
    int32_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    HeapEntry entry(int32_t slot) const { return {keys_[slot], pairs_[slot]}; }

  private:
    void sift_up(int32_t slot);
    void sift_down(int32_t slot);
    void swap_slots(int32_t i, int32_t j);
    void grow(int32_t new_capacity);

    // Keys and pairs in two arrays: sifting compares keys far more often than it moves
    // entries, and the keys alone stay in cache on heaps that the entries would overflow.
    float* keys_ = nullptr;
    Pair** pairs_ = nullptr;
    int32_t capacity_ = 0;
    int32_t size_ = 0;
};

}  // namespace trivane
