// The run driver: paths, read, object pass, write, file steps.
#include "run.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "large_blocks.h"
#include "mesh_formats.h"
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

std::string too_long(const std::string& what, const std::string& path) {
    return what + " is longer than " + std::to_string(kMaxPathLength) + " characters (" +
           std::to_string(path.size()) + "): " + path.substr(0, 60) + "...";
}

// Writes the result to `*written`: the output itself, or a fresh name beside it that the caller
// puts in place once the run may touch files (see write_result); the input is never touched
// here. The result of a run in place goes under the model's name with ".tmp"; a file of that
// name may be the user's, and it is not Trivane's to replace.
bool write_output(Scene& scene, const RunPaths& paths, MeshFormat format, TaskPool* pool,
                  FilesBeside* shared, std::string* written, PendingFiles* side_files,
                  std::vector<std::string>* notes, std::string* reason) {
    if (platform::same_file(paths.input, paths.output)) {
        *reason = "the output " + paths.output + " is the model file itself";
        return false;
    }
    if (!paths.output_via_temporary && platform::file_identity(paths.output)) {
        *reason = paths.output +
                  " already exists, where the result is written before it replaces the "
                  "model; move it away (it may be left from an interrupted run), or name "
                  "the result with --output";
        return false;
    }
    return write_result(scene, paths.output, paths.output_via_temporary, format, pool, shared,
                        written, side_files, notes, reason);
}

// A result's bytes made in memory, so that writing them to disk can go on beside more work on
// the Scene.
class MemoryBytes final : public ByteSink {
  public:
    bool write(const void* data, size_t size) override {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
        return true;
    }
    std::vector<uint8_t> bytes;
};

