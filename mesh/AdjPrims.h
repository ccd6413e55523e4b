// The adjacency mesh of one object: vertices, directed edges in twin pairs, triangles.
//
// Elements are numbered by the order in which they were created, and those numbers never
// change: nothing ever leaves a Model's element lists. A dead element keeps its slot (its
// `index` reads as the bitwise complement of the slot), so slots are stable keys for the
// engine's tables. The order of every adjacency list is part of the result: edge lookups, face
// walks and contractions see lists in the order that pushes and swap-with-last removals leave
// them.
//
// Storage is flat and split by use: the fields every walk touches (positions, adjacency,
// planes) apart from those only the reader and writer need (the carried words, the output
// numbering). A directed edge is numbered 2 * pair + half; half 0 is the edge listed in the
// pair list (the one created first), so an edge's twin is its number with the lowest bit
// flipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "fetch.h"
#include "geometry.h"
#include "large_blocks.h"

namespace trivane {

using VertexId = int32_t;
using EdgeId = int32_t;
using FaceId = int32_t;

// Storage for the lists that outgrow their inline slots. Blocks come in power-of-two sizes and
// go back to a free list of their size when a list grows out of them; everything is released
// at once with the arena. One arena serves one thread. Its memory comes in chunks that double
// from a small size up to the most it is made with: an arena whose lists are many and visited
// in no useful order goes on to large chunks, which go on large pages.
class ListArena {
  public:
    static constexpr size_t kSmallChunkBytes = size_t{1} << 16;
    ListArena() = default;
    explicit ListArena(size_t most_chunk_bytes) : most_chunk_bytes_(most_chunk_bytes) {}
    ListArena(const ListArena&) = delete;
    ListArena& operator=(const ListArena&) = delete;
    ~ListArena();

    // A block of at least `bytes` (a power of two, 16 or more).
    void* allocate(size_t bytes);
    void release(void* block, size_t bytes);
    // Gives back everything; lists that used the arena must not be used again.
    void reset();
    // Bytes taken from the system so far.
    size_t reserved_bytes() const { return reserved_; }

  private:
    static constexpr int kClasses = 48;
    // Chunks start on a cache line, so that an arena whose blocks are all multiples of 64
    // bytes hands out blocks that start on one too.
    static constexpr size_t kChunkAlign = 64;
    static int size_class(size_t bytes);
    struct FreeBlock {
        FreeBlock* next;
    };
    FreeBlock* free_[kClasses] = {};
    struct Chunk {
        void* block;
        size_t bytes;
    };
    std::vector<Chunk> chunks_;
    size_t chunk_bytes_ = kSmallChunkBytes;
    size_t most_chunk_bytes_ = kSmallChunkBytes;
    char* chunk_next_ = nullptr;
    size_t chunk_left_ = 0;
    size_t reserved_ = 0;
};

// A growable list of 32-bit numbers whose first N entries live inside the list itself. Pushes
// append and the list doubles when full; `remove` takes out the first entry equal to the value
// and moves the last entry into its slot. The header has one byte to spare, which the owning
// record uses for its own flags so that the record stays compact.
template <int N>
class IdList {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "inline size must be a power of two");

  public:
    IdList() = default;
    IdList(const IdList&) = delete;
    IdList& operator=(const IdList&) = delete;
    IdList(IdList&& o) noexcept { take(o); }
    IdList& operator=(IdList&& o) noexcept {
        if (this != &o) take(o);
        return *this;
    }

    int32_t length() const { return static_cast<int32_t>(len_); }
    bool empty() const { return len_ == 0; }
    int32_t operator[](int32_t i) const { return data()[i]; }
    const int32_t* data() const { return shift_ == 0 ? inline_ : heap_; }
    const int32_t* begin() const { return data(); }
    const int32_t* end() const { return data() + len_; }
    uint32_t capacity() const { return static_cast<uint32_t>(N) << shift_; }

    void push(int32_t value, ListArena& arena) {
        if (len_ == capacity()) grow(arena);
        mutable_data()[len_++] = value;
    }
    // Takes out the first entry equal to `value`; false when there is none.
    bool remove(int32_t value) {
        int32_t* d = mutable_data();
        for (uint32_t i = 0; i < len_; ++i) {
            if (d[i] == value) {
                --len_;
                d[i] = d[len_];
                return true;
            }
        }
        return false;
    }
    void set(int32_t i, int32_t value) { mutable_data()[i] = value; }
    void clear() { len_ = 0; }

    // The owner's byte.
    uint8_t flags() const { return flags_; }
    void set_flags(uint8_t f) { flags_ = f; }

