// Terminal, memory and message services on Windows.
#include <windows.h>
// psapi.h builds on the types of windows.h.
#include <psapi.h>

#include <string>

#include "native.h"
#include "platform.h"
#include "temporaries.h"
#include "win32_util.h"

namespace trivane::platform {

// Wraps the Windows queries for error texts, the terminal, memory and message boxes, one or two
// system calls per function with no state kept between calls. The terminal and memory queries
// report a failed call as false or 0 instead of an error, so a memory figure of 0 can mean that it
// is unknown. Text from the system is copied into a std::string before its own buffer is released.
std::string system_message(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = (n != 0 && text != nullptr) ? std::string(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a full stop and a line break; "Access is denied.\r\n" becomes
    // "Access is denied", which fits inside a longer message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "error " + std::to_string(code);
    return message;
}

char path_separator() {
    return '\\';
}

namespace {

void delete_path(const char* path) {
    DeleteFileA(path);
}

// The system runs it on a thread of its own. An open file is removed once the process ends and
// closes it (the outputs share deleting for this).
BOOL WINAPI end_on_console_event(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
    temporaries::remove_all(delete_path);
    ExitProcess(interrupt ? 128 + 2 : 128 + 15);
    return TRUE;
}

}  // namespace

// No file size signal or broken pipe signal here: such writes fail as they are.
void prepare_process() {
    SetConsoleCtrlHandler(end_on_console_event, TRUE);
}

void show_native_error_message(void* owner, const std::string& text, const std::string& title,
                               const std::string& detail) {
    const std::string body = detail.empty() ? text : text + "\n\n" + detail;
    MessageBoxA(static_cast<HWND>(owner), body.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

// A window program has no standard streams of its own to hand on; the caller does without.
ProgramRun run_self(const std::vector<std::string>&) {
    ProgramRun run;
    run.error = "not available on Windows";
    return run;
}

bool stderr_is_terminal() {
    DWORD mode = 0;
    // The call succeeds for console handles alone, so output sent to a file or pipe gives false.
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

uint64_t peak_memory_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == 0) return 0;
    return counters.PeakWorkingSetSize;
}

// Large pages on Windows need a privilege that programs do not have by default.
void advise_large_pages(void*, size_t) {}

uint64_t memory_available_bytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status) == 0) return 0;
    // Free address space can be the tighter limit, as in a 32-bit process on a machine with much
    // free memory.
    return status.ullAvailPhys < status.ullAvailVirtual ? status.ullAvailPhys
                                                        : status.ullAvailVirtual;
}

}  // namespace trivane::platform
