// The run driver: paths, read, object pass, write, file steps.
#include "run.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "large_blocks.h"
#include "mesh_formats.h"
#include "model_io.h"
#include "out_of_memory.h"
#include "platform.h"
#include "scene.h"

namespace trivane {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The writer's bytes go straight into the platform's output file.
class OutputSink final : public ByteSink {
  public:
    explicit OutputSink(platform::OutputFile& file) : file_(file) {}
    bool write(const void* data, size_t size) override { return file_.write(data, size); }

  private:
    platform::OutputFile& file_;
};

std::string too_long(const std::string& what, const std::string& path) {
    return what + " is longer than " + std::to_string(kMaxPathLength) + " characters (" +
           std::to_string(path.size()) + "): " + path.substr(0, 60) + "...";
}

// Writes the result to `*written`: the output itself, or a fresh name beside it that the caller
// puts in place once the run may touch files. On failure (running out of memory included)
// nothing of it is left behind and `reason` says why; the input is never touched here.
bool write_output(Scene& scene, const RunPaths& paths, MeshFormat format, TaskPool* pool,
                  std::string* written, std::string* reason) {
    if (platform::same_file(paths.input, paths.output)) {
        *reason = "the output " + paths.output + " is the model file itself";
        return false;
    }
    *written = paths.output;
    // The result of a run in place goes under the model's name with ".tmp"; a file of that name
    // may be the user's, and it is not Trivane's to replace.
    std::unique_ptr<platform::OutputFile> file =
        paths.output_via_temporary
            ? platform::create_temporary_output(paths.output, written, reason)
            : platform::create_output_file(paths.output, reason, /*replace_existing=*/false);
    if (!file) {
        if (!paths.output_via_temporary && platform::file_identity(paths.output))
            *reason = paths.output +
                      " already exists, where the result is written before it replaces the "
                      "model; move it away (it may be left from an interrupted run), or name "
                      "the result with --output";
        return false;
    }

    OutputSink sink(*file);
    std::string writer_error;
    bool ok = false;
    try {
        ok = write_mesh(scene, format, sink, &writer_error, pool);
    } catch (const std::bad_alloc&) {
        file.reset();
        platform::delete_file(*written);
        throw;
    }
    if (!ok) {
        *reason = !file->error().empty() ? file->error() : *written + ": " + writer_error;
    } else if (!file->close()) {
        ok = false;
        *reason = file->error();
    }
    file.reset();
    if (!ok) platform::delete_file(*written);
    return ok;
}

// What became of the input since it was read as `read`; empty while it is the same file, with
// the same size and time of its last change.
std::string change_since_read(const std::string& input,
                              const std::optional<platform::FileIdentity>& read) {
    const std::optional<platform::FileIdentity> now = platform::file_identity(input);
    if (!now) return input + " is gone";
    if (!read || now->device != read->device || now->file != read->file)
        return input + " was replaced by another file";
    if (*now != *read) return input + " was changed";
    return {};
}

// The vertices without a face in the objects the pass will simplify.
uint64_t unused_vertices(const Scene& scene, const SimplifyOptions& options) {
    uint64_t unused = 0;
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        if (!options.command_line_mode && !scene.objects[i].picked_by_host()) continue;
        const Model& m = scene.models[i];
        for (VertexId v = 0; v < m.vertex_slots(); ++v)
            unused += m.vertex_alive(v) && m.edge_uses(v).empty();
    }
    return unused;
}

RunReport fail(RunReport report, RunStatus status, std::string reason, void* owner) {
    report.status = status;
    report.reason = std::move(reason);
    const char* text = status == RunStatus::ReadFailed    ? kReadFailedMessage
                       : status == RunStatus::OutOfMemory ? kOutOfMemoryMessage
                                                          : kWriteFailedMessage;
    platform::show_error_message(owner, text, kMessageTitle, report.reason);
    return report;
}

// What ran out of memory, and why when that was known beforehand.
std::string out_of_memory(const std::string& doing, const std::bad_alloc& e) {
    const auto* known = dynamic_cast<const OutOfMemory*>(&e);
    return doing + (known != nullptr ? std::string(": ") + known->what() : std::string());
}

}  // namespace

std::string replace_suffix(const std::string& path, const std::string& suffix) {
    size_t name_start = 0;
    for (size_t i = path.size(); i > 0; --i) {
        if (is_separator(path[i - 1])) {
            name_start = i;
            break;
        }
    }
    // A name whose only dot is its first character (".hidden") has no suffix to replace: two
    // such names must not share one backup.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= name_start) return path + suffix;
    return path.substr(0, dot) + suffix;
}

