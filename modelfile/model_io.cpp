// Model file reader and writer.
#include "model_io.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "out_of_memory.h"
#include "scene_numbering.h"
#include "tasks.h"

namespace trivane {

namespace {

// Turns model bytes into a Scene and a Scene back into bytes: a magic, then tagged chunks, each
// behind a 16-byte header. Reading runs from read_file_bytes to Reader::run, which walks the
// chunks; SUMM, OBJI, VERT and POLY must come in that order because each is read with what the
// earlier ones announced. Meshes are built only when POLY arrives, one task per object. Writing
// recounts and renumbers the live elements, then fills records in parallel batches that leave in
// position order through a BlockWriter. Faults travel as a false return with a message.
constexpr size_t kHeaderSize = 16;
// Grain for the vertex and face loops of the bulk build: 16384 records, the same number as
// kBulkBuildFaces, the smallest object that takes that path.
constexpr int64_t kBuildGrain = 1 << 14;

// Reinterprets the 32 bits without converting the number: 0x3F800000 becomes 1.0f. Byte order is
// left to load_u32.
float load_f32(const uint8_t* p) {
    return std::bit_cast<float>(load_u32(p));
}
// The same bits read as signed, so 0xFFFFFFFF gives -1. Sizes and corners can therefore come out
// negative and need a lower bound check as well as an upper one.
int32_t load_i32(const uint8_t* p) {
    return static_cast<int32_t>(load_u32(p));
}
// Rounds to single precision first, so whatever the caller holds beyond a float is lost in the
// file.
void store_f32(uint8_t* p, double v) {
    store_u32(p, std::bit_cast<uint32_t>(static_cast<float>(v)));
}

// The four tag letters as text for messages; bytes that do not print become '?'.
std::string chunk_name(const uint8_t* letters) {
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i)
        if (letters[i] >= 0x20 && letters[i] < 0x7f) s[i] = static_cast<char>(letters[i]);
    return s;
}

// The first bytes of a file for a message: as text in quotes when they print, else in hex.
std::string first_bytes(const uint8_t* data, size_t size) {
    const size_t n = size < 8 ? size : 8;
    bool text = true;
    for (size_t i = 0; i < n; ++i) text = text && data[i] >= 0x20 && data[i] < 0x7f;
    std::string s;
    if (text) {
        s = "\"" + std::string(reinterpret_cast<const char*>(data), n) + "\"";
    } else {
        static constexpr char kHex[] = "0123456789abcdef";
        s = "the bytes";
        for (size_t i = 0; i < n; ++i) {
            s += ' ';
            s += kHex[data[i] >> 4];
            s += kHex[data[i] & 15];
        }
    }
    if (size > n) s += " ...";
    if (size < sizeof(kModelMagic)) s += " (" + std::to_string(size) + " bytes in all)";
    return s;
}

// Compares exactly four bytes. The tag in the file has no terminator, so a string comparison would
// run on into the header bytes after it.
bool is_tag(const uint8_t* letters, const char* name) {
    return std::memcmp(letters, name, 4) == 0;
}

// Parses one buffer into one scene. It keeps pointers into the caller's bytes between chunks, so
// those bytes must stay in place until run() returns.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size, Scene& scene, TaskPool* pool)
        : data_(data), size_(size), scene_(scene), pool_(pool) {}

    bool run();
    const std::string& error() const { return error_; }

  private:
    // Returns false so that a caller can record the message and leave in one statement.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }
    bool handle(const uint8_t* letters, const uint8_t* payload, size_t size);
    bool read_summ(const uint8_t* p, size_t size);
    bool read_obji(const uint8_t* p, size_t size);
    bool read_vert(const uint8_t* p, size_t size);
    bool read_poly(const uint8_t* p, size_t size);
    // Builds the mesh of object record i; `fault` says why when a face is out of range.
    void build_object(uint32_t i, const uint8_t* vertices, const uint8_t* faces,
                      std::string& fault);
    void build_object_at_once(uint32_t i, const uint8_t* vertices, const uint8_t* faces,
                              std::string& fault);
    // Refuses a second SUMM, OBJI, VERT or POLY and one that comes before its predecessor.
    bool check_sequence(const uint8_t* letters);

    const uint8_t* data_;
    size_t size_;
    Scene& scene_;
    TaskPool* pool_;
    // Start of the VERT payload inside data_, null until read_vert has accepted that chunk.
    // read_poly takes the vertices from here.
    const uint8_t* vertex_records_ = nullptr;
    std::string error_;
    // Each flag is set by the chunk's own read function once its checks have passed;
    // check_sequence only reads them.
    bool have_summ_ = false;
    bool have_obji_ = false;
    bool have_vert_ = false;
    bool have_poly_ = false;
};

