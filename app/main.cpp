// The trivane program.
#include <cstdio>

#include "batch.h"

namespace {

// Without --batch the program's entry is the options dialog, which this build lacks.
int run_dialog(trivane::SimplifyOptions&) {
    std::fprintf(stderr,
                 "trivane: the options dialog is not available in this build; use --batch "
                 "(see --help)\n");
    return trivane::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    return trivane::command_line_main(argc, argv, run_dialog);
}
