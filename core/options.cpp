// The rules that turn the dialog's texts into settings.
#include "options.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace trivane {

namespace {

// The white space that C's number readers skip: blank, tab, newline, vertical tab, form feed,
// carriage return.
bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

size_t skip_blanks(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && is_blank(text[i])) ++i;
    return i;
}

}  // namespace

// A double outside float's range has no defined conversion; IEEE rounding would give the
// largest float or infinity, so do that explicitly.
float narrow_to_float(double d) {
    constexpr double kRoundsToInfinity = 0x1.ffffffp+127;  // halfway past the largest float
    if (d >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
    if (d <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

double read_real(const std::string& text) {
    size_t i = skip_blanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t mantissa = i;
    size_t digits = 0;
    int64_t leading = 0;  // digits before the point, leading zeros not counted
    bool seen_nonzero = false;
    int64_t zeros_after_point = 0;  // zeros right after the point, before any other digit
    while (i < text.size() && is_digit(text[i])) {
        if (text[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++leading;
        ++i, ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            if (text[i] != '0') seen_nonzero = true;
            if (!seen_nonzero) ++zeros_after_point;
            ++i, ++digits;
        }
    }
    if (digits == 0) return 0.0;
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        bool exp_negative = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) exp_negative = text[j++] == '-';
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j])) {
                if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
                ++j;
            }
            if (exp_negative) exponent = -exponent;
            i = j;
        }
    }

    double value = 0.0;
    const char* first = text.data() + mantissa;
    const char* last = text.data() + i;
    const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // Beyond double's range either way: too large gives infinity, too small gives zero, as
        // C's reader does.
        if (!seen_nonzero) {
            value = 0.0;
        } else {
            const int64_t magnitude = (leading > 0 ? leading : -zeros_after_point) + exponent;
            value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        }
    } else if (ec != std::errc() || ptr != last) {
        return 0.0;  // cannot happen for the prefix scanned above
    }
    return negative ? -value : value;
}

int32_t read_integer(const std::string& text) {
    size_t i = skip_blanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate in 64 bits, stopping once the value is past the 32-bit range either way.
    constexpr int64_t kLimit = int64_t{1} << 32;
    int64_t magnitude = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        if (magnitude < kLimit) magnitude = magnitude * 10 + (text[i] - '0');
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void apply_goal_text(SimplifyOptions& options, const std::string& text) {
    if (!text.empty() && text.back() == '%') {
        options.removal_fraction = narrow_to_float(read_real(text) * 0.01);
        options.goal_is_count = false;
    } else {
        // An empty text reads as the count 0.
        options.goal_count = read_integer(text);
        options.goal_is_count = true;
    }
}

FaceGoal goal_of_text(const std::string& text) {
    SimplifyOptions o;
    apply_goal_text(o, text);
    return {o.removal_fraction, o.goal_is_count, o.goal_count};
}

void apply_boundary_weight(SimplifyOptions& options, const std::string& text) {
    const double weight = read_real(text);
    options.boundary_preservation_weight = narrow_to_float(weight);
    // Exactly zero as typed, not after narrowing: 1e-50 keeps the boundary quadrics on.
    if (weight == 0.0) options.use_boundary_quadrics = false;
}

float read_real_setting(const std::string& text) {
    return narrow_to_float(read_real(text));
}

namespace {

constexpr size_t kNoNumber = std::string::npos;

// Where the number that read_real takes ends, or kNoNumber when it finds no digits. Kept
// beside read_real, whose scan it repeats: blanks, sign, digits with an optional point, and an
// exponent only when digits follow its letter and sign.
size_t real_number_end(const std::string& text) {
    size_t i = skip_blanks(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return kNoNumber;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j])) ++j;
            i = j;
        }
    }
    return i;
}

// The same for read_integer: blanks, sign, digits.
size_t integer_number_end(const std::string& text) {
    size_t i = skip_blanks(text);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t first_digit = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i == first_digit ? kNoNumber : i;
}

// The shortest text that reads back as `value`.
template <typename Real>
std::string shortest(Real value) {
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// The user's text in double quotes, kept on one line: control characters are escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string reading_warning(const std::string& option, const std::string& text, SettingText kind) {
    const std::string head = option + " " + quoted(text) + " is read as ";
    constexpr const char* kNotANumber = " (it does not start with a number)";
    if (kind == SettingText::Goal && !text.empty() && text.back() == '%') {
        const size_t end = real_number_end(text);
        const std::string value = "the percentage " + shortest(read_real(text)) + "%";
        if (end == kNoNumber) return head + value + kNotANumber;
        if (end + 1 == text.size()) return {};
        return head + value + " (what stands between the number and the final % is ignored)";
    }
    if (kind == SettingText::Goal) {
        const size_t end = integer_number_end(text);
        const std::string value = "the count " + std::to_string(read_integer(text));
        if (end == kNoNumber) return head + value + " of faces to keep" + kNotANumber;
        if (end == text.size()) return {};
        return head + value +
               " (only its leading whole number counts, and only a final % makes a percentage)";
    }
    const size_t end = real_number_end(text);
    const double value = read_real(text);
    std::string used = shortest(narrow_to_float(value));
    if (kind == SettingText::BoundaryWeight && value == 0.0)
        used += ", which turns the boundary constraints off";
    if (end == kNoNumber) return head + used + kNotANumber;
    if (end == text.size()) return {};
    return head + used + " (only its leading decimal number counts)";
}