bool Reader::run() {
    if (size_ == 0) return fail("empty file");
    if (size_ < sizeof(kModelMagic) || std::memcmp(data_, kModelMagic, sizeof(kModelMagic)) != 0)
        return fail("not a model or mesh file: it starts with " + first_bytes(data_, size_) +
                    ", a model file with \"FHV v91\" and a zero byte");

    size_t pos = sizeof(kModelMagic);
    bool any_chunk = false;
    while (pos < size_) {
        const size_t left = size_ - pos;
        if (left < kHeaderSize) {
            // Once POLY is in, every record has been read and a cut tail loses nothing.
            if (have_poly_) break;
            return fail("truncated chunk header");
        }
        const int32_t declared = load_i32(data_ + pos);
        const uint8_t* letters = data_ + pos + 8;
        const std::string name = chunk_name(letters);
        any_chunk = true;
        // Seeking by a negative size would land on this header again.
        if (declared < 0) return fail("negative size in " + name + " chunk");
        if (!check_sequence(letters)) return false;
        const size_t payload = pos + kHeaderSize;
        const size_t size = static_cast<size_t>(declared);
        if (size > size_ - payload) {
            if (have_poly_) break;
            return fail("truncated " + name + " chunk");
        }
        if (!handle(letters, data_ + payload, size)) return false;
        pos = payload + size;
    }
    if (!any_chunk) return fail("no chunks after the magic");
    if (!have_poly_) return fail("no POLY chunk");
    return true;
}

// Tags outside the four pass unchecked, so they may stand anywhere and may repeat.
bool Reader::check_sequence(const uint8_t* letters) {
    if (is_tag(letters, "SUMM")) {
        if (have_summ_) return fail("second SUMM chunk");
    } else if (is_tag(letters, "OBJI")) {
        if (have_obji_) return fail("second OBJI chunk");
        if (!have_summ_) return fail("OBJI before SUMM");
    } else if (is_tag(letters, "VERT")) {
        if (have_vert_) return fail("second VERT chunk");
        if (!have_obji_) return fail("VERT before OBJI");
    } else if (is_tag(letters, "POLY")) {
        if (have_poly_) return fail("second POLY chunk");
        if (!have_vert_) return fail("POLY before VERT");
    }
    return true;
}

// Sends a payload to its reader. The payload is known to lie fully inside the buffer, so the
// readers only compare its size with what they expect. A repeated DISP, TEXT, PATR or VATR
// replaces the earlier one.
bool Reader::handle(const uint8_t* letters, const uint8_t* p, size_t size) {
    if (is_tag(letters, "SUMM")) return read_summ(p, size);
    if (is_tag(letters, "OBJI")) return read_obji(p, size);
    if (is_tag(letters, "VERT")) return read_vert(p, size);
    if (is_tag(letters, "POLY")) return read_poly(p, size);
    if (is_tag(letters, "DISP")) {
        // A short payload contributes what it has; the rest stays zero.
        scene_.disp_chunk.fill(0);
        // A payload longer than kDispSize is cut to it, which keeps the copy inside the fixed
        // array.
        std::memcpy(scene_.disp_chunk.data(), p, size < kDispSize ? size : kDispSize);
    } else if (is_tag(letters, "TEXT")) {
        scene_.text_chunk.assign(p, p + size);
    } else if (is_tag(letters, "PATR")) {
        scene_.patr_chunk.assign(p, p + size);
    } else if (is_tag(letters, "VATR")) {
        scene_.vatr_chunk.assign(p, p + size);
    }
    return true;  // other tags are skipped
}

// Bytes past kSummarySize are ignored. The face and vertex totals are stored but steer nothing in
// the read: later chunks are measured against the sums of the object records.
bool Reader::read_summ(const uint8_t* p, size_t size) {
    if (size < kSummarySize)
        return fail("SUMM chunk holds " + std::to_string(size) + " bytes, " +
                    std::to_string(kSummarySize) + " needed");
    SummaryRecord& s = scene_.summary;
    s.object_count = load_u32(p);
    s.face_total = load_i32(p + 4);
    s.vertex_total = load_i32(p + 8);
    std::memcpy(s.reserved.data(), p + 12, s.reserved.size());
    scene_.object_count = s.object_count;
    have_summ_ = true;
    return true;
}

