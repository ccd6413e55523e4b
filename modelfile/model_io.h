// Reading and writing model files ("FHV v91").
//
// Reading takes the whole file into memory and parses it with bounds checks: a malformed file
// is a failed read with a short message naming the fault, never an out-of-bounds read. Counts
// are checked against the bytes present before anything is allocated for them. Running out of
// memory is not a fault of the file: it leaves these functions as std::bad_alloc.
//
// Writing recounts every object record, numbers the live vertices anew and writes all chunks
// with fresh face and vertex normals, in large blocks through a ByteSink.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "large_blocks.h"
#include "scene.h"
#include "tasks.h"

namespace trivane {

// Every reader, of model files and of the other formats, refuses a position that does not
// survive narrowing to float32 (NaN, an infinity, a value beyond its range): it would poison
// the quadrics of every pair around it and be written as text no reader takes back.
inline bool finite_in_float32(double v) {
    return std::isfinite(static_cast<float>(v));
}
inline bool finite_in_float32(const Vec3& p) {
    return finite_in_float32(p.x) && finite_in_float32(p.y) && finite_in_float32(p.z);
}
// The refusal, for `vertex` naming the vertex and where it stands.
inline std::string not_finite_message(const std::string& vertex) {
    return vertex + " has a coordinate that is not a finite float32 number";
}

// Whether every live vertex of `scene` has a position that float32 holds: false, with the first
// one that does not named in `error`, when the simplification placed one beyond its range.
// Every writer refuses such a result rather than write a file that no reader takes back.
bool result_positions_fit(const Scene& scene, std::string* error);

// Fills an empty `scene` from the file at `path`. On failure `error` (when given) says what is
// wrong, without the file name; the scene may hold what was read so far. With a pool the
// objects' meshes are built at once, each on one thread; the scene is the same either way.
bool read_model_file(const std::string& path, Scene& scene, std::string* error = nullptr,
                     TaskPool* pool = nullptr);

// The same, from bytes in memory.
bool read_model_bytes(const uint8_t* data, size_t size, Scene& scene, std::string* error = nullptr,
                      TaskPool* pool = nullptr);

// Where the writer's bytes go. `write` returns false when the bytes could not be stored.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual bool write(const void* data, size_t size) = 0;
};

// Writes `scene` through `sink`. Recounts the object records, sets the summary totals, every
// vertex's `out_index` and any unset face plane. Returns false, with the reason in `error`,
// when the scene does not fit the format's 32-bit fields or a write fails.
// With a pool the records are made on its threads; the bytes are the same.
bool write_model(Scene& scene, ByteSink& sink, std::string* error = nullptr,
                 TaskPool* pool = nullptr);

// Writes `scene` to a new file at `path` (replacing one of that name). On failure the partial
// file is removed and false returned.
bool write_model_file(const std::string& path, Scene& scene, std::string* error = nullptr,
                      TaskPool* pool = nullptr);

// Objects from this many faces on are built on every thread of a pool, up to the most whose
// face edges the bulk build can number (their places in the face list held in 32 bits).
inline constexpr int32_t kBulkBuildFaces = 16384;
inline constexpr int32_t kBulkBuildMostFaces = 0x7FFFFFFF / 3;

// A whole file's bytes.
using FileBytes = std::vector<uint8_t, LargeBufferAllocator<uint8_t>>;

// Reads the whole file at `path` into `bytes`, a large one on the pool's threads; false with the
// reason in `error`.
bool read_file_bytes(const std::string& path, FileBytes& bytes, std::string* error,
                     TaskPool* pool = nullptr);

// Creates `path` and lets `write` fill it through a checked sink; every write and the close
// are checked, and on failure the partial file is removed.
bool write_file_through(const std::string& path,
                        const std::function<bool(ByteSink&, std::string*)>& write,
                        std::string* error);

}  // namespace trivane
