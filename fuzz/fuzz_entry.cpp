// Fuzz target bodies: the reader alone; read, simplify, write, read back; and meshes made up
// from the bytes.
#include "fuzz_entry.h"

#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "byte_sinks.h"
#include "invariants.h"
#include "mesh_formats.h"
#include "model_io.h"
#include "scene_numbering.h"
#include "strict_format.h"

namespace trivane::fuzz {

namespace {

using testutil::MemorySink;

std::string object_text(uint32_t i) {
    return "object " + std::to_string(i) + ": ";
}

// Writes to memory. The bytes must be in the exact format, with each object's live counts.
std::string write_and_check(Scene& scene, std::vector<uint8_t>* out,
                            hardening::StrictFileInfo* out_info = nullptr) {
    MemorySink sink;
    std::string error;
    if (!write_model(scene, sink, &error)) return "write refused: " + error;
    hardening::StrictFileInfo info;
    const std::string format = hardening::check_strict_format(sink.bytes, &info);
    if (!format.empty()) return "written file: " + format;
    if (info.object_count != scene.object_count) return "written object count differs";
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        const Model& m = scene.models[i];
        if (info.face_counts[i] != static_cast<uint32_t>(m.valid_face_count) ||
            info.vertex_counts[i] != static_cast<uint32_t>(live_vertex_count(m)))
            return object_text(i) + "written counts differ from the live elements";
    }
    *out = std::move(sink.bytes);
    if (out_info != nullptr) *out_info = std::move(info);
    return {};
}

// Reads written bytes back; the counts must survive and a second write must repeat the first
// (apart from the normals when `exact` is false: see without_normals).
std::string reread_and_compare(const std::vector<uint8_t>& written, const Scene& original,
                               bool exact) {
    Scene again;
    std::string error;
    // An exact-size copy, so that reading past its end shows under the address sanitizer.
    const std::vector<uint8_t> copy(written);
    if (!read_model_bytes(copy.data(), copy.size(), again, &error))
        return "written file does not read back: " + error;
    if (again.object_count != original.object_count) return "object count changes when read back";
    for (uint32_t i = 0; i < again.object_count; ++i) {
        if (again.models[i].valid_face_count != original.models[i].valid_face_count ||
            live_vertex_count(again.models[i]) != live_vertex_count(original.models[i]))
            return object_text(i) + "counts change when read back";
    }
    std::vector<uint8_t> rewritten;
    hardening::StrictFileInfo info;
    const std::string second = write_and_check(again, &rewritten, &info);
    if (!second.empty()) return "rewriting: " + second;
    if (exact ? rewritten != written
              : hardening::without_normals(rewritten, info) !=
                    hardening::without_normals(written, info))
        return "writing what was read back gives other bytes";
    return {};
}

// The modulo makes every byte a valid choice. The tables have 8 or 16 entries, both divisors of
// 256, so each entry is equally likely and only the low bits matter: byte 14 picks entry 14 of 16,
// but entry 6 of 8.
template <class T>
T pick(const T* table, size_t n, uint8_t b) {
    return table[b % n];
}

}  // namespace

