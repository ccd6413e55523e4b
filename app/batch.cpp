// The command line: options in the dialog's own texts, the batch run and its summary.
#include "batch.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform.h"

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

// In batch mode the message box becomes one line on the standard error stream.
void batch_message(void*, const std::string& text, const std::string&, const std::string& detail) {
    std::string line = "trivane: " + text;
    if (!detail.empty()) line += " " + detail;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A progress line on a terminal, once the run has taken about a second.
struct Progress {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last;
    bool shown = false;
};

void show_progress(void* context, int64_t faces_done, int64_t faces_total) {
    using namespace std::chrono_literals;
    auto& p = *static_cast<Progress*>(context);
    const auto now = std::chrono::steady_clock::now();
    if (faces_total <= 0 || now - p.start < 1s) return;
    if (p.shown && now - p.last < 100ms) return;
    p.last = now;
    p.shown = true;
    int64_t percent = faces_done * 100 / faces_total;
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    std::fprintf(stderr, "\rtrivane: simplifying %3" PRId64 "%%", percent);
    std::fflush(stderr);
}

void end_progress(const Progress& p) {
    if (p.shown) std::fprintf(stderr, "\r\033[K");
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

void print_summary(const RunReport& report) {
    for (size_t i = 0; i < report.objects.size(); ++i) {
        const ObjectStats& o = report.objects[i];
        if (o.stop == StopReason::NotSimplified) {
            std::printf("object %" PRIu32 ": %" PRId32 " faces, left as read\n", o.record_index,
                        o.faces_before);
        } else {
            std::printf("object %" PRIu32 ": %" PRId32 " -> %" PRId32 " faces in %.3f s (%s)\n",
                        o.record_index, o.faces_before, o.faces_after, o.seconds,
                        stop_text(o.stop));
        }
        if (report.error.requested && i < report.error.objects.size())
            std::printf("  error: %s\n", error_text(report.error.objects[i]).c_str());
    }
    if (report.error.requested && report.objects.size() > 1)
        std::printf("all objects above: error: %s\n", error_text(report.error.whole).c_str());
    if (!report.paths.backup.empty()) {
        std::printf("wrote %s (previous version in %s)\n", report.paths.input.c_str(),
                    report.paths.backup.c_str());
    } else {
        std::printf("wrote %s\n", report.paths.output.c_str());
    }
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
        "Reduces the triangle count of the objects in an FHV v91 model file.\n"
        "With MODEL the file is simplified in place and its previous version kept as .bak;\n"
        "without it, the host's exchange folder is used (fhvout.tmp in, fhvin.lod out).\n"
        "MODEL may also be an OBJ, PLY, STL or OFF file; its result needs --output, whose\n"
        "extension (.obj, .ply, .stl, .off, .fhv) picks the format written.",
        "trivane"};
    bool batch = false, preserve = false, area = false, json = false, measure = false;
    std::string goal = "2000", max_error = "1000000.000000", pair_tolerance = "0.000000",
                weight = "1.000000", quadrics = "plane", placement = "optimal", output, model,
                jobs_text;

    // As usual for command lines, an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--batch", batch, "Run at once, without the options dialog");
    // The texts are read by the dialog's rules (a number prefix; the rest is ignored).
    CLI::Option* batch_only[] = {
        app.add_option("--goal", goal,
                       "Faces to keep in the whole file (2000), or the percentage of each "
                       "object's faces to remove (90%)")
            ->capture_default_str(),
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
            ->check(CLI::IsMember({"plane", "vertex"}))
            ->capture_default_str(),
        app.add_option("--placement", placement, "Where a contracted pair's vertex goes")
            ->check(CLI::IsMember({"optimal", "endpoints", "end-or-mid", "line"}))
            ->capture_default_str(),
        app.add_flag("--preserve-quality", preserve, "Penalise contractions that flip a face"),
        app.add_flag("--area-weighting", area, "Weight the quadrics by face area"),
        app.add_option("--output", output,
                       "Write the result to this file instead, in the format its extension "
                       "names; the input stays untouched and no backup is made"),
        app.add_flag("--json", json, "Print the summary as one JSON object"),
        app.add_flag("--report", measure,
                     surface_distance_available()
                         ? "Measure each simplified object against the object as read: "
                           "Hausdorff and RMS distance, sampled both ways"
                         : "Measure the result against the input (not available in this "
                           "build)"),
        app.add_option("--jobs", jobs_text,
                       "Threads to use (default: the machine's hardware threads); the result "
                       "is the same for every number"),
    };
    app.add_option("MODEL", model,
                   "The model file to simplify in place (or a mesh file, with --output)");
    app.set_version_flag("--version", kVersion);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? kExitSuccess : kExitUsage;
    }

    SimplifyOptions options;
    options.command_line = model;
    if (!batch) {
        for (const CLI::Option* o : batch_only) {
            if (o->count() > 0) {
                std::fprintf(stderr, "trivane: %s needs --batch\n", o->get_name().c_str());
                return kExitUsage;
            }
        }
        return dialog(options);
    }
    if (app.count("--output") > 0 && output.empty()) {
        std::fprintf(stderr, "trivane: --output needs a file name\n");
        return kExitUsage;
    }
    if (const std::string problem = check_formats(model, output); !problem.empty()) {
        std::fprintf(stderr, "trivane: %s\n", problem.c_str());
        return kExitUsage;
    }

    int jobs = 0;
    if (app.count("--jobs") > 0 && !parse_jobs(jobs_text, &jobs)) {
        std::fprintf(stderr, "trivane: --jobs needs a positive whole number, not \"%s\"\n",
                     jobs_text.c_str());
        return kExitUsage;
    }

    if (measure && !surface_distance_available()) {
        std::fprintf(stderr,
                     "trivane: --report is %s: it needs the Embree library, which this "
                     "build was made without\n",
                     kSurfaceDistanceUnavailable);
        return kExitUsage;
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

    platform::set_message_sink(batch_message);
    Progress progress;
    RunControls controls;
    controls.output_path = output;
    controls.jobs = jobs;
    controls.report_error = measure;
    if (platform::stderr_is_terminal()) {
        controls.progress = show_progress;
        controls.progress_context = &progress;
    }
    const RunReport report = run_simplification(options, nullptr, controls);
    end_progress(progress);
    platform::set_message_sink(nullptr);
    for (const std::string& note : report.notes)
        std::fprintf(stderr, "trivane: note: %s: %s\n", report.paths.input.c_str(), note.c_str());

    switch (report.status) {
        case RunStatus::ReadFailed:
            return kExitReadFailed;
        case RunStatus::WriteFailed:
            return kExitWriteFailed;
        case RunStatus::Succeeded:
            break;
    }
    if (json) {
        std::printf("%s\n", report_json(report, platform::peak_memory_bytes()).c_str());
    } else {
        print_summary(report);
    }
    return kExitSuccess;
}

}  // namespace trivane
