// How far two triangle surfaces lie from each other: the symmetric Hausdorff distance and the
// root-mean-square distance, estimated from points sampled uniformly by area on each surface
// and their exact distances to the other (closest points through a bounding volume hierarchy).
//
// Plain arrays in, figures out: nothing here knows of model files or the command line. The
// samples come from a fixed seed, and every sum is taken in a fixed order, so the figures are
// the same on every run and for every number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tasks.h"

namespace trivane {

// How two values of an attribute are compared.
enum class AttributeMetric : uint8_t {
    Distance,  // as points: the Euclidean distance (texture coordinates, colours)
    Angle,     // as directions: the angle between them, in degrees (normals)
};

// Values that vary over a surface, such as texture coordinates or normals, by row; the surface's
// corners name the rows.
struct SurfaceAttribute {
    uint32_t key = 0;  // the caller's name for it: met with the other surface's of the same key
    AttributeMetric metric = AttributeMetric::Distance;
    uint8_t components = 0;  // 1 to 4 floats per row; the two surfaces' first ones are compared
    std::vector<float> values = {};  // components per row

    size_t rows() const { return components == 0 ? 0 : values.size() / components; }
};

struct SurfaceMesh {
    std::vector<float> positions;     // x, y, z of each vertex
    std::vector<uint32_t> triangles;  // three vertex indices per triangle
    // Optional. Corner k of triangle t takes row corner_rows[3 t + k] of every attribute, so
    // that a vertex may hold other values on other faces (a texture seam, a hard edge).
    std::vector<uint32_t> corner_rows = {};
    std::vector<SurfaceAttribute> attributes = {};

    size_t vertex_count() const { return positions.size() / 3; }
    size_t triangle_count() const { return triangles.size() / 3; }
};

enum class AttributeState : uint8_t {
    Measured,
    Missing,    // the second surface has no attribute of the key
    Invalid,    // a corner names a row that the attribute on one of the surfaces lacks
    NoSamples,  // no sample had a value to compare (directions of zero length on the first)
};

// An attribute of the first surface against the second's of the same key, at the area samples
// of both directions: the value interpolated on the surface the sample lies on against the one
// interpolated at its closest point on the other, on the face that point lies on.
struct AttributeDeviation {
    uint32_t key = 0;
    AttributeMetric metric = AttributeMetric::Distance;
    AttributeState state = AttributeState::NoSamples;
    double rms = 0.0;
    double max = 0.0;
    int64_t samples = 0;  // compared, both directions together
    // The pairs measured whose first surface has it, and those of them whose second lacks it
    // (for a pair: 1, and 1 or 0).
    int pairs = 0;
    int missing = 0;
};

struct SurfaceDistance {
    bool measured = false;
    std::string reason;      // when not measured: why
    double hausdorff = 0.0;  // the larger of the two one-sided maxima
    double rms = 0.0;        // over the area samples of both directions together
    double diagonal = 0.0;   // of the first surface's bounding box
    int64_t samples = 0;     // area samples in each direction
    // Stopped once a point lay past the bound given (DistanceMeasurement::stop_above): the
    // distances are those of the points measured until then, `hausdorff` already past it.
    bool stopped_past_bound = false;
    // When measured: one per attribute of the first surface, in its order (for the whole, one
    // per key, in the order of the pairs).
    std::vector<AttributeDeviation> attributes;

    double hausdorff_relative() const { return diagonal > 0.0 ? hausdorff / diagonal : 0.0; }
    double rms_relative() const { return diagonal > 0.0 ? rms / diagonal : 0.0; }
};

struct DistanceReport {
    std::vector<SurfaceDistance> pairs;  // first[i] against second[i]
    // All first surfaces together against all second ones: a point's distance is to the
    // nearest of the second surfaces, and each pair's samples are weighted by the area they
    // stand for, so the RMS is that of one uniform sampling of the whole. The attributes of a
    // point are compared on its own pair's other surface alone, whose values are the ones that
    // belong to it, and weighted the same way.
    SurfaceDistance whole;
};

// False where the program was built without the spatial library; measure_surface_distances
// then measures nothing and gives kSurfaceDistanceUnavailable as the reason.
bool surface_distance_available();
inline constexpr const char* kSurfaceDistanceUnavailable = "not available in this build";

// First surfaces made ready before the second ones exist: their area tables, their triangles
// in spatial order and the hierarchy over all of them, which is most of the work on that side.
// It refers to the surfaces it was made from, which must outlive it.
class PreparedSurfaces {
  public:
    PreparedSurfaces();
    ~PreparedSurfaces();
    PreparedSurfaces(PreparedSurfaces&&) noexcept;
    PreparedSurfaces& operator=(PreparedSurfaces&&) noexcept;

