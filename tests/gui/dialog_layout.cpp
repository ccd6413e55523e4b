// Prints where the Linux build puts the options dialog's controls, measured with the same
// font on the same display, so that the tests know where to click:
//   window WIDTH HEIGHT
//   control INDEX ID X Y WIDTH HEIGHT     (client coordinates, template order)
#include <cstdio>
#include <string>

#include "dialog_logic.h"
#include "fltk_dialog.h"
#include "font.h"
#include "layout.h"

int main() {
    std::string error;
    if (!trivane::platform::open_display(&error)) {
        std::fprintf(stderr, "dialog_layout: %s\n", error.c_str());
        return 1;
    }
    const trivane::platform::DialogTemplate& t = trivane::options_dialog_template();
    const trivane::platform::FontMetrics metrics =
        trivane::platform::measure_font(trivane::platform::dialog_font(t));
    const trivane::platform::DialogLayout layout = trivane::platform::layout_dialog(t, metrics);
    std::printf("base %d %d\n", metrics.base_x, metrics.base_y);
    std::printf("window %d %d\n", layout.width, layout.height);
    for (size_t i = 0; i < layout.rects.size(); ++i) {
        const trivane::platform::PixelRect& r = layout.rects[i];
        std::printf("control %zu %d %d %d %d %d\n", i, t.controls[i].id, r.x, r.y, r.width,
                    r.height);
    }
    return 0;
}
