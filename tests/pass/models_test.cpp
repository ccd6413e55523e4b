// The whole pass on the real models beside the repository, when they are there. The small
// models go through every setting and level here; the large ones (slow/) through one each.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model_checks.h"
#include "model_io.h"
#include "object_pass.h"

namespace trivane {
namespace {

class SmallModels : public testing::TestWithParam<const char*> {};

TEST_P(SmallModels, EverySettingAndLevel) {
    if (!std::filesystem::exists(model_path(GetParam())))
        GTEST_SKIP() << "shared model " << GetParam() << " not present";
    for (const Setting& setting : kSettings)
        for (float removal : kRemovals) simplify_and_check(GetParam(), setting, removal);
}

INSTANTIATE_TEST_SUITE_P(Models, SmallModels,
                         testing::Values("beetle.fhv", "cow.fhv", "teapot.fhv", "fandisk.fhv",
                                         "human.fhv"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

}  // namespace
}  // namespace trivane
