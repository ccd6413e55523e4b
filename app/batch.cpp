// The command line: options in the dialog's own texts, the batch runs and their summary.
#include "batch.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "large_blocks.h"
#include "platform.h"
#include "tasks.h"

namespace trivane {

namespace {

constexpr const char* kVersion = "trivane 0.1.0";
// More threads than this gain nothing on any machine the program runs on.
constexpr int64_t kMaxJobs = 1024;

const char* stop_text(StopReason stop) {
    switch (stop) {
        case StopReason::TargetReached:
            return "target reached";
        case StopReason::Tolerance:
            return "tolerance";
        case StopReason::NoPairsLeft:
            return "no pairs left";
        case StopReason::NotSimplified:
            break;
    }
    return "not simplified";
}

// The standard error stream of a batch call, written from any of the call's threads: whole
// lines, and on a terminal one progress line for the whole call (files and faces), shown once
// the call has taken about a second. Standard output goes through here too, so that neither
// stream's lines land in the middle of the progress line.
class Console {
  public:
    Console(size_t files, bool show_progress)
        : show_progress_(show_progress), faces_(files, {0, 0}) {}

    void error_lines(const std::vector<std::string>& lines) {
        std::lock_guard lock(mutex_);
        clear_progress();
        for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    }
    // A summary that cannot be written (a closed pipe, a full disk) is remembered, and the
    // files go on; the first reason is kept.
    void output(const std::string& text) {
        std::lock_guard lock(mutex_);
        clear_progress();
        if ((std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) &&
            output_error_.empty())
            output_error_ = std::strerror(errno);
    }
    std::string output_error() {
        std::lock_guard lock(mutex_);
        return output_error_;
    }

    // Faces removed so far of those planned, in one file.
    void progress(size_t file, int64_t faces_done, int64_t faces_total) {
        std::lock_guard lock(mutex_);
        faces_[file] = {faces_done, faces_total};
        if (show_progress_) draw();
    }
    void file_done() {
        std::lock_guard lock(mutex_);
        ++files_done_;
        if (show_progress_ && faces_.size() > 1) draw();
    }
    void end() {
        std::lock_guard lock(mutex_);
        clear_progress();
    }

  private:
    void draw() {
        using namespace std::chrono_literals;
        const auto now = std::chrono::steady_clock::now();
        int64_t done = 0, total = 0;
        for (const auto& [d, t] : faces_) {
            done += d;
            total += t;
        }
        if (now - start_ < 1s || (faces_.size() == 1 && total <= 0)) return;
        if (shown_ && now - last_ < 100ms) return;
        last_ = now;
        shown_ = true;
        if (faces_.size() == 1) {
            int64_t percent = done * 100 / total;
            if (percent < 0) percent = 0;
            if (percent > 100) percent = 100;
            std::fprintf(stderr, "\rtrivane: simplifying %3" PRId64 "%%", percent);
        } else {
            // The faces of the files begun: later files add theirs once they are read.
            std::fprintf(stderr,
                         "\rtrivane: %zu of %zu files done, %" PRId64 " of %" PRId64
                         " faces removed\033[K",
                         files_done_, faces_.size(), done, total);
        }
        std::fflush(stderr);
    }
    void clear_progress() {
        if (shown_) std::fprintf(stderr, "\r\033[K");
        shown_ = false;
    }

    std::mutex mutex_;
    const bool show_progress_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_;
    bool shown_ = false;
    std::vector<std::pair<int64_t, int64_t>> faces_;  // per file: removed, planned
    size_t files_done_ = 0;
    std::string output_error_;
};

// One file of a batch call (or the host run), and what its run reported.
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
};

void file_progress(void* context, int64_t faces_done, int64_t faces_total) {
    const auto& run = *static_cast<const FileRun*>(context);
    run.console->progress(run.index, faces_done, faces_total);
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

std::string json_string(const std::string& s) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Pass well-formed UTF-8 through; a stray byte of some other encoding becomes U+FFFD.
            size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
            if (c > 0xF4) len = 0;
            bool ok = len > 0 && i + len <= n;
            for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
            if (ok && len == 3) {
                const unsigned cp = (c & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6;
                ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
            }
            if (ok && len == 4) {
                const unsigned cp = (c & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12;
                ok = cp >= 0x10000 && cp <= 0x10FFFF;
            }
            if (ok) {
                out.append(s, i, len);
                i += len;
            } else {
                out += "\\ufffd";
                ++i;
            }
        }
    }
    return out + "\"";
}

// A positive whole number, in decimal digits only; more than kMaxJobs count as kMaxJobs.
bool parse_jobs(const std::string& text, int* jobs) {
    if (text.empty()) return false;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        if (n > kMaxJobs) n = kMaxJobs + 1;
    }
    if (n < 1) return false;
    *jobs = static_cast<int>(n > kMaxJobs ? kMaxJobs : n);
    return true;
}

