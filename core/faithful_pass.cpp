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

// One object of a simplification: alone, or one of several parts of a file that share border
// positions and are simplified as one surface.
struct Part {
    Model* m = nullptr;
    ObjectAttributes* attributes = nullptr;
    std::vector<uint8_t> pinned;  // empty, or per vertex slot
    int64_t target = 0;
    ObjectStats* stats = nullptr;

    // Set while it is simplified.
    bool carried = false;  // its attributes describe it and the method keeps them
    VertexId slots = 0;
    FaceId face_slots = 0;
    int32_t vertex_base = 0;  // its vertex slots' first number in the surface
    int32_t wedge_base = 0;
    size_t face_base = 0;  // its first live face among the surface's
    std::vector<Vec3> positions;
    std::vector<uint32_t> vertex_aux, face_aux;
    std::vector<int32_t> slot_corners;
    std::vector<FaceId> live_slot;
    std::vector<BlendedChannel> blended;
    // Without attributes, in a surface of several parts: the vertex of each of its wedges.
    std::vector<int32_t> own_wedges;
    // Of several parts: each surface vertex that the part has, and its lowest vertex of it.
    std::vector<std::pair<int32_t, int32_t>> own;

    int32_t own_vertex(int32_t surface_vertex) const {
        const auto at = std::lower_bound(own.begin(), own.end(), std::pair{surface_vertex, -1});
        return at != own.end() && at->first == surface_vertex ? at->second : -1;
    }
};

// The channels that weld positions: the joints, weights and morph offsets of a vertex's first
// wedge (none without attributes).
std::vector<const AttributeChannel*> welding_channels(const ObjectAttributes* a) {
    std::vector<const AttributeChannel*> keyed;
    if (a == nullptr) return keyed;
    for (const AttributeChannel& c : a->channels)
        if (c.kind == AttributeKind::Joints || c.kind == AttributeKind::Weights)
            keyed.push_back(&c);
    for (const MorphTarget& t : a->targets)
        for (const AttributeChannel& c : t.channels)
            if (c.kind == AttributeKind::Position) keyed.push_back(&c);
    return keyed;
}

