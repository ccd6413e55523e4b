// libFuzzer target: the OBJ, PLY, STL, OFF, glTF and GLB readers on arbitrary bytes, the first
// of which picks the format, and the writers on what they read.
#include <cstdio>
#include <cstdlib>

#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = trivane::fuzz::check_foreign_reader(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "check failed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
