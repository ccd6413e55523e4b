// The faithful method's object pass.
#include "faithful_pass.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <optional>

#include "check.h"
#include "cleaning.h"
#include "deviation_search.h"
#include "faithful.h"
#include "out_of_memory.h"
#include "shared_progress.h"

namespace trivane {

namespace {

// The faces to keep of an object of `faces` in percent mode: the fraction of the goal, rounded
// to the nearest whole face (so that 30% of 1000 faces keeps 700).
int64_t percent_target(float removal_fraction, int32_t faces) {
    const double t = (1.0 - static_cast<double>(removal_fraction)) * static_cast<double>(faces);
    if (!(t > 0)) return 0;  // also NaN
    if (t >= static_cast<double>(faces)) return faces;
    return std::llround(t);
}

// One object's share of the progress: the faces it had left at its last report.
struct ObjectProgress {
    SharedProgress* shared;
    int64_t reported;
};

void round_done(void* context, int64_t faces_left) {
    auto& p = *static_cast<ObjectProgress*>(context);
    p.shared->report(p.shared->removed += p.reported - faces_left);
    p.reported = faces_left;
}

// A search's forward probes go this far past the scale expected at the bound, so that the
// probe is likely past it and brackets the result.
constexpr double kAimPast = 1.15;

// The search of --max-deviation on the sequence of one run of the method, recorded: measured
// after rounds on the way forward (first at a quarter of the faces, then a little past where
// the last two measurements expect the bound, at most to a sixteenth of the faces at a time)
// until a measurement passes the bound, which ends the run; then between the last two
// measured, on surfaces made from the record, to the prefix with the fewest faces within it.
class FaithfulSearch {
  public:
    FaithfulSearch(const FaithfulMesh& mesh, const SimplifyOptions& options,
                   const MeasureFn& measure, size_t position, ObjectStats& s)
        : prefixes_(mesh.positions, mesh.corners), measure_(measure), position_(position), s_(s) {
        const auto faces = static_cast<int32_t>(mesh.corners.size() / 3);
        sequence_ = {{faces}, {0.0}, options.max_deviation, options.max_deviation_relative};
        lo_ = {0, faces, {}};
        floor_ = faces / 4;
    }

    // After a round: false once a measurement passes the bound.
    bool after_round(const std::vector<FaithfulContraction>& log) {
        note(log);
        if (sequence_.faces_after.back() > floor_ && !(sequence_.scale_after.back() > aim_))
            return true;
        const Probe p = probe(log.size());
        if (!within(p)) {
            hi_ = p;
            return false;
        }
        if (lo_.prefix > 0) before_ = lo_;
        lo_ = p;
        floor_ = lo_.faces / 16;
        aim_ = kAimPast * sequence_.scale_at_bound(&lo_, before_ ? &*before_ : nullptr);
        return true;
    }

    // Once the run ended: the mesh taken through the prefix found, as the method leaves it.
    // Returns that prefix (0 keeps the object as cleaned) and whether a measurement passed
    // the bound.
    std::pair<size_t, bool> finish(const std::vector<FaithfulContraction>& log,
                                   FaithfulMesh& mesh) {
        note(log);
        if (!hi_ && log.size() > lo_.prefix) {
            const Probe p = probe(log.size());
            (within(p) ? lo_ : hi_.emplace()) = p;
        }
        if (hi_) sequence_.close_bracket(lo_, *hi_, [&](size_t prefix) { return probe(prefix); });
        prefixes_.apply(log, lo_.prefix, mesh.positions, mesh.corners);
        s_.deviation = lo_.distance;
        if (lo_.prefix == 0 && hi_) s_.first_contraction = hi_->distance;
        return {lo_.prefix, hi_.has_value()};
    }

