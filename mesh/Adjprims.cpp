// Operations of the adjacency mesh: creation, kills, contraction and repair.
#include "AdjPrims.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "check.h"
#include "tasks.h"

namespace trivane {

// ---- list storage ----

ListArena::~ListArena() {
    reset();
}

// Hands each chunk back and puts the arena in its starting state. The free lists have to be
// dropped with the chunks, because their links are stored inside chunk memory. A list that still
// holds a block from here is left dangling, so the lists must be gone or never used again.
void ListArena::reset() {
    for (const Chunk& c : chunks_) release_large_block(c.block, c.bytes, kChunkAlign);
    chunks_.clear();
    chunks_.shrink_to_fit();
    for (FreeBlock*& f : free_) f = nullptr;
    chunk_next_ = nullptr;
    chunk_left_ = 0;
    chunk_bytes_ = kSmallChunkBytes;
    reserved_ = 0;
}

// Class c stands for blocks of 2^c bytes, and a request is rounded up to the next power of two: 8
// bytes give bit_width(7) = 3, 9 bytes give bit_width(8) = 4, and 16 bytes still give 4.
int ListArena::size_class(size_t bytes) {
    return static_cast<int>(std::bit_width(bytes - 1));
}

void* ListArena::allocate(size_t bytes) {
    const int c = size_class(bytes);
    if (c >= kClasses) throw std::bad_alloc();
    // A released block of the same class is reused first. Its first bytes hold the link to the
    // next free block, so the list needs no storage of its own.
    if (FreeBlock* b = free_[c]) {
        free_[c] = b->next;
        return b;
    }
    const size_t size = size_t{1} << c;
    // A request above a quarter of the chunk size gets a chunk to itself. The current chunk and
    // its remaining space stay in use for small blocks.
    if (size > chunk_bytes_ / 4) {
        // Room for the record is made before the block is obtained, so push_back cannot throw
        // afterwards and lose track of a block that reset has to give back.
        chunks_.reserve(chunks_.size() + 1);
        void* p = allocate_large_block(size, kChunkAlign);
        chunks_.push_back({p, size});
        reserved_ += size;
        return p;
    }
    // What is left of the old chunk is too small and stays unused until reset. The new chunk fits
    // at least four blocks of this size, since larger requests were dealt with above. Chunks
    // double in size up to the limit, which keeps their number low for big meshes.
    if (chunk_left_ < size) {
        chunks_.reserve(chunks_.size() + 1);
        chunk_next_ = static_cast<char*>(allocate_large_block(chunk_bytes_, kChunkAlign));
        chunks_.push_back({chunk_next_, chunk_bytes_});
        chunk_left_ = chunk_bytes_;
        reserved_ += chunk_bytes_;
        if (chunk_bytes_ < most_chunk_bytes_) chunk_bytes_ *= 2;
    }
    void* p = chunk_next_;
    chunk_next_ += size;
    chunk_left_ -= size;
    return p;
}

// The byte count must fall in the same size class as the one passed to allocate, or the block
// lands on a list for another size. The memory goes back to the arena, not to the system, even for
// a block that has its own chunk.
void ListArena::release(void* block, size_t bytes) {
    const int c = size_class(bytes);
    auto* b = static_cast<FreeBlock*>(block);
    b->next = free_[c];
    free_[c] = b;
}

// ---- element-level kills: no count changes here ----

void Model::remove_edge_use(VertexId v, EdgeId e) {
    IdList<8>& uses = vertices_[v].edge_uses;
    // A vertex dies when its last edge is taken away. One that never had an edge stays alive,
    // because the removal itself has to succeed first.
    if (uses.remove(e) && uses.empty()) kill_vertex_element(v);
}

void Model::kill_vertex_element(VertexId v) {
    IdList<8>& uses = vertices_[v].edge_uses;
    // Clears just the alive bit and leaves the other flag bits as they are, whereas
    // kill_edge_element sets the whole flag byte to zero.
    uses.set_flags(static_cast<uint8_t>(uses.flags() & ~kAlive));
    uses.clear();
}

void Model::remove_face_use(EdgeId e, FaceId f) {
    IdList<4>& uses = pairs_[e >> 1].face_uses;
    if (uses.remove(f) && uses.empty()) kill_edge_element(e);
}

void Model::kill_edge_element(EdgeId e) {
    IdList<4>& uses = pairs_[e >> 1].face_uses;
    // Makes a second kill harmless. One can come about when a face is removed from a pair that was
    // killed directly before.
    if ((uses.flags() & kAlive) == 0) return;
    // Each end lists its own half of the pair, so the edge is removed at its origin and the twin
    // at the other end. Either removal may kill that vertex. The origins stay stored in the dead
    // pair, and repair_face can still read them.
    remove_edge_use(org(e), e);
    remove_edge_use(org(twin(e)), twin(e));
    uses.set_flags(0);
    uses.clear();
}

void Model::kill_face_element(FaceId f) {
    if (faces_[f].alive == 0) return;
    for (int k = 0; k < 3; ++k) {
        const EdgeId e = faces_[f].edges[k];
        // The test is needed inside the loop: after a merge two slots can name the same pair, and
        // removing the face for the first slot may already have killed it.
        if (edge_alive(e)) remove_face_use(e, f);
    }
    faces_[f].alive = 0;
}

// Ends the process with status 1 whatever the arguments. A position belongs to the vertex, which
// its faces share, so it is changed through move_vertex.
void Model::set_vertex_position(FaceId, int, const Vec3&) {
    std::fputs("Face: can't directly set vertex position. (AdjPrims:156)\n", stderr);
    std::fflush(stderr);
    std::exit(1);
}

double Model::area(FaceId f) const {
    const Vec3 p0 = position(vertex(f, 0));
    const Vec3 p1 = position(vertex(f, 1));
    const Vec3 p2 = position(vertex(f, 2));
    // The cross product's length is the area of the parallelogram on two sides, and the triangle
    // is half of it. Corners on one line give 0.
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
    // Both ends must list the pair, each with the half that leaves it. find_edge and the walks
    // around a vertex rely on this.
    vertices_[from].edge_uses.push(e, arena_);
    vertices_[to].edge_uses.push(twin(e), arena_);
    valid_edge_count += 1;
    return e;
}

EdgeId Model::find_edge(VertexId from, VertexId to) {
    // The search takes time in proportion to the number of edges at the vertex. A pair made in the
    // opposite direction is found as well, because its twin is in this list; so two faces that run
    // along a side in opposite directions share one pair.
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
    // Edge k starts at corner k and ends at the next corner. repair_face depends on this order
    // when it reads the corners from the edges' origins.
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

// ---- a whole mesh at once ----
//
// add_face numbers a pair when one of its halves first turns up in the face list (face by
// face, edges 0, 1, 2), lists a face with a pair once for each of the face's edges on it, in
// face order, and gives each vertex its edges in pair order. So the face edges are bucketed
// by their smaller end and sorted there by their other end, then by place in the face list:
// each run of one other end is one pair, in face order, its first edge the one that makes it.
// The pairs are numbered by counting those first edges in face-list order, and each vertex's
// list is its pairs' halves sorted by number.

namespace {

// Number of items a parallel task takes at least, and also the fixed block length used in build to
// number the pairs.
constexpr int64_t kBuildGrain = 1 << 14;

// The build's own arrays: every element is written before it is read, so they are not zeroed
// first, and their pages are touched on every thread.
template <class T>
using Scratch = std::vector<T, LargeBufferAllocator<T>>;

template <class T>
void fill(TaskPool* pool, Scratch<T>& a, size_t n, T value) {
    a.resize(n);
    parallel_for(pool, static_cast<int64_t>(n), kBuildGrain,
                 [&](int64_t b, int64_t e) { std::fill(a.begin() + b, a.begin() + e, value); });
}

// Sorted stretches of `keys`, one per bucket; `start` holds bucket b at start[b] .. start[b+1].
template <class Key, class KeyOf>
void bucket_sort(TaskPool* pool, int64_t items, int32_t buckets, KeyOf key_of,
                 Scratch<int32_t>& start, Scratch<Key>& keys) {
    // A counting sort. Sizes are counted one place to the right, so that the running sum turns
    // them into starts: buckets of 2, 0 and 3 items are counted as 0, 2, 0, 3 and become 0, 2, 2,
    // 5. The totals are int32_t, so the number of items has to fit in one.
    fill(pool, start, static_cast<size_t>(buckets) + 1, 0);
    parallel_for(pool, items, kBuildGrain, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            std::atomic_ref<int32_t>(start[static_cast<size_t>(key_of(i).first) + 1])
                .fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (size_t v = 1; v < start.size(); ++v) start[v] += start[v - 1];
    // A copy of the starts serves as write cursors, since start itself must survive for the sort
    // below and for the caller.
    Scratch<int32_t> next(start.begin(), start.end() - 1);
    keys.resize(static_cast<size_t>(items));
    parallel_for(pool, items, kBuildGrain, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) {
            const auto [bucket, key] = key_of(i);
            // Each fetch_add hands out a slot once, so relaxed order is enough. Which item gets
            // which slot depends on thread timing; sorting each bucket afterwards makes the result
            // the same on every run.
            const int32_t slot = std::atomic_ref<int32_t>(next[static_cast<size_t>(bucket)])
                                     .fetch_add(1, std::memory_order_relaxed);
            keys[static_cast<size_t>(slot)] = key;
        }
    });
    parallel_for(pool, buckets, kBuildGrain / 4, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) {
            std::sort(keys.begin() + start[static_cast<size_t>(v)],
                      keys.begin() + start[static_cast<size_t>(v) + 1]);
        }
    });
}

}  // namespace