// Writes `bytes`, and the files that go beside them, under fresh names beside `output`, as
// write_output does: *written and *side_files name them; on failure nothing is left behind.
bool write_bytes_output(const std::vector<uint8_t>& bytes, const std::vector<SideFile>& beside,
                        const std::string& output, FilesBeside* shared, std::string* written,
                        PendingFiles* side_files, std::string* reason) {
    std::unique_ptr<platform::OutputFile> file =
        platform::create_temporary_output(output, written, reason);
    if (!file) return false;
    bool ok = file->write(bytes.data(), bytes.size()) && file->close();
    if (!ok) *reason = file->error();
    file.reset();
    if (ok) ok = write_side_files(output, beside, shared, side_files, reason);
    if (!ok) {
        platform::delete_file(*written);
        for (const auto& [temporary, final_name] : *side_files) platform::delete_file(temporary);
        side_files->clear();
    }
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

std::string level_path(const std::string& input, size_t level, const std::string& folder) {
    const std::string name = file_name_of(input);
    const std::string tag = ".lod" + std::to_string(level);
    // As for the backup's name, a name whose only dot is its first character has no suffix.
    const size_t dot = name.rfind('.');
    const std::string leveled = dot == std::string::npos || dot == 0
                                    ? name + tag
                                    : name.substr(0, dot) + tag + name.substr(dot);
    if (!folder.empty()) return join_path(folder, leveled, platform::path_separator());
    return input.substr(0, input.size() - name.size()) + leveled;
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
               " from its name: use .obj, .ply, .stl, .off, .gltf, .glb or .fhv";
    return {};
}

std::string read_exchange_folder() {
    return platform::read_machine_setting(kExchangeKey, kExchangeValue);
}

namespace {

// The steps of one run, in their order. Each returns false once the run has failed: the
// report then says why, and the user has been told. What a step holds (the lock, the threads,
// the scene) lives until the run is over.
class Run {
  public:
    Run(SimplifyOptions& options, void* owner_window, const RunControls& controls)
        : options_(options), owner_(owner_window), controls_(controls) {}

    RunReport& report() { return report_; }

    // Which file is read and which written: the model in place, the host's exchange files, or
    // the output the front end names.
    bool choose_paths() {
        if (!options_.command_line.empty()) {
            options_.command_line_mode = true;
            // Through a link, the model is the file it leads to: the result and the backup go
            // beside that file, and the link stays a link. With --output the input is only read.
            report_.paths = command_line_paths(controls_.output_path.empty()
                                                   ? platform::link_target(options_.command_line)
                                                   : options_.command_line);
        } else {
            const std::string folder = read_exchange_folder();
            if (folder.empty()) {
                return fail(RunStatus::ReadFailed,
                            "no exchange folder: value \"" + std::string(kExchangeValue) +
                                "\" under \"" + kExchangeKey + "\" is not set in " +
                                platform::machine_settings_location() +
                                "; a host run (no file named) needs the folder Formhaven names "
                                "there: to simplify a file, name it (trivane --batch FILE)");
            }
            if (folder.size() > kMaxPathLength)
                return fail(RunStatus::ReadFailed, too_long("the exchange folder", folder));
            report_.paths = host_paths(folder, platform::path_separator());
        }
        RunPaths& paths = report_.paths;
        if (levels()) {
            // New files beside the input (or in a folder); the input is only read.
            if (controls_.level_outputs.size() != options_.levels.size() ||
                options_.command_line.empty())
                return fail(RunStatus::ReadFailed,
                            "levels of detail need a file to read and a name for each level");
            paths.input = options_.command_line;
            paths.output = controls_.level_outputs.front();
            paths.backup.clear();
            paths.lock.clear();
            paths.output_via_temporary = true;
            for (const std::string& level : controls_.level_outputs) {
                if (level.size() > kMaxPathLength)
                    return fail(RunStatus::WriteFailed, too_long("the path", level));
            }
        } else if (!controls_.output_path.empty()) {
            paths.output = controls_.output_path;
            paths.backup.clear();
            paths.lock.clear();  // the input is only read
            paths.output_via_temporary = true;
        }
        if (paths.input.size() > kMaxPathLength)
            return fail(RunStatus::ReadFailed, too_long("the path", paths.input));
        for (const std::string* p : {&paths.output, &paths.backup, &paths.lock}) {
            if (p->size() > kMaxPathLength)
                return fail(RunStatus::WriteFailed, too_long("the path", *p));
        }
        return true;
    }

    // A foreign input is only ever read, and the output's name picks what is written (or the
    // input's format does, for a folder of results).
    bool choose_formats() {
        const RunPaths& paths = report_.paths;
        if (!controls_.output_in_input_format && !levels()) {
            if (std::string error = check_formats(paths.input, controls_.output_path);
                !error.empty())
                return fail(RunStatus::ReadFailed, std::move(error));
        }
        report_.input_format = detect_file_format(paths.input);
        options_.method = resolved_method(options_.method, report_.input_format);
        report_.method = options_.method;
        report_.output_format = controls_.output_in_input_format || levels()
                                    ? report_.input_format
                                    : output_format_for(paths.output, report_.input_format);
        return true;
    }

    // The lock, held until the run is over. Without one (a model that cannot be opened, which
    // the read reports, or a file system without locks) the check before the file steps is
    // what keeps a changed input from being replaced.
    bool take_lock() {
        const RunPaths& paths = report_.paths;
        if (paths.lock.empty()) return true;
        bool busy = false;
        std::string error;
        lock_ = platform::take_run_lock(paths.input, paths.lock, &busy, &error);
        if (busy)
            return fail(RunStatus::ReadFailed, paths.input + " is being simplified by another run");
        return true;
    }

    // The run's threads: the front end's, or its own.
    void take_threads() {
        pool_ = controls_.pool;
        if (pool_ != nullptr) return;
        own_pool_ = std::make_unique<TaskPool>(controls_.jobs > 0 ? controls_.jobs
                                                                  : TaskPool::hardware_threads());
        pool_ = own_pool_.get();
        prefault_.emplace(pool_);
    }

    bool read() {
        const std::string& input = report_.paths.input;
        read_identity_ = platform::file_identity(input);
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        bool ok = false;
        try {
            ok = load_document(input, scene_, nullptr, &report_.notes, &error, pool_);
        } catch (const std::bad_alloc& e) {
            return fail(RunStatus::OutOfMemory, out_of_memory("while reading " + input, e));
        }
        report_.read_seconds = seconds_since(start);
        if (!ok) return fail(RunStatus::ReadFailed, std::move(error));
        return true;
    }

    // The pass; with levels of detail each level is written as soon as every object has
    // reached it.
    bool simplify() {
        const auto start = std::chrono::steady_clock::now();
        bool written = true;
        PassControls pass;
        pass.pool = pool_;
        pass.progress = controls_.progress;
        pass.progress_context = controls_.progress_context;
        pass.report_error = controls_.report_error;
        if (levels()) {
            pass.level_reached = [&](size_t level, const LevelOutcome& reached) {
                written = finish_level(level, reached);
                return written;
            };
        }
        PassOutcome outcome;
        try {
            outcome = simplify_document(scene_, options_, pass, &report_.notes);
        } catch (const std::bad_alloc& e) {
            wait_for_level_writes();
            remove_levels();
            return fail(RunStatus::OutOfMemory,
                        out_of_memory("while simplifying " + report_.paths.input, e));
        }
        // The levels' writes were counted apart.
        report_.simplify_seconds = seconds_since(start) - report_.write_seconds;
        report_.objects = std::move(outcome.objects);
        report_.error = std::move(outcome.error);
        report_.object_names = scene_.object_names;
        if (levels()) {
            if (!written) {
                wait_for_level_writes();
                remove_levels();
                return false;
            }
            return finish_level_writes();
        }
        return true;
    }

    bool write() {
        if (levels()) return true;  // each level was written as the pass reached it
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        bool ok = false;
        try {
            ok = write_output(scene_, report_.paths, report_.output_format, pool_,
                              controls_.files_beside, &written_, &side_files_, &report_.notes,
                              &error);
        } catch (const std::bad_alloc& e) {
            return fail(RunStatus::OutOfMemory,
                        out_of_memory("while writing " + report_.paths.output, e));
        }
        report_.write_seconds = seconds_since(start);
        if (!ok) return fail(RunStatus::WriteFailed, std::move(error));
        return true;
    }

    // The file steps, only once the result is complete on disk, and only on the file that was
    // read.
    bool put_in_place() {
        if (levels()) return put_levels_in_place();
        const RunPaths& paths = report_.paths;
        if (!paths.lock.empty()) {
            if (const std::string change = change_since_read(paths.input, read_identity_);
                !change.empty()) {
                return fail(
                    RunStatus::WriteFailed,
                    change + " while it was simplified; " +
                        (paths.command_line_mode ? "the model and its backup are left as they are"
                                                 : "it is left as it is") +
                        ", and the result stays in " + written_);
            }
        }
        std::string error;
        if (!place_result(side_files_, written_, paths.output, paths.output_via_temporary, &error))
            return fail(RunStatus::WriteFailed, std::move(error));
        if (!controls_.output_path.empty()) return true;
        if (paths.command_line_mode) {
            if (!platform::replace_keeping_backup(paths.input, paths.output, paths.backup,
                                                  &error)) {
                return fail(
                    RunStatus::WriteFailed,
                    error + " (the model is unchanged; the result stays in " + paths.output + ")");
            }
        } else {
            // The host's export has been used up; "fhvin.lod" stays for the host to take.
            platform::delete_file(paths.input);
        }
        return true;
    }

  private:
    bool levels() const { return !options_.levels.empty(); }

    // A level reached by every object (its attributes settled, its error measured): its file,
    // written under a fresh name beside its final one. False, with the run failed, when it
    // cannot be.
    bool finish_level(size_t level, const LevelOutcome& reached) {
        LevelReport& r = report_.levels.emplace_back();
        r.output = controls_.level_outputs[level];
        r.objects = reached.objects;
        r.error = reached.error;
        // The bytes are made here, between the contractions; their writing goes on beside the
        // next level's.
        const auto start = std::chrono::steady_clock::now();
        if (platform::same_file(report_.paths.input, r.output))
            return fail(RunStatus::WriteFailed,
                        "the output " + r.output + " is the model file itself");
        auto job = std::make_unique<LevelWrite>();
        job->output = r.output;
        std::string writer_error;
        bool ok = false;
        try {
            MemoryBytes sink;
            WriteTarget target{r.output, &job->beside, &report_.notes};
            ok = write_mesh(scene_, report_.output_format, sink, &writer_error, pool_, &target);
            job->bytes = std::move(sink.bytes);
        } catch (const std::bad_alloc& e) {
            return fail(RunStatus::OutOfMemory, out_of_memory("while writing " + r.output, e));
        }
        report_.write_seconds += seconds_since(start);
        if (!ok) return fail(RunStatus::WriteFailed, r.output + ": " + writer_error);
        if (!level_writes_group_) level_writes_group_ = std::make_unique<TaskGroup>(pool_);
        LevelWrite* w = level_writes_.emplace_back(std::move(job)).get();
        FilesBeside* shared = controls_.files_beside;
        level_writes_group_->run([w, shared] {
            try {
                w->ok = write_bytes_output(w->bytes, w->beside, w->output, shared, &w->written,
                                           &w->side_files, &w->error);
            } catch (const std::bad_alloc&) {
                w->error = "out of memory while writing " + w->output;
            }
            w->bytes = {};
            w->beside = {};
        });
        return true;
    }

    // Waits for the levels' files; their names (temporary and final) then go to the lists
    // that put them in place. False, with the run failed and none of them left, when one
    // could not be written.
    bool finish_level_writes() {
        const std::string error = wait_for_level_writes();
        if (error.empty()) return true;
        remove_levels();
        return fail(RunStatus::WriteFailed, error);
    }

    // The same without failing the run: what the first write that failed says, or nothing.
    std::string wait_for_level_writes() {
        if (!level_writes_group_) return {};
        const auto start = std::chrono::steady_clock::now();
        level_writes_group_->wait();
        report_.write_seconds += seconds_since(start);
        std::string error;
        for (const std::unique_ptr<LevelWrite>& w : level_writes_) {
            if (!w->ok && error.empty()) error = w->error;
            if (!w->ok) continue;
            levels_written_.emplace_back(w->written, w->output);
            side_files_.insert(side_files_.end(), w->side_files.begin(), w->side_files.end());
        }
        level_writes_.clear();
        return error;
    }

    // The levels' files not yet in place, and the files beside them, removed.
    void remove_levels() {
        for (const auto& [temporary, final_name] : side_files_) platform::delete_file(temporary);
        for (const auto& [temporary, final_name] : levels_written_)
            platform::delete_file(temporary);
        side_files_.clear();
        levels_written_.clear();
    }

    // Every level complete on disk: the files beside them first, then each level, in order.
    bool put_levels_in_place() {
        std::string error;
        while (!side_files_.empty() || !levels_written_.empty()) {
            auto& list = !side_files_.empty() ? side_files_ : levels_written_;
            if (!platform::replace_file(list.front().first, list.front().second, &error)) {
                remove_levels();
                return fail(RunStatus::WriteFailed, std::move(error));
            }
            list.erase(list.begin());
        }
        return true;
    }

    bool fail(RunStatus status, std::string reason) {
        report_.status = status;
        report_.reason = std::move(reason);
        const char* text = status == RunStatus::ReadFailed    ? kReadFailedMessage
                           : status == RunStatus::OutOfMemory ? kOutOfMemoryMessage
                                                              : kWriteFailedMessage;
        platform::show_error_message(owner_, text, kMessageTitle, report_.reason);
        return false;
    }

    SimplifyOptions& options_;
    void* owner_;
    const RunControls& controls_;
    RunReport report_;
    std::unique_ptr<platform::RunLock> lock_;
    std::unique_ptr<TaskPool> own_pool_;
    TaskPool* pool_ = nullptr;
    std::optional<LargeBlockPrefault> prefault_;
    std::optional<platform::FileIdentity> read_identity_;
    Scene scene_;          // lives until the run is over, after a failure as well
    std::string written_;  // the result's name until it is put in place
    // The files beside the result, under their temporary and their final names.
    PendingFiles side_files_;
    // With levels of detail: each level written, under its temporary and its final name.
    PendingFiles levels_written_;
    // A level's file being written beside the pass.
    struct LevelWrite {
        std::string output;
        std::vector<uint8_t> bytes;
        std::vector<SideFile> beside;
        bool ok = false;
        std::string written, error;
        PendingFiles side_files;
    };
    std::vector<std::unique_ptr<LevelWrite>> level_writes_;
    // Last, so that its writes are waited for before anything above goes.
    std::unique_ptr<TaskGroup> level_writes_group_;
};

}  // namespace

RunReport run_simplification(SimplifyOptions& options, void* owner_window,
                             const RunControls& controls) {
    Run run(options, owner_window, controls);
    if (run.choose_paths() && run.choose_formats() && run.take_lock()) {
        run.take_threads();
        (void)(run.read() && run.simplify() && run.write() && run.put_in_place());
    }
    return std::move(run.report());
}

}  // namespace trivane
