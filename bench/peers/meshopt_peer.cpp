// meshoptimizer's simplifier as the system packages it.
#include <meshoptimizer.h>

#include <chrono>
#include <string>

#include "peers.h"

namespace trivane::bench {

PeerResult meshopt_simplify_mesh(const SurfaceMesh& input, int64_t target) {
    PeerResult r;
    r.mesh.positions = input.positions;
    r.mesh.triangles.resize(input.triangles.size());
    const auto start = std::chrono::steady_clock::now();
    const size_t n =
        meshopt_simplify(r.mesh.triangles.data(), input.triangles.data(), input.triangles.size(),
                         input.positions.data(), input.vertex_count(), 3 * sizeof(float),
                         3 * static_cast<size_t>(target), 1e9f, 0, nullptr);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.mesh.triangles.resize(n);
    return r;
}

std::string meshopt_version() {
    return std::to_string(MESHOPTIMIZER_VERSION / 1000) + "." +
           std::to_string(MESHOPTIMIZER_VERSION / 10 % 100);
}

}  // namespace trivane::bench