std::string join_path(const std::string& folder, const std::string& name, char separator) {
    if (!folder.empty() && is_separator(folder.back())) return folder + name;
    return folder + separator + name;
}

RunPaths command_line_paths(const std::string& command_line) {
    RunPaths paths;
    paths.command_line_mode = true;
    paths.input = command_line;
    paths.output = replace_suffix(command_line, kOutputSuffix);
    paths.backup = replace_suffix(command_line, kBackupSuffix);
    paths.lock = replace_suffix(command_line, kLockSuffix);
    return paths;
}

RunPaths host_paths(const std::string& folder, char separator) {
    RunPaths paths;
    if (folder.empty()) return paths;
    paths.input = join_path(folder, kHostInputName, separator);
    paths.output = join_path(folder, kHostOutputName, separator);
    // The host takes whatever stands under "fhvin.lod": it must never see a partial file there,
    // not even after the process was killed while writing.
    paths.output_via_temporary = true;
    paths.lock = replace_suffix(paths.input, kLockSuffix);
    return paths;
}

std::string check_formats(const std::string& input, const std::string& output_path) {
    const MeshFormat in = detect_file_format(input);
    if (is_foreign_format(in) && output_path.empty())
        return input + ": " + format_name(in) +
               " files are never replaced in place; name the result with --output";
    if (!output_path.empty() && output_format_for(output_path, in) == MeshFormat::Unknown)
        return "cannot tell the format of " + output_path +
               " from its name: use .obj, .ply, .stl, .off or .fhv";
    return {};
}

std::string read_exchange_folder() {
    return platform::read_machine_setting(kExchangeKey, kExchangeValue);
}