std::string json_seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", s);
    return buf;
}

// One file's lines of the text summary: its objects (with their measured error when asked),
// then what was written.
std::string file_summary(const RunReport& report) {
    std::string text;
    for (size_t i = 0; i < report.objects.size(); ++i) {
        const ObjectStats& o = report.objects[i];
        char line[256];
        if (o.stop == StopReason::NotSimplified) {
            std::snprintf(line, sizeof line,
                          "object %" PRIu32 ": %" PRId32 " faces, left as read\n", o.record_index,
                          o.faces_before);
        } else {
            std::snprintf(line, sizeof line,
                          "object %" PRIu32 ": %" PRId32 " -> %" PRId32 " faces in %.3f s (%s)\n",
                          o.record_index, o.faces_before, o.faces_after, o.seconds,
                          stop_text(o.stop));
        }
        text += line;
        if (report.error.requested && i < report.error.objects.size())
            text += "  error: " + error_text(report.error.objects[i]) + "\n";
    }
    if (report.error.requested && report.objects.size() > 1)
        text += "all objects above: error: " + error_text(report.error.whole) + "\n";
    if (!report.paths.backup.empty()) {
        text +=
            "wrote " + report.paths.input + " (previous version in " + report.paths.backup + ")\n";
    } else {
        text += "wrote " + report.paths.output + "\n";
    }
    return text;
}

int exit_status(RunStatus status) {
    switch (status) {
        case RunStatus::ReadFailed:
            return kExitReadFailed;
        case RunStatus::WriteFailed:
            return kExitWriteFailed;
        case RunStatus::OutOfMemory:
            return kExitOutOfMemory;
        case RunStatus::Succeeded:
            break;
    }
    return kExitSuccess;
}

// A file of a call of several that failed, as its line of the JSON summary.
std::string failure_json(const RunReport& report) {
    return "{\"mode\":\"command-line\",\"input\":" + json_string(report.paths.input) +
           ",\"failed\":{\"status\":" + std::to_string(exit_status(report.status)) +
           ",\"reason\":" + json_string(report.reason) + "}}";
}

// What standard output gets for one file: its summary (JSON or text), after a line naming it
// when the call has several; a file that failed gets a line only then.
std::string file_report(const RunReport& report, bool json, bool several) {
    if (report.status != RunStatus::Succeeded) {
        if (!several) return {};
        return json ? failure_json(report) + "\n"
                    : report.paths.input + ":\nfailed: " + report.reason + "\n";
    }
    if (json) return report_json(report, platform::peak_memory_bytes()) + "\n";
    return (several ? report.paths.input + ":\n" : std::string()) + file_summary(report);
}

