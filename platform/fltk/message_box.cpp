// The display, and the modal error message box of the FLTK front end.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <string>

#include "fltk_dialog.h"
#include "font.h"

namespace trivane::platform {

namespace {

constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;

// The error icon: a red disc with a white cross.
class ErrorIcon final : public Fl_Widget {
  public:
    ErrorIcon(int x, int y) : Fl_Widget(x, y, kIconSize, kIconSize) {}
    void draw() override {
        fl_color(fl_rgb_color(0xC4, 0x1E, 0x1E));
        fl_pie(x(), y(), w(), h(), 0, 360);
        fl_color(FL_WHITE);
        fl_line_style(FL_SOLID | FL_CAP_ROUND, 4);
        // The cross spans 10 to 21 of the 32 pixels, leaving 10 free on either side.
        const int a = 10, b = kIconSize - 11;
        fl_line(x() + a, y() + a, x() + b, y() + b);
        fl_line(x() + b, y() + a, x() + a, y() + b);
        // The line style is global drawing state, so it goes back to the default for the widgets
        // drawn next.
        fl_line_style(0);
    }
};

class MessageText final : public Fl_Widget {
  public:
    MessageText(int x, int y, int w, int h, std::string text, DialogFont font)
        : Fl_Widget(x, y, w, h), text_(std::move(text)), font_(font) {}
    void draw() override {
        fl_font(font_.face, font_.size);
        fl_color(FL_FOREGROUND_COLOR);
        // The final 0 turns off FLTK's symbol drawing, as in the measuring call, so an '@' in a
        // path appears as it stands.
        fl_draw(text_.c_str(), x(), y(), w(), h(), FL_ALIGN_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
    }

  private:
    std::string text_;
    DialogFont font_;
};

// Ctrl+C puts the whole message on the clipboard, laid out as the system's message boxes do.
class MessageWindow final : public Fl_Window {
  public:
    MessageWindow(int w, int h, const std::string& title, const std::string& body)
        : Fl_Window(w, h) {
        copy_label(title.c_str());
        const std::string rule = "---------------------------\n";
        clipboard_ = rule + title + "\n" + rule + body + "\n" + rule + "OK\n" + rule;
    }
    int handle(int event) override {
        // The key can arrive as either event, depending on whether it comes by way of the focus or
        // as a shortcut. The final 1 passed to Fl::copy selects the clipboard instead of the
        // primary selection.
        if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && (Fl::event_state() & FL_CTRL) &&
            (Fl::event_key() == 'c' || Fl::event_key() == FL_Insert)) {
            Fl::copy(clipboard_.c_str(), static_cast<int>(clipboard_.size()), 1);
            return 1;
        }
        return Fl_Window::handle(event);
    }

  private:
    std::string clipboard_;
};

// Serves both the window's own callback and the OK button's: as_window() is non-null only when the
// widget is itself a window. Hiding is enough, since it ends the wait loop in
// show_fltk_error_message and the box is a local there.
void close_window(Fl_Widget* w, void*) {
    Fl_Window* window = w->as_window() != nullptr ? w->as_window() : w->window();
    if (window != nullptr) window->hide();
}

// The font of the message box: the dialog's stand-in face, which also draws Japanese paths.
DialogFont message_font() {
    // Built on the first call only, so the display must be open by then. 9 points become (9 * 96 +
    // 36) / 72 = 12 pixels.
    static const DialogFont font = [] {
        DialogTemplate t{};
        t.face_name = "ＭＳ Ｐゴシック";
        t.point_size = 9;
        return dialog_font(t);
    }();
    return font;
}

}  // namespace

bool open_display(std::string* error) {
    if (fl_display != nullptr) return true;
    // Opened here because FLTK's own attempt would end the program on failure; this way the caller
    // gets a reason.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        if (error != nullptr) {
            const char* name = XDisplayName(nullptr);
            *error = std::string("cannot open the display \"") + (name != nullptr ? name : "") +
                     "\"; set DISPLAY, or run with --batch";
        }
        return false;
    }
    // FLTK takes over this connection, which sets fl_display and makes later calls return early.
    fl_open_display(display);
    return true;
}

void show_fltk_error_message(void* owner, const std::string& text, const std::string& title,
                             const std::string& detail) {
    const std::string body = detail.empty() ? text : text + "\n\n" + detail;
    const DialogFont font = message_font();
    fl_font(font.face, font.size);
    // A starting width of 0 tells fl_measure not to wrap, so lines break only at newlines. It
    // measures with the current font, hence fl_font first.
    int text_w = 0, text_h = 0;
    fl_measure(body.c_str(), text_w, text_h, 0);

    const int text_x = kMargin + kIconSize + kMargin;
    const int content_h = std::max(kIconSize, text_h);
    // Text 200 pixels wide gives 56 + 200 + 12 = 268; short texts get the minimum of 24 + 75 + 120
    // = 219.
    const int width = std::max(text_x + text_w + kMargin, 2 * kMargin + kButtonWidth + 120);
    const int height = kMargin + content_h + kMargin + kButtonHeight + kMargin;

    MessageWindow box(width, height, title, body);
    box.callback(close_window);  // the close box and Escape
    // The window stays the current group until box.end(), so the widgets created in between become
    // its children and are deleted with it. The shorter of icon and text is centred against the
    // taller.
    new ErrorIcon(kMargin, kMargin + (content_h - kIconSize) / 2);
    new MessageText(text_x, kMargin + (content_h - text_h) / 2, text_w, text_h, body, font);
    auto* ok = new Fl_Button((width - kButtonWidth) / 2, height - kMargin - kButtonHeight,
                             kButtonWidth, kButtonHeight, "OK");
    ok->labelfont(font.face);
    ok->labelsize(font.size);
    ok->shortcut(FL_Enter);
    ok->callback(close_window);
    box.end();
    box.size_range(width, height, width, height);

    // Centred on the owner, or on the screen.
    auto* parent = static_cast<Fl_Window*>(owner);
    int cx = Fl::w() / 2, cy = Fl::h() / 2;
    // An owner not yet shown, as while InitDialog is handled, has no useful position, so the
    // screen's centre stands.
    if (parent != nullptr && parent->shown()) {
        cx = parent->x() + parent->w() / 2;
        cy = parent->y() + parent->h() / 2;
    }
    // Clamping at 0 keeps the top left corner in view when the box is larger than the space around
    // the centre.
    box.position(std::max(0, cx - width / 2), std::max(0, cy - height / 2));
    box.set_modal();
    box.show();
    ok->take_focus();
    // A nested event loop: the caller resumes only once the box is hidden, or when Fl::wait
    // reports an error.
    while (box.shown()) {
        if (Fl::wait() < 0) break;
    }
}

}  // namespace trivane::platform
