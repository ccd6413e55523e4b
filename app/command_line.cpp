// The command line: options in the dialog's own texts, checked before anything runs.
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

#include "mesh_formats.h"
#include "platform.h"
#include "run.h"
#include "summary.h"
#include "surface_distance.h"

namespace trivane {

namespace {

constexpr const char* kVersion = "trivane 0.1.0";
// More threads than this gain nothing on any machine the program runs on.
constexpr int64_t kMaxJobs = 1024;

// The options' texts as given (or their defaults), read by the dialog's rules later.
struct OptionTexts {
    bool batch = false, preserve = false, area = false, json = false, measure = false,
         lock_border = false;
    std::string goal = "2000", keep, max_error = "1000000.000000", pair_tolerance = "0.000000",
                weight = "1.000000", quadrics = "plane", placement = "optimal", output, output_dir,
                jobs, lods, max_deviation, method;
    std::vector<std::string> files;
};

// The options and their help. The options that only a batch run takes come back in
// `batch_only`.
void define_options(CLI::App& app, OptionTexts& t, std::vector<CLI::Option*>& batch_only) {
    app.footer(
        "The options other than --help and --version need --batch; without it, trivane opens\n"
        "the options dialog (on FILE, when one is named).");
    // As usual for command lines, an option given twice takes its last value.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_flag("--batch", t.batch, "Run at once, without the options dialog");
    // The texts are read by the dialog's rules (a number prefix; the rest is ignored).
    batch_only = {
        app.add_option("--goal", t.goal,
                       "Faces to keep in the whole file (2000), or the percentage of each "
                       "object's faces to remove (90%)")
            ->capture_default_str(),
        app.add_option("--keep", t.keep,
                       "Faces to keep in the whole file (5000), or the percentage of each "
                       "object's faces to keep (10%); instead of --goal"),
        app.add_option("--lods", t.lods,
                       "Levels of detail from one run, each simplified from the one before: "
                       "what each keeps, as --keep takes it (50%,10%,1%), written beside the "
                       "input as NAME.lod1.EXT, NAME.lod2.EXT, ... (or into --output-dir)")
            ->type_name("KEEP,..."),
        app.add_option("--max-deviation", t.max_deviation,
                       "The fewest faces whose measured Hausdorff distance from the object as "
                       "read is at most this: a distance, or a percentage of the object's "
                       "bounding box diagonal (1%); instead of --goal")
            ->type_name("D"),
        app.add_option("--max-error", t.max_error,
                       "Stop an object once its cheapest contraction costs this much")
            ->capture_default_str(),
        app.add_option("--pair-tolerance", t.pair_tolerance,
                       "Also pair unconnected vertices closer than this")
            ->capture_default_str(),
        app.add_option("--boundary-weight", t.weight,
                       "Weight of the boundary constraints (0 turns them off)")
            ->capture_default_str(),
        app.add_option("--quadrics", t.quadrics, "Error quadrics from face planes or vertex points")
            ->transform(CLI::IsMember({"plane", "vertex"}, CLI::ignore_case))
            ->capture_default_str(),
        app.add_option("--placement", t.placement, "Where a contracted pair's vertex goes")
            ->transform(
                CLI::IsMember({"optimal", "endpoints", "end-or-mid", "line"}, CLI::ignore_case))
            ->capture_default_str(),
        app.add_flag("--preserve-quality", t.preserve, "Penalise contractions that flip a face"),
        app.add_flag("--area-weighting", t.area, "Weight the quadrics by face area"),
        app.add_option("--method", t.method,
                       "classic (the default for model files) or faithful (the default for the "
                       "other formats): never folds or tears the surface, least error")
            ->check(CLI::IsMember({"classic", "faithful"})),
        app.add_flag("--lock-border", t.lock_border,
                     "Faithful method: keep every border vertex where it is"),
        app.add_option("--output", t.output,
                       "Write the result to this file instead, in the format its extension "
                       "names; the input stays untouched and no backup is made"),
        app.add_option("--output-dir", t.output_dir,
                       "Write each result to this folder (made if missing) under its input's "
                       "name and in its format; the inputs stay untouched, no backups are made"),
        app.add_flag("--json", t.json, "Print the summary as one JSON object per file"),
        app.add_flag("--report", t.measure,
                     surface_distance_available()
                         ? "Measure each simplified object against the object as read: "
                           "Hausdorff and RMS distance, sampled both ways"
                         : "Measure the result against the input (not available in this "
                           "build)"),
        app.add_option("--jobs", t.jobs,
                       "Threads to use for all files together (default: the machine's hardware "
                       "threads); the result is the same for every number")
            ->type_name("N"),
    };
    app.add_option("FILE", t.files,
                   "The model files to simplify in place (or mesh files, with --output-dir)")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.set_version_flag("--version", kVersion);
}

// Parses argv; an exit status when the call ends here (--help, --version, a usage error).
std::optional<int> parse(CLI::App& app, int argc, char** argv) {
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
    return std::nullopt;
}

CommandLine usage_error(const std::string& problem) {
    std::fprintf(stderr, "trivane: %s\n", problem.c_str());
    CommandLine c;
    c.status = kExitUsage;
    return c;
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

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Where the results go: --output and --output-dir each need a name, exclude each other, and
// --output takes one file; without a folder, a foreign file needs --output and --output a name
// whose format the program writes.
std::string output_problem(const CLI::App& app, const OptionTexts& t) {
    const std::vector<std::string>& files = t.files;
    if (app.count("--output") > 0 && t.output.empty()) return "--output needs a file name";
    if (app.count("--output-dir") > 0 && t.output_dir.empty())
        return "--output-dir needs a folder name";
    if (!t.output.empty() && !t.output_dir.empty())
        return "--output and --output-dir do not go together";
    if (!t.output.empty() && files.size() > 1)
        return "--output takes the result of one file; name a folder with --output-dir";
    if (!t.output_dir.empty() && files.empty()) return "--output-dir needs the files to simplify";
    // Levels of detail go beside their inputs, in their formats: no input is replaced.
    if (!t.output_dir.empty() || (app.count("--lods") > 0 && t.output.empty())) return {};
    for (const std::string& f : files) {
        std::string problem = check_formats(f, t.output);
        if (!problem.empty() && files.size() > 1 && is_foreign_format(detect_file_format(f)))
            problem = f + ": " + format_name(detect_file_format(f)) +
                      " files are never replaced in place; name a folder for the results "
                      "with --output-dir";
        if (!problem.empty()) return problem;
    }
    if (files.empty()) return check_formats("", t.output);
    return {};
}

// The checks on the files of a call, before anything runs: every file is named once, no two
// results go to the same name, and no result replaces an input (with levels of detail, only
// the first). Empty when it may go on.
std::string files_problem(const std::vector<std::string>& files, const std::string& output_dir,
                          bool levels) {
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
        if (levels) continue;  // their files are named apart (level_files_problem)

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

// A goal that would keep other than it says costs the user the model (and, once run again,
// its backup): in batch mode it is refused before anything is read. --keep becomes the goal
// it names.
std::string goal_or_keep_problem(const CLI::App& app, OptionTexts& t) {
    if (app.count("--keep") > 0 && app.count("--goal") > 0)
        return "--keep and --goal do not go together: --keep 10% is --goal 90%";
    std::string problem;
    if (app.count("--keep") > 0) {
        if (!keep_as_goal(t.keep, &t.goal, &problem)) return problem;
        return {};
    }
    return goal_problem("--goal", t.goal);
}

// --lods: the levels as --keep reads each, all of one kind and each keeping less than the one
// before; they name every goal and every output of the run themselves.
std::string levels_problem(const CLI::App& app, const OptionTexts& t,
                           std::vector<std::string>* goals) {
    if (app.count("--lods") == 0) return {};
    if (app.count("--goal") > 0 || app.count("--keep") > 0)
        return std::string("--lods names the goal of each level; it does not go with ") +
               (app.count("--goal") > 0 ? "--goal" : "--keep");
    if (app.count("--max-deviation") > 0) return kLevelsWithDeviation;
    if (!t.output.empty())
        return "--lods writes one file per level, named after the input; name a folder for "
               "them with --output-dir instead of --output";
    if (t.files.empty()) return "--lods needs the files to simplify";
    return levels_text_problem(t.lods, goals);
}

// --max-deviation: a distance, or a percentage of each object's diagonal, in plain decimal
// numbers; it finds the goal, so it takes none.
std::string deviation_problem(const CLI::App& app, const OptionTexts& t, double* bound,
                              bool* relative) {
    if (app.count("--max-deviation") == 0) return {};
    if (app.count("--goal") > 0 || app.count("--keep") > 0)
        return std::string("--max-deviation finds the faces to keep; it does not go with ") +
               (app.count("--goal") > 0 ? "--goal" : "--keep");
    if (!surface_distance_available())
        return std::string("--max-deviation is ") + kSurfaceDistanceUnavailable +
               ": it measures the distance with the Embree library, which this build was made "
               "without";
    return deviation_text_problem(t.max_deviation, bound, relative);
}

// The other settings are read as the dialog reads them: says where that differs from how the
// text looks, and what a negative value does.
void warn_about_settings(const OptionTexts& t) {
    for (const std::string& warning :
         {reading_warning("--max-error", t.max_error, SettingText::Real),
          negative_setting_note("--max-error", t.max_error, SettingText::Real),
          reading_warning("--pair-tolerance", t.pair_tolerance, SettingText::Real),
          negative_setting_note("--pair-tolerance", t.pair_tolerance, SettingText::Real),
          reading_warning("--boundary-weight", t.weight, SettingText::BoundaryWeight),
          negative_setting_note("--boundary-weight", t.weight, SettingText::BoundaryWeight)}) {
        if (!warning.empty()) std::fprintf(stderr, "trivane: warning: %s\n", warning.c_str());
    }
}

SimplifyOptions read_settings(const OptionTexts& t) {
    SimplifyOptions options;
    apply_goal_text(options, t.goal);
    options.max_error_tolerance = read_real_setting(t.max_error);
    options.pair_selection_tolerance = read_real_setting(t.pair_tolerance);
    apply_boundary_weight(options, t.weight);
    options.use_plane_quadrics = t.quadrics == "plane";
    options.use_vertex_quadrics = !options.use_plane_quadrics;
    options.placement_policy = t.placement == "endpoints"    ? PlacementPolicy::Endpoints
                               : t.placement == "end-or-mid" ? PlacementPolicy::EndOrMid
                               : t.placement == "line"       ? PlacementPolicy::Line
                                                             : PlacementPolicy::Optimal;
    options.preserve_mesh_quality = t.preserve;
    options.area_weighting = t.area;
    options.method = t.method == "classic"    ? SimplifyMethod::Classic
                     : t.method == "faithful" ? SimplifyMethod::Faithful
                                              : SimplifyMethod::Automatic;
    options.lock_border = t.lock_border;
    return options;
}

// Each file's method (the one named, or the one its format picks) must take the settings.
std::string methods_problem(const SimplifyOptions& options, const std::vector<std::string>& files) {
    for (size_t i = 0; i < (files.empty() ? 1 : files.size()); ++i) {
        const std::string file = files.empty() ? std::string() : files[i];
        const MeshFormat format = file.empty() ? MeshFormat::Model : detect_file_format(file);
        const SimplifyMethod m = resolved_method(options.method, format);
        const bool by_format = options.method == SimplifyMethod::Automatic;
        if (std::string problem = method_problem(options, m, by_format ? file : std::string());
            !problem.empty())
            return problem;
    }
    return {};
}

// Every option given, as "--name=text" (a flag as "--name"), other than those a process that
// runs one file alone gets anew: --batch, --jobs and the files.
std::vector<std::string> settings_arguments(const CLI::App& app) {
    std::vector<std::string> args;
    for (const CLI::Option* o : app.get_options()) {
        if (o->count() == 0 || o->get_positional() || o->results().empty()) continue;
        const std::string name = o->get_name();
        if (name == "--batch" || name == "--jobs") continue;
        args.push_back(o->get_type_size() == 0 ? name : name + "=" + o->results().back());
    }
    return args;
}

// The levels' files of a call: no two named alike (ignoring case, as a folder may), and none
// an input of the call.
std::string level_files_problem(const OptionTexts& t, size_t levels) {
    std::map<std::string, const std::string*> by_result;
    for (const std::string& f : t.files) {
        for (size_t level = 1; level <= levels; ++level) {
            const std::string result = level_path(f, level, t.output_dir);
            for (const std::string& input : t.files) {
                if (platform::same_file(input, result))
                    return "the level " + std::to_string(level) + " of " + f + " would replace " +
                           input + ", which this call reads";
            }
            const std::string*& other = by_result[lower_ascii(result)];
            if (other != nullptr)
                return *other + " and " + f + " would both be written to " + result +
                       "; simplify them into folders of their own";
            other = &f;
        }
    }
    return {};
}

// The checks of a batch call in the order its messages are promised; empty when it may run.
std::string batch_problem(const CLI::App& app, OptionTexts& t, int* jobs,
                          std::vector<std::string>* levels, double* bound, bool* relative) {
    if (std::string p = output_problem(app, t); !p.empty()) return p;
    if (app.count("--jobs") > 0 && !parse_jobs(t.jobs, jobs))
        return "--jobs needs a positive whole number, not \"" + t.jobs + "\"";
    if (std::string p = files_problem(t.files, t.output_dir, app.count("--lods") > 0); !p.empty())
        return p;
    // By any path or link: the input would be lost under its own result.
    if (!t.output.empty() && t.files.size() == 1 && platform::same_file(t.files[0], t.output))
        return "--output " + t.output + " is " + t.files[0] +
               " itself, which the result would replace; name another file";
    if (t.measure && !surface_distance_available())
        return std::string("--report is ") + kSurfaceDistanceUnavailable +
               ": it needs the Embree library, which this build was made without";
    if (std::string p = levels_problem(app, t, levels); !p.empty()) return p;
    if (std::string p = deviation_problem(app, t, bound, relative); !p.empty()) return p;
    if (!levels->empty()) {
        if (std::string p = level_files_problem(t, levels->size()); !p.empty()) return p;
        return {};
    }
    if (app.count("--max-deviation") > 0) return {};
    return goal_or_keep_problem(app, t);
}

// The count of a call's files, as the first argument, taken out of `args`; 0 when not given.
// It is no option of the user's (nor of the help): only the process that runs one file of a
// call alone is given it.
size_t take_call_files(std::vector<char*>& args) {
    const std::string prefix = std::string(kCallFilesOption) + "=";
    if (args.size() < 2 || std::string(args[1]).rfind(prefix, 0) != 0) return 0;
    const size_t files = std::strtoull(args[1] + prefix.size(), nullptr, 10);
    args.erase(args.begin() + 1);
    return files;
}

}  // namespace

CommandLine read_command_line(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const size_t call_files = take_call_files(args);
    CLI::App app{
        "Reduces the triangle count of the objects in FHV v91 model files.\n"
        "Each FILE is simplified in place and its previous version kept under its name with\n"
        "the extension replaced by .bak (ship.fhv backs up to ship.bak); without FILE, the\n"
        "host's exchange folder is used (fhvout.tmp in, fhvin.lod out).\n"
        "A FILE may also be an OBJ, PLY, STL, OFF or glTF file; its result needs --output,\n"
        "whose extension (.obj, .ply, .stl, .off, .gltf, .glb, .fhv) picks the format written,\n"
        "or --output-dir.\n"
        "Several files are simplified at once, each as if it were alone.",
        "trivane"};
    OptionTexts t;
    std::vector<CLI::Option*> batch_only;
    define_options(app, t, batch_only);
    CommandLine c;
    if (const std::optional<int> status = parse(app, static_cast<int>(args.size()), args.data())) {
        c.status = *status;
        return c;
    }

    if (!t.batch) {
        for (const CLI::Option* o : batch_only) {
            if (o->count() > 0) return usage_error(o->get_name() + " needs --batch");
        }
        if (t.files.size() > 1) return usage_error("the options dialog takes one model file");
        c.action = CommandLineAction::Dialog;
        if (!t.files.empty()) c.dialog.command_line = t.files[0];
        return c;
    }

    BatchCall& call = c.batch;
    std::vector<std::string> levels;
    double bound = -1.0;
    bool relative = false;
    if (const std::string problem = batch_problem(app, t, &call.jobs, &levels, &bound, &relative);
        !problem.empty())
        return usage_error(problem);
    if (call_files == 0) warn_about_settings(t);
    call.options = read_settings(t);
    for (const std::string& goal : levels) call.options.levels.push_back(goal_of_text(goal));
    call.options.max_deviation = bound;
    call.options.max_deviation_relative = relative;
    if (const std::string problem = methods_problem(call.options, t.files); !problem.empty())
        return usage_error(problem);
    call.files = t.files;
    call.output = t.output;
    call.output_dir = t.output_dir;
    call.json = t.json;
    call.report_error = t.measure;
    call.settings_arguments = settings_arguments(app);
    call.call_files = call_files;
    c.action = CommandLineAction::Batch;
    return c;
}

}  // namespace trivane
