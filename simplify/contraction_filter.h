// Checks of candidate contractions apart from their cost.
//
// A filter answers for a candidate contraction and its target: it passes it or turns it down.
// A candidate turned down is charged the filter's charge on top of its cost: a finite charge
// (the quality penalty's) keeps it possible when every other contraction is dearer, an infinite
// one refuses it (its cost never falls below the error tolerance). The engine adds the charges
// of its filters in their order.
//
// After setup a filter reads nothing of the mesh: it keeps records of its own and brings them
// up to date after each contraction, so that it may run while the mesh's repair is under way,
// on the engine's thread or on a thread of its own (see schedule.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "AdjPrims.h"

namespace trivane {

// A candidate contraction: v1 merged into v0 at the target.
struct alignas(32) Candidate {
    Vec3 target;
    VertexId v0;
    VertexId v1;
};

// The pair list of every vertex slot, in place in the engine's records.
class PairLists {
  public:
    PairLists() = default;
    PairLists(const IdList<8>* first, size_t stride)
        : first_(reinterpret_cast<const char*>(first)), stride_(stride) {}
    const IdList<8>& operator[](VertexId v) const {
        return *reinterpret_cast<const IdList<8>*>(first_ + static_cast<size_t>(v) * stride_);
    }

  private:
    const char* first_ = nullptr;
    size_t stride_ = 0;
};

// The candidates of setup: pair p joins by_pair[p].v0 to by_pair[p].v1, for p below count; each
// vertex's pairs are listed by `pairs_of` (where pairs from count on may stand too).
struct SetupCandidates {
    const Candidate* by_pair = nullptr;
    int32_t count = 0;
    PairLists pairs_of;
};

class ContractionFilter {
  public:
    ContractionFilter(const char* name, double charge) : name_(name), charge_(charge) {}
    virtual ~ContractionFilter() = default;
    ContractionFilter(const ContractionFilter&) = delete;
    ContractionFilter& operator=(const ContractionFilter&) = delete;

    const char* name() const { return name_; }
    double charge() const { return charge_; }

    // Its records of the model as it stands, before any pair has a target.
    virtual void set_up(const Model& model, TaskPool* pool) = 0;
    // Its verdicts on the candidates of setup: down[p] (which comes zeroed) is set to 1 when it
    // turns pair p down.
    virtual void test_setup_candidates(const Model& model, const SetupCandidates& candidates,
                                       uint8_t* down, TaskPool* pool) = 0;
    // Whether it turns the candidate down, on the mesh as it stands (setup done, and no
    // contraction since the mesh was last settled).
    virtual bool turns_down(const Model& model, const Candidate& candidate) const = 0;
    // Its records brought to the mesh that the contraction of v1 into v0 at the target leaves.
    virtual void after_contraction(VertexId v0, VertexId v1, const Vec3& target) = 0;
    // Its verdicts on the survivor's candidates after that contraction: v0 to ends[n] at
    // targets[n], down[n] 1 when turned down.
    virtual void test_survivor(VertexId v0, const VertexId* ends, const Vec3* targets, size_t count,
                               uint8_t* down) = 0;

    // Hints of what the calls above will read for vertex v: its record, or what the record
    // leads to. They change nothing; a filter without records need not give them.
    virtual void prefetch_record(VertexId /*v*/) const {}
    virtual void prefetch_leads(VertexId /*v*/) const {}

  private:
    const char* name_;
    double charge_;
};

// The filters of one engine, in the order their charges are added.
using Filters = std::vector<ContractionFilter*>;

// A cost with a filter's charge added when it turned the candidate down: the one sum of a
// charge, in the order every evaluation makes it.
inline double charged(double cost, bool down, double charge) {
    return (down ? charge : 0.0) + cost;
}

// Runs every filter on the survivor's candidates: filter i's verdicts go to down[i * count + n].
inline void test_survivor_candidates(const Filters& filters, VertexId v0, const VertexId* ends,
                                     const Vec3* targets, size_t count, uint8_t* down) {
    for (size_t i = 0; i < filters.size(); ++i)
        filters[i]->test_survivor(v0, ends, targets, count, down + i * count);
}

// The filters' charges added to the costs of their candidates, filter by filter, from verdicts
// laid out as test_survivor_candidates lays them out.
inline void add_charges(const Filters& filters, const uint8_t* down, size_t count, double* costs) {
    for (size_t i = 0; i < filters.size(); ++i) {
        const double charge = filters[i]->charge();
        const uint8_t* d = down + i * count;
        for (size_t n = 0; n < count; ++n) costs[n] = charged(costs[n], d[n] != 0, charge);
    }
}

}  // namespace trivane
