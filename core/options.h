// The settings of a run, their defaults, and the rules that turn the dialog's texts into them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"

namespace trivane {

// A goal as the goal text sets it: the fraction of each object's faces to remove, or a count of
// faces to keep in the whole file.
struct FaceGoal {
    float removal_fraction = 0.5f;
    bool goal_is_count = true;
    int32_t goal_count = 0;
};
// Which method simplifies: the classic one, whose results are the model format's users' own to
// the byte, or the faithful one (faithful.h). Automatic picks the classic method for model files
// (and so for the dialog and host runs) and the faithful one for the other mesh formats.
enum class SimplifyMethod { Automatic, Classic, Faithful };

struct SimplifyOptions {
    float removal_fraction = 0.5f;
    bool goal_is_count = true;
    int32_t goal_count = 0;
    float max_error_tolerance = 1000000.0f;
    float pair_selection_tolerance = 0.0f;
    float boundary_preservation_weight = 1.0f;
    bool use_plane_quadrics = true;
    bool use_vertex_quadrics = false;
    bool use_boundary_quadrics = true;
    PlacementPolicy placement_policy = PlacementPolicy::Optimal;
    bool preserve_mesh_quality = false;
    bool area_weighting = false;
    // Levels of detail: each level's goal, from the largest level to the smallest; each level
    // goes on from the one before, and the goal above is not used. Empty: one result.
    std::vector<FaceGoal> levels;
    // When not negative: each object becomes the result with the fewest faces whose measured
    // symmetric Hausdorff distance from the object as read is at most this (a fraction of the
    // object's bounding box diagonal when max_deviation_relative); the goal is not used.
    double max_deviation = -1.0;
    bool max_deviation_relative = false;
    SimplifyMethod method = SimplifyMethod::Automatic;
    // The faithful method only: border vertices stay where they are and are never removed.
    bool lock_border = false;
    std::string command_line;
    bool command_line_mode = false;
    // Bytes the run may still take (0: unknown); set by the run, not by the user.
    uint64_t memory_budget = 0;

    EngineSettings engine_settings() const {
        EngineSettings s;
        s.use_plane_quadrics = use_plane_quadrics;
        s.use_vertex_quadrics = use_vertex_quadrics;
        s.use_boundary_quadrics = use_boundary_quadrics;
        s.boundary_preservation_weight = boundary_preservation_weight;
        s.placement_policy = placement_policy;
        s.preserve_mesh_quality = preserve_mesh_quality;
        s.area_weighting = area_weighting;
        s.memory_budget = memory_budget;
        return s;
    }
};

// Decimal only: leading white space, optional sign, digits with an optional point, an optional
// exponent. No prefix gives 0; the rest of the text is ignored.
double read_real(const std::string& text);
// Leading white space, optional sign, decimal digits; clamped to the 32-bit range.
int32_t read_integer(const std::string& text);
// `d` rounded to float32, beyond its range to an infinity.
float narrow_to_float(double d);
// A real setting as the dialog stores it: read_real, then narrowed to float32.
float read_real_setting(const std::string& text);

void apply_goal_text(SimplifyOptions& options, const std::string& text);
// The goal that a goal text names, as apply_goal_text reads it.
FaceGoal goal_of_text(const std::string& text);
void apply_boundary_weight(SimplifyOptions& options, const std::string& text);

// The rules a setting's text is read by: the goal's (a count, or a percentage with a final
// %), a real setting's, or the boundary weight's (a real whose exact 0 turns the constraints
// off).
enum class SettingText { Goal, Real, BoundaryWeight };

// The warning for a text that is read other than it looks: one that does not start with a
// number (it reads as 0), or whose characters after the number are dropped ("1e3" is the count
// 1, "50% " the count 50). One line naming `option`, the text and the value used; empty when
// the text reads as it looks. It only describes the reading, which stays as it is.
std::string reading_warning(const std::string& option, const std::string& text, SettingText kind);

// Batch mode is stricter about the goal than the dialog: a goal the rules would read other than
// it looks, a negative goal, and a percentage over 100% (which would keep nothing) are
// refused. The reason, naming `option`, the text and what it would have meant; empty when the
// goal may be used.
std::string goal_problem(const std::string& option, const std::string& text);

// The goal that `--keep` names, as the dialog's goal text: a percentage of each object's faces
// to keep ("10%" keeps a tenth: the goal "90%"), or a count of faces to keep in the whole file.
// Strict numbers only: false, with the reason in `problem`, for anything else, for a negative
// one and for a percentage over 100%.
bool keep_as_goal(const std::string& text, std::string* goal, std::string* problem);

// What a negative error tolerance, pair tolerance or boundary weight does, for a warning; empty
// when the value is not negative.
std::string negative_setting_note(const std::string& option, const std::string& text,
                                  SettingText kind);

// "classic" or "faithful" (Automatic, which a run resolves before it simplifies, is "classic").
const char* method_name(SimplifyMethod method);

// The settings that `method` cannot take, in the words of the command line; empty when
// `options` suit it. `file` names the file whose format chose the method, when one did.
std::string method_problem(const SimplifyOptions& options, SimplifyMethod method,
                           const std::string& file);

// Why levels of detail are refused (the first two before the levels as given).
inline constexpr const char* kLevelsOfOneKind =
    "the levels of --lods are all percentages or all counts, not ";
inline constexpr const char* kLevelsKeepLess =
    "each level of --lods keeps less than the one before, not ";
inline constexpr const char* kLevelsWithDeviation =
    "--lods and --max-deviation do not go together: the one names each level's faces, the "
    "other finds them";

// The levels of `--lods` in `text`, comma-separated, each read as --keep reads its text: all
// percentages or all counts, each keeping less than the one before. Their goal texts (as
// --goal reads them) go to `goals`; the reason, in the command line's words, when the text
// cannot be used.
std::string levels_text_problem(const std::string& text, std::vector<std::string>* goals);

// The bound of `--max-deviation` in `text`: a distance (0.01), or ending in % a percentage of
// each object's bounding box diagonal, in plain decimal numbers; `*bound` then holds the
// distance, or the fraction of the diagonal with `*relative`. The reason otherwise.
std::string deviation_text_problem(const std::string& text, double* bound, bool* relative);

}  // namespace trivane