// Needs the count from SUMM. The division rounds down, so the four-byte word the writer puts after
// the records is not taken for another one, and count is never multiplied before it is known to
// fit.
bool Reader::read_obji(const uint8_t* p, size_t size) {
    const uint32_t count = scene_.object_count;
    // Checked against the payload before anything is allocated for the records.
    if (size / kObjectRecordSize < count)
        return fail("OBJI chunk holds " + std::to_string(size / kObjectRecordSize) + " of the " +
                    std::to_string(count) + " object records that SUMM announces");
    scene_.objects.resize(count);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(scene_.objects[i].raw.data(), p + size_t{i} * kObjectRecordSize,
                    kObjectRecordSize);
    scene_.models = std::make_unique<Model[]>(count);

    // The order fields must be a permutation, so every position has exactly one record.
    constexpr uint32_t kUnclaimed = std::numeric_limits<uint32_t>::max();
    // object_order is the inverse of the order fields: it maps a position to a record index. Order
    // fields 2, 0, 1 for records 0, 1, 2 give object_order {1, 2, 0}. The mark cannot clash with
    // an index, because count is bounded by an int32 payload size.
    scene_.object_order.assign(count, kUnclaimed);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t order = scene_.objects[i].order();
        if (order >= count)
            return fail("object " + std::to_string(i) + " has order " + std::to_string(order) +
                        ", outside 0.." + std::to_string(count - 1));
        // Once the range check and this one have passed for all count records, no position can be
        // left unclaimed: count different values in 0..count-1 fill every place.
        if (scene_.object_order[order] != kUnclaimed)
            return fail("objects " + std::to_string(scene_.object_order[order]) + " and " +
                        std::to_string(i) + " both have order " + std::to_string(order));
        scene_.object_order[order] = i;
    }
    have_obji_ = true;
    return true;
}

bool Reader::read_vert(const uint8_t* p, size_t size) {
    // Summed in 64 bits, since the 32-bit counts come straight from the file and their sum could
    // wrap to a small number that passes the check.
    uint64_t total = 0;
    for (const ObjectRecord& o : scene_.objects) total += o.vertex_count();
    if (size / kVertexRecordSize < total)
        return fail("VERT chunk holds " + std::to_string(size / kVertexRecordSize) + " of the " +
                    std::to_string(total) + " vertex records that OBJI announces");
    // The vertices are taken with the faces, once the whole layout is known.
    vertex_records_ = p;
    have_vert_ = true;
    return true;
}

// Places each object's records, builds all meshes and reports at most one fault. It relies on
// read_vert having checked the vertex payload against the same counts.
bool Reader::read_poly(const uint8_t* p, size_t size) {
    uint64_t total = 0;
    for (const ObjectRecord& o : scene_.objects) total += o.face_count();
    if (size / kFaceRecordSize < total)
        return fail("POLY chunk holds " + std::to_string(size / kFaceRecordSize) + " of the " +
                    std::to_string(total) + " face records that OBJI announces");
    // From here every count fits in its payload, hence in 32 bits. Each object's records lie
    // at known places, so every object's mesh is built on its own thread; a fault is reported
    // for the first object, in position order, that has one.
    const uint32_t count = scene_.object_count;
    // Indexed by record, but filled in position order, the order in which the records lie. With
    // object_order {1, 0} and 5 vertices in object 1, object 1 starts at the first record and
    // object 0 at the sixth. The places follow from the counts, not from the records' first_vertex
    // fields.
    std::vector<const uint8_t*> vertices(count), faces(count);
    const uint8_t* v = vertex_records_;
    const uint8_t* f = p;
    for (uint32_t i : scene_.object_order) {
        vertices[i] = v;
        faces[i] = f;
        v += size_t{scene_.objects[i].vertex_count()} * kVertexRecordSize;
        f += size_t{scene_.objects[i].face_count()} * kFaceRecordSize;
    }
    // Largest first, so that a big object is not started last while the other threads have nothing
    // left to do. The stable sort keeps position order among equals.
    std::vector<uint32_t> by_size(scene_.object_order);
    std::stable_sort(by_size.begin(), by_size.end(), [this](uint32_t a, uint32_t b) {
        return scene_.objects[a].face_count() > scene_.objects[b].face_count();
    });
    // One string per object, sized before any task starts, so tasks write to separate elements
    // that do not move.
    std::vector<std::string> faults(count);
    TaskGroup group(pool_);
    // The index is captured by value because the loop variable changes before the task may run.
    // The rest is captured by reference and must live until wait() returns.
    for (uint32_t i : by_size)
        group.run([&, i] { build_object(i, vertices[i], faces[i], faults[i]); });
    group.wait();
    // Searching in position order makes the reported fault the same whichever task finished first.
    for (uint32_t i : scene_.object_order) {
        if (!faults[i].empty()) return fail(faults[i]);
    }
    have_poly_ = true;
    return true;
}