  private:
    int32_t* mutable_data() { return shift_ == 0 ? inline_ : heap_; }
    void grow(ListArena& arena) {
        const uint32_t cap = capacity();
        auto* fresh = static_cast<int32_t*>(arena.allocate(size_t{cap} * 2 * sizeof(int32_t)));
        std::memcpy(fresh, data(), size_t{len_} * sizeof(int32_t));
        if (shift_ != 0) arena.release(heap_, size_t{cap} * sizeof(int32_t));
        heap_ = fresh;
        ++shift_;
    }
    void take(IdList& o) {
        len_ = o.len_;
        shift_ = o.shift_;
        flags_ = o.flags_;
        std::memcpy(&inline_, &o.inline_, sizeof inline_);
        o.len_ = 0;
        o.shift_ = 0;
    }

    uint32_t len_ = 0;
    uint8_t shift_ = 0;  // capacity is N << shift_; inline while 0
    uint8_t flags_ = 0;
    union {
        int32_t inline_[N];
        int32_t* heap_;
    };
};

class TaskPool;

class Model {
  public:
    Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    Model(Model&&) = delete;
    ~Model() = default;

    static constexpr uint8_t kAlive = 1;

    // ---- the element lists ----
    int32_t vertex_slots() const { return static_cast<int32_t>(vertices_.size()); }
    int32_t edge_slots() const { return static_cast<int32_t>(pairs_.size()); }  // pairs
    int32_t face_slots() const { return static_cast<int32_t>(faces_.size()); }

    Bounds bounds;
    int32_t valid_vertex_count = 0;
    int32_t valid_edge_count = 0;
    int32_t valid_face_count = 0;

    // ---- vertices ----
    const Vec3& position(VertexId v) const { return vertices_[v].position; }
    // The positions of all vertex slots in place, valid while no vertex is added.
    class PositionView {
      public:
        PositionView() = default;
        PositionView(const Vec3* first, size_t stride)
            : first_(reinterpret_cast<const char*>(first)), stride_(stride) {}
        const Vec3& operator[](VertexId v) const {
            return *reinterpret_cast<const Vec3*>(first_ + static_cast<size_t>(v) * stride_);
        }

      private:
        const char* first_ = nullptr;
        size_t stride_ = sizeof(Vec3);
    };
    PositionView positions() const {
        if (vertices_.empty()) return {};
        return {&vertices_.front().position, sizeof(VertexRecord)};
    }
    bool vertex_alive(VertexId v) const { return (vertices_[v].edge_uses.flags() & kAlive) != 0; }
    // The slot while alive, its complement once killed.
    int32_t vertex_index(VertexId v) const { return vertex_alive(v) ? v : ~v; }
    const IdList<8>& edge_uses(VertexId v) const { return vertices_[v].edge_uses; }
    uint32_t vertex_aux0(VertexId v) const { return vertex_aux_[v].aux0; }
    uint32_t vertex_aux1(VertexId v) const { return vertex_aux_[v].aux1; }
    int32_t out_index(VertexId v) const { return vertex_aux_[v].out_index; }
    void set_out_index(VertexId v, int32_t n) { vertex_aux_[v].out_index = n; }

    // ---- edges ----
    static EdgeId twin(EdgeId e) { return e ^ 1; }
    static int32_t pair_of(EdgeId e) { return e >> 1; }
    // The edge of pair slot p that the pair list holds (the first created).
    static EdgeId listed_edge(int32_t p) { return p << 1; }
    VertexId org(EdgeId e) const { return pairs_[e >> 1].org[e & 1]; }
    VertexId dest(EdgeId e) const { return pairs_[e >> 1].org[(e & 1) ^ 1]; }
    bool edge_alive(EdgeId e) const { return (pairs_[e >> 1].face_uses.flags() & kAlive) != 0; }
    int32_t edge_index(EdgeId e) const { return edge_alive(e) ? e >> 1 : ~(e >> 1); }
    // The faces bordered by the undirected edge; one list per pair, shared by both halves.
    const IdList<4>& face_uses(EdgeId e) const { return pairs_[e >> 1].face_uses; }
    // Faces bordered by the pair, capped at 3.
    int32_t face_count(EdgeId e) const {
        const int32_t n = face_uses(e).length();
        return n <= 3 ? n : 3;
    }
    bool is_boundary(EdgeId e) const { return face_count(e) == 1; }

