// The object pass of the faithful method: every picked object cleaned as the classic pass
// cleans it, given its share of the goal, simplified by the faithful method and put back into
// its Model.
#pragma once

#include <cstdint>
#include <vector>

#include "object_pass.h"

namespace trivane {

std::vector<ObjectStats> simplify_objects_faithful(Scene& scene, SimplifyOptions& options,
                                                   ProgressFn progress, void* progress_context,
                                                   TaskPool* pool, const ObjectDoneFn& object_done);

// A count goal of `goal` faces shared among objects of these face counts: each gets its share
// in proportion to its size, the fractions going to the largest remainders (the lower position
// first among equals), so that the shares add up to the goal; while the goal allows it, every
// object with faces keeps at least one. A goal at or above the total keeps every face.
std::vector<int64_t> share_count_goal(const std::vector<int64_t>& faces, int64_t goal);

}  // namespace trivane