namespace {

std::string position_fault(int64_t vertex, uint32_t object) {
    return not_finite_message("vertex " + std::to_string(vertex) + " of object " +
                              std::to_string(object));
}

// Shared by both builders so their messages match. The face number counts from 0 within the
// object, while the corner is the value found in the file, before first_vertex is taken off.
std::string corner_fault(int64_t face, uint32_t object, int32_t corner, int64_t vertices) {
    return "face " + std::to_string(face) + " of object " + std::to_string(object) +
           " has corner " + std::to_string(corner) + " outside its " + std::to_string(vertices) +
           " vertices";
}

}  // namespace

void Reader::build_object(uint32_t i, const uint8_t* v, const uint8_t* p, std::string& fault) {
    Model& m = scene_.models[i];
    const ObjectRecord& o = scene_.objects[i];
    const uint32_t nv = o.vertex_count();
    const uint32_t nf = o.face_count();
    if (pool_ != nullptr && pool_->threads() > 1 && nf >= uint32_t{kBulkBuildFaces} &&
        nf <= uint32_t{kBulkBuildMostFaces}) {
        build_object_at_once(i, v, p, fault);
        return;
    }
    m.reserve(static_cast<int32_t>(nv), static_cast<int32_t>(nf));
    for (uint32_t k = 0; k < nv; ++k, v += kVertexRecordSize) {
        const Vec3 position(load_f32(v), load_f32(v + 4), load_f32(v + 8));
        if (!finite_in_float32(position)) {
            fault = position_fault(k, i);
            return;
        }
        m.add_vertex(position, load_u32(v + 28), load_u32(v + 24));
    }
    const int64_t first = o.first_vertex();
    const int64_t vertex_count = m.vertex_slots();
    for (uint32_t k = 0; k < nf; ++k, p += kFaceRecordSize) {
        int32_t local[3];
        for (int c = 0; c < 3; ++c) {
            const int32_t corner = load_i32(p + 4 * c);
            const int64_t l = corner - first;
            if (l < 0 || l >= vertex_count) {
                fault = corner_fault(k, i, corner, vertex_count);
                return;
            }
            local[c] = static_cast<int32_t>(l);
        }
        m.add_face(local[0], local[1], local[2], load_u32(p + 28), load_u32(p + 24));
    }
    m.bounds.finish();
}

namespace {

// The first of several threads' finds, whatever their order.
void lower_to(std::atomic<int64_t>& first, int64_t k) {
    int64_t seen = first.load();
    while (k < seen && !first.compare_exchange_weak(seen, k)) {
    }
}

}  // namespace

