// The in-memory image of one model file ("FHV v91") between reading and writing.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AdjPrims.h"
#include "attributes.h"

namespace trivane {

inline constexpr char kModelMagic[8] = {'F', 'H', 'V', ' ', 'v', '9', '1', '\0'};
inline constexpr size_t kSummarySize = 36;
inline constexpr size_t kObjectRecordSize = 52;
inline constexpr size_t kVertexRecordSize = 32;
inline constexpr size_t kFaceRecordSize = 32;
inline constexpr size_t kDispSize = 160;

// Little-endian field access on raw record bytes.
inline uint32_t load_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void store_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

struct SummaryRecord {
    uint32_t object_count = 0;
    int32_t face_total = 0;
    int32_t vertex_total = 0;
    std::array<uint8_t, 24> reserved{};
};

// Held as its 52 raw bytes so that every reserved byte survives.
struct ObjectRecord {
    std::array<uint8_t, kObjectRecordSize> raw{};

    uint32_t flags() const { return load_u32(&raw[0]); }
    uint32_t order() const { return load_u32(&raw[4]); }
    uint32_t vertex_count() const { return load_u32(&raw[28]); }
    int32_t first_vertex() const { return static_cast<int32_t>(load_u32(&raw[32])); }
    uint32_t face_count() const { return load_u32(&raw[36]); }
    int32_t first_face() const { return static_cast<int32_t>(load_u32(&raw[40])); }

    void set_flags(uint32_t v) { store_u32(&raw[0], v); }
    void set_order(uint32_t v) { store_u32(&raw[4], v); }
    void set_vertex_count(uint32_t v) { store_u32(&raw[28], v); }
    void set_first_vertex(int32_t v) { store_u32(&raw[32], static_cast<uint32_t>(v)); }
    void set_face_count(uint32_t v) { store_u32(&raw[36], v); }
    void set_first_face(int32_t v) { store_u32(&raw[40], static_cast<uint32_t>(v)); }

    // Bit value 2 of the first byte: the host asks for this object to be simplified.
    bool picked_by_host() const { return (raw[0] & 2) != 0; }
};

// What a foreign reader keeps of its file beyond the Scene's own members, for its writer (the
// glTF document, the OBJ material library). Opaque here.
struct SourceDocument {
    virtual ~SourceDocument() = default;
};

struct Scene {
    uint32_t object_count = 0;
    SummaryRecord summary;
    std::vector<ObjectRecord> objects;   // file order
    std::unique_ptr<Model[]> models;     // models[i] is the mesh of objects[i]
    std::vector<uint32_t> object_order;  // object_order[p]: record placed at position p
    std::vector<uint8_t> text_chunk;
    std::array<uint8_t, kDispSize> disp_chunk{};
    std::vector<uint8_t> patr_chunk;
    std::vector<uint8_t> vatr_chunk;

    // Foreign files only. `attributes` is empty, or holds one entry per object (an empty entry
    // for an object without attributes); `object_names` likewise, for the summary.
    std::vector<ObjectAttributes> attributes;
    std::vector<std::string> object_names;
    std::shared_ptr<SourceDocument> document;
    // Read from a foreign file, whose objects are parts of one asset (a glTF document's
    // primitives, an OBJ's groups): where they share positions they meet.
    bool foreign = false;
    // Empty, or per object the piece of the asset it is part of (a glTF mesh): only objects of
    // one piece meet, since each piece has a frame of its own.
    std::vector<uint32_t> piece;

    ObjectAttributes* attributes_of(uint32_t object) {
        return object < attributes.size() && !attributes[object].empty() ? &attributes[object]
                                                                         : nullptr;
    }
    const ObjectAttributes* attributes_of(uint32_t object) const {
        return const_cast<Scene*>(this)->attributes_of(object);
    }
};

}  // namespace trivane
