/*
 * Checks the options dialog's logic without opening a window. A fake dialog keeps texts and button
 * states in maps: the tests fill it from a set of options, change entries as a user would, read it
 * back into options and compare. The later tests send messages to the dialog procedure, first
 * checking the bare decision for a message and then the whole course of OK and Cancel, whose order
 * is recorded in the fake's log. The last test stands apart and covers taking the quotes off a
 * path from the command line.
 */
#include "dialog_logic.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace trivane {
namespace {

using platform::DialogMessage;

// A dialog without a window: items are texts and button states; destroy() sends Destroy to
// the procedure as the real dialogs do.
class FakeDialog final : public platform::DialogWindow {
  public:
    // The fake's own address serves as the window handle, which lets the run callback in
    // ProcedureFixture check which dialog it was given as owner.
    void* handle() override { return this; }
    void set_item_text(int id, const std::string& text) override { texts[id] = text; }
    // Looking up an id that was never set returns "" but also adds an entry for it, so a test that
    // compares the whole map must do so before reading through here. button_state does the same
    // with 0.
    std::string item_text(int id) override { return texts[id]; }
    void check_radio_button(int first_id, int last_id, int id) override {
        // Every id from first_id to last_id gets an entry, the unchosen ones 0, so the buttons of
        // a group need consecutive ids.
        for (int i = first_id; i <= last_id; ++i) states[i] = (i == id) ? 1u : 0u;
    }
    unsigned button_state(int id) override { return states[id]; }
    void destroy() override {
        // Logged before the nested Destroy message is sent, so "destroy" stands ahead of the
        // "quit" which that message brings about.
        log.push_back("destroy");
        if (context != nullptr) {
            options_dialog_procedure(context, *this, DialogMessage::Destroy, 0);
        }
    }
    void post_quit(int exit_code) override { log.push_back("quit " + std::to_string(exit_code)); }