void Model::build(const BuildInput& in, TaskPool* pool) {
    // Pair, face and vertex numbers are assigned from 0 here, so the model has to be empty.
    TRIVANE_CHECK(vertices_.empty() && faces_.empty() && pairs_.empty());
    const int32_t nv = in.vertices;
    const int32_t nf = in.faces;
    const int32_t* corner = in.corners;

    vertices_.resize(static_cast<size_t>(nv));
    vertex_aux_.resize(static_cast<size_t>(nv));
    parallel_for(pool, nv, kBuildGrain, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) {
            vertices_[v].position = in.positions[v];
            vertices_[v].edge_uses.set_flags(kAlive);
            vertex_aux_[v] = {in.vertex_aux0[v], in.vertex_aux1[v], -1};
        }
    });
    // Done on one thread, because each call updates the same bounds object.
    for (int32_t v = 0; v < nv; ++v) bounds.add(in.positions[v]);
    valid_vertex_count += nv;

    faces_.resize(static_cast<size_t>(nf));
    face_aux_.resize(static_cast<size_t>(nf));
    parallel_for(pool, nf, kBuildGrain, [&](int64_t b, int64_t e) {
        for (int64_t f = b; f < e; ++f) {
            FaceRecord& r = faces_[f];
            const int32_t* c = corner + 3 * f;
            r.normal = Plane::from_points(position(c[0]), position(c[1]), position(c[2])).normal();
            for (int k = 0; k < 3; ++k) r.corners[k] = c[k];
            r.alive = 1;
            r.mark = 0;
            face_aux_[f] = {in.face_aux0[f], in.face_aux1[f]};
        }
    });

    // Face edge h runs from corner h to the next corner of its face.
    const int64_t edges = int64_t{3} * nf;
    const auto from = [corner](int64_t h) { return corner[h]; };
    const auto to = [corner](int64_t h) { return corner[h % 3 == 2 ? h - 2 : h + 1]; };
    Scratch<int32_t> start;
    Scratch<uint64_t> runs;  // other end << 32 | h, by smaller end
    // Both directions of a side get the same bucket and the same upper key half, so they end up
    // next to each other. With faces (0,1,2) and (2,1,3), edges h1 = 1 to 2 and h3 = 2 to 1 both
    // go to bucket 1 with other end 2. The low half h then puts h1 first.
    bucket_sort(
        pool, edges, nv,
        [&](int64_t h) {
            const int32_t a = from(h);
            const int32_t b = to(h);
            const int32_t lo = a < b ? a : b;
            const int32_t hi = a < b ? b : a;
            return std::pair<int32_t, uint64_t>(
                lo, uint64_t{static_cast<uint32_t>(hi)} << 32 | static_cast<uint32_t>(h));
        },
        start, runs);
    const auto other_end = [](uint64_t key) { return static_cast<int32_t>(key >> 32); };
    const auto edge_of = [](uint64_t key) { return static_cast<int64_t>(key & 0xFFFFFFFFu); };

    // The pairs' numbers: the first edges of the runs, counted in face-list order.
    Scratch<int32_t> number;
    fill(pool, number, static_cast<size_t>(edges), -1);
    parallel_for(pool, nv, kBuildGrain, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) {
            for (int32_t i = start[v]; i < start[v + 1]; ++i) {
                // Marks the first edge of each run with 0 and leaves the rest at -1. Runs share no
                // edge, so no two threads write the same element.
                if (i == start[v] || other_end(runs[i]) != other_end(runs[i - 1]))
                    number[static_cast<size_t>(edge_of(runs[i]))] = 0;
            }
        }
    });
    // Rounded up: 20000 edges make (20000 + 16383) / 16384 = 2 blocks. The first pass counts the
    // marks in each block, the running sum gives each block its first number, and the second pass
    // can then number all blocks independently.
    const int64_t blocks = (edges + kBuildGrain - 1) / kBuildGrain;
    std::vector<int32_t> block_first(static_cast<size_t>(blocks) + 1, 0);
    parallel_for(pool, blocks, 1, [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
            int32_t n = 0;
            const int64_t end = std::min(edges, (k + 1) * kBuildGrain);
            for (int64_t h = k * kBuildGrain; h < end; ++h) n += number[h] == 0;
            block_first[k + 1] = n;
        }
    });
    for (size_t k = 1; k < block_first.size(); ++k) block_first[k] += block_first[k - 1];
    parallel_for(pool, blocks, 1, [&](int64_t b, int64_t e) {
        for (int64_t k = b; k < e; ++k) {
            int32_t n = block_first[k];
            const int64_t end = std::min(edges, (k + 1) * kBuildGrain);
            for (int64_t h = k * kBuildGrain; h < end; ++h)
                if (number[h] == 0) number[h] = n++;
        }
    });
    const int32_t pair_count = block_first.back();

    // Each run fills its pair and its faces' edges; a pair on more faces than its list holds
    // inline is filled afterwards, where the list may take memory from the arena.
    pairs_.resize(static_cast<size_t>(pair_count));
    std::vector<std::pair<int32_t, int32_t>> spilled;  // such runs
    std::mutex spilled_mutex;
    parallel_for(pool, nv, kBuildGrain, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) {
            for (int32_t i = start[v]; i < start[v + 1];) {
                int32_t j = i + 1;
                while (j < start[v + 1] && other_end(runs[j]) == other_end(runs[i])) ++j;
                const int64_t first = edge_of(runs[i]);
                const int32_t p = number[static_cast<size_t>(first)];
                PairRecord& r = pairs_[p];
                r.org[0] = from(first);
                r.org[1] = to(first);
                r.face_uses.set_flags(kAlive);
                // The 4 has to agree with the inline size of the pair's IdList<4>. A longer list
                // would call on the arena, which takes no lock, from several threads at once.
                const bool fits = j - i <= 4;
                for (int32_t k = i; k < j; ++k) {
                    const int64_t h = edge_of(runs[k]);
                    const auto f = static_cast<FaceId>(h / 3);
                    // The low bit tells which half the face uses. In the example pair 1 runs from
                    // 1 to 2, so h1 becomes edge 2, while h3 starts at 2 and becomes edge 3. Each
                    // h writes its own slot, so threads never meet on one.
                    faces_[f].edges[h % 3] = (p << 1) | (from(h) == r.org[0] ? 0 : 1);
                    if (fits) r.face_uses.push(f, arena_);
                }
                if (!fits) {
                    std::lock_guard lock(spilled_mutex);
                    spilled.emplace_back(i, j);
                }
                i = j;
            }
        }
    });
    // Runs on one thread because of the arena. The order in which runs were recorded varies, but
    // each fills just its own pair, in face order, so the lists come out the same.
    for (const auto& [i, j] : spilled) {
        PairRecord& r = pairs_[number[static_cast<size_t>(edge_of(runs[i]))]];
        for (int32_t k = i; k < j; ++k)
            r.face_uses.push(static_cast<FaceId>(edge_of(runs[k]) / 3), arena_);
    }
    // Swapping with an empty temporary frees the memory before the next sort allocates its arrays.
    // Nothing below reads these two.
    Scratch<int32_t>().swap(number);
    Scratch<uint64_t>().swap(runs);
    valid_edge_count += pair_count;
    valid_face_count += nf;

    // Each vertex's edges, in pair order; the edge the pair lists comes before its twin.
    Scratch<int32_t> uses;
    // Each edge goes into the bucket of the vertex it starts from. Sorting by edge number gives
    // the order that create_edge_pair would have produced, as a pair's two halves are 2p and 2p +
    // 1.
    bucket_sort(
        pool, int64_t{2} * pair_count, nv,
        [&](int64_t e) {
            return std::pair<int32_t, int32_t>(pairs_[e >> 1].org[e & 1], static_cast<int32_t>(e));
        },
        start, uses);
    std::vector<int32_t> crowded;  // vertices with more edges than their list holds inline
    std::mutex crowded_mutex;
    parallel_for(pool, nv, kBuildGrain, [&](int64_t b, int64_t e) {
        for (int64_t v = b; v < e; ++v) {
            // The 8 has to agree with the inline size of the vertex's IdList<8>, for the same
            // reason as the limit of 4 above.
            if (start[v + 1] - start[v] > 8) {
                std::lock_guard lock(crowded_mutex);
                crowded.push_back(static_cast<int32_t>(v));
                continue;
            }
            for (int32_t i = start[v]; i < start[v + 1]; ++i)
                vertices_[v].edge_uses.push(uses[i], arena_);
        }
    });
    for (const int32_t v : crowded) {
        for (int32_t i = start[v]; i < start[v + 1]; ++i)
            vertices_[v].edge_uses.push(uses[i], arena_);
    }
}