  private:
    // The faces and the scale of the error (the square root of the largest cost so far) after
    // each contraction not yet noted.
    void note(const std::vector<FaithfulContraction>& log) {
        for (size_t n = sequence_.faces_after.size() - 1; n < log.size(); ++n) {
            sequence_.faces_after.push_back(sequence_.faces_after.back() - log[n].removed);
            sequence_.scale_after.push_back(
                std::max(sequence_.scale_after.back(),
                         std::sqrt(std::max(static_cast<double>(log[n].cost), 0.0))));
        }
        log_ = &log;
    }
    Probe probe(size_t prefix) {
        ++s_.candidates_measured;
        return Probe{prefix, sequence_.faces_after[prefix],
                     measure_(position_, prefixes_.at(*log_, prefix))};
    }
    bool within(const Probe& p) const {
        return within_bound(p.distance, sequence_.bound, sequence_.relative);
    }

    const PrefixSurfaces prefixes_;
    const MeasureFn& measure_;
    const size_t position_;
    ObjectStats& s_;
    const std::vector<FaithfulContraction>* log_ = nullptr;
    SequenceScale sequence_;
    Probe lo_;
    std::optional<Probe> hi_, before_;
    int32_t floor_ = 0;
    double aim_ = std::numeric_limits<double>::infinity();
};

// The weights of the attribute kinds in the contraction error, by the squared difference
// (texture coordinates in UV units, unit normals and tangents, colours in 0-1 units).
float attribute_weight(AttributeKind kind) {
    switch (kind) {
        case AttributeKind::TexCoord:
            return 1.0f;
        case AttributeKind::Normal:
            return 0.25f;
        case AttributeKind::Color:
            return 0.5f;
        case AttributeKind::Tangent:
            return 0.0f;  // follows the texture coordinates and normals, which count already
        default:
            return 0.0f;
    }
}

// Kinds whose values are the survivor's own, never blended: skin joints and weights, and an
// application's attributes, whose meaning is unknown.
bool taken_from_survivor(AttributeKind kind) {
    return kind == AttributeKind::Joints || kind == AttributeKind::Weights ||
           kind == AttributeKind::Custom;
}

// The channels that the method blends, and where each sits among a wedge's values.
struct BlendedChannel {
    AttributeChannel* channel;
    int32_t offset;
    int32_t components;  // a tangent's handedness stays the survivor's
};

// Whether the storage describes the cleaned object: every live face's corners are the
// vertices of its wedges, and every wedge has its values.
bool wedges_fit(const Model& m, const ObjectAttributes& a) {
    if (a.corner_wedge.size() != 3 * static_cast<size_t>(m.face_slots())) return false;
    const auto wedges = static_cast<size_t>(a.wedge_count());
    for (const AttributeChannel& c : a.channels)
        if (c.components == 0 || c.wedges() != wedges) return false;
    for (const MorphTarget& t : a.targets)
        for (const AttributeChannel& c : t.channels)
            if (c.components == 0 || c.wedges() != wedges) return false;
    if (!a.face_group.empty() && a.face_group.size() != static_cast<size_t>(m.face_slots()))
        return false;
    for (size_t w = 0; w < wedges; ++w)
        if (a.wedge_vertex[w] < 0 || a.wedge_vertex[w] >= m.vertex_slots()) return false;
    for (FaceId f = 0; f < m.face_slots(); ++f) {
        if (!m.face_alive(f)) continue;
        for (int k = 0; k < 3; ++k) {
            const int32_t w = a.corner_wedge[3 * static_cast<size_t>(f) + k];
            if (w < 0 || static_cast<size_t>(w) >= wedges || a.wedge_vertex[w] != m.vertex(f, k))
                return false;
        }
    }
    return true;
}

// Per vertex, the lowest vertex of the same position (and, for a skinned or morphed object,
// the same joints, weights and morph offsets, so that what moves apart stays apart): the
// vertex that stands for it in the method, so that seams that a file writes as separate
// vertices are joined.
std::vector<int32_t> weld_vertices(const Model& m, const ObjectAttributes& a) {
    const VertexId n = m.vertex_slots();
    std::vector<const AttributeChannel*> keyed;
    for (const AttributeChannel& c : a.channels)
        if (c.kind == AttributeKind::Joints || c.kind == AttributeKind::Weights)
            keyed.push_back(&c);
    for (const MorphTarget& t : a.targets)
        for (const AttributeChannel& c : t.channels)
            if (c.kind == AttributeKind::Position) keyed.push_back(&c);
    std::vector<int32_t> first(static_cast<size_t>(n), -1);
    for (int32_t w = 0; w < a.wedge_count(); ++w)
        if (first[a.wedge_vertex[w]] < 0) first[a.wedge_vertex[w]] = w;
    auto less = [&](int32_t u, int32_t v) {
        const int order = std::memcmp(&m.position(u), &m.position(v), sizeof(Vec3));
        if (order != 0) return order < 0;
        for (const AttributeChannel* c : keyed) {
            if (first[u] < 0 || first[v] < 0) return first[u] < first[v];
            const int o = std::memcmp(c->at(first[u]), c->at(first[v]), c->components * 4u);
            if (o != 0) return o < 0;
        }
        return u < v;
    };
    auto same = [&](int32_t u, int32_t v) {
        if (std::memcmp(&m.position(u), &m.position(v), sizeof(Vec3)) != 0) return false;
        for (const AttributeChannel* c : keyed) {
            if (first[u] < 0 || first[v] < 0) return first[u] == first[v];
            if (std::memcmp(c->at(first[u]), c->at(first[v]), c->components * 4u) != 0)
                return false;
        }
        return true;
    };
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), less);
    std::vector<int32_t> rep(static_cast<size_t>(n));
    for (size_t i = 0; i < order.size(); ++i)
        rep[order[i]] = i > 0 && same(order[i - 1], order[i]) ? rep[order[i - 1]] : order[i];
    return rep;
}