    // ---- faces ----
    EdgeId face_edge(FaceId f, int k) const { return faces_[f].edges[k]; }
    // Corner k: the origin of the face's edge k.
    VertexId vertex(FaceId f, int k) const { return org(faces_[f].edges[k]); }
    // The same for a live face, kept in the face itself so that walks over faces need not
    // visit their edges' pairs.
    VertexId corner(FaceId f, int k) const { return faces_[f].corners[k]; }
    bool face_alive(FaceId f) const { return faces_[f].alive != 0; }
    int32_t face_index(FaceId f) const { return face_alive(f) ? f : ~f; }
    uint32_t face_aux0(FaceId f) const { return face_aux_[f].aux0; }
    uint32_t face_aux1(FaceId f) const { return face_aux_[f].aux1; }
    int32_t mark(FaceId f) const { return faces_[f].mark; }

    // The face's plane normal; (0, 0, 0) marks a plane to be recomputed before use. A set
    // plane always equals the plane through the face's current corners (every change of a
    // corner unsets it), so only the normal is kept and the offset follows from corner 0.
    const Vec3& normal(FaceId f) const { return faces_[f].normal; }
    // A NaN component counts as 0 (neither below nor above it).
    bool plane_is_unset(FaceId f) const {
        const Vec3& n = faces_[f].normal;
        return zero_or_nan(n.x) && zero_or_nan(n.y) && zero_or_nan(n.z);
    }
    void recompute_plane(FaceId f) {
        faces_[f].normal = Plane::from_points(position(vertex(f, 0)), position(vertex(f, 1)),
                                              position(vertex(f, 2)))
                               .normal();
    }
    // The same for a live face.
    void recompute_live_plane(FaceId f) {
        const VertexId* c = faces_[f].corners;
        faces_[f].normal =
            Plane::from_points(position(c[0]), position(c[1]), position(c[2])).normal();
    }
    // The face's plane: its normal, recomputed first when unset, and the offset through
    // corner 0, computed as the plane through the corners computes it.
    Plane plane(FaceId f) {
        if (plane_is_unset(f)) recompute_plane(f);
        return plane_through_normal(f, faces_[f].normal);
    }
    // The same value without storing anything, so that several threads may ask at once.
    Plane plane_value(FaceId f) const {
        if (!plane_is_unset(f)) return plane_through_normal(f, faces_[f].normal);
        return Plane::from_points(position(vertex(f, 0)), position(vertex(f, 1)),
                                  position(vertex(f, 2)));
    }
    // Recomputes every unset plane of the live faces in [begin, end).
    void set_planes(FaceId begin, FaceId end) {
        for (FaceId f = begin; f < end; ++f)
            if (faces_[f].alive != 0 && plane_is_unset(f)) recompute_plane(f);
    }
    double area(FaceId f) const;
    // Corner positions change only through their vertices; this refuses and ends the process.
    [[noreturn]] void set_vertex_position(FaceId f, int corner, const Vec3& position);

    // ---- building ----
    // Pre-sizes storage for a known element count; changes no result.
    void reserve(int32_t vertex_count, int32_t face_count);
    VertexId add_vertex(const Vec3& position, uint32_t aux0, uint32_t aux1);
    // i, j, k must lie in 0 .. vertex_slots() - 1.
    FaceId add_face(int32_t i, int32_t j, int32_t k, uint32_t aux0, uint32_t aux1);
    EdgeId find_edge(VertexId from, VertexId to);

    // A whole mesh at once, into an empty Model: the same elements, numbers and list orders
    // as add_vertex for each vertex and then add_face for each face, in order, but built on
    // the pool's threads. Corners must lie in 0 .. vertices - 1.
    struct BuildInput {
        int32_t vertices = 0;
        const Vec3* positions = nullptr;
        const uint32_t* vertex_aux0 = nullptr;
        const uint32_t* vertex_aux1 = nullptr;
        int32_t faces = 0;
        const int32_t* corners = nullptr;  // three per face
        const uint32_t* face_aux0 = nullptr;
        const uint32_t* face_aux1 = nullptr;
    };
    void build(const BuildInput& in, TaskPool* pool);

    // ---- kills that count ----
    void kill_vertex(VertexId v);
    void kill_edge(EdgeId e);
    void kill_face(FaceId f);
    void move_vertex(VertexId v, const Vec3& position);

    // ---- contraction and repair ----
    // Faces around v0 or v1, each once: v0's first, in walk order, then v1's remaining ones.
    void collect_faces_around(VertexId v0, VertexId v1, std::vector<FaceId>& faces);
    // Merges v1 into v0 at target and repairs the faces around both; changed_faces receives
    // every face that was around them, killed ones included.
    void contract(VertexId v0, VertexId v1, const Vec3& target, std::vector<FaceId>& changed_faces);
    // The same in two steps: the position first, then the rest, which reads no position (so
    // others may read positions while it runs).
    void place_vertex(VertexId v, const Vec3& position) { vertices_[v].position = position; }
    void contract_placed(VertexId v0, VertexId v1, std::vector<FaceId>& changed_faces);
    void remove_degeneracy(const std::vector<FaceId>& list);
    // The repair over the whole face list, in list order.
    void remove_degeneracy();
    void repair_face(FaceId f);