// The settings of a run, from eight bytes:
//   0: placement (bits 0-1), quality penalty (2), area weighting (3), quadric sources (4-5:
//      plane, vertex, both, neither), boundary quadrics off (6), every object rather than the
//      flagged ones (7)
//   1: goal: bit 7 set, a removal fraction of (bits 0-6) / 127; else a count from bytes 2-3
//   4: error tolerance, 5: pair tolerance, 6: boundary weight (each from a table)
SimplifyOptions decode_settings(const uint8_t* s) {
    static constexpr float kInf = std::numeric_limits<float>::infinity();
    static constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    // A zero byte selects the first entry, 1e6. The list includes zero, negative, infinite and NaN
    // limits, so the simplifier has to end with a sound mesh under those too.
    static constexpr float kTolerances[] = {1e6f, 0.0f, 1e-6f, 1.0f, kInf, -1.0f, 1e30f, kNaN};
    // Mostly none: close-vertex pairs grow with the square of the vertices that crowd together,
    // and mutated files crowd them often. A negative one asks for 5% of the object's radius.
    static constexpr float kPairTolerances[] = {0, 0, 0, 0, 0,     0,     0,     0,
                                                0, 0, 0, 0, 1e-3f, 0.05f, -1.0f, kNaN};
    static constexpr float kWeights[] = {1.0f, 0.0f, 1e-3f, 1e3f, 1e6f, -1.0f, kInf, 1.0f};

    SimplifyOptions o;
    o.placement_policy = static_cast<PlacementPolicy>(s[0] & 3);
    o.preserve_mesh_quality = (s[0] & 4) != 0;
    o.area_weighting = (s[0] & 8) != 0;
    const int quadrics = (s[0] >> 4) & 3;
    o.use_plane_quadrics = quadrics == 0 || quadrics == 2;
    o.use_vertex_quadrics = quadrics == 1 || quadrics == 2;
    o.use_boundary_quadrics = (s[0] & 64) == 0;
    o.command_line_mode = (s[0] & 128) != 0;
    if ((s[1] & 128) != 0) {
        o.goal_is_count = false;
        // Dividing by 127 covers 0 to 1 with both ends included. The seeds' 0x80 | 114 gives 114 /
        // 127, about 0.898, and 0xFF gives exactly 1.
        o.removal_fraction = static_cast<float>(s[1] & 127) / 127.0f;
    } else {
        o.goal_is_count = true;
        // Low byte first, so the goal lies in 0 to 65535; bytes 50, 0 ask for 50 and bytes 0, 1
        // for 256.
        o.goal_count = s[2] | s[3] << 8;
    }
    o.max_error_tolerance = pick(kTolerances, std::size(kTolerances), s[4]);
    o.pair_selection_tolerance = pick(kPairTolerances, std::size(kPairTolerances), s[5]);
    o.boundary_preservation_weight = pick(kWeights, std::size(kWeights), s[6]);
    // A zero weight overrides bit 6 of the first byte. It comes from entry 1 of the table, so from
    // bytes such as 1 or 9.
    if (o.boundary_preservation_weight == 0.0f) o.use_boundary_quadrics = false;
    return o;
}

std::string check_reader(const uint8_t* data, size_t size) {
    Scene scene;
    std::string error;
    if (!read_model_bytes(data, size, scene, &error)) {
        if (error.empty()) return "refused without a reason";
        return {};
    }
    std::string problem = scene_shape_problem(scene);
    if (!problem.empty()) return problem;
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        const Model& m = scene.models[i];
        const ObjectRecord& o = scene.objects[i];
        if (static_cast<uint32_t>(m.valid_vertex_count) != o.vertex_count() ||
            static_cast<uint32_t>(m.valid_face_count) != o.face_count())
            return object_text(i) + "model does not hold the records' vertices and faces";
        problem = first_breach(m);
        if (!problem.empty()) return object_text(i) + "as read: " + problem;
    }
    std::vector<uint8_t> written;
    problem = write_and_check(scene, &written);
    if (!problem.empty()) return problem;
    return reread_and_compare(written, scene, true);
}

namespace {

// The attribute storage of a read object refers only to what exists.
std::string check_attributes(const Scene& scene, uint32_t i) {
    if (i >= scene.attributes.size() || scene.attributes[i].empty()) return {};
    const ObjectAttributes& a = scene.attributes[i];
    const Model& m = scene.models[i];
    if (a.corner_wedge.size() != static_cast<size_t>(m.face_slots()) * 3)
        return "not three wedges per face";
    for (int32_t w : a.corner_wedge)
        if (w < 0 || w >= a.wedge_count()) return "a corner's wedge does not exist";
    for (int32_t v : a.wedge_vertex)
        if (v < 0 || v >= m.vertex_slots()) return "a wedge's vertex does not exist";
    for (FaceId f = 0; f < m.face_slots(); ++f)
        for (int k = 0; k < 3; ++k)
            if (a.wedge_vertex[a.corner_wedge[3 * static_cast<size_t>(f) + k]] != m.vertex(f, k))
                return "a corner's wedge belongs to another vertex";
    auto sized = [&](const AttributeChannel& c) {
        return c.components >= 1 && c.components <= 4 &&
               c.values.size() == static_cast<size_t>(a.wedge_count()) * c.components;
    };
    for (const AttributeChannel& c : a.channels)
        if (!sized(c)) return "channel " + c.name + " does not hold a value per wedge";
    for (const MorphTarget& t : a.targets)
        for (const AttributeChannel& c : t.channels)
            if (!sized(c)) return "morph channel " + c.name + " does not hold a value per wedge";
    if (!a.face_group.empty() && a.face_group.size() != static_cast<size_t>(m.face_slots()))
        return "not one group per face";
    for (uint32_t g : a.face_group)
        if (g >= a.groups.size()) return "a face's group does not exist";
    return {};
}

}  // namespace

