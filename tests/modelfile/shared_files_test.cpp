// The labelled case files and the real models beside the repository, when they are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "file_checks.h"
#include "model_io.h"

namespace trivane {
namespace {

using namespace testutil;
namespace fs = std::filesystem;

const fs::path kShared = TRIVANE_SHARED_DIR;

// GoogleTest accepts only letters, digits and underscores in a parameterised test's name, so
// "short-disp.fhv" becomes "short_disp_fhv". The names must also be unique within a suite, so two
// files that differ only in punctuation would clash. The cast is needed because isalnum is
// undefined for negative char values.
std::string param_name(std::string s) {
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

// ---- cases/: one file per edge case, labelled in the folder's README ----

struct CaseFile {
    std::string file;   // empty: the folder is absent
    std::string label;  // valid, readable or refuse
};

// Rows of the README table: "| name.fhv (+ .obj) | label | what |".
std::vector<CaseFile> labelled_cases() {
    // Splitting "| a.fhv (+ .obj) | valid | what |" at the bars gives "", "a.fhv (+ .obj)",
    // "valid" and "what". The text before the first bar counts as cell 0, so the name is in cell 1
    // and the label in cell 2.
    std::vector<CaseFile> cases;
    std::ifstream in(kShared / "cases" / "README.md");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        std::string cell;
        while (std::getline(row, cell, '|')) {
            const auto b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
            cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
        }
        // Prose lines without bars give a single cell and drop out here, before cells 1 and 2 are
        // indexed.
        if (cells.size() < 3) continue;
        // Cuts "a.fhv (+ .obj)" down to "a.fhv"; without a space, find returns npos and substr
        // keeps the whole cell. The table's heading and dash rows then fail the .fhv test.
        const std::string file = cells[1].substr(0, cells[1].find(' '));
        if (file.size() > 4 && file.ends_with(".fhv")) cases.push_back({file, cells[2]});
    }
    // Without the README the stream doesn't open and no row is read. The blank entry keeps the
    // suite from having no instances, and the test turns it into a skip.
    if (cases.empty()) cases.push_back({});
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CaseFile. Without it, failures would show the parameter as raw bytes.
void PrintTo(const CaseFile& c, std::ostream* os) {
    *os << c.file << " (" << c.label << ")";
}

std::vector<uint8_t> case_bytes(const std::string& file) {
    return read_file_bytes(kShared / "cases" / file);
}

class CaseFiles : public ::testing::TestWithParam<CaseFile> {};

// Each label asks for more or less: "refuse" needs a failed read with a message, "valid" needs the
// input back from the writer, and "readable" needs only that the rewritten file is in the writer's
// form, reads back as the same scene and stays unchanged in a second round.
TEST_P(CaseFiles, BehaveAsLabelled) {
    const CaseFile& c = GetParam();
    if (c.file.empty()) GTEST_SKIP() << "no labelled cases in " << (kShared / "cases");
    const fs::path path = kShared / "cases" / c.file;
    ASSERT_TRUE(fs::exists(path)) << path;
    const std::vector<uint8_t> input = case_bytes(c.file);

    Scene scene;
    std::string error;
    const bool ok = read_model_file(path.string(), scene, &error);
    if (c.label == "refuse") {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.empty());
        std::cout << "  " << c.file << ": " << error << "\n";
        return;
    }
    ASSERT_TRUE(ok) << error;
    const std::vector<uint8_t> written = write_to_bytes(scene);
    check_written_normals(check_writer_form(written));
    if (c.label == "valid") {
        expect_reproduced(input, written);
        return;
    }
    // A label other than the three, such as a typing error in the README, fails here instead of
    // passing as "readable".
    ASSERT_EQ(c.label, "readable");
    Scene again;
    ASSERT_TRUE(read_bytes(written, again, &error)) << error;
    // The scene has been through the writer by now, so it holds the recounted totals and new
    // numbers that the reread scene should show.
    expect_same_scene(scene, again);
    EXPECT_TRUE(write_to_bytes(again) == written) << "a second round changes the file";
}

INSTANTIATE_TEST_SUITE_P(Shared, CaseFiles, ::testing::ValuesIn(labelled_cases()),
                         [](const auto& info) {
                             // An empty test name is not allowed, so the blank entry is called
                             // "absent".
                             return info.param.file.empty() ? std::string("absent")
                                                            : param_name(info.param.file);
                         });

TEST(CaseFiles, EveryFileIsLabelled) {
    if (!fs::exists(kShared / "cases")) GTEST_SKIP() << "no " << (kShared / "cases");
    std::vector<std::string> labelled;
    for (const CaseFile& c : labelled_cases()) labelled.push_back(c.file);
    for (const auto& entry : fs::directory_iterator(kShared / "cases")) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".fhv")) {
            EXPECT_NE(std::find(labelled.begin(), labelled.end(), name), labelled.end()) << name;
        }
    }
}

