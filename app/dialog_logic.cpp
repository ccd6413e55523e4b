/*
 * Runs the options dialog apart from any real window system: a constant table describes the
 * controls, and the rest works through the DialogWindow interface. Each message goes to
 * options_dialog_procedure, which asks dialog_response for an action and then carries it out.
 * Opening the dialog fills the controls from the SimplifyOptions that the context points to; OK
 * reads them back into the same object, starts the run and closes the window. Filling and reading
 * both rely on the placement buttons' ids following the order of the PlacementPolicy values.
 */
#include "dialog_logic.h"

#include <cstdio>

namespace trivane {

using platform::ControlKind;
using platform::DialogControl;
using platform::DialogMessage;
using platform::DialogWindow;
using platform::kNoControlId;

namespace {

// Template 101, control for control as the resource script has it (platform/win32/trivane.rc;
// a test holds the two together). Template order is the tab order.
constexpr ControlKind kLabel = ControlKind::Label;
constexpr ControlKind kEdit = ControlKind::Edit;
constexpr ControlKind kRadio = ControlKind::RadioButton;
constexpr ControlKind kCheck = ControlKind::CheckBox;

// A group runs from one control with the group flag to the next. The flags on Plane and Optimal
// therefore keep the two sets of radio buttons apart, and the flag on the placement label ends the
// Plane/Vertex set.
constexpr DialogControl kControls[] = {
    // id, kind, text, x, y, width, height, right_aligned, starts_group, tab_stop
    {kNoControlId, kLabel, "Goal in polygons or percent (e.g. 2000 or 50%)", 6, 10, 134, 8, true,
     true, false},
    {kIdGoal, kEdit, "", 144, 7, 40, 12, false, false, true},
    {kNoControlId, kLabel, "Maximum Error Tolerance", 64, 23, 76, 8, true, true, false},
    {kIdMaxErrorTolerance, kEdit, "", 144, 21, 40, 12, false, false, true},
    {kNoControlId, kLabel, "Pair Selection Tolerance", 68, 37, 72, 8, true, true, false},
    {kIdPairSelectionTolerance, kEdit, "", 144, 35, 40, 12, false, false, true},
    {kNoControlId, kLabel, "Boundary Preservation Weight", 50, 51, 89, 8, true, true, false},
    {kIdBoundaryWeight, kEdit, "", 144, 49, 40, 12, false, false, true},
    {kNoControlId, kLabel, "Constraint Quadrics", 81, 74, 59, 8, true, true, false},
    {kIdPlaneQuadrics, kRadio, "Plane", 144, 67, 32, 10, false, true, false},
    {kIdVertexQuadrics, kRadio, "Vertex", 144, 79, 35, 10, false, false, false},
    {kNoControlId, kLabel, "Vertex Placement Policy", 68, 115, 73, 8, false, true, false},
    {kIdOptimal, kRadio, "Optimal", 144, 95, 38, 10, false, true, false},
    {kIdEndpoints, kRadio, "Endpoints", 144, 108, 45, 10, false, false, false},
    {kIdEndOrMid, kRadio, "End or Mid", 144, 120, 47, 10, false, false, false},
    {kIdLine, kRadio, "Line", 144, 132, 28, 10, false, false, false},
    {kIdPreserveMeshQuality, kCheck, "Preserve Mesh Quality", 69, 146, 82, 10, true, false, true},
    {kIdAreaWeighting, kCheck, "Enable Area Weighting", 69, 159, 82, 10, true, false, true},
    {kIdOk, ControlKind::DefaultPushButton, "OK", 7, 180, 50, 14, false, false, true},
    // Half-width katakana for "cancel".
    {kIdCancel, ControlKind::PushButton, "ｷｬﾝｾﾙ", 134, 180, 50, 14, false, false, true},
};

// The control count comes from the array's size, so a row added to kControls is counted without a
// change here.
constexpr platform::DialogTemplate kTemplate = {
    kOptionsDialogResource,
    "Trivane Options",
    0,
    0,
    191,
    201,
    9,
    "ＭＳ Ｐゴシック",  // full-width letters
    kControls,
    sizeof(kControls) / sizeof(kControls[0]),
};

// Text beyond kItemTextLimit bytes is cut off before it is parsed, however much the window
// returns.
std::string read_item(DialogWindow& dialog, int id) {
    std::string text = dialog.item_text(id);
    if (text.size() > kItemTextLimit) text.resize(kItemTextLimit);
    return text;
}

bool is_checked(DialogWindow& dialog, int id) {
    // Only bit 0 counts: a state of 5 reads as checked, a state of 4 as unchecked.
    return (dialog.button_state(id) & 1u) != 0;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

const platform::DialogTemplate& options_dialog_template() {
    return kTemplate;
}

// Gives six decimals, so 1 becomes "1.000000". A value below half a millionth shows as "0.000000",
// and OK then reads it back as zero.
std::string format_setting(float value) {
    // The widest float in fixed notation has 39 integer digits.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(value));
    return buffer;
}

// The goal and the quadrics choice start at fixed values whatever the options hold; the three
// numbers and the placement come from the options.
void fill_dialog_controls(const SimplifyOptions& options, DialogWindow& dialog) {
    dialog.set_item_text(kIdGoal, "2000");
    dialog.set_item_text(kIdMaxErrorTolerance, format_setting(options.max_error_tolerance));
    dialog.set_item_text(kIdPairSelectionTolerance,
                         format_setting(options.pair_selection_tolerance));
    dialog.set_item_text(kIdBoundaryWeight, format_setting(options.boundary_preservation_weight));
    dialog.check_radio_button(kIdPlaneQuadrics, kIdVertexQuadrics, kIdPlaneQuadrics);
    // The policy's numeric value is the offset from kIdOptimal, so the button ids must be
    // consecutive and in enum order; read_dialog_controls does the reverse subtraction.
    dialog.check_radio_button(kIdOptimal, kIdLine,
                              kIdOptimal + static_cast<int>(options.placement_policy));
}

void read_dialog_controls(DialogWindow& dialog, SimplifyOptions& options) {
    apply_goal_text(options, read_item(dialog, kIdGoal));
    options.max_error_tolerance =
        static_cast<float>(read_real(read_item(dialog, kIdMaxErrorTolerance)));
    options.pair_selection_tolerance =
        static_cast<float>(read_real(read_item(dialog, kIdPairSelectionTolerance)));
    apply_boundary_weight(options, read_item(dialog, kIdBoundaryWeight));

    // The Plane button alone decides, which leaves exactly one of the two flags set; with neither
    // button checked the result is vertex quadrics.
    const bool plane = is_checked(dialog, kIdPlaneQuadrics);
    options.use_plane_quadrics = plane;
    options.use_vertex_quadrics = !plane;

    // With no placement button checked the policy stays as it was: the scan past the last
    // button would name a policy that does not exist.
    for (int id = kIdOptimal; id <= kIdLine; ++id) {
        if (is_checked(dialog, id)) {
            options.placement_policy = static_cast<PlacementPolicy>(id - kIdOptimal);
            break;
        }
    }

    options.preserve_mesh_quality = is_checked(dialog, kIdPreserveMeshQuality);
    options.area_weighting = is_checked(dialog, kIdAreaWeighting);
}

// Chooses the action without touching a window or the options. The second member of the result
// becomes the procedure's return value: false for messages and command ids not dealt with here.
DialogResponse dialog_response(DialogMessage message, uintptr_t param) {
    switch (message) {
        case DialogMessage::InitDialog:
            return {DialogAction::FillControls, true};
        case DialogMessage::Command:
            // The notification code in the high bits does not matter.
            switch (param & 0xFFFFu) {
                case kIdOk:
                    return {DialogAction::ReadRunAndDestroy, true};
                case kIdCancel:
                    return {DialogAction::Destroy, true};
                default:
                    return {DialogAction::None, false};
            }
        case DialogMessage::Destroy:
            return {DialogAction::PostQuit, true};
        case DialogMessage::Other:
            break;
    }
    return {DialogAction::None, false};
}

// The context must be an OptionsDialog whose options pointer is valid, since filling and reading
// dereference it unchecked.
bool options_dialog_procedure(void* context, DialogWindow& dialog, DialogMessage message,
                              uintptr_t param) {
    auto& state = *static_cast<OptionsDialog*>(context);
    const DialogResponse response = dialog_response(message, param);
    switch (response.action) {
        case DialogAction::FillControls:
            fill_dialog_controls(*state.options, dialog);
            break;
        case DialogAction::ReadRunAndDestroy:
            read_dialog_controls(dialog, *state.options);
            // The run comes before destroy() so that the handle passed as its owner still belongs
            // to an existing window. An empty run is skipped and the dialog just closes.
            if (state.run) state.run(*state.options, dialog.handle());
            dialog.destroy();
            break;
        case DialogAction::Destroy:
            dialog.destroy();
            break;
        case DialogAction::PostQuit:
            // Quitting hangs on the Destroy message, not on a button, and the code is 0 whether OK
            // or Cancel closed the dialog.
            dialog.post_quit(0);
            break;
        case DialogAction::None:
            break;
    }
    return response.handled;
}

// Strips one pair of enclosing quotes, along with blanks outside them. Text without such a pair
// comes back unchanged, including its outer blanks.
std::string command_line_path(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && is_blank(text[first])) ++first;
    while (last > first && is_blank(text[last - 1])) --last;
    // The length test keeps a lone quote from matching as both ends, where the length minus 2
    // would wrap around. Two quotes with nothing between them give an empty path.
    if (last - first >= 2 && text[first] == '"' && text[last - 1] == '"') {
        return text.substr(first + 1, last - first - 2);
    }
    return text;
}

}  // namespace trivane
