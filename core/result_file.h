// A result written safely: under a fresh name (or a name that must not exist yet), with the
// files that go beside it, and put in place only once all of them are complete.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mesh_formats.h"
#include "scene.h"
#include "tasks.h"

namespace trivane {

// The last component of `path`, where both '/' and '\' end a folder name.
std::string file_name_of(const std::string& path);

// Files written under a temporary name, by (temporary, final) name.
using PendingFiles = std::vector<std::pair<std::string, std::string>>;

// The files that the results of one call wrote beside themselves (a glTF's images, an OBJ's
// material library), by name, with their size and a hash of their bytes: two results in one
// folder may need one name with other contents, and the later one is then refused.
struct FilesBeside {
    std::mutex mutex;
    std::map<std::string, std::pair<size_t, size_t>> written;
};

// Writes the files that go beside the result at `output`, each under a fresh name; their names
// go to `written`. On failure `reason` says why. With `shared`, a name that another result of
// the call needs with other bytes is refused.
bool write_side_files(const std::string& output, const std::vector<SideFile>& beside,
                      FilesBeside* shared, PendingFiles* written, std::string* reason);

// Writes `scene` in `format` for `output` to `*written`: a fresh name beside it
// (`via_temporary`), which place_result then puts in place, or `output` itself, which must not
// exist yet. The files that go beside the result (a glTF's buffers and images) are written
// under fresh names too and come back in `side_files`. On failure (running out of memory
// included, which leaves as std::bad_alloc) nothing of it is left behind and `reason` says why.
bool write_result(Scene& scene, const std::string& output, bool via_temporary, MeshFormat format,
                  TaskPool* pool, FilesBeside* shared, std::string* written,
                  PendingFiles* side_files, std::vector<std::string>* notes, std::string* reason);

// Puts a result written by write_result in place: the files beside it first, so that the
// result never refers to a missing one, then the result itself (`written` over `output` when
// it went `via_temporary`). On failure every file still under its temporary name is removed
// and `error` says why.
bool place_result(const PendingFiles& side_files, const std::string& written,
                  const std::string& output, bool via_temporary, std::string* error);

// Writes `scene` to `output` in `format` as a run with an output path does: write_result under
// fresh names, then place_result. On failure nothing of the result is left, `output` is as it
// was and `reason` says why. Running out of memory leaves as std::bad_alloc.
bool write_result_file(Scene& scene, const std::string& output, MeshFormat format, TaskPool* pool,
                       std::vector<std::string>* notes, std::string* reason);

}  // namespace trivane
