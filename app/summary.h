// What a batch call prints for each file (the text summary or its JSON), and the exit status
// that a run's outcome gives.
#pragma once

#include <cstdint>
#include <string>

#include "object_pass.h"
#include "run.h"
#include "surface_distance.h"

namespace trivane {

// Exit statuses of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitReadFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInternalCheck = 3;
inline constexpr int kExitWriteFailed = 4;
inline constexpr int kExitOutOfMemory = 5;

int exit_status(RunStatus status);

// "hausdorff 0.0123 (0.98% of the diagonal)": a distance measured for --max-deviation.
std::string deviation_text(const SurfaceDistance& d);

// "hausdorff 0.83% rms 0.061% of the diagonal", or "not measured (why)".
std::string error_text(const SurfaceDistance& d);
// The summary's lines for one figure, each after `lead`: "error: " and error_text, then one
// per attribute compared ("texture coordinates: rms 0.0031 max 0.052 (UV units)", or "lost
// (the result has none)"); `whole_file` for the figure of all objects together.
std::string error_lines(const SurfaceDistance& d, const std::string& lead, bool whole_file = false);
// {"hausdorff":…,"rms":…,"hausdorff_relative":…,"rms_relative":…}; nulls and a "reason"
// when there is no figure. With attributes compared, "attributes":{"texcoord_0":{"unit":"uv",
// "rms":…,"max":…,"lost":false},"normal":{…},"color_0":{…}} after them (for the whole file,
// `whole_file`, "objects" and "lost_in" in place of "lost").
std::string error_json(const SurfaceDistance& d, bool whole_file = false);

// The summary of a run that succeeded as one JSON object (for --json).
std::string report_json(const RunReport& report, uint64_t peak_memory_bytes);

// What standard output gets for one file: its summary (JSON or text), after a line naming it
// when the call has several; a file that failed gets a line only then.
std::string file_report(const RunReport& report, bool json, bool several);

}  // namespace trivane
