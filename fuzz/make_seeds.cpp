// Builds the fuzzers' seed corpora from model files: every readable file is cut down to a few
// hundred faces (the first faces of each object, with the vertices they use), so the seeds stay
// small and the fuzzers fast; files the reader refuses are kept as they are, up to a size cap.
//
//     make_seeds READ_DIR PIPELINE_DIR FORMATS_DIR MAX_FACES FILE...
//
// READ_DIR receives the plain files, PIPELINE_DIR the same files each followed by each of the
// settings of kSeedSettings, which the pipeline target reads from an input's end. FORMATS_DIR
// receives each cut model written in every foreign format, and every FILE ending in .obj as it
// is (up to the cap), each after the byte that picks its format.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "byte_sinks.h"
#include "fuzz_entry.h"
#include "mesh_formats.h"
#include "model_io.h"

namespace {

using trivane::Model;
using trivane::Scene;
using trivane::testutil::MemorySink;

constexpr size_t kMaxRefusedBytes = 64 * 1024;

// Keeps at most `max_faces` faces in all, shared evenly among the objects.
void cut_scene(Scene& scene, int32_t max_faces) {
    const uint32_t count = scene.object_count;
    if (count == 0) return;
    int32_t per_object = max_faces / static_cast<int32_t>(count);
    if (per_object < 1) per_object = 1;
    auto models = std::make_unique<Model[]>(count);
    for (uint32_t i = 0; i < count; ++i) {
        Model& from = scene.models[i];
        Model& to = models[i];
        std::vector<int32_t> remap(static_cast<size_t>(from.vertex_slots()), -1);
        const int32_t keep = std::min(from.face_slots(), per_object);
        for (trivane::FaceId f = 0; f < keep; ++f) {
            int32_t corner[3];
            for (int c = 0; c < 3; ++c) {
                const trivane::VertexId v = from.vertex(f, c);
                int32_t& r = remap[static_cast<size_t>(v)];
                if (r < 0)
                    r = to.add_vertex(from.position(v), from.vertex_aux0(v), from.vertex_aux1(v));
                corner[c] = r;
            }
            to.add_face(corner[0], corner[1], corner[2], from.face_aux0(f), from.face_aux1(f));
        }
        to.bounds.finish();
    }
    scene.models = std::move(models);
}

bool save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A foreign-format seed: the byte that picks `format`, then the file.
bool save_foreign(const std::filesystem::path& path, trivane::MeshFormat format,
                  const std::vector<uint8_t>& file) {
    const auto& formats = trivane::fuzz::kForeignFormats;
    std::vector<uint8_t> bytes{static_cast<uint8_t>(
        std::find(std::begin(formats), std::end(formats), format) - std::begin(formats))};
    bytes.insert(bytes.end(), file.begin(), file.end());
    return save(path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: make_seeds READ_DIR PIPELINE_DIR FORMATS_DIR MAX_FACES FILE...\n");
        return 2;
    }
    const std::filesystem::path read_dir = argv[1], pipeline_dir = argv[2], formats_dir = argv[3];
    const int32_t max_faces = std::atoi(argv[4]);
    for (const auto& dir : {read_dir, pipeline_dir, formats_dir})
        std::filesystem::create_directories(dir);
    int written = 0;
    for (int a = 5; a < argc; ++a) {
        const std::filesystem::path input = argv[a];
        const std::string stem = input.stem().string();
        if (input.extension() == ".obj") {
            std::ifstream in(input, std::ios::binary);
            std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
            if (bytes.size() > kMaxRefusedBytes) bytes.resize(kMaxRefusedBytes);
            if (!save_foreign(formats_dir / (stem + ".obj"), trivane::MeshFormat::Obj, bytes))
                return 1;
            ++written;
            continue;
        }
        std::vector<uint8_t> bytes;
        Scene scene;
        if (trivane::read_model_file(input.string(), scene)) {
            cut_scene(scene, max_faces);
            MemorySink sink;
            if (!trivane::write_model(scene, sink)) {
                std::fprintf(stderr, "make_seeds: cannot rewrite %s\n", input.c_str());
                return 1;
            }
            bytes = std::move(sink.bytes);
            for (const trivane::MeshFormat format : trivane::fuzz::kForeignFormats) {
                MemorySink foreign;
                if (!trivane::write_mesh(scene, format, foreign, nullptr)) continue;
                const std::string name = stem + "." + trivane::format_name(format);
                if (!save_foreign(formats_dir / name, format, foreign.bytes)) return 1;
            }
        } else {
            std::ifstream in(input, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (bytes.size() > kMaxRefusedBytes) bytes.resize(kMaxRefusedBytes);
        }
        if (!save(read_dir / (stem + ".fhv"), bytes)) return 1;
        for (size_t s = 0; s < std::size(trivane::fuzz::kSeedSettings); ++s) {
            std::vector<uint8_t> with_settings = bytes;
            with_settings.insert(with_settings.end(), trivane::fuzz::kSeedSettings[s],
                                 trivane::fuzz::kSeedSettings[s] + trivane::fuzz::kSettingsBytes);
            if (!save(pipeline_dir / (stem + "-" + std::to_string(s) + ".fhv"), with_settings))
                return 1;
        }
        ++written;
    }
    std::printf("make_seeds: %d files\n", written);
    return 0;
}
