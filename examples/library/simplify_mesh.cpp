// Simplifies a mesh in memory with the installed library: a grid of bumps is made in arrays,
// reduced to a tenth of its triangles with the error measured, and the result is written to
// the file named on the command line (its extension picks the format), or only summarised.
//   simplify_mesh [OUTPUT]
#include <trivane/trivane.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    constexpr uint32_t n = 64;  // vertices along each side
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x)
            positions.insert(positions.end(),
                             {float(x), float(y), 2.0f * std::sin(x * 0.2f) * std::cos(y * 0.3f)});
    for (uint32_t y = 0; y + 1 < n; ++y)
        for (uint32_t x = 0; x + 1 < n; ++x) {
            const uint32_t v = y * n + x;
            indices.insert(indices.end(), {v, v + 1, v + n + 1, v, v + n + 1, v + n});
        }

    trivane::MeshView mesh;
    mesh.positions = positions;
    mesh.indices = indices;
    trivane::Options options;
    options.goal = trivane::Goal::keep_percent(10);
    options.report = true;
    try {
        const trivane::Result result = trivane::simplify(mesh, options);
        const trivane::ObjectSummary& o = result.summary.objects.at(0);
        std::printf("trivane %s: %lld -> %lld faces (%s)\n", trivane::version(),
                    static_cast<long long>(o.faces_before), static_cast<long long>(o.faces_after),
                    o.stop.c_str());
        if (o.error && o.error->measured)
            std::printf("hausdorff %.3g%% rms %.3g%% of the diagonal\n",
                        100 * o.error->hausdorff_relative, 100 * o.error->rms_relative);
        if (argc > 1) {
            trivane::Document::from_mesh(result.mesh.view()).save(argv[1]);
            std::printf("wrote %s\n", argv[1]);
        }
    } catch (const trivane::Error& e) {
        std::fprintf(stderr, "simplify_mesh: %s\n", e.what());
        return e.exit_status();
    }
    return 0;
}
