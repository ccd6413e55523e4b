// The measured error: surfaces out of the Scene, figures into the summary.
#include "error_report.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace trivane {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The kinds --report compares: what a look depends on.
bool measured_kind(AttributeKind kind) {
    return kind == AttributeKind::Normal || kind == AttributeKind::TexCoord ||
           kind == AttributeKind::Color;
}

bool has_measured_kinds(const ObjectAttributes& a) {
    return std::any_of(a.channels.begin(), a.channels.end(),
                       [](const AttributeChannel& c) { return measured_kind(c.kind); });
}

// Whether settling the attributes of a result that did not carry them keeps a kind compared.
bool settled_keeps_measured_kinds(const ObjectAttributes& a) {
    return std::any_of(a.channels.begin(), a.channels.end(), [](const AttributeChannel& c) {
        return measured_kind(c.kind) && survivor_kind(c.kind);
    });
}

const ObjectAttributes* attributes_in(const Scene& scene, uint32_t record) {
    return record < scene.attributes.size() && !scene.attributes[record].empty()
               ? &scene.attributes[record]
               : nullptr;
}

}  // namespace

uint32_t attribute_key(AttributeKind kind, uint32_t set) {
    return static_cast<uint32_t>(kind) << 16 | (set & 0xffffu);
}

AttributeKind attribute_key_kind(uint32_t key) {
    return static_cast<AttributeKind>(key >> 16);
}

uint32_t attribute_key_set(uint32_t key) {
    return key & 0xffffu;
}

SurfaceMesh surface_of(const Model& model, TaskPool* pool, const ObjectAttributes* attributes) {
    SurfaceMesh s;
    const int64_t vertices = model.vertex_slots();
    s.positions.resize(3 * static_cast<size_t>(vertices));
    parallel_for(pool, vertices, 1 << 14, [&](int64_t begin, int64_t end) {
        for (int64_t v = begin; v < end; ++v) {
            const Vec3& p = model.position(static_cast<VertexId>(v));
            s.positions[3 * v] = static_cast<float>(p.x);
            s.positions[3 * v + 1] = static_cast<float>(p.y);
            s.positions[3 * v + 2] = static_cast<float>(p.z);
        }
    });
    // The live faces in list order, in fixed chunks: counted, then written where they go.
    constexpr int64_t kChunk = 1 << 16;
    const int64_t faces = model.face_slots();
    const int64_t chunks = (faces + kChunk - 1) / kChunk;
    std::vector<int64_t> first(static_cast<size_t>(chunks) + 1, 0);
    parallel_for(pool, chunks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t c = begin; c < end; ++c) {
            int64_t live = 0;
            for (int64_t f = c * kChunk; f < std::min(faces, (c + 1) * kChunk); ++f)
                live += model.face_alive(static_cast<FaceId>(f)) ? 1 : 0;
            first[c + 1] = live;
        }
    });
    for (int64_t c = 0; c < chunks; ++c) first[c + 1] += first[c];
    s.triangles.resize(3 * static_cast<size_t>(first[chunks]));
    // The attributes only where the storage still describes the Model: values it no longer
    // fits are none of the result's.
    const bool with_attributes =
        attributes != nullptr && has_measured_kinds(*attributes) && attributes->carried_for(model);
    if (with_attributes) s.corner_rows.resize(s.triangles.size());
    parallel_for(pool, chunks, 1, [&](int64_t begin, int64_t end) {
        for (int64_t c = begin; c < end; ++c) {
            const size_t at = 3 * static_cast<size_t>(first[c]);
            uint32_t* out = s.triangles.data() + at;
            uint32_t* rows = with_attributes ? s.corner_rows.data() + at : nullptr;
            for (int64_t f = c * kChunk; f < std::min(faces, (c + 1) * kChunk); ++f) {
                const FaceId face = static_cast<FaceId>(f);
                if (!model.face_alive(face)) continue;
                for (int i = 0; i < 3; ++i) *out++ = static_cast<uint32_t>(model.corner(face, i));
                if (rows == nullptr) continue;
                for (int i = 0; i < 3; ++i)
                    *rows++ = static_cast<uint32_t>(
                        attributes->corner_wedge[3 * static_cast<size_t>(f) + i]);
            }
        }
    });
    if (!with_attributes) return s;
    for (const AttributeChannel& channel : attributes->channels) {
        if (!measured_kind(channel.kind)) continue;
        SurfaceAttribute& a = s.attributes.emplace_back();
        a.key = attribute_key(channel.kind, channel.set);
        a.metric = channel.kind == AttributeKind::Normal ? AttributeMetric::Angle
                                                         : AttributeMetric::Distance;
        a.components = channel.components;
        a.values = channel.values;
    }
    // In one order for every format: normals, texture coordinates, colours, each by set.
    std::stable_sort(
        s.attributes.begin(), s.attributes.end(),
        [](const SurfaceAttribute& a, const SurfaceAttribute& b) { return a.key < b.key; });
    return s;
}

