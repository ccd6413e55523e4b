// The Windows build has no spatial library: --report is refused at once as unavailable, before
// any file is read, and the measurement says why it measured nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch.h"
#include "surface_distance.h"

namespace trivane {
namespace {

int no_dialog(SimplifyOptions&) {
    ADD_FAILURE() << "the dialog must not open";
    return 0;
}

TEST(Win32Report, IsRefusedAsNotAvailable) {
    ASSERT_FALSE(surface_distance_available());
    std::vector<std::string> args = {"trivane", "--batch", "--report", "C:\\no\\such\\model.fhv"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    EXPECT_EQ(command_line_main(static_cast<int>(argv.size()), argv.data(), no_dialog), kExitUsage);

    const SurfaceMesh square{{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, 0, 2, 3}};
    const DistanceReport r = measure_surface_distances({square}, {square});
    EXPECT_FALSE(r.pairs[0].measured);
    EXPECT_EQ(r.pairs[0].reason, kSurfaceDistanceUnavailable);
    EXPECT_EQ(r.whole.reason, kSurfaceDistanceUnavailable);
}

}  // namespace
}  // namespace trivane
