// Batch calls: the runs of their files on one set of threads, and what they print.
#include "batch.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "large_blocks.h"
#include "mesh_formats.h"
#include "platform.h"
#include "run.h"
#include "tasks.h"

namespace trivane {

namespace {

// One file of a batch call (or the host run), and what became of it.
struct FileRun {
    size_t index = 0;
    SimplifyOptions options;
    RunControls controls;
    RunReport report;
    Console* console = nullptr;
    // With several files, an error line that does not start with the file's name gets it.
    bool name_input = false;
    // Running out of memory beside other threads is not yet the run's end: it goes again alone.
    bool alone_if_out_of_memory = false;
    // Once done: its exit status and what standard output gets for it.
    int status = kExitSuccess;
    std::string summary;
};

void file_progress(void* context, int64_t faces_done, int64_t faces_total) {
    const auto& run = *static_cast<const FileRun*>(context);
    run.console->progress(run.index, faces_done, faces_total);
}

bool ran_out_beside_others(const FileRun& run) {
    return run.alone_if_out_of_memory && run.report.status == RunStatus::OutOfMemory;
}

// In batch mode the message box becomes one line on the standard error stream; the owner
// "window" of a batch run is its FileRun.
void batch_message(void* owner, const std::string& text, const std::string&,
                   const std::string& detail) {
    const auto* run = static_cast<const FileRun*>(owner);
    if (run != nullptr && run->alone_if_out_of_memory && text == kOutOfMemoryMessage) return;
    std::string shown = detail;
    if (run != nullptr && run->name_input && shown.rfind(run->options.command_line, 0) != 0)
        shown = run->options.command_line + ": " + shown;
    std::string line = "trivane: " + text;
    if (!shown.empty()) line += " " + shown;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    if (run != nullptr) {
        run->console->error_lines({line});
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

// The runs of one batch call, from their setup to the call's exit status.
class Batch {
  public:
    explicit Batch(const BatchCall& call)
        : call_(call),
          count_(call.files.empty() ? 1 : call.files.size()),
          several_(count_ > 1 || call.call_files > 1),
          console_(count_, platform::stderr_is_terminal()),
          runs_(count_),
          done_(count_, false) {}

    int run() {
        if (!make_output_folder()) return kExitWriteFailed;
        platform::set_message_sink(batch_message);
        {
            auto pool = std::make_unique<TaskPool>(call_.jobs > 0 ? call_.jobs
                                                                  : TaskPool::hardware_threads());
            const LargeBlockPrefault prefault(pool.get());
            set_up_runs(pool.get());
            run_on_threads(*pool);
        }
        run_alone_what_ran_out();
        console_.end();
        platform::set_message_sink(nullptr);
        return call_status();
    }

  private:
    bool make_output_folder() {
        std::string error;
        if (call_.output_dir.empty() || platform::create_folders(call_.output_dir, &error))
            return true;
        std::fprintf(stderr, "trivane: %s %s\n", kWriteFailedMessage, error.c_str());
        return false;
    }

    void set_up_runs(TaskPool* pool) {
        for (size_t i = 0; i < count_; ++i) {
            FileRun& run = runs_[i];
            run.index = i;
            run.options = call_.options;
            if (!call_.files.empty()) run.options.command_line = call_.files[i];
            run.console = &console_;
            run.name_input = several_;
            run.controls.output_path =
                call_.output_dir.empty() ? call_.output
                                         : join_path(call_.output_dir, file_name_of(call_.files[i]),
                                                     platform::path_separator());
            run.controls.output_in_input_format = !call_.output_dir.empty();
            for (size_t level = 1; level <= call_.options.levels.size(); ++level)
                run.controls.level_outputs.push_back(
                    level_path(call_.files[i], level, call_.output_dir));
            run.controls.pool = pool;
            run.alone_if_out_of_memory = pool->threads() > 1;
            run.controls.report_error = call_.report_error;
            run.controls.files_beside = &files_beside_;
            if (platform::stderr_is_terminal()) {
                run.controls.progress = file_progress;
                run.controls.progress_context = &run;
            }
        }
    }

    // The largest files first, so that the longest run is not the last to start.
    std::vector<size_t> largest_first() const {
        std::vector<std::pair<uint64_t, size_t>> by_size;
        for (size_t i = 0; i < count_; ++i) {
            const std::optional<platform::FileIdentity> id =
                call_.files.empty() ? std::nullopt : platform::file_identity(call_.files[i]);
            by_size.emplace_back(id ? id->size : 0, i);
        }
        std::stable_sort(by_size.begin(), by_size.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<size_t> order;
        for (const auto& [size, i] : by_size) order.push_back(i);
        return order;
    }

    void run_file(FileRun& run) {
        run.report = run_simplification(run.options, &run, run.controls);
        if (!ran_out_beside_others(run)) finish(run);
    }

    // One run per file, all on one set of threads: the files are tasks of one group, the
    // objects of each file tasks of a group within it. This thread runs the largest file
    // itself: waiting for the group, it would run only the group's queued files, and sit idle
    // once the pool's threads had taken them all.
    void run_on_threads(TaskPool& pool) {
        const std::vector<size_t> order = largest_first();
        TaskGroup group(&pool);
        for (size_t n = 1; n < order.size(); ++n)
            group.run([this, i = order[n]] { run_file(runs_[i]); });
        run_file(runs_[order[0]]);
        group.wait();
    }

    // Memory is short when a run that shared the threads ran out of it: threads at once hold
    // more (their stacks, their share of each parallel step's buffers), and what they took
    // stays spread over this process's address space. Such files go again one after the
    // other, once the threads are gone, each alone on one thread in a fresh process of the
    // program, whose summary and status are the file's; so whatever fits a run on one thread
    // fits every --jobs, and the files written are the same. Where no process can be started
    // (or may not, see below), the file goes again in this one.
    void run_alone_what_ran_out() {
        for (FileRun& run : runs_) {
            if (!ran_out_beside_others(run)) continue;
            run.alone_if_out_of_memory = false;
            if (may_run_in_fresh_process(run)) {
                const platform::ProgramRun alone = platform::run_self(alone_arguments(run));
                if (alone.started) {
                    take_alone_run(run, alone);
                    continue;
                }
            }
            run.controls.pool = nullptr;
            run.controls.jobs = 1;
            run_file(run);
        }
    }

    // A fresh process knows nothing of the files that the other results of this call wrote
    // beside themselves, which must not clash with its own: a result that may come with such
    // files, in a folder shared with other results, goes again in this process.
    bool may_run_in_fresh_process(const FileRun& run) const {
        return call_.output_dir.empty() || count_ == 1 ||
               !writes_files_beside(run.report.output_format);
    }

    // The same settings and the same file, on one thread, printed as this call prints it.
    std::vector<std::string> alone_arguments(const FileRun& run) const {
        std::vector<std::string> args = {
            std::string(kCallFilesOption) + "=" + std::to_string(count_), "--batch"};
        args.insert(args.end(), call_.settings_arguments.begin(), call_.settings_arguments.end());
        args.push_back("--jobs=1");
        if (!call_.files.empty()) {
            args.push_back("--");
            args.push_back(call_.files[run.index]);
        }
        return args;
    }

    void take_alone_run(FileRun& run, const platform::ProgramRun& alone) {
        if (alone.signal != 0) {
            // Ended from outside (the system's out-of-memory killer, say): nothing was printed
            // for the file, and its partial result is left to the next run to name.
            run.report.status = RunStatus::OutOfMemory;
            run.report.reason = "while simplifying " + run.report.paths.input +
                                " alone: its process was ended by signal " +
                                std::to_string(alone.signal);
            batch_message(&run, kOutOfMemoryMessage, kMessageTitle, run.report.reason);
            finish(run);
            return;
        }
        console_.error_text(alone.err);
        run.status = alone.status;
        run.summary = alone.out;
        print_in_order(run);
    }

    // A file's notes and warnings at once, its summary once it and every file before it are
    // done.
    void finish(FileRun& run) {
        const RunReport& report = run.report;
        std::vector<std::string> notes;
        for (const std::string& note : report.notes)
            notes.push_back("trivane: note: " + report.paths.input + ": " + note);
        // An object that lost every face is worth a word: the goal may not say what was meant.
        for (const ObjectStats& o : report.objects) {
            if (o.stop != StopReason::NotSimplified && o.faces_before > 0 && o.faces_after == 0)
                notes.push_back(
                    "trivane: warning: " + (several_ ? report.paths.input + ": " : std::string()) +
                    "object " + std::to_string(o.record_index) + " was simplified to 0 faces");
        }
        // A bound that the first contraction already passes keeps the object as it is.
        for (const ObjectStats& o : report.objects) {
            if (o.first_contraction.measured && !o.deviation.measured)
                notes.push_back("trivane: note: " + report.paths.input + ": object " +
                                std::to_string(o.record_index) +
                                " is kept as it is: its first contraction already deviates " +
                                deviation_text(o.first_contraction) +
                                ", more than --max-deviation allows");
        }
        if (!notes.empty()) console_.error_lines(notes);
        run.status = exit_status(report.status);
        run.summary = file_report(report, call_.json, several_);
        print_in_order(run);
    }

    void print_in_order(const FileRun& run) {
        console_.file_done();
        std::lock_guard lock(order_mutex_);
        done_[run.index] = true;
        for (; next_to_print_ < count_ && done_[next_to_print_]; ++next_to_print_)
            console_.output(runs_[next_to_print_].summary);
    }

    // That of the first file in argument order that failed; else whether the summary got out.
    int call_status() {
        const std::string lost_summary = console_.output_error();
        if (!lost_summary.empty())
            std::fprintf(stderr, "trivane: cannot write the summary to standard output: %s\n",
                         lost_summary.c_str());
        for (const FileRun& run : runs_) {
            if (run.status != kExitSuccess) return run.status;
        }
        return lost_summary.empty() ? kExitSuccess : kExitWriteFailed;
    }

    const BatchCall& call_;
    const size_t count_;
    const bool several_;
    Console console_;
    std::vector<FileRun> runs_;
    FilesBeside files_beside_;
    std::mutex order_mutex_;
    std::vector<bool> done_;
    size_t next_to_print_ = 0;
};

}  // namespace

int run_batch(const BatchCall& call) {
    Batch batch(call);
    return batch.run();
}

int command_line_main(int argc, char** argv, DialogEntry dialog) {
    CommandLine c = read_command_line(argc, argv);
    switch (c.action) {
        case CommandLineAction::Dialog:
            return dialog(c.dialog);
        case CommandLineAction::Batch:
            return run_batch(c.batch);
        case CommandLineAction::Exit:
            break;
    }
    return c.status;
}

}  // namespace trivane