// Variants of two-objects-swapped write back exactly as it does; the others as described.
TEST(CaseFiles, ReadableCasesCarryWhatTheyHold) {
    if (!fs::exists(kShared / "cases" / "two-objects-swapped.fhv"))
        GTEST_SKIP() << "no " << (kShared / "cases");
    const std::vector<uint8_t> reference = case_bytes("two-objects-swapped.fhv");
    auto rewrite = [](const std::string& file) {
        Scene scene;
        std::string error;
        // The lambda returns a value, so the ASSERT macros, which return void, can't be used here;
        // after a failed read it goes on and writes whatever the scene holds.
        EXPECT_TRUE(read_bytes(case_bytes(file), scene, &error)) << file << ": " << error;
        // std::move is only a cast here. The scene is moved inside make_pair, after write_to_bytes
        // has finished with it, so the returned scene is in its state after writing.
        return std::make_pair(write_to_bytes(scene), std::move(scene));
    };
    for (const char* file : {"extra-chunks.fhv", "odd-dashes.fhv", "opaque-after-poly.fhv",
                             "no-terminators.fhv", "trailing-truncated.fhv"})
        EXPECT_TRUE(rewrite(file).first == reference) << file;

    const Scene base = rewrite("two-objects-swapped.fhv").second;
    const Scene missing = rewrite("missing-opaque.fhv").second;
    EXPECT_TRUE(missing.text_chunk.empty() && missing.patr_chunk.empty() &&
                missing.vatr_chunk.empty());
    // DISP has a fixed size in the scene, so a missing one shows as 160 zeros and not as an empty
    // vector. The extra parentheses keep the template's comma from splitting the macro arguments.
    EXPECT_EQ(missing.disp_chunk, (std::array<uint8_t, 160>{}));

    // short-disp: the 100 declared bytes, then zeros; long-disp: the first 160 of 200.
    const std::vector<uint8_t> short_file = case_bytes("short-disp.fhv");
    const size_t short_at = payload_offset(short_file, "DISP");
    const Scene short_disp = rewrite("short-disp.fhv").second;
    EXPECT_TRUE(std::equal(short_disp.disp_chunk.begin(), short_disp.disp_chunk.begin() + 100,
                           short_file.begin() + short_at));
    EXPECT_TRUE(std::all_of(short_disp.disp_chunk.begin() + 100, short_disp.disp_chunk.end(),
                            [](uint8_t x) { return x == 0; }));
    // The short chunk must not disturb the reading of the summary.
    EXPECT_EQ(short_disp.summary.reserved, base.summary.reserved);
    const std::vector<uint8_t> long_file = case_bytes("long-disp.fhv");
    const Scene long_disp = rewrite("long-disp.fhv").second;
    EXPECT_TRUE(std::equal(long_disp.disp_chunk.begin(), long_disp.disp_chunk.end(),
                           long_file.begin() + payload_offset(long_file, "DISP")));

    // two-text: the later TEXT wins.
    const std::vector<uint8_t> two_text = case_bytes("two-text.fhv");
    const WrittenFile chunks = parse_file(two_text);
    size_t last = 0;
    for (size_t c = 0; c < chunks.chunks.size(); ++c)
        if (chunks.chunks[c].tag == "----TEXT----") last = c;
    // last stays 0 when there is no TEXT chunk or just one at the front, and the comparison below
    // would then prove nothing.
    ASSERT_GT(last, 0u);
    const Scene text = rewrite("two-text.fhv").second;
    EXPECT_TRUE(text.text_chunk ==
                std::vector<uint8_t>(chunks.payload(last),
                                     chunks.payload(last) + chunks.chunks[last].size));

    // summ-totals-zero: the records are located by OBJI's counts; the totals are rewritten.
    const Scene zero = rewrite("summ-totals-zero.fhv").second;
    EXPECT_EQ(zero.summary.vertex_total, base.summary.vertex_total);
    EXPECT_EQ(zero.summary.face_total, base.summary.face_total);
    expect_same_scene(base, zero);
}

