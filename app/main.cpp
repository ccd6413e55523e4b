// The trivane program: with --batch a run without a window, otherwise the options dialog.
#include <cstdio>
#include <optional>
#include <string>

#include "batch.h"
#include "dialog_logic.h"
#include "large_blocks.h"
#include "platform.h"
#include "run.h"

namespace {

// The interactive start: the options dialog; OK runs with its settings.
int show_options_dialog(trivane::SimplifyOptions& options) {
    // Windows hands over the command line as one text, which is the model's path (a path with
    // blanks comes in quotes); elsewhere the path is the argument already parsed.
    if (const std::optional<std::string> text = trivane::platform::system_command_line()) {
        options.command_line = *text;
    }
    options.command_line = trivane::command_line_path(options.command_line);

    trivane::OptionsDialog dialog{&options, [](trivane::SimplifyOptions& o, void* owner) {
                                      trivane::run_simplification(o, owner);
                                  }};
    std::string error;
    const int status = trivane::platform::run_dialog(
        trivane::options_dialog_template(), trivane::options_dialog_procedure, &dialog, &error);
    if (status < 0) {
        std::fprintf(stderr, "trivane: %s\n", error.c_str());
        return trivane::kExitUsage;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    trivane::platform::prepare_process();
    trivane::set_large_block_advice(trivane::platform::advise_large_pages);
    return trivane::command_line_main(argc, argv, show_options_dialog);
}
