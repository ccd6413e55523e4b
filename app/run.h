// One run of the program: which files to read and write, the read, the object pass, the write,
// and the replacement of files afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "document_run.h"
#include "mesh_formats.h"
#include "options.h"
#include "result_file.h"

namespace trivane {

inline constexpr const char* kExchangeKey = "Software\\Brindlemark\\Formhaven\\path";
inline constexpr const char* kExchangeValue = "temp";
inline constexpr const char* kHostInputName = "fhvout.tmp";
inline constexpr const char* kHostOutputName = "fhvin.lod";
inline constexpr const char* kOutputSuffix = ".tmp";
inline constexpr const char* kBackupSuffix = ".bak";
// The lock file beside a model, on systems that need one (see RunPaths::lock).
inline constexpr const char* kLockSuffix = ".lck";
inline constexpr const char* kReadFailedMessage = "Can't read modelfile!!";
inline constexpr const char* kWriteFailedMessage = "Can't write modelfile!!";
inline constexpr const char* kOutOfMemoryMessage = "Out of memory!!";
inline constexpr const char* kMessageTitle = "Trivane";
// Windows path buffers hold 259 characters and the terminating zero; longer paths are refused.
inline constexpr size_t kMaxPathLength = 259;

// `path` with the suffix of its file name (from the name's last '.') replaced by `suffix`, or
// with `suffix` appended when the name has no '.'. Folder names are never touched: both '/'
// and '\' end a folder name.
std::string replace_suffix(const std::string& path, const std::string& suffix);

// `folder` and `name` joined by `separator`, unless the folder already ends in '/' or '\'.
std::string join_path(const std::string& folder, const std::string& name, char separator);

struct RunPaths {
    bool command_line_mode = false;
    std::string input;
    std::string output;
    std::string backup;                 // command-line runs only: the previous version goes here
    bool output_via_temporary = false;  // written under a fresh name, then renamed into place
    // Runs that replace or delete their input hold a lock on it from start to end (see
    // platform::take_run_lock); where the system needs a lock file for that, this is its name,
    // made by the rule that names the output and the backup. Empty when the input is only read.
    std::string lock;
};

// A command-line run: the model is simplified in place, the previous version kept as backup.
RunPaths command_line_paths(const std::string& command_line);
// A host run on the exchange folder; an empty folder leaves the input empty (the read fails).
RunPaths host_paths(const std::string& folder, char separator);

// The exchange folder the host names in the machine settings; empty when not set.
std::string read_exchange_folder();

enum class RunStatus { Succeeded, ReadFailed, WriteFailed, OutOfMemory };

// One level of a run with levels of detail: where it went, its objects and their measured error.
struct LevelReport {
    std::string output;
    std::vector<ObjectStats> objects;
    ErrorReport error;  // with RunControls::report_error
};

struct RunReport {
    RunStatus status = RunStatus::Succeeded;
    std::string reason;  // after a failure: the file and what is wrong with it
    RunPaths paths;
    MeshFormat input_format = MeshFormat::Model;
    MeshFormat output_format = MeshFormat::Model;
    SimplifyMethod method = SimplifyMethod::Classic;  // the one that ran
    // What the reader of a foreign file dropped or changed, one line per kind, for the user.
    std::vector<std::string> notes;
    std::vector<ObjectStats> objects;
    // Names of the objects by record index, where the format has them (glTF: mesh and
    // primitive); empty otherwise.
    std::vector<std::string> object_names;
    double read_seconds = 0.0;
    double simplify_seconds = 0.0;
    double write_seconds = 0.0;
    ErrorReport error;  // with RunControls::report_error
    // A run with levels of detail: each level, smallest last (`objects` and `error` are then
    // the last level's).
    std::vector<LevelReport> levels;
};

// What a front end can add to a run; the dialog leaves everything at its default.
struct RunControls {
    // Non-empty: the result goes there (replaced in one step) and no other file is touched.
    std::string output_path;
    ProgressFn progress = nullptr;
    void* progress_context = nullptr;
    // Threads for the run: 0 takes the machine's hardware threads, 1 runs everything on the
    // calling thread. The written file is the same for every value.
    int jobs = 0;
    // When set, the run uses these threads (shared with other runs) and `jobs` is not read.
    TaskPool* pool = nullptr;
    // With `output_path`: the result is written in the input's own format, whatever the
    // output's name (a folder of results under the inputs' names).
    bool output_in_input_format = false;
    // Measure each simplified object against the object as read (see error_report.h).
    bool report_error = false;
    // Shared by the runs of one call (see FilesBeside); none for a run alone.
    FilesBeside* files_beside = nullptr;
    // With SimplifyOptions::levels: where each level goes, in the input's format (each written
    // under a fresh name, and all of them put in place once the last is complete); the input
    // is only read. output_path is then not used.
    std::vector<std::string> level_outputs;
};

// The name of level `level` (1 for the first) of a chain of levels of detail of `input`: its
// file name with ".lod<level>" before its suffix ("ship.fhv": "ship.lod1.fhv"), in `folder`
// when one is given, else beside the input.
std::string level_path(const std::string& input, size_t level, const std::string& folder);

// The check that a front end makes before a run: a foreign file (OBJ, PLY, STL, OFF) is never
// replaced in place, so it needs an output path, and an output path must name a format the
// program writes. Empty when the run may go ahead, otherwise the reason.
std::string check_formats(const std::string& input, const std::string& output_path);

// The whole run. `owner_window` owns the error message. Nothing is moved or deleted unless the
// result was written completely; on a failure the user is told, and the report says why.
// A run that replaces or deletes its input refuses at once while another run holds its lock
// (a read failure: nothing changed), and leaves every file as it is when the input is no longer
// the file it read by the time the result is complete (a write failure: the result stays under
// its temporary name).
RunReport run_simplification(SimplifyOptions& options, void* owner_window,
                             const RunControls& controls = RunControls());

}  // namespace trivane