    // Mean plane normal of the faces around v (each face counts through two edges). Unset
    // planes are computed, not stored, so several threads may ask at once.
    Vec3 average_normal(VertexId v) const;

    // Hints that the records a contraction of v is about to walk will be needed: the vertex,
    // and the pairs of its outgoing edges. Change nothing.
    void prefetch_vertex(VertexId v) const { hint_line(&vertices_[v]); }
    void prefetch_edges_of(VertexId v) const {
        for (EdgeId e : vertices_[v].edge_uses) hint_line(&pairs_[e >> 1]);
    }
    // The faces around v, through its edges' pairs (which should have been fetched first).
    void prefetch_faces_of(VertexId v) const {
        for (EdgeId e : vertices_[v].edge_uses)
            for (FaceId f : pairs_[e >> 1].face_uses) hint_line(&faces_[f]);
    }
    // The vertices at the other ends of v's edges (whose pairs should have been fetched first).
    void prefetch_neighbours_of(VertexId v) const {
        for (EdgeId e : vertices_[v].edge_uses) hint_line(&vertices_[dest(e)]);
    }
    // The same by reads, which are not dropped as hints may be: for the thread about to edit.
    void fetch_faces_of(VertexId v) const {
        for (EdgeId e : vertices_[v].edge_uses)
            for (FaceId f : pairs_[e >> 1].face_uses) fetch_line(&faces_[f]);
    }

    // Bytes held by the element storage and the lists, for memory reports.
    size_t storage_bytes() const;

  private:
    struct alignas(64) VertexRecord {
        Vec3 position;
        IdList<8> edge_uses;  // outgoing edges; flags: kAlive
    };
    struct VertexAux {
        uint32_t aux0;
        uint32_t aux1;
        int32_t out_index;
    };
    struct PairRecord {
        VertexId org[2];      // org[half]
        IdList<4> face_uses;  // flags: kAlive
    };
    struct FaceRecord {
        Vec3 normal;
        EdgeId edges[3];      // edges[k] runs from corner k to corner k + 1
        VertexId corners[3];  // org(edges[k]) while the face lives
        uint8_t alive;
        uint8_t mark;
    };
    struct FaceAux {
        uint32_t aux0;
        uint32_t aux1;
    };
    static_assert(sizeof(VertexRecord) == 64);
    static_assert(sizeof(PairRecord) == 32);
    static_assert(sizeof(FaceRecord) == 56);

    static bool zero_or_nan(double v) { return !(v < 0.0) && !(v > 0.0); }
    Plane plane_through_normal(FaceId f, const Vec3& n) const {
        const Vec3& p0 = position(vertex(f, 0));
        return {n.x, n.y, n.z, -(n.x * p0.x + n.y * p0.y + n.z * p0.z)};
    }
    void unset_plane(FaceId f) { faces_[f].normal = Vec3(0.0, 0.0, 0.0); }

    EdgeId create_edge_pair(VertexId from, VertexId to);
    void unset_planes_around(VertexId v);
    void refresh_corners(FaceId f) {
        for (int k = 0; k < 3; ++k) faces_[f].corners[k] = org(faces_[f].edges[k]);
    }
    // Element-level kills: no count changes.
    void kill_vertex_element(VertexId v);
    void kill_edge_element(EdgeId e);
    void kill_face_element(FaceId f);
    void remove_edge_use(VertexId v, EdgeId e);
    void add_face_use(EdgeId e, FaceId f) { pairs_[e >> 1].face_uses.push(f, arena_); }
    void remove_face_use(EdgeId e, FaceId f);
    void move_edges_to(VertexId v1, VertexId v0);
    void replace_vertex(EdgeId e, VertexId from, VertexId to);
    void merge_into(EdgeId e, EdgeId other);
    void replace_edge(FaceId f, EdgeId old_edge, EdgeId new_edge);

    std::vector<VertexRecord, LargeBlockAllocator<VertexRecord>> vertices_;
    std::vector<VertexAux, LargeBlockAllocator<VertexAux>> vertex_aux_;
    std::vector<PairRecord, LargeBlockAllocator<PairRecord>> pairs_;
    std::vector<FaceRecord, LargeBlockAllocator<FaceRecord>> faces_;
    std::vector<FaceAux, LargeBlockAllocator<FaceAux>> face_aux_;
    ListArena arena_;
};

}  // namespace trivane
