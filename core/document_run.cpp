// The run core's one order of a document's read and pass.
#include "document_run.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "model_io.h"
#include "platform.h"

namespace trivane {

namespace {

// The vertices without a face in the objects the pass will simplify.
uint64_t unused_vertices(const Scene& scene, const SimplifyOptions& options) {
    uint64_t unused = 0;
    for (const uint32_t i : picked_objects(scene, options)) {
        const Model& m = scene.models[i];
        for (VertexId v = 0; v < m.vertex_slots(); ++v)
            unused += m.vertex_alive(v) && m.edge_uses(v).empty();
    }
    return unused;
}

// The note for the vertices without a face in the objects the pass will simplify, which their
// cleaning drops; empty when there are none.
std::string unused_vertices_note(const Scene& scene, const SimplifyOptions& options) {
    const uint64_t unused = unused_vertices(scene, options);
    if (unused == 0) return {};
    return std::to_string(unused) + (unused == 1 ? " vertex that no face uses was dropped"
                                                 : " vertices that no face uses were dropped");
}

// Each level's settling and writing says the same of what it changed; once is enough.
void drop_repeated_notes(std::vector<std::string>* notes) {
    std::vector<std::string> kept;
    for (std::string& n : *notes)
        if (std::find(kept.begin(), kept.end(), n) == kept.end()) kept.push_back(std::move(n));
    *notes = std::move(kept);
}

}  // namespace

SimplifyMethod resolved_method(SimplifyMethod asked, MeshFormat input) {
    if (asked != SimplifyMethod::Automatic) return asked;
    return is_foreign_format(input) ? SimplifyMethod::Faithful : SimplifyMethod::Classic;
}

bool load_document(const std::string& path, Scene& scene, MeshFormat* format,
                   std::vector<std::string>* notes, std::string* error, TaskPool* pool) {
    if (format != nullptr) *format = detect_file_format(path);
    std::string reason;
    if (read_mesh_file(path, scene, notes, &reason, pool)) return true;
    *error = path + ": " + reason;
    return false;
}

PassOutcome simplify_document(Scene& scene, SimplifyOptions& options, const PassControls& controls,
                              std::vector<std::string>* notes) {
    // The cleaning of every picked object drops the vertices that no face uses, so the result
    // lacks them: worth a word, as the foreign readers give one for what they drop.
    if (std::string note = unused_vertices_note(scene, options); !note.empty())
        notes->push_back(std::move(note));
    PassOutcome out;
    const bool search = options.max_deviation >= 0.0;
    const bool levels = !options.levels.empty();
    // The measurement's side of the input is made ready beside the pass.
    std::optional<ErrorMeasurement> measurement;
    if (controls.report_error || search) measurement.emplace(scene, options, controls.pool);
    options.memory_budget = platform::memory_available_bytes();
    ObjectDoneFn object_done;
    LevelDoneFn level_done;
    MeasureFn measure;
    if (search) {
        measure = [&](size_t position, const SurfaceMesh& candidate) {
            return measurement->measure_candidate(position, candidate, options.max_deviation,
                                                  options.max_deviation_relative);
        };
    }
    if (controls.report_error && !levels) {
        object_done = [&](size_t position, const ObjectStats& stats) {
            measurement->object_done(position, stats);
        };
    }
    if (levels) {
        level_done = [&](size_t level, const std::vector<ObjectStats>& stats) {
            LevelOutcome& reached = out.levels.emplace_back();
            reached.objects = stats;
            // Settling the attributes is this level's own: the next goes on with them as read,
            // as a run to its goal alone has them.
            std::vector<ObjectAttributes> as_read;
            const bool more = level + 1 < options.levels.size();
            if (more) as_read = scene.attributes;
            settle_attributes(scene, notes);
            if (controls.report_error) reached.error = measurement->measure_now(stats);
            if (controls.level_reached && !controls.level_reached(level, reached)) return false;
            if (more) scene.attributes = std::move(as_read);
            return true;
        };
    }
    out.objects = simplify_objects(scene, options, controls.progress, controls.progress_context,
                                   controls.pool, object_done, level_done, measure);
    if (levels) {
        if (!out.levels.empty()) out.error = out.levels.back().error;
        drop_repeated_notes(notes);
        return out;
    }
    settle_attributes(scene, notes);
    for (const ObjectStats& o : out.objects)
        if (o.seams_given_up)
            notes->push_back(
                "object " + std::to_string(o.record_index) +
                ": its seams held it above the goal, so they gave way: texture coordinates, "
                "normals and colours are blended across them where it went further");
    if (controls.report_error) out.error = measurement->finish(out.objects);
    return out;
}

const char* stop_text(StopReason stop) {
    switch (stop) {
        case StopReason::TargetReached:
            return "target reached";
        case StopReason::Tolerance:
            return "tolerance";
        case StopReason::NoPairsLeft:
            return "no pairs left";
        case StopReason::DeviationBound:
            return "deviation bound";
        case StopReason::NoLegalContraction:
            return "no legal contraction left";
        case StopReason::NotSimplified:
            break;
    }
    return "not simplified";
}

}  // namespace trivane