namespace {

// The pass's results, in the order of its stats.
std::vector<SurfaceMesh> second_surfaces(const Scene& scene,
                                         const std::vector<ObjectStats>& objects, TaskPool* pool) {
    std::vector<SurfaceMesh> second(objects.size());
    TaskGroup group(pool);
    for (size_t n = 0; n < objects.size(); ++n) {
        const uint32_t record = objects[n].record_index;
        group.run([&, n, record] {
            second[n] = surface_of(scene.models[record], pool, attributes_in(scene, record));
        });
    }
    group.wait();
    return second;
}

}  // namespace

SurfacesAsRead capture_surfaces(const Scene& scene, TaskPool* pool) {
    const auto start = std::chrono::steady_clock::now();
    SurfacesAsRead out;
    out.objects.resize(scene.object_count);
    TaskGroup group(pool);
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        group.run([&, i] {
            out.objects[i] = surface_of(scene.models[i], pool, attributes_in(scene, i));
        });
    }
    group.wait();
    out.seconds = seconds_since(start);
    return out;
}

ErrorReport measure_error(SurfacesAsRead as_read, const Scene& scene,
                          const std::vector<ObjectStats>& objects, TaskPool* pool) {
    const auto start = std::chrono::steady_clock::now();
    ErrorReport report;
    report.requested = true;
    std::vector<SurfaceMesh> first(objects.size());
    for (size_t n = 0; n < objects.size(); ++n) {
        const uint32_t record = objects[n].record_index;
        if (record < as_read.objects.size()) first[n] = std::move(as_read.objects[record]);
    }
    const std::vector<SurfaceMesh> second = second_surfaces(scene, objects, pool);
    DistanceReport distances = measure_surface_distances(first, second, pool);
    report.objects = std::move(distances.pairs);
    report.whole = std::move(distances.whole);
    report.seconds = as_read.seconds + seconds_since(start);
    return report;
}

namespace {

// The spatial library's own threads for the hierarchy built beside the pass: a quarter of
// the run's, so that the pass, whose contractions wait on each other across threads, keeps
// the machine; on scene-1m the hierarchy is still done well before the pass.
int build_threads(TaskPool* pool) {
    return std::max(1, (pool != nullptr ? pool->threads() : 1) / 4);
}

}  // namespace

ErrorMeasurement::ErrorMeasurement(const Scene& scene, const SimplifyOptions& options,
                                   TaskPool* pool)
    : scene_(scene), pool_(pool), group_(pool) {
    SurfacesAsRead as_read = capture_surfaces(scene, pool);
    seconds_ = as_read.seconds;
    prepared_surfaces_ = std::move(as_read.objects);
    other_surfaces_.resize(prepared_surfaces_.size());
    // The objects the pass picks, in the order of their stats. finish() does without what was
    // prepared if the pass picked others.
    for (const uint32_t r : picked_objects(scene, options)) picked_.push_back(r);
    std::vector<char> picked(prepared_surfaces_.size(), 0);
    for (size_t r : picked_) {
        if (r < picked.size()) picked[r] = 1;
    }
    for (size_t r = 0; r < prepared_surfaces_.size(); ++r) {
        if (!picked[r]) std::swap(prepared_surfaces_[r], other_surfaces_[r]);
    }
    results_.resize(picked_.size());
    taken_.assign(picked_.size(), 0);
    group_.run([this] {
        prepared_ = prepare_surfaces(prepared_surfaces_, pool_, build_threads(pool_));
        auto measurement = std::make_unique<DistanceMeasurement>(prepared_, picked_, pool_);
        std::vector<size_t> waiting;
        {
            std::lock_guard lock(mutex_);
            measurement_ = std::move(measurement);
            ready_ = true;
            waiting.swap(waiting_);
        }
        for (size_t n : waiting) measure_result(n);
    });
}

ErrorMeasurement::~ErrorMeasurement() = default;

