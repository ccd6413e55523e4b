// Building the corner table and walking fans.
#include "corner_table.h"

#include <algorithm>
#include <atomic>

#include "check.h"

namespace trivane::faithful {

namespace {

constexpr int64_t kGrain = 1 << 14;

void mark(std::vector<uint8_t>& flags, int32_t v) {
    std::atomic_ref<uint8_t>(flags[static_cast<size_t>(v)]).store(1, std::memory_order_relaxed);
}

}  // namespace

void CornerTable::build(std::vector<int32_t>&& corners, int32_t vertices, TaskPool* pool) {
    V = std::move(corners);
    const auto slots = static_cast<int32_t>(V.size());
    O.assign(V.size(), -1);
    VC.assign(static_cast<size_t>(vertices), -1);
    not_manifold.assign(static_cast<size_t>(vertices), 0);

    // Each vertex's outgoing slots, in corner order.
    std::vector<int32_t> first(static_cast<size_t>(vertices) + 1, 0);
    for (int32_t c = 0; c < slots; ++c) ++first[static_cast<size_t>(V[c]) + 1];
    for (int32_t v = 0; v < vertices; ++v) first[v + 1] += first[v];
    std::vector<int32_t> out(V.size());
    {
        std::vector<int32_t> fill(first.begin(), first.end() - 1);
        for (int32_t c = 0; c < slots; ++c) out[fill[V[c]]++] = c;
    }
    // And where each goes, beside it, so that a vertex's slots are searched in one array.
    std::vector<int32_t> to(V.size());
    parallel_for(pool, slots, kGrain, [&](int64_t begin, int64_t end) {
        for (auto i = static_cast<int32_t>(begin); i < end; ++i) to[i] = V[next_corner(out[i])];
    });
    for (int32_t v = 0; v < vertices; ++v)
        if (first[v] < first[v + 1]) VC[v] = out[first[v]];

    // A slot a -> b joins the one slot b -> a when there is exactly one of those and no other
    // a -> b. A face with a repeated corner joins nothing.
    parallel_for(pool, slots, kGrain, [&](int64_t begin, int64_t end) {
        for (auto h = static_cast<int32_t>(begin); h < end; ++h) {
            const int32_t f = face_of(h);
            const int32_t a = V[h], b = V[next_corner(h)];
            if (V[3 * f] == V[3 * f + 1] || V[3 * f] == V[3 * f + 2] ||
                V[3 * f + 1] == V[3 * f + 2]) {
                mark(not_manifold, a);
                continue;
            }
            int32_t twin = -1, twins = 0, same = 0;
            for (int32_t i = first[b]; i < first[b + 1]; ++i)
                if (to[i] == a) twin = out[i], ++twins;
            for (int32_t i = first[a]; i < first[a + 1]; ++i) same += to[i] == b ? 1 : 0;
            if (twins == 1 && same == 1) {
                const int32_t g = face_of(twin);
                if (V[3 * g] != V[3 * g + 1] && V[3 * g] != V[3 * g + 2] &&
                    V[3 * g + 1] != V[3 * g + 2]) {
                    O[prev_corner(h)] = prev_corner(twin);
                    continue;
                }
            }
        }
    });

    // A vertex whose one fan does not hold all its corners has several: each fan after the
    // first gets a vertex of its own, and all of them are pinned. A fan that meets the same
    // neighbour twice (two faces along one edge that run the same way) cannot be walked as one
    // and is locked.
    std::vector<uint8_t> several(static_cast<size_t>(vertices), 0);
    parallel_for(pool, vertices, kGrain, [&](int64_t begin, int64_t end) {
        std::vector<int32_t> around, ring;
        for (auto v = static_cast<int32_t>(begin); v < end; ++v) {
            if (VC[v] < 0 || not_manifold[v] != 0) continue;
            const bool open = fan(v, around);
            if (static_cast<int32_t>(around.size()) != first[v + 1] - first[v]) {
                several[v] = 1;
                continue;
            }
            ring.clear();
            for (int32_t c : around) ring.push_back(V[next_corner(c)]);
            if (open) ring.push_back(V[prev_corner(around.back())]);
            std::sort(ring.begin(), ring.end());
            if (std::adjacent_find(ring.begin(), ring.end()) != ring.end())
                not_manifold[v] = kLocked;
        }
    });
    original.resize(static_cast<size_t>(vertices));
    for (int32_t v = 0; v < vertices; ++v) original[v] = v;
    std::vector<int32_t> around;
    std::vector<uint8_t> seen;
    for (int32_t v = 0; v < vertices; ++v) {
        if (several[v] == 0) continue;
        not_manifold[v] = kPinned;
        for (int32_t i = first[v]; i < first[v + 1]; ++i) {
            const int32_t c = out[i];
            if (V[c] != v || c == VC[v]) continue;
            // Is c in v's first fan? Then it is already v's.
            bool in_first = false;
            fan(v, around);
            for (int32_t d : around) in_first |= d == c;
            if (in_first) continue;
            // A new vertex for the fan of c.
            const auto copy = static_cast<int32_t>(original.size());
            original.push_back(v);
            VC.push_back(c);
            not_manifold.push_back(kPinned);
            fan(copy, around);
            for (int32_t d : around) V[d] = copy;
        }
    }
    copies = static_cast<int32_t>(original.size()) - vertices;
    // The copies of each vertex in a ring.
    next_copy.assign(original.size(), -1);
    for (auto c = static_cast<int32_t>(original.size()) - 1; c >= vertices; --c) {
        const int32_t v = original[c];
        next_copy[c] = next_copy[v] < 0 ? v : next_copy[v];
        next_copy[v] = c;
    }
}

bool CornerTable::fan(int32_t v, std::vector<int32_t>& corners) const {
    corners.clear();
    const int32_t start = VC[v];
    int32_t c = start;
    for (;;) {
        corners.push_back(c);
        const int32_t o = O[next_corner(c)];
        if (o < 0) break;
        c = next_corner(o);
        if (c == start) return false;
        // A broken table would loop for ever; a fan never has more corners than the table.
        TRIVANE_CHECK(corners.size() < V.size());
    }
    // Open: the rest lies the other way round from the start, to be put in front.
    const size_t forward = corners.size();
    c = start;
    for (;;) {
        const int32_t o = O[prev_corner(c)];
        if (o < 0) break;
        c = prev_corner(o);
        corners.push_back(c);
        TRIVANE_CHECK(corners.size() <= V.size());
    }
    std::reverse(corners.begin() + static_cast<std::ptrdiff_t>(forward), corners.end());
    std::rotate(corners.begin(), corners.begin() + static_cast<std::ptrdiff_t>(forward),
                corners.end());
    return true;
}

}  // namespace trivane::faithful
