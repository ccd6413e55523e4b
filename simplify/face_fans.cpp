#include "face_fans.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>

#include "tasks.h"

namespace trivane {

namespace {

constexpr int64_t kFanGrain = 2048;

// g and h keep their sign and relative precision in single precision when the corners lie
// within this range of squared distances from the vertex.
constexpr double kLeastReach = 1e-30;
constexpr double kMostReach = 1e30;
// Makes a float rounded to nearest at least the value it was rounded from.
constexpr float kRoundUp = 1.0f + 0x1p-20f;

// Calls fn(face, slot) for each live face whose corner `slot` is v and whose other corners are
// not: each taken through its own edge leaving v, as the walks over a vertex's faces take them.
template <class Fn>
void for_each_fan_face(const Model& model, VertexId v, Fn&& fn) {
    for (const EdgeId e : model.edge_uses(v)) {
        for (const FaceId f : model.face_uses(e)) {
            if (!model.face_alive(f)) continue;
            int slot = -1;
            int corners = 0;
            for (int k = 0; k < 3; ++k) {
                if (model.face_edge(f, k) == e) slot = k;
                corners += model.corner(f, k) == v;
            }
            if (slot >= 0 && corners == 1) fn(f, slot);
        }
    }
}

FanEntry entry_of(const Model& model, FaceId f, int slot, float& reach) {
    const VertexId p = model.corner(f, slot);
    const VertexId b = model.corner(f, (slot + 1) % 3);
    const VertexId c = model.corner(f, (slot + 2) % 3);
    return make_fan_entry(f, slot, b, c, model.position(p), model.position(b), model.position(c),
                          model.plane_value(f).normal(), reach);
}

}  // namespace

FanEntry make_fan_entry(FaceId face, int slot, VertexId b_id, VertexId c_id, const Vec3& p,
                        const Vec3& b, const Vec3& c, const Vec3& n, float& reach) {
    FanEntry e;
    e.face = face;
    e.slot = slot;
    e.other[0] = b_id;
    e.other[1] = c_id;
    const Vec3 bp = b - p;
    const Vec3 cp = c - p;
    const Vec3 g = (bp - cp).cross(n);
    const double h = n.dot(bp.cross(cp));
    e.g[0] = static_cast<float>(g.x);
    e.g[1] = static_cast<float>(g.y);
    e.g[2] = static_cast<float>(g.z);
    e.h = static_cast<float>(h);
    const double far = std::max(bp.dot(bp), cp.dot(cp));
    if (far >= kLeastReach && far <= kMostReach) {
        const float up = static_cast<float>(far) * kRoundUp;
        if (up > reach) reach = up;
    } else {
        reach = std::numeric_limits<float>::infinity();  // NaN and extremes included
    }
    return e;
}

void FaceFans::build(const Model& model, TaskPool* pool) {
    release();
    const int32_t n = model.vertex_slots();
    fans_.resize(static_cast<size_t>(n));
    std::vector<uint32_t> start(static_cast<size_t>(n) + 1, 0);
    parallel_for(pool, n, kFanGrain, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) {
            uint32_t count = 0;
            if (model.vertex_alive(static_cast<VertexId>(v)))
                for_each_fan_face(model, static_cast<VertexId>(v), [&](FaceId, int) { ++count; });
            start[static_cast<size_t>(v) + 1] = count;
        }
    });
    for (size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    store_.resize(start.back());
    parallel_for(pool, n, kFanGrain, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) {
            Fan& fan = fans_[static_cast<size_t>(v)];
            fan.entries = store_.data() + start[static_cast<size_t>(v)];
            fan.room = start[static_cast<size_t>(v) + 1] - start[static_cast<size_t>(v)];
            fan.count = 0;
            fan.reach = 0.0f;
            fan.owned = false;
            if (fan.room == 0) continue;
            for_each_fan_face(model, static_cast<VertexId>(v), [&](FaceId f, int slot) {
                fan.entries[fan.count++] = entry_of(model, f, slot, fan.reach);
            });
        }
    });
}

void FaceFans::release() {
    decltype(fans_)().swap(fans_);
    decltype(store_)().swap(store_);
    arena_.reset();
}

FanEntry* FaceFans::reset_fan(VertexId v, uint32_t count) {
    Fan& fan = fans_[static_cast<size_t>(v)];
    if (count > fan.room) {
        size_t bytes = 64;
        while (bytes < size_t{count} * sizeof(FanEntry)) bytes *= 2;
        auto* fresh = static_cast<FanEntry*>(arena_.allocate(bytes));
        if (fan.owned) arena_.release(fan.entries, size_t{fan.room} * sizeof(FanEntry));
        fan.entries = fresh;
        fan.room = static_cast<uint32_t>(bytes / sizeof(FanEntry));
        fan.owned = true;
    }
    fan.count = count;
    fan.reach = 0.0f;
    return fan.entries;
}

void FaceFans::clear_fan(VertexId v) {
    Fan& fan = fans_[static_cast<size_t>(v)];
    if (fan.owned) arena_.release(fan.entries, size_t{fan.room} * sizeof(FanEntry));
    fan = Fan{};
}

FanEntry* FaceFans::find(VertexId v, FaceId face) {
    Fan& fan = fans_[static_cast<size_t>(v)];
    for (uint32_t i = 0; i < fan.count; ++i)
        if (fan.entries[i].face == face) return &fan.entries[i];
    return nullptr;
}

void FaceFans::remove(VertexId v, FaceId face) {
    Fan& fan = fans_[static_cast<size_t>(v)];
    for (uint32_t i = 0; i < fan.count; ++i) {
        if (fan.entries[i].face == face) {
            fan.entries[i] = fan.entries[--fan.count];
            return;
        }
    }
}

bool FaceFans::matches(const Model& model) const {
    if (fans_.size() != static_cast<size_t>(model.vertex_slots())) return false;
    auto key = [](const FanEntry& e) { return std::tuple(e.face, e.other[0], e.other[1]); };
    auto same_bits = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    std::vector<FanEntry> want;
    std::vector<FanEntry> have;
    for (VertexId v = 0; v < model.vertex_slots(); ++v) {
        want.clear();
        float reach = 0.0f;
        if (model.vertex_alive(v))
            for_each_fan_face(model, v, [&](FaceId f, int slot) {
                want.push_back(entry_of(model, f, slot, reach));
            });
        const Fan& fan = fans_[static_cast<size_t>(v)];
        if (!(reach <= fan.reach)) return false;
        have.assign(fan.entries, fan.entries + fan.count);
        if (have.size() != want.size()) return false;
        const auto by_key = [&](const FanEntry& a, const FanEntry& b) { return key(a) < key(b); };
        std::sort(want.begin(), want.end(), by_key);
        std::sort(have.begin(), have.end(), by_key);
        for (size_t i = 0; i < want.size(); ++i) {
            const FanEntry& a = want[i];
            const FanEntry& b = have[i];
            if (key(a) != key(b) || a.slot != b.slot || !same_bits(a.h, b.h)) return false;
            for (int k = 0; k < 3; ++k)
                if (!same_bits(a.g[k], b.g[k])) return false;
        }
    }
    return true;
}

}  // namespace trivane
