// Dialogs on Windows: the template is the program's dialog resource, the procedure is fed
// through a dialog procedure, and the message loop runs until the quit message.
#include <windows.h>

#include <optional>
#include <string>

#include "platform.h"

namespace trivane::platform {

namespace {

// The one dialog of the process. Its procedure is known before CreateDialogParamA sends
// WM_INITDIALOG, so the creation value stays 0.
DialogProcedure g_procedure = nullptr;
void* g_context = nullptr;

class Win32Dialog final : public DialogWindow {
  public:
    explicit Win32Dialog(HWND hwnd) : hwnd_(hwnd) {}

    void* handle() override { return hwnd_; }

    void set_item_text(int id, const std::string& text) override {
        SetDlgItemTextA(hwnd_, id, text.c_str());
    }

    std::string item_text(int id) override {
        const int length = GetWindowTextLengthA(GetDlgItem(hwnd_, id));
        if (length <= 0) return std::string();
        std::string text(static_cast<size_t>(length) + 1, '\0');
        const UINT copied = GetDlgItemTextA(hwnd_, id, text.data(), length + 1);
        text.resize(copied);
        return text;
    }

    void check_radio_button(int first_id, int last_id, int id) override {
        CheckRadioButton(hwnd_, first_id, last_id, id);
    }

    unsigned button_state(int id) override { return IsDlgButtonChecked(hwnd_, id); }

    void destroy() override { DestroyWindow(hwnd_); }

    void post_quit(int exit_code) override { PostQuitMessage(exit_code); }

  private:
    HWND hwnd_;
};

DialogMessage classify(UINT message) {
    switch (message) {
        case WM_INITDIALOG:
            return DialogMessage::InitDialog;
        case WM_COMMAND:
            return DialogMessage::Command;
        case WM_DESTROY:
            return DialogMessage::Destroy;
        default:
            return DialogMessage::Other;
    }
}

INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM) {
    if (g_procedure == nullptr) return FALSE;
    const DialogMessage kind = classify(message);
    Win32Dialog dialog(hwnd);
    const uintptr_t param = kind == DialogMessage::Command ? static_cast<uintptr_t>(wparam) : 0;
    return g_procedure(g_context, dialog, kind, param) ? TRUE : FALSE;
}

// The show command the process was started with, as the C runtime hands it to WinMain.
int startup_show_command() {
    STARTUPINFOA info{};
    info.cb = sizeof info;
    GetStartupInfoA(&info);
    return (info.dwFlags & STARTF_USESHOWWINDOW) != 0 ? info.wShowWindow : SW_SHOWDEFAULT;
}

}  // namespace

int run_dialog(const DialogTemplate& dialog_template, DialogProcedure procedure, void* context,
               std::string* error) {
    g_procedure = procedure;
    g_context = context;
    const HWND dialog =
        CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialog_template.resource_id),
                           nullptr, dialog_proc, 0);
    if (dialog == nullptr) {
        if (error != nullptr) {
            *error = "cannot create the dialog " + std::to_string(dialog_template.resource_id) +
                     " (error " + std::to_string(GetLastError()) + ")";
        }
        g_procedure = nullptr;
        return -1;
    }
    ShowWindow(dialog, startup_show_command());

    // Keyboard messages for the dialog go through the dialog manager first: Tab and Shift+Tab
    // move the focus along the tab stops, Enter sends IDOK, Escape IDCANCEL.
    MSG msg{};
    BOOL got;
    while ((got = GetMessageA(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) break;
        if (IsWindow(dialog) && IsDialogMessageA(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    g_procedure = nullptr;
    return got == -1 ? -1 : static_cast<int>(msg.wParam);
}

// The text after the program's name, skipped the way the C runtime does for WinMain: a name
// in quotes may hold blanks, and the blanks after the name are dropped.
std::optional<std::string> system_command_line() {
    const char* p = GetCommandLineA();
    if (p == nullptr) return std::string();
    bool quoted = false;
    while (static_cast<unsigned char>(*p) > ' ' || (*p != '\0' && quoted)) {
        if (*p == '"') quoted = !quoted;
        ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return std::string(p);
}

}  // namespace trivane::platform
