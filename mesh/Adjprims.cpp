// Operations of the adjacency mesh: creation, kills, contraction and repair.
#include "AdjPrims.h"

#include <bit>
#include <cstdio>
#include <cstdlib>

#include "check.h"

namespace trivane {

void internal_check_failed(const char* expr, const char* unit, int line) {
    std::fprintf(stderr, "Assertion failed: {%s} at %s:%d\n", expr, unit, line);
    std::fflush(stderr);
    std::_Exit(3);
}

// ---- list storage ----

namespace {
constexpr size_t kChunkBytes = size_t{1} << 16;
}

ListArena::~ListArena() {
    reset();
}

void ListArena::reset() {
    for (void* c : chunks_) ::operator delete(c);
    chunks_.clear();
    chunks_.shrink_to_fit();
    for (FreeBlock*& f : free_) f = nullptr;
    chunk_next_ = nullptr;
    chunk_left_ = 0;
    reserved_ = 0;
}

int ListArena::size_class(size_t bytes) {
    return static_cast<int>(std::bit_width(bytes - 1));
}

void* ListArena::allocate(size_t bytes) {
    const int c = size_class(bytes);
    if (c >= kClasses) throw std::bad_alloc();
    if (FreeBlock* b = free_[c]) {
        free_[c] = b->next;
        return b;
    }
    const size_t size = size_t{1} << c;
    if (size > kChunkBytes / 4) {
        chunks_.reserve(chunks_.size() + 1);
        void* p = ::operator new(size);
        chunks_.push_back(p);
        reserved_ += size;
        return p;
    }
    if (chunk_left_ < size) {
        chunks_.reserve(chunks_.size() + 1);
        chunk_next_ = static_cast<char*>(::operator new(kChunkBytes));
        chunks_.push_back(chunk_next_);
        chunk_left_ = kChunkBytes;
        reserved_ += kChunkBytes;
    }
    void* p = chunk_next_;
    chunk_next_ += size;
    chunk_left_ -= size;
    return p;
}

void ListArena::release(void* block, size_t bytes) {
    const int c = size_class(bytes);
    auto* b = static_cast<FreeBlock*>(block);
    b->next = free_[c];
    free_[c] = b;
}

// ---- element-level kills: no count changes here ----

void Model::remove_edge_use(VertexId v, EdgeId e) {
    IdList<8>& uses = vertices_[v].edge_uses;
    if (uses.remove(e) && uses.empty()) kill_vertex_element(v);
}

void Model::kill_vertex_element(VertexId v) {
    IdList<8>& uses = vertices_[v].edge_uses;
    uses.set_flags(static_cast<uint8_t>(uses.flags() & ~kAlive));
    uses.clear();
}

void Model::remove_face_use(EdgeId e, FaceId f) {
    IdList<4>& uses = pairs_[e >> 1].face_uses;
    if (uses.remove(f) && uses.empty()) kill_edge_element(e);
}

void Model::kill_edge_element(EdgeId e) {
    IdList<4>& uses = pairs_[e >> 1].face_uses;
    if ((uses.flags() & kAlive) == 0) return;
    remove_edge_use(org(e), e);
    remove_edge_use(org(twin(e)), twin(e));
    uses.set_flags(0);
    uses.clear();
}

void Model::kill_face_element(FaceId f) {
    if (faces_[f].alive == 0) return;
    for (int k = 0; k < 3; ++k) {
        const EdgeId e = faces_[f].edges[k];
        if (edge_alive(e)) remove_face_use(e, f);
    }
    faces_[f].alive = 0;
}

void Model::set_vertex_position(FaceId, int, const Vec3&) {
    std::fputs("Face: can't directly set vertex position. (AdjPrims:156)\n", stderr);
    std::fflush(stderr);
    std::exit(1);
}

double Model::area(FaceId f) const {
    const Vec3 p0 = position(vertex(f, 0));
    const Vec3 p1 = position(vertex(f, 1));
    const Vec3 p2 = position(vertex(f, 2));
    return 0.5 * (p1 - p0).cross(p2 - p0).length();
}

// ---- Model ----

Model::Model() {
    bounds.init();
}

void Model::reserve(int32_t vertex_count, int32_t face_count) {
    if (vertex_count > 0) {
        vertices_.reserve(static_cast<size_t>(vertex_count));
        vertex_aux_.reserve(static_cast<size_t>(vertex_count));
    }
    if (face_count > 0) {
        faces_.reserve(static_cast<size_t>(face_count));
        face_aux_.reserve(static_cast<size_t>(face_count));
        // A closed triangle mesh has 3/2 edge pairs per face; open ones a few more.
        pairs_.reserve(static_cast<size_t>(face_count) * 3 / 2 + 16);
    }
}

size_t Model::storage_bytes() const {
    return vertices_.capacity() * sizeof(VertexRecord) +
           vertex_aux_.capacity() * sizeof(VertexAux) + pairs_.capacity() * sizeof(PairRecord) +
           faces_.capacity() * sizeof(FaceRecord) + face_aux_.capacity() * sizeof(FaceAux) +
           arena_.reserved_bytes();
}

VertexId Model::add_vertex(const Vec3& position, uint32_t aux0, uint32_t aux1) {
    const VertexId v = vertex_slots();
    vertices_.emplace_back();
    vertices_.back().position = position;
    vertices_.back().edge_uses.set_flags(kAlive);
    vertex_aux_.push_back({aux0, aux1, -1});
    valid_vertex_count += 1;
    bounds.add(position);
    return v;
}

EdgeId Model::create_edge_pair(VertexId from, VertexId to) {
    const int32_t p = edge_slots();
    pairs_.emplace_back();
    PairRecord& r = pairs_.back();
    r.org[0] = from;
    r.org[1] = to;
    r.face_uses.set_flags(kAlive);
    const EdgeId e = listed_edge(p);
    vertices_[from].edge_uses.push(e, arena_);
    vertices_[to].edge_uses.push(twin(e), arena_);
    valid_edge_count += 1;
    return e;
}

EdgeId Model::find_edge(VertexId from, VertexId to) {
    for (EdgeId e : vertices_[from].edge_uses) {
        if (dest(e) == to) return e;
    }
    return create_edge_pair(from, to);
}

FaceId Model::add_face(int32_t i, int32_t j, int32_t k, uint32_t aux0, uint32_t aux1) {
    const EdgeId e0 = find_edge(i, j);
    const EdgeId e1 = find_edge(j, k);
    const EdgeId e2 = find_edge(k, i);
    const FaceId f = face_slots();
    FaceRecord r;
    r.normal = Plane::from_points(position(i), position(j), position(k)).normal();
    r.edges[0] = e0;
    r.edges[1] = e1;
    r.edges[2] = e2;
    r.corners[0] = i;
    r.corners[1] = j;
    r.corners[2] = k;
    r.alive = 1;
    r.mark = 0;
    faces_.push_back(r);
    face_aux_.push_back({aux0, aux1});
    add_face_use(e0, f);
    add_face_use(e1, f);
    add_face_use(e2, f);
    valid_face_count += 1;
    return f;
}

void Model::kill_vertex(VertexId v) {
    if (!vertex_alive(v)) return;
    kill_vertex_element(v);
    valid_vertex_count -= 1;
}

void Model::kill_edge(EdgeId e) {
    if (!edge_alive(e)) return;
    kill_edge_element(e);
    valid_edge_count -= 1;
}

void Model::kill_face(FaceId f) {
    if (!face_alive(f)) return;
    kill_face_element(f);
    valid_face_count -= 1;
}

void Model::move_vertex(VertexId v, const Vec3& position) {
    vertices_[v].position = position;
    unset_planes_around(v);
}

void Model::unset_planes_around(VertexId v) {
    for (EdgeId e : vertices_[v].edge_uses) {
        for (FaceId f : face_uses(e)) unset_plane(f);
    }
}

Vec3 Model::average_normal(VertexId v) const {
    Vec3 sum;
    int32_t count = 0;
    for (EdgeId e : vertices_[v].edge_uses) {
        for (FaceId f : face_uses(e)) {
            sum += plane_is_unset(f) ? plane_value(f).normal() : faces_[f].normal;
            count += 1;
        }
    }
    if (count != 0) sum /= static_cast<double>(count);
    return sum;
}

// ---- contraction and repair ----

void Model::collect_faces_around(VertexId v0, VertexId v1, std::vector<FaceId>& out) {
    out.clear();
    for (EdgeId e : vertices_[v0].edge_uses)
        for (FaceId f : face_uses(e)) faces_[f].mark = 0;
    for (EdgeId e : vertices_[v1].edge_uses)
        for (FaceId f : face_uses(e)) faces_[f].mark = 0;
    for (VertexId v : {v0, v1}) {
        for (EdgeId e : vertices_[v].edge_uses) {
            for (FaceId f : face_uses(e)) {
                if (faces_[f].mark == 0) {
                    out.push_back(f);
                    faces_[f].mark = 1;
                    // The repair reads the pairs of all three edges; one of them is new here.
                    for (int k = 0; k < 3; ++k)
                        __builtin_prefetch(&pairs_[faces_[f].edges[k] >> 1]);
                }
            }
        }
    }
}

void Model::contract(VertexId v0, VertexId v1, const Vec3& target,
                     std::vector<FaceId>& changed_faces) {
    place_vertex(v0, target);
    contract_placed(v0, v1, changed_faces);
}

void Model::contract_placed(VertexId v0, VertexId v1, std::vector<FaceId>& changed_faces) {
    // The faces are collected before v0's planes are unset as the move of v0 unsets them; the
    // collection reads no position, so v0 may have moved already.
    collect_faces_around(v0, v1, changed_faces);
    unset_planes_around(v0);
    move_edges_to(v1, v0);
    remove_degeneracy(changed_faces);
}

void Model::move_edges_to(VertexId v1, VertexId v0) {
    if (v1 == v0) return;
    // The length is read afresh on every step: the list must not change under the walk.
    const IdList<8>& uses = vertices_[v1].edge_uses;
    for (int32_t i = 0; i < uses.length(); ++i) {
        const EdgeId e = uses[i];
        TRIVANE_CHECK_AT(org(e) == v1, "edge_uses(i)->org() == this", "Adjprims", 47);
        replace_vertex(e, v1, v0);
    }
    kill_vertex_element(v1);
}

void Model::replace_vertex(EdgeId e, VertexId from, VertexId to) {
    PairRecord& r = pairs_[e >> 1];
    if (r.org[e & 1] == from) {
        r.org[e & 1] = to;
        vertices_[to].edge_uses.push(e, arena_);
    } else if (r.org[(e & 1) ^ 1] == from) {
        r.org[(e & 1) ^ 1] = to;
        vertices_[to].edge_uses.push(twin(e), arena_);
    }
    for (FaceId f : r.face_uses) {
        unset_plane(f);
        refresh_corners(f);
    }
}

void Model::merge_into(EdgeId e, EdgeId other) {
    if (other == e) return;
    const IdList<4>& uses = pairs_[e >> 1].face_uses;
    for (int32_t i = 0; i < uses.length(); ++i) replace_edge(uses[i], e, other);
    kill_edge_element(e);
}

void Model::replace_edge(FaceId f, EdgeId old_edge, EdgeId new_edge) {
    const EdgeId old_twin = twin(old_edge);
    for (int k = 0; k < 3; ++k) {
        EdgeId& slot = faces_[f].edges[k];
        if (slot == old_edge) {
            slot = new_edge;
            add_face_use(new_edge, f);
        } else if (slot == old_twin) {
            slot = twin(new_edge);
            add_face_use(twin(new_edge), f);
        }
    }
    unset_plane(f);
    refresh_corners(f);
}

void Model::remove_degeneracy(const std::vector<FaceId>& list) {
    for (size_t i = 0; i < list.size(); ++i) repair_face(list[i]);
}

void Model::remove_degeneracy() {
    const FaceId n = face_slots();
    for (FaceId f = 0; f < n; ++f) repair_face(f);
}

void Model::repair_face(FaceId f) {
    const EdgeId e0 = faces_[f].edges[0];
    const EdgeId e1 = faces_[f].edges[1];
    const EdgeId e2 = faces_[f].edges[2];
    const VertexId c0 = org(e0);
    const VertexId c1 = org(e1);
    const VertexId c2 = org(e2);
    if (c0 == c1 && c1 == c2) {
        kill_edge(e0);
        kill_edge(e1);
        kill_edge(e2);
    } else if (c0 == c1) {
        kill_edge(e0);
        merge_into(e1, twin(e2));
    } else if (c0 == c2) {
        kill_edge(e2);
        merge_into(e0, twin(e1));
    } else if (c1 == c2) {
        kill_edge(e1);
        merge_into(e0, twin(e2));
    } else {
        return;
    }
    kill_face(f);
}

}  // namespace trivane