// Simplifies one cleaned object to `target` faces and puts the result back into `m`, whose
// vertices and faces keep their order and carried words. With `keep_slots` every vertex and
// face keeps its slot too (the removed ones dead), as storage kept by slot (the attributes of
// a foreign file) needs; otherwise the Model holds only what remains.
// With `measure`, a search for --max-deviation decides how far the object goes instead of
// `target` (`position` is the object's among the picked).
void simplify_object(Model& m, int64_t target, const SimplifyOptions& options,
                     ObjectAttributes* attributes, const std::vector<uint8_t>& pinned,
                     SharedProgress* progress, TaskPool* pool, ObjectStats& s,
                     const MeasureFn& measure, size_t position) {
    FaithfulMesh mesh;
    const bool keep_slots = attributes != nullptr;
    const VertexId slots = m.vertex_slots();
    const FaceId face_slots = m.face_slots();
    // With attributes the method keeps them, on the positions welded.
    std::vector<int32_t> rep;
    std::vector<BlendedChannel> blended;
    if (attributes != nullptr && wedges_fit(m, *attributes)) {
        ObjectAttributes& a = *attributes;
        rep = weld_vertices(m, a);
        int32_t width = 0;
        auto blend = [&](AttributeChannel& c, float weight, bool offset) {
            const int32_t k = c.kind == AttributeKind::Tangent ? std::min<int32_t>(3, c.components)
                                                               : c.components;
            blended.push_back({&c, width, k});
            for (int32_t j = 0; j < k; ++j) {
                mesh.weights.push_back(weight);
                mesh.offsets.push_back(offset ? 1 : 0);
            }
            width += k;
        };
        for (AttributeChannel& c : a.channels)
            if (!taken_from_survivor(c.kind)) blend(c, attribute_weight(c.kind), false);
        // A morph target's position offsets count as distances (the shape in that pose); its
        // other offsets are carried.
        for (MorphTarget& t : a.targets)
            for (AttributeChannel& c : t.channels)
                if (c.kind == AttributeKind::Position)
                    blend(c, 1.0f, true);
                else
                    blend(c, 0.0f, false);
        mesh.components = width;
        const auto wedges = static_cast<size_t>(a.wedge_count());
        mesh.values.resize(wedges * static_cast<size_t>(width));
        for (const BlendedChannel& b : blended)
            for (size_t w = 0; w < wedges; ++w)
                for (int32_t j = 0; j < b.components; ++j)
                    mesh.values[w * width + b.offset + j] =
                        b.channel->values[w * b.channel->components + j];
        if (!a.face_group.empty()) mesh.face_group.reserve(m.valid_face_count);
        mesh.wedges.reserve(3 * static_cast<size_t>(m.valid_face_count));
        for (FaceId f = 0; f < face_slots; ++f) {
            if (!m.face_alive(f)) continue;
            for (int k = 0; k < 3; ++k) mesh.wedges.push_back(a.corner_wedge[3 * size_t(f) + k]);
            if (!a.face_group.empty()) mesh.face_group.push_back(int32_t(a.face_group[f]));
        }
    }
    if (!pinned.empty()) {
        mesh.pinned = pinned;
        if (!rep.empty())
            for (VertexId v = 0; v < slots; ++v) mesh.pinned[rep[v]] |= pinned[v];
    }
    mesh.positions.resize(static_cast<size_t>(slots));
    std::vector<uint32_t> vertex_aux(2 * static_cast<size_t>(slots));
    for (VertexId v = 0; v < slots; ++v) {
        mesh.positions[v] = m.position(v);
        vertex_aux[2 * v] = m.vertex_aux0(v);
        vertex_aux[2 * v + 1] = m.vertex_aux1(v);
    }
    // The live faces go to the method; every face slot's corners and words are kept.
    std::vector<uint32_t> face_aux(2 * static_cast<size_t>(face_slots));
    std::vector<int32_t> slot_corners;
    std::vector<FaceId> live_slot;
    mesh.corners.reserve(3 * static_cast<size_t>(m.valid_face_count));
    if (keep_slots) slot_corners.resize(3 * static_cast<size_t>(face_slots));
    for (FaceId f = 0; f < face_slots; ++f) {
        face_aux[2 * f] = m.face_aux0(f);
        face_aux[2 * f + 1] = m.face_aux1(f);
        if (keep_slots)
            for (int k = 0; k < 3; ++k) slot_corners[3 * f + k] = m.vertex(f, k);
        if (!m.face_alive(f)) continue;
        live_slot.push_back(f);
        for (int k = 0; k < 3; ++k)
            mesh.corners.push_back(rep.empty() ? m.corner(f, k) : rep[m.corner(f, k)]);
    }
    // The Model's storage goes while the method runs; the result is a Model of its own.
    m.~Model();
    new (&m) Model();

    FaithfulSettings settings;
    settings.target_faces = target;
    settings.max_error = static_cast<double>(options.max_error_tolerance);
    settings.border_weight = options.use_boundary_quadrics
                                 ? static_cast<double>(options.boundary_preservation_weight)
                                 : 0.0;
    settings.lock_border = options.lock_border;
    ObjectProgress object_progress{progress, static_cast<int64_t>(mesh.corners.size() / 3)};
    std::optional<FaithfulSearch> search;
    FaithfulRecord record;
    if (measure) {
        TRIVANE_CHECK(attributes == nullptr);
        search.emplace(mesh, options, measure, position, s);
        // As to the smallest goal, one face, which the search ends before: the creases kept are
        // those that matter at any size (kept at a goal of 0, every crease would hold).
        settings.target_faces = 1;
        settings.record = &record;
        record.after_round = [&](int64_t) { return search->after_round(record.contractions); };
    }
    const FaithfulResult result = simplify_faithful(
        mesh, settings, pool, progress != nullptr ? round_done : nullptr, &object_progress);
    s.stop = result.stop == FaithfulStop::TargetReached ? StopReason::TargetReached
             : result.stop == FaithfulStop::Tolerance   ? StopReason::Tolerance
                                                        : StopReason::NoLegalContraction;
    if (search) {
        const auto [prefix, passed] = search->finish(record.contractions, mesh);
        if (prefix == 0)
            s.stop = StopReason::NotSimplified;
        else if (passed || s.stop == StopReason::TargetReached)
            s.stop = StopReason::DeviationBound;
    }
    s.seams_given_up = result.seams_given_up;
    if (!rep.empty()) {
        // The wedges the method left, their new values, on the welded vertices.
        ObjectAttributes& a = *attributes;
        for (size_t i = 0; i < live_slot.size(); ++i) {
            if (mesh.corners[3 * i] < 0) continue;
            for (int k = 0; k < 3; ++k)
                a.corner_wedge[3 * static_cast<size_t>(live_slot[i]) + k] = mesh.wedges[3 * i + k];
        }
        const size_t width = static_cast<size_t>(mesh.components);
        for (const BlendedChannel& b : blended) {
            AttributeChannel& c = *b.channel;
            const bool unit = c.kind == AttributeKind::Normal || c.kind == AttributeKind::Tangent;
            const bool clamp = c.kind == AttributeKind::Color &&
                               (c.stored.normalized || c.stored.type != StoredType::Float);
            for (size_t w = 0; w < a.wedge_vertex.size(); ++w) {
                float* out = &c.values[w * c.components];
                const float* in = &mesh.values[w * width + b.offset];
                std::copy(in, in + b.components, out);
                if (unit && b.components == 3) {
                    const double l = std::sqrt(double(out[0]) * out[0] + double(out[1]) * out[1] +
                                               double(out[2]) * out[2]);
                    if (l > 0)
                        for (int j = 0; j < 3; ++j) out[j] = static_cast<float>(out[j] / l);
                }
                if (clamp)
                    for (int32_t j = 0; j < b.components; ++j)
                        out[j] = std::clamp(out[j], 0.0f, 1.0f);
            }
        }
        for (int32_t& v : a.wedge_vertex) v = rep[v];
        a.mark_maintained();
    }

    std::vector<uint8_t> used(static_cast<size_t>(slots), 0);
    for (int32_t c : mesh.corners)
        if (c >= 0) used[static_cast<size_t>(c)] = 1;
    Model::BuildInput in;
    std::vector<Vec3> positions;
    std::vector<uint32_t> aux0, aux1, faux0, faux1;
    std::vector<int32_t> corners;
    if (keep_slots) {
        // Every slot as it was, the faces that went with their corners as read, then killed.
        std::vector<uint8_t> alive(static_cast<size_t>(face_slots), 0);
        for (size_t i = 0; i < live_slot.size(); ++i) {
            if (mesh.corners[3 * i] < 0) continue;
            const FaceId f = live_slot[i];
            alive[f] = 1;
            for (int k = 0; k < 3; ++k) slot_corners[3 * f + k] = mesh.corners[3 * i + k];
        }
        for (VertexId v = 0; v < slots; ++v) {
            aux0.push_back(vertex_aux[2 * v]);
            aux1.push_back(vertex_aux[2 * v + 1]);
        }
        for (FaceId f = 0; f < face_slots; ++f) {
            faux0.push_back(face_aux[2 * f]);
            faux1.push_back(face_aux[2 * f + 1]);
        }
        in.vertices = slots;
        in.positions = mesh.positions.data();
        in.faces = face_slots;
        in.corners = slot_corners.data();
        in.vertex_aux0 = aux0.data();
        in.vertex_aux1 = aux1.data();
        in.face_aux0 = faux0.data();
        in.face_aux1 = faux1.data();
        m.build(in, pool);
        for (FaceId f = 0; f < face_slots; ++f)
            if (alive[f] == 0) m.kill_face(f);
        for (VertexId v = 0; v < slots; ++v)
            if (used[v] == 0) m.kill_vertex(v);
        int32_t edges = 0;
        for (int32_t p = 0; p < m.edge_slots(); ++p)
            edges += m.edge_alive(Model::listed_edge(p)) ? 1 : 0;
        m.valid_edge_count = edges;
    } else {
        // The vertices that faces still use, in their order, and the faces that remain.
        std::vector<int32_t> number(static_cast<size_t>(slots), -1);
        for (VertexId v = 0; v < slots; ++v) {
            if (used[v] == 0) continue;
            number[v] = static_cast<int32_t>(positions.size());
            positions.push_back(mesh.positions[v]);
            aux0.push_back(vertex_aux[2 * v]);
            aux1.push_back(vertex_aux[2 * v + 1]);
        }
        for (size_t i = 0; i < live_slot.size(); ++i) {
            if (mesh.corners[3 * i] < 0) continue;
            for (int k = 0; k < 3; ++k) corners.push_back(number[mesh.corners[3 * i + k]]);
            faux0.push_back(face_aux[2 * live_slot[i]]);
            faux1.push_back(face_aux[2 * live_slot[i] + 1]);
        }
        in.vertices = static_cast<int32_t>(positions.size());
        in.positions = positions.data();
        in.faces = static_cast<int32_t>(faux0.size());
        in.corners = corners.data();
        in.vertex_aux0 = aux0.data();
        in.vertex_aux1 = aux1.data();
        in.face_aux0 = faux0.data();
        in.face_aux1 = faux1.data();
        m.build(in, pool);
    }
    m.bounds.finish();
}

