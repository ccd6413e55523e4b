// Machine settings on POSIX systems: the registry's keys and values come from one INI-style file.
//
//     ; comment
//     [Software\Brindlemark\Formhaven\path]
//     temp = /srv/formhaven/exchange
//
// Section and value names compare without regard to ASCII case, as registry names do. White
// space around names and values is dropped; double quotes around a value keep what they hold.
// When a value appears twice in a section, the last one counts.
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform.h"

namespace trivane::platform {

namespace {

constexpr const char* kSettingsFile = "/etc/trivane/registry.ini";
constexpr const char* kSettingsFileVariable = "TRIVANE_REGISTRY_FILE";

std::string trim(const std::string& s) {
    const char* blanks = " \t\r\n\f\v";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    const size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string machine_settings_location() {
    const char* override_path = std::getenv(kSettingsFileVariable);
    if (override_path != nullptr && *override_path != '\0') return override_path;
    return kSettingsFile;
}

std::string read_machine_setting(const std::string& key, const std::string& value) {
    std::ifstream in(machine_settings_location(), std::ios::binary);
    if (!in) return std::string();

    std::string line, result;
    bool in_key = false;
    bool first_line = true;
    while (std::getline(in, line)) {
        if (first_line && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        first_line = false;
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[' && t.back() == ']') {
            in_key = equal_ignoring_case(trim(t.substr(1, t.size() - 2)), key);
            continue;
        }
        const size_t eq = t.find('=');
        if (!in_key || eq == std::string::npos) continue;
        if (!equal_ignoring_case(trim(t.substr(0, eq)), value)) continue;
        result = trim(t.substr(eq + 1));
        if (result.size() >= 2 && result.front() == '"' && result.back() == '"') {
            result = result.substr(1, result.size() - 2);
        }
    }
    return result;
}

}  // namespace trivane::platform
