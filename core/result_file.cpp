// The safe write of a result and the files beside it.
#include "result_file.h"

#include <functional>
#include <memory>
#include <string_view>

#include "platform.h"

namespace trivane {

namespace {

// The writer's bytes go straight into the platform's output file.
class OutputSink final : public ByteSink {
  public:
    explicit OutputSink(platform::OutputFile& file) : file_(file) {}
    bool write(const void* data, size_t size) override { return file_.write(data, size); }

  private:
    platform::OutputFile& file_;
};

}  // namespace

std::string file_name_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_side_files(const std::string& output, const std::vector<SideFile>& beside,
                      FilesBeside* shared, PendingFiles* written, std::string* reason) {
    const std::string folder = output.substr(0, output.size() - file_name_of(output).size());
    if (shared != nullptr) {
        FilesBeside& files = *shared;
        std::lock_guard lock(files.mutex);
        for (const SideFile& f : beside) {
            const std::pair<size_t, size_t> digest{
                f.bytes.size(),
                std::hash<std::string_view>{}(std::string_view(
                    reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size()))};
            const auto [it, added] = files.written.try_emplace(folder + f.name, digest);
            if (!added && it->second != digest) {
                *reason = folder + f.name +
                          " is needed with other contents by another result of this call; "
                          "write these results into folders of their own";
                return false;
            }
        }
    }
    for (const SideFile& f : beside) {
        const std::string final_name = folder + f.name;
        const size_t slash = f.name.find_last_of('/');
        if (slash != std::string::npos &&
            !platform::create_folders(folder + f.name.substr(0, slash), reason))
            return false;
        std::string temporary;
        std::unique_ptr<platform::OutputFile> side =
            platform::create_temporary_output(final_name, &temporary, reason);
        if (!side) return false;
        written->emplace_back(temporary, final_name);
        if (!side->write(f.bytes.data(), f.bytes.size()) || !side->close()) {
            *reason = side->error();
            return false;
        }
    }
    return true;
}

bool write_result(Scene& scene, const std::string& output, bool via_temporary, MeshFormat format,
                  TaskPool* pool, FilesBeside* shared, std::string* written,
                  PendingFiles* side_files, std::vector<std::string>* notes, std::string* reason) {
    *written = output;
    std::unique_ptr<platform::OutputFile> file =
        via_temporary ? platform::create_temporary_output(output, written, reason)
                      : platform::create_output_file(output, reason, /*replace_existing=*/false);
    if (!file) return false;

    OutputSink sink(*file);
    std::string writer_error;
    std::vector<SideFile> beside;
    WriteTarget target{output, &beside, notes};
    bool ok = false;
    auto remove_all = [&] {
        platform::delete_file(*written);
        for (const auto& [temporary, final_name] : *side_files) platform::delete_file(temporary);
        side_files->clear();
    };
    try {
        ok = write_mesh(scene, format, sink, &writer_error, pool, &target);
    } catch (const std::bad_alloc&) {
        file.reset();
        remove_all();
        throw;
    }
    if (!ok) {
        *reason = !file->error().empty() ? file->error() : *written + ": " + writer_error;
    } else if (!file->close()) {
        ok = false;
        *reason = file->error();
    }
    file.reset();
    if (ok) ok = write_side_files(output, beside, shared, side_files, reason);
    if (!ok) remove_all();
    return ok;
}

bool place_result(const PendingFiles& side_files, const std::string& written,
                  const std::string& output, bool via_temporary, std::string* error) {
    for (size_t i = 0; i < side_files.size(); ++i) {
        if (!platform::replace_file(side_files[i].first, side_files[i].second, error)) {
            for (size_t k = i; k < side_files.size(); ++k)
                platform::delete_file(side_files[k].first);
            platform::delete_file(written);
            return false;
        }
    }
    if (via_temporary && !platform::replace_file(written, output, error)) {
        platform::delete_file(written);
        return false;
    }
    return true;
}

bool write_result_file(Scene& scene, const std::string& output, MeshFormat format, TaskPool* pool,
                       std::vector<std::string>* notes, std::string* reason) {
    std::string written;
    PendingFiles side_files;
    return write_result(scene, output, /*via_temporary=*/true, format, pool, nullptr, &written,
                        &side_files, notes, reason) &&
           place_result(side_files, written, output, /*via_temporary=*/true, reason);
}

}  // namespace trivane