// The same mesh, built on the pool's threads from arrays of the records' fields.
void Reader::build_object_at_once(uint32_t i, const uint8_t* v, const uint8_t* p,
                                  std::string& fault) {
    Model& m = scene_.models[i];
    const ObjectRecord& o = scene_.objects[i];
    const auto nv = static_cast<int32_t>(o.vertex_count());
    const auto nf = static_cast<int32_t>(o.face_count());
    // Every element is written before the build reads it.
    std::vector<Vec3, LargeBufferAllocator<Vec3>> positions(static_cast<size_t>(nv));
    std::vector<uint32_t, LargeBufferAllocator<uint32_t>> vertex_aux0(static_cast<size_t>(nv)),
        vertex_aux1(static_cast<size_t>(nv));
    std::atomic<int64_t> first_bad_vertex{nv};
    parallel_for(pool_, nv, kBuildGrain, [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
            const uint8_t* r = v + static_cast<size_t>(k) * kVertexRecordSize;
            positions[k] = Vec3(load_f32(r), load_f32(r + 4), load_f32(r + 8));
            vertex_aux0[k] = load_u32(r + 28);
            vertex_aux1[k] = load_u32(r + 24);
            if (!finite_in_float32(positions[k])) lower_to(first_bad_vertex, k);
        }
    });
    if (first_bad_vertex.load() < nv) {
        fault = position_fault(first_bad_vertex.load(), i);
        return;
    }
    const int64_t first = o.first_vertex();
    std::vector<int32_t, LargeBufferAllocator<int32_t>> corners(size_t{3} *
                                                                static_cast<size_t>(nf));
    std::vector<uint32_t, LargeBufferAllocator<uint32_t>> face_aux0(static_cast<size_t>(nf)),
        face_aux1(static_cast<size_t>(nf));
    std::atomic<int64_t> first_bad{nf};
    parallel_for(pool_, nf, kBuildGrain, [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
            const uint8_t* r = p + static_cast<size_t>(k) * kFaceRecordSize;
            for (int c = 0; c < 3; ++c) {
                const int64_t l = load_i32(r + 4 * c) - first;
                if (l < 0 || l >= nv) {
                    lower_to(first_bad, k);
                    return;
                }
                corners[static_cast<size_t>(3 * k + c)] = static_cast<int32_t>(l);
            }
            face_aux0[k] = load_u32(r + 28);
            face_aux1[k] = load_u32(r + 24);
        }
    });
    if (first_bad.load() < nf) {
        // The message a face-by-face build gives: the first bad corner of the first bad face.
        const int64_t k = first_bad.load();
        const uint8_t* r = p + static_cast<size_t>(k) * kFaceRecordSize;
        for (int c = 0; c < 3; ++c) {
            const int32_t corner = load_i32(r + 4 * c);
            const int64_t l = corner - first;
            if (l < 0 || l >= nv) {
                fault = corner_fault(k, i, corner, nv);
                return;
            }
        }
    }
    Model::BuildInput in;
    in.vertices = nv;
    in.positions = positions.data();
    in.vertex_aux0 = vertex_aux0.data();
    in.vertex_aux1 = vertex_aux1.data();
    in.faces = nf;
    in.corners = corners.data();
    in.face_aux0 = face_aux0.data();
    in.face_aux1 = face_aux1.data();
    m.build(in, pool_);
    m.bounds.finish();
}

// Collects output in large blocks so the sink sees few, big writes.
class BlockWriter {
  public:
    // The block is not zero-filled: every byte handed to the sink was written first.
    explicit BlockWriter(ByteSink& sink) : sink_(sink), buffer_(new uint8_t[kBlock]) {}

    // Room for n more bytes (n <= kBlock) at the returned address.
    uint8_t* space(size_t n) {
        if (used_ + n > kBlock) flush();
        uint8_t* p = buffer_.get() + used_;
        used_ += n;
        return p;
    }
    void put(const void* data, size_t n) {
        if (n == 0) return;  // an empty chunk's data() may be null
        // Subtracting from kBlock cannot wrap, as used_ never exceeds it, whereas used_ + n could
        // for a huge n. Flushing before a direct write keeps the bytes in order.
        if (n > kBlock - used_) {
            flush();
            if (n > kBlock) {  // a large opaque payload goes straight through
                if (ok_) ok_ = sink_.write(data, n);
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, data, n);
        used_ += n;
    }
    void put_u32(uint32_t v) { store_u32(space(4), v); }
    // Mirrors what Reader::run expects: size at 0, tag at 8. The size must fit int32, because the
    // reader refuses a negative one; write_scene checks this before it writes.
    void header(size_t size, const char* letters) {
        uint8_t* p = space(kHeaderSize);
        store_u32(p, static_cast<uint32_t>(size));
        std::memcpy(p + 4, "----", 4);
        std::memcpy(p + 8, letters, 4);
        std::memcpy(p + 12, "----", 4);
    }
    void flush() {
        if (ok_ && used_ > 0) ok_ = sink_.write(buffer_.get(), used_);
        // Reset even after a failure, so space() keeps returning valid room and its callers need
        // no check of their own.
        used_ = 0;
    }
    bool ok() const { return ok_; }

  private:
    static constexpr size_t kBlock = size_t{1} << 20;
    ByteSink& sink_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    bool ok_ = true;
};

// Returns false for use in a return statement, and accepts a null error when the caller wants no
// message.
bool set_error(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

// Largest record count whose chunk size (count * record + 4) fits the int32 size field.
constexpr uint64_t max_records(size_t record_size) {
    return (static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) - 4) / record_size;
}

// Writes to a stream it does not own; whoever opened the file closes it.
class FileSink final : public ByteSink {
  public:
    explicit FileSink(std::FILE* f) : f_(f) {}
    bool write(const void* data, size_t size) override {
        if (std::fwrite(data, 1, size, f_) == size) return true;
        // Keeps the first system error only, since a later failure may just be a consequence of
        // it.
        if (errno_ == 0) errno_ = errno;
        return false;
    }
    int error_number() const { return errno_; }