// Per picked object of a foreign file, its vertices whose position another object's faces also
// use (primitives of one document, groups of one OBJ, meeting along a border): they stay where they
// are, so that the parts stay joined. Empty for an object that shares none.
std::vector<std::vector<uint8_t>> shared_positions(const Scene& scene,
                                                   const std::vector<uint32_t>& picked) {
    std::vector<std::vector<uint8_t>> pinned(picked.size());
    if (!scene.foreign || scene.object_count < 2) return pinned;
    // Each used position once per object, then those of more than one object.
    std::vector<std::pair<std::array<uint64_t, 3>, uint32_t>> all;
    auto key = [](const Vec3& p) {
        std::array<uint64_t, 3> k;
        std::memcpy(k.data(), &p, sizeof(Vec3));
        return k;
    };
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        const Model& m = scene.models[i];
        for (VertexId v = 0; v < m.vertex_slots(); ++v)
            if (m.vertex_alive(v)) all.push_back({key(m.position(v)), i});
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<std::array<uint64_t, 3>> shared;
    for (size_t j = 1; j < all.size(); ++j)
        if (all[j].first == all[j - 1].first && (shared.empty() || shared.back() != all[j].first))
            shared.push_back(all[j].first);
    if (shared.empty()) return pinned;
    for (size_t n = 0; n < picked.size(); ++n) {
        const Model& m = scene.models[picked[n]];
        for (VertexId v = 0; v < m.vertex_slots(); ++v) {
            if (!m.vertex_alive(v) ||
                !std::binary_search(shared.begin(), shared.end(), key(m.position(v))))
                continue;
            if (pinned[n].empty()) pinned[n].assign(static_cast<size_t>(m.vertex_slots()), 0);
            pinned[n][v] = 1;
        }
    }
    return pinned;
}

}  // namespace

