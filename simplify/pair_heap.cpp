// The pair heap. Sifting moves a hole instead of swapping at every level: the comparisons are
// the same ones (the moving entry keeps its key), so the resulting order is identical.
#include "pair_heap.h"

namespace trivane {

// A negative capacity counts as zero. The heap still works from there, since insert grows it on
// demand.
PairHeap::PairHeap(int32_t capacity) {
    if (capacity < 0) capacity = 0;
    grow(capacity);
}

// slots_ keeps at least one element even at capacity 0, while capacity_ stays 0 so that insert
// still sees a full heap and grows it.
void PairHeap::grow(int32_t new_capacity) {
    slots_.resize(new_capacity > 0 ? static_cast<size_t>(new_capacity) : 1);
    capacity_ = new_capacity;
}

// Only ever lengthens pos_: ids new to it start as NOT_IN_HEAP, and recorded slots stay as they
// are.
void PairHeap::reserve_pairs(int32_t count) {
    if (count > 0 && static_cast<size_t>(count) > pos_.size())
        pos_.resize(static_cast<size_t>(count), NOT_IN_HEAP);
}

void PairHeap::swap_slots(int32_t i, int32_t j) {
    const HeapEntry ei = slots_[static_cast<size_t>(i)];
    place(i, slots_[static_cast<size_t>(j)]);
    place(j, ei);
}

// The larger key sits nearer the root. The comparison is strict, so an entry stops below a parent
// with an equal key.
void PairHeap::sift_up(int32_t slot) {
    const HeapEntry moving = slots_[static_cast<size_t>(slot)];
    while (slot != 0) {
        const int32_t parent = (slot - 1) / 2;
        if (!(moving.key > slots_[static_cast<size_t>(parent)].key)) break;
        place(slot, slots_[static_cast<size_t>(parent)]);
        slot = parent;
    }
    place(slot, moving);
}

void PairHeap::sift_down(int32_t slot) {
    const int32_t size = size_;
    // Taking out the last entry leaves size 0, and slot 0 is then no longer live.
    if (slot >= size) return;
    const HeapEntry moving = slots_[static_cast<size_t>(slot)];
    HeapEntry* const slots = slots_.data();
    int32_t* const pos = pos_.data();
    for (;;) {
        // Computed in 64 bits, because the child index of a large slot can exceed int32_t.
        const int64_t left = 2 * int64_t{slot} + 1;
        if (left >= size) break;
        // The walk is bound by memory: fetch the sixteen descendants four levels down (they
        // hold the children this walk compares there) and the slot records of the
        // grandchildren, one of which moves up two levels on.
        const int64_t ahead = 16 * int64_t{slot} + 15;
        if (ahead < size) {
            __builtin_prefetch(slots + ahead);
            __builtin_prefetch(slots + ahead + 8);
            __builtin_prefetch(slots + ahead + 15);
        }
        const int64_t grand = 4 * int64_t{slot} + 3;
        // All four grandchildren must exist, because their pair ids are really read to form the
        // addresses; from slot 0 they are slots 3 to 6.
        if (grand + 3 < size) {
            for (int g = 0; g < 4; ++g) __builtin_prefetch(pos + slots[grand + g].pair, 1);
        }
        int64_t best = slot;
        float best_key = moving.key;
        if (slots[left].key > best_key) {
            best = left;
            best_key = slots[left].key;
        }
        const int64_t right = left + 1;
        // On equal children the left one rises. best_key isn't needed after this, so it keeps the
        // left key.
        if (right < size && slots[right].key > best_key) best = right;
        if (best == slot) break;
        slots[slot] = slots[best];
        pos[slots[slot].pair] = slot;
        slot = static_cast<int32_t>(best);
    }
    slots[slot] = moving;
    pos[moving.pair] = slot;
}

// The pair must not be in the heap already, as pos_ has room for one slot per pair.
void PairHeap::insert(PairId pair, float key) {
    if (size_ == capacity_) grow(capacity_ == 0 ? 1 : 2 * capacity_);
    reserve_pairs(pair + 1);
    const int32_t slot = size_;
    size_ += 1;
    place(slot, {key, pair});
    sift_up(slot);
}

// Pair p gets keys[p]. On an empty heap this gives the layout of inserting one by one, ties
// included: keys 1, 3, 2 end as 3, 1, 2.
void PairHeap::insert_in_order(const float* keys, int32_t count) {
    if (count <= 0) return;
    if (size_ != 0) {
        for (PairId p = 0; p < count; ++p) insert(p, keys[p]);
        return;
    }
    if (capacity_ < count) grow(count);
    reserve_pairs(count);
    HeapEntry* const slots = slots_.data();
    int32_t* const pos = pos_.data();
    for (PairId p = 0; p < count; ++p) {
        const float key = keys[p];
        int32_t slot = p;
        while (slot != 0) {
            const int32_t parent = (slot - 1) / 2;
            if (!(key > slots[parent].key)) break;
            slots[slot] = slots[parent];
            pos[slots[slot].pair] = slot;
            slot = parent;
        }
        slots[slot] = {key, p};
        pos[p] = slot;
    }
    size_ = count;
}

void PairHeap::update(PairId pair, float key) {
    const int32_t slot = heap_pos(pair);
    if (slot >= size_ || slot < 0) return;  // NOT_IN_HEAP among the negatives
    HeapEntry& e = slots_[static_cast<size_t>(slot)];
    const float old_key = e.key;
    // The key must be stored before sifting, which reads the moving entry from its slot.
    e.key = key;
    if (key >= old_key) {
        sift_up(slot);
    } else {
        sift_down(slot);
    }
}

std::optional<HeapEntry> PairHeap::extract_top() {
    if (size_ < 1) return std::nullopt;
    swap_slots(0, size_ - 1);
    // Shrinking first keeps the removed entry, now just past the end, out of the sift, so it can
    // still be read there afterwards.
    size_ -= 1;
    sift_down(0);
    const HeapEntry removed = slots_[static_cast<size_t>(size_)];
    pos_[static_cast<size_t>(removed.pair)] = NOT_IN_HEAP;
    return removed;
}

std::optional<HeapEntry> PairHeap::remove_at(int32_t slot) {
    if (slot >= size_ || slot < 0) return std::nullopt;
    swap_slots(slot, size_ - 1);
    size_ -= 1;
    const HeapEntry removed = slots_[static_cast<size_t>(size_)];
    pos_[static_cast<size_t>(removed.pair)] = NOT_IN_HEAP;
    // When the removed entry was itself the last, nothing took its place and there is nothing to
    // sift.
    if (slot != size_) {
        // The entry moved in may come from another branch, so it can need to rise. In 10, 3, 9, 2,
        // 1, 8, 7, removing slot 3 (key 2) puts 7 there, which then passes its parent 3.
        if (slots_[static_cast<size_t>(slot)].key >= removed.key) {
            sift_up(slot);
        } else {
            sift_down(slot);
        }
    }
    return removed;
}

}  // namespace trivane