// The last path component, where both '/' and '\' end a folder name.
std::string file_name_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The checks on a call of several files, before anything runs: every file is named once, no
// two results go to the same name, and no result replaces an input. Empty when it may go on.
std::string check_files(const std::vector<std::string>& files, const std::string& output_dir) {
    std::map<std::pair<uint64_t, uint64_t>, const std::string*> by_identity;
    std::map<std::string, const std::string*> by_path, by_result;
    for (const std::string& f : files) {
        const std::optional<platform::FileIdentity> id = platform::file_identity(f);
        const std::string** same_file = id ? &by_identity[{id->device, id->file}] : &by_path[f];
        if (*same_file != nullptr)
            return (**same_file == f ? f + " is named twice"
                                     : **same_file + " and " + f + " are the same file") +
                   "; name each file once";
        *same_file = &f;

        // Results in a folder (by name: it may ignore case), or in place, where the result and
        // the backup are named from the model's name without its suffix, in its folder.
        std::string result = lower_ascii(file_name_of(f));
        if (output_dir.empty()) {
            const std::string model = platform::link_target(f);
            const std::string backup = replace_suffix(model, kBackupSuffix);
            const std::string folder =
                backup.substr(0, backup.size() - file_name_of(backup).size());
            const std::optional<platform::FileIdentity> in =
                platform::file_identity(folder.empty() ? "." : folder);
            result = in ? std::to_string(in->device) + ":" + std::to_string(in->file) + "/" +
                              file_name_of(backup)
                        : backup;
        }
        const std::string*& other = by_result[result];
        if (other != nullptr) {
            if (!output_dir.empty())
                return *other + " and " + f + " would both be written to " +
                       join_path(output_dir, file_name_of(f), platform::path_separator());
            // One after the other, the second run would replace the first one's backup.
            const std::string model = platform::link_target(f);
            return *other + " and " + f + " would share " + replace_suffix(model, kOutputSuffix) +
                   " and " + replace_suffix(model, kBackupSuffix) +
                   "; simplify them into a folder with --output-dir, which keeps both";
        }
        other = &f;
        if (!output_dir.empty() && platform::same_file(f, join_path(output_dir, file_name_of(f),
                                                                    platform::path_separator())))
            return "--output-dir " + output_dir + " would replace " + f + " itself";
    }
    return {};
}

}  // namespace

std::string report_json(const RunReport& report, uint64_t peak_memory_bytes) {
    const RunPaths& paths = report.paths;
    const bool in_place = !paths.backup.empty();
    std::string j = "{\"mode\":";
    j += paths.command_line_mode ? "\"command-line\"" : "\"host\"";
    j += ",\"input\":" + json_string(paths.input);
    j += ",\"output\":" + json_string(in_place ? paths.input : paths.output);
    j += ",\"backup\":" + (in_place ? json_string(paths.backup) : std::string("null"));
    j += ",\"objects\":[";
    for (size_t i = 0; i < report.objects.size(); ++i) {
        const ObjectStats& o = report.objects[i];
        if (i > 0) j += ",";
        j += "{\"record\":" + std::to_string(o.record_index);
        j += ",\"faces_before\":" + std::to_string(o.faces_before);
        j += ",\"faces_after\":" + std::to_string(o.faces_after);
        j += ",\"target\":" + std::to_string(o.target);
        j += ",\"stop\":" + json_string(stop_text(o.stop));
        j += ",\"seconds\":" + json_seconds(o.seconds);
        if (report.error.requested && i < report.error.objects.size())
            j += ",\"error\":" + error_json(report.error.objects[i]);
        j += "}";
    }
    j += "],\"seconds\":{\"read\":" + json_seconds(report.read_seconds);
    j += ",\"simplify\":" + json_seconds(report.simplify_seconds);
    j += ",\"write\":" + json_seconds(report.write_seconds);
    if (report.error.requested) j += ",\"report\":" + json_seconds(report.error.seconds);
    j += "}";
    if (report.error.requested) j += ",\"error\":" + error_json(report.error.whole);
    j += ",\"peak_memory_bytes\":" + std::to_string(peak_memory_bytes) + "}";
    return j;
}

