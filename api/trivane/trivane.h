// Trivane as a library: simplify triangle meshes held in memory, or model and mesh files, with
// the settings and results of the `trivane` program.
//
// The same settings give the same result as the program: `simplify` on a loaded Document runs the
// program's pass on it, and `save` writes it with the program's writers, byte for byte what
// `trivane --batch ... --output PATH FILE` writes.
//
// Every failure is a trivane::Error, which carries the reason (the text the program prints)
// and the class of the program's exit status for it. Calls on different objects may run at
// once from different threads; one Document is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(_WIN32)
#define TRIVANE_API
#else
#define TRIVANE_API __attribute__((visibility("default")))
#endif

namespace trivane {

// "0.1.0": the version of the library, which is that of the program.
TRIVANE_API const char* version();

// What went wrong, as the program's exit status says it.
enum class ErrorClass : int {
    ReadFailed = 1,     // a file cannot be read (missing, malformed)
    Usage = 2,          // a bad setting or a bad mesh given to a call
    InternalCheck = 3,  // an internal check failed
    WriteFailed = 4,    // the result cannot be written; no file was replaced
    OutOfMemory = 5,    // the call needed more memory than the machine had left
    Cancelled = 130,    // the progress callback asked to stop
};

class TRIVANE_API Error : public std::runtime_error {
  public:
    Error(ErrorClass error_class, const std::string& reason);
    ErrorClass error_class() const noexcept { return class_; }
    // The program's exit status for the same failure.
    int exit_status() const noexcept { return static_cast<int>(class_); }

  private:
    ErrorClass class_;
};

// ---- meshes ----

enum class VertexAttribute { Normal, Tangent, TexCoord, Color, Joints, Weights, Custom };

// One value per vertex of `components` floats (1 to 4), for the vertices in their order.
// Tangents have 4 components (the handedness last); `set` numbers texture coordinate, colour,
// joint and weight sets; `name` names a custom attribute (glTF's "_NAME").
struct AttributeView {
    VertexAttribute kind = VertexAttribute::Normal;
    uint32_t set = 0;
    int components = 3;
    std::string name;
    std::span<const float> values;
};

struct Attribute {
    VertexAttribute kind = VertexAttribute::Normal;
    uint32_t set = 0;
    int components = 3;
    std::string name;
    std::vector<float> values;
};

// A mesh in the caller's arrays, which are only read during the call: positions (x, y, z per
// vertex, in float or double precision: give one of the two), triangles as three vertex
// indices each in corner order, and attributes per vertex.
struct MeshView {
    std::span<const float> positions;
    std::span<const double> positions_double;
    std::span<const uint32_t> indices;
    std::vector<AttributeView> attributes;
};

// A mesh of its own: one object of a Document, or a result. Positions are float32, as every file
// holds them. A vertex of a result is one distinct set of attribute values at a point: where
// the values differ across a seam, the point has a vertex for each side.
struct TRIVANE_API Mesh {
    std::string name;  // where the file names its objects (glTF); empty otherwise
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    std::vector<Attribute> attributes;

    size_t vertex_count() const { return positions.size() / 3; }
    size_t triangle_count() const { return indices.size() / 3; }
    MeshView view() const;
};

// ---- settings ----

// The classic method gives the model format's users' own results to the byte; the faithful one
// never folds or tears the surface and leaves the least error. Automatic is the program's
// choice by the input: the classic method for a model file, the faithful one for every other
// format and for a mesh given in arrays.
enum class Method { Automatic, Classic, Faithful };
enum class Quadrics { Plane, Vertex };
enum class Placement { Optimal, Endpoints, EndOrMid, Line };

// What to keep: a count of faces for the whole document, shared among its objects in proportion
// to their size, or a percentage of each object's faces to remove.
struct TRIVANE_API Goal {
    enum class Kind { Faces, RemovePercent };
    Kind kind = Kind::Faces;
    double value = 2000;