// Per vertex of the parts (numbered one part after the other), the lowest vertex of the same
// position (and, for a skinned or morphed object, the same joints, weights and morph offsets, so
// that what moves apart stays apart): the vertex that stands for it in the method, so that seams
// that a file writes as separate vertices are joined, and parts that meet are one surface. With
// `split`, the vertices whose position is held by parts that do not weld there (a part that
// moves apart from another in some pose): they stay where they are, so that no crack opens.
std::vector<int32_t> weld_vertices(const std::vector<Part>& parts, std::vector<uint8_t>* split) {
    struct Key {
        std::vector<const AttributeChannel*> keyed;
        std::vector<int32_t> first;  // per vertex slot, its first wedge
    };
    std::vector<Key> keys(parts.size());
    std::vector<int32_t> part_of;
    for (size_t p = 0; p < parts.size(); ++p) {
        const ObjectAttributes* a = parts[p].carried ? parts[p].attributes : nullptr;
        keys[p].keyed = welding_channels(a);
        keys[p].first.assign(static_cast<size_t>(parts[p].slots), -1);
        if (a != nullptr)
            for (int32_t w = 0; w < a->wedge_count(); ++w)
                if (keys[p].first[a->wedge_vertex[w]] < 0) keys[p].first[a->wedge_vertex[w]] = w;
        part_of.insert(part_of.end(), static_cast<size_t>(parts[p].slots), static_cast<int32_t>(p));
    }
    const auto n = static_cast<int32_t>(part_of.size());
    auto position = [&](int32_t u) -> const Vec3& {
        const Part& p = parts[static_cast<size_t>(part_of[u])];
        return p.positions[static_cast<size_t>(u - p.vertex_base)];
    };
    // The welding channels of two parts compare only where they are the same channels.
    auto layout = [&](int32_t u, int32_t v) {
        const Key &a = keys[static_cast<size_t>(part_of[u])],
                  &b = keys[static_cast<size_t>(part_of[v])];
        if (&a == &b) return 0;
        if (a.keyed.size() != b.keyed.size()) return a.keyed.size() < b.keyed.size() ? -1 : 1;
        for (size_t i = 0; i < a.keyed.size(); ++i) {
            const AttributeChannel &x = *a.keyed[i], &y = *b.keyed[i];
            if (x.kind != y.kind) return x.kind < y.kind ? -1 : 1;
            if (x.components != y.components) return x.components < y.components ? -1 : 1;
        }
        return 0;
    };
    // The order of two vertices of equal position and layout by their welding values.
    auto values = [&](int32_t u, int32_t v) {
        const Key &a = keys[static_cast<size_t>(part_of[u])],
                  &b = keys[static_cast<size_t>(part_of[v])];
        const int32_t fu =
            a.first[static_cast<size_t>(u - parts[static_cast<size_t>(part_of[u])].vertex_base)];
        const int32_t fv =
            b.first[static_cast<size_t>(v - parts[static_cast<size_t>(part_of[v])].vertex_base)];
        for (size_t i = 0; i < a.keyed.size(); ++i) {
            if (fu < 0 || fv < 0) return fu == fv ? 0 : fu < fv ? -1 : 1;
            const int o =
                std::memcmp(a.keyed[i]->at(fu), b.keyed[i]->at(fv), a.keyed[i]->components * 4u);
            if (o != 0) return o;
        }
        return 0;
    };
    auto compare = [&](int32_t u, int32_t v) {
        const int order = std::memcmp(&position(u), &position(v), sizeof(Vec3));
        if (order != 0) return order;
        const int l = layout(u, v);
        return l != 0 ? l : values(u, v);
    };
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int32_t u, int32_t v) {
        const int c = compare(u, v);
        return c != 0 ? c < 0 : u < v;
    });
    std::vector<int32_t> rep(static_cast<size_t>(n));
    for (size_t i = 0; i < order.size(); ++i)
        rep[order[i]] =
            i > 0 && compare(order[i - 1], order[i]) == 0 ? rep[order[i - 1]] : order[i];
    if (split != nullptr) {
        split->assign(static_cast<size_t>(n), 0);
        // A run of one position held by more than one part, in more than one vertex.
        for (size_t b = 0, e = 0; b < order.size(); b = e) {
            bool parts_differ = false, reps_differ = false;
            for (e = b + 1; e < order.size() && std::memcmp(&position(order[b]),
                                                            &position(order[e]), sizeof(Vec3)) == 0;
                 ++e) {
                parts_differ |= part_of[order[e]] != part_of[order[b]];
                reps_differ |= rep[order[e]] != rep[order[b]];
            }
            if (parts_differ && reps_differ)
                for (size_t i = b; i < e; ++i) (*split)[order[i]] = 1;
        }
    }
    return rep;
}

// The columns of the method's values: each blended channel of the parts, the same channel of
// several parts (kind, set, name and size alike) in one column.
struct Column {
    int32_t target;  // -1 for the object's own channels, else the morph target
    AttributeKind kind;
    uint32_t set;
    int32_t components;
    std::string name;
    int32_t offset;
};

// Gives the parts' blended channels their columns in `mesh`.
void lay_out_columns(std::vector<Part>& parts, FaithfulMesh& mesh) {
    std::vector<Column> columns;
    int32_t width = 0;
    for (Part& part : parts) {
        if (!part.carried) continue;
        const size_t first_own = columns.size();
        auto blend = [&](AttributeChannel& c, int32_t target, float weight, bool offset) {
            const int32_t k = c.kind == AttributeKind::Tangent ? std::min<int32_t>(3, c.components)
                                                               : c.components;
            for (size_t i = 0; i < first_own; ++i) {
                const Column& col = columns[i];
                if (col.target == target && col.kind == c.kind && col.set == c.set &&
                    col.components == k && col.name == c.name) {
                    part.blended.push_back({&c, col.offset, k});
                    return;
                }
            }
            columns.push_back({target, c.kind, c.set, k, c.name, width});
            part.blended.push_back({&c, width, k});
            for (int32_t j = 0; j < k; ++j) {
                mesh.weights.push_back(weight);
                mesh.offsets.push_back(offset ? 1 : 0);
            }
            width += k;
        };
        for (AttributeChannel& c : part.attributes->channels)
            if (!taken_from_survivor(c.kind)) blend(c, -1, attribute_weight(c.kind), false);
        // A morph target's position offsets count as distances (the shape in that pose); its
        // other offsets are carried.
        for (size_t t = 0; t < part.attributes->targets.size(); ++t)
            for (AttributeChannel& c : part.attributes->targets[t].channels)
                if (c.kind == AttributeKind::Position)
                    blend(c, static_cast<int32_t>(t), 1.0f, true);
                else
                    blend(c, static_cast<int32_t>(t), 0.0f, false);
    }
    mesh.components = width;
}