  private:
    std::FILE* f_;
    int errno_ = 0;
};

// Writes one record for each live element of every object, in position order and slot order:
// the slots are cut into blocks whose records are made at once on the pool's threads, each
// into its own buffer, and the buffers then go out in order.
template <class Fill>
void write_records(Scene& scene, BlockWriter& out, TaskPool* pool, size_t record_size,
                   int32_t (Model::*slots)() const, Fill fill) {
    constexpr int32_t kBlockSlots = 1 << 14;
    const int threads = pool != nullptr ? pool->threads() : 1;
    // Two blocks per thread limit the memory in use. With 8 threads and 32-byte records that is 16
    // buffers of 512 KiB, or 8 MiB, however large the object is.
    const size_t batch = static_cast<size_t>(threads) * 2;
    std::vector<std::vector<uint8_t>> buffers(batch);
    for (uint32_t i : scene.object_order) {
        const Model& m = scene.models[i];
        const int32_t count = (m.*slots)();
        for (int32_t start = 0; start < count;) {
            // One batch of blocks.
            std::vector<std::pair<int32_t, int32_t>> blocks;
            while (start < count && blocks.size() < batch) {
                // Compares the slots that remain, so start + kBlockSlots is computed only when it
                // cannot pass count. 40000 slots give 0..16384, 16384..32768 and 32768..40000,
                // each without its end.
                const int32_t end = count - start > kBlockSlots ? start + kBlockSlots : count;
                blocks.emplace_back(start, end);
                start = end;
            }
            parallel_for(pool, static_cast<int64_t>(blocks.size()), 1, [&](int64_t b, int64_t e) {
                for (int64_t k = b; k < e; ++k) {
                    std::vector<uint8_t>& bytes = buffers[static_cast<size_t>(k)];
                    // clear() keeps the capacity, so after the first batch the buffers are reused
                    // without a new allocation. Dead slots append nothing, which can leave a
                    // buffer short or empty.
                    bytes.clear();
                    bytes.reserve(static_cast<size_t>(kBlockSlots) * record_size);
                    for (int32_t x = blocks[static_cast<size_t>(k)].first;
                         x < blocks[static_cast<size_t>(k)].second; ++x)
                        fill(m, x, bytes);
                }
            });
            // Only the calling thread touches the writer, and it does so in slot order, so the
            // bytes are the same for any number of threads.
            for (size_t k = 0; k < blocks.size(); ++k)
                out.put(buffers[k].data(), buffers[k].size());
        }
    }
}

bool write_scene(Scene& scene, ByteSink& sink, std::string* error, TaskPool* pool) {
    const uint32_t count = scene.object_count;
    if (const std::string problem = scene_shape_problem(scene); !problem.empty())
        return set_error(error, problem);
    if (scene.summary.object_count != count)
        return set_error(error, "summary announces " + std::to_string(scene.summary.object_count) +
                                    " objects, the scene holds " + std::to_string(count));
    if (count > max_records(kObjectRecordSize))
        return set_error(error, "too many objects to write: " + std::to_string(count));
    for (const auto* chunk : {&scene.text_chunk, &scene.patr_chunk, &scene.vatr_chunk})
        if (chunk->size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            return set_error(error, "opaque chunk too large to write: " +
                                        std::to_string(chunk->size()) + " bytes");

    // Live counts per object first, so nothing in the scene changes when they do not fit.
    std::vector<uint32_t> live_vertices(count), live_faces(count);
    uint64_t total_v = 0, total_f = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Model& m = scene.models[i];
        uint32_t nv = 0, nf = 0;
        for (VertexId v = 0; v < m.vertex_slots(); ++v) nv += m.vertex_alive(v);
        for (FaceId f = 0; f < m.face_slots(); ++f) nf += m.face_alive(f);
        live_vertices[i] = nv, live_faces[i] = nf;
        total_v += nv, total_f += nf;
    }
    if (total_v > max_records(kVertexRecordSize))
        return set_error(error, "too many vertices to write: " + std::to_string(total_v));
    if (!result_positions_fit(scene, error)) return false;
    if (total_f > max_records(kFaceRecordSize))
        return set_error(error, "too many faces to write: " + std::to_string(total_f));
    // Every vertex is numbered before any record is made, so corners can use out_index.
    LiveCounts numbered;
    if (!number_live_vertices(scene, &numbered, error)) return false;

    int32_t v_running = 0, f_running = 0;
    for (uint32_t i : scene.object_order) {
        ObjectRecord& o = scene.objects[i];
        o.set_first_vertex(v_running);
        o.set_vertex_count(live_vertices[i]);
        o.set_first_face(f_running);
        o.set_face_count(live_faces[i]);
        v_running += static_cast<int32_t>(live_vertices[i]);
        f_running += static_cast<int32_t>(live_faces[i]);
    }
    scene.summary.vertex_total = v_running;
    scene.summary.face_total = f_running;

    BlockWriter out(sink);
    out.put(kModelMagic, sizeof(kModelMagic));
    out.header(scene.text_chunk.size(), "TEXT");
    out.put(scene.text_chunk.data(), scene.text_chunk.size());
    out.header(kDispSize, "DISP");
    out.put(scene.disp_chunk.data(), kDispSize);
    out.header(kSummarySize, "SUMM");
    out.put_u32(scene.summary.object_count);
    out.put_u32(static_cast<uint32_t>(scene.summary.face_total));
    out.put_u32(static_cast<uint32_t>(scene.summary.vertex_total));
    out.put(scene.summary.reserved.data(), scene.summary.reserved.size());
    out.header(scene.patr_chunk.size(), "PATR");
    out.put(scene.patr_chunk.data(), scene.patr_chunk.size());
    out.header(scene.vatr_chunk.size(), "VATR");
    out.put(scene.vatr_chunk.data(), scene.vatr_chunk.size());

    out.header(size_t{count} * kObjectRecordSize + 4, "OBJI");
    for (const ObjectRecord& o : scene.objects) out.put(o.raw.data(), kObjectRecordSize);
    out.put_u32(0xFFFFFFFFu);

    // Planes are made known before the records are filled on several threads, which then only
    // read the models.
    for (uint32_t i : scene.object_order) {
        Model& m = scene.models[i];
        parallel_for(pool, m.face_slots(), 1 << 14, [&m](int64_t b, int64_t e) {
            m.set_planes(static_cast<FaceId>(b), static_cast<FaceId>(e));
        });
    }

    out.header(total_v * kVertexRecordSize + 4, "VERT");
    write_records(scene, out, pool, kVertexRecordSize, &Model::vertex_slots,
                  [](const Model& m, int32_t v, std::vector<uint8_t>& bytes) {
                      if (!m.vertex_alive(v)) return;
                      const Vec3 normal = m.average_normal(v);
                      const Vec3& position = m.position(v);
                      bytes.resize(bytes.size() + kVertexRecordSize);
                      uint8_t* r = bytes.data() + bytes.size() - kVertexRecordSize;
                      store_f32(r, position.x);
                      store_f32(r + 4, position.y);
                      store_f32(r + 8, position.z);
                      store_f32(r + 12, normal.x);
                      store_f32(r + 16, normal.y);
                      store_f32(r + 20, normal.z);
                      store_u32(r + 24, m.vertex_aux1(v));
                      store_u32(r + 28, m.vertex_aux0(v));
                  });
    out.put_u32(0xFFFFFFFFu);

    out.header(total_f * kFaceRecordSize + 4, "POLY");
    write_records(scene, out, pool, kFaceRecordSize, &Model::face_slots,
                  [](const Model& m, int32_t f, std::vector<uint8_t>& bytes) {
                      if (!m.face_alive(f)) return;
                      bytes.resize(bytes.size() + kFaceRecordSize);
                      uint8_t* r = bytes.data() + bytes.size() - kFaceRecordSize;
                      for (int c = 0; c < 3; ++c)
                          store_u32(r + 4 * c, static_cast<uint32_t>(m.out_index(m.vertex(f, c))));
                      const Vec3& normal = m.normal(f);
                      store_f32(r + 12, normal.x);
                      store_f32(r + 16, normal.y);
                      store_f32(r + 20, normal.z);
                      store_u32(r + 24, m.face_aux1(f));
                      store_u32(r + 28, m.face_aux0(f));
                  });
    out.put_u32(0xFFFFFFFFu);
    out.flush();
    if (!out.ok()) return set_error(error, "write failed");
    return true;
}

}  // namespace

