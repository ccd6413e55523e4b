// JSON texts: strings, numbers, seconds.
#include "json.h"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace trivane {

namespace {

// The length of the well-formed UTF-8 sequence at p[0], of at most `left` bytes; 0 when it is
// none (a stray byte, an overlong form, a surrogate, beyond U+10FFFF, cut short).
size_t utf8_sequence(const unsigned char* p, size_t left) {
    const unsigned char c = p[0];
    const size_t len = c >= 0xC2 && c < 0xE0    ? 2
                       : c >= 0xE0 && c < 0xF0  ? 3
                       : c >= 0xF0 && c <= 0xF4 ? 4
                                                : 0;
    if (len == 0 || len > left) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((p[k] & 0xC0) != 0x80) return 0;
    if (len == 3) {
        const unsigned cp = (c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6;
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    }
    if (len == 4) {
        const unsigned cp = (c & 0x07u) << 18 | (p[1] & 0x3Fu) << 12;
        if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    }
    return len;
}

}  // namespace

std::string json_string(const std::string& s) {
    std::string out = "\"";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t len = utf8_sequence(p + i, n - i); len > 0) {
            out.append(s, i, len);
            i += len;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out + "\"";
}

std::string json_number(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

std::string json_seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", s);
    return buf;
}

}  // namespace trivane
