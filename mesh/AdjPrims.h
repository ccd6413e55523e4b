// The adjacency mesh of one object: vertices, directed edges in twin pairs, triangles.
//
// Nothing ever leaves a Model's element lists: a dead element keeps its slot and its `index`
// becomes the bitwise complement of that slot, so slots are stable keys for the engine's tables.
// The order of every adjacency list is part of the result (edge lookups, face walks and
// contractions see lists in the order that pushes and swap-with-last removals leave them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "geometry.h"

namespace trivane {

// Growable array of non-owning pointers. Doubles when full; `remove` moves the last entry into
// the freed slot. The first `Inline` slots live inside the array itself, so the short lists
// that every vertex and edge pair carries cost no separate allocation.
template <class T, int32_t Inline = 0>
class DynArray {
  public:
    explicit DynArray(int32_t initial_capacity) {
        if (initial_capacity < 1) initial_capacity = 1;
        capacity_ = initial_capacity;
        if (initial_capacity <= Inline) {
            items_ = inline_;
        } else {
            items_ = allocate(initial_capacity);
        }
    }
    ~DynArray() {
        if (items_ != inline_) std::free(items_);
    }
    DynArray(const DynArray&) = delete;
    DynArray& operator=(const DynArray&) = delete;

    void push(T* p) {
        if (length_ == capacity_) grow(capacity_ * 2);
        items_[length_++] = p;
    }
    // Takes out the first slot holding p; the last entry moves into it.
    bool remove(T* p) {
        for (int32_t i = 0; i < length_; ++i) {
            if (items_[i] == p) {
                --length_;
                items_[i] = items_[length_];
                return true;
            }
        }
        return false;
    }
    void clear() { length_ = 0; }
    // Pre-sizes the storage; never shrinks. Used where the final size is known up front.
    void reserve(int32_t n) {
        if (n > capacity_) grow(n);
    }

    int32_t length() const { return length_; }
    int32_t capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }
    T* operator[](int32_t i) const { return items_[i]; }
    T* const* begin() const { return items_; }
    T* const* end() const { return items_ + length_; }

  private:
    static T** allocate(int32_t n) {
        void* p = std::malloc(static_cast<size_t>(n) * sizeof(T*));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T**>(p);
    }
    void grow(int32_t new_capacity) {
        T** fresh = allocate(new_capacity);
        if (length_ > 0) std::memcpy(fresh, items_, static_cast<size_t>(length_) * sizeof(T*));
        if (items_ != inline_) std::free(items_);
        items_ = fresh;
        capacity_ = new_capacity;
    }

    T** items_ = nullptr;
    int32_t capacity_ = 0;
    int32_t length_ = 0;
    T* inline_[Inline > 0 ? Inline : 1];
};

// Fixed-address allocation of many elements of one type; everything goes when the pool goes.
template <class T>
class Pool {
  public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
        for (size_t b = 0; b < blocks_.size(); ++b) {
            const size_t n = (b + 1 == blocks_.size()) ? used_ : blocks_[b].size;
            for (size_t i = 0; i < n; ++i) blocks_[b].data[i].~T();
            ::operator delete(blocks_[b].data, std::align_val_t(alignof(T)));
        }
    }
    // The next block holds at least n elements (used when the element count is known).
    void reserve(size_t n) {
        if (n > next_block_) next_block_ = n;
    }
    template <class... A>
    T* create(A&&... args) {
        if (blocks_.empty() || used_ == blocks_.back().size) {
            const size_t n = next_block_;
            void* mem = ::operator new(n * sizeof(T), std::align_val_t(alignof(T)));
            blocks_.push_back({static_cast<T*>(mem), n});
            used_ = 0;
            next_block_ = n < kMaxBlock ? n * 2 : kMaxBlock;
        }
        T* p = blocks_.back().data + used_;
        ::new (static_cast<void*>(p)) T(std::forward<A>(args)...);
        ++used_;
        return p;
    }

  private:
    static constexpr size_t kMaxBlock = size_t{1} << 16;
    struct Block {
        T* data;
        size_t size;
    };
    std::vector<Block> blocks_;
    size_t used_ = 0;
    size_t next_block_ = 64;
};

class Edge;
class EdgePair;
class Face;
class Model;

class Vertex {
  public:
    Vertex(const Vec3& p, int32_t idx, uint32_t a0, uint32_t a1)
        : position(p), index(idx), aux0(a0), aux1(a1), edge_uses(6) {}

    Vec3 position;
    int32_t index;
    int32_t out_index = -1;
    uint32_t aux0;
    uint32_t aux1;
    DynArray<Edge, 6> edge_uses;  // outgoing edges (org == this)

    bool alive() const { return index >= 0; }
    int32_t slot() const { return index >= 0 ? index : ~index; }

    void add_edge_use(Edge* e) { edge_uses.push(e); }
    void remove_edge_use(Edge* e);
    void kill();
    void move_edges_to(Vertex* v0);
};