// ---- models/: real meshes in the writer's exact form ----

std::vector<std::string> model_files() {
    std::vector<std::string> names;
    // With an error code, a missing folder gives an end iterator instead of an exception, so the
    // loop simply doesn't run.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kShared / "models", ec))
        if (entry.path().extension() == ".fhv") names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting keeps the order of the tests the same between runs.
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("");
    return names;
}

class ModelFiles : public ::testing::TestWithParam<std::string> {};

// Compares the carried parts one by one before the file as a whole, so that a failure names the
// chunk, object or words that differ.
TEST_P(ModelFiles, ReadWriteReproducesTheFile) {
    if (GetParam().empty()) GTEST_SKIP() << "no models in " << (kShared / "models");
    const fs::path path = kShared / "models" / GetParam();
    const std::vector<uint8_t> input = read_file_bytes(path);
    Scene scene;
    std::string error;
    ASSERT_TRUE(read_model_bytes(input.data(), input.size(), scene, &error)) << error;
    const std::vector<uint8_t> written = write_to_bytes(scene);

    const WrittenFile w = check_writer_form(written);
    check_written_normals(w);
    // The checks below address chunks by position, so the count has to be asserted first, for both
    // files.
    ASSERT_EQ(w.chunks.size(), 8u);
    // Everything carried comes back: opaque chunks, summary reserved bytes, record flags and
    // reserved bytes, and the reserved words of every vertex and face.
    const WrittenFile r = check_writer_form(input);
    ASSERT_EQ(r.chunks.size(), 8u);
    for (size_t c : {0u, 1u, 3u, 4u}) {
        // Equal sizes must be established first, because std::equal takes its length from the
        // input file alone and would read past a shorter written chunk.
        ASSERT_EQ(r.chunks[c].size, w.chunks[c].size) << r.chunks[c].tag;
        EXPECT_TRUE(std::equal(r.payload(c), r.payload(c) + r.chunks[c].size, w.payload(c)))
            << r.chunks[c].tag;
    }
    // Covers the summary's 24 reserved bytes, at offsets 12 to 35.
    EXPECT_TRUE(std::equal(r.payload(2) + 12, r.payload(2) + 36, w.payload(2) + 12));
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        // Records are 52 bytes apart, so object 2 starts at byte 104. Bytes 28 to 43 of each
        // record are left out of this comparison.
        const uint8_t* a = r.payload(5) + i * 52;
        const uint8_t* b = w.payload(5) + i * 52;
        EXPECT_TRUE(std::equal(a, a + 28, b) && std::equal(a + 44, a + 52, b + 44))
            << "object " << i;
    }
    for (size_t c : {6u, 7u}) {
        ASSERT_EQ(r.chunks[c].size, w.chunks[c].size) << r.chunks[c].tag;
        size_t diffs = 0;
        // Elements are 32 bytes apart, with their reserved words at 24 and 28. The k + 4 bound
        // stops before a four-byte tail: at size 68, k takes 0 and 32 but not 64. Differences are
        // counted so that a large mesh gives one failure and not thousands.
        for (size_t k = 0; k + 4 < r.chunks[c].size; k += 32)
            diffs += r.u32(c, k + 24) != w.u32(c, k + 24) || r.u32(c, k + 28) != w.u32(c, k + 28);
        EXPECT_EQ(diffs, 0u) << r.chunks[c].tag << " reserved words";
    }

    Scene again;
    ASSERT_TRUE(read_bytes(written, again, &error)) << error;
    expect_same_scene(scene, again);

    expect_reproduced(input, written);
}

INSTANTIATE_TEST_SUITE_P(Shared, ModelFiles, ::testing::ValuesIn(model_files()),
                         [](const auto& info) {
                             return info.param.empty() ? std::string("absent")
                                                       : param_name(info.param);
                         });

}  // namespace
}  // namespace trivane
