// Looks at a running program's windows through the Windows window manager, for the tests
// under wine. It never talks to the program itself.
//
//   wintool check "Trivane Options"   every control of template 101 at its place, with its
//                                     id, class, text, styles, font and state; prints a report
//                                     and fails on any difference
//   wintool where TITLE ID            screen coordinates of the centre of control ID
//   wintool texts TITLE               class, id and text of each control, one per line
//
// Texts are printed in UTF-8 whatever the code page.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dialog_logic.h"

namespace {

using trivane::platform::ControlKind;
using trivane::platform::DialogControl;

// Converts in two calls: the first, with no buffer, returns the byte count, and the second fills a
// string of that size. The length is passed explicitly, so no terminator is counted or stored. An
// empty string returns early because the API treats a length of 0 as an error.
std::string utf8(const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

// The reverse of utf8, with the same two calls and the same early return for an empty string.
std::wstring wide(const std::string& s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// Writes through the Win32 handle and not through stdio, whose text mode would turn each "\n" into
// "\r\n". The UTF-8 bytes reach a pipe or file unchanged.
void out(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// Asked of the window itself, so that an edit answers with what it shows.
std::string shown_text(HWND hwnd) {
    // The length excludes the terminator, but the size given to WM_GETTEXT includes it, hence n +
    // 1 in the buffer and in the message. The reply is the number of characters copied without the
    // terminator, so the resize drops the spare one.
    const LRESULT n = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    w.resize(static_cast<size_t>(
        SendMessageW(hwnd, WM_GETTEXT, n + 1, reinterpret_cast<LPARAM>(w.data()))));
    return utf8(w);
}

// What the dialog shows right after it opened with the default settings.
class ExpectedFill final : public trivane::platform::DialogWindow {
  public:
    void* handle() override { return nullptr; }
    void set_item_text(int id, const std::string& text) override { texts[id] = text; }
    std::string item_text(int) override { return std::string(); }
    // Both ends of the range are included, and the buttons not chosen are recorded as unchecked.
    // With ids 10 to 12 and 11 chosen, the states become 0, 1, 0.
    void check_radio_button(int first_id, int last_id, int id) override {
        for (int i = first_id; i <= last_id; ++i) states[i] = i == id ? BST_CHECKED : 0;
    }
    unsigned button_state(int) override { return 0; }
    void destroy() override {}
    void post_quit(int) override {}
    std::map<int, std::string> texts;
    // Read with operator[], so an id that was never set counts as 0, which is unchecked. In the
    // same way an id without an entry in texts is expected to be empty.
    std::map<int, unsigned> states;
};

// For a window of another process this returns the caption kept by the window manager and sends
// the window no message. That suits a title, but not the contents of an edit, for which shown_text
// is used.
std::string window_text(HWND hwnd) {
    const int n = GetWindowTextLengthW(hwnd);
    std::wstring w(static_cast<size_t>(n) + 1, L'\0');
    w.resize(static_cast<size_t>(GetWindowTextW(hwnd, w.data(), n + 1)));
    return utf8(w);
}

std::string class_name(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return utf8(name);
}

// The top-level window with exactly this title, waiting up to 10 s for it.
HWND find_window(const std::string& title) {
    const std::wstring w = wide(title);
    for (int i = 0; i < 100; ++i) {
        // The null class name matches a window of any class, so the title alone decides here;
        // check looks at the class afterwards. A window that is already open is returned without
        // any sleep.
        if (HWND hwnd = FindWindowW(nullptr, w.c_str())) return hwnd;
        Sleep(100);
    }
    return nullptr;
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> list;
    // Walks the direct children from the top of the Z order downwards. check depends on this
    // order, since it pairs the i-th window with the i-th control of the template.
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        list.push_back(c);
    }
    return list;
}

RECT client_rect_of(HWND parent, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    // A RECT has the layout of two POINTs, so a count of 2 converts both corners from screen to
    // client coordinates of the parent, the system in which the template places its controls.
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::string rect_text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// Eight digits hold a whole 32-bit style. A style with the top bit set, such as WS_POPUP, is
// negative as a LONG and prints as 8....... after the conversion to unsigned long.
std::string hex(unsigned long v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08lx", v);
    return b;
}

// Radio buttons, check boxes and both kinds of push button share one window class. What tells them
// apart is the type in their style, which style_difference checks.
const char* expected_class(ControlKind kind) {
    switch (kind) {
        case ControlKind::Label:
            return "Static";
        case ControlKind::Edit:
            return "Edit";
        default:
            return "Button";
    }
}

// The style bits that make the control what the template says; "" when they do.
// A checked radio button carries a tab stop while it is checked: the button control sets it
// so that Tab reaches the group at its chosen button.
std::string style_difference(const DialogControl& c, LONG style, LONG ex, bool checked) {
    std::string diff;
    auto want = [&](bool ok, const char* what) {
        if (!ok) diff += std::string(diff.empty() ? "" : ", ") + what;
    };
    // Compared as equal truth values, so a bit that is set without the template asking for it is
    // reported just like a missing one.
    want(((style & WS_GROUP) != 0) == c.starts_group, "group");
    const bool tab_stop = c.tab_stop || (c.kind == ControlKind::RadioButton && checked);
    want(((style & WS_TABSTOP) != 0) == tab_stop, "tab stop");
    want((style & WS_VISIBLE) != 0, "visible");
    switch (c.kind) {
        case ControlKind::Label:
            // SS_LEFT is 0 and can't be tested as a bit, so the whole type field is masked out and
            // compared.
            want((style & SS_TYPEMASK) == (c.right_aligned ? SS_RIGHT : SS_LEFT), "alignment");
            break;
        case ControlKind::Edit:
            want((style & ES_AUTOHSCROLL) != 0, "horizontal scrolling");
            // The dialog manager may draw WS_BORDER as a sunken client edge.
            want((style & WS_BORDER) != 0 || (ex & WS_EX_CLIENTEDGE) != 0, "border");
            break;
        case ControlKind::RadioButton:
            // Button types are numbers in the low bits, not separate flags: BS_AUTORADIOBUTTON is
            // 9 and BS_DEFPUSHBUTTON is 1, which share a bit. Only the masked comparison separates
            // them.
            want((style & BS_TYPEMASK) == BS_AUTORADIOBUTTON, "automatic radio button");
            break;
        case ControlKind::CheckBox:
            want((style & BS_TYPEMASK) == BS_AUTOCHECKBOX, "automatic check box");
            want(((ex & WS_EX_RIGHT) != 0) == c.right_aligned, "right-aligned");
            break;
        case ControlKind::PushButton:
            want((style & BS_TYPEMASK) == BS_PUSHBUTTON, "push button");
            break;
        case ControlKind::DefaultPushButton:
            want((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON, "default push button");
            break;
    }
    return diff;
}

// The pixel sizes that dialog units are scaled by, and the name of the face that GDI really
// selected, which can differ from the one asked for.
struct Units {
    int x, y;
    std::string face;
};

Units dialog_units(const trivane::platform::DialogTemplate& t) {
    HDC dc = GetDC(nullptr);
    // A negative height asks for the character height without internal leading, as point sizes are
    // meant. For 8 points at 96 dpi, MulDiv(8, 96, 72) rounds 10.67 to 11, so the height passed is
    // -11.
    const HFONT font =
        CreateFontW(-MulDiv(t.point_size, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_DONTCARE,
                    FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH, wide(t.face_name).c_str());
    const HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SIZE size{};
    const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    GetTextExtentPoint32W(dc, letters, 52, &size);
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    // The old font goes back first, because a font must not be deleted while it is selected into a
    // device context.
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    // The width of 52 letters divided by 26 is twice the average, and adding 1 before halving
    // rounds it to the nearest pixel. A width of 338 gives 13, then 7; a width of 319 gives 12,
    // then 6.
    return {(size.cx / 26 + 1) / 2, tm.tmHeight, utf8(face)};
}

// The invariant locale keeps the result independent of the user's language settings. The -1
// lengths mean that both strings end at their terminator.
bool equal_ignoring_case(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

// Apart from a missing window, a difference does not end the check: each is printed and counted,
// so one run reports them all.
int check(const std::string& title) {
    const HWND dialog = find_window(title);
    if (dialog == nullptr) {
        out("FAIL no window titled " + title);
        return 1;
    }
    const trivane::platform::DialogTemplate& t = trivane::options_dialog_template();
    int failures = 0;
    auto fail = [&](const std::string& what) {
        out("FAIL " + what);
        ++failures;
    };

    if (window_text(dialog) != t.caption) fail("caption " + window_text(dialog));
    if (class_name(dialog) != "#32770") fail("dialog class " + class_name(dialog));
    const LONG dstyle = GetWindowLongW(dialog, GWL_STYLE);
    const LONG dwant = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    // Further style bits are allowed. The comparison is with the full mask because WS_CAPTION
    // consists of two bits, and a test for nonzero would accept either one.
    if ((dstyle & dwant) != dwant) fail("dialog style " + hex(dstyle));

    // Dialog units are measured on the template's font as the dialog manager measures them:
    // the average width of the 52 Latin letters and the cell height. A face name garbled in
    // the resource would make the dialog fall back to another font and its controls move.
    const Units u = dialog_units(t);
    out("font " + u.face + ", base units " + std::to_string(u.x) + " " + std::to_string(u.y));
    // Four horizontal units make one base width and eight vertical units one base height. Position
    // and size are rounded separately and then added: with a base width of 6, x = 7 and w = 7 each
    // round from 10.5 to 11, so the right edge is 22, whereas 14 units scaled at once would give
    // 21.
    auto map = [&u](int x, int y, int w, int h) {
        return RECT{MulDiv(x, u.x, 4), MulDiv(y, u.y, 8), MulDiv(x, u.x, 4) + MulDiv(w, u.x, 4),
                    MulDiv(y, u.y, 8) + MulDiv(h, u.y, 8)};
    };

    RECT client;
    GetClientRect(dialog, &client);
    const RECT want_client = map(0, 0, t.width, t.height);
    if (client.right != want_client.right || client.bottom != want_client.bottom) {
        fail("client area " + rect_text(client) + ", template " + rect_text(want_client));
    }
    RECT frame;
    GetWindowRect(dialog, &frame);
    // The template's size describes the client area, but its position is that of the outer frame,
    // so this uses the window rectangle in screen coordinates.
    if (frame.left != MulDiv(t.x, u.x, 4) || frame.top != MulDiv(t.y, u.y, 8)) {
        fail("dialog at " + rect_text(frame));
    }

    ExpectedFill fill;
    // The expected texts and states come from the default options, so the dialog must not have
    // been changed by input before the check runs.
    trivane::fill_dialog_controls(trivane::SimplifyOptions(), fill);

    const std::vector<HWND> items = children(dialog);
    if (items.size() != t.control_count) {
        fail(std::to_string(items.size()) + " controls, template " +
             std::to_string(t.control_count));
    }
    // Both bounds are needed, because a wrong number of controls was only reported above and the
    // loop still compares those that exist on both sides.
    for (size_t i = 0; i < t.control_count && i < items.size(); ++i) {
        const DialogControl& c = t.controls[i];
        const HWND item = items[i];  // creation order is template order
        const int id = GetDlgCtrlID(item);
        const LONG style = GetWindowLongW(item, GWL_STYLE);
        const LONG ex = GetWindowLongW(item, GWL_EXSTYLE);
        const RECT r = client_rect_of(dialog, item);
        const RECT want = map(c.x, c.y, c.width, c.height);
        std::string state;
        if (equal_ignoring_case(expected_class(c.kind), "Button")) {
            state = " checked " + std::to_string(SendMessageW(item, BM_GETCHECK, 0, 0));
        }
        out(std::to_string(i) + " id " + std::to_string(static_cast<short>(id)) + " " +
            class_name(item) + " \"" + shown_text(item) + "\" " + rect_text(r) + " style " +
            hex(style) + " ex " + hex(ex) + state);

        const std::string where = "control " + std::to_string(i) + " (" + c.text + "): ";
        // Control ids are 16 bits wide in a template, so -1 may come back as 65535. The cast to
        // short makes both forms compare as -1.
        if (static_cast<short>(id) != c.id) fail(where + "id " + std::to_string(id));
        if (!equal_ignoring_case(class_name(item), expected_class(c.kind))) {
            fail(where + "class " + class_name(item));
        }
        // An edit shows what the fill put there; the other kinds keep the text from the template.
        const std::string want_text = c.kind == ControlKind::Edit ? fill.texts[c.id] : c.text;
        const std::string shown = shown_text(item);
        if (shown != want_text)
            fail(where + "text \"" + shown + "\", wanted \"" + want_text + "\"");
        const bool is_button =
            c.kind == ControlKind::RadioButton || c.kind == ControlKind::CheckBox;
        if (is_button &&
            SendMessageW(item, BM_GETCHECK, 0, 0) != static_cast<LRESULT>(fill.states[c.id])) {
            fail(where + "check state");
        }
        const bool checked = SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED;
        const std::string diff = style_difference(c, style, ex, checked);
        if (!diff.empty()) fail(where + "style " + hex(style) + " ex " + hex(ex) + ": " + diff);
        if (r.left != want.left || r.top != want.top || r.right != want.right ||
            r.bottom != want.bottom) {
            fail(where + "at " + rect_text(r) + ", template " + rect_text(want));
        }
    }
    out(failures == 0 ? "OK" : std::to_string(failures) + " differences");
    return failures == 0 ? 0 : 1;
}

// A missing window and a missing control end in the same message, since the item stays null in
// both cases.
int where(const std::string& title, int id) {
    const HWND dialog = find_window(title);
    const HWND item = dialog != nullptr ? GetDlgItem(dialog, id) : nullptr;
    if (item == nullptr) {
        out("FAIL no control " + std::to_string(id) + " in " + title);
        return 1;
    }
    RECT r;
    GetWindowRect(item, &r);
    out(std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2));
    return 0;
}

int texts(const std::string& title) {
    const HWND window = find_window(title);
    if (window == nullptr) {
        out("FAIL no window titled " + title);
        return 1;
    }
    for (HWND item : children(window)) {
        out(class_name(item) + " " + std::to_string(static_cast<short>(GetDlgCtrlID(item))) + " " +
            shown_text(item));
    }
    return 0;
}

}  // namespace

// Exit status 2 marks a wrong command line, apart from the 1 that a failed command returns.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "check" && argc == 3) return check(argv[2]);
    if (command == "where" && argc == 4) return where(argv[2], std::atoi(argv[3]));
    if (command == "texts" && argc == 3) return texts(argv[2]);
    out("usage: wintool check TITLE | where TITLE ID | texts TITLE");
    return 2;
}
