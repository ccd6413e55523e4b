// Where a dialog template's controls go in pixels, given the metrics of the font that stands
// in for the template's. Free of any toolkit so that it can be checked without a display.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform.h"

namespace trivane::platform {

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
    int right() const { return x + width; }
};

struct FontMetrics {
    int base_x = 0;  // average character width in pixels (4 dialog units)
    int base_y = 0;  // character height in pixels (8 dialog units)
    // Width in pixels of one line of UTF-8 text.
    std::function<int(const std::string&)> text_width;
};

// Width and gap of the round and square button indicators, in pixels.
constexpr int kIndicatorSize = 13;
constexpr int kIndicatorGap = 4;

struct DialogLayout {
    int width = 0, height = 0;     // client area
    std::vector<PixelRect> rects;  // one per template control, in template order
};

// Dialog units to pixels as the dialog manager converts them: each of x, y, width and height
// on its own, rounded to nearest.
int dialog_x_to_pixels(int units, int base_x);
int dialog_y_to_pixels(int units, int base_y);

// The template's rectangles, converted. A text wider than its box grows the box away from the
// control it belongs to: labels and right-aligned check boxes to the left, radio buttons to the
// right. If that passes the template's margins, every control moves right (or the window
// widens) so that the margins hold again: no text is cut.
DialogLayout layout_dialog(const DialogTemplate& dialog_template, const FontMetrics& metrics);

// Pixels a control needs for its text (and indicator), 0 where the text may scroll (edits).
int needed_width(const DialogControl& control, const FontMetrics& metrics);

}  // namespace trivane::platform
