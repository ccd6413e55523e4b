// What a foreign file holds besides positions and triangles: the vertex attributes of each
// object (normals, tangents, texture coordinates, colours, skin joints and weights, morph target
// deltas), the group (material or glTF primitive) of each face, and what is needed to write
// the values back as they were read.
//
// The layout is the one a simplifier that keeps attributes works on:
//
// - The object's Model holds the positions, welded for connectivity: one vertex per distinct
//   position (for glTF, per distinct position, morph position deltas, joints and weights, so
//   that parts which move apart in some pose stay apart). The Model's adjacency is therefore
//   unbroken across texture seams, hard normals and material borders.
// - A wedge is one distinct set of attribute values at a vertex: the glTF vertex, the OBJ
//   (v, vt, vn) triple, the PLY vertex. `wedge_vertex[w]` is the Model vertex of wedge w, and
//   `corner_wedge[3 * f + k]` the wedge of corner k of face slot f. A vertex on a UV seam has
//   two wedges; a smooth vertex one.
// - Each channel holds `components` floats per wedge; each morph target holds channels of
//   deltas per wedge (kind Position for the position deltas). Floats hold every glTF
//   component type exactly (bytes, shorts, their normalised forms, floats), so values are
//   written back bit for bit where nothing changed; `stored` says how they were stored.
// - `face_group[f]` is the group of face slot f: an index into `groups`, each naming the
//   material of its faces (and, for glTF, the primitive they came from). Faces keep their
//   slot in the Model for ever, so the groups of the surviving faces stay right through any
//   contraction.
//
// The storage describes the faces as read. A method that contracts without updating it leaves
// it stale; `carried_for` tells that apart from an object that kept every position and corner,
// and `keep_survivor_values` then turns the storage into one wedge per vertex, keeping only
// what a vertex's surviving record carries. A method that updates the wedges itself (new
// wedges appended, corners pointed at them) calls `mark_maintained`, and the writers take what
// it left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AdjPrims.h"
#include "geometry.h"

namespace trivane {

enum class AttributeKind : uint8_t {
    Position,  // morph target deltas only; positions themselves live in the Model
    Normal,
    Tangent,  // x, y, z and the handedness w (+1 or -1)
    TexCoord,
    Color,
    Joints,
    Weights,
    Custom,  // an application's own glTF attribute ("_NAME"), carried as read
};

// How the values were stored in the file, to write them back the same way. The numbers are
// glTF's component types; formats without them say float.
enum class StoredType : uint16_t {
    Int8 = 5120,
    Uint8 = 5121,
    Int16 = 5122,
    Uint16 = 5123,
    Uint32 = 5125,
    Float = 5126,
};

struct StoredForm {
    StoredType type = StoredType::Float;
    bool normalized = false;
};

struct AttributeChannel {
    AttributeKind kind = AttributeKind::Normal;
    uint32_t set = 0;           // n of TEXCOORD_n, COLOR_n, JOINTS_n, WEIGHTS_n
    uint8_t components = 0;     // 1 to 4 floats per wedge
    StoredForm stored;          // as read
    std::string name;           // the file's name for it ("TEXCOORD_0", "red", "_TEMPERATURE")
    std::vector<float> values;  // components per wedge

    size_t wedges() const { return components == 0 ? 0 : values.size() / components; }
    const float* at(int32_t wedge) const {
        return values.data() + static_cast<size_t>(wedge) * components;
    }
};

struct MorphTarget {
    std::vector<AttributeChannel> channels;  // deltas per wedge
};

// A set of faces that share a material: a glTF primitive, or an OBJ `usemtl` run.
struct FaceGroup {
    int32_t material = -1;  // the format's material number; -1 for none
    int32_t source = -1;    // the format's own record of the group (glTF: the primitive's slot)
};

// Kinds whose value at the surviving vertex is still its own after a contraction: those that
// keep_survivor_values keeps.
bool survivor_kind(AttributeKind kind);

// Names of the kinds, for notes: "vertex normals", "texture coordinates", ...
const char* attribute_kind_text(AttributeKind kind);

struct ObjectAttributes {
    std::vector<int32_t> wedge_vertex;
    std::vector<int32_t> corner_wedge;  // 3 per face slot
    std::vector<AttributeChannel> channels;
    std::vector<MorphTarget> targets;
    std::vector<uint32_t> face_group;  // per face slot; empty when the object has one group
    std::vector<FaceGroup> groups;
    // The positions as read, per Model vertex, to tell whether a method moved any.
    std::vector<Vec3> read_positions;
    bool maintained = false;

    int32_t wedge_count() const { return static_cast<int32_t>(wedge_vertex.size()); }
    bool empty() const { return wedge_vertex.empty(); }
    uint32_t group_of(FaceId f) const {
        return face_group.empty() ? 0 : face_group[static_cast<size_t>(f)];
    }
    const AttributeChannel* find(AttributeKind kind, uint32_t set = 0) const;

    // A simplifier that updates the wedges itself says so; the storage is then taken as it is.
    void mark_maintained() { maintained = true; }

    // Whether the storage still describes `model`: it was maintained, or every live face has
    // the corners it was read with and no vertex has moved.
    bool carried_for(const Model& model) const;

    // For an object that a method changed without carrying its attributes: one wedge per
    // vertex, holding the values of the vertex's first wedge for the kinds a surviving vertex
    // carries (skin joints and weights, morph target deltas, custom attributes), which keep
    // the object following its skeleton and morphs; every other kind is dropped. Returns the
    // kinds dropped.
    std::vector<AttributeKind> keep_survivor_values(const Model& model);
};

// Identity wedges for a format whose attributes are per vertex (PLY): wedge v is vertex v.
void set_vertex_wedges(ObjectAttributes& attributes, const Model& model);

}  // namespace trivane
