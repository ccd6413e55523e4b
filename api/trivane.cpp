// The library: the program's read, pass and write behind the public interface.
#include "trivane/trivane.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "attributes.h"
#include "check.h"
#include "document_run.h"
#include "error_report.h"
#include "mesh_formats.h"
#include "options.h"
#include "out_of_memory.h"
#include "result_file.h"
#include "tasks.h"

namespace trivane {

namespace {

// A failed internal check, thrown by the handler the library installs instead of ending the
// caller's process.
struct CheckFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void throw_check_failure(const char* message) {
    throw CheckFailed(message);
}

// Thrown from the progress hook through the pass when the caller's callback asks to stop.
struct CancelledByCaller {};

void install_check_handler() {
    static std::once_flag once;
    std::call_once(once, [] { set_internal_check_handler(throw_check_failure); });
}

[[noreturn]] void usage(const std::string& reason) {
    throw Error(ErrorClass::Usage, reason);
}

void require_finite(double value, const char* setting) {
    if (!std::isfinite(value))
        usage(std::string(setting) + " must be a finite number, not " + std::to_string(value));
}

// A goal as the program holds it, checked as the command line checks its text.
FaceGoal face_goal(const Goal& g) {
    FaceGoal f;
    if (g.kind == Goal::Kind::Faces) {
        if (!(g.value >= 0) || g.value != std::floor(g.value))
            usage("a goal of faces must be a whole number of faces to keep, at least 0, not " +
                  std::to_string(g.value));
        if (g.value > std::numeric_limits<int32_t>::max())
            usage("a goal of " + std::to_string(g.value) + " faces is more than a file can hold");
        f.goal_is_count = true;
        f.goal_count = static_cast<int32_t>(g.value);
    } else {
        if (!(g.value >= 0 && g.value <= 100))
            usage("a percentage of faces to remove goes from 0 to 100, not " +
                  std::to_string(g.value));
        f.goal_is_count = false;
        f.removal_fraction = narrow_to_float(g.value * 0.01);
    }
    return f;
}

// "50%,10%,1%": the levels as --lods would name them, for a reason that quotes them.
std::string levels_text(const std::vector<Goal>& levels) {
    std::string text;
    for (const Goal& g : levels) {
        if (!text.empty()) text += ',';
        const double kept = g.kind == Goal::Kind::Faces ? g.value : 100.0 - g.value;
        std::string number = std::to_string(kept);
        number.erase(number.find_last_not_of('0') + 1);
        if (number.back() == '.') number.pop_back();
        text += number + (g.kind == Goal::Kind::Faces ? "" : "%");
    }
    return text;
}

// The program's settings from the library's: the same rules as the command line's texts.
SimplifyOptions internal_options(const Options& o) {
    SimplifyOptions s;
    const FaceGoal goal = face_goal(o.goal);
    s.goal_is_count = goal.goal_is_count;
    s.goal_count = goal.goal_count;
    s.removal_fraction = goal.removal_fraction;
    for (size_t i = 0; i < o.levels.size(); ++i) {
        const Goal& g = o.levels[i];
        if (i > 0 && g.kind != o.levels[i - 1].kind)
            usage(std::string(kLevelsOfOneKind) + "\"" + levels_text(o.levels) + "\"");
        // A count keeps fewer as it falls, a percentage removed as it rises.
        if (i > 0 && !(g.kind == Goal::Kind::Faces ? g.value < o.levels[i - 1].value
                                                   : g.value > o.levels[i - 1].value))
            usage(std::string(kLevelsKeepLess) + "\"" + levels_text(o.levels) + "\"");
        s.levels.push_back(face_goal(g));
    }
    if (o.max_deviation.kind != DeviationBound::Kind::None) {
        if (!o.levels.empty()) usage(kLevelsWithDeviation);
        if (!(o.max_deviation.value >= 0) || !std::isfinite(o.max_deviation.value))
            usage("max_deviation must be a finite distance or percentage, at least 0, not " +
                  std::to_string(o.max_deviation.value));
        if (!surface_distance_available())
            usage(std::string("max_deviation is ") + kSurfaceDistanceUnavailable +
                  ": it measures the distance with the Embree library, which this build was "
                  "made without");
        s.max_deviation_relative = o.max_deviation.kind == DeviationBound::Kind::PercentOfDiagonal;
        s.max_deviation = o.max_deviation.value * (s.max_deviation_relative ? 0.01 : 1.0);
    }
    require_finite(o.max_error, "max_error");
    require_finite(o.pair_tolerance, "pair_tolerance");
    require_finite(o.boundary_weight, "boundary_weight");
    if (o.jobs < 0) usage("jobs must be 0 (the machine's threads) or more");
    s.max_error_tolerance = narrow_to_float(o.max_error);
    s.pair_selection_tolerance = narrow_to_float(o.pair_tolerance);
    s.boundary_preservation_weight = narrow_to_float(o.boundary_weight);
    // Exactly zero as given, as the command line reads its text.
    if (o.boundary_weight == 0.0) s.use_boundary_quadrics = false;
    s.use_plane_quadrics = o.quadrics == Quadrics::Plane;
    s.use_vertex_quadrics = !s.use_plane_quadrics;
    switch (o.placement) {
        case Placement::Optimal:
            s.placement_policy = PlacementPolicy::Optimal;
            break;
        case Placement::Endpoints:
            s.placement_policy = PlacementPolicy::Endpoints;
            break;
        case Placement::EndOrMid:
            s.placement_policy = PlacementPolicy::EndOrMid;
            break;
        case Placement::Line:
            s.placement_policy = PlacementPolicy::Line;
            break;
    }
    s.preserve_mesh_quality = o.preserve_quality;
    s.area_weighting = o.area_weighting;
    switch (o.method) {
        case Method::Automatic:
            s.method = SimplifyMethod::Automatic;
            break;
        case Method::Classic:
            s.method = SimplifyMethod::Classic;
            break;
        case Method::Faithful:
            s.method = SimplifyMethod::Faithful;
            break;
    }
    s.lock_border = o.lock_border;
    // Every object is simplified, as in a run on a named file.
    s.command_line_mode = true;
    return s;
}

// The threads of one call.
std::unique_ptr<TaskPool> make_pool(int jobs) {
    return std::make_unique<TaskPool>(jobs > 0 ? jobs : TaskPool::hardware_threads());
}

// Runs `body`, turning what the internals throw into the library's Error.
template <class Body>
auto translated(const std::string& doing, ErrorClass io_class, Body body) -> decltype(body()) {
    try {
        return body();
    } catch (const Error&) {
        throw;
    } catch (const CancelledByCaller&) {
        throw Error(ErrorClass::Cancelled, "cancelled " + doing);
    } catch (const CheckFailed& e) {
        throw Error(ErrorClass::InternalCheck, e.what());
    } catch (const std::bad_alloc& e) {
        const auto* known = dynamic_cast<const OutOfMemory*>(&e);
        throw Error(ErrorClass::OutOfMemory,
                    "out of memory " + doing +
                        (known != nullptr ? std::string(": ") + known->what() : std::string()));
    } catch (const std::exception& e) {
        throw Error(io_class, doing + ": " + e.what());
    }
}

bool public_kind(AttributeKind k, VertexAttribute* out);

Deviation deviation(const SurfaceDistance& d) {
    Deviation out;
    out.measured = d.measured;
    out.reason = d.reason;
    if (d.measured) {
        out.hausdorff = d.hausdorff;
        out.rms = d.rms;
        out.hausdorff_relative = d.hausdorff_relative();
        out.rms_relative = d.rms_relative();
    }
    for (const AttributeDeviation& a : d.attributes) {
        AttributeError& e = out.attributes.emplace_back();
        if (!public_kind(attribute_key_kind(a.key), &e.kind)) {
            out.attributes.pop_back();
            continue;
        }
        e.set = attribute_key_set(a.key);
        e.measured = a.state == AttributeState::Measured;
        e.reason = attribute_reason(a);
        if (e.measured) {
            e.rms = a.rms;
            e.max = a.max;
        }
        e.objects = a.pairs;
        e.lost_in = a.missing;
    }
    return out;
}

::trivane::AttributeKind internal_kind(VertexAttribute k) {
    switch (k) {
        case VertexAttribute::Normal:
            return AttributeKind::Normal;
        case VertexAttribute::Tangent:
            return AttributeKind::Tangent;
        case VertexAttribute::TexCoord:
            return AttributeKind::TexCoord;
        case VertexAttribute::Color:
            return AttributeKind::Color;
        case VertexAttribute::Joints:
            return AttributeKind::Joints;
        case VertexAttribute::Weights:
            return AttributeKind::Weights;
        case VertexAttribute::Custom:
            break;
    }
    return AttributeKind::Custom;
}

// The kinds a mesh in arrays can carry; morph target deltas (internal Position) have none.
bool public_kind(AttributeKind k, VertexAttribute* out) {
    switch (k) {
        case AttributeKind::Normal:
            *out = VertexAttribute::Normal;
            return true;
        case AttributeKind::Tangent:
            *out = VertexAttribute::Tangent;
            return true;
        case AttributeKind::TexCoord:
            *out = VertexAttribute::TexCoord;
            return true;
        case AttributeKind::Color:
            *out = VertexAttribute::Color;
            return true;
        case AttributeKind::Joints:
            *out = VertexAttribute::Joints;
            return true;
        case AttributeKind::Weights:
            *out = VertexAttribute::Weights;
            return true;
        case AttributeKind::Custom:
            *out = VertexAttribute::Custom;
            return true;
        case AttributeKind::Position:
            break;
    }
    return false;
}

// glTF's name for an attribute, which the writers of every format understand.
std::string channel_name(const AttributeView& a) {
    const std::string set = std::to_string(a.set);
    switch (a.kind) {
        case VertexAttribute::Normal:
            return "NORMAL";
        case VertexAttribute::Tangent:
            return "TANGENT";
        case VertexAttribute::TexCoord:
            return "TEXCOORD_" + set;
        case VertexAttribute::Color:
            return "COLOR_" + set;
        case VertexAttribute::Joints:
            return "JOINTS_" + set;
        case VertexAttribute::Weights:
            return "WEIGHTS_" + set;
        case VertexAttribute::Custom:
            break;
    }
    return a.name;
}

// The components each kind takes, as glTF allows them.
bool components_fit(VertexAttribute kind, int n) {
    switch (kind) {
        case VertexAttribute::Normal:
            return n == 3;
        case VertexAttribute::Tangent:
            return n == 4;
        case VertexAttribute::TexCoord:
            return n == 2;
        case VertexAttribute::Color:
            return n == 3 || n == 4;
        case VertexAttribute::Joints:
        case VertexAttribute::Weights:
            return n == 4;
        case VertexAttribute::Custom:
            break;
    }
    return n >= 1 && n <= 4;
}

}  // namespace

// ---- errors, versions, goals ----

Error::Error(ErrorClass error_class, const std::string& reason)
    : std::runtime_error(reason), class_(error_class) {}

const char* version() {
    return TRIVANE_VERSION;
}

Goal Goal::keep_percent(double percent) {
    if (!(percent >= 0 && percent <= 100))
        usage("a percentage of faces to keep goes from 0 to 100, not " + std::to_string(percent));
    return remove_percent(100.0 - percent);
}

Goal Goal::parse(const std::string& goal_text) {
    if (const std::string problem = goal_problem("--goal", goal_text); !problem.empty())
        usage(problem);
    if (!goal_text.empty() && goal_text.back() == '%') return remove_percent(read_real(goal_text));
    return faces(read_integer(goal_text));
}

Goal Goal::parse_keep(const std::string& keep_text) {
    std::string goal, problem;
    if (!keep_as_goal(keep_text, &goal, &problem)) usage(problem);
    return parse(goal);
}

std::vector<Goal> Goal::parse_levels(const std::string& lods_text) {
    std::vector<std::string> goals;
    if (const std::string problem = levels_text_problem(lods_text, &goals); !problem.empty())
        usage(problem);
    std::vector<Goal> levels;
    for (const std::string& goal : goals) levels.push_back(parse(goal));
    return levels;
}

DeviationBound DeviationBound::parse(const std::string& text) {
    double bound = 0.0;
    bool relative = false;
    if (const std::string problem = deviation_text_problem(text, &bound, &relative);
        !problem.empty())
        usage(problem);
    // The percentage as given, which internal_options turns into the fraction as the program does.
    return relative ? percent_of_diagonal(read_real(text.substr(0, text.size() - 1)))
                    : distance(bound);
}

MeshView Mesh::view() const {
    MeshView v;
    v.positions = positions;
    v.indices = indices;
    for (const Attribute& a : attributes)
        v.attributes.push_back({a.kind, a.set, a.components, a.name, a.values});
    return v;
}

// ---- documents ----

struct Document::Impl {
    Scene scene;
    std::vector<std::string> notes;
    // A read input keeps its format for a result written under a name of no known format, and
    // its format picks the method when the caller leaves that to it.
    MeshFormat format = MeshFormat::Model;
    std::string path;  // the file read; empty for a mesh given in arrays
    // Set by a pass that failed midway: the objects are partly simplified.
    bool spoiled = false;
    // While a pass hands the document to the caller at a level: it may be read and saved.
    bool busy = false;