bool result_positions_fit(const Scene& scene, std::string* error) {
    for (uint32_t i : scene.object_order) {
        const Model& m = scene.models[i];
        for (VertexId v = 0; v < m.vertex_slots(); ++v)
            if (m.vertex_alive(v) && !finite_in_float32(m.position(v)))
                return set_error(error, "object " + std::to_string(i) +
                                            " has a vertex placed beyond float32's range");
    }
    return true;
}

// Replaces the whole scene before parsing, so nothing from an earlier read survives, even when
// this one fails.
bool read_model_bytes(const uint8_t* data, size_t size, Scene& scene, std::string* error,
                      TaskPool* pool) {
    scene = Scene{};
    Reader reader(data, size, scene, pool);
    if (reader.run()) return true;
    return set_error(error, reader.error());
}

namespace {

// A large file is read in parts on the pool's threads, each part through a stream of its own: the
// copy out of the system's cache and the first touch of each fresh page are then spread too.
constexpr size_t kReadPart = size_t{4} << 20;

// Opens its own stream so that parts do not share a file position. A file that has become shorter
// gives a low gcount and so a failure.
bool read_part(const std::string& path, uint64_t offset, uint8_t* into, size_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(offset))) return false;
    in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
    return in.gcount() == static_cast<std::streamsize>(count);
}

}  // namespace