// Puts part's share of the method's result back into its Model, whose vertices and faces keep
// their order and carried words. With attributes every vertex and face keeps its slot too (the
// removed ones dead), as storage kept by slot needs; otherwise the Model holds only what
// remains.
void put_back(Part& part, const FaithfulMesh& mesh, const std::vector<int32_t>& rep, bool alone,
              TaskPool* pool) {
    Model& m = *part.m;
    const bool keep_slots = part.attributes != nullptr;
    const VertexId slots = part.slots;
    const FaceId face_slots = part.face_slots;
    auto own = [&](int32_t c) { return alone ? c : part.own_vertex(c); };
    auto surface_corner = [&](size_t i, int k) {
        return mesh.corners[3 * (part.face_base + i) + k];
    };
    // Alone, every slot keeps the position the method left it (those that went are unused);
    // of several parts, each of the part's vertices that stands for one of the surface takes
    // that one's.
    std::vector<Vec3> positions_by_slot;
    const Vec3* slot_positions = mesh.positions.data();
    if (!alone) {
        positions_by_slot.resize(static_cast<size_t>(slots));
        for (VertexId v = 0; v < slots; ++v) {
            const auto j = static_cast<size_t>(part.vertex_base + v);
            const int32_t r = rep[j];
            positions_by_slot[v] = part.own_vertex(r) == v ? mesh.positions[r] : mesh.positions[j];
        }
        slot_positions = positions_by_slot.data();
    }
    if (part.carried) {
        // The wedges the method left, their new values, on the welded vertices.
        ObjectAttributes& a = *part.attributes;
        for (size_t i = 0; i < part.live_slot.size(); ++i) {
            if (surface_corner(i, 0) < 0) continue;
            for (int k = 0; k < 3; ++k) {
                // A face's wedges stay its part's: the method merges wedges within a group.
                const int32_t w = mesh.wedges[3 * (part.face_base + i) + k] - part.wedge_base;
                TRIVANE_CHECK(w >= 0 && w < a.wedge_count());
                a.corner_wedge[3 * static_cast<size_t>(part.live_slot[i]) + k] = w;
            }
        }
        const auto width = static_cast<size_t>(mesh.components);
        for (const BlendedChannel& b : part.blended) {
            AttributeChannel& c = *b.channel;
            const bool unit = c.kind == AttributeKind::Normal || c.kind == AttributeKind::Tangent;
            const bool clamp = c.kind == AttributeKind::Color &&
                               (c.stored.normalized || c.stored.type != StoredType::Float);
            for (size_t w = 0; w < a.wedge_vertex.size(); ++w) {
                float* out = &c.values[w * c.components];
                const float* in = &mesh.values[(part.wedge_base + w) * width + b.offset];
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
        for (int32_t& v : a.wedge_vertex) v = own(rep[static_cast<size_t>(part.vertex_base + v)]);
        a.mark_maintained();
    }

    std::vector<uint8_t> used(static_cast<size_t>(slots), 0);
    for (size_t i = 0; i < part.live_slot.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (surface_corner(i, k) >= 0) used[static_cast<size_t>(own(surface_corner(i, k)))] = 1;
    Model::BuildInput in;
    std::vector<Vec3> positions;
    std::vector<uint32_t> aux0, aux1, faux0, faux1;
    std::vector<int32_t> corners;
    if (keep_slots) {
        // Every slot as it was, the faces that went with their corners as read, then killed.
        std::vector<uint8_t> alive(static_cast<size_t>(face_slots), 0);
        for (size_t i = 0; i < part.live_slot.size(); ++i) {
            if (surface_corner(i, 0) < 0) continue;
            const FaceId f = part.live_slot[i];
            alive[f] = 1;
            for (int k = 0; k < 3; ++k) part.slot_corners[3 * f + k] = own(surface_corner(i, k));
        }
        for (VertexId v = 0; v < slots; ++v) {
            aux0.push_back(part.vertex_aux[2 * v]);
            aux1.push_back(part.vertex_aux[2 * v + 1]);
        }
        for (FaceId f = 0; f < face_slots; ++f) {
            faux0.push_back(part.face_aux[2 * f]);
            faux1.push_back(part.face_aux[2 * f + 1]);
        }
        in.vertices = slots;
        in.positions = slot_positions;
        in.faces = face_slots;
        in.corners = part.slot_corners.data();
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
            positions.push_back(slot_positions[v]);
            aux0.push_back(part.vertex_aux[2 * v]);
            aux1.push_back(part.vertex_aux[2 * v + 1]);
        }
        for (size_t i = 0; i < part.live_slot.size(); ++i) {
            if (surface_corner(i, 0) < 0) continue;
            for (int k = 0; k < 3; ++k) corners.push_back(number[own(surface_corner(i, k))]);
            faux0.push_back(part.face_aux[2 * part.live_slot[i]]);
            faux1.push_back(part.face_aux[2 * part.live_slot[i] + 1]);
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

// Simplifies cleaned objects to the sum of their targets and puts the result back into their
// Models. One object is simplified alone; several, which share border positions, as one
// surface: the shared positions welded, each object's faces a group of their own, whose border
// is a seam (it moves only along itself and is never torn open), so that the objects stay joined
// however far they go.
// With `measure`, a search for --max-deviation decides how far the one part goes instead of its
// target (`position` is the object's among the picked).
void simplify_parts(std::vector<Part>& parts, const SimplifyOptions& options,
                    SharedProgress* progress, TaskPool* pool, const MeasureFn& measure,
                    size_t position) {
    FaithfulMesh mesh;
    const bool alone = parts.size() == 1;
    int32_t vertex_base = 0;
    int64_t target = 0;
    for (Part& part : parts) {
        Model& m = *part.m;
        part.slots = m.vertex_slots();
        part.face_slots = m.face_slots();
        part.vertex_base = vertex_base;
        vertex_base += part.slots;
        target += part.target;
        // With attributes the method keeps them, on the positions welded.
        part.carried = part.attributes != nullptr && wedges_fit(m, *part.attributes);
        part.positions.resize(static_cast<size_t>(part.slots));
        part.vertex_aux.resize(2 * static_cast<size_t>(part.slots));
        for (VertexId v = 0; v < part.slots; ++v) {
            part.positions[v] = m.position(v);
            part.vertex_aux[2 * v] = m.vertex_aux0(v);
            part.vertex_aux[2 * v + 1] = m.vertex_aux1(v);
        }
    }
    // Alone, an object is welded only with attributes, which a seam splits; several always.
    std::vector<int32_t> rep;
    std::vector<uint8_t> split;
    if (!alone || parts[0].carried) rep = weld_vertices(parts, alone ? nullptr : &split);
    if (!alone)
        for (Part& part : parts) {
            for (VertexId v = 0; v < part.slots; ++v)
                part.own.push_back({rep[static_cast<size_t>(part.vertex_base + v)], v});
            std::sort(part.own.begin(), part.own.end());
            part.own.erase(
                std::unique(part.own.begin(), part.own.end(),
                            [](const auto& x, const auto& y) { return x.first == y.first; }),
                part.own.end());
        }
    lay_out_columns(parts, mesh);
    const bool wedged = !alone || parts[0].carried;
    // The wedges: a part's own, or, without attributes among several parts, one per vertex.
    int32_t wedge_base = 0;
    for (Part& part : parts) {
        part.wedge_base = wedge_base;
        if (part.carried) {
            wedge_base += part.attributes->wedge_count();
        } else if (wedged) {
            for (FaceId f = 0; f < part.face_slots; ++f)
                for (int k = 0; k < (part.m->face_alive(f) ? 3 : 0); ++k)
                    part.own_wedges.push_back(
                        rep[static_cast<size_t>(part.vertex_base + part.m->corner(f, k))]);
            std::sort(part.own_wedges.begin(), part.own_wedges.end());
            part.own_wedges.erase(std::unique(part.own_wedges.begin(), part.own_wedges.end()),
                                  part.own_wedges.end());
            wedge_base += static_cast<int32_t>(part.own_wedges.size());
        }
    }
    const auto width = static_cast<size_t>(mesh.components);
    mesh.values.assign(static_cast<size_t>(wedge_base) * width, 0.0f);
    for (const Part& part : parts)
        for (const BlendedChannel& b : part.blended)
            for (size_t w = 0; w < part.attributes->wedge_vertex.size(); ++w)
                for (int32_t j = 0; j < b.components; ++j)
                    mesh.values[(part.wedge_base + w) * width + b.offset + j] =
                        b.channel->values[w * b.channel->components + j];
    // The faces, and each part's groups: its own (materials), of several parts numbered apart.
    uint32_t group_base = 0;
    size_t faces = 0;
    for (const Part& part : parts) faces += static_cast<size_t>(part.m->valid_face_count);
    mesh.corners.reserve(3 * faces);
    if (wedged) mesh.wedges.reserve(3 * faces);
    for (Part& part : parts) {
        Model& m = *part.m;
        const ObjectAttributes* a = part.carried ? part.attributes : nullptr;
        const bool grouped = !alone || (a != nullptr && !a->face_group.empty());
        if (grouped) mesh.face_group.reserve(faces);
        part.face_base = mesh.corners.size() / 3;
        part.face_aux.resize(2 * static_cast<size_t>(part.face_slots));
        if (part.attributes != nullptr)
            part.slot_corners.resize(3 * static_cast<size_t>(part.face_slots));
        for (FaceId f = 0; f < part.face_slots; ++f) {
            part.face_aux[2 * f] = m.face_aux0(f);
            part.face_aux[2 * f + 1] = m.face_aux1(f);
            if (part.attributes != nullptr)
                for (int k = 0; k < 3; ++k) part.slot_corners[3 * f + k] = m.vertex(f, k);
            if (!m.face_alive(f)) continue;
            part.live_slot.push_back(f);
            for (int k = 0; k < 3; ++k) {
                const int32_t c = m.corner(f, k);
                const int32_t j = part.vertex_base + c;
                mesh.corners.push_back(rep.empty() ? j : rep[static_cast<size_t>(j)]);
                if (a != nullptr) {
                    mesh.wedges.push_back(part.wedge_base + a->corner_wedge[3 * size_t(f) + k]);
                } else if (wedged) {
                    const auto at = std::lower_bound(part.own_wedges.begin(), part.own_wedges.end(),
                                                     rep[static_cast<size_t>(j)]);
                    mesh.wedges.push_back(part.wedge_base +
                                          static_cast<int32_t>(at - part.own_wedges.begin()));
                }
            }
            if (grouped)
                mesh.face_group.push_back(
                    static_cast<int32_t>(group_base + (a != nullptr ? a->group_of(f) : 0)));
        }
        group_base +=
            a != nullptr ? std::max<uint32_t>(1, static_cast<uint32_t>(a->groups.size())) : 1;
    }
    // Pinned: what an object shares with objects simplified apart, and what parts hold at one
    // position without welding there.
    for (const Part& part : parts) {
        if (part.pinned.empty()) continue;
        if (mesh.pinned.empty()) mesh.pinned.assign(static_cast<size_t>(vertex_base), 0);
        for (VertexId v = 0; v < part.slots; ++v) {
            const auto j = static_cast<size_t>(part.vertex_base + v);
            mesh.pinned[j] |= part.pinned[v];
            if (!rep.empty()) mesh.pinned[static_cast<size_t>(rep[j])] |= part.pinned[v];
        }
    }
    if (std::find(split.begin(), split.end(), uint8_t{1}) != split.end()) {
        if (mesh.pinned.empty()) mesh.pinned.assign(static_cast<size_t>(vertex_base), 0);
        for (size_t j = 0; j < split.size(); ++j)
            mesh.pinned[static_cast<size_t>(rep[j])] |= split[j];
    }
    mesh.positions.resize(static_cast<size_t>(vertex_base));
    for (Part& part : parts) {
        std::copy(part.positions.begin(), part.positions.end(),
                  mesh.positions.begin() + part.vertex_base);
        part.positions = std::vector<Vec3>();
        // The Model's storage goes while the method runs; the result is a Model of its own.
        part.m->~Model();
        new (part.m) Model();
    }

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
        TRIVANE_CHECK(alone && parts[0].attributes == nullptr);
        search.emplace(mesh, options, measure, position, *parts[0].stats);
        // As to the smallest goal, one face, which the search ends before: the creases kept are
        // those that matter at any size (kept at a goal of 0, every crease would hold).
        settings.target_faces = 1;
        settings.record = &record;
        record.after_round = [&](int64_t) { return search->after_round(record.contractions); };
    }
    const FaithfulResult result = simplify_faithful(
        mesh, settings, pool, progress != nullptr ? round_done : nullptr, &object_progress);
    for (Part& part : parts) {
        ObjectStats& s = *part.stats;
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
        // Only what has attributes to blend has blended them.
        s.seams_given_up = result.seams_given_up && (alone || !part.blended.empty());
        put_back(part, mesh, rep, alone, pool);
    }
}

// The objects of a foreign file that are simplified together: those that share positions
// (primitives of one document, groups of one OBJ, meeting along a border), each set in the
// order of its objects; and per picked object, its vertices whose position an object simplified
// apart also uses (one not simplified, or kept whole): they stay where they are, so that the
// parts stay joined. Each object is a set of its own when nothing joins it.
struct Joined {
    std::vector<std::vector<size_t>> sets;  // positions in `picked`
    std::vector<std::vector<uint8_t>> pinned;
};

// With `apart` no objects join: every shared position is pinned (a search for --max-deviation
// goes object by object).
Joined join_objects(const Scene& scene, const std::vector<uint32_t>& picked,
                    const std::vector<uint8_t>& simplified, bool apart) {
    Joined joined;
    joined.pinned.resize(picked.size());
    std::vector<size_t> root(picked.size());
    std::iota(root.begin(), root.end(), size_t{0});
    auto find = [&](size_t x) {
        while (root[x] != x) x = root[x] = root[root[x]];
        return x;
    };
    auto sets = [&] {
        std::vector<std::vector<size_t>> out;
        std::vector<int64_t> set_of(picked.size(), -1);
        for (size_t n = 0; n < picked.size(); ++n) {
            const size_t r = find(n);
            if (set_of[r] < 0) set_of[r] = static_cast<int64_t>(out.size()), out.emplace_back();
            out[static_cast<size_t>(set_of[r])].push_back(n);
        }
        return out;
    };
    if (!scene.foreign || scene.object_count < 2) {
        joined.sets = sets();
        return joined;
    }
    // Each used position once per object; positions of more than one object join those objects
    // where all of them are simplified, are of one piece and weld alike, and are pinned where
    // one is not.
    std::vector<int64_t> position_in_picked(scene.object_count, -1);
    for (size_t n = 0; n < picked.size(); ++n)
        position_in_picked[picked[n]] = simplified[n] != 0 ? static_cast<int64_t>(n) : -1;
    auto piece = [&](uint32_t i) { return i < scene.piece.size() ? scene.piece[i] : 0u; };
    std::vector<std::vector<std::pair<AttributeKind, int>>> welding(scene.object_count);
    for (uint32_t i = 0; i < scene.object_count; ++i)
        for (const AttributeChannel* c : welding_channels(
                 i < scene.attributes.size() && !scene.attributes[i].empty() ? &scene.attributes[i]
                                                                             : nullptr))
            welding[i].push_back({c->kind, c->components});
    auto joinable = [&](uint32_t i, uint32_t j) {
        return !apart && position_in_picked[i] >= 0 && position_in_picked[j] >= 0 &&
               piece(i) == piece(j) && welding[i] == welding[j];
    };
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
    std::vector<std::array<uint64_t, 3>> held;  // shared with an object simplified apart
    for (size_t b = 0, e = 0; b < all.size(); b = e) {
        e = b + 1;
        while (e < all.size() && all[e].first == all[b].first) ++e;
        bool apart = false;
        for (size_t x = b; x < e; ++x)
            for (size_t y = x + 1; y < e; ++y) {
                const uint32_t i = all[x].second, j = all[y].second;
                if (!joinable(i, j)) {
                    apart = true;
                    continue;
                }
                root[find(static_cast<size_t>(position_in_picked[j]))] =
                    find(static_cast<size_t>(position_in_picked[i]));
            }
        if (apart) held.push_back(all[b].first);
    }
    joined.sets = sets();
    if (held.empty()) return joined;
    for (size_t n = 0; n < picked.size(); ++n) {
        const Model& m = scene.models[picked[n]];
        for (VertexId v = 0; v < m.vertex_slots(); ++v) {
            if (!m.vertex_alive(v) ||
                !std::binary_search(held.begin(), held.end(), key(m.position(v))))
                continue;
            if (joined.pinned[n].empty())
                joined.pinned[n].assign(static_cast<size_t>(m.vertex_slots()), 0);
            joined.pinned[n][v] = 1;
        }
    }
    return joined;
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

    std::vector<uint8_t> simplified(picked.size());
    for (size_t n = 0; n < picked.size(); ++n)
        simplified[n] = (search ? faces[n] > 0 : targets[n] < faces[n]) ? 1 : 0;
    Joined joined = join_objects(scene, picked, simplified, search);

    SharedProgress shared;
    SharedProgress* shared_progress = nullptr;
    if (progress != nullptr) {
        shared.fn = progress;
        shared.context = progress_context;
        for (size_t n = 0; n < picked.size(); ++n) shared.planned += faces[n] - targets[n];
        shared_progress = &shared;
    }

    // The largest first, so that the longest object is not the last to start.
    std::vector<int64_t> set_faces(joined.sets.size(), 0);
    for (size_t k = 0; k < joined.sets.size(); ++k)
        for (size_t n : joined.sets[k]) set_faces[k] += faces[n];
    std::vector<size_t> by_size(joined.sets.size());
    std::iota(by_size.begin(), by_size.end(), size_t{0});
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](size_t a, size_t b) { return set_faces[a] > set_faces[b]; });
    TaskGroup group(pool);
    for (size_t k : by_size) {
        group.run([&, k] {
            const auto start = Clock::now();
            const std::vector<size_t>& set = joined.sets[k];
            std::vector<Part> parts;
            for (size_t n : set) {
                ObjectStats& s = stats[n];
                s.target = targets[n];
                if (simplified[n] == 0) {
                    s.stop = search ? StopReason::NotSimplified : StopReason::TargetReached;
                    continue;
                }
                Part part;
                part.m = &scene.models[picked[n]];
                part.attributes = scene.attributes_of(picked[n]);
                part.pinned = std::move(joined.pinned[n]);
                part.target = targets[n];
                part.stats = &s;
                parts.push_back(std::move(part));
            }
            if (!parts.empty()) {
                try {
                    simplify_parts(parts, options, shared_progress, pool,
                                   search ? measure : MeasureFn(), set.front());
                } catch (const std::bad_alloc& e) {
                    const auto* known = dynamic_cast<const OutOfMemory*>(&e);
                    throw OutOfMemory(
                        "object " + std::to_string(picked[set.front()]) +
                        (known != nullptr ? std::string(": ") + known->what() : std::string()));
                }
            }
            const double seconds = seconds_since(start);
            for (size_t n : set) {
                ObjectStats& s = stats[n];
                s.faces_after = scene.models[picked[n]].valid_face_count;
                if (search) s.target = s.faces_after;
                s.seconds += seconds;
                if (object_done) object_done(n, s);
            }
        });
    }
    group.wait();
    return stats;
}

}  // namespace trivane