    void check_usable() const {
        if (spoiled)
            usage(
                "this document was left partly simplified by a call that failed or was "
                "cancelled; load it again");
    }
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::load(const std::string& path) {
    install_check_handler();
    auto impl = std::make_unique<Impl>();
    translated("while reading " + path, ErrorClass::ReadFailed, [&] {
        const std::unique_ptr<TaskPool> pool = make_pool(0);
        std::string error;
        if (!load_document(path, impl->scene, &impl->format, &impl->notes, &error, pool.get()))
            throw Error(ErrorClass::ReadFailed, error);
    });
    impl->path = path;
    return Document(std::move(impl));
}

Document Document::from_mesh(const MeshView& mesh) {
    install_check_handler();
    const bool doubles = !mesh.positions_double.empty();
    if (doubles && !mesh.positions.empty())
        usage("give the positions in float or in double precision, not both");
    const size_t coordinates = doubles ? mesh.positions_double.size() : mesh.positions.size();
    if (coordinates % 3 != 0)
        usage("the positions hold " + std::to_string(coordinates) +
              " coordinates, not three per vertex");
    if (mesh.indices.size() % 3 != 0)
        usage("the indices hold " + std::to_string(mesh.indices.size()) +
              " entries, not three per triangle");
    const size_t vertices = coordinates / 3;
    constexpr size_t kMost = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (vertices > kMost) usage("too many vertices: " + std::to_string(vertices));
    if (mesh.indices.size() / 3 > kMost)
        usage("too many triangles: " + std::to_string(mesh.indices.size() / 3));
    if (mesh.indices.empty()) usage("the mesh holds no triangles: there is nothing to simplify");

    auto impl = std::make_unique<Impl>();
    translated("while taking the mesh", ErrorClass::Usage, [&] {
        std::vector<Vec3> positions(vertices);
        for (size_t v = 0; v < vertices; ++v) {
            positions[v] =
                doubles ? Vec3(mesh.positions_double[3 * v], mesh.positions_double[3 * v + 1],
                               mesh.positions_double[3 * v + 2])
                        : Vec3(mesh.positions[3 * v], mesh.positions[3 * v + 1],
                               mesh.positions[3 * v + 2]);
            if (!finite_in_float32(positions[v]))
                usage(not_finite_message("vertex " + std::to_string(v)));
        }
        std::vector<std::array<int32_t, 3>> triangles(mesh.indices.size() / 3);
        for (size_t i = 0; i < mesh.indices.size(); ++i) {
            if (mesh.indices[i] >= vertices)
                usage("triangle " + std::to_string(i / 3) + " refers to vertex " +
                      std::to_string(mesh.indices[i]) + ", but the mesh has " +
                      std::to_string(vertices) + " vertices");
            triangles[i / 3][i % 3] = static_cast<int32_t>(mesh.indices[i]);
        }
        std::vector<AttributeChannel> channels;
        for (const AttributeView& a : mesh.attributes) {
            const std::string name = channel_name(a);
            if (a.kind == VertexAttribute::Custom && (name.size() < 2 || name[0] != '_'))
                usage("a custom attribute needs a name that starts with '_', not \"" + name + "\"");
            if (!components_fit(a.kind, a.components))
                usage(name + " cannot have " + std::to_string(a.components) +
                      " components per vertex");
            if (a.values.size() != vertices * static_cast<size_t>(a.components))
                usage(name + " holds " + std::to_string(a.values.size()) + " values, not " +
                      std::to_string(a.components) + " for each of the " +
                      std::to_string(vertices) + " vertices");
            for (size_t i = 0; i < a.values.size(); ++i)
                if (!std::isfinite(a.values[i]))
                    usage(name + " of vertex " + std::to_string(i / a.components) +
                          " is not a finite number");
            AttributeChannel& c = channels.emplace_back();
            c.kind = internal_kind(a.kind);
            c.set = a.set;
            c.components = static_cast<uint8_t>(a.components);
            c.name = name;
            // Joint numbers are whole numbers, which glTF stores as integers.
            if (a.kind == VertexAttribute::Joints) {
                for (size_t i = 0; i < a.values.size(); ++i)
                    if (!(a.values[i] >= 0 && a.values[i] <= 65535 &&
                          a.values[i] == std::floor(a.values[i])))
                        usage(name + " of vertex " + std::to_string(i / 4) +
                              " is not a joint number from 0 to 65535");
                c.stored.type = StoredType::Uint16;
            }
            c.values.assign(a.values.begin(), a.values.end());
        }
        for (size_t i = 0; i < channels.size(); ++i)
            for (size_t k = 0; k < i; ++k)
                if (channels[k].name == channels[i].name)
                    usage("the attribute " + channels[i].name + " is given twice");
        std::string error;
        if (!scene_from_arrays(std::move(positions), std::move(triangles), std::move(channels),
                               impl->scene, &error))
            usage(error);
    });
    impl->format = MeshFormat::PlyBinary;
    return Document(std::move(impl));
}

size_t Document::object_count() const {
    return impl_->scene.object_count;
}

const std::vector<std::string>& Document::notes() const {
    return impl_->notes;
}

Mesh Document::object(size_t index) const {
    impl_->check_usable();
    const Scene& scene = impl_->scene;
    if (index >= scene.object_count)
        usage("object " + std::to_string(index) + " of a document of " +
              std::to_string(scene.object_count) + " objects");
    const Model& m = scene.models[index];
    const ObjectAttributes* a = index < scene.attributes.size() && !scene.attributes[index].empty()
                                    ? &scene.attributes[index]
                                    : nullptr;
    Mesh out;
    if (index < scene.object_names.size()) out.name = scene.object_names[index];
    // A vertex of the result per wedge that a live face uses (per live vertex without
    // attributes), ascending, as the writers number them.
    std::vector<int32_t> number;
    std::vector<int32_t> used;  // wedges (or vertices) in their order
    auto corner = [&](FaceId f, int k) {
        return a != nullptr ? a->corner_wedge[3 * static_cast<size_t>(f) + static_cast<size_t>(k)]
                            : m.vertex(f, k);
    };
    number.assign(static_cast<size_t>(a != nullptr ? a->wedge_count() : m.vertex_slots()), -1);
    if (a != nullptr) {
        for (FaceId f = 0; f < m.face_slots(); ++f)
            if (m.face_alive(f))
                for (int k = 0; k < 3; ++k) number[static_cast<size_t>(corner(f, k))] = 0;
    } else {
        for (VertexId v = 0; v < m.vertex_slots(); ++v)
            if (m.vertex_alive(v)) number[static_cast<size_t>(v)] = 0;
    }
    for (size_t w = 0; w < number.size(); ++w)
        if (number[w] == 0) {
            number[w] = static_cast<int32_t>(used.size());
            used.push_back(static_cast<int32_t>(w));
        }
    out.positions.reserve(used.size() * 3);
    for (const int32_t w : used) {
        const Vec3& p = m.position(a != nullptr ? a->wedge_vertex[static_cast<size_t>(w)] : w);
        out.positions.insert(out.positions.end(), {static_cast<float>(p.x), static_cast<float>(p.y),
                                                   static_cast<float>(p.z)});
    }
    for (FaceId f = 0; f < m.face_slots(); ++f)
        if (m.face_alive(f))
            for (int k = 0; k < 3; ++k)
                out.indices.push_back(
                    static_cast<uint32_t>(number[static_cast<size_t>(corner(f, k))]));
    if (a != nullptr) {
        for (const AttributeChannel& c : a->channels) {
            Attribute& o = out.attributes.emplace_back();
            if (!public_kind(c.kind, &o.kind)) {
                out.attributes.pop_back();
                continue;
            }
            o.set = c.set;
            o.components = c.components;
            o.name = c.name;
            o.values.reserve(used.size() * c.components);
            for (const int32_t w : used)
                o.values.insert(o.values.end(), c.at(w), c.at(w) + c.components);
        }
    }
    return out;
}

void Document::save(const std::string& path, int jobs) {
    impl_->check_usable();
    if (jobs < 0) usage("jobs must be 0 (the machine's threads) or more");
    const MeshFormat format = output_format_for(path, impl_->format);
    if (format == MeshFormat::Unknown)
        usage("cannot tell the format of " + path +
              " from its name: use .obj, .ply, .stl, .off, .gltf, .glb or .fhv");
    translated("while writing " + path, ErrorClass::WriteFailed, [&] {
        const std::unique_ptr<TaskPool> pool = make_pool(jobs);
        std::string error;
        if (!write_result_file(impl_->scene, path, format, pool.get(), &impl_->notes, &error))
            throw Error(ErrorClass::WriteFailed, error);
    });
}

// ---- simplification ----

namespace {

// The caller's callback behind the pass's progress hook. Once it says stop, every object's
// next report throws, so that the objects running beside it stop too.
struct ProgressBridge {
    const ProgressCallback* callback = nullptr;
    std::atomic<bool> stopped{false};

