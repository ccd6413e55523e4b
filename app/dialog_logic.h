// The options dialog apart from any toolkit: its template, how its controls are filled from
// the settings and read back into them, and its procedure. The front ends in platform/ build
// the window and feed this procedure their messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "options.h"
#include "platform.h"

namespace trivane {

// Control ids of the options dialog (template 101).
enum DialogItem : int {
    kIdOk = 1,
    kIdCancel = 2,
    kIdGoal = 1000,
    kIdMaxErrorTolerance = 1001,
    kIdPairSelectionTolerance = 1002,
    kIdBoundaryWeight = 1003,
    kIdPlaneQuadrics = 1004,
    kIdVertexQuadrics = 1005,
    kIdOptimal = 1006,
    kIdEndpoints = 1007,
    kIdEndOrMid = 1008,
    kIdLine = 1009,
    kIdPreserveMeshQuality = 1010,
    kIdAreaWeighting = 1011,
};

constexpr int kOptionsDialogResource = 101;

// The texts read from the edits are cut to what a 32-byte buffer holds with its terminating
// zero, as the dialog always has read them.
constexpr size_t kItemTextLimit = 31;

const platform::DialogTemplate& options_dialog_template();

// "%f" of the value widened to double: 1000000.000000 for the default tolerance.
std::string format_setting(float value);

// WM_INITDIALOG: the goal text is always "2000", the tolerances and the weight show the
// settings, "Plane" and the button of the placement policy are checked, the check boxes clear.
void fill_dialog_controls(const SimplifyOptions& options, platform::DialogWindow& dialog);

// OK: the controls into the settings, in the dialog's order (goal, tolerances, weight,
// quadrics, placement, check boxes). Only the lowest bit of a button's state counts.
void read_dialog_controls(platform::DialogWindow& dialog, SimplifyOptions& options);

// What the procedure does with a message, and what it answers.
enum class DialogAction { None, FillControls, ReadRunAndDestroy, Destroy, PostQuit };
struct DialogResponse {
    DialogAction action;
    bool handled;
};
DialogResponse dialog_response(platform::DialogMessage message, uintptr_t param);

// The context of options_dialog_procedure: the process's settings and the run that OK starts
// (run_simplification in the program, a recorder in tests).
struct OptionsDialog {
    SimplifyOptions* options;
    std::function<void(SimplifyOptions& options, void* owner_window)> run;
};

// A platform::DialogProcedure; `context` is an OptionsDialog.
bool options_dialog_procedure(void* context, platform::DialogWindow& dialog,
                              platform::DialogMessage message, uintptr_t param);

// The path in a command-line text. Windows puts a path with blanks in double quotes: blanks
// around one enclosing pair of quotes are dropped with the quotes. Any other text is the path
// as it stands.
std::string command_line_path(const std::string& text);

}  // namespace trivane