std::vector<int64_t> share_count_goal(const std::vector<int64_t>& faces, int64_t goal) {
    const int64_t total = std::accumulate(faces.begin(), faces.end(), int64_t{0});
    if (goal >= total) return faces;
    std::vector<int64_t> share(faces.size(), 0);
    if (goal <= 0) return share;
    // One face each first, when the goal has that many.
    const auto with_faces = static_cast<int64_t>(
        std::count_if(faces.begin(), faces.end(), [](int64_t f) { return f > 0; }));
    std::vector<int64_t> room = faces;
    if (goal >= with_faces) {
        for (size_t i = 0; i < faces.size(); ++i) {
            if (faces[i] > 0) share[i] = 1, room[i] -= 1;
        }
        goal -= with_faces;
    }
    const int64_t room_total = std::accumulate(room.begin(), room.end(), int64_t{0});
    if (room_total <= 0 || goal <= 0) return share;
    // Whole parts, then the largest remainders. The products stay below 2^62.
    std::vector<std::pair<int64_t, size_t>> remainders;
    int64_t given = 0;
    for (size_t i = 0; i < faces.size(); ++i) {
        const __int128 exact = static_cast<__int128>(goal) * room[i];
        const auto whole = static_cast<int64_t>(exact / room_total);
        share[i] += whole;
        given += whole;
        remainders.push_back({static_cast<int64_t>(exact % room_total), i});
    }
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (int64_t k = 0; k < goal - given; ++k)
        share[remainders[static_cast<size_t>(k)].second] += 1;
    return share;
}