void ErrorMeasurement::object_done(size_t position, const ObjectStats& stats) {
    if (position >= picked_.size() || picked_[position] != stats.record_index) return;
    const Model& model = scene_.models[stats.record_index];
    const ObjectAttributes* attributes = attributes_in(scene_, stats.record_index);
    // Attributes that the pass did not carry are settled after it: the kinds compared are
    // dropped (the result is measured now, without them), unless the survivors keep one (it is
    // measured once they are what will be written).
    if (attributes != nullptr && settled_keeps_measured_kinds(*attributes) &&
        !attributes->carried_for(model)) {
        ++done_;
        return;
    }
    results_[position] = surface_of(model, pool_, attributes);
    taken_[position] = 1;
    ++done_;
    {
        std::lock_guard lock(mutex_);
        if (!ready_) {
            waiting_.push_back(position);
            return;
        }
    }
    measure_result(position);
}

void ErrorMeasurement::measure_result(size_t position) {
    // The threads the object gave up (its own and its mesh worker's); once no more than one
    // object is left, and every object had threads of its own from the start, all those the
    // last one does not use.
    const size_t left = picked_.size() - done_;
    const int threads = pool_ != nullptr ? pool_->threads() : 1;
    int tasks = 2;
    if (left <= 1 && 2 * picked_.size() <= static_cast<size_t>(threads))
        tasks = std::max(2, threads - 2 * static_cast<int>(left));
    measurement_->add(position, results_[position], tasks);
}

ErrorReport ErrorMeasurement::finish(const std::vector<ObjectStats>& objects) {
    const auto start = std::chrono::steady_clock::now();
    ErrorReport report;
    report.requested = true;
    bool as_picked = objects.size() == picked_.size();
    for (size_t n = 0; as_picked && n < objects.size(); ++n)
        as_picked = objects[n].record_index == picked_[n];
    DistanceReport distances;
    group_.wait();
    if (as_picked) {
        DistanceMeasurement& m = *measurement_;
        {
            TaskGroup group(pool_);
            for (size_t n = 0; n < objects.size(); ++n) {
                if (taken_[n]) continue;
                const uint32_t record = objects[n].record_index;
                group.run([&, n, record] {
                    results_[n] =
                        surface_of(scene_.models[record], pool_, attributes_in(scene_, record));
                });
            }
            group.wait();
        }
        distances = m.finish(results_);
    } else {
        measurement_.reset();
        std::vector<SurfaceMesh> first(objects.size());
        for (size_t n = 0; n < objects.size(); ++n) {
            const uint32_t r = objects[n].record_index;
            if (r >= prepared_surfaces_.size()) continue;
            first[n] = prepared_surfaces_[r].triangles.empty() ? other_surfaces_[r]
                                                               : prepared_surfaces_[r];
        }
        distances =
            measure_surface_distances(first, second_surfaces(scene_, objects, pool_), pool_);
    }
    report.objects = std::move(distances.pairs);
    report.whole = std::move(distances.whole);
    report.seconds = seconds_ + seconds_since(start);
    return report;
}

ErrorReport ErrorMeasurement::measure_now(const std::vector<ObjectStats>& objects) {
    const auto start = std::chrono::steady_clock::now();
    group_.wait();
    std::vector<size_t> first_of;
    for (const ObjectStats& o : objects) first_of.push_back(o.record_index);
    DistanceReport distances = measure_surface_distances(
        prepared_, first_of, second_surfaces(scene_, objects, pool_), pool_);
    ErrorReport report;
    report.requested = true;
    report.objects = std::move(distances.pairs);
    report.whole = std::move(distances.whole);
    seconds_ += seconds_since(start);
    report.seconds = seconds_;
    return report;
}

SurfaceDistance ErrorMeasurement::measure_candidate(size_t position, const SurfaceMesh& result,
                                                    double bound, bool relative) {
    group_.wait();
    // The pairs before it have no surfaces, so that it is measured as the same pair, with the
    // same samples.
    std::vector<size_t> first_of(position + 1, prepared_surfaces_.size());
    first_of[position] = picked_[position];
    std::vector<SurfaceMesh> second(position + 1);
    second[position] = result;
    DistanceMeasurement m(prepared_, std::move(first_of), pool_);
    m.stop_above(bound, relative);
    m.pairs_only();
    return std::move(m.finish(second).pairs[position]);
}

std::string attribute_reason(const AttributeDeviation& a) {
    switch (a.state) {
        case AttributeState::Invalid:
            return "a corner refers to a value that is not there";
        case AttributeState::NoSamples:
            return "no value to compare";
        default:
            return {};
    }
}

}  // namespace trivane
