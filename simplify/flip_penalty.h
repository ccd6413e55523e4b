// The quality penalty: a contraction that would turn over a face around either of its vertices
// (turn its normal by more than a right angle) is charged 1e9 on top of its cost. Faces that
// hold both vertices collapse and do not count, nor does a face that turns by exactly a right
// angle or loses its area.
#pragma once

#include <utility>
#include <vector>

#include "contraction_filter.h"
#include "face_fans.h"

namespace trivane {

inline constexpr double kFlipPenalty = 1e9;

// Whether a face whose plane normal is n turns over when its plane becomes `after`: the one test
// of a turn, which every way of finding one comes down to.
inline bool turns_over(const Vec3& n, const Plane& after) {
    return n.x * after.a + n.y * after.b + n.z * after.c < 0.0;
}

// The same for the face with corners p, in its order, when corner k moves to the target: the
// plane through the corners as they stand against the plane with corner k moved.
inline bool turns_over_moving(Vec3 p[3], int k, const Vec3& target) {
    const Vec3 n = Plane::from_points(p[0], p[1], p[2]).normal();
    p[k] = target;
    return turns_over(n, Plane::from_points(p[0], p[1], p[2]));
}

// The reference that the penalty's records are held to: whether moving v0 and v1 to the target
// turns over a face around either that keeps its area, from a walk over the mesh as it stands.
// An unset plane is recomputed into the face.
bool walk_finds_turn(Model& model, VertexId v0, VertexId v1, const Vec3& target);

// The penalty from records of its own: the faces around each vertex with a quick test of their
// turn (face_fans.h), which it brings to the mesh each contraction leaves without reading the
// mesh. Its answers are the walk's. Beside the filter worker that thread writes its fields at
// every contraction: they lie on cache lines of their own.
class alignas(64) FlipPenalty final : public ContractionFilter {
  public:
    FlipPenalty() : ContractionFilter("quality penalty", kFlipPenalty) {}

    void set_up(const Model& model, TaskPool* pool) override { fans_.build(model, pool); }
    void test_setup_candidates(const Model& model, const SetupCandidates& candidates, uint8_t* down,
                               TaskPool* pool) override;
    bool turns_down(const Model& model, const Candidate& candidate) const override;
    void after_contraction(VertexId v0, VertexId v1, const Vec3& target) override;
    void test_survivor(VertexId v0, const VertexId* ends, const Vec3* targets, size_t count,
                       uint8_t* down) override;
    void prefetch_record(VertexId v) const override { fans_.prefetch_fan(v); }
    void prefetch_leads(VertexId v) const override { fans_.prefetch_entries(v); }

    // Each fan holds its vertex's position, on the line the tests read with it; the engine may
    // read positions there. place() moves one ahead of after_contraction, which places it too.
    void place(VertexId v, const Vec3& p) { fans_.place(v, p); }
    const Vec3& position(VertexId v) const { return fans_.fan(v).position; }
    Model::PositionView positions() const { return fans_.positions(); }
    // The fan's record by a read, which a busy memory does not drop as it may drop a hint.
    void fetch_record(VertexId v) const { fans_.fetch_fan(v); }
    // Whether the records are those of the settled mesh (for tests of their upkeep).
    bool matches(const Model& model) const { return fans_.matches(model); }

  private:
    bool face_turns(const Model& model, FaceId f, VertexId moved, const Vec3& target) const;
    bool survivor_face_turns(FaceId f, const Vec3& target) const;
    bool entry_turns(const FanEntry& e, VertexId moved, const Vec3& target) const;
    void gather_survivor_faces(VertexId v0, VertexId v1);
    void update_fans(VertexId v0, VertexId v1);

    FaceFans fans_;
    // The faces around the survivor of the last contraction: their corners, which of them is
    // the survivor, their planes' normals, and where their fan entries go. The first
    // survivor_count_ of the first two lists hold them.
    std::vector<FanFace> survivor_faces_;
    size_t survivor_count_ = 0;
    std::vector<int> survivor_moved_;
    std::vector<Vec3> survivor_normals_;
    std::vector<FanLane> survivor_entries_at_;  // three to a face, one per corner
    std::vector<float> survivor_reaches_;
    // Faces holding both vertices of the last contraction, with their third corner.
    std::vector<std::pair<FaceId, VertexId>> collapsed_faces_;
};

}  // namespace trivane
