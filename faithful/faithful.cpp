// The faithful method's rounds of contractions.
#include "faithful.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check.h"
#include "corner_table.h"
#include "quadric.h"

namespace trivane {

namespace faithful {
namespace {

constexpr int64_t kGrain = 1 << 12;
constexpr double kPi = 3.14159265358979323846;
constexpr float kNoCost = std::numeric_limits<float>::infinity();

// The measured choices (see the notes).
constexpr double kFoldCosine = -0.5;  // normals more than 120 degrees apart make a fold

enum Kind : uint8_t { kFree = 0, kFeature = 1, kCorner = 2, kLocked = 3, kDead = 4 };

// The settings as the engine uses them.
struct Params {
    double crease_cos;
    double turn_cos;
    double seam_turn_cos;
    double normal_cos;
    double normal_cos2;  // squared, for a bound below a right angle
    double min_sin2;     // squared
    double round_share;
    double crease_weight;
    double crease_length;
    double normalize;
    bool border_features;
    double seam_weight;
    double attribute_scale;
    double border_weight;
    bool lock_border;
};

Params params_of(const FaithfulSettings& s) {
    const FaithfulSettings::Tuning& t = s.tuning;
    auto radians = [](double degrees) { return degrees * kPi / 180; };
    Params p;
    p.crease_cos = std::cos(radians(t.crease_degrees));
    p.turn_cos = std::cos(radians(t.feature_turn_degrees));
    p.seam_turn_cos = std::cos(radians(t.seam_turn_degrees));
    // The turn bound is below a right angle, where the test on squares holds.
    p.normal_cos = std::cos(radians(std::min(t.normal_turn_degrees, 89.0)));
    p.normal_cos2 = p.normal_cos * p.normal_cos;
    const double min_sin = std::sin(radians(t.min_angle_degrees));
    p.min_sin2 = min_sin * min_sin;
    p.round_share = t.round_share;
    p.crease_weight = t.crease_weight;
    p.crease_length = t.crease_length;
    p.normalize = t.area_normalization;
    p.border_features = t.border_features;
    p.seam_weight = t.seam_weight;
    p.attribute_scale = t.attribute_scale;
    p.border_weight = s.border_weight;
    p.lock_border = s.lock_border;
    return p;
}

// A vertex's cheapest contraction: along the edge to `dest`, to `target`.
// A vertex's cheapest contraction: along the edge of `slot` to `dest`; its target is kept
// where its cost was found on the way, else found when it is checked (NaN until then).
struct Best {
    Vec3 target;
    float cost = kNoCost;
    int32_t dest = -1;
    int32_t slot = -1;
    bool advanced = false;  // past edges that were refused
};

// Orders contractions by cost, then by a fixed shuffle of the vertex numbers: neighbours of
// equal cost then win about as often as each other, where a plain order of numbers would let
// only the lowest of a run of them win a sweep.
uint32_t shuffle(uint32_t x) {  // invertible, so no two vertices tie
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}
uint32_t unshuffle(uint32_t x) {
    x ^= x >> 16;
    x *= 0x43021123u;
    x ^= x >> 15 ^ x >> 30;
    x *= 0x1d69e2a5u;
    x ^= x >> 16;
    return x;
}
uint32_t bits_of(float cost) {
    uint32_t bits;
    std::memcpy(&bits, &cost, sizeof bits);
    return bits;
}
// Costs in bands of an eighth of an octave (the float's top three bits of mantissa): within a
// band, the shuffle decides, so that neighbours of about the same cost take turns.
constexpr int kQuantum = 20;
uint64_t key_of(float cost, int32_t owner) {
    return uint64_t{bits_of(cost) >> kQuantum} << 32 | shuffle(static_cast<uint32_t>(owner));
}
int32_t owner_of(uint64_t key) {
    return static_cast<int32_t>(unshuffle(static_cast<uint32_t>(key)));
}
// The order of one vertex's edges: cost, then the other end's number.
uint64_t dest_key(float cost, int32_t dest) {
    return uint64_t{bits_of(cost)} << 32 | static_cast<uint32_t>(dest);
}

// A candidate's state in a round: not yet checked, or checked and found legal or refused.
enum State : uint8_t { kUnknown = 0, kLegal = 1, kRefused = 2 };
// Candidates to a task: few enough that a round of a small mesh runs on one thread.
// Keys sorted by one task: a larger band is split into parts of about this many.
constexpr uint32_t kSortPiece = 2048;
constexpr int64_t kCandidateGrain = 256;
// The neighbourhood of a candidate kept for the passes of a round, up to this many vertices.
constexpr int kHood = 32;

// A few faces and their places in a list, found in one or two probes.
class LocalFaces {
  public:
    void clear() {
        for (int slot : used_) keys_[slot] = -1;
        used_.clear();
        overflow_ = false;
    }
    void insert(int32_t face, int index) {
        if (used_.size() * 2 >= kSize) {
            overflow_ = true;
            return;
        }
        int slot = hash(face);
        while (keys_[slot] >= 0) slot = (slot + 1) & (kSize - 1);
        keys_[slot] = face;
        values_[slot] = index;
        used_.push_back(slot);
    }
    int find(int32_t face) const {
        for (int slot = hash(face);; slot = (slot + 1) & (kSize - 1)) {
            if (keys_[slot] == face) return values_[slot];
            if (keys_[slot] < 0) return -1;
        }
    }
    // Whether faces were left out (the caller then searches its list).
    bool overflow() const { return overflow_; }

  private:
    static constexpr int kSize = 256;
    static int hash(int32_t face) {
        return static_cast<int>((static_cast<uint32_t>(face) * 2654435761u) >> 24);
    }
    int32_t keys_[kSize] = {};
    int values_[kSize] = {};
    std::vector<int> used_;
    bool overflow_ = false;

  public:
    LocalFaces() {
        for (int32_t& k : keys_) k = -1;
    }
};

// Per thread: the lists of one contraction's neighbourhood.
struct Scratch {
    LocalFaces local;
    std::vector<int32_t> fan_x, fan_y, ring_x, ring_y, fan_c, ring_c, redo;
    std::vector<std::pair<int32_t, int32_t>> merge;  // wedges of the vertex that goes, into
    std::vector<float> range;                        // per component: lowest and highest
    bool open_x = false, open_y = false;
    std::vector<int32_t> faces;  // the faces that stay, new normals beside
    std::vector<Vec3> normals;
};

class Engine {
  public:
    Engine(FaithfulMesh& mesh, const Params& params, int64_t target_faces, TaskPool* pool);
    FaithfulResult run(int64_t target_faces, double max_error, FaithfulProgress progress,
                       void* context);
    double scale() const { return scale_; }
    void record_into(FaithfulRecord* record) { record_ = record; }

  private:
    Vec3 face_normal(int32_t f) const {  // not of unit length: twice the area
        const Vec3& a = P_[static_cast<size_t>(T_.V[3 * f])];
        return (P_[static_cast<size_t>(T_.V[3 * f + 1])] - a)
            .cross(P_[static_cast<size_t>(T_.V[3 * f + 2])] - a);
    }
    bool slot_is_feature(int32_t h) const {
        return crease_[h] != 0 || (params_.border_features && T_.slot_is_border(h)) ||
               (!W_.empty() && slot_is_seam(h));
    }
    // Whether the wedges across the edge of slot h differ at either end, or its faces are in
    // different groups. Where seams gave way, the groups' borders still hold.
    bool slot_is_seam(int32_t h) const {
        const int32_t t = T_.twin_slot(h);
        if (t < 0) return false;
        if (!seams_given_up_ && (W_[h] != W_[next_corner(t)] || W_[next_corner(h)] != W_[t]))
            return true;
        return !G_.empty() && G_[face_of(h)] != G_[face_of(t)];
    }
    // The end of an edge that stays: the one whose kind ranks higher (its position is the
    // target, unless both are features on one line), the lower number among equals.
    int32_t survivor(int32_t x, int32_t y) const {
        return kind_[y] > kind_[x] || (kind_[y] == kind_[x] && y < x) ? y : x;
    }
    // The attribute error of a wedge's quadrics at p (their sum with b's, when given), each
    // component by its weight; with `values`, the best values there.
    double wedge_error(int32_t a, int32_t b, const Vec3& p, float* values) const;
    void add_wedge_face(int32_t f);
    // The merges of wedges that contracting the edge of slot h makes: up to two pairs, the
    // wedge at V[h] then at V[next h].
    int wedge_pairs(int32_t h, int32_t pairs[2][2]) const;
    // Whether each wedge of `gone` around it meets exactly one wedge of `keep` on the edge's
    // faces, and no two meet the same: then every side of a seam stays a side of its own.
    bool wedges_map(int32_t gone, int32_t keep, const std::vector<int32_t>& fan) const;
    // The neighbours of v in fan order, from its fan's corners.
    void ring(const std::vector<int32_t>& fan, bool open, std::vector<int32_t>& out) const {
        out.clear();
        for (int32_t c : fan) out.push_back(T_.V[next_corner(c)]);
        if (open) out.push_back(T_.V[prev_corner(fan.back())]);
    }

    // The corners of face f at x, at y and at neither (-1 where there is none).
    void corners_at(int32_t f, int32_t x, int32_t y, int32_t& cx, int32_t& cy, int32_t& ca) const {
        cx = cy = ca = -1;
        for (int32_t c = 3 * f; c < 3 * f + 3; ++c) {
            if (T_.V[c] == x)
                cx = c;
            else if (T_.V[c] == y)
                cy = c;
            else
                ca = c;
        }
    }
    // Whether v has more than `n` neighbours (counting on a border: one more than corners,
    // and a border vertex needs one neighbour fewer).
    bool more_neighbours_than(int32_t v, int n) const;
    void setup(int64_t target_faces);

