// libFuzzer target: meshes made up from the input bytes (see check_generated_mesh), so that
// mutations change topology: repeated and reversed faces, shared edges and vertices, degenerate
// and coincident corners. Each goes through read, simplify, write and read back.
#include <cstdio>
#include <cstdlib>

#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = trivane::fuzz::check_generated_mesh(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "check failed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