    static Goal faces(int64_t count) { return {Kind::Faces, static_cast<double>(count)}; }
    static Goal remove_percent(double percent) { return {Kind::RemovePercent, percent}; }
    // `percent` of each object's faces kept: keep_percent(10) is remove_percent(90).
    static Goal keep_percent(double percent);
    // The texts of the program's --goal ("5000", "90%") and --keep ("5000", "10%"), read and
    // checked by its rules; a text the program refuses is an Error of class Usage with its
    // reason.
    static Goal parse(const std::string& goal_text);
    static Goal parse_keep(const std::string& keep_text);
    // The text of --lods ("50%,10%,1%"): what each level keeps, as --keep reads it.
    static std::vector<Goal> parse_levels(const std::string& lods_text);
};

class Document;

// A bound on the measured error in place of a goal (the program's --max-deviation): each object
// becomes the result with the fewest faces whose symmetric Hausdorff distance from the object
// as read, measured as Options::report measures it, is at most a distance in the model's units
// or a percentage of the object's bounding-box diagonal. It searches the classic method's
// contraction sequence.
struct TRIVANE_API DeviationBound {
    enum class Kind { None, Distance, PercentOfDiagonal };
    Kind kind = Kind::None;
    double value = 0.0;

    static DeviationBound distance(double d) { return {Kind::Distance, d}; }
    static DeviationBound percent_of_diagonal(double p) { return {Kind::PercentOfDiagonal, p}; }
    // The text of --max-deviation ("0.02", "0.5%"), read and checked by the program's rules.
    static DeviationBound parse(const std::string& text);
};

// How far a call has come: faces removed so far of about as many as the goal asks for. The
// callback may come from any of the call's threads, never two at once; returning false stops
// the call, which then throws an Error of class Cancelled.
struct Progress {
    int64_t faces_done = 0;
    int64_t faces_total = 0;
};
using ProgressCallback = std::function<bool(const Progress&)>;

// Every setting of the command line that shapes a result, with its defaults. As on the command
// line, the faithful method refuses the classic method's own settings (quadrics, placement,
// preserve_quality, pair_tolerance) and the classic method refuses lock_border: an Error of
// class Usage when the call starts.
struct Options {
    Method method = Method::Automatic;         // --method
    Goal goal;                                 // --goal / --keep
    double max_error = 1000000.0;              // --max-error
    double pair_tolerance = 0.0;               // --pair-tolerance
    double boundary_weight = 1.0;              // --boundary-weight; exactly 0 turns it off
    Quadrics quadrics = Quadrics::Plane;       // --quadrics
    Placement placement = Placement::Optimal;  // --placement
    bool preserve_quality = false;             // --preserve-quality
    bool area_weighting = false;               // --area-weighting
    bool lock_border = false;                  // --lock-border (the faithful method only)
    bool report = false;                       // --report: measure the result
    int jobs = 0;                              // --jobs: threads, 0 for the machine's
    ProgressCallback progress;
    // --lods: levels of detail from one call, each going on from the one before, so that each
    // is the result of a call to its goal alone (with the classic method, to the byte). Each
    // level's goal, the largest first, all of one kind (counts, or percentages) and each
    // keeping less than the one before; `goal` is then not used. The document ends as the
    // last level; `level_reached` sees each of them.
    std::vector<Goal> levels;
    // With `levels`: called with the document at each level, once every object has reached
    // it, on the calling thread or one of the call's; it may read and save the document (as
    // the program writes each level's file), not simplify it. Returning false stops the call,
    // which then throws an Error of class Cancelled.
    std::function<bool(size_t level, Document& document)> level_reached;
    // --max-deviation: the fewest faces within the bound, in place of `goal`.
    DeviationBound max_deviation;
};

// ---- results ----

// How far the result's values of one attribute of the input are from the input's, at the same
// samples as the distances: normals by the angle between them in degrees, texture coordinates
// by their distance in UV units, colours by theirs on the scale 0 to 1. `measured` is false,
// with the reason, where nothing could be compared; an attribute the result no longer has is
// counted in `lost_in` (and has no figures when every object lost it).
struct AttributeError {
    VertexAttribute kind = VertexAttribute::Normal;  // Normal, TexCoord or Color
    uint32_t set = 0;
    bool measured = false;
    std::string reason;
    double rms = 0.0;
    double max = 0.0;
    int objects = 0;  // the measured objects of the input that have it (1 for one object)
    int lost_in = 0;  // those of them whose result lacks it
};

// The measured error of a result against what was simplified (as the program's --report):
// the symmetric Hausdorff distance, the RMS distance, and both over the bounding-box diagonal
// of the input, then the input's normals, texture coordinates and colours. `measured` is
// false, with the reason, for an object whose faces all went.
struct Deviation {
    bool measured = false;
    std::string reason;
    double hausdorff = 0.0;
    double rms = 0.0;
    double hausdorff_relative = 0.0;
    double rms_relative = 0.0;
    std::vector<AttributeError> attributes;
};

struct ObjectSummary {
    uint32_t object = 0;  // the object's index in the document
    std::string name;
    int64_t faces_before = 0;
    int64_t faces_after = 0;
    int64_t target = 0;
    // "target reached", "tolerance", "no pairs left", "no legal contraction left" (the faithful
    // method), "deviation bound" (Options::max_deviation), "not simplified"
    std::string stop;
    // With Options::max_deviation: the distance of the result from the object as read, as
    // `error` measures it, and how many candidate results were measured to find it. An object
    // whose first contraction already passes the bound is left as it is, with that
    // contraction's distance here.
    std::optional<Deviation> deviation;
    int candidates_measured = 0;
    double seconds = 0.0;
    std::optional<Deviation> error;  // with Options::report
};

// One level of a call with Options::levels.
struct LevelSummary {
    std::vector<ObjectSummary> objects;
    std::optional<Deviation> error;  // all objects together, with Options::report
};

struct Summary {
    Method method = Method::Classic;     // the method that ran: Classic or Faithful
    std::vector<ObjectSummary> objects;  // with Options::levels, the last level's
    std::optional<Deviation> error;      // all objects together, with Options::report
    std::vector<LevelSummary> levels;    // with Options::levels: each level, the largest first
    // What was dropped or changed (attributes the method does not carry, unused vertices).
    std::vector<std::string> notes;
    double seconds = 0.0;
};

struct Result {
    Mesh mesh;
    Summary summary;
    std::vector<Mesh> levels;  // with Options::levels: each level, the last being `mesh`
};

// ---- documents ----

TRIVANE_API Summary simplify(Document& document, const Options& options);

// The objects of a model or mesh file (or of one mesh given in arrays), with everything the
// file holds that the program passes through. Move-only.
class TRIVANE_API Document {
  public:
    // Reads a model file (FHV v91), OBJ, PLY, STL, OFF, glTF or GLB file; its format comes from
    // its contents and name, as the program finds it. A file that cannot be read is an Error
    // of class ReadFailed.
    static Document load(const std::string& path);
    // One object from arrays, checked first: three coordinates per vertex, all finite in
    // float32; three indices per triangle, each below the vertex count; attributes with a
    // value per vertex. A mesh that fails a check is an Error of class Usage.
    static Document from_mesh(const MeshView& mesh);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    size_t object_count() const;
    // Object `index` as the writers would write it: its live vertices in order (one per
    // distinct set of attribute values) and its faces.
    Mesh object(size_t index) const;
    // What the reader dropped or changed, one line per kind.
    const std::vector<std::string>& notes() const;

    // Writes the document to `path` in the format its extension names (.obj, .ply, .stl, .off,
    // .gltf, .glb, .fhv; another name writes a model file for a model file's document). The
    // result goes under a fresh name first and replaces `path` only once complete.
    void save(const std::string& path, int jobs = 0);

  private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend Summary simplify(Document& document, const Options& options);
};

// Simplifies every object of `document` in place, as the program does a file. After an Error
// thrown while it simplified (Cancelled, OutOfMemory), the document is partly simplified and
// refuses further use.
TRIVANE_API Summary simplify(Document& document, const Options& options);

// Simplifies one mesh given in arrays.
TRIVANE_API Result simplify(const MeshView& mesh, const Options& options);

}  // namespace trivane
