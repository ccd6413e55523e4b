// The pixel layout of the rebuilt dialog, with made-up font metrics (no display needed).
#include "layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "dialog_logic.h"

namespace trivane::platform {
namespace {

// Every character (UTF-8 code point) `per_char` pixels wide.
FontMetrics metrics(int base_x, int base_y, int per_char) {
    FontMetrics m;
    m.base_x = base_x;
    m.base_y = base_y;
    m.text_width = [per_char](const std::string& s) {
        int n = 0;
        for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n * per_char;
    };
    return m;
}

TEST(DialogLayout, ConvertsDialogUnitsRoundingToNearest) {
    EXPECT_EQ(dialog_x_to_pixels(134, 7), 235);   // 234.5
    EXPECT_EQ(dialog_x_to_pixels(6, 7), 11);      // 10.5
    EXPECT_EQ(dialog_y_to_pixels(7, 13), 11);     // 11.375
    EXPECT_EQ(dialog_y_to_pixels(201, 13), 327);  // 326.625
    EXPECT_EQ(dialog_y_to_pixels(14, 13), 23);    // 22.75

    // Texts that fit leave every control where the template puts it.
    const DialogTemplate& t = options_dialog_template();
    const DialogLayout layout = layout_dialog(t, metrics(7, 13, 1));
    EXPECT_EQ(layout.width, 334);
    EXPECT_EQ(layout.height, 327);
    ASSERT_EQ(layout.rects.size(), t.control_count);
    for (size_t i = 0; i < t.control_count; ++i) {
        const DialogControl& c = t.controls[i];
        const PixelRect& r = layout.rects[i];
        EXPECT_EQ(r.x, dialog_x_to_pixels(c.x, 7)) << c.text;
        EXPECT_EQ(r.y, dialog_y_to_pixels(c.y, 13)) << c.text;
        EXPECT_EQ(r.width, dialog_x_to_pixels(c.width, 7)) << c.text;
        EXPECT_EQ(r.height, dialog_y_to_pixels(c.height, 13)) << c.text;
    }
}

TEST(DialogLayout, WideTextsGrowAwayFromTheirControlsAndAreNeverCut) {
    // About as wide as the stand-in face: the goal label needs 282 px where the template
    // gives 235, more than the 11 px of margin at its left.
    const DialogTemplate& t = options_dialog_template();
    const FontMetrics m = metrics(7, 13, 6);
    const DialogLayout wide = layout_dialog(t, m);
    const DialogLayout exact = layout_dialog(t, metrics(7, 13, 1));
    ASSERT_EQ(wide.rects.size(), t.control_count);

    const int shift = wide.rects[1].x - exact.rects[1].x;  // the goal edit moves, unchanged
    EXPECT_GT(shift, 0);
    EXPECT_EQ(wide.width, exact.width + shift);
    EXPECT_EQ(wide.height, exact.height);
    int leftmost = wide.width;
    for (size_t i = 0; i < t.control_count; ++i) {
        const DialogControl& c = t.controls[i];
        const PixelRect& r = wide.rects[i];
        const PixelRect& e = exact.rects[i];
        SCOPED_TRACE(c.text);
        EXPECT_GE(r.width, needed_width(c, m));
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.right(), wide.width);
        EXPECT_EQ(r.y, e.y);
        EXPECT_EQ(r.height, e.height);
        leftmost = std::min(leftmost, r.x);
        if (r.width == e.width) {
            EXPECT_EQ(r.x, e.x + shift);  // untouched controls keep their places
        } else if (c.kind == ControlKind::RadioButton) {
            EXPECT_EQ(r.x, e.x + shift);  // the text runs on to the right
        } else {
            EXPECT_EQ(r.right(), e.right() + shift);  // labels keep their edge at the control
        }
    }
    EXPECT_EQ(leftmost, exact.rects[0].x);  // the template's left margin again
}

TEST(DialogLayout, RadioTextPastTheRightMarginWidensTheWindow) {
    const DialogControl controls[] = {
        {kIdOptimal, ControlKind::RadioButton, "A long radio button text", 144, 95, 38, 10, false,
         true, false},
        {kIdOk, ControlKind::DefaultPushButton, "OK", 7, 180, 50, 14, false, false, true},
    };
    DialogTemplate t = options_dialog_template();
    t.controls = controls;
    t.control_count = 2;
    const DialogLayout layout = layout_dialog(t, metrics(7, 13, 6));
    const PixelRect& radio = layout.rects[0];
    EXPECT_EQ(radio.x, 252);
    EXPECT_EQ(radio.width, kIndicatorSize + kIndicatorGap + 24 * 6);
    // The narrowest right margin of the template (the radio button's own 15 px) is kept.
    EXPECT_EQ(layout.width, radio.right() + (334 - (252 + 67)));
}

}  // namespace
}  // namespace trivane::platform