void Model::kill_vertex(VertexId v) {
    // The alive test keeps the count from dropping twice for one vertex. kill_edge and kill_face
    // guard their counts in the same way.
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
    // The planes of the faces around the vertex were derived from its old position, so they are
    // marked as out of date.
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
            // A face at v is reached through two of its edges and so counted twice, which leaves
            // the mean unchanged. An out-of-date stored normal is replaced by a computed one. The
            // result is not unit length: (0,0,1) and (1,0,0) average to (0.5,0,0.5). Without faces
            // the sum is returned undivided.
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
    // Marks left by earlier calls are cleared around both vertices before anything is collected.
    // Clearing v1's faces after collecting v0's would list the faces they share twice.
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

// Merges v1 into v0 at the target. The list returned holds the faces that touched either vertex,
// including those the repair has killed, so a caller has to test whether each is alive.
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
    // The repair must come after this step: a face becomes degenerate only once its edges meet in
    // v0. The planes of v1's faces are unset on the way, in replace_vertex.
    move_edges_to(v1, v0);
    remove_degeneracy(changed_faces);
}

void Model::move_edges_to(VertexId v1, VertexId v0) {
    // Without this test the walk would append to the list it is reading, and the vertex would then
    // be killed.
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
    // Changes one end per call. An edge between v1 and v0 becomes a loop at v0, whose list then
    // holds both halves; repair_face kills such edges.
    if (r.org[e & 1] == from) {
        r.org[e & 1] = to;
        vertices_[to].edge_uses.push(e, arena_);
    } else if (r.org[(e & 1) ^ 1] == from) {
        r.org[(e & 1) ^ 1] = to;
        vertices_[to].edge_uses.push(twin(e), arena_);
    }
    for (FaceId f : r.face_uses) {
        // The face keeps its plane and corners beside its edges, so both have to follow the new
        // origin.
        unset_plane(f);
        refresh_corners(f);
    }
}

