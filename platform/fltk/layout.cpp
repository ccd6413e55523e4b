/*
 * Converts a template's dialog units to pixel rectangles and widens those whose text would not
 * fit. Each control is converted and grown on its own; only afterwards are the outermost edges
 * compared with the margins measured before growth, and the controls shifted or the dialog widened
 * to restore them. Vertical positions and heights come straight from the conversion. Nothing is
 * kept between calls, and text widths come from the caller's metrics.
 */
#include "layout.h"

#include <algorithm>

namespace trivane::platform {

namespace {

// MulDiv for the non-negative values of a template.
int scale(int units, int base, int divisor) {
    // Adding half the divisor rounds to nearest: 7 units at base 6 over 4 give (42 + 2) / 4 = 11.
    return (units * base + divisor / 2) / divisor;
}

// Push buttons keep a little room beside their centred text.
constexpr int kButtonPadding = 6;

}  // namespace

int dialog_x_to_pixels(int units, int base_x) {
    return scale(units, base_x, 4);
}
int dialog_y_to_pixels(int units, int base_y) {
    return scale(units, base_y, 8);
}

int needed_width(const DialogControl& control, const FontMetrics& metrics) {
    const std::string text = control.text;
    switch (control.kind) {
        case ControlKind::Label:
            return metrics.text_width(text);
        case ControlKind::RadioButton:
        case ControlKind::CheckBox:
            return kIndicatorSize + kIndicatorGap + metrics.text_width(text);
        case ControlKind::PushButton:
        case ControlKind::DefaultPushButton:
            return metrics.text_width(text) + 2 * kButtonPadding;
        case ControlKind::Edit:
            break;
    }
    return 0;
}

DialogLayout layout_dialog(const DialogTemplate& t, const FontMetrics& metrics) {
    DialogLayout layout;
    layout.width = dialog_x_to_pixels(t.width, metrics.base_x);
    layout.height = dialog_y_to_pixels(t.height, metrics.base_y);

    int margin_left = layout.width;
    int margin_right = layout.width;
    for (size_t i = 0; i < t.control_count; ++i) {
        const DialogControl& c = t.controls[i];
        PixelRect r;
        r.x = dialog_x_to_pixels(c.x, metrics.base_x);
        r.y = dialog_y_to_pixels(c.y, metrics.base_y);
        r.width = dialog_x_to_pixels(c.width, metrics.base_x);
        r.height = dialog_y_to_pixels(c.height, metrics.base_y);
        // Margins must be taken here, before the box grows, or the growth would count as part of
        // the margin.
        margin_left = std::min(margin_left, r.x);
        margin_right = std::min(margin_right, layout.width - r.right());

        const int extra = needed_width(c, metrics) - r.width;
        if (extra > 0) {
            const bool grows_right = c.kind == ControlKind::RadioButton;
            const bool grows_both =
                c.kind == ControlKind::PushButton || c.kind == ControlKind::DefaultPushButton;
            if (grows_both) {
                // With extra = 11, x moves left 5 and the right edge moves right 6, so the button
                // stays centred.
                r.x -= extra / 2;
            } else if (!grows_right) {
                // Moving x by the whole growth keeps the right edge in place.
                r.x -= extra;
            }
            r.width += extra;
        }
        layout.rects.push_back(r);
    }

    int leftmost = layout.width;
    int rightmost = 0;
    for (const PixelRect& r : layout.rects) {
        leftmost = std::min(leftmost, r.x);
        rightmost = std::max(rightmost, r.right());
    }
    margin_left = std::max(margin_left, 0);
    margin_right = std::max(margin_right, 0);
    // With a margin of 10 and a leftmost edge at -5, everything moves right by 15. The width grows
    // equally, which keeps the gap on the right.
    if (leftmost < margin_left) {
        const int shift = margin_left - leftmost;
        for (PixelRect& r : layout.rects) r.x += shift;
        layout.width += shift;
        rightmost += shift;
    }
    if (rightmost + margin_right > layout.width) layout.width = rightmost + margin_right;
    return layout;
}

}  // namespace trivane::platform
