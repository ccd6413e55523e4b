// The measured error: surfaces out of the Scene, figures into the summary.
#include "error_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace trivane {

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

SurfaceMesh surface_of(const Model& model) {
    SurfaceMesh s;
    constexpr uint32_t kUnused = UINT32_MAX;
    std::vector<uint32_t> remap(static_cast<size_t>(model.vertices.length()), kUnused);
    s.triangles.reserve(3 * static_cast<size_t>(std::max(model.valid_face_count, 0)));
    for (const Face* f : model.faces) {
        if (!f->alive()) continue;
        for (int i = 0; i < 3; ++i) {
            const Vertex* v = f->vertex(i);
            uint32_t& r = remap[static_cast<size_t>(v->slot())];
            if (r == kUnused) {
                r = static_cast<uint32_t>(s.positions.size() / 3);
                s.positions.push_back(static_cast<float>(v->position.x));
                s.positions.push_back(static_cast<float>(v->position.y));
                s.positions.push_back(static_cast<float>(v->position.z));
            }
            s.triangles.push_back(r);
        }
    }
    return s;
}

SurfacesAsRead capture_surfaces(const Scene& scene, TaskPool* pool) {
    const auto start = std::chrono::steady_clock::now();
    SurfacesAsRead out;
    out.objects.resize(scene.object_count);
    TaskGroup group(pool);
    for (uint32_t i = 0; i < scene.object_count; ++i)
        group.run([&, i] { out.objects[i] = surface_of(scene.models[i]); });
    group.wait();
    out.seconds = seconds_since(start);
    return out;
}

ErrorReport measure_error(SurfacesAsRead as_read, const Scene& scene,
                          const std::vector<ObjectStats>& objects, TaskPool* pool) {
    const auto start = std::chrono::steady_clock::now();
    ErrorReport report;
    report.requested = true;
    std::vector<SurfaceMesh> first(objects.size()), second(objects.size());
    {
        TaskGroup group(pool);
        for (size_t n = 0; n < objects.size(); ++n) {
            const uint32_t record = objects[n].record_index;
            if (record < as_read.objects.size()) first[n] = std::move(as_read.objects[record]);
            group.run([&, n, record] { second[n] = surface_of(scene.models[record]); });
        }
        group.wait();
    }
    DistanceReport distances = measure_surface_distances(first, second, pool);
    report.objects = std::move(distances.pairs);
    report.whole = std::move(distances.whole);
    report.seconds = as_read.seconds + seconds_since(start);
    return report;
}

namespace {

// Two significant digits: 0.83%, 0.061%, 12%.
std::string percent(double fraction) {
    const double v = fraction * 100.0;
    // NaN fails the comparison too, so NaN, infinity and negative values give "?%" and only a true
    // zero gives "0%".
    if (!(v > 0.0) || !std::isfinite(v)) return v == 0.0 ? "0%" : "?%";
    // For 0.061 the floored logarithm is -2, giving 3 decimals; for 123 it is 2, and -1 is clamped
    // to 0. Rounding can add a digit: 9.96 prints as 10.0%.
    const int decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(v))), 0, 15);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f%%", decimals, v);
    return buf;
}

// JSON has no NaN or infinity, so these become null.
std::string number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

}  // namespace

std::string error_text(const SurfaceDistance& d) {
    if (!d.measured) return "not measured (" + d.reason + ")";
    return "hausdorff " + percent(d.hausdorff_relative()) + " rms " + percent(d.rms_relative()) +
           " of the diagonal";
}

std::string error_json(const SurfaceDistance& d) {
    if (!d.measured) {
        std::string reason;
        for (char c : d.reason) {
            // Quotes and backslashes are escaped and control characters become spaces. The
            // unsigned cast keeps bytes from 0x80 up, which a signed char would make negative and
            // so blank.
            if (c == '"' || c == '\\') reason += '\\';
            reason += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
        // The same four keys as for a measured pair, so a reader finds them either way.
        return "{\"hausdorff\":null,\"rms\":null,\"hausdorff_relative\":null,"
               "\"rms_relative\":null,\"reason\":\"" +
               reason + "\"}";
    }
    return "{\"hausdorff\":" + number(d.hausdorff) + ",\"rms\":" + number(d.rms) +
           ",\"hausdorff_relative\":" + number(d.hausdorff_relative()) +
           ",\"rms_relative\":" + number(d.rms_relative()) + "}";
}

}  // namespace trivane
