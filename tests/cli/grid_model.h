// The small model files of the end-to-end tests, and what they hold after a run.
#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "model_io.h"

namespace trivane::testutil {

// An n-by-n patch of squares, two triangles each, on five bumpy levels, so that contractions
// cost something and every setting changes the result.
inline void add_grid(FhvObject& o, int n) {
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            o.vertex(static_cast<float>(x), static_cast<float>(y),
                     0.15f * static_cast<float>((x * 7 + y * 13) % 5 - 2));
        }
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            o.face(a, b, d).face(a, d, c);
        }
    }
}

// One object of 200 faces.
inline std::vector<uint8_t> grid_model(uint32_t flags = 2) {
    FhvBuilder b;
    add_grid(b.add_object(flags), 10);
    return b.bytes();
}

// A contraction removes one or two faces, so an object ends at its target or one below.
MATCHER_P(ReachedTarget, target, "") {
    return arg == target || arg == target - 1;
}

// Live faces per object of a model file, in record order; empty when it does not read.
inline std::vector<int32_t> faces_in(const std::filesystem::path& path) {
    Scene scene;
    std::string error;
    if (!read_model_file(path.string(), scene, &error)) {
        ADD_FAILURE() << path << ": " << error;
        return {};
    }
    std::vector<int32_t> faces;
    for (uint32_t i = 0; i < scene.object_count; ++i)
        faces.push_back(scene.models[i].valid_face_count);
    return faces;
}

}  // namespace trivane::testutil
