// What the FLTK dialog and its message box share.
#pragma once

#include <string>

namespace trivane::platform {

// Opens the X display once; false with the reason when there is none.
bool open_display(std::string* error);

// The modal error message: an error icon, the text (with the detail below it), one OK button.
// Installed as the message sink while a dialog runs; `owner` is its Fl_Window.
void show_fltk_error_message(void* owner, const std::string& text, const std::string& title,
                             const std::string& detail);

}  // namespace trivane::platform