    // Drops the crease networks too short to matter at the target's resolution.
    void drop_short_creases(int64_t target_faces);
    void classify(int32_t v, Scratch& s);
    void make_quadric(int32_t v, Scratch& s);
    // The cost of contracting the edge of slot h, and where to.
    double evaluate(int32_t h, Vec3& target) const;
    // v's cheapest edge above `after` (a key of cost and destination), target included.
    void choose(int32_t v, uint64_t after, Scratch& s);
    // Whether contracting x and y to p is legal, once gather(x, y, s) has run.
    bool legal(int32_t x, int32_t y, const Vec3& p, Scratch& s) const;
    // The same, and once the placements gave way, where p is refused, whether a place on the
    // edge is legal (its ends, then its midpoint), which then becomes p.
    bool legal_somewhere(int32_t x, int32_t y, Vec3& p, Scratch& s) const;
    int32_t collapse(int32_t x, int32_t y, const Vec3& p, Scratch& s);
    // The contraction of x along its best edge, in the caller's numbers, before it is made.
    void note(FaithfulContraction& out, int32_t x, const Best& b) const {
        const int32_t keep = survivor(x, b.dest), gone = keep == x ? b.dest : x;
        auto caller = [&](int32_t v) {
            return vertex_order_[static_cast<size_t>(T_.original[static_cast<size_t>(v)])];
        };
        out.keep = caller(keep);
        out.gone = caller(gone);
        out.moved = !(b.target == P_[static_cast<size_t>(keep)]);
        out.position = b.target * scale_ + center_;  // as the result's positions are made
        out.cost = b.cost;
    }
    // After v took in `gone`: new costs on v's edges, v's new choice, and new choices of the
    // neighbours it concerns.
    void update_around(int32_t v, int32_t gone, Scratch& s);
    // Whether a neighbour of v is taken: v's ring walked round its fan, stopping at the first
    // (every neighbour is the next or the previous corner of one of v's corners).
    bool ring_taken(int32_t v) const {
        const std::vector<int32_t>& V = T_.V;
        const std::vector<int32_t>& O = T_.O;
        auto taken = [&](int32_t c) {
            return (taken_[V[next_corner(c)]] | taken_[V[prev_corner(c)]]) != 0;
        };
        const int32_t start = T_.VC[v];
        int32_t c = start;
        size_t steps = 0;
        for (;;) {
            if (taken(c)) return true;
            const int32_t o = O[next_corner(c)];
            if (o < 0) break;
            c = next_corner(o);
            if (c == start) return false;
            TRIVANE_CHECK(++steps < V.size());  // as in the fan walk: a broken table
        }
        for (c = start;;) {
            const int32_t o = O[prev_corner(c)];
            if (o < 0) return false;
            c = prev_corner(o);
            if (taken(c)) return true;
            TRIVANE_CHECK(++steps < V.size());
        }
    }
    // Sets the taken marks of v's neighbours.
    void mark_ring(int32_t v, uint8_t value) {
        const std::vector<int32_t>& V = T_.V;
        const std::vector<int32_t>& O = T_.O;
        const int32_t start = T_.VC[v];
        int32_t c = start;
        for (;;) {
            taken_[V[next_corner(c)]] = taken_[V[prev_corner(c)]] = value;
            const int32_t o = O[next_corner(c)];
            if (o < 0) break;
            c = next_corner(o);
            if (c == start) return;
        }
        for (c = start;;) {
            const int32_t o = O[prev_corner(c)];
            if (o < 0) return;
            c = prev_corner(o);
            taken_[V[next_corner(c)]] = taken_[V[prev_corner(c)]] = value;
        }
    }
    // The fans and rings of x and y, into s.
    void gather(int32_t x, int32_t y, Scratch& s) const {
        const bool open_x = T_.fan(x, s.fan_x);
        const bool open_y = T_.fan(y, s.fan_y);
        ring(s.fan_x, open_x, s.ring_x);
        ring(s.fan_y, open_y, s.ring_y);
        s.open_x = open_x;
        s.open_y = open_y;
    }

