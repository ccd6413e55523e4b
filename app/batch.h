// The program's command line: batch runs without a window, and the hand-over to the dialog.
#pragma once

#include "command_line.h"
#include "options.h"
#include "summary.h"

namespace trivane {

// The interactive start: shows the options dialog with `options` (command_line set from the
// command line) and returns the process's exit status.
using DialogEntry = int (*)(SimplifyOptions& options);

// Parses the command line; with --batch runs at once, otherwise hands over to `dialog`.
int command_line_main(int argc, char** argv, DialogEntry dialog);

// Runs the files of a batch call (the host run when it names none), each as if it were alone,
// on one set of threads; prints their summaries in argument order and returns the call's exit
// status: that of the first file that failed, or the summary's loss.
int run_batch(const BatchCall& call);

}  // namespace trivane