void Model::merge_into(EdgeId e, EdgeId other) {
    // The two sides may already be one pair, and killing it would take away the edge that is meant
    // to stay.
    if (other == e) return;
    const IdList<4>& uses = pairs_[e >> 1].face_uses;
    // replace_edge adds faces to the other pair and removes none from this one, so the list stays
    // steady during the walk. The kill afterwards empties it.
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
            // Keeps the direction: a face that used the old edge backwards gets the new one
            // backwards too.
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
    // The edges and corners are copied first, since merge_into rewrites this face's edge slots and
    // the cases below need the old values.
    const EdgeId e0 = faces_[f].edges[0];
    const EdgeId e1 = faces_[f].edges[1];
    const EdgeId e2 = faces_[f].edges[2];
    const VertexId c0 = org(e0);
    const VertexId c1 = org(e1);
    const VertexId c2 = org(e2);
    // All three corners have become one vertex, so each side is a loop and no pair is left to
    // merge.
    if (c0 == c1 && c1 == c2) {
        kill_edge(e0);
        kill_edge(e1);
        kill_edge(e2);
    } else if (c0 == c1) {
        kill_edge(e0);
        // With c0 == c1 the sides e1, from c1 to c2, and e2, from c2 to c0, join the same two
        // vertices. The twin of e2 runs the same way as e1, so it takes over e1's faces. The other
        // two cases pair their sides likewise.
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
    // Comes last, after the merge has put this face on the surviving pair, so that it is taken off
    // that pair again. If no other face uses the pair, it dies too.
    kill_face(f);
}

}  // namespace trivane
