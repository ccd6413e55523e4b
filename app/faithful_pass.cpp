// The faithful method's object pass.
#include "faithful_pass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>

#include "cleaning.h"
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

// Simplifies one cleaned object to `target` faces and puts the result back into `m`, whose
// vertices and faces keep their order and carried words. With `keep_slots` every vertex and
// face keeps its slot too (the removed ones dead), as storage kept by slot (the attributes of
// a foreign file) needs; otherwise the Model holds only what remains.
void simplify_object(Model& m, int64_t target, const SimplifyOptions& options, bool keep_slots,
                     SharedProgress* progress, TaskPool* pool, ObjectStats& s) {
    FaithfulMesh mesh;
    const VertexId slots = m.vertex_slots();
    const FaceId face_slots = m.face_slots();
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
        for (int k = 0; k < 3; ++k) mesh.corners.push_back(m.corner(f, k));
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
    const FaithfulResult result = simplify_faithful(
        mesh, settings, pool, progress != nullptr ? round_done : nullptr, &object_progress);
    s.stop = result.stop == FaithfulStop::TargetReached ? StopReason::TargetReached
             : result.stop == FaithfulStop::Tolerance   ? StopReason::Tolerance
                                                        : StopReason::NoLegalContraction;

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
                                                   TaskPool* pool,
                                                   const ObjectDoneFn& object_done) {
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
            if (targets[n] >= faces[n]) {
                s.stop = StopReason::TargetReached;
            } else {
                try {
                    simplify_object(m, targets[n], options,
                                    scene.attributes_of(picked[n]) != nullptr, shared_progress,
                                    pool, s);
                } catch (const std::bad_alloc& e) {
                    const auto* known = dynamic_cast<const OutOfMemory*>(&e);
                    throw OutOfMemory(
                        "object " + std::to_string(picked[n]) +
                        (known != nullptr ? std::string(": ") + known->what() : std::string()));
                }
            }
            s.faces_after = m.valid_face_count;
            s.seconds += seconds_since(start);
            if (object_done) object_done(n, s);
        });
    }
    group.wait();
    return stats;
}

}  // namespace trivane
