// The program's command line: batch runs without a window, and the hand-over to the dialog.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "run.h"

namespace trivane {

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitReadFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInternalCheck = 3;
inline constexpr int kExitWriteFailed = 4;
inline constexpr int kExitOutOfMemory = 5;

// The interactive start: shows the options dialog with `options` (command_line set from the
// command line) and returns the process's exit status.
using DialogEntry = int (*)(SimplifyOptions& options);

// Parses the command line; with --batch runs at once, otherwise hands over to `dialog`.
int command_line_main(int argc, char** argv, DialogEntry dialog);

// The batch summary as one JSON object (for --json).
std::string report_json(const RunReport& report, uint64_t peak_memory_bytes);

}  // namespace trivane
