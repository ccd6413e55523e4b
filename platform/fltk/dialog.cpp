// Dialogs under FLTK: the window is rebuilt from the template with the stand-in font, and
// the widgets' events become the messages the dialog procedure knows.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fltk_dialog.h"
#include "font.h"
#include "layout.h"
#include "platform.h"

namespace trivane::platform {

namespace {

// A line of text that is drawn whole: never wrapped, never clipped to its box.
class Label final : public Fl_Widget {
  public:
    Label(const PixelRect& r, const char* text, bool right_aligned)
        : Fl_Widget(r.x, r.y, r.width, r.height), text_(text), right_aligned_(right_aligned) {
        clear_visible_focus();
    }
    void draw() override {
        fl_font(labelfont(), labelsize());
        fl_color(labelcolor());
        const Fl_Align align =
            FL_ALIGN_TOP | FL_ALIGN_INSIDE | (right_aligned_ ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT);
        fl_draw(text_.c_str(), x(), y(), w(), h(), align, nullptr, 0);
    }

  private:
    std::string text_;
    bool right_aligned_;
};

// Radio buttons and check boxes drawn as the dialog manager draws them: a round or square
// indicator beside the text, the text framed by a dotted line while the button has the focus.
class IndicatorButton final : public Fl_Button {
  public:
    IndicatorButton(const PixelRect& r, const char* text, bool radio, bool indicator_right)
        : Fl_Button(r.x, r.y, r.width, r.height),
          text_(text),
          radio_(radio),
          indicator_right_(indicator_right) {
        type(radio ? FL_RADIO_BUTTON : FL_TOGGLE_BUTTON);
        box(FL_NO_BOX);
        down_box(FL_NO_BOX);
    }

    int handle(int event) override {
        if (radio_ && event == FL_FOCUS) {
            // Of a radio group only the checked button is a tab stop; a click focuses any.
            if (value() == 0 && Fl::event() != FL_PUSH) return 0;
        }
        if (radio_ && event == FL_KEYBOARD && Fl::focus() == this) {
            const int key = Fl::event_key();
            const int step = (key == FL_Down || key == FL_Right) ? 1
                             : (key == FL_Up || key == FL_Left)  ? -1
                                                                 : 0;
            if (step != 0) return select_neighbour(step);
        }
        return Fl_Button::handle(event);
    }

