// The large real models: every setting and level in the release build, one each when
// instrumented.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "model_checks.h"

namespace trivane {
namespace {

struct BigCase {
    const char* model;
    int setting;  // index into kSettings
    float removal;
};

void PrintTo(const BigCase& c, std::ostream* os) {
    *os << c.model << " " << kSettings[c.setting].name << " " << c.removal;
}

class BigModels : public testing::TestWithParam<BigCase> {};

TEST_P(BigModels, Simplify) {
    const BigCase& c = GetParam();
    if (!std::filesystem::exists(model_path(c.model)))
        GTEST_SKIP() << "shared model " << c.model << " not present";
#if defined(__SANITIZE_ADDRESS__)
    // Instrumented builds take one setting per model; the release build takes them all.
    simplify_and_check(c.model, kSettings[c.setting], c.removal);
#else
    for (const Setting& setting : kSettings)
        for (float removal : kRemovals) simplify_and_check(c.model, setting, removal);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Models, BigModels,
    testing::Values(BigCase{"rocker-arm.fhv", 3, 0.9f}, BigCase{"beast.fhv", 4, 0.9f},
                    BigCase{"bunny-69k.fhv", 0, 0.99f}, BigCase{"horse.fhv", 2, 0.5f},
                    BigCase{"nefertiti-100k.fhv", 1, 0.99f}, BigCase{"ogre.fhv", 4, 0.99f},
                    BigCase{"igea.fhv", 3, 0.99f}, BigCase{"f18.fhv", 0, 0.9f},
                    BigCase{"armadillo.fhv", 0, 0.99f}, BigCase{"scene-1m.fhv", 0, 0.99f}),
    [](const testing::TestParamInfo<BigCase>& info) {
        std::string n = info.param.model;
        n = n.substr(0, n.find('.'));
        for (char& ch : n) {
            if (ch == '-') ch = '_';
        }
        return n;
    });

}  // namespace
}  // namespace trivane
