// Machine settings on Windows: string values under HKEY_LOCAL_MACHINE.
#include <windows.h>

#include <string>
#include <vector>

#include "platform.h"

namespace trivane::platform {

std::string machine_settings_location() {
    return "HKEY_LOCAL_MACHINE";
}

std::string read_machine_setting(const std::string& key, const std::string& value) {
    HKEY hkey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &hkey) !=
        ERROR_SUCCESS) {
        return std::string();
    }
    // A path buffer's worth first. A longer value is read whole (up to a sane bound) so that
    // the caller can refuse it as too long instead of using a cut or unterminated text. The
    // type is not examined.
    std::vector<char> buffer(MAX_PATH, '\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    LONG status = RegQueryValueExA(hkey, value.c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (status == ERROR_MORE_DATA && size <= 65536) {
        buffer.assign(size, '\0');
        status = RegQueryValueExA(hkey, value.c_str(), nullptr, nullptr,
                                  reinterpret_cast<BYTE*>(buffer.data()), &size);
    }
    RegCloseKey(hkey);
    if (status != ERROR_SUCCESS) return std::string();
    std::string text(buffer.data(), size <= buffer.size() ? size : buffer.size());
    const size_t end = text.find('\0');
    if (end != std::string::npos) text.resize(end);
    return text;
}

}  // namespace trivane::platform
