// The per-object attribute storage: whether it still holds, and what survives a method that
// does not carry it.
#include "attributes.h"

#include <algorithm>
#include <cstring>

namespace trivane {

namespace {

bool same_bits(const Vec3& a, const Vec3& b) {
    return std::memcmp(&a, &b, sizeof(Vec3)) == 0;
}

void keep_rows(AttributeChannel& channel, const std::vector<int32_t>& rows) {
    std::vector<float> kept(rows.size() * channel.components);
    for (size_t v = 0; v < rows.size(); ++v) {
        if (rows[v] < 0) continue;  // a vertex without a wedge: zeros, written by no face
        std::memcpy(&kept[v * channel.components], channel.at(rows[v]),
                    channel.components * sizeof(float));
    }
    channel.values = std::move(kept);
}

}  // namespace

bool survivor_kind(AttributeKind kind) {
    return kind == AttributeKind::Joints || kind == AttributeKind::Weights ||
           kind == AttributeKind::Custom;
}

const char* attribute_kind_text(AttributeKind kind) {
    switch (kind) {
        case AttributeKind::Position:
            return "morph target positions";
        case AttributeKind::Normal:
            return "vertex normals";
        case AttributeKind::Tangent:
            return "tangents";
        case AttributeKind::TexCoord:
            return "texture coordinates";
        case AttributeKind::Color:
            return "vertex colours";
        case AttributeKind::Joints:
            return "skin joints";
        case AttributeKind::Weights:
            return "skin weights";
        case AttributeKind::Custom:
            break;
    }
    return "custom attributes";
}

const AttributeChannel* ObjectAttributes::find(AttributeKind kind, uint32_t set) const {
    for (const AttributeChannel& c : channels)
        if (c.kind == kind && c.set == set) return &c;
    return nullptr;
}

bool ObjectAttributes::carried_for(const Model& model) const {
    if (maintained) return true;
    if (read_positions.size() != static_cast<size_t>(model.vertex_slots()) ||
        corner_wedge.size() != static_cast<size_t>(model.face_slots()) * 3)
        return false;
    for (VertexId v = 0; v < model.vertex_slots(); ++v)
        if (model.vertex_alive(v) && !same_bits(model.position(v), read_positions[v])) return false;
    for (FaceId f = 0; f < model.face_slots(); ++f) {
        if (!model.face_alive(f)) continue;
        for (int k = 0; k < 3; ++k)
            if (wedge_vertex[corner_wedge[3 * static_cast<size_t>(f) + k]] != model.vertex(f, k))
                return false;
    }
    return true;
}

std::vector<AttributeKind> ObjectAttributes::keep_survivor_values(const Model& model) {
    // The first wedge of each vertex stands for it.
    std::vector<int32_t> first(static_cast<size_t>(model.vertex_slots()), -1);
    for (int32_t w = 0; w < wedge_count(); ++w) {
        const int32_t v = wedge_vertex[w];
        if (v >= 0 && v < model.vertex_slots() && first[v] < 0) first[v] = w;
    }
    std::vector<AttributeKind> dropped;
    auto note_dropped = [&](AttributeKind kind) {
        if (std::find(dropped.begin(), dropped.end(), kind) == dropped.end())
            dropped.push_back(kind);
    };
    std::vector<AttributeChannel> kept;
    for (AttributeChannel& c : channels) {
        if (!survivor_kind(c.kind)) {
            note_dropped(c.kind);
            continue;
        }
        keep_rows(c, first);
        kept.push_back(std::move(c));
    }
    channels = std::move(kept);
    // Morph deltas are the vertex's own offsets in each pose: the survivor's are kept, so
    // that every target still applies to every vertex.
    for (MorphTarget& t : targets)
        for (AttributeChannel& c : t.channels) {
            if (c.kind == AttributeKind::Position) {
                keep_rows(c, first);
            } else {
                note_dropped(c.kind);
                c.values.clear();
            }
        }
    for (MorphTarget& t : targets)
        std::erase_if(t.channels, [](const AttributeChannel& c) { return c.values.empty(); });

    wedge_vertex.resize(static_cast<size_t>(model.vertex_slots()));
    for (VertexId v = 0; v < model.vertex_slots(); ++v) wedge_vertex[v] = v;
    corner_wedge.assign(static_cast<size_t>(model.face_slots()) * 3, 0);
    for (FaceId f = 0; f < model.face_slots(); ++f)
        if (model.face_alive(f))
            for (int k = 0; k < 3; ++k)
                corner_wedge[3 * static_cast<size_t>(f) + k] = model.vertex(f, k);
    read_positions.clear();
    maintained = true;  // now describes the object as it is
    return dropped;
}

void set_vertex_wedges(ObjectAttributes& attributes, const Model& model) {
    attributes.wedge_vertex.resize(static_cast<size_t>(model.vertex_slots()));
    attributes.read_positions.resize(static_cast<size_t>(model.vertex_slots()));
    for (VertexId v = 0; v < model.vertex_slots(); ++v) {
        attributes.wedge_vertex[v] = v;
        attributes.read_positions[v] = model.position(v);
    }
    attributes.corner_wedge.resize(static_cast<size_t>(model.face_slots()) * 3);
    for (FaceId f = 0; f < model.face_slots(); ++f)
        for (int k = 0; k < 3; ++k)
            attributes.corner_wedge[3 * static_cast<size_t>(f) + k] = model.vertex(f, k);
}

}  // namespace trivane