std::string goal_problem(const std::string& option, const std::string& text) {
    std::string misread = reading_warning(option, text, SettingText::Goal);
    if (!misread.empty()) {
        const std::string is = " is read as ";
        misread.replace(misread.find(is), is.size(), " would be read as ");
        return misread + "; give a whole number of faces to keep, or a percentage to remove";
    }
    const bool percent = !text.empty() && text.back() == '%';
    if (percent) {
        const double p = read_real(text);
        if (p < 0)
            return option + " " + quoted(text) +
                   " is a negative percentage of faces to remove, which would remove none";
        if (p > 100)
            return option + " " + quoted(text) +
                   " removes more than all of each object's faces, which would keep none";
        return {};
    }
    if (read_integer(text) < 0)
        return option + " " + quoted(text) +
               " is a negative count of faces to keep, which would keep none";
    return {};
}

bool keep_as_goal(const std::string& text, std::string* goal, std::string* problem) {
    const bool percent = !text.empty() && text.back() == '%';
    const std::string number = percent ? text.substr(0, text.size() - 1) : text;
    // Digits, and for a percentage one point among them; no sign, blank or exponent.
    size_t digits = 0, points = 0;
    for (const char c : number) {
        digits += is_digit(c);
        points += c == '.';
    }
    const bool plain =
        digits > 0 && digits + points == number.size() && points <= (percent ? 1u : 0u);
    if (!plain) {
        *problem =
            "--keep needs a whole number of faces to keep in the file (5000) or a "
            "percentage of each object's faces to keep (10%), not " +
            quoted(text);
        return false;
    }
    if (!percent) {
        if (number.size() > 10 || read_real(number) > std::numeric_limits<int32_t>::max()) {
            *problem = "--keep " + quoted(text) + " is more faces than a file can hold";
            return false;
        }
        *goal = number;
        return true;
    }
    const double kept = read_real(number);
    if (kept > 100) {
        *problem = "--keep " + quoted(text) + " keeps more than all of each object's faces";
        return false;
    }
    // The same goal text as the percentage removed: "--keep 10%" is "--goal 90%".
    *goal = shortest(100.0 - kept) + "%";
    return true;
}

std::string negative_setting_note(const std::string& option, const std::string& text,
                                  SettingText kind) {
    const double value = read_real(text);
    if (!(value < 0)) return {};
    const std::string head = option + " " + quoted(text) + " is negative: ";
    switch (kind) {
        case SettingText::Real:
            if (option == "--max-error")
                return head +
                       "no contraction costs less, so every object stays as it is "
                       "(after its cleaning)";
            return head + "unconnected vertices are paired within 5% of each object's radius";
        case SettingText::BoundaryWeight:
            return head +
                   "the boundary constraints pull open borders apart instead of keeping "
                   "them";
        case SettingText::Goal:
            break;
    }
    return {};
}

const char* method_name(SimplifyMethod method) {
    return method == SimplifyMethod::Faithful ? "faithful" : "classic";
}

std::string method_problem(const SimplifyOptions& options, SimplifyMethod method,
                           const std::string& file) {
    std::string problem;
    if (method == SimplifyMethod::Classic) {
        if (options.lock_border)
            problem =
                "--lock-border is a setting of the faithful method (the classic method "
                "moves border vertices like any other)";
    } else if (options.max_deviation >= 0.0) {
        problem =
            "--max-deviation searches the contraction sequence of the classic method; the "
            "faithful method takes a goal";
    } else if (!options.use_plane_quadrics) {
        problem =
            "--quadrics vertex does not apply to the faithful method, whose error comes "
            "from the face planes";
    } else if (options.placement_policy != PlacementPolicy::Optimal) {
        problem =
            "--placement applies to the classic method only; the faithful method places "
            "each vertex where its error is least, along its feature where it has one";
    } else if (options.preserve_mesh_quality) {
        problem =
            "--preserve-quality applies to the classic method only; the faithful method "
            "refuses every contraction that would fold the surface";
    } else if (options.pair_selection_tolerance != 0.0f) {
        problem =
            "--pair-tolerance applies to the classic method only; the faithful method "
            "keeps separate pieces apart";
    }
    if (problem.empty() || file.empty()) return problem;
    return problem + "; " + file + " is simplified by the " + method_name(method) +
           " method by its format (name the other with --method)";
}

std::string levels_text_problem(const std::string& text, std::vector<std::string>* goals) {
    std::vector<std::string> texts;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        texts.push_back(text.substr(from, comma == std::string::npos ? comma : comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    double before = 0.0;
    bool percent_before = false;
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string goal, problem;
        if (!keep_as_goal(texts[i], &goal, &problem)) {
            if (problem.rfind("--keep", 0) == 0) problem.replace(0, 6, "--lods level");
            return problem;
        }
        const bool percent = texts[i].back() == '%';
        const double kept = read_real(texts[i]);
        if (i > 0 && percent != percent_before) return kLevelsOfOneKind + ("\"" + text + "\"");
        if (i > 0 && !(kept < before)) return kLevelsKeepLess + ("\"" + text + "\"");
        before = kept;
        percent_before = percent;
        goals->push_back(goal);
    }
    return {};
}

std::string deviation_text_problem(const std::string& text, double* bound, bool* relative) {
    *relative = !text.empty() && text.back() == '%';
    const std::string number = *relative ? text.substr(0, text.size() - 1) : text;
    size_t digits = 0, points = 0;
    for (const char c : number) {
        digits += c >= '0' && c <= '9';
        points += c == '.';
    }
    if (digits == 0 || digits + points != number.size() || points > 1)
        return "--max-deviation needs a distance (0.01) or a percentage of each object's "
               "bounding box diagonal (1%), not \"" +
               text + "\"";
    *bound = read_real(number) * (*relative ? 0.01 : 1.0);
    return {};
}

}  // namespace trivane
