#include "font.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <cstring>

namespace trivane::platform {

namespace {

struct FaceMapping {
    const char* template_face;
    const char* installed_face;
};

// The Japanese proportional Gothic of the template and its free counterpart. FLTK reads a
// leading letter of a face name as a style code (B, I, P); the leading blank keeps the name
// whole.
constexpr FaceMapping kFaces[] = {
    {"ＭＳ Ｐゴシック", " IPAPGothic"},
    {"ＭＳ ゴシック", " IPAGothic"},
};

}  // namespace

DialogFont dialog_font(const DialogTemplate& t) {
    Fl_Font face = FL_HELVETICA;
    for (const FaceMapping& m : kFaces) {
        if (std::strcmp(m.template_face, t.face_name) == 0) {
            Fl::set_font(FL_FREE_FONT, m.installed_face);
            face = FL_FREE_FONT;
            break;
        }
    }
    return {face, (t.point_size * 96 + 36) / 72};
}

FontMetrics measure_font(DialogFont font) {
    fl_font(font.face, font.size);
    const int letters =
        static_cast<int>(fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    FontMetrics m;
    m.base_x = (letters / 26 + 1) / 2;
    m.base_y = fl_height();
    m.text_width = [font](const std::string& text) {
        fl_font(font.face, font.size);
        int w = 0, h = 0;
        fl_measure(text.c_str(), w, h, 0);
        return w;
    };
    return m;
}

}  // namespace trivane::platform