// A directed edge. Both halves of a pair live inside one EdgePair, which holds the pair's
// `index` and its shared `face_uses`, so the twin and the pair are found by address.
class Edge {
  public:
    Vertex* org = nullptr;

    inline EdgePair* pair() const;
    inline Edge* twin() const;
    inline int32_t index() const;
    inline DynArray<Face, 2>& face_uses() const;
    Vertex* dest() const { return twin()->org; }
    bool alive() const { return index() >= 0; }

    void add_face_use(Face* f);
    void remove_face_use(Face* f);
    void kill();
    void replace_vertex(Vertex* from, Vertex* to);
    void merge_into(Edge* other);
    int32_t face_count() const;
    bool is_boundary() const { return face_count() == 1; }
};

class alignas(64) EdgePair {
  public:
    explicit EdgePair(int32_t idx) : index(idx), face_uses(2) {}
    Edge half[2];  // half[0] is the edge listed in Model::edges
    int32_t index;
    DynArray<Face, 2> face_uses;
};
static_assert(sizeof(EdgePair) == 64, "an edge pair must fill exactly one aligned 64-byte slot");

inline EdgePair* Edge::pair() const {
    return reinterpret_cast<EdgePair*>(reinterpret_cast<uintptr_t>(this) &
                                       ~static_cast<uintptr_t>(alignof(EdgePair) - 1));
}
inline Edge* Edge::twin() const {
    EdgePair* p = pair();
    return this == &p->half[0] ? &p->half[1] : &p->half[0];
}
inline int32_t Edge::index() const {
    return pair()->index;
}
inline DynArray<Face, 2>& Edge::face_uses() const {
    return pair()->face_uses;
}

class Face final {
  public:
    Face(Edge* e0, Edge* e1, Edge* e2, uint32_t a0, uint32_t a1)
        : index(0), mark(0), edges{e0, e1, e2}, aux0(a0), aux1(a1) {}
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // Corner positions change only through their vertices; this refuses and ends the process.
    [[noreturn]] virtual void set_vertex_position(int corner, const Vec3& position);
    virtual Vertex* vertex(int i) const { return edges[i]->org; }

    Plane plane;
    int32_t index;
    int32_t mark;
    Edge* edges[3];
    uint32_t aux0;
    uint32_t aux1;

    bool alive() const { return index >= 0; }
    double area() const;
    // A NaN component counts as 0 (neither below nor above it).
    bool plane_is_unset() const {
        return zero_or_nan(plane.a) && zero_or_nan(plane.b) && zero_or_nan(plane.c);
    }
    void recompute_plane() {
        plane = Plane::from_points(vertex(0)->position, vertex(1)->position, vertex(2)->position);
    }
    void unset_plane() {
        plane.a = 0.0;
        plane.b = 0.0;
        plane.c = 0.0;
    }
    void kill();
    void replace_edge(Edge* old_edge, Edge* new_edge);

private:
    static bool zero_or_nan(double v) { return !(v < 0.0) && !(v > 0.0); }
};

class Model {
  public:
    Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    ~Model() = default;

    DynArray<Vertex> vertices{8};
    DynArray<Edge> edges{8};  // half[0] of every pair, in creation order
    DynArray<Face> faces{8};
    Bounds bounds;
    int32_t valid_vertex_count = 0;
    int32_t valid_edge_count = 0;
    int32_t valid_face_count = 0;

    // Pre-sizes storage for a known element count; changes no result.
    void reserve(int32_t vertex_count, int32_t face_count);

    int32_t add_vertex(const Vec3& position, uint32_t aux0, uint32_t aux1);
    // i, j, k must lie in 0 .. vertices.length() - 1.
    int32_t add_face(int32_t i, int32_t j, int32_t k, uint32_t aux0, uint32_t aux1);
    Edge* find_edge(Vertex* from, Vertex* to);

    void kill_vertex(Vertex* v);
    void kill_edge(Edge* e);
    void kill_face(Face* f);
    void move_vertex(Vertex* v, const Vec3& position);

    // Faces around v0 or v1, each once: v0's first, in walk order, then v1's remaining ones.
    void collect_faces_around(Vertex* v0, Vertex* v1, DynArray<Face>& faces);
    // Merges v1 into v0 at target and repairs the faces around both; changed_faces receives
    // every face that was around them, killed ones included.
    void contract(Vertex* v0, Vertex* v1, const Vec3& target, DynArray<Face>& changed_faces);
    void remove_degeneracy(const DynArray<Face>& list);
    void repair_face(Face* f);

    // Mean plane normal of the faces around v (each face counts through two edges).
    Vec3 average_normal(Vertex* v);

  private:
    Edge* create_edge_pair(Vertex* from, Vertex* to);

    Pool<Vertex> vertex_pool_;
    Pool<EdgePair> edge_pool_;
    Pool<Face> face_pool_;
};

}  // namespace trivane
