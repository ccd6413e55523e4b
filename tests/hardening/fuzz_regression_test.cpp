// The fuzz targets' inputs kept in the repository (see corpus/README.md), replayed through the
// same entry points in every build: files under corpus/read/ go to the reader's checks, files
// under corpus/pipeline/ (a model file followed by eight settings bytes) to the whole
// pipeline's, files under corpus/mesh/ to the pipeline on the mesh they describe, files under
// corpus/formats/ (a byte that picks the format, then the file) to the other formats' readers.
// The synthetic edge-case files beside the repository go through the first two.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "fuzz_entry.h"
#include "mesh_formats.h"
#include "model_io.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::read_file_bytes;

std::vector<fs::path> corpus_files(const char* target) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(TRIVANE_HARDENING_CORPUS) / target;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Feeds each file to `check`, which returns what went wrong and sets whether the file was read.
// Returns how many were read.
template <class Check>
int replay(const char* target, Check check) {
    const std::vector<fs::path> files = corpus_files(target);
    EXPECT_FALSE(files.empty()) << "no inputs under corpus/" << target;
    int read = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        // An exact-size copy, so that reading past its end shows under the address sanitizer.
        const std::vector<uint8_t> loaded = read_file_bytes(file);
        const std::vector<uint8_t> bytes(loaded);
        bool was_read = false;
        EXPECT_EQ(check(bytes.data(), bytes.size(), &was_read), "");
        read += was_read;
    }
    return read;
}

TEST(FuzzCorpus, ReaderInputsPassEveryCheck) {
    const int read = replay("read", [](const uint8_t* data, size_t size, bool* was_read) {
        Scene scene;
        *was_read = read_model_bytes(data, size, scene);
        return fuzz::check_reader(data, size);
    });
    EXPECT_GT(read, 0);
}

TEST(FuzzCorpus, PipelineInputsPassEveryCheck) {
    const int read = replay("pipeline", [](const uint8_t* data, size_t size, bool* was_read) {
        if (size < fuzz::kSettingsBytes) return std::string();
        return fuzz::check_simplification(data, size - fuzz::kSettingsBytes,
                                          fuzz::decode_settings(data + size - fuzz::kSettingsBytes),
                                          was_read);
    });
    EXPECT_GT(read, 0);
}

TEST(FuzzCorpus, GeneratedMeshInputsPassEveryCheck) {
    replay("mesh", [](const uint8_t* data, size_t size, bool* was_read) {
        *was_read = true;  // every generated mesh must read back, or the check says so
        return fuzz::check_generated_mesh(data, size);
    });
}

TEST(FuzzCorpus, ForeignFormatInputsPassEveryCheck) {
    const int read = replay("formats", [](const uint8_t* data, size_t size, bool* was_read) {
        Scene scene;
        *was_read =
            size > 0 &&
            read_mesh_bytes(data + 1, size - 1,
                            fuzz::kForeignFormats[data[0] % std::size(fuzz::kForeignFormats)],
                            scene, nullptr, nullptr);
        return fuzz::check_foreign_reader(data, size);
    });
    EXPECT_GT(read, 0);
}

TEST(FuzzEntryPoints, AcceptEverySharedEdgeCaseFile) {
    const fs::path dir = fs::path(TRIVANE_SHARED_DIR) / "cases";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no shared edge-case files at " << dir;
    int files = 0, read = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".fhv") continue;
        SCOPED_TRACE(e.path().filename().string());
        const std::vector<uint8_t> bytes = read_file_bytes(e.path());
        EXPECT_EQ(fuzz::check_reader(bytes.data(), bytes.size()), "");
        for (const auto& s : fuzz::kSeedSettings) {
            bool was_read = false;
            EXPECT_EQ(fuzz::check_simplification(bytes.data(), bytes.size(),
                                                 fuzz::decode_settings(s), &was_read),
                      "");
            read += was_read;
        }
        ++files;
    }
    EXPECT_GT(files, 0);
    EXPECT_GT(read, 0);  // some of them are readable and went through the whole pipeline
}

}  // namespace
}  // namespace trivane
