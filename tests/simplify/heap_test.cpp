/*
 * Checks PairHeap, a max-heap of float keys that also maps a pair id to its current slot. The
 * tests drive it through insert, update, extract_top and remove_at, then look at slots directly as
 * well as at the top, because the order among equal keys is part of what is fixed here. Small
 * hand-traced heaps cover ties and NaN, a random run compares the heap with a std::map, and the
 * last test holds the bulk insert to the layout that single inserts give.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "engine.h"
#include "pair_heap.h"

namespace trivane {
namespace {

// Checks the two rules that must hold together: the slot recorded for a pair is where its entry
// sits, and no entry beats its parent, (i - 1) / 2, so slot 4 answers to slot 1. A failed ASSERT
// leaves only this helper, not the test that called it.
void expect_consistent(const PairHeap& h) {
    for (int32_t i = 0; i < h.size(); ++i) {
        ASSERT_EQ(h.heap_pos(h.entry(i).pair), i);
        if (i > 0) {
            ASSERT_FALSE(h.entry(i).key > h.entry((i - 1) / 2).key) << "slot " << i;
        }
    }
}

TEST(PairHeap, EmptyHeapOperationsDoNothing) {
    PairHeap h(0);
    EXPECT_FALSE(h.top().has_value());
    EXPECT_FALSE(h.extract_top().has_value());
    EXPECT_FALSE(h.remove_at(0).has_value());
    const PairId p = 3;
    EXPECT_EQ(h.heap_pos(p), NOT_IN_HEAP);  // a pair it has never seen
    h.update(p, 1.0f);                      // not in the heap: not inserted either
    EXPECT_EQ(h.size(), 0);
    EXPECT_EQ(h.heap_pos(p), NOT_IN_HEAP);
    h.insert(p, 1.0f);  // capacity 0 grows to 1
    EXPECT_EQ(h.capacity(), 1);
    EXPECT_EQ(h.top()->pair, p);
    EXPECT_EQ(h.heap_pos(p), 0);
    EXPECT_EQ(h.heap_pos(p - 1), NOT_IN_HEAP);  // pairs below it were never inserted
}

TEST(PairHeap, GrowingKeepsEntriesAndSlots) {
    PairHeap h(4);
    // Rising keys send each new entry up to the root, so slots are rewritten before and after the
    // growth from 4 to 8.
    for (PairId p = 0; p < 5; ++p) h.insert(p, static_cast<float>(p));
    EXPECT_EQ(h.capacity(), 8);
    EXPECT_EQ(h.size(), 5);
    expect_consistent(h);
    EXPECT_EQ(h.top()->pair, 4);
}

TEST(PairHeap, TieBreaks) {
    const PairId a = 0, b = 1, c = 2, d = 3;
    {
        // Equal children above their parent: the left one moves up.
        PairHeap h(4);
        h.insert(a, 5.0f);
        h.insert(b, 3.0f);
        h.insert(c, 3.0f);
        // a sinks from the root. Its children tie at 3, so b moves up from slot 1 and a takes its
        // place, leaving c untouched.
        h.update(a, 1.0f);
        EXPECT_EQ(h.entry(0).pair, b);
        EXPECT_EQ(h.entry(1).pair, a);
        EXPECT_EQ(h.entry(2).pair, c);
    }
    {
        // An entry equal to its parent stays below it; an equal re-key moves nothing.
        PairHeap h(4);
        h.insert(a, 2.0f);
        h.insert(b, 2.0f);
        EXPECT_EQ(h.entry(0).pair, a);
        h.update(b, 2.0f);
        EXPECT_EQ(h.entry(0).pair, a);
        EXPECT_EQ(h.heap_pos(b), 1);
    }
    {
        // A child equal to its parent does not move down past it.
        PairHeap h(4);
        h.insert(a, 4.0f);
        h.insert(b, 2.0f);
        h.insert(c, 1.0f);
        // The larger child, b, now ties with a at 2. Moving down needs a strictly larger child, so
        // a stays at the root.
        h.update(a, 2.0f);
        EXPECT_EQ(h.entry(0).pair, a);
    }
    {
        // NaN keys compare false both ways, so they never move past another entry.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        PairHeap h(4);
        h.insert(a, 1.0f);
        h.insert(b, nan);
        EXPECT_EQ(h.entry(0).pair, a);
        h.insert(c, 2.0f);
        EXPECT_EQ(h.entry(0).pair, c);
        // Slot 3 has slot 1 as its parent, and 3 > NaN is false. The climb ends there, so c with
        // key 2 stays on top although d has the larger key.
        h.insert(d, 3.0f);  // below b (slot 1), cannot pass it
        EXPECT_EQ(h.heap_pos(d), 3);
    }
}

TEST(PairHeap, ExtractAndRemove) {
    PairHeap h(8);
    const float keys[6] = {-3, -1, -4, -1.5f, -5, -9};
    for (PairId p = 0; p < 6; ++p) h.insert(p, keys[p]);
    const auto top = h.extract_top();
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(top->pair, 1);
    EXPECT_EQ(top->key, -1.0f);
    EXPECT_EQ(h.heap_pos(1), NOT_IN_HEAP);
    expect_consistent(h);

    // The last slot goes without moving anything else.
    std::vector<PairId> before;
    for (int32_t i = 0; i < h.size() - 1; ++i) before.push_back(h.entry(i).pair);
    const PairId last = h.entry(h.size() - 1).pair;
    const auto removed = h.remove_at(h.size() - 1);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->pair, last);
    EXPECT_EQ(h.heap_pos(last), NOT_IN_HEAP);
    // before holds one entry fewer than the heap had, which is the size left after the removal, so
    // the index stays in range.
    for (int32_t i = 0; i < h.size(); ++i) EXPECT_EQ(h.entry(i).pair, before[i]);
    EXPECT_FALSE(h.remove_at(h.size()).has_value());
    EXPECT_FALSE(h.remove_at(NOT_IN_HEAP).has_value());
    expect_consistent(h);
}

// A seeded random run against a multiset of keys.
TEST(PairHeap, RandomOperationsMatchAnOracle) {
    std::mt19937 rng(1234);
    constexpr int kPairs = 300;
    std::map<PairId, float> in_heap;
    PairHeap h(16);
    // Keys run from -10 to 9.5 in steps of 0.5. Floats hold these exactly, so the checks below can
    // compare with equality.
    auto key = [&] {
        // Few distinct values, so ties are common.
        return static_cast<float>(static_cast<int>(rng() % 40)) * 0.5f - 10.0f;
    };
    // Gives minus infinity for an empty map; both callers make sure first that there is an entry.
    auto max_key = [&] {
        float m = -std::numeric_limits<float>::infinity();
        for (const auto& [p, k] : in_heap) m = std::max(m, k);
        return m;
    };
    for (int step = 0; step < 20000; ++step) {
        const PairId p = static_cast<PairId>(rng() % kPairs);
        switch (rng() % 5) {
            case 0:
            case 1:
                if (h.heap_pos(p) == NOT_IN_HEAP) {
                    const float k = key();
                    h.insert(p, k);
                    in_heap[p] = k;
                } else {
                    const float k = key();
                    h.update(p, k);
                    in_heap[p] = k;
                }
                break;
            case 2: {
                const auto e = h.extract_top();
                ASSERT_EQ(e.has_value(), !in_heap.empty());
                if (e) {
                    // With ties the heap may give up any pair that has the largest key, so the key
                    // is compared with the maximum and the pair is only required to have held that
                    // key.
                    ASSERT_EQ(e->key, max_key());
                    ASSERT_EQ(in_heap.at(e->pair), e->key);
                    ASSERT_EQ(h.heap_pos(e->pair), NOT_IN_HEAP);
                    in_heap.erase(e->pair);
                }
                break;
            }
            case 3:
                if (h.heap_pos(p) != NOT_IN_HEAP) {
                    const auto e = h.remove_at(h.heap_pos(p));
                    ASSERT_TRUE(e.has_value());
                    ASSERT_EQ(e->pair, p);
                    ASSERT_EQ(h.heap_pos(p), NOT_IN_HEAP);
                    in_heap.erase(p);
                } else {
                    // Were the absent pair inserted after all, the size check below the switch
                    // would fail.
                    h.update(p, key());  // ignored
                }
                break;
            default:
                if (!in_heap.empty()) {
                    ASSERT_EQ(h.top()->key, max_key());
                }
                break;
        }
        ASSERT_EQ(h.size(), static_cast<int32_t>(in_heap.size()));
        // The full check visits the whole heap, so it runs only now and then; the size is compared
        // at each step.
        if (step % 97 == 0) expect_consistent(h);
    }
    expect_consistent(h);
    for (PairId p = 0; p < kPairs; ++p) {
        ASSERT_EQ(h.heap_pos(p) == NOT_IN_HEAP, in_heap.count(p) == 0);
    }
}

TEST(PairHeap, InsertingInOrderGivesTheSlotsOfOneInsertAfterAnother) {
    std::mt19937 rng(99);
    // Counts below 3 start from capacity 0, and count 0 passes an empty key array.
    for (int32_t count : {0, 1, 2, 7, 1000, 50000}) {
        std::vector<float> keys(static_cast<size_t>(count));
        for (float& k : keys) k = static_cast<float>(static_cast<int>(rng() % 30));  // ties
        PairHeap one(count / 3);  // both grow on the way
        for (PairId p = 0; p < count; ++p) one.insert(p, keys[static_cast<size_t>(p)]);
        PairHeap all(count / 3);
        all.insert_in_order(keys.data(), count);
        ASSERT_EQ(all.size(), one.size());
        for (int32_t i = 0; i < count; ++i) {
            // Slots are compared one by one, since two heaps with tied keys can agree on the top
            // key and still be laid out differently.
            ASSERT_EQ(all.entry(i).pair, one.entry(i).pair) << count << " slot " << i;
            ASSERT_EQ(all.entry(i).key, one.entry(i).key);
        }
        expect_consistent(all);
    }
}

}  // namespace
}  // namespace trivane