    void draw() override {
        const int s = kIndicatorSize;
        const int ix = indicator_right_ ? x() + w() - s : x();
        const int iy = y() + (h() - s) / 2;
        const Fl_Color face = active_r() ? FL_WHITE : FL_BACKGROUND_COLOR;
        const Fl_Color edge = fl_rgb_color(0x70, 0x70, 0x70);
        if (radio_) {
            fl_color(face);
            fl_pie(ix, iy, s, s, 0, 360);
            fl_color(edge);
            fl_arc(ix, iy, s, s, 0, 360);
            if (value() != 0) {
                fl_color(FL_FOREGROUND_COLOR);
                fl_pie(ix + 4, iy + 4, s - 8, s - 8, 0, 360);
            }
        } else {
            fl_color(face);
            fl_rectf(ix, iy, s, s);
            fl_color(edge);
            fl_rect(ix, iy, s, s);
            if (value() != 0) {
                // A tick: two strokes, three pixels thick.
                fl_color(FL_FOREGROUND_COLOR);
                for (int d = 0; d < 3; ++d) {
                    fl_line(ix + 3, iy + 5 + d, ix + 5, iy + 7 + d);
                    fl_line(ix + 5, iy + 7 + d, ix + 9, iy + 3 + d);
                }
            }
        }

        fl_font(labelfont(), labelsize());
        const int tw = static_cast<int>(fl_width(text_.c_str()));
        const int th = fl_height();
        const int tx = indicator_right_ ? ix - kIndicatorGap - tw : ix + s + kIndicatorGap;
        const int ty = y() + (h() - th) / 2;
        fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
        fl_draw(text_.c_str(), tx, ty, tw, th, FL_ALIGN_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
        if (Fl::focus() == this) {
            fl_color(FL_FOREGROUND_COLOR);
            fl_line_style(FL_DOT);
            fl_rect(tx - 1, ty, tw + 2, th);
            fl_line_style(0);
        }
    }

  private:
    // Arrow keys move the check and the focus along the group, round at its ends.
    int select_neighbour(int step) {
        Fl_Group* group = parent();
        const int n = group->children();
        const int self = group->find(this);
        for (int k = 1; k < n; ++k) {
            auto* b = dynamic_cast<IndicatorButton*>(group->child(((self + step * k) % n + n) % n));
            if (b != nullptr && b->radio_ && b->active()) {
                b->setonly();
                b->take_focus();
                b->do_callback();
                return 1;
            }
        }
        return 1;
    }

    std::string text_;
    bool radio_;
    bool indicator_right_;
};

// A push button; the default one wears a dark frame and answers Enter wherever the focus is.
class PushButton final : public Fl_Button {
  public:
    PushButton(const PixelRect& r, const char* text, bool is_default)
        : Fl_Button(r.x, r.y, r.width, r.height), is_default_(is_default) {
        copy_label(text);
    }
    int handle(int event) override {
        const bool enter = Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter;
        // Enter presses the button that has the focus, else the default button.
        if (enter && ((event == FL_KEYBOARD && Fl::focus() == this) ||
                      (event == FL_SHORTCUT && is_default_))) {
            simulate_key_action();
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }
    void draw() override {
        if (!is_default_) {
            Fl_Button::draw();
            return;
        }
        // Draw the ordinary button one pixel inside, then the frame around it.
        const int X = x(), Y = y(), W = w(), H = h();
        resize(X + 1, Y + 1, W - 2, H - 2);
        Fl_Button::draw();
        resize(X, Y, W, H);
        fl_color(FL_FOREGROUND_COLOR);
        fl_rect(X, Y, W, H);
    }

  private:
    bool is_default_;
};

// Sends the procedure its messages and carries out what it asks of the dialog.
class FltkDialog final : public DialogWindow {
  public:
    FltkDialog(const DialogTemplate& t, DialogProcedure procedure, void* context)
        : procedure_(procedure), context_(context) {
        const DialogFont font = dialog_font(t);
        font_face_ = font.face;
        font_size_ = font.size;
        const FontMetrics metrics = measure_font(font);
        const DialogLayout layout = layout_dialog(t, metrics);

        window_ = std::make_unique<Fl_Double_Window>(layout.width, layout.height, t.caption);
        window_->position(dialog_x_to_pixels(t.x, metrics.base_x),
                          dialog_y_to_pixels(t.y, metrics.base_y));
        window_->callback(&FltkDialog::on_close, this);
        window_->size_range(layout.width, layout.height, layout.width, layout.height);
        window_->xclass("Trivane");

        // FLTK radio buttons act within their parent: each group of them gets a group widget
        // around it, in the tab order where its first button stands.
        const std::vector<PixelRect> groups = radio_group_rects(t, layout);
        Fl_Group* radio_group = nullptr;
        for (size_t i = 0; i < t.control_count; ++i) {
            const DialogControl& c = t.controls[i];
            const PixelRect& r = layout.rects[i];
            if (c.kind != ControlKind::RadioButton || c.starts_group) {
                if (radio_group != nullptr) radio_group->end();
                radio_group = nullptr;
            }
            if (c.kind == ControlKind::RadioButton && radio_group == nullptr) {
                const PixelRect& g = groups[i];
                radio_group = new Fl_Group(g.x, g.y, g.width, g.height);
                radio_group->resizable(nullptr);
            }
            Fl_Widget* w = make_control(c, r);
            w->labelfont(font.face);
            w->labelsize(font.size);
            if (c.id != kNoControlId) items_[c.id] = w;
            if (first_focus_ == nullptr && c.tab_stop) first_focus_ = w;
        }
        if (radio_group != nullptr) radio_group->end();
        window_->end();
    }

    // Shows the window; returns once the procedure has posted the quit message.
    int run() {
        procedure_(context_, *this, DialogMessage::InitDialog, 0);
        if (!destroyed_) {
            window_->show();
            if (first_focus_ != nullptr) first_focus_->take_focus();
        }
        while (!quit_) {
            if (Fl::wait() < 0) break;
        }
        return exit_code_;
    }

    void* handle() override { return window_.get(); }

    void set_item_text(int id, const std::string& text) override {
        if (auto* input = dynamic_cast<Fl_Input*>(item(id))) {
            input->value(text.c_str());
            input->position(0);  // the start of the text in view, as the edit control shows it
        }
    }

    std::string item_text(int id) override {
        if (auto* input = dynamic_cast<Fl_Input*>(item(id))) {
            return std::string(input->value(), static_cast<size_t>(input->size()));
        }
        return std::string();
    }

    void check_radio_button(int first_id, int last_id, int id) override {
        for (int i = first_id; i <= last_id; ++i) {
            if (auto* b = dynamic_cast<Fl_Button*>(item(i))) b->value(i == id ? 1 : 0);
        }
    }

    unsigned button_state(int id) override {
        if (auto* b = dynamic_cast<Fl_Button*>(item(id))) return b->value() != 0 ? 1u : 0u;
        return 0;
    }

