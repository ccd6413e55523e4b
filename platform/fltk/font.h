// The face that stands in for a template's dialog font under FLTK, and its metrics.
#pragma once

#include <FL/Enumerations.H>

#include "layout.h"
#include "platform.h"

namespace trivane::platform {

struct DialogFont {
    Fl_Font face;
    int size;  // pixels
};

// Registers the stand-in for the template's face and size (points at 96 dots per inch, as
// the dialog manager takes them). Needs the display open.
DialogFont dialog_font(const DialogTemplate& dialog_template);

// Base units and text widths of `font`, measured the way the dialog manager measures the
// dialog font: the average width of the 52 Latin letters, rounded, and the cell height.
FontMetrics measure_font(DialogFont font);

}  // namespace trivane::platform
