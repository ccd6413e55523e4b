// Every input that made a fuzz target fail, replayed through the same entry point: files under
// corpus/read/ go to the reader's checks, files under corpus/pipeline/ (a model file followed by
// eight settings bytes) to the whole pipeline's. The synthetic edge-case files beside the
// repository go through both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "fuzz_entry.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::read_file_bytes;

struct CorpusFile {
    std::string target;  // "read" or "pipeline"
    fs::path path;
};

std::vector<CorpusFile> corpus_files() {
    std::vector<CorpusFile> files;
    for (const char* target : {"read", "pipeline"}) {
        const fs::path dir = fs::path(TRIVANE_HARDENING_CORPUS) / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back({target, e.path()});
    }
    std::sort(files.begin(), files.end(),
              [](const CorpusFile& a, const CorpusFile& b) { return a.path < b.path; });
    return files;
}

std::string test_name(const std::string& target, const fs::path& file) {
    std::string name = target + "_" + file.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class FuzzFinding : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(FuzzFinding, PassesEveryCheck) {
    const std::vector<uint8_t> bytes = read_file_bytes(GetParam().path);
    ASSERT_FALSE(bytes.empty()) << "cannot read " << GetParam().path;
    const std::string problem = GetParam().target == "read"
                                    ? fuzz::check_reader(bytes.data(), bytes.size())
                                    : fuzz::check_pipeline(bytes.data(), bytes.size());
    EXPECT_EQ(problem, "");
}

// Until the fuzzers have found something there is nothing to replay.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzFinding);
INSTANTIATE_TEST_SUITE_P(Corpus, FuzzFinding, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<CorpusFile>& info) {
                             return test_name(info.param.target, info.param.path);
                         });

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