    void destroy() override {
        if (destroyed_) return;
        destroyed_ = true;
        window_->hide();
        procedure_(context_, *this, DialogMessage::Destroy, 0);
    }

    void post_quit(int exit_code) override {
        quit_ = true;
        exit_code_ = exit_code;
    }

  private:
    // For the first button of each radio group, the rectangle around the group's buttons.
    static std::vector<PixelRect> radio_group_rects(const DialogTemplate& t,
                                                    const DialogLayout& layout) {
        std::vector<PixelRect> rects(t.control_count);
        size_t first = 0;
        for (size_t i = 0; i < t.control_count; ++i) {
            const DialogControl& c = t.controls[i];
            if (c.kind != ControlKind::RadioButton) continue;
            const bool starts =
                c.starts_group || i == 0 || t.controls[i - 1].kind != ControlKind::RadioButton;
            const PixelRect& r = layout.rects[i];
            if (starts) {
                first = i;
                rects[i] = r;
                continue;
            }
            PixelRect& g = rects[first];
            const int right = std::max(g.right(), r.right());
            const int bottom = std::max(g.y + g.height, r.y + r.height);
            g.x = std::min(g.x, r.x);
            g.y = std::min(g.y, r.y);
            g.width = right - g.x;
            g.height = bottom - g.y;
        }
        return rects;
    }

    Fl_Widget* item(int id) {
        const auto it = items_.find(id);
        return it == items_.end() ? nullptr : it->second;
    }

    Fl_Widget* make_control(const DialogControl& c, const PixelRect& r) {
        switch (c.kind) {
            case ControlKind::Label:
                return new Label(r, c.text, c.right_aligned);
            case ControlKind::Edit: {
                auto* input = new Fl_Input(r.x, r.y, r.width, r.height);
                input->box(FL_DOWN_BOX);
                input->textfont(font_face_);
                input->textsize(font_size_);
                input->when(FL_WHEN_NEVER);
                return input;
            }
            case ControlKind::RadioButton:
            case ControlKind::CheckBox: {
                const bool radio = c.kind == ControlKind::RadioButton;
                auto* b = new IndicatorButton(r, c.text, radio, !radio && c.right_aligned);
                command_on_click(b, c.id);
                return b;
            }
            case ControlKind::PushButton:
            case ControlKind::DefaultPushButton: {
                auto* b = new PushButton(r, c.text, c.kind == ControlKind::DefaultPushButton);
                command_on_click(b, c.id);
                return b;
            }
        }
        return nullptr;
    }

    void command_on_click(Fl_Widget* w, int id) {
        w->callback(&FltkDialog::on_command, this);
        command_ids_[w] = id;
    }

    static void on_command(Fl_Widget* w, void* self) {
        auto* d = static_cast<FltkDialog*>(self);
        const auto it = d->command_ids_.find(w);
        if (!d->destroyed_ && it != d->command_ids_.end()) {
            d->procedure_(d->context_, *d, DialogMessage::Command,
                          static_cast<uintptr_t>(it->second) & 0xFFFFu);
        }
    }

    // The close box and Escape: the Cancel command, as the dialog manager sends it.
    static void on_close(Fl_Widget*, void* self) {
        auto* d = static_cast<FltkDialog*>(self);
        if (!d->destroyed_) d->procedure_(d->context_, *d, DialogMessage::Command, 2);
    }

    DialogProcedure procedure_;
    void* context_;
    std::unique_ptr<Fl_Double_Window> window_;
    std::map<int, Fl_Widget*> items_;
    std::map<Fl_Widget*, int> command_ids_;
    Fl_Widget* first_focus_ = nullptr;
    Fl_Font font_face_ = FL_HELVETICA;
    int font_size_ = 12;
    bool destroyed_ = false;
    bool quit_ = false;
    int exit_code_ = 0;
};

}  // namespace

int run_dialog(const DialogTemplate& dialog_template, DialogProcedure procedure, void* context,
               std::string* error) {
    std::string reason;
    if (!open_display(&reason)) {
        if (error != nullptr) *error = reason;
        return -1;
    }
    Fl::background(0xF0, 0xF0, 0xF0);  // the face colour of dialogs
    set_message_sink(&show_fltk_error_message);
    int exit_code = 0;
    {
        FltkDialog dialog(dialog_template, procedure, context);
        exit_code = dialog.run();
    }
    set_message_sink(nullptr);
    return exit_code;
}

// Programs here get their arguments one by one.
std::optional<std::string> system_command_line() {
    return std::nullopt;
}

}  // namespace trivane::platform