RunReport run_simplification(SimplifyOptions& options, void* owner_window,
                             const RunControls& controls) {
    RunReport report;

    // Paths.
    if (!options.command_line.empty()) {
        options.command_line_mode = true;
        // Through a link, the model is the file it leads to: the result and the backup go
        // beside that file, and the link stays a link. With --output the input is only read.
        report.paths = command_line_paths(controls.output_path.empty()
                                              ? platform::link_target(options.command_line)
                                              : options.command_line);
    } else {
        const std::string folder = read_exchange_folder();
        if (folder.empty()) {
            return fail(std::move(report), RunStatus::ReadFailed,
                        "no exchange folder: value \"" + std::string(kExchangeValue) +
                            "\" under \"" + kExchangeKey + "\" is not set in " +
                            platform::machine_settings_location() +
                            "; a host run (no file named) needs the folder Formhaven names "
                            "there: to simplify a file, name it (trivane --batch FILE)",
                        owner_window);
        }
        if (folder.size() > kMaxPathLength) {
            return fail(std::move(report), RunStatus::ReadFailed,
                        too_long("the exchange folder", folder), owner_window);
        }
        report.paths = host_paths(folder, platform::path_separator());
    }
    RunPaths& paths = report.paths;
    if (!controls.output_path.empty()) {
        paths.output = controls.output_path;
        paths.backup.clear();
        paths.lock.clear();  // the input is only read
        paths.output_via_temporary = true;
    }
    if (paths.input.size() > kMaxPathLength) {
        return fail(std::move(report), RunStatus::ReadFailed, too_long("the path", paths.input),
                    owner_window);
    }
    for (const std::string* p : {&paths.output, &paths.backup, &paths.lock}) {
        if (p->size() > kMaxPathLength) {
            return fail(std::move(report), RunStatus::WriteFailed, too_long("the path", *p),
                        owner_window);
        }
    }

    // Formats: a foreign input is only ever read, and the output's name picks what is written
    // (or the input's format does, for a folder of results).
    std::string error;
    if (!controls.output_in_input_format) error = check_formats(paths.input, controls.output_path);
    if (!error.empty()) return fail(std::move(report), RunStatus::ReadFailed, error, owner_window);
    report.input_format = detect_file_format(paths.input);
    report.output_format = controls.output_in_input_format
                               ? report.input_format
                               : output_format_for(paths.output, report.input_format);

    // The lock, held until this function returns. Without one (a model that cannot be opened,
    // which the read reports below, or a file system without locks) the check before the file
    // steps is what keeps a changed input from being replaced.
    std::unique_ptr<platform::RunLock> lock;
    if (!paths.lock.empty()) {
        bool busy = false;
        lock = platform::take_run_lock(paths.input, paths.lock, &busy, &error);
        if (busy) {
            return fail(std::move(report), RunStatus::ReadFailed,
                        paths.input + " is being simplified by another run", owner_window);
        }
    }

    std::unique_ptr<TaskPool> own_pool;
    TaskPool* pool = controls.pool;
    if (pool == nullptr) {
        own_pool = std::make_unique<TaskPool>(controls.jobs > 0 ? controls.jobs
                                                                : TaskPool::hardware_threads());
        pool = own_pool.get();
    }
    std::optional<LargeBlockPrefault> prefault;
    if (own_pool) prefault.emplace(pool);

    // Read. The scene lives until this function returns, after a failure as well.
    const std::optional<platform::FileIdentity> read_identity =
        platform::file_identity(paths.input);
    Scene scene;
    auto start = std::chrono::steady_clock::now();
    bool read_ok = false;
    try {
        read_ok = read_mesh_file(paths.input, scene, &report.notes, &error, pool);
    } catch (const std::bad_alloc& e) {
        return fail(std::move(report), RunStatus::OutOfMemory,
                    out_of_memory("while reading " + paths.input, e), owner_window);
    }
    report.read_seconds = seconds_since(start);
    if (!read_ok) {
        return fail(std::move(report), RunStatus::ReadFailed, paths.input + ": " + error,
                    owner_window);
    }

    // The cleaning of every picked object drops the vertices that no face uses, so the file
    // written lacks them: worth a word, as the foreign readers give one for what they drop.
    if (const uint64_t unused = unused_vertices(scene, options); unused > 0)
        report.notes.push_back(std::to_string(unused) +
                               (unused == 1 ? " vertex that no face uses was dropped"
                                            : " vertices that no face uses were dropped"));

    // Simplify and write. The measurement's side of the input is made ready beside the pass.
    std::optional<ErrorMeasurement> measurement;
    start = std::chrono::steady_clock::now();
    try {
        if (controls.report_error) measurement.emplace(scene, options, pool);
        options.memory_budget = platform::memory_available_bytes();
        ObjectDoneFn object_done;
        if (measurement) {
            object_done = [&](size_t position, const ObjectStats& stats) {
                measurement->object_done(position, stats);
            };
        }
        report.objects = simplify_objects(scene, options, controls.progress,
                                          controls.progress_context, pool, object_done);
    } catch (const std::bad_alloc& e) {
        return fail(std::move(report), RunStatus::OutOfMemory,
                    out_of_memory("while simplifying " + paths.input, e), owner_window);
    }
    report.simplify_seconds = seconds_since(start);
    if (measurement) {
        report.error = measurement->finish(report.objects);
        measurement.reset();
    }

    start = std::chrono::steady_clock::now();
    std::string written;
    bool write_ok = false;
    try {
        write_ok = write_output(scene, paths, report.output_format, pool, &written, &error);
    } catch (const std::bad_alloc& e) {
        return fail(std::move(report), RunStatus::OutOfMemory,
                    out_of_memory("while writing " + paths.output, e), owner_window);
    }
    report.write_seconds = seconds_since(start);
    if (!write_ok) return fail(std::move(report), RunStatus::WriteFailed, error, owner_window);

    // File steps, only once the result is complete on disk, and only on the file that was read.
    if (!paths.lock.empty()) {
        if (const std::string change = change_since_read(paths.input, read_identity);
            !change.empty()) {
            return fail(
                std::move(report), RunStatus::WriteFailed,
                change + " while it was simplified; " +
                    (paths.command_line_mode ? "the model and its backup are left as they are"
                                             : "it is left as it is") +
                    ", and the result stays in " + written,
                owner_window);
        }
    }
    if (paths.output_via_temporary && !platform::replace_file(written, paths.output, &error)) {
        platform::delete_file(written);
        return fail(std::move(report), RunStatus::WriteFailed, error, owner_window);
    }
    if (!controls.output_path.empty()) return report;
    if (paths.command_line_mode) {
        if (!platform::replace_keeping_backup(paths.input, paths.output, paths.backup, &error)) {
            return fail(
                std::move(report), RunStatus::WriteFailed,
                error + " (the model is unchanged; the result stays in " + paths.output + ")",
                owner_window);
        }
    } else {
        // The host's export has been used up; "fhvin.lod" stays for the host to take.
        platform::delete_file(paths.input);
    }
    return report;
}

}  // namespace trivane
