// The command line read into a batch call, and the JSON strings of its summary.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "json.h"

namespace trivane {
namespace {

CommandLine read(std::vector<std::string> args) {
    args.insert(args.begin(), "trivane");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return read_command_line(static_cast<int>(argv.size()), argv.data());
}

// What a batch call asks for, but its files, threads and count.
auto settings_of(const BatchCall& c) {
    const SimplifyOptions& o = c.options;
    return std::make_tuple(o.removal_fraction, o.goal_is_count, o.goal_count, o.max_error_tolerance,
                           o.pair_selection_tolerance, o.boundary_preservation_weight,
                           o.use_plane_quadrics, o.use_vertex_quadrics, o.use_boundary_quadrics,
                           static_cast<int>(o.placement_policy), o.preserve_mesh_quality,
                           o.area_weighting, c.output, c.output_dir, c.json, c.report_error);
}

// A file that runs out of memory beside other threads goes again in a fresh process, which
// gets the call's settings as settings_arguments: read back, they must be the same settings,
// or that file alone would be simplified otherwise.
TEST(CommandLine, TheSettingsArgumentsReadBackToTheSameSettings) {
    const std::vector<std::vector<std::string>> calls = {
        {"--batch", "m.fhv"},
        {"--batch", "--goal", "12.5%", "--max-error", "0.5x", "--pair-tolerance", "-1", "m.fhv"},
        {"--batch", "--keep", "5000", "--quadrics", "Vertex", "--placement", "END-OR-MID",
         "--boundary-weight", "0", "--preserve-quality", "--area-weighting", "--json", "m.fhv"},
        {"--batch", "--keep", "10%", "--output=-odd=name.obj", "m.obj"},
        {"--batch", "--goal", "50%", "--goal", "30%", "--output-dir", "out", "a.fhv", "b.fhv"},
    };
    for (const std::vector<std::string>& args : calls) {
        std::string shown;
        for (const std::string& a : args) shown += " " + a;
        SCOPED_TRACE(shown);
        const CommandLine first = read(args);
        ASSERT_EQ(first.action, CommandLineAction::Batch);
        std::vector<std::string> again = {"--in-call-of=2", "--batch"};
        again.insert(again.end(), first.batch.settings_arguments.begin(),
                     first.batch.settings_arguments.end());
        again.insert(again.end(), {"--jobs=1", "--"});
        again.insert(again.end(), first.batch.files.begin(), first.batch.files.end());
        const CommandLine second = read(again);
        ASSERT_EQ(second.action, CommandLineAction::Batch);
        EXPECT_EQ(settings_of(first.batch), settings_of(second.batch));
        EXPECT_EQ(second.batch.jobs, 1);
        EXPECT_EQ(second.batch.call_files, 2u);
    }
}

TEST(Json, StringsStayValidWhateverTheBytes) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\t\n\x1f", "\"\\u0009\\u000a\\u001f\""},
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x99\x82\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                        // overlong
        {"\xE0\x80\xAF", "\"\\ufffd\\ufffd\\ufffd\""},             // overlong in three bytes
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // past U+10FFFF
        {"\xE2\x82", "\"\\ufffd\\ufffd\""},                        // cut short
        {"\xFF", "\"\\ufffd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.in;
    EXPECT_EQ(json_number(0.25), "0.25");
    EXPECT_EQ(json_number(1.0 / 0.0), "null");
    EXPECT_EQ(json_seconds(1.5), "1.500000");
}

}  // namespace
}  // namespace trivane