std::string check_foreign_reader(const uint8_t* data, size_t size) {
    if (size < 1) return {};
    const MeshFormat format = kForeignFormats[data[0] % std::size(kForeignFormats)];
    // An exact-size copy of the file, so that reading past its end shows under the sanitizer.
    const std::vector<uint8_t> file(data + 1, data + size);
    Scene scene;
    std::string error;
    if (!read_mesh_bytes(file.data(), file.size(), format, scene, nullptr, &error))
        return error.empty() ? "refused without a reason" : std::string();
    std::string problem = scene_shape_problem(scene);
    if (!problem.empty()) return problem;
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        problem = first_breach(scene.models[i]);
        if (!problem.empty()) return object_text(i) + "as read: " + problem;
        problem = check_attributes(scene, i);
        if (!problem.empty()) return object_text(i) + problem;
    }
    settle_attributes(scene, nullptr);
    // Written in its own format, and as glTF and GLB, it reads back with the objects and faces
    // it had (in a glTF, those with faces: a primitive without any is dropped when rewritten,
    // kept when left as read).
    for (const MeshFormat out : {format, MeshFormat::Gltf, MeshFormat::Glb}) {
        MemorySink sink;
        if (!write_mesh(scene, out, sink, &error))
            return std::string("cannot write what was read as ") + format_name(out) + ": " + error;
        const std::vector<uint8_t> written(sink.bytes);
        Scene back;
        if (!read_mesh_bytes(written.data(), written.size(), out, back, nullptr, &error))
            return std::string("written ") + format_name(out) + " does not read back: " + error;
        const bool gltf = out == MeshFormat::Gltf || out == MeshFormat::Glb;
        std::vector<int32_t> faces, faces_back;
        for (uint32_t i = 0; i < scene.object_count; ++i)
            if (!gltf || scene.models[i].valid_face_count > 0)
                faces.push_back(scene.models[i].valid_face_count);
        for (uint32_t i = 0; i < back.object_count; ++i)
            if (!gltf || back.models[i].valid_face_count > 0)
                faces_back.push_back(back.models[i].valid_face_count);
        if (gltf ? faces != faces_back
                 : faces.size() != faces_back.size() ||
                       std::accumulate(faces.begin(), faces.end(), int64_t{0}) !=
                           std::accumulate(faces_back.begin(), faces_back.end(), int64_t{0}))
            return std::string("objects or faces change when read back from ") + format_name(out);
    }
    return {};
}

std::string check_pipeline(const uint8_t* data, size_t size) {
    // Keeps the subtraction below from wrapping around. An input of exactly kSettingsBytes goes on
    // as an empty model file.
    if (size < kSettingsBytes) return {};
    return check_simplification(data, size - kSettingsBytes,
                                decode_settings(data + size - kSettingsBytes));
}

std::string check_simplification(const uint8_t* data, size_t size, SimplifyOptions options,
                                 bool* read, std::vector<ObjectStats>* stats_out) {
    Scene scene;
    std::string error;
    if (read != nullptr) *read = false;
    if (!read_model_bytes(data, size, scene, &error)) return {};
    if (read != nullptr) *read = true;
    std::string problem = scene_shape_problem(scene);
    if (!problem.empty()) return problem;

    std::vector<int32_t> faces_read(scene.object_count);
    for (uint32_t i = 0; i < scene.object_count; ++i)
        faces_read[i] = scene.models[i].valid_face_count;

    const std::vector<ObjectStats> stats = simplify_objects(scene, options);
    // The engine may place a vertex beyond float32's range on odd settings; every writer then
    // refuses the result (see result_positions_fit) rather than write what no reader takes back.
    if (!result_positions_fit(scene, nullptr)) return {};

    std::vector<bool> simplified(scene.object_count, false);
    for (const ObjectStats& s : stats) {
        if (s.record_index >= scene.object_count || simplified[s.record_index])
            return "stats name an object twice or one that does not exist";
        simplified[s.record_index] = true;
        const Model& m = scene.models[s.record_index];
        const std::string obj = object_text(s.record_index);
        if (s.faces_before != faces_read[s.record_index]) return obj + "faces_before is wrong";
        if (s.faces_after != m.valid_face_count) return obj + "faces_after is wrong";
        if (s.faces_after > s.faces_before) return obj + "faces were added";
        if (s.stop == StopReason::TargetReached && s.faces_after > s.target)
            return obj + "stopped at its target with more faces than the target";
        problem = first_breach(m, {.no_repeated_corners = true});
        if (!problem.empty()) return obj + "after simplification: " + problem;
    }
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        if (simplified[i]) continue;
        if (scene.models[i].valid_face_count != faces_read[i])
            return object_text(i) + "not picked, but its faces changed";
        if (options.command_line_mode)
            return object_text(i) + "not simplified in a command-line run";
    }

    if (stats_out != nullptr) *stats_out = stats;

    std::vector<uint8_t> written;
    problem = write_and_check(scene, &written);
    if (!problem.empty()) return problem;
    return reread_and_compare(written, scene, false);
}