int command_line_main(int argc, char** argv, DialogEntry dialog) {
    CLI::App app{
        "Reduces the triangle count of the objects in FHV v91 model files.\n"
        "Each FILE is simplified in place and its previous version kept under its name with\n"
        "the extension replaced by .bak (ship.fhv backs up to ship.bak); without FILE, the\n"
        "host's exchange folder is used (fhvout.tmp in, fhvin.lod out).\n"
        "A FILE may also be an OBJ, PLY, STL or OFF file; its result needs --output, whose\n"
        "extension (.obj, .ply, .stl, .off, .fhv) picks the format written, or --output-dir.\n"
        "Several files are simplified at once, each as if it were alone.",
        "trivane"};
    app.footer(
        "The options other than --help and --version need --batch; without it, trivane opens\n"
        "the options dialog (on FILE, when one is named).");
    bool batch = false, preserve = false, area = false, json = false, measure = false;
    std::string goal = "2000", keep, max_error = "1000000.000000", pair_tolerance = "0.000000",
                weight = "1.000000", quadrics = "plane", placement = "optimal", output, output_dir,
                jobs_text;
    std::vector<std::string> files;

    // As usual for command lines, an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--batch", batch, "Run at once, without the options dialog");
    // The texts are read by the dialog's rules (a number prefix; the rest is ignored).
    CLI::Option* batch_only[] = {
        app.add_option("--goal", goal,
                       "Faces to keep in the whole file (2000), or the percentage of each "
                       "object's faces to remove (90%)")
            ->capture_default_str(),
        app.add_option("--keep", keep,
                       "Faces to keep in the whole file (5000), or the percentage of each "
                       "object's faces to keep (10%); instead of --goal"),
        app.add_option("--max-error", max_error,
                       "Stop an object once its cheapest contraction costs this much")
            ->capture_default_str(),
        app.add_option("--pair-tolerance", pair_tolerance,
                       "Also pair unconnected vertices closer than this")
            ->capture_default_str(),
        app.add_option("--boundary-weight", weight,
                       "Weight of the boundary constraints (0 turns them off)")
            ->capture_default_str(),
        app.add_option("--quadrics", quadrics, "Error quadrics from face planes or vertex points")
            ->transform(CLI::IsMember({"plane", "vertex"}, CLI::ignore_case))
            ->capture_default_str(),
        app.add_option("--placement", placement, "Where a contracted pair's vertex goes")
            ->transform(
                CLI::IsMember({"optimal", "endpoints", "end-or-mid", "line"}, CLI::ignore_case))
            ->capture_default_str(),
        app.add_flag("--preserve-quality", preserve, "Penalise contractions that flip a face"),
        app.add_flag("--area-weighting", area, "Weight the quadrics by face area"),
        app.add_option("--output", output,
                       "Write the result to this file instead, in the format its extension "
                       "names; the input stays untouched and no backup is made"),
        app.add_option("--output-dir", output_dir,
                       "Write each result to this folder (made if missing) under its input's "
                       "name and in its format; the inputs stay untouched, no backups are made"),
        app.add_flag("--json", json, "Print the summary as one JSON object per file"),
        app.add_flag("--report", measure,
                     surface_distance_available()
                         ? "Measure each simplified object against the object as read: "
                           "Hausdorff and RMS distance, sampled both ways"
                         : "Measure the result against the input (not available in this "
                           "build)"),
        app.add_option("--jobs", jobs_text,
                       "Threads to use for all files together (default: the machine's hardware "
                       "threads); the result is the same for every number")
            ->type_name("N"),
    };
    app.add_option("FILE", files,
                   "The model files to simplify in place (or mesh files, with --output-dir)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.set_version_flag("--version", kVersion);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e) == 0 ? kExitSuccess : kExitUsage;
    } catch (const CLI::ParseError& e) {
        // One line, like every other message of the program.
        std::string what = e.what();
        for (char& c : what)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(stderr, "trivane: %s (trivane --help lists the options)\n", what.c_str());
        return kExitUsage;
    }

    auto usage = [](const std::string& problem) {
        std::fprintf(stderr, "trivane: %s\n", problem.c_str());
        return kExitUsage;
    };
    SimplifyOptions options;
    if (!batch) {
        for (const CLI::Option* o : batch_only) {
            if (o->count() > 0) return usage(o->get_name() + " needs --batch");
        }
        if (files.size() > 1) return usage("the options dialog takes one model file");
        if (!files.empty()) options.command_line = files[0];
        return dialog(options);
    }
    if (app.count("--output") > 0 && output.empty()) return usage("--output needs a file name");
    if (app.count("--output-dir") > 0 && output_dir.empty())
        return usage("--output-dir needs a folder name");
    if (!output.empty() && !output_dir.empty())
        return usage("--output and --output-dir do not go together");
    if (!output.empty() && files.size() > 1)
        return usage("--output takes the result of one file; name a folder with --output-dir");
    if (!output_dir.empty() && files.empty())
        return usage("--output-dir needs the files to simplify");
    if (output_dir.empty()) {
        for (const std::string& f : files) {
            std::string problem = check_formats(f, output);
            if (!problem.empty() && files.size() > 1 && is_foreign_format(detect_file_format(f)))
                problem = f + ": " + format_name(detect_file_format(f)) +
                          " files are never replaced in place; name a folder for the results "
                          "with --output-dir";
            if (!problem.empty()) return usage(problem);
        }
        if (files.empty()) {
            if (const std::string problem = check_formats("", output); !problem.empty())
                return usage(problem);
        }
    }

    int jobs = 0;
    if (app.count("--jobs") > 0 && !parse_jobs(jobs_text, &jobs)) {
        std::fprintf(stderr, "trivane: --jobs needs a positive whole number, not \"%s\"\n",
                     jobs_text.c_str());
        return kExitUsage;
    }
    if (const std::string problem = check_files(files, output_dir); !problem.empty())
        return usage(problem);
    // By any path or link: the input would be lost under its own result.
    if (!output.empty() && files.size() == 1 && platform::same_file(files[0], output))
        return usage("--output " + output + " is " + files[0] +
                     " itself, which the result would replace; name another file");

    if (measure && !surface_distance_available()) {
        std::fprintf(stderr,
                     "trivane: --report is %s: it needs the Embree library, which this "
                     "build was made without\n",
                     kSurfaceDistanceUnavailable);
        return kExitUsage;
    }

    // A goal that would keep other than it says costs the user the model (and, once run again,
    // its backup): in batch mode it is refused before anything is read.
    if (app.count("--keep") > 0 && app.count("--goal") > 0)
        return usage("--keep and --goal do not go together: --keep 10% is --goal 90%");
    if (app.count("--keep") > 0) {
        std::string problem;
        if (!keep_as_goal(keep, &goal, &problem)) return usage(problem);
    } else if (const std::string problem = goal_problem("--goal", goal); !problem.empty()) {
        return usage(problem);
    }
    // The other settings are read as the dialog reads them; say where that differs from how
    // the text looks, and what a negative value does.
    for (const std::string& warning :
         {reading_warning("--max-error", max_error, SettingText::Real),
          negative_setting_note("--max-error", max_error, SettingText::Real),
          reading_warning("--pair-tolerance", pair_tolerance, SettingText::Real),
          negative_setting_note("--pair-tolerance", pair_tolerance, SettingText::Real),
          reading_warning("--boundary-weight", weight, SettingText::BoundaryWeight),
          negative_setting_note("--boundary-weight", weight, SettingText::BoundaryWeight)}) {
        if (!warning.empty()) std::fprintf(stderr, "trivane: warning: %s\n", warning.c_str());
    }
    apply_goal_text(options, goal);
    options.max_error_tolerance = read_real_setting(max_error);
    options.pair_selection_tolerance = read_real_setting(pair_tolerance);
    apply_boundary_weight(options, weight);
    options.use_plane_quadrics = quadrics == "plane";
    options.use_vertex_quadrics = !options.use_plane_quadrics;
    options.placement_policy = placement == "endpoints"    ? PlacementPolicy::Endpoints
                               : placement == "end-or-mid" ? PlacementPolicy::EndOrMid
                               : placement == "line"       ? PlacementPolicy::Line
                                                           : PlacementPolicy::Optimal;
    options.preserve_mesh_quality = preserve;
    options.area_weighting = area;

    if (!output_dir.empty()) {
        std::string error;
        if (!platform::create_folders(output_dir, &error)) {
            std::fprintf(stderr, "trivane: %s %s\n", kWriteFailedMessage, error.c_str());
            return kExitWriteFailed;
        }
    }

    // One run per file (the host run when there is none), all on one set of threads: the files
    // are tasks of one group, the objects of each file tasks of a group within it.
    const size_t count = files.empty() ? 1 : files.size();
    const bool several = count > 1;
    Console console(count, platform::stderr_is_terminal());
    auto pool = std::make_unique<TaskPool>(jobs > 0 ? jobs : TaskPool::hardware_threads());
    auto prefault = std::make_unique<LargeBlockPrefault>(pool.get());
    std::vector<FileRun> runs(count);
    for (size_t i = 0; i < count; ++i) {
        FileRun& run = runs[i];
        run.index = i;
        run.options = options;
        if (!files.empty()) run.options.command_line = files[i];
        run.console = &console;
        run.name_input = several;
        run.controls.output_path =
            output_dir.empty()
                ? output
                : join_path(output_dir, file_name_of(files[i]), platform::path_separator());
        run.controls.output_in_input_format = !output_dir.empty();
        run.controls.pool = pool.get();
        run.alone_if_out_of_memory = pool->threads() > 1;
        run.controls.report_error = measure;
        if (platform::stderr_is_terminal()) {
            run.controls.progress = file_progress;
            run.controls.progress_context = &run;
        }
    }

    // Each file's summary is printed once it and every file before it are done.
    std::mutex order_mutex;
    std::vector<bool> done(count, false);
    size_t next_to_print = 0;
    auto finish = [&](const FileRun& run) {
        if (run.alone_if_out_of_memory && run.report.status == RunStatus::OutOfMemory) return;
        std::vector<std::string> notes;
        for (const std::string& note : run.report.notes)
            notes.push_back("trivane: note: " + run.report.paths.input + ": " + note);
        // An object that lost every face is worth a word: the goal may not say what was meant.
        for (const ObjectStats& o : run.report.objects) {
            if (o.stop != StopReason::NotSimplified && o.faces_before > 0 && o.faces_after == 0)
                notes.push_back("trivane: warning: " +
                                (several ? run.report.paths.input + ": " : std::string()) +
                                "object " + std::to_string(o.record_index) +
                                " was simplified to 0 faces");
        }
        if (!notes.empty()) console.error_lines(notes);
        console.file_done();
        std::lock_guard lock(order_mutex);
        done[run.index] = true;
        for (; next_to_print < count && done[next_to_print]; ++next_to_print)
            console.output(file_report(runs[next_to_print].report, json, several));
    };

    // The largest files first, so that the longest run is not the last to start.
    std::vector<std::pair<uint64_t, size_t>> by_size;
    for (size_t i = 0; i < count; ++i) {
        const std::optional<platform::FileIdentity> id =
            files.empty() ? std::nullopt : platform::file_identity(files[i]);
        by_size.emplace_back(id ? id->size : 0, i);
    }
    std::stable_sort(by_size.begin(), by_size.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });

    platform::set_message_sink(batch_message);
    auto run_file = [&](size_t i) {
        FileRun& run = runs[i];
        run.report = run_simplification(run.options, &run, run.controls);
        finish(run);
    };
    // This thread runs the largest file itself: waiting for the group, it would run only the
    // group's queued files, and sit idle once the pool's threads had taken them all.
    {
        TaskGroup group(pool.get());
        for (size_t n = 1; n < by_size.size(); ++n)
            group.run([&, i = by_size[n].second] { run_file(i); });
        if (!by_size.empty()) run_file(by_size[0].second);
        group.wait();
    }
    // Memory is short when a run that shared the threads ran out of it: threads at once hold
    // more (their stacks, their share of each parallel step's buffers). Such files go again
    // one after the other, each alone on this thread once the others have ended, so that
    // whatever fits a run on one thread fits every --jobs; the files written are the same.
    prefault.reset();
    pool.reset();
    for (FileRun& run : runs) {
        if (!run.alone_if_out_of_memory || run.report.status != RunStatus::OutOfMemory) continue;
        run.alone_if_out_of_memory = false;
        run.controls.pool = nullptr;
        run.controls.jobs = 1;
        run_file(run.index);
    }
    console.end();
    platform::set_message_sink(nullptr);

    const std::string lost_summary = console.output_error();
    if (!lost_summary.empty())
        std::fprintf(stderr, "trivane: cannot write the summary to standard output: %s\n",
                     lost_summary.c_str());
    for (const FileRun& run : runs) {
        if (run.report.status != RunStatus::Succeeded) return exit_status(run.report.status);
    }
    return lost_summary.empty() ? kExitSuccess : kExitWriteFailed;
}

}  // namespace trivane