bool read_file_bytes(const std::string& path, FileBytes& bytes, std::string* error,
                     TaskPool* pool) {
    std::error_code ec;
    // The error_code overload reports a missing file through ec instead of throwing.
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) return set_error(error, "cannot open: " + ec.message());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return set_error(error, std::string("cannot open: ") + std::strerror(errno));
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        // Nothing closes f automatically, so it is closed here before the exception leaves.
        std::fclose(f);
        throw OutOfMemory("the file is " + std::to_string(size) + " bytes long");
    }
    // Rounds up: 9 MiB makes three parts, the last of 1 MiB, and an empty file makes none.
    const size_t parts = (bytes.size() + kReadPart - 1) / kReadPart;
    if (pool != nullptr && pool->threads() > 1 && parts > 1) {
        std::fclose(f);
        std::atomic<bool> failed{false};
        parallel_for(pool, static_cast<int64_t>(parts), 1, [&](int64_t b, int64_t e) {
            for (int64_t part = b; part < e; ++part) {
                const size_t at = static_cast<size_t>(part) * kReadPart;
                const size_t count = std::min(kReadPart, bytes.size() - at);
                // A failed part only sets the flag; the other parts still run, and the result is
                // judged once after the loop.
                if (!read_part(path, at, bytes.data() + at, count))
                    failed.store(true, std::memory_order_relaxed);
            }
        });
        if (failed.load()) return set_error(error, "read error");
        return true;
    }
    // An empty file is no error here, and fread is skipped because data() may be null.
    // read_model_bytes then refuses it as an empty file.
    const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    // Must be asked before fclose, after which the stream may no longer be used.
    const bool read_failed = std::ferror(f) != 0;
    std::fclose(f);
    // The count also catches a file that became shorter after its size was taken.
    if (read_failed || got != bytes.size()) return set_error(error, "read error");
    return true;
}

// If the file cannot be read, the scene is left as it was, because only read_model_bytes resets
// it.
bool read_model_file(const std::string& path, Scene& scene, std::string* error, TaskPool* pool) {
    FileBytes bytes;
    if (!read_file_bytes(path, bytes, error, pool)) return false;
    return read_model_bytes(bytes.data(), bytes.size(), scene, error, pool);
}

bool write_model(Scene& scene, ByteSink& sink, std::string* error, TaskPool* pool) {
    return write_scene(scene, sink, error, pool);
}

bool write_file_through(const std::string& path,
                        const std::function<bool(ByteSink&, std::string*)>& write,
                        std::string* error) {
    // Opening with "wb" empties an existing file at once, so its old content is gone even if the
    // write then fails.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return set_error(error, std::string("cannot create: ") + std::strerror(errno));
    FileSink sink(f);
    std::string message;
    bool ok = write(sink, &message);
    // A recorded system error replaces the writer's own message, as it says more than "write
    // failed".
    if (!ok && sink.error_number() != 0)
        message = std::string("cannot write: ") + std::strerror(sink.error_number());
    // fclose comes first in the condition so that the file is closed whatever ok says. It also
    // sends what the C library still buffers, so a full disk may show only here.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        message = std::string("cannot write: ") + std::strerror(errno);
    }
    if (ok) return true;
    // Runs on every failure after the file was created, and only once it is closed.
    std::remove(path.c_str());
    return set_error(error, message);
}

bool write_model_file(const std::string& path, Scene& scene, std::string* error, TaskPool* pool) {
    return write_file_through(
        path,
        [&scene, pool](ByteSink& sink, std::string* e) {
            return write_model(scene, sink, e, pool);
        },
        error);
}

}  // namespace trivane