    FaithfulMesh& mesh_;
    FaithfulRecord* record_ = nullptr;
    Params params_;
    TaskPool* pool_;
    Vec3 center_;
    double scale_ = 1;
    std::vector<Vec3> P_;                // positions in the frame of the unit diagonal
    std::vector<int32_t> vertex_order_;  // the caller's vertex of each of ours
    std::vector<int32_t> face_order_;    // the caller's face of each of ours
    CornerTable T_;
    std::vector<uint8_t> kind_;
    std::vector<uint8_t> moved_;
    std::vector<uint8_t> crease_;  // per slot
    std::vector<float> cost_;      // per slot: its edge's contraction cost
    std::vector<float> normal_;    // per face: its unit normal, for the fold counts
    void set_normal(int32_t f) {
        Vec3 n = face_normal(f);
        const double l = n.length();
        if (l > 0) n = n * (1 / l);
        float* out = &normal_[3 * static_cast<size_t>(f)];
        out[0] = static_cast<float>(n.x), out[1] = static_cast<float>(n.y),
        out[2] = static_cast<float>(n.z);
    }
    std::vector<Quadric> Q_;
    // With attributes: the wedge of each corner, the group of each face, and per wedge its
    // attribute quadrics: the weight, then for each component the sums (over its faces, by
    // area) of g g^T (6), g d (3), d^2, g (3) and d, where g.p + d is the component's linear
    // function over the face.
    std::vector<int32_t> W_;
    std::vector<int32_t> G_;
    std::vector<double> AQ_;
    int32_t components_ = 0;
    size_t aq_size_ = 0;
    std::vector<double> weight_;  // per component, in the unit frame's terms
    std::vector<uint8_t> pinned_;
    // Set once the seams alone held the mesh above its target: they are then ordinary edges.
    bool seams_given_up_ = false;
    int64_t faces_at_give_up_ = 0;  // the seams changed the result only if faces went since
    // Every live vertex's kind again, after the features changed.
    void reclassify();
    // Gives the seams up: new kinds, costs and choices everywhere.
    void give_up_seams();
    // How far the bounds that are choices have given way (see relax()).
    int relaxed_ = 0;
    bool other_places_ = false;  // a refused target may give way to a place on its edge
    bool lines_meet_ = false;    // two feature lines may become one at a corner they share
    // Once nothing legal is left: the next step of the bounds that are choices giving way,
    // with new kinds, costs and choices everywhere; false when none is left.
    bool relax();
    // The bounds give way only for a mesh they then take to its goal: where the strict ones
    // stopped, what the result is made of (the live faces' corners and wedges, their
    // vertices' places and their wedges' values) is held, and put back if the goal is missed.
    struct StrictStop {
        int64_t faces = 0;
        std::vector<int32_t> face_list, corners, wedges, vertex_list;
        std::vector<Vec3> places;
        std::vector<uint8_t> kinds, moved;
        std::vector<float> values;  // of the wedges of the live faces, in the order of wedges
    } strict_stop_;
    void hold_strict_stop();
    void back_to_strict_stop();
    // The fewest faces a surface of this one's topology keeps: four for each closed piece, one
    // for each piece with a border.
    int64_t fewest_faces() const;
    // Every edge's cost, and every vertex's choice.
    void price_edges();
    std::vector<Best> best_;
    std::vector<float> best_cost_;  // per vertex: best_'s cost alone, for the rounds' scans
    std::vector<uint8_t> taken_;    // per vertex: in a winner's neighbourhood this round
    // Per candidate of a round: its neighbourhood, once gathered (0: not kept; walked instead).
    std::vector<int32_t> hood_;
    std::vector<uint8_t> hood_length_;
    int64_t faces_ = 0;
    double mean_area_ = 0;
};

namespace {

// Sorts values that are all different on every thread: parts sorted apart, then merged in
// pairs (values that are all different have one order, however it is found).
template <class T>
void sort_on_threads(TaskPool* pool, std::vector<T>& values) {
    const size_t n = values.size();
    const size_t threads = pool != nullptr ? static_cast<size_t>(pool->threads()) : 1;
    size_t parts = 1;
    while (parts < 2 * threads && n / (2 * parts) >= (size_t{1} << 14)) parts *= 2;
    auto bound = [&](size_t i) { return static_cast<std::ptrdiff_t>(n * i / parts); };
    parallel_for(pool, static_cast<int64_t>(parts), 1, [&](int64_t b, int64_t e) {
        for (auto i = static_cast<size_t>(b); i < static_cast<size_t>(e); ++i)
            std::sort(values.begin() + bound(i), values.begin() + bound(i + 1));
    });
    if (parts == 1) return;
    std::vector<T> merged(n);
    for (size_t width = 1; width < parts; width *= 2) {
        parallel_for(pool, static_cast<int64_t>(parts / (2 * width)), 1, [&](int64_t b, int64_t e) {
            for (auto j = static_cast<size_t>(b); j < static_cast<size_t>(e); ++j) {
                const auto lo = values.begin() + bound(2 * width * j),
                           mid = values.begin() + bound(2 * width * j + width),
                           hi = values.begin() + bound(2 * width * (j + 1));
                std::merge(lo, mid, mid, hi, merged.begin() + bound(2 * width * j));
            }
        });
        values.swap(merged);
    }
}

// Spreads the low 21 bits of x to every third bit.
uint64_t spread(uint64_t x) {
    x &= 0x1fffff;
    x = (x | x << 32) & 0x1f00000000ffffull;
    x = (x | x << 16) & 0x1f0000ff0000ffull;
    x = (x | x << 8) & 0x100f00f00f00f00full;
    x = (x | x << 4) & 0x10c30c30c30c30c3ull;
    x = (x | x << 2) & 0x1249249249249249ull;
    return x;
}

// The place of p (in the unit frame, within half a unit of the origin) on a Morton curve.
uint64_t morton(const Vec3& p) {
    auto q = [](double c) {
        const double t = (c + 0.5) * 2097151.0;
        return static_cast<uint64_t>(t > 0 ? (t < 2097151.0 ? t : 2097151.0) : 0.0);
    };
    return spread(q(p.x)) | spread(q(p.y)) << 1 | spread(q(p.z)) << 2;
}

}  // namespace

Engine::Engine(FaithfulMesh& mesh, const Params& params, int64_t target_faces, TaskPool* pool)
    : mesh_(mesh), params_(params), pool_(pool) {
    const size_t n = mesh.positions.size();
    const size_t faces = mesh.corners.size() / 3;
    Bounds box;
    std::vector<uint8_t> used(n, 0);
    for (int32_t c : mesh.corners) used[static_cast<size_t>(c)] = 1;
    for (size_t v = 0; v < n; ++v)
        if (used[v] != 0) box.add(mesh.positions[v]);
    center_ = (box.min + box.max) * 0.5;
    const double diagonal = box.count == 0 ? 0 : (box.max - box.min).length();
    if (box.count == 0) center_ = Vec3();
    scale_ = diagonal > 0 && std::isfinite(diagonal) ? diagonal : 1;

    // The vertices in the order of a curve through space, and the faces by their lowest
    // vertex in that order, so that what lies together on the surface lies together in memory.
    {
        std::vector<std::pair<uint64_t, int32_t>> codes(n);
        parallel_for(pool_, static_cast<int64_t>(n), 1 << 14, [&](int64_t b, int64_t e) {
            for (int64_t v = b; v < e; ++v) {
                const uint64_t code = used[v] != 0
                                          ? morton((mesh.positions[v] - center_) * (1 / scale_))
                                          : ~uint64_t{0};
                codes[v] = {code, static_cast<int32_t>(v)};
            }
        });
        sort_on_threads(pool_, codes);
        vertex_order_.resize(n);
        for (size_t i = 0; i < n; ++i) vertex_order_[i] = codes[i].second;
    }
    std::vector<int32_t> new_of(n);
    for (size_t i = 0; i < n; ++i)
        new_of[static_cast<size_t>(vertex_order_[i])] = static_cast<int32_t>(i);
    P_.resize(n);
    parallel_for(pool_, static_cast<int64_t>(n), 1 << 14, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            P_[i] =
                (mesh.positions[static_cast<size_t>(vertex_order_[i])] - center_) * (1 / scale_);
    });
    std::vector<int32_t> corners(3 * faces);
    {
        // Each face's lowest vertex on every thread, then the faces counted and placed by it.
        std::vector<int32_t> lowest(faces);
        parallel_for(pool_, static_cast<int64_t>(faces), 1 << 14, [&](int64_t b, int64_t e) {
            for (int64_t f = b; f < e; ++f)
                lowest[f] = std::min({new_of[static_cast<size_t>(mesh.corners[3 * f])],
                                      new_of[static_cast<size_t>(mesh.corners[3 * f + 1])],
                                      new_of[static_cast<size_t>(mesh.corners[3 * f + 2])]});
        });
        std::vector<int32_t> first(n + 1, 0);
        for (size_t f = 0; f < faces; ++f) ++first[static_cast<size_t>(lowest[f]) + 1];
        for (size_t v = 0; v < n; ++v) first[v + 1] += first[v];
        face_order_.resize(faces);
        for (size_t f = 0; f < faces; ++f)
            face_order_[static_cast<size_t>(first[lowest[f]]++)] = static_cast<int32_t>(f);
        parallel_for(pool_, static_cast<int64_t>(faces), 1 << 14, [&](int64_t b, int64_t e) {
            for (int64_t f = b; f < e; ++f) {
                const size_t old = static_cast<size_t>(face_order_[f]);
                for (int k = 0; k < 3; ++k)
                    corners[3 * f + k] = new_of[static_cast<size_t>(mesh.corners[3 * old + k])];
            }
        });
    }
    mesh.corners = std::vector<int32_t>();
    if (!mesh.wedges.empty()) {
        W_.resize(3 * faces);
        for (size_t f = 0; f < faces; ++f)
            for (int k = 0; k < 3; ++k)
                W_[3 * f + k] = mesh.wedges[3 * static_cast<size_t>(face_order_[f]) + k];
        if (!mesh.face_group.empty()) {
            G_.resize(faces);
            for (size_t f = 0; f < faces; ++f)
                G_[f] = mesh.face_group[static_cast<size_t>(face_order_[f])];
        }
        components_ = mesh.components;
        aq_size_ = 1 + 14 * static_cast<size_t>(components_);
        for (int32_t j = 0; j < components_; ++j) {
            const bool offset = !mesh.offsets.empty() && mesh.offsets[j] != 0;
            weight_.push_back(static_cast<double>(mesh.weights[j]) *
                              (offset ? 1 / (scale_ * scale_) : params_.attribute_scale));
        }
    }
    if (!mesh.pinned.empty()) {
        pinned_.assign(n, 0);
        for (size_t i = 0; i < n; ++i)
            pinned_[i] = mesh.pinned[static_cast<size_t>(vertex_order_[i])];
    }
    T_.build(std::move(corners), static_cast<int32_t>(n), pool_);
    P_.resize(T_.original.size());
    for (size_t v = n; v < P_.size(); ++v) P_[v] = P_[static_cast<size_t>(T_.original[v])];
    faces_ = static_cast<int64_t>(T_.V.size() / 3);
    setup(target_faces);
}

void Engine::drop_short_creases(int64_t target_faces) {
    const auto slots = static_cast<int32_t>(T_.V.size());
    const auto n = static_cast<int32_t>(P_.size());
    // The crease edges' networks: unions of vertices joined by crease edges.
    std::vector<int32_t> parent(static_cast<size_t>(n), -1);
    auto root = [&](int32_t v) {
        while (parent[v] >= 0 && parent[parent[v]] >= 0) v = parent[v] = parent[parent[v]];
        return parent[v] >= 0 ? parent[v] : v;
    };
    double area = 0;
    for (int32_t f = 0; f < slots / 3; ++f) area += 0.5 * face_normal(f).length();
    if (slots > 0) mean_area_ = area / (slots / 3);
    bool any = false;
    for (int32_t h = 0; h < slots; ++h) {
        if (crease_[h] == 0) continue;
        any = true;
        const int32_t a = root(T_.V[h]), b = root(T_.V[next_corner(h)]);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
    if (!any || target_faces <= 0) return;
    std::vector<double> length(static_cast<size_t>(n), 0.0);
    for (int32_t h = 0; h < slots; ++h)
        if (crease_[h] != 0)
            length[root(T_.V[h])] += 0.5 * (P_[T_.V[h]] - P_[T_.V[next_corner(h)]]).length();
    // The mean edge length of the target: about 1.52 sqrt(area per face) for equilateral faces.
    const double edge = 1.52 * std::sqrt(area / static_cast<double>(target_faces));
    const double shortest = params_.crease_length * edge;
    for (int32_t h = 0; h < slots; ++h)
        if (crease_[h] != 0 && length[root(T_.V[h])] < shortest) crease_[h] = 0;
}

void Engine::setup(int64_t target_faces) {
    const auto n = static_cast<int32_t>(P_.size());
    const auto slots = static_cast<int32_t>(T_.V.size());
    kind_.assign(static_cast<size_t>(n), kFree);
    moved_.assign(static_cast<size_t>(n), 0);
    crease_.assign(static_cast<size_t>(slots), 0);
    cost_.assign(static_cast<size_t>(slots), kNoCost);
    normal_.resize(static_cast<size_t>(slots));
    parallel_for(pool_, slots / 3, kGrain, [&](int64_t b, int64_t e) {
        for (auto f = static_cast<int32_t>(b); f < e; ++f) set_normal(f);
    });
    Q_.assign(static_cast<size_t>(n), Quadric());
    best_.assign(static_cast<size_t>(n), Best());
    best_cost_.assign(static_cast<size_t>(n), kNoCost);

    // Creases: both slots of an edge whose faces meet at a sharp angle.
    parallel_for(pool_, slots, kGrain, [&](int64_t b, int64_t e) {
        for (auto h = static_cast<int32_t>(b); h < e; ++h) {
            const int32_t t = T_.twin_slot(h);
            if (t < 0) continue;
            const Vec3 n0 = face_normal(face_of(h)), n1 = face_normal(face_of(t));
            const double l = n0.length() * n1.length();
            if (!(n0.dot(n1) >= params_.crease_cos * l)) crease_[h] = 1;
        }
    });
    drop_short_creases(target_faces);

    parallel_for(pool_, n, kGrain, [&](int64_t b, int64_t e) {
        Scratch s;
        for (auto v = static_cast<int32_t>(b); v < e; ++v) classify(v, s);
    });
    parallel_for(pool_, n, kGrain, [&](int64_t b, int64_t e) {
        Scratch s;
        for (auto v = static_cast<int32_t>(b); v < e; ++v)
            if (kind_[v] < kDead) make_quadric(v, s);
    });
    if (!W_.empty()) {
        // One pass over the faces, in order: a wedge's sums do not depend on the threads.
        AQ_.assign(mesh_.values.size() / std::max(1, components_) * aq_size_, 0.0);
        if (components_ > 0)
            for (int32_t f = 0; f < slots / 3; ++f) add_wedge_face(f);
    }
    price_edges();
}

void Engine::price_edges() {
    const auto n = static_cast<int32_t>(P_.size());
    const auto slots = static_cast<int32_t>(T_.V.size());
    // Each edge's cost once, from its lower slot, into both.
    parallel_for(pool_, slots, kGrain, [&](int64_t b, int64_t e) {
        for (auto h = static_cast<int32_t>(b); h < e; ++h) {
            if (T_.V[h] < 0) continue;  // a face that went
            const int32_t t = T_.twin_slot(h);
            if (t >= 0 && t < h) continue;
            Vec3 target;
            const auto c = static_cast<float>(evaluate(h, target));
            cost_[h] = c;
            if (t >= 0) cost_[t] = c;
        }
    });
    parallel_for(pool_, n, kGrain, [&](int64_t b, int64_t e) {
        Scratch s;
        for (auto v = static_cast<int32_t>(b); v < e; ++v)
            if (kind_[v] < kLocked) choose(v, 0, s);
    });
}

void Engine::classify(int32_t v, Scratch& s) {
    if (T_.VC[v] < 0) {
        kind_[v] = kDead;
        return;
    }
    if (T_.not_manifold[v] == CornerTable::kLocked) {
        kind_[v] = kLocked;
        return;
    }
    if (T_.not_manifold[v] == CornerTable::kPinned) {
        kind_[v] = kCorner;  // stays where it is, so that its copies stay one vertex
        return;
    }
    if (!pinned_.empty() && pinned_[v] != 0) {
        kind_[v] = kCorner;
        return;
    }
    const bool open = T_.fan(v, s.fan_x);
    if (open && params_.lock_border) {
        kind_[v] = kCorner;
        return;
    }
    // The feature edges: slot c for each corner, and the closing border of an open fan.
    int features = 0, seams = 0;
    Vec3 d[2];
    auto add = [&](int32_t other, bool seam) {
        if (features < 2) d[features] = P_[other] - P_[v];
        ++features;
        seams += seam ? 1 : 0;
    };
    for (int32_t c : s.fan_x)
        if (slot_is_feature(c))
            add(T_.V[next_corner(c)],
                crease_[c] == 0 && !(params_.border_features && T_.slot_is_border(c)));
    if (open && params_.border_features) add(T_.V[prev_corner(s.fan_x.back())], false);
    if (features == 0) {
        kind_[v] = kFree;
    } else if (features == 1) {
        kind_[v] = kFeature;  // the end of a line, which it may shorten
    } else if (features == 2) {
        // A line that turns sharply here has a corner.
        const double l = d[0].length() * d[1].length();
        const double turn_cos = seams == 2 ? params_.seam_turn_cos : params_.turn_cos;
        kind_[v] = -d[0].dot(d[1]) >= turn_cos * l ? kFeature : kCorner;
    } else {
        kind_[v] = kCorner;
    }
}

void Engine::make_quadric(int32_t v, Scratch& s) {
    const bool open = T_.fan(v, s.fan_x);
    Quadric q;
    auto constraint = [&](const Vec3& a, const Vec3& b, const Vec3& face_n, double w) {
        const Vec3 e = b - a;
        Vec3 m = e.cross(face_n);
        const double l = m.length();
        if (!(l > 0)) return;
        m = m * (1 / l);
        q += Quadric::plane(m, -m.dot(a), w * e.dot(e));
    };
    for (int32_t c : s.fan_x) {
        const int32_t f = face_of(c);
        Vec3 n = face_normal(f);
        const double twice_area = n.length();
        if (!(twice_area > 0)) continue;
        n = n * (1 / twice_area);
        const double area = 0.5 * twice_area;
        const Vec3& p0 = P_[T_.V[3 * f]];
        q += Quadric::plane(n, -n.dot(p0), area);
        // Constraint planes along this face's feature edges at v.
        const Vec3& pv = P_[v];
        if (crease_[c] != 0) constraint(pv, P_[T_.V[next_corner(c)]], n, params_.crease_weight);
        const int32_t back = prev_corner(c);  // slot of the edge from V[prev] to v
        if (crease_[back] != 0) constraint(P_[T_.V[back]], pv, n, params_.crease_weight);
        // And along its seams, which move only along themselves too.
        if (!W_.empty() && params_.seam_weight > 0) {
            if (crease_[c] == 0 && slot_is_seam(c))
                constraint(pv, P_[T_.V[next_corner(c)]], n, params_.seam_weight);
            if (crease_[back] == 0 && slot_is_seam(back))
                constraint(P_[T_.V[back]], pv, n, params_.seam_weight);
        }
    }
    if (params_.border_weight > 0 && open) {
        const int32_t first = s.fan_x.front(), last = s.fan_x.back();
        const Vec3 n0 = face_normal(face_of(first)), n1 = face_normal(face_of(last));
        const double l0 = n0.length(), l1 = n1.length();
        if (l0 > 0)
            constraint(P_[v], P_[T_.V[next_corner(first)]], n0 * (1 / l0), params_.border_weight);
        if (l1 > 0)
            constraint(P_[T_.V[prev_corner(last)]], P_[v], n1 * (1 / l1), params_.border_weight);
    }
    Q_[v] = q;
}

double Engine::evaluate(int32_t h, Vec3& target) const {
    const int32_t x = T_.V[h], y = T_.V[next_corner(h)];
    const uint8_t kx = kind_[x], ky = kind_[y];
    if (kx >= kLocked || ky >= kLocked) return kNoCost;
    const bool feature_edge = slot_is_feature(h);
    const Quadric q = Q_[x] + Q_[y];
    if (kx == kCorner || ky == kCorner) {
        if (kx == ky) return kNoCost;
        const uint8_t other = kx == kCorner ? ky : kx;
        if (other == kFeature && !feature_edge) return kNoCost;
        target = P_[kx == kCorner ? x : y];
    } else if (kx == kFeature && ky == kFeature) {
        if (!feature_edge) return kNoCost;
        target = q.segment_minimum(P_[x], P_[y]);
    } else if (kx == kFeature || ky == kFeature) {
        target = P_[kx == kFeature ? x : y];
    } else if (!q.minimum(target, 1e-12) ||
               (target - (P_[x] + P_[y]) * 0.5).length() > 2 * (P_[x] - P_[y]).length()) {
        target = q.segment_minimum(P_[x], P_[y]);
    }
    double c = q.eval(target);
    if (components_ > 0) {
        int32_t pairs[2][2];
        const int n = wedge_pairs(h, pairs);
        for (int i = 0; i < n; ++i) c += wedge_error(pairs[i][0], pairs[i][1], target, nullptr);
    }
    if (!(c > 0)) return 0;
    if (params_.normalize > 0) {
        // The error per weight of what the contraction covers, to the given power.
        const double weight = (q.a00 + q.a11 + q.a22) / mean_area_;
        if (weight > 0)
            c /= params_.normalize == 0.5 ? std::sqrt(weight) : std::pow(weight, params_.normalize);
    }
    return c;
}

void Engine::choose(int32_t v, uint64_t after, Scratch& s) {
    Best& b = best_[v];
    b.cost = best_cost_[v] = kNoCost;
    b.dest = -1;
    b.advanced = after != 0;
    const bool open = T_.fan(v, s.fan_x);
    uint64_t lowest = ~uint64_t{0};
    int32_t slot = -1;
    auto consider = [&](int32_t h, int32_t other) {
        const float c = cost_[h];
        if (!(c < kNoCost)) return;
        const uint64_t k = dest_key(c, other);
        if (k > after && k < lowest) lowest = k, slot = h;
    };
    for (int32_t c : s.fan_x) consider(c, T_.V[next_corner(c)]);
    if (open) {
        const int32_t h = prev_corner(s.fan_x.back());
        consider(h, T_.V[h]);
    }
    if (slot < 0) return;
    b.target.x = std::numeric_limits<double>::quiet_NaN();
    b.slot = slot;
    b.cost = best_cost_[v] = cost_[slot];
    b.dest = T_.V[slot] == v ? T_.V[next_corner(slot)] : T_.V[slot];
    b.advanced = after != 0;
}

bool Engine::legal(int32_t x, int32_t y, const Vec3& p, Scratch& s) const {
    const std::vector<int32_t>& V = T_.V;
    const bool open_x = s.open_x, open_y = s.open_y;

    // The faces on the edge, and their third corners.
    int32_t shared[2], opposite[2], count = 0;
    for (int32_t c : s.fan_x) {
        if (V[next_corner(c)] == y) {
            if (count == 2) return false;
            shared[count] = face_of(c), opposite[count++] = V[prev_corner(c)];
        } else if (V[prev_corner(c)] == y) {
            if (count == 2) return false;
            shared[count] = face_of(c), opposite[count++] = V[next_corner(c)];
        }
    }
    if (count == 0) return false;
    if (count == 2 && opposite[0] == opposite[1]) return false;
    // Link condition: the only common neighbours are the third corners of the edge's faces;
    // two border vertices joined through the inside would pinch.
    if (open_x && open_y && count == 2) return false;
    for (int32_t z : s.ring_x) {
        if (z == y || z == opposite[0] || (count == 2 && z == opposite[1])) continue;
        for (int32_t w : s.ring_y)
            if (w == z) return false;
    }
    if (T_.copies > 0) {
        // Copies of one input vertex are one vertex in the result: the same test on what
        // they stand for, and neither end may meet a copy of the other.
        const std::vector<int32_t>& id = T_.original;
        for (int32_t z : s.ring_x) {
            if (z == y) continue;
            if (id[z] == id[y]) return false;
            for (int32_t w : s.ring_y) {
                if (w == x) continue;
                if (id[w] == id[x]) return false;
                if (id[z] == id[w] && z != w) return false;
            }
        }
        // A pinned end takes in the other's neighbours: none of them may already be a
        // neighbour of another copy of it.
        for (int side = 0; side < 2; ++side) {
            const int32_t e = side == 0 ? x : y;
            const std::vector<int32_t>& mine = side == 0 ? s.ring_x : s.ring_y;
            const std::vector<int32_t>& theirs = side == 0 ? s.ring_y : s.ring_x;
            for (int32_t c = T_.next_copy[e]; c >= 0 && c != e; c = T_.next_copy[c]) {
                const bool open = T_.fan(c, s.fan_c);
                ring(s.fan_c, open, s.ring_c);
                for (int32_t z : theirs) {
                    if (z == e || std::find(mine.begin(), mine.end(), z) != mine.end()) continue;
                    for (int32_t w : s.ring_c)
                        if (id[w] == id[z]) return false;
                }
            }
        }
    }
    if (!W_.empty()) {
        const bool x_goes = survivor(x, y) == y;
        if (!wedges_map(x_goes ? x : y, x_goes ? y : x, x_goes ? s.fan_x : s.fan_y)) return false;
    }
    // The new vertex keeps enough neighbours, and so does each third corner.
    const size_t after = s.ring_x.size() + s.ring_y.size() - 2 - static_cast<size_t>(count);
    if (after < (open_x || open_y ? 2u : 3u)) return false;
    for (int i = 0; i < count; ++i) {
        int32_t cx, cy, ca;
        corners_at(shared[i], x, y, cx, cy, ca);
        // Both other edges on a border: the face is an ear, whose removal would leave a
        // dangling edge. Both on features: two feature lines would become one.
        const int32_t ex = T_.O[cy], ey = T_.O[cx];  // across edge x-a, across edge y-a
        if (ex < 0 && ey < 0) return false;
        // (The edge opposite a corner is the slot of the corner after it.)
        if (slot_is_feature(next_corner(cy)) && slot_is_feature(next_corner(cx)) &&
            !(lines_meet_ && kind_[V[ca]] == kCorner))
            return false;
        // The third corner loses a neighbour and must keep three (two on a border).
        if (!more_neighbours_than(V[ca], 3)) return false;
    }

    // Geometry: the faces that stay, before and after.
    s.faces.clear();
    s.normals.clear();
    s.local.clear();
    // The square of the smallest angle's sine: twice the area over the two longest sides,
    // squared, from the squared cross product.
    auto min_sin2 = [](const Vec3& p0, const Vec3& p1, const Vec3& p2, double twice2) {
        const double e0 = (p1 - p0).dot(p1 - p0), e1 = (p2 - p1).dot(p2 - p1),
                     e2 = (p0 - p2).dot(p0 - p2);
        const double lo = std::min({e0, e1, e2});
        if (!(lo > 0)) return 0.0;
        const double prod2 = e0 * e1 * e2 / lo;
        return prod2 > 0 ? twice2 / prod2 : 0.0;
    };
    int thin_before = 0, thin_after = 0;
    for (int i = 0; i < count; ++i) {
        const int32_t f = shared[i];
        const Vec3 &a = P_[V[3 * f]], &b = P_[V[3 * f + 1]], &d = P_[V[3 * f + 2]];
        const Vec3 n = (b - a).cross(d - a);
        const double sb = min_sin2(a, b, d, n.dot(n));
        thin_before += sb < params_.min_sin2 ? 1 : 0;
    }
    auto add_faces = [&](const std::vector<int32_t>& fan, int32_t moved) {
        for (int32_t c : fan) {
            const int32_t f = face_of(c);
            if (f == shared[0] || (count == 2 && f == shared[1])) continue;
            const Vec3& b = P_[V[next_corner(c)]];
            const Vec3& d = P_[V[prev_corner(c)]];
            const Vec3 before = (b - P_[moved]).cross(d - P_[moved]);
            const Vec3 after_n = (b - p).cross(d - p);
            const double lb2 = before.dot(before), la2 = after_n.dot(after_n);
            // The normal turns by less than the bound: cos > bound, squared while the bound is
            // below a right angle.
            const double dot = after_n.dot(before);
            if (params_.normal_cos > 0) {
                if (!(dot > 0 && dot * dot > params_.normal_cos2 * lb2 * la2)) return false;
            } else if (!(la2 > 0 && dot > params_.normal_cos * std::sqrt(lb2 * la2))) {
                return false;
            }
            const double sin_after = min_sin2(p, b, d, la2);
            const double sin_before = min_sin2(P_[moved], b, d, lb2);
            thin_before += sin_before < params_.min_sin2 ? 1 : 0;
            thin_after += sin_after < params_.min_sin2 ? 1 : 0;
            s.local.insert(f, static_cast<int>(s.faces.size()));
            s.faces.push_back(f);
            s.normals.push_back(after_n * (1 / std::sqrt(la2)));
        }
        return true;
    };
    if (!add_faces(s.fan_x, x)) return false;
    if (!add_faces(s.fan_y, y)) return false;
    // No more thin faces than there were.
    if (thin_after > thin_before) return false;

    // No fold where there was none: across each edge of the faces that stay, their normals
    // may point more than 120 degrees apart only where the faces there did before (a fold only
    // ever stays where it is, or moves with its edge).
    auto unit_normal = [&](int32_t f) {
        const float* n = &normal_[3 * static_cast<size_t>(f)];
        return Vec3(n[0], n[1], n[2]);
    };
    auto is_shared = [&](int32_t f) { return f == shared[0] || (count == 2 && f == shared[1]); };
    auto folded = [](const Vec3& a, const Vec3& b) { return a.dot(b) < kFoldCosine; };
    for (size_t i = 0; i < s.faces.size(); ++i) {
        const int32_t f = s.faces[i];
        const Vec3 old_f = unit_normal(f);
        for (int k = 0; k < 3; ++k) {
            int32_t o = T_.O[3 * f + k];
            if (o < 0) continue;
            bool was_folded = false;
            if (is_shared(face_of(o))) {
                // Across a removed face: the face beyond its other side, and the edge was a
                // fold if either of the two it replaces was.
                const int32_t g = face_of(o);
                int32_t cx, cy, ca;
                corners_at(g, x, y, cx, cy, ca);
                const Vec3 removed = unit_normal(g);
                o = o == cx ? T_.O[cy] : T_.O[cx];
                if (o < 0) continue;
                was_folded = folded(old_f, removed) || folded(removed, unit_normal(face_of(o)));
            } else {
                was_folded = folded(old_f, unit_normal(face_of(o)));
            }
            const int32_t g = face_of(o);
            int j = -1;
            if (!s.local.overflow()) {
                j = s.local.find(g);
            } else {
                for (size_t m = 0; m < s.faces.size() && j < 0; ++m)
                    if (s.faces[m] == g) j = static_cast<int>(m);
            }
            const Vec3 ng = j >= 0 ? s.normals[static_cast<size_t>(j)] : unit_normal(g);
            if (folded(s.normals[i], ng) && !was_folded) return false;
        }
    }
    return true;
}

bool Engine::legal_somewhere(int32_t x, int32_t y, Vec3& p, Scratch& s) const {
    if (legal(x, y, p, s)) return true;
    // Only where the target is free to move along the edge: both ends free, or both on the
    // feature line the edge is part of.
    if (!other_places_ || kind_[x] != kind_[y] || kind_[x] > kFeature) return false;
    for (const Vec3& q : {P_[x], P_[y], (P_[x] + P_[y]) * 0.5})
        if (!(q == p) && legal(x, y, q, s)) {
            p = q;
            return true;
        }
    return false;
}

bool Engine::more_neighbours_than(int32_t v, int n) const {
    const int32_t start = T_.VC[v];
    int corners = 0;
    int32_t c = start;
    for (;;) {
        if (++corners > n) return true;
        const int32_t o = T_.O[next_corner(c)];
        if (o < 0) break;
        c = next_corner(o);
        if (c == start) return false;
    }
    for (c = start;;) {
        const int32_t o = T_.O[prev_corner(c)];
        if (o < 0) break;
        c = prev_corner(o);
        if (++corners > n) return true;
    }
    return corners + 1 > n - 1;  // a border vertex has one neighbour more than corners
}

int32_t Engine::collapse(int32_t x, int32_t y, const Vec3& p, Scratch& s) {
    // The survivor is the vertex whose kind ranks higher (its position is the target, unless
    // both are features on one line), the lower number among equals.
    const int32_t keep = survivor(x, y), gone = keep == x ? y : x;
    std::vector<int32_t>& V = T_.V;
    std::vector<int32_t>& O = T_.O;
    T_.fan(gone, s.fan_x);
    if (components_ > 0) T_.fan(keep, s.fan_y);
    int32_t removed = 0;
    // The wedges of gone's side of each face on the edge become the survivor's there. Once
    // seams are given up, every other wedge of gone joins the survivor's on the first face of
    // its group.
    std::vector<std::pair<int32_t, int32_t>>& merge = s.merge;
    merge.clear();
    auto merged = [&](int32_t w) {
        for (const auto& m : merge)
            if (m.first == w) return true;
        return false;
    };
    if (!W_.empty()) {
        for (int32_t c : s.fan_x) {
            int32_t cg, ck, ca;
            corners_at(face_of(c), gone, keep, cg, ck, ca);
            if (ck >= 0 && !merged(W_[cg])) merge.push_back({W_[cg], W_[ck]});
        }
        if (seams_given_up_ && !merge.empty())
            for (int32_t c : s.fan_x) {
                if (merged(W_[c])) continue;
                for (int32_t e : s.fan_x) {
                    int32_t eg, ek, ea;
                    corners_at(face_of(e), gone, keep, eg, ek, ea);
                    if (ek >= 0 && (G_.empty() || G_[face_of(e)] == G_[face_of(c)])) {
                        merge.push_back({W_[c], W_[ek]});
                        break;
                    }
                }
            }
    }
    for (int32_t c : s.fan_x) {
        const int32_t f = face_of(c);
        int32_t cg, ck, ca;
        corners_at(f, gone, keep, cg, ck, ca);
        if (ck < 0) continue;
        // The faces beyond the edges gone-a and keep-a become neighbours across keep-a.
        const int32_t og = O[ck], ok = O[cg];
        if (og >= 0) O[og] = ok;
        if (ok >= 0) O[ok] = og;
        if (og >= 0 && ok >= 0) {
            const uint8_t fl = crease_[next_corner(og)] | crease_[next_corner(ok)];
            crease_[next_corner(og)] = crease_[next_corner(ok)] = fl;
        }
        const int32_t a = V[ca];
        const int32_t live = og >= 0 ? og : ok;
        if (face_of(T_.VC[a]) == f) {
            const int32_t g = face_of(live);
            for (int k = 0; k < 3; ++k)
                if (V[3 * g + k] == a) T_.VC[a] = 3 * g + k;
        }
        if (face_of(T_.VC[keep]) == f) {
            const int32_t g = face_of(live);
            for (int k = 0; k < 3; ++k)
                if (V[3 * g + k] == keep || V[3 * g + k] == gone) T_.VC[keep] = 3 * g + k;
        }
        ++removed;
    }
    for (int32_t c : s.fan_x) {
        const int32_t f = face_of(c);
        bool dead = false;
        for (int k = 0; k < 3; ++k) dead |= V[3 * f + k] == keep;
        if (dead) {
            V[3 * f] = V[3 * f + 1] = V[3 * f + 2] = -1;
        } else {
            V[c] = keep;
            for (const auto& m : merge)
                if (W_[c] == m.first) {
                    W_[c] = m.second;
                    break;
                }
        }
    }
    // The merged wedges' quadrics and best values at the new position. Copies of one vertex
    // may share a wedge: they stay where they are, so the survivor's values hold there.
    if (components_ > 0 && T_.next_copy[keep] < 0) {
        // The values around the edge bound the new ones: the surface's values between its
        // corners never leave their range, where the best fit of the faces' planes might.
        const auto k = static_cast<size_t>(components_);
        s.range.assign(2 * k, 0.0f);
        bool any = false;
        for (const std::vector<int32_t>* fan : {&s.fan_x, &s.fan_y})
            for (int32_t c : *fan) {
                const int32_t f = face_of(c);
                for (int32_t corner = 3 * f; corner < 3 * f + 3; ++corner) {
                    const float* v = &mesh_.values[static_cast<size_t>(W_[corner]) * k];
                    for (size_t j = 0; j < k; ++j) {
                        s.range[2 * j] = any ? std::min(s.range[2 * j], v[j]) : v[j];
                        s.range[2 * j + 1] = any ? std::max(s.range[2 * j + 1], v[j]) : v[j];
                    }
                    any = true;
                }
            }
        for (const auto& [wg, wk] : merge) {
            if (wg == wk) continue;
            double* a = &AQ_[static_cast<size_t>(wk) * aq_size_];
            const double* b = &AQ_[static_cast<size_t>(wg) * aq_size_];
            for (size_t k = 0; k < aq_size_; ++k) a[k] += b[k];
        }
        // Where the survivor stays, its values hold; along a feature line, the values are
        // those of the edge between its ends; elsewhere the faces' best fit, within range.
        const bool still = p == P_[keep];
        const bool along = !still && kind_[x] == kFeature && kind_[y] == kFeature;
        double t = 0;
        if (along) {
            const Vec3 d = P_[gone] - P_[keep];
            const double dd = d.dot(d);
            t = dd > 0 ? std::clamp((p - P_[keep]).dot(d) / dd, 0.0, 1.0) : 0.0;
        }
        for (size_t i = 0; i < merge.size(); ++i) {
            const int32_t wk = merge[i].second;
            bool first = merge[i].first != wk;
            for (size_t j = 0; j < i && first; ++j) first = merge[j].second != wk;
            if (!first || still) continue;
            float* v = &mesh_.values[static_cast<size_t>(wk) * k];
            if (along) {
                const float* g = &mesh_.values[static_cast<size_t>(merge[i].first) * k];
                for (size_t j = 0; j < k; ++j)
                    v[j] = static_cast<float>(v[j] + t * (static_cast<double>(g[j]) - v[j]));
                continue;
            }
            wedge_error(wk, -1, p, v);
            for (size_t j = 0; j < k; ++j)
                v[j] = std::clamp(v[j], s.range[2 * j], s.range[2 * j + 1]);
        }
    }
    if (!(p == P_[keep])) moved_[keep] = 1;
    P_[keep] = p;
    Q_[keep] += Q_[gone];
    kind_[gone] = kDead;
    T_.VC[gone] = -1;
    best_[gone] = Best();
    best_cost_[gone] = kNoCost;
    return removed;
}

void Engine::reclassify() {
    const auto n = static_cast<int32_t>(P_.size());
    parallel_for(pool_, n, kGrain, [&](int64_t b, int64_t e) {
        Scratch s;
        for (auto v = static_cast<int32_t>(b); v < e; ++v)
            if (kind_[v] != kDead) classify(v, s);
    });
}

void Engine::give_up_seams() {
    seams_given_up_ = true;
    faces_at_give_up_ = faces_;
    reclassify();
    price_edges();
}

void Engine::hold_strict_stop() {
    StrictStop& h = strict_stop_;
    h.faces = faces_;
    const auto k = static_cast<size_t>(components_);
    const auto slots = static_cast<int32_t>(T_.V.size());
    for (int32_t f = 0; f < slots / 3; ++f) {
        if (T_.V[3 * f] < 0) continue;
        h.face_list.push_back(f);
        for (int32_t c = 3 * f; c < 3 * f + 3; ++c) {
            h.corners.push_back(T_.V[c]);
            if (W_.empty()) continue;
            h.wedges.push_back(W_[c]);
            if (k == 0) continue;
            const float* v = &mesh_.values[static_cast<size_t>(W_[c]) * k];
            h.values.insert(h.values.end(), v, v + k);
        }
    }
    for (int32_t v = 0; v < static_cast<int32_t>(P_.size()); ++v) {
        if (kind_[v] == kDead) continue;
        h.vertex_list.push_back(v);
        h.places.push_back(P_[v]);
        h.kinds.push_back(kind_[v]);
        h.moved.push_back(moved_[v]);
    }
}

void Engine::back_to_strict_stop() {
    // Faces and vertices only ever go, so those held are a superset of those left.
    const StrictStop& h = strict_stop_;
    const auto k = static_cast<size_t>(components_);
    for (size_t i = 0; i < h.face_list.size(); ++i) {
        const size_t f = static_cast<size_t>(h.face_list[i]);
        for (size_t j = 0; j < 3; ++j) {
            T_.V[3 * f + j] = h.corners[3 * i + j];
            if (W_.empty()) continue;
            W_[3 * f + j] = h.wedges[3 * i + j];
            if (k == 0) continue;
            std::copy_n(&h.values[(3 * i + j) * k], k,
                        &mesh_.values[static_cast<size_t>(h.wedges[3 * i + j]) * k]);
        }
    }
    for (size_t i = 0; i < h.vertex_list.size(); ++i) {
        const auto v = static_cast<size_t>(h.vertex_list[i]);
        P_[v] = h.places[i];
        kind_[v] = h.kinds[i];
        moved_[v] = h.moved[i];
    }
    faces_ = h.faces;
}

bool Engine::relax() {
    // The steps, each taken once the one before has nothing legal left: a normal may turn up
    // to a right angle; a contraction refused at its target may go to either end of its edge
    // or its midpoint; a normal may turn up to 150 degrees and faces may be as thin as they
    // come, short of no area; and two feature lines that end at one corner may become one
    // there. The link condition, the fold rule, creases and borders never give way: a goal
    // that needs them broken is an honest stop.
    switch (relaxed_++) {
        case 0:
            params_.normal_cos = std::cos(89.0 * kPi / 180);
            params_.normal_cos2 = params_.normal_cos * params_.normal_cos;
            break;
        case 1:
            other_places_ = true;
            break;
        case 2:
            params_.normal_cos = std::cos(150.0 * kPi / 180);
            params_.min_sin2 = 0;
            break;
        case 3:
            lines_meet_ = true;
            break;
        default:
            return false;
    }
    price_edges();
    return true;
}

int64_t Engine::fewest_faces() const {
    const auto faces = static_cast<int32_t>(T_.V.size() / 3);
    std::vector<int32_t> root(static_cast<size_t>(faces));
    for (int32_t f = 0; f < faces; ++f) root[f] = f;
    auto find = [&](int32_t f) {
        while (root[f] != f) f = root[f] = root[root[f]];
        return f;
    };
    for (int32_t h = 0; h < 3 * faces; ++h) {
        const int32_t t = T_.V[h] >= 0 ? T_.twin_slot(h) : -1;
        if (t >= 0) root[find(face_of(h))] = find(face_of(t));
    }
    std::vector<uint8_t> open(static_cast<size_t>(faces), 0);
    for (int32_t h = 0; h < 3 * faces; ++h)
        if (T_.V[h] >= 0 && T_.slot_is_border(h)) open[find(face_of(h))] = 1;
    int64_t fewest = 0;
    for (int32_t f = 0; f < faces; ++f)
        if (T_.V[3 * f] >= 0 && find(f) == f) fewest += open[f] != 0 ? 1 : 4;
    return fewest;
}

void Engine::add_wedge_face(int32_t f) {
    const int32_t* c = &T_.V[3 * static_cast<size_t>(f)];
    const Vec3 &p0 = P_[c[0]], &p1 = P_[c[1]], &p2 = P_[c[2]];
    const Vec3 e1 = p1 - p0, e2 = p2 - p0;
    const double e11 = e1.dot(e1), e12 = e1.dot(e2), e22 = e2.dot(e2);
    const double det = e11 * e22 - e12 * e12;
    const double area = 0.5 * e1.cross(e2).length();
    if (!(det > 0) || !(area > 0)) return;
    const int32_t* w = &W_[3 * static_cast<size_t>(f)];
    const auto k = static_cast<size_t>(components_);
    const float* a0 = &mesh_.values[static_cast<size_t>(w[0]) * k];
    const float* a1 = &mesh_.values[static_cast<size_t>(w[1]) * k];
    const float* a2 = &mesh_.values[static_cast<size_t>(w[2]) * k];
    for (int corner = 0; corner < 3; ++corner) {
        double* q = &AQ_[static_cast<size_t>(w[corner]) * aq_size_];
        q[0] += area;
        for (size_t j = 0; j < k; ++j) {
            // The linear function in the face's plane through the three corners' values.
            const double d1 = static_cast<double>(a1[j]) - a0[j];
            const double d2 = static_cast<double>(a2[j]) - a0[j];
            const double alpha = (d1 * e22 - d2 * e12) / det, beta = (d2 * e11 - d1 * e12) / det;
            const Vec3 g = e1 * alpha + e2 * beta;
            const double d = a0[j] - g.dot(p0);
            double* t = q + 1 + 14 * j;
            t[0] += area * g.x * g.x, t[1] += area * g.x * g.y, t[2] += area * g.x * g.z;
            t[3] += area * g.y * g.y, t[4] += area * g.y * g.z, t[5] += area * g.z * g.z;
            t[6] += area * g.x * d, t[7] += area * g.y * d, t[8] += area * g.z * d;
            t[9] += area * d * d;
            t[10] += area * g.x, t[11] += area * g.y, t[12] += area * g.z;
            t[13] += area * d;
        }
    }
}

double Engine::wedge_error(int32_t a, int32_t b, const Vec3& p, float* values) const {
    const double* qa = &AQ_[static_cast<size_t>(a) * aq_size_];
    const double* qb = b >= 0 && b != a ? &AQ_[static_cast<size_t>(b) * aq_size_] : nullptr;
    auto at = [&](size_t i) { return qb != nullptr ? qa[i] + qb[i] : qa[i]; };
    const double weight = at(0);
    if (!(weight > 0)) return 0;
    double error = 0;
    for (size_t j = 0; j < static_cast<size_t>(components_); ++j) {
        const size_t o = 1 + 14 * j;
        const double quadratic = p.x * (at(o) * p.x + 2 * at(o + 1) * p.y + 2 * at(o + 2) * p.z) +
                                 p.y * (at(o + 3) * p.y + 2 * at(o + 4) * p.z) +
                                 p.z * at(o + 5) * p.z;
        const double linear = 2 * (at(o + 6) * p.x + at(o + 7) * p.y + at(o + 8) * p.z);
        const double sum = at(o + 10) * p.x + at(o + 11) * p.y + at(o + 12) * p.z + at(o + 13);
        const double best = sum / weight;
        if (values != nullptr) values[j] = static_cast<float>(best);
        const double r = quadratic + linear + at(o + 9) - sum * best;
        if (r > 0) error += r * weight_[j];
    }
    return error;
}

int Engine::wedge_pairs(int32_t h, int32_t pairs[2][2]) const {
    pairs[0][0] = W_[h], pairs[0][1] = W_[next_corner(h)];
    const int32_t t = T_.twin_slot(h);
    if (t < 0) return 1;
    pairs[1][0] = W_[next_corner(t)], pairs[1][1] = W_[t];
    return pairs[1][0] == pairs[0][0] && pairs[1][1] == pairs[0][1] ? 1 : 2;
}

bool Engine::wedges_map(int32_t gone, int32_t keep, const std::vector<int32_t>& fan) const {
    if (seams_given_up_) {
        // Each group of gone's faces must reach the edge, whose faces are the survivor's.
        if (G_.empty()) return true;
        for (int32_t c : fan) {
            bool reached = false;
            for (int32_t e : fan) {
                int32_t eg, ek, ea;
                corners_at(face_of(e), gone, keep, eg, ek, ea);
                reached |= ek >= 0 && G_[face_of(e)] == G_[face_of(c)];
            }
            if (!reached) return false;
        }
        return true;
    }
    int32_t from[2], to[2];
    int n = 0;
    for (int32_t c : fan) {
        int32_t cg, ck, ca;
        corners_at(face_of(c), gone, keep, cg, ck, ca);
        if (ck < 0) continue;
        const int32_t wg = W_[cg], wk = W_[ck];
        bool known = false;
        for (int i = 0; i < n; ++i) {
            if ((from[i] == wg) != (to[i] == wk)) return false;  // one side meets two
            known |= from[i] == wg;
        }
        if (!known && n < 2) from[n] = wg, to[n] = wk, ++n;
    }
    for (int32_t c : fan) {
        const int32_t w = W_[c];
        bool found = false;
        for (int i = 0; i < n; ++i) found |= from[i] == w;
        if (!found) return false;  // a side of gone that the edge does not reach
    }
    return true;
}

void Engine::update_around(int32_t v, int32_t gone, Scratch& s) {
    const bool open = T_.fan(v, s.fan_x);
    s.redo.clear();
    uint64_t lowest = ~uint64_t{0};
    Best& bv = best_[v];
    bv = Best();
    best_cost_[v] = kNoCost;
    // The targets of the new choices are kept: nothing they depend on changes before a
    // change around them chooses again.
    Vec3 best_target;
    auto visit = [&](int32_t h, int32_t z) {
        Vec3 target;
        const auto c = static_cast<float>(evaluate(h, target));
        cost_[h] = c;
        const int32_t t = T_.twin_slot(h);
        if (t >= 0) cost_[t] = c;
        if (c < kNoCost && dest_key(c, z) < lowest) {
            lowest = dest_key(c, z);
            bv.slot = h, bv.dest = z, bv.cost = best_cost_[v] = c;
            best_target = target;
        }
        if (kind_[z] >= kLocked) return;
        // A neighbour whose choice went through the contracted edge, or that had none or had
        // refused some, chooses again; any other only compares its choice with the new edge.
        Best& bz = best_[z];
        if (bz.dest < 0 || bz.dest == v || bz.dest == gone || bz.advanced) {
            s.redo.push_back(z);
        } else if (c < kNoCost && dest_key(c, v) < dest_key(bz.cost, bz.dest)) {
            bz.slot = h, bz.dest = v, bz.cost = best_cost_[z] = c;
            bz.target = target;
        }
    };
    for (int32_t c : s.fan_x) visit(c, T_.V[next_corner(c)]);
    if (open) {
        const int32_t h = prev_corner(s.fan_x.back());
        visit(h, T_.V[h]);
    }
    bv.target = best_target;
    for (int32_t c : s.fan_x) set_normal(face_of(c));
    for (int32_t z : s.redo) choose(z, 0, s);
}

FaithfulResult Engine::run(int64_t target_faces, double max_error, FaithfulProgress progress,
                           void* context) {
    FaithfulResult result;
    const auto n = static_cast<int32_t>(P_.size());
    std::vector<int32_t> active;
    for (int32_t v = 0; v < n; ++v)
        if (kind_[v] < kLocked) active.push_back(v);
    std::vector<uint64_t> keys;
    std::vector<int32_t> candidates, winners, removed_by;
    std::vector<uint8_t> state;
    std::vector<int32_t> refused;
    std::vector<size_t> picked;
    taken_.assign(static_cast<size_t>(n), 0);
    std::vector<size_t> ready;
    // The active vertices in blocks, each block's candidates and its count of them by their
    // key's band, all made on every thread; the bands of the keys follow their order.
    constexpr size_t kBlock = 1 << 14;
    constexpr size_t kBands = size_t{1} << (32 - kQuantum);
    std::vector<std::vector<uint64_t>> block_keys;
    std::vector<std::vector<uint32_t>> block_bands, block_fill;
    std::vector<uint32_t> bands(kBands);
    std::vector<uint32_t> band_start(kBands + 1);
    // The parts of the keys sorted apart: [first, end), of which the lowest up to keep.
    struct Piece {
        uint32_t first, end, keep;
    };
    std::vector<Piece> pieces;
    std::vector<uint64_t> spill;
    size_t dead = 0;
    while (faces_ > target_faces) {
        // Now and then the vertices that went are dropped from the active ones.
        if (dead * 4 > active.size()) {
            size_t live = 0;
            for (int32_t v : active)
                if (kind_[v] < kLocked) active[live++] = v;
            active.resize(live);
            dead = 0;
        }
        // The candidates: every active vertex's cheapest contraction below the limit.
        const size_t blocks = (active.size() + kBlock - 1) / kBlock;
        block_keys.resize(blocks);
        block_bands.resize(blocks);
        std::atomic<bool> over_limit{false};
        parallel_for(pool_, static_cast<int64_t>(blocks), 1, [&](int64_t b0, int64_t e0) {
            for (int64_t k = b0; k < e0; ++k) {
                std::vector<uint64_t>& out = block_keys[k];
                std::vector<uint32_t>& count = block_bands[k];
                out.clear();
                count.assign(kBands, 0);
                const size_t end = std::min(active.size(), (static_cast<size_t>(k) + 1) * kBlock);
                for (size_t i = static_cast<size_t>(k) * kBlock; i < end; ++i) {
                    const int32_t v = active[i];
                    const float cost = best_cost_[v];  // no cost for the vertices that went
                    if (!(cost < kNoCost)) continue;
                    if (!(static_cast<double>(cost) < max_error)) {
                        over_limit.store(true, std::memory_order_relaxed);
                        continue;
                    }
                    const uint64_t key = key_of(cost, v);
                    out.push_back(key);
                    ++count[key >> 32];
                }
            }
        });
        std::fill(bands.begin(), bands.end(), 0);
        size_t total = 0;
        for (size_t k = 0; k < blocks; ++k) {
            total += block_keys[k].size();
            for (size_t band = 0; band < kBands; ++band) bands[band] += block_bands[k][band];
        }
        if (total == 0) {
            if (!over_limit && !W_.empty() && !seams_given_up_ && target_faces >= fewest_faces()) {
                // The seams held it: the goal asked for comes first, so they give way; unless
                // no surface of its topology reaches the goal, when giving way would only
                // take its shape.
                give_up_seams();
                continue;
            }
            if (!over_limit) {
                if (relaxed_ == 0) hold_strict_stop();
                if (relax()) continue;
            }
            result.stop = over_limit ? FaithfulStop::Tolerance : FaithfulStop::NoLegalContraction;
            break;
        }
        // This round's share: the cheapest few, and no more than the faces left ask for.
        const int64_t remaining = faces_ - target_faces;
        int64_t want = static_cast<int64_t>(params_.round_share * static_cast<double>(total));
        want = std::min<int64_t>(want, remaining / 2);
        want = std::max<int64_t>(want, 1);
        want = std::min<int64_t>(want, static_cast<int64_t>(total));
        // The band in which the share ends: all keys below it, and the lowest of it.
        size_t last = 0, below = 0;
        while (below + bands[last] < static_cast<size_t>(want)) below += bands[last++];
        band_start[0] = 0;
        for (size_t band = 0; band < kBands; ++band)
            band_start[band + 1] = band_start[band] + (band <= last ? bands[band] : 0);
        keys.resize(band_start[last + 1]);
        // Each block's keys of a band go after those of the blocks before it.
        block_fill.resize(blocks);
        for (size_t band = 0; band <= last; ++band) {
            uint32_t at = band_start[band];
            for (size_t k = 0; k < blocks; ++k) {
                if (band == 0) block_fill[k].assign(last + 1, 0);
                block_fill[k][band] = at;
                at += block_bands[k][band];
            }
        }
        parallel_for(pool_, static_cast<int64_t>(blocks), 1, [&](int64_t b0, int64_t e0) {
            for (int64_t k = b0; k < e0; ++k) {
                std::vector<uint32_t>& fill = block_fill[k];
                for (uint64_t key : block_keys[k])
                    if ((key >> 32) <= last) keys[fill[key >> 32]++] = key;
            }
        });
        // Each band in order of its keys, on every thread; of the last, the lowest only. Most
        // keys may share a band or two: a large band is first split by the top bits of its
        // keys' shuffles (a counting sort), so that its parts sort on every thread.
        pieces.clear();
        for (size_t band = 0; band <= last; ++band) {
            const uint32_t first = band_start[band], end = band_start[band + 1];
            const uint32_t keep =
                band == last ? first + static_cast<uint32_t>(want - static_cast<int64_t>(below))
                             : end;
            int bits = 0;
            while (bits < 8 && (end - first) >> bits > kSortPiece) ++bits;
            if (bits == 0) {
                pieces.push_back({first, end, keep});
                continue;
            }
            const int shift = 32 - bits;
            uint32_t at[257] = {};
            for (uint32_t i = first; i < end; ++i)
                ++at[(static_cast<uint32_t>(keys[i]) >> shift) + 1];
            at[0] = first;
            for (int b = 0; b < 1 << bits; ++b) at[b + 1] += at[b];
            spill.assign(keys.begin() + first, keys.begin() + end);
            for (uint64_t key : spill) keys[at[static_cast<uint32_t>(key) >> shift]++] = key;
            // at[b] is now the end of part b.
            for (int b = 0, start = static_cast<int>(first); b < 1 << bits; ++b) {
                const uint32_t part_start = static_cast<uint32_t>(start), part_end = at[b];
                start = static_cast<int>(part_end);
                if (part_start >= keep) break;
                if (part_start < part_end)
                    pieces.push_back({part_start, part_end, std::min(part_end, keep)});
            }
        }
        parallel_for(pool_, static_cast<int64_t>(pieces.size()), 1, [&](int64_t b0, int64_t e0) {
            for (int64_t j = b0; j < e0; ++j) {
                const Piece& piece = pieces[static_cast<size_t>(j)];
                const auto first = keys.begin() + piece.first, end = keys.begin() + piece.end,
                           keep = keys.begin() + piece.keep;
                if (keep < end) std::nth_element(first, keep - 1, end);
                std::sort(first, keep);
            }
        });
        keys.resize(static_cast<size_t>(want));

        // In the order of their keys, each candidate that no contraction taken before it
        // touches is checked: a legal one is taken, with its neighbourhood (both closed rings),
        // and a refused one moves on to its next edge. With several threads the neighbourhoods
        // are gathered on every thread, a first pass takes each free candidate as if it were
        // legal, those are checked on every thread, and up to the first refused one the choices
        // stand; an exact pass goes on from there, checking in line the few that the refusals
        // freed. One thread makes the exact pass alone, where a walk round the rings finds a
        // blocked candidate (most are) at its first taken vertex. So the order alone decides,
        // not the threads, and hardly a check is spent on a blocked candidate.
        const auto count = static_cast<size_t>(want);
        state.assign(count, kUnknown);
        winners.clear();
        refused.clear();
        const int threads = pool_ != nullptr ? pool_->threads() : 1;
        hood_.resize(count * kHood);
        hood_length_.assign(count, 0);
        // Keeps candidate i's neighbourhood, once gathered into s.
        auto record = [&](size_t i, const Scratch& s) {
            const size_t size = s.ring_x.size() + s.ring_y.size();
            if (size > static_cast<size_t>(kHood)) return;  // walked when needed
            int32_t* h = &hood_[i * kHood];
            for (int32_t z : s.ring_x) *h++ = z;
            for (int32_t z : s.ring_y) *h++ = z;
            hood_length_[i] = static_cast<uint8_t>(size);
        };
        if (threads > 1) {
            parallel_for(pool_, static_cast<int64_t>(count), 256, [&](int64_t b, int64_t e) {
                thread_local Scratch s;
                for (auto i = static_cast<size_t>(b); i < static_cast<size_t>(e); ++i) {
                    const int32_t v = owner_of(keys[i]);
                    gather(v, best_[v].dest, s);
                    record(i, s);
                }
            });
        }
        auto blocked = [&](size_t i, int32_t v) {
            const int32_t d = best_[v].dest;
            if (taken_[v] != 0 || taken_[d] != 0) return true;
            if (hood_length_[i] != 0) {
                const int32_t* h = &hood_[i * kHood];
                uint8_t any = 0;
                for (uint8_t j = 0; j < hood_length_[i]; ++j) any |= taken_[h[j]];
                return any != 0;
            }
            return ring_taken(v) || ring_taken(d);
        };
        auto mark = [&](size_t i, int32_t v, uint8_t value) {
            if (hood_length_[i] != 0) {
                const int32_t* h = &hood_[i * kHood];
                for (uint8_t j = 0; j < hood_length_[i]; ++j) taken_[h[j]] = value;
                return;
            }
            mark_ring(v, value);
            mark_ring(best_[v].dest, value);
        };
        // Checks candidate i.
        auto check = [&](size_t i, Scratch& s) {
            const int32_t v = owner_of(keys[i]);
            Best& bv = best_[v];
            gather(v, bv.dest, s);
            if (std::isnan(bv.target.x)) evaluate(bv.slot, bv.target);
            state[i] = legal_somewhere(v, bv.dest, bv.target, s) ? kLegal : kRefused;
        };
        size_t from = 0;
        if (threads > 1) {
            ready.clear();
            for (size_t i = 0; i < count; ++i) {
                const int32_t v = owner_of(keys[i]);
                if (blocked(i, v)) continue;
                ready.push_back(i);
                mark(i, v, 1);
            }
            parallel_for(pool_, static_cast<int64_t>(ready.size()), 16, [&](int64_t b, int64_t e) {
                thread_local Scratch sc;
                for (int64_t j = b; j < e; ++j) check(ready[static_cast<size_t>(j)], sc);
            });

            size_t first_refused = 0;
            while (first_refused < ready.size() && state[ready[first_refused]] == kLegal)
                ++first_refused;
            for (size_t j = first_refused; j < ready.size(); ++j)
                mark(ready[j], owner_of(keys[ready[j]]), 0);
            picked.assign(ready.begin(),
                          ready.begin() + static_cast<std::ptrdiff_t>(first_refused));
            from = first_refused < ready.size() ? ready[first_refused] : count;
        }
        {
            thread_local Scratch s;
            for (size_t i = from; i < count; ++i) {
                const int32_t v = owner_of(keys[i]);
                if (blocked(i, v)) continue;
                if (state[i] == kUnknown) {
                    check(i, s);
                    if (threads == 1) record(i, s);
                }
                if (state[i] == kLegal) {
                    mark(i, v, 1);
                    picked.push_back(i);
                } else {
                    refused.push_back(v);
                }
            }
        }
        // What was taken is free again for the next round; the refused try their next edge.
        for (size_t i : picked) {
            winners.push_back(owner_of(keys[i]));
            mark(i, winners.back(), 0);
        }
        picked.clear();
        parallel_for(pool_, static_cast<int64_t>(refused.size()), kCandidateGrain,
                     [&](int64_t b, int64_t e) {
                         thread_local Scratch s;
                         for (int64_t i = b; i < e; ++i) {
                             const int32_t v = refused[i];
                             choose(v, dest_key(best_[v].cost, best_[v].dest), s);
                         }
                     });
        ++result.rounds;
        if (winners.empty()) continue;  // every candidate was refused and moved on

        // Contract the winners at once, each followed by new costs on its survivor's edges
        // and new choices around it: what one of them reads or writes lies in its own
        // neighbourhood (both closed rings), and those do not touch.
        removed_by.assign(winners.size(), 0);
        const size_t recorded = record_ != nullptr ? record_->contractions.size() : 0;
        if (record_ != nullptr) record_->contractions.resize(recorded + winners.size());
        parallel_for(pool_, static_cast<int64_t>(winners.size()), kCandidateGrain,
                     [&](int64_t b, int64_t e) {
                         thread_local Scratch s;
                         for (int64_t i = b; i < e; ++i) {
                             const int32_t v = winners[i];
                             const Best bv = best_[v];
                             if (record_ != nullptr)
                                 note(record_->contractions[recorded + static_cast<size_t>(i)], v,
                                      bv);
                             removed_by[i] = collapse(v, bv.dest, bv.target, s);
                             if (record_ != nullptr)
                                 record_->contractions[recorded + static_cast<size_t>(i)].removed =
                                     static_cast<uint8_t>(removed_by[i]);
                             const bool v_went = kind_[v] == kDead;
                             update_around(v_went ? bv.dest : v, v_went ? v : bv.dest, s);
                         }
                     });
        for (int32_t r : removed_by) faces_ -= r;
        dead += winners.size();
        if (progress != nullptr) progress(context, faces_);
        if (record_ != nullptr && record_->after_round && !record_->after_round(faces_)) break;
    }
    if (faces_ <= target_faces) {
        result.stop = FaithfulStop::TargetReached;
    } else if (relaxed_ > 0) {
        back_to_strict_stop();
        result.stop = FaithfulStop::NoLegalContraction;
    }
    result.faces = faces_;

    // Back into the caller's arrays.
    // Back in the caller's order (copies never move).
    parallel_for(pool_, static_cast<int64_t>(vertex_order_.size()), 1 << 14,
                 [&](int64_t b, int64_t e) {
                     for (int64_t v = b; v < e; ++v)
                         if (moved_[v] != 0 && kind_[v] != kDead)
                             mesh_.positions[static_cast<size_t>(vertex_order_[v])] =
                                 P_[v] * scale_ + center_;
                 });
    mesh_.corners.assign(T_.V.size(), -1);
    if (!W_.empty()) {
        mesh_.wedges.assign(T_.V.size(), -1);
        for (size_t f = 0; f < face_order_.size(); ++f) {
            if (T_.V[3 * f] < 0) continue;
            const size_t old = static_cast<size_t>(face_order_[f]);
            for (int k = 0; k < 3; ++k) mesh_.wedges[3 * old + k] = W_[3 * f + k];
        }
    }
    parallel_for(pool_, static_cast<int64_t>(face_order_.size()), 1 << 14,
                 [&](int64_t b, int64_t e) {
                     for (int64_t f = b; f < e; ++f) {
                         if (T_.V[3 * f] < 0) continue;
                         const size_t old = static_cast<size_t>(face_order_[f]);
                         for (int k = 0; k < 3; ++k)
                             mesh_.corners[3 * old + k] = vertex_order_[static_cast<size_t>(
                                 T_.original[static_cast<size_t>(T_.V[3 * f + k])])];
                     }
                 });
    result.seams_given_up = seams_given_up_ && faces_ < faces_at_give_up_;
    return result;
}

}  // namespace
}  // namespace faithful

FaithfulResult simplify_faithful(FaithfulMesh& mesh, const FaithfulSettings& settings,
                                 TaskPool* pool, FaithfulProgress progress, void* context) {
    const faithful::Params params = faithful::params_of(settings);
    for (int32_t c : mesh.corners)
        TRIVANE_CHECK(c >= 0 && static_cast<size_t>(c) < mesh.positions.size());
    faithful::Engine engine(mesh, params, settings.target_faces, pool);
    engine.record_into(settings.record);
    // Costs are in the unit frame: areas and squared distances both shrink by the square of
    // the scale.
    const double s2 = engine.scale() * engine.scale();
    return engine.run(settings.target_faces, settings.max_error / (s2 * s2), progress, context);
}

}  // namespace trivane