std::vector<ObjectStats> simplify_objects_faithful(Scene& scene, SimplifyOptions& options,
                                                   ProgressFn progress, void* progress_context,
                                                   TaskPool* pool, const ObjectDoneFn& object_done,
                                                   const MeasureFn& measure) {
    const bool search = options.max_deviation >= 0.0 && measure != nullptr;
    const std::vector<uint32_t> picked = picked_objects(scene, options);
    std::vector<ObjectStats> stats(picked.size());
    using Clock = std::chrono::steady_clock;
    auto seconds_since = [](Clock::time_point t) {
        return std::chrono::duration<double>(Clock::now() - t).count();
    };

    // Every picked object is cleaned first, since a count goal is shared by the faces left.
    {
        TaskGroup group(pool);
        for (size_t n = 0; n < picked.size(); ++n) {
            group.run([&, n] {
                const auto start = Clock::now();
                Model& m = scene.models[picked[n]];
                stats[n].record_index = picked[n];
                stats[n].faces_before = m.valid_face_count;
                clean_model(m, pool);
                stats[n].seconds = seconds_since(start);
            });
        }
        group.wait();
    }
    std::vector<int64_t> faces(picked.size());
    for (size_t n = 0; n < picked.size(); ++n) faces[n] = scene.models[picked[n]].valid_face_count;
    std::vector<int64_t> targets(picked.size());
    if (options.goal_is_count) {
        // The goal counts the whole file: the objects not picked keep their faces.
        int64_t kept = 0;
        std::vector<char> is_picked_record(scene.object_count, 0);
        for (uint32_t i : picked) is_picked_record[i] = 1;
        for (uint32_t i = 0; i < scene.object_count; ++i)
            if (!is_picked_record[i]) kept += scene.models[i].valid_face_count;
        targets = share_count_goal(faces, std::max<int64_t>(0, options.goal_count - kept));
    } else {
        for (size_t n = 0; n < picked.size(); ++n)
            targets[n] = percent_target(options.removal_fraction, static_cast<int32_t>(faces[n]));
    }

    const std::vector<std::vector<uint8_t>> pinned = shared_positions(scene, picked);

    SharedProgress shared;
    SharedProgress* shared_progress = nullptr;
    if (progress != nullptr) {
        shared.fn = progress;
        shared.context = progress_context;
        for (size_t n = 0; n < picked.size(); ++n) shared.planned += faces[n] - targets[n];
        shared_progress = &shared;
    }

    // The largest first, so that the longest object is not the last to start.
    std::vector<size_t> by_size(picked.size());
    std::iota(by_size.begin(), by_size.end(), size_t{0});
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](size_t a, size_t b) { return faces[a] > faces[b]; });
    TaskGroup group(pool);
    for (size_t n : by_size) {
        group.run([&, n] {
            const auto start = Clock::now();
            ObjectStats& s = stats[n];
            Model& m = scene.models[picked[n]];
            s.target = targets[n];
            if (search ? faces[n] == 0 : targets[n] >= faces[n]) {
                s.stop = search ? StopReason::NotSimplified : StopReason::TargetReached;
            } else {
                try {
                    simplify_object(m, targets[n], options, scene.attributes_of(picked[n]),
                                    pinned[n], shared_progress, pool, s,
                                    search ? measure : MeasureFn(), n);
                } catch (const std::bad_alloc& e) {
                    const auto* known = dynamic_cast<const OutOfMemory*>(&e);
                    throw OutOfMemory(
                        "object " + std::to_string(picked[n]) +
                        (known != nullptr ? std::string(": ") + known->what() : std::string()));
                }
            }
            s.faces_after = m.valid_face_count;
            if (search) s.target = s.faces_after;
            s.seconds += seconds_since(start);
            if (object_done) object_done(n, s);
        });
    }
    group.wait();
    return stats;
}

}  // namespace trivane