    // An id is missing from these maps until something writes or looks it up, which is how the
    // tests tell a control that was never touched from one set to empty or clear.
    std::map<int, std::string> texts;
    std::map<int, unsigned> states;
    std::vector<std::string> log;
    // The OptionsDialog handed back to the procedure on Destroy. While it is null, as in dialogs
    // made by filled(), destroy() just writes to the log.
    void* context = nullptr;
};

FakeDialog filled(const SimplifyOptions& options = SimplifyOptions()) {
    FakeDialog dialog;
    fill_dialog_controls(options, dialog);
    return dialog;
}

TEST(FillDialog, ShowsTheDefaultsAsTheUserFirstSeesThem) {
    const FakeDialog dialog = filled();
    // The whole map is compared, so a further text written by fill_dialog_controls would fail here
    // as well as a wrong one.
    const std::map<int, std::string> texts = {{kIdGoal, "2000"},
                                              {kIdMaxErrorTolerance, "1000000.000000"},
                                              {kIdPairSelectionTolerance, "0.000000"},
                                              {kIdBoundaryWeight, "1.000000"}};
    EXPECT_EQ(dialog.texts, texts);
    const std::map<int, unsigned> states = {{kIdPlaneQuadrics, 1}, {kIdVertexQuadrics, 0},
                                            {kIdOptimal, 1},       {kIdEndpoints, 0},
                                            {kIdEndOrMid, 0},      {kIdLine, 0}};
    EXPECT_EQ(dialog.states, states);  // the check boxes are never touched: they stay clear
}

TEST(FillDialog, FormatsTheSettingsWithSixDecimalsButFixesGoalAndQuadrics) {
    SimplifyOptions options;
    // The goal and the quadrics are set away from what the dialog shows, so the "2000" and the
    // checked "Plane" button below can't have come from these options.
    options.goal_count = 123;
    options.goal_is_count = false;
    options.max_error_tolerance = 0.1f;  // float widened: 0.100000001490116...
    // Smaller than half of the sixth decimal, so the text becomes 0.000000 and the value would be
    // lost on reading it back.
    options.pair_selection_tolerance = 1e-7f;
    options.boundary_preservation_weight = 12345678.0f;
    options.use_plane_quadrics = false;
    options.use_vertex_quadrics = true;
    options.placement_policy = PlacementPolicy::Line;
    options.preserve_mesh_quality = true;
    FakeDialog dialog = filled(options);
    EXPECT_EQ(dialog.texts[kIdGoal], "2000");
    EXPECT_EQ(dialog.texts[kIdMaxErrorTolerance], "0.100000");
    EXPECT_EQ(dialog.texts[kIdPairSelectionTolerance], "0.000000");
    EXPECT_EQ(dialog.texts[kIdBoundaryWeight], "12345678.000000");
    EXPECT_EQ(dialog.states[kIdPlaneQuadrics], 1u);
    EXPECT_EQ(dialog.states[kIdLine], 1u);
    EXPECT_EQ(dialog.states[kIdOptimal], 0u);
    // Uses count() because states[...] would itself insert the entry whose absence is being
    // checked.
    EXPECT_EQ(dialog.states.count(kIdPreserveMeshQuality), 0u);
    // The largest finite float needs 39 digits before the point, 46 characters in all, so the
    // formatting must not assume a short text.
    EXPECT_EQ(format_setting(3.4028235e38f), "340282346638528859811704183484516925440.000000");
}

TEST(ReadDialog, UnchangedDialogGivesTheDocumentedDefaultRun) {
    FakeDialog dialog = filled();
    SimplifyOptions options;
    read_dialog_controls(dialog, options);
    EXPECT_TRUE(options.goal_is_count);
    // Fresh options hold a goal_count of 0, as the Cancel test shows, so the 2000 here was read
    // from the dialog's text.
    EXPECT_EQ(options.goal_count, 2000);
    EXPECT_EQ(options.removal_fraction, 0.5f);
    EXPECT_EQ(options.max_error_tolerance, 1000000.0f);
    EXPECT_EQ(options.pair_selection_tolerance, 0.0f);
    EXPECT_EQ(options.boundary_preservation_weight, 1.0f);
    EXPECT_TRUE(options.use_boundary_quadrics);
    EXPECT_TRUE(options.use_plane_quadrics);
    EXPECT_FALSE(options.use_vertex_quadrics);
    EXPECT_EQ(options.placement_policy, PlacementPolicy::Optimal);
    EXPECT_FALSE(options.preserve_mesh_quality);
    EXPECT_FALSE(options.area_weighting);
}

TEST(ReadDialog, TextsAreCutToThirtyOneCharactersBeforeTheyAreRead) {
    struct Case {
        std::string goal;
        bool is_count;
        int32_t count;
        float fraction;
    };
    // A '%' within the first 31 characters makes the goal a percentage, and the number is divided
    // by 100. The "20" row is the one that proves the division, since "50" gives 0.5, the same
    // fraction a count leaves. Its text is exactly 31 characters long, so nothing is cut. Empty
    // text and text without a number read as a count of 0.
    const Case cases[] = {
        // The '%' at position 40 is cut off: a count of 12, not 0.12 %.
        {"12" + std::string(37, ' ') + "%", true, 12, 0.5f},
        // The 31st character is '%': percent, although the whole text ends in a digit.
        {"50" + std::string(28, ' ') + "%123456789", false, 0, 0.5f},
        {"20" + std::string(28, ' ') + "%", false, 0, 0.2f},
        {"", true, 0, 0.5f},
        {"abc", true, 0, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("goal text of " + std::to_string(c.goal.size()) + " characters");
        FakeDialog dialog = filled();
        dialog.texts[kIdGoal] = c.goal;
        SimplifyOptions options;
        read_dialog_controls(dialog, options);
        EXPECT_EQ(options.goal_is_count, c.is_count);
        EXPECT_EQ(options.goal_count, c.count);
        EXPECT_EQ(options.removal_fraction, c.fraction);
    }

    FakeDialog dialog = filled();
    // The whole number would be beyond the range of a float. The first 31 characters are a 1 and
    // 30 zeros, hence the 1e30 expected below.
    dialog.texts[kIdMaxErrorTolerance] = "1" + std::string(39, '0');  // 1e39 whole
    dialog.texts[kIdPairSelectionTolerance] = "0.25" + std::string(27, '0') + "9999";
    // The 5 is the 32nd character and is cut off. Blanks read as 0, and a weight of 0 also
    // switches the boundary quadrics off.
    dialog.texts[kIdBoundaryWeight] = std::string(31, ' ') + "5";  // only blanks remain
    SimplifyOptions options;
    read_dialog_controls(dialog, options);
    EXPECT_EQ(options.max_error_tolerance, 1e30f);
    EXPECT_EQ(options.pair_selection_tolerance, 0.25f);
    EXPECT_EQ(options.boundary_preservation_weight, 0.0f);
    EXPECT_FALSE(options.use_boundary_quadrics);
}

TEST(ReadDialog, WeightTextGoesThroughTheBoundaryRule) {
    // The value decides and not the spelling: zero with leading blanks or decimals switches the
    // boundary quadrics off too.
    for (const char* text : {"0", "  0.000000", "0.0"}) {
        FakeDialog dialog = filled();
        dialog.texts[kIdBoundaryWeight] = text;
        SimplifyOptions options;
        read_dialog_controls(dialog, options);
        EXPECT_FALSE(options.use_boundary_quadrics) << text;
    }
    FakeDialog dialog = filled();
    dialog.texts[kIdBoundaryWeight] = "0.01";
    SimplifyOptions options;
    read_dialog_controls(dialog, options);
    EXPECT_TRUE(options.use_boundary_quadrics);
    EXPECT_EQ(options.boundary_preservation_weight, 0.01f);
}

TEST(ReadDialog, ButtonsCountByTheLowestBitOfTheirState) {
    // States laid over a freshly filled dialog ("Plane" and "Optimal" checked).
    struct Case {
        const char* what;
        std::map<int, unsigned> states;
        bool plane;
        PlacementPolicy policy;
        bool quality, area;
    };
    // Differs from the "Optimal" that filled() checks, so a policy left alone can be told from one
    // read from that button.
    const PlacementPolicy kBefore = PlacementPolicy::EndOrMid;  // what the settings held
    const PlacementPolicy kOptimal = PlacementPolicy::Optimal;
    // Only bit 0 of a state counts: 3 (binary 11) is checked, 2 (binary 10) is not. When two
    // placement buttons are checked, Endpoints wins over Line; when none is, the policy keeps its
    // earlier value.
    const Case cases[] = {
        {"vertex", {{kIdPlaneQuadrics, 0}, {kIdVertexQuadrics, 1}}, false, kOptimal, false, false},
        {"neither quadric button", {{kIdPlaneQuadrics, 0}}, false, kOptimal, false, false},
        {"indeterminate plane", {{kIdPlaneQuadrics, 2}}, false, kOptimal, false, false},
        {"state 3 has the low bit",
         {{kIdOptimal, 0}, {kIdEndpoints, 3}, {kIdPlaneQuadrics, 3}},
         true,
         PlacementPolicy::Endpoints,
         false,
         false},
        {"end or mid",
         {{kIdOptimal, 0}, {kIdEndOrMid, 1}},
         true,
         PlacementPolicy::EndOrMid,
         false,
         false},
        {"line", {{kIdOptimal, 0}, {kIdLine, 1}}, true, PlacementPolicy::Line, false, false},
        {"first of two",
         {{kIdOptimal, 0}, {kIdEndpoints, 1}, {kIdLine, 1}},
         true,
         PlacementPolicy::Endpoints,
         false,
         false},
        {"no placement button: unchanged", {{kIdOptimal, 0}}, true, kBefore, false, false},
        {"indeterminate only", {{kIdOptimal, 2}, {kIdLine, 2}}, true, kBefore, false, false},
        {"mesh quality", {{kIdPreserveMeshQuality, 1}}, true, kOptimal, true, false},
        {"area weighting",
         {{kIdAreaWeighting, 1}, {kIdPreserveMeshQuality, 2}},
         true,
         kOptimal,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDialog dialog = filled();
        // Buttons a row doesn't name keep their filled state, so a row that tries another
        // placement has to clear kIdOptimal itself.
        for (const auto& [id, state] : c.states) dialog.states[id] = state;
        SimplifyOptions options;
        options.placement_policy = kBefore;
        read_dialog_controls(dialog, options);
        EXPECT_EQ(options.use_plane_quadrics, c.plane);
        // The vertex setting is expected to be the exact opposite of the plane one, even when
        // neither button is checked: no plane means vertex quadrics.
        EXPECT_EQ(options.use_vertex_quadrics, !c.plane);
        EXPECT_EQ(options.placement_policy, c.policy);
        EXPECT_EQ(options.preserve_mesh_quality, c.quality);
        EXPECT_EQ(options.area_weighting, c.area);
    }
}

TEST(DialogProcedure, AnswersEachMessageByTheTable) {
    struct Case {
        DialogMessage message;
        uintptr_t param;
        DialogAction action;
        bool handled;
    };
    // For a Command the low 16 bits of param name the control and the bits above are ignored, so
    // (1u << 16) | kIdOk is still OK, while 0x10000u has a low half of 0 and matches no button.
    // For Other, param plays no part, even when it equals kIdOk.
    const Case cases[] = {
        {DialogMessage::InitDialog, 0, DialogAction::FillControls, true},
        {DialogMessage::Command, kIdOk, DialogAction::ReadRunAndDestroy, true},
        {DialogMessage::Command, (1u << 16) | kIdOk, DialogAction::ReadRunAndDestroy, true},
        {DialogMessage::Command, kIdCancel, DialogAction::Destroy, true},
        {DialogMessage::Command, (0x300u << 16) | kIdCancel, DialogAction::Destroy, true},
        {DialogMessage::Command, kIdGoal, DialogAction::None, false},
        {DialogMessage::Command, (1u << 16) | kIdPlaneQuadrics, DialogAction::None, false},
        {DialogMessage::Command, 0x10000u, DialogAction::None, false},
        {DialogMessage::Destroy, 0, DialogAction::PostQuit, true},
        {DialogMessage::Other, kIdOk, DialogAction::None, false},
    };
    for (const Case& c : cases) {
        const DialogResponse r = dialog_response(c.message, c.param);
        EXPECT_EQ(r.action, c.action) << static_cast<int>(c.message) << " " << c.param;
        EXPECT_EQ(r.handled, c.handled) << static_cast<int>(c.message) << " " << c.param;
    }
}

struct ProcedureFixture {
    SimplifyOptions options;
    std::vector<std::string> runs;
    FakeDialog dialog;
    // The callback and state hold pointers into this very object, so a copy of the fixture would
    // still refer to the first one.
    OptionsDialog state{&options, [this](SimplifyOptions& o, void* owner) {
                            // The goal count is noted at the moment of the call, which shows
                            // whether the controls were read before the run began.
                            runs.push_back(std::to_string(o.goal_count));
                            EXPECT_EQ(owner, &dialog);
                            // Written to the dialog's log rather than to a list of its own, so
                            // that one sequence shows the run against "destroy" and "quit".
                            dialog.log.push_back("run");
                        }};
    // Without this link destroy() would not send the Destroy message, and no "quit" would be
    // logged.
    ProcedureFixture() { dialog.context = &state; }
    bool send(DialogMessage m, uintptr_t param = 0) {
        return options_dialog_procedure(&state, dialog, m, param);
    }
};

TEST(DialogProcedure, OkReadsRunsOnceThenDestroysAndQuits) {
    ProcedureFixture f;
    // InitDialog fills the controls, so it has to come before the edits below or it would
    // overwrite them.
    EXPECT_TRUE(f.send(DialogMessage::InitDialog));
    f.dialog.texts[kIdGoal] = "750";
    f.dialog.check_radio_button(kIdOptimal, kIdLine, kIdEndOrMid);
    // Neither a command from another control nor an unknown message is handled, and the empty log
    // shows they had no effect on the dialog.
    EXPECT_FALSE(f.send(DialogMessage::Command, kIdBoundaryWeight));
    EXPECT_FALSE(f.send(DialogMessage::Other));
    EXPECT_TRUE(f.dialog.log.empty());
    EXPECT_TRUE(f.send(DialogMessage::Command, kIdOk));
    EXPECT_EQ(f.runs, std::vector<std::string>{"750"});
    EXPECT_EQ(f.dialog.log, (std::vector<std::string>{"run", "destroy", "quit 0"}));
    EXPECT_EQ(f.options.placement_policy, PlacementPolicy::EndOrMid);
}

TEST(DialogProcedure, CancelEndsWithoutReadingOrRunning) {
    ProcedureFixture f;
    f.send(DialogMessage::InitDialog);
    // Had Cancel read the controls, each of these edits would change one of the options checked at
    // the end.
    f.dialog.texts[kIdGoal] = "50%";
    f.dialog.texts[kIdBoundaryWeight] = "0";
    f.dialog.states[kIdAreaWeighting] = 1;
    EXPECT_TRUE(f.send(DialogMessage::Command, kIdCancel));
    EXPECT_TRUE(f.runs.empty());
    EXPECT_EQ(f.dialog.log, (std::vector<std::string>{"destroy", "quit 0"}));
    EXPECT_TRUE(f.options.goal_is_count);
    // Still the 0 of fresh options: not even the "2000" that InitDialog put into the goal was read
    // back.
    EXPECT_EQ(f.options.goal_count, 0);
    EXPECT_TRUE(f.options.use_boundary_quadrics);
    EXPECT_FALSE(f.options.area_weighting);
}

TEST(CommandLinePath, DropsOneEnclosingPairOfQuotesWithTheBlanksAroundIt) {
    // Quotes go only when they are the first and last characters apart from blanks. A lone quote
    // is no pair, and quotes inside a path stay. When nothing is removed the blanks stay too, as
    // in the row that ends with a space.
    const std::pair<std::string, std::string> cases[] = {
        {R"("C:\my models\ship.lod")", R"(C:\my models\ship.lod)"},
        {"  \"C:\\a b\\m.fhv\" \t", R"(C:\a b\m.fhv)"},
        {R"(""C:\x.lod"")", R"("C:\x.lod")"},  // one pair only
        {R"("")", ""},
        {R"(C:\models\ship.lod)", R"(C:\models\ship.lod)"},
        {R"(C:\models\ship.lod )", R"(C:\models\ship.lod )"},  // unquoted: as it stands
        {R"(C:\"odd".lod)", R"(C:\"odd".lod)"},
        {R"(")", R"(")"},
        {R"( "a" b)", R"( "a" b)"},
        {"", ""},
    };
    for (const auto& [text, path] : cases) EXPECT_EQ(command_line_path(text), path) << text;
}

}  // namespace
}  // namespace trivane