std::string check_generated_mesh(const uint8_t* data, size_t size) {
    // The settings lead the input here, whereas check_pipeline takes them from the end. One more
    // byte is needed for the header.
    if (size < kSettingsBytes + 1) return {};
    const SimplifyOptions options = decode_settings(data);
    const uint8_t* p = data + kSettingsBytes;
    const uint8_t* const end = data + size;
    const uint8_t header = *p++;
    // For header 0xC5, bit 7 gives two objects and the low six bits, 5, give 8 vertices in each.
    // Bit 6 has no effect.
    const uint32_t objects = 1 + (header >> 7);
    const int32_t vertices = 3 + (header & 63);
    // Once the input runs out this yields zeros, so a short input still gets all its vertices, the
    // remaining ones together at the origin.
    auto next = [&]() -> uint8_t { return p < end ? *p++ : 0; };
    // Steps of 0.25 from 0 to 3.75, so vertices often coincide, and the nudge makes near misses:
    // 0x13 gives 0.75 + 1e-7. Bits 5 to 7 are ignored.
    auto coordinate = [](uint8_t b) { return (b & 15) * 0.25 + ((b & 16) != 0 ? 1e-7 : 0.0); };

    Scene scene;
    scene.object_count = scene.summary.object_count = objects;
    scene.objects.resize(objects);
    scene.models = std::make_unique<Model[]>(objects);
    for (uint32_t i = 0; i < objects; ++i) {
        scene.object_order.push_back(i);
        scene.objects[i].set_flags(2);
        scene.objects[i].set_order(i);
        for (int32_t v = 0; v < vertices; ++v) {
            // Separate declarations fix the order in which the bytes are taken. Calls to `next`
            // inside the argument list of Vec3 could run in any order, and the same input could
            // then give different meshes under different compilers.
            const double x = coordinate(next()), y = coordinate(next()), z = coordinate(next());
            scene.models[i].add_vertex(Vec3(x, y, z), 0, static_cast<uint32_t>(v));
        }
    }
    // One or two leftover bytes are dropped. `k` runs on across both objects, so each face in the
    // scene carries its own number.
    for (uint32_t k = 0; end - p >= 3; ++k) {
        const uint8_t a = *p++, b = *p++, c = *p++;
        Model& m = scene.models[objects == 2 ? a >> 7 : 0];
        // The modulo keeps corners within the range add_face requires, but lets them repeat, which
        // makes degenerate faces. With two objects of 8 vertices, a = 0x85 puts the face in the
        // second object with first corner 5.
        m.add_face((a & 127) % vertices, b % vertices, c % vertices, 0, k);
    }
    for (uint32_t i = 0; i < objects; ++i) scene.models[i].bounds.finish();

    MemorySink sink;
    std::string error;
    // The mesh was built here with valid indices, so a refusal to write it is a finding.
    if (!write_model(scene, sink, &error)) return "cannot write the generated mesh: " + error;
    bool read = false;
    const std::string problem =
        check_simplification(sink.bytes.data(), sink.bytes.size(), options, &read);
    if (!problem.empty()) return problem;
    // check_simplification passes a file the reader refuses. Without this test, a generated file
    // that could not be read would count as a success with nothing checked.
    if (!read) return "the generated mesh does not read back";
    return {};
}

}  // namespace trivane::fuzz