    struct State;
    explicit PreparedSurfaces(std::unique_ptr<State> state);
    State* state() const { return state_.get(); }

  private:
    std::unique_ptr<State> state_;
};

// Makes `surfaces` ready to be measured as first surfaces. The spatial library builds its
// hierarchy on at most `build_threads` threads of its own (0: as many as the pool has), so
// that work beside this can keep its share of the machine.
PreparedSurfaces prepare_surfaces(const std::vector<SurfaceMesh>& surfaces, TaskPool* pool,
                                  int build_threads = 0);

// Measures first[i] against second[i] for every i, and all of them together. A pair whose first
// surface has no triangles, or whose second has none, is not measured (its first surface still
// counts for the whole against the other second surfaces). Vertices are those the triangles
// use; every index must lie below the vertex count. Runs on the pool's threads (inline without
// one).
DistanceReport measure_surface_distances(const std::vector<SurfaceMesh>& first,
                                         const std::vector<SurfaceMesh>& second,
                                         TaskPool* pool = nullptr);

// The same with the first surfaces prepared beforehand: pair i is prepared surface
// first_of[i] (an index past the last is a surface without faces) against second[i]. The
// figures are those of the call above on the surfaces so picked, to the last bit.
DistanceReport measure_surface_distances(const PreparedSurfaces& first,
                                         const std::vector<size_t>& first_of,
                                         const std::vector<SurfaceMesh>& second,
                                         TaskPool* pool = nullptr);

// The same measurement with its pairs coming in one at a time, each as soon as its second
// surface is known: the points on that surface, measured to the first surfaces, depend on it
// and the prepared side alone, and are measured at once by tasks on the pool; finish()
// measures the rest. The figures are those of the call above, to the last bit.
class DistanceMeasurement {
  public:
    // `first` must outlive the measurement.
    DistanceMeasurement(const PreparedSurfaces& first, std::vector<size_t> first_of,
                        TaskPool* pool = nullptr);
    ~DistanceMeasurement();  // waits for the tasks that add() queued
    DistanceMeasurement(const DistanceMeasurement&) = delete;
    DistanceMeasurement& operator=(const DistanceMeasurement&) = delete;

    // Pair i's second surface, which must outlive the measurement; once per pair, from any
    // thread, before finish(). Makes it ready and queues the measurement of its points as
    // `threads` tasks, which take what is left of the pairs added before as well.
    void add(size_t i, const SurfaceMesh& second, int threads = 2);
    // Adds the pairs not added yet, pair i with second[i] (a pair past its end has a surface
    // without faces), and measures what is left.
    DistanceReport finish(const std::vector<SurfaceMesh>& second);
    // For a caller that only asks whether a pair lies within `distance` (of its first surface's
    // diagonal, when `relative`): finish() stops measuring as soon as a point of any pair lies
    // farther, and marks the pairs then stopped_past_bound. Before finish(), for measurements
    // that add() nothing.
    void stop_above(double distance, bool relative);
    // For a caller that needs the pairs' figures alone: the prepared hierarchy serves whenever
    // it holds every first surface measured (more do not change a pair's figures), where the
    // whole would need one of just those; the whole is then not measured.
    void pairs_only();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Area samples in each direction for surfaces of these triangle counts: four per triangle of
// the larger, at least 200,000 and at most 2,000,000.
int64_t distance_sample_count(size_t triangles_a, size_t triangles_b);

// The area samples the measurement takes on `mesh` (x, y, z each): `count` points for pair
// `pair`, on its first surface (direction 0) or on its second (direction 1). For checks that
// measure the same points another way.
std::vector<double> distance_samples(const SurfaceMesh& mesh, int64_t count, size_t pair,
                                     int direction);

}  // namespace trivane
