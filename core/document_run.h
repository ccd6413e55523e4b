// The run core: a document's read, its pass (the method, the goal or the levels or the bound,
// progress, threads), its measured error and the settling of its attributes, in the one order
// that both the program's runs and the library's calls take, so that their results agree.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "error_report.h"
#include "mesh_formats.h"
#include "object_pass.h"
#include "options.h"
#include "scene.h"
#include "tasks.h"

namespace trivane {

// Reads the file at `path` into `scene` (its format from its content or name, in `*format`
// unless that is null);
// the reader's notes go to `notes`. False, with the reason naming the file in `error`, when it
// cannot be read. Running out of memory leaves as std::bad_alloc.
bool load_document(const std::string& path, Scene& scene, MeshFormat* format,
                   std::vector<std::string>* notes, std::string* error, TaskPool* pool);

// The method a document is simplified by: the one asked for, or by the input's format when that
// is Automatic (the classic method for model files, the faithful one for the other formats).
SimplifyMethod resolved_method(SimplifyMethod asked, MeshFormat input);

// One level of a pass with levels of detail (or the one result of a pass without).
struct LevelOutcome {
    std::vector<ObjectStats> objects;  // the picked objects, in position order
    ErrorReport error;                 // with PassControls::report_error
};

// What a front end adds to a document's pass.
struct PassControls {
    TaskPool* pool = nullptr;  // the pass's threads (required)
    ProgressFn progress = nullptr;
    void* progress_context = nullptr;
    // Measure each simplified object against the object as read (see error_report.h).
    bool report_error = false;
    // With SimplifyOptions::levels: each level once every object has reached it, its
    // attributes settled and its error measured. The Scene holds the level until it returns
    // (the next level goes on from the attributes as read, as a run to its goal alone has
    // them); false ends the pass there.
    std::function<bool(size_t level, const LevelOutcome& outcome)> level_reached;
};

struct PassOutcome {
    std::vector<ObjectStats> objects;  // the last level's, with levels
    ErrorReport error;                 // likewise
    std::vector<LevelOutcome> levels;  // with SimplifyOptions::levels: each level reached
};

// Simplifies the picked objects of `scene` by `options` (whose method is resolved), measures
// them when asked and settles their attributes for writing, adding what the user should know
// to `notes` (once each). With options.max_deviation each object is searched for the fewest
// faces within the bound. Progress reports and level hooks may throw to stop the pass, which
// leaves the Scene partly simplified; so does running out of memory (std::bad_alloc).
PassOutcome simplify_document(Scene& scene, SimplifyOptions& options, const PassControls& controls,
                              std::vector<std::string>* notes);

// "target reached", "tolerance", "no pairs left", "no legal contraction left",
// "deviation bound", "not simplified".
const char* stop_text(StopReason stop);

}  // namespace trivane