    static void report(void* context, int64_t done, int64_t total) {
        auto* self = static_cast<ProgressBridge*>(context);
        if (self->stopped.load() || !(*self->callback)(Progress{done, total})) {
            self->stopped.store(true);
            throw CancelledByCaller{};
        }
    }
};

// The library's summary of the objects of a pass.
std::vector<ObjectSummary> object_summaries(const std::vector<ObjectStats>& stats,
                                            const ErrorReport& error, const Scene& scene) {
    std::vector<ObjectSummary> objects;
    for (size_t i = 0; i < stats.size(); ++i) {
        const ObjectStats& s = stats[i];
        ObjectSummary& o = objects.emplace_back();
        o.object = s.record_index;
        if (s.record_index < scene.object_names.size()) o.name = scene.object_names[s.record_index];
        o.faces_before = s.faces_before;
        o.faces_after = s.faces_after;
        o.target = s.target;
        o.stop = stop_text(s.stop);
        o.seconds = s.seconds;
        if (error.requested && i < error.objects.size()) o.error = deviation(error.objects[i]);
        if (s.deviation.measured || s.first_contraction.measured)
            o.deviation = deviation(s.deviation.measured ? s.deviation : s.first_contraction);
        o.candidates_measured = s.candidates_measured;
    }
    return objects;
}

}  // namespace

Summary simplify(Document& document, const Options& options) {
    install_check_handler();
    Document::Impl& d = *document.impl_;
    d.check_usable();
    if (d.busy)
        usage(
            "this document is being simplified: at a level it may be read and saved, not "
            "simplified again");
    SimplifyOptions settings = internal_options(options);
    const bool by_format = settings.method == SimplifyMethod::Automatic;
    settings.method = resolved_method(settings.method, d.format);
    if (std::string problem =
            method_problem(settings, settings.method, by_format ? d.path : std::string());
        !problem.empty())
        usage(problem);
    if (options.report && !surface_distance_available())
        usage(std::string("report is ") + kSurfaceDistanceUnavailable +
              ": it needs the Embree library, which this build was made without");
    Summary summary;
    summary.method =
        settings.method == SimplifyMethod::Faithful ? Method::Faithful : Method::Classic;
    summary.notes = d.notes;
    const auto start = std::chrono::steady_clock::now();
    try {
        translated("while simplifying", ErrorClass::InternalCheck, [&] {
            const std::unique_ptr<TaskPool> pool = make_pool(options.jobs);
            ProgressBridge bridge;
            bridge.callback = &options.progress;
            PassControls pass;
            pass.pool = pool.get();
            pass.progress = options.progress ? ProgressBridge::report : nullptr;
            pass.progress_context = &bridge;
            pass.report_error = options.report;
            if (!settings.levels.empty()) {
                pass.level_reached = [&](size_t level, const LevelOutcome& reached) {
                    LevelSummary& l = summary.levels.emplace_back();
                    l.objects = object_summaries(reached.objects, reached.error, d.scene);
                    if (reached.error.requested) l.error = deviation(reached.error.whole);
                    if (!options.level_reached) return true;
                    d.busy = true;
                    const bool go_on = options.level_reached(level, document);
                    d.busy = false;
                    if (!go_on) throw CancelledByCaller{};
                    return true;
                };
            }
            const PassOutcome outcome = simplify_document(d.scene, settings, pass, &summary.notes);
            summary.objects = object_summaries(outcome.objects, outcome.error, d.scene);
            if (outcome.error.requested) summary.error = deviation(outcome.error.whole);
        });
    } catch (...) {
        d.busy = false;
        d.spoiled = true;
        throw;
    }
    summary.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

Result simplify(const MeshView& mesh, const Options& options) {
    Document document = Document::from_mesh(mesh);
    Result result;
    if (options.levels.empty()) {
        result.summary = simplify(document, options);
    } else {
        Options with_levels = options;
        with_levels.level_reached = [&](size_t level, Document& at_level) {
            result.levels.push_back(at_level.object(0));
            return !options.level_reached || options.level_reached(level, at_level);
        };
        result.summary = simplify(document, with_levels);
    }
    result.mesh = document.object(0);
    return result;
}

}  // namespace trivane
