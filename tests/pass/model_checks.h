// Runs the whole pass on a real model and checks the meshes and where each loop stopped.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_sinks.h"
#include "invariants.h"
#include "model_io.h"
#include "object_pass.h"
#include "test_meshes.h"

namespace trivane {

// TRIVANE_SHARED_DIR must be a string macro naming the directory that holds models/. The tests
// look for this path first and skip when it is absent, because simplify_and_check treats an
// unreadable model as a failure.
inline std::string model_path(const std::string& name) {
    return std::string(TRIVANE_SHARED_DIR) + "/models/" + name;
}

struct Setting {
    const char* name;
    PlacementPolicy policy;
    bool quality_and_area;
};

// BigCase::setting in the slow tests indexes this array, so inserting or reordering entries
// changes which setting those cases run; index 4, for example, is OptimalQualityArea.
inline const Setting kSettings[] = {
    {"Optimal", PlacementPolicy::Optimal, false},
    {"Endpoints", PlacementPolicy::Endpoints, false},
    {"EndOrMid", PlacementPolicy::EndOrMid, false},
    {"Line", PlacementPolicy::Line, false},
    {"OptimalQualityArea", PlacementPolicy::Optimal, true},
};

// Shares of the faces to remove, not to keep: 0.9f on 1000 faces aims at about 100.
inline const float kRemovals[] = {0.5f, 0.9f, 0.99f};

// Simplifies every object of the model and checks the meshes and where each loop stopped.
inline void simplify_and_check(const std::string& name, const Setting& setting, float removal) {
    Scene scene;
    std::string err;
    ASSERT_TRUE(read_model_file(model_path(name), scene, &err)) << name << ": " << err;
    SimplifyOptions o;
    o.command_line_mode = true;
    o.goal_is_count = false;
    o.removal_fraction = removal;
    o.placement_policy = setting.policy;
    o.preserve_mesh_quality = setting.quality_and_area;
    o.area_weighting = setting.quality_and_area;
    const std::vector<ObjectStats> stats = simplify_objects(scene, o);
    ASSERT_EQ(stats.size(), scene.object_count);
    for (const ObjectStats& s : stats) {
        const Model& m = scene.models[s.record_index];
        SCOPED_TRACE(name + " " + setting.name + " " + std::to_string(removal) + " object " +
                     std::to_string(s.record_index));
        ASSERT_EQ(first_breach(m), "");
        EXPECT_EQ(s.faces_after, m.valid_face_count);
        EXPECT_LE(s.faces_after, s.faces_before);
        EXPECT_GE(s.target, 0);
        switch (s.stop) {
            case StopReason::TargetReached:
                EXPECT_LE(s.faces_after, s.target);
                break;
            case StopReason::Tolerance:
            case StopReason::NoPairsLeft:
            case StopReason::NoLegalContraction:
                EXPECT_GT(s.faces_after, s.target);
                break;
            case StopReason::NotSimplified:
                ADD_FAILURE() << "object left unsimplified";
                break;
            case StopReason::DeviationBound:
                ADD_FAILURE() << "a goal run stopped at a deviation bound";
                break;
        }
    }
    // The result must be a file that reads back with the same live faces.
    testutil::MemorySink out;
    ASSERT_TRUE(write_model(scene, out, &err)) << name << ": " << err;
    Scene again;
    ASSERT_TRUE(read_model_bytes(out.bytes.data(), out.bytes.size(), again, &err))
        << name << ": " << err;
    for (uint32_t i = 0; i < scene.object_count; ++i)
        EXPECT_EQ(again.models[i].valid_face_count, scene.models[i].valid_face_count);
}

}  // namespace trivane
