// The summary of a run: lines of text or JSON.
#include "summary.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "error_report.h"
#include "json.h"
#include "platform.h"

namespace trivane {

namespace {

// Two significant digits: 0.83, 0.061, 12, 179.
std::string two_digits(double v) {
    if (!(v > 0.0) || !std::isfinite(v)) return v == 0.0 ? "0" : std::isinf(v) ? "infinite" : "?";
    const int decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(v))), 0, 15);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// 0.83%, 0.061%, 12%.
std::string percent(double fraction) {
    const double v = fraction * 100.0;
    if (!(v > 0.0) || !std::isfinite(v)) return v == 0.0 ? "0%" : "?%";
    return two_digits(v) + "%";
}

// How the summary names an attribute kind and its unit.
struct KindText {
    const char* name;       // "texture coordinates"; the set's number follows from 1 on
    const char* json_name;  // "texcoord": the set's number always follows, but for normals
    const char* unit;       // "UV units"
    const char* json_unit;  // "uv"
};

KindText kind_text(uint32_t key) {
    switch (attribute_key_kind(key)) {
        case AttributeKind::Normal:
            return {"normals", "normal", "degrees", "degrees"};
        case AttributeKind::TexCoord:
            return {"texture coordinates", "texcoord", "UV units", "uv"};
        default:
            return {"colours", "color", "0 to 1", "0-1"};
    }
}

// "texture coordinates", "texture coordinates 1", "normals", "colours".
std::string attribute_name(uint32_t key) {
    const std::string name = kind_text(key).name;
    const uint32_t set = attribute_key_set(key);
    return set == 0 ? name : name + " " + std::to_string(set);
}

// "texcoord_0", "normal", "color_1".
std::string attribute_json_name(uint32_t key) {
    const KindText t = kind_text(key);
    if (attribute_key_kind(key) == AttributeKind::Normal) return t.json_name;
    return std::string(t.json_name) + "_" + std::to_string(attribute_key_set(key));
}

std::string lost_text(const AttributeDeviation& a, bool whole_file) {
    if (!whole_file) return "lost (the result has none)";
    if (a.missing == a.pairs) return "lost (no result has them)";
    return "lost in " + std::to_string(a.missing) + " of " + std::to_string(a.pairs) + " objects";
}

}  // namespace

std::string deviation_text(const SurfaceDistance& d) {
    char figure[64];
    std::snprintf(figure, sizeof figure, "%.6g", d.hausdorff);
    return std::string("hausdorff ") + figure + " (" + percent(d.hausdorff_relative()) +
           " of the diagonal)";
}

namespace {

// The lines of the text summary of some objects (with their measured error when asked).
std::string objects_text(const std::vector<ObjectStats>& objects,
                         const std::vector<std::string>& names, const ErrorReport& error) {
    std::string text;
    for (size_t i = 0; i < objects.size(); ++i) {
        const ObjectStats& o = objects[i];
        char line[256];
        if (o.stop == StopReason::NotSimplified) {
            std::snprintf(line, sizeof line, ": %" PRId32 " faces, left as read\n", o.faces_before);
        } else {
            std::snprintf(line, sizeof line, ": %" PRId32 " -> %" PRId32 " faces in %.3f s (%s)\n",
                          o.faces_before, o.faces_after, o.seconds, stop_text(o.stop));
        }
        text += "object " + std::to_string(o.record_index);
        if (o.record_index < names.size()) text += " (" + names[o.record_index] + ")";
        text += line;
        if (o.deviation.measured) text += "  deviation: " + deviation_text(o.deviation) + "\n";
        if (error.requested && i < error.objects.size())
            text += error_lines(error.objects[i], "  ");
    }
    if (error.requested && objects.size() > 1)
        text += error_lines(error.whole, "all objects above: ", true);
    return text;
}

// One file's lines of the text summary: its objects, then what was written; with levels of
// detail, the same for each level.
std::string text_summary(const RunReport& report) {
    std::string text;
    for (const LevelReport& level : report.levels)
        text += objects_text(level.objects, report.object_names, level.error) + "wrote " +
                level.output + "\n";
    if (!report.levels.empty()) return text;
    text = objects_text(report.objects, report.object_names, report.error);
    if (!report.paths.backup.empty()) {
        text +=
            "wrote " + report.paths.input + " (previous version in " + report.paths.backup + ")\n";
    } else {
        text += "wrote " + report.paths.output + "\n";
    }
    return text;
}

// A file of a call of several that failed, as its line of the JSON summary.
std::string failure_json(const RunReport& report) {
    return "{\"mode\":\"command-line\",\"input\":" + json_string(report.paths.input) +
           ",\"failed\":{\"status\":" + std::to_string(exit_status(report.status)) +
           ",\"reason\":" + json_string(report.reason) + "}}";
}

}  // namespace

int exit_status(RunStatus status) {
    switch (status) {
        case RunStatus::ReadFailed:
            return kExitReadFailed;
        case RunStatus::WriteFailed:
            return kExitWriteFailed;
        case RunStatus::OutOfMemory:
            return kExitOutOfMemory;
        case RunStatus::Succeeded:
            break;
    }
    return kExitSuccess;
}

std::string error_text(const SurfaceDistance& d) {
    if (!d.measured) return "not measured (" + d.reason + ")";
    return "hausdorff " + percent(d.hausdorff_relative()) + " rms " + percent(d.rms_relative()) +
           " of the diagonal";
}

std::string error_lines(const SurfaceDistance& d, const std::string& lead, bool whole_file) {
    std::string text = lead + "error: " + error_text(d) + "\n";
    for (const AttributeDeviation& a : d.attributes) {
        text += lead + attribute_name(a.key) + ": ";
        if (a.state == AttributeState::Measured) {
            text += "rms " + two_digits(a.rms) + " max " + two_digits(a.max) + " (" +
                    kind_text(a.key).unit + ")";
            if (a.missing > 0) text += ", " + lost_text(a, whole_file);
        } else if (a.state == AttributeState::Missing) {
            text += lost_text(a, whole_file);
        } else {
            text += "not measured (" + attribute_reason(a) + ")";
        }
        text += "\n";
    }
    return text;
}

std::string error_json(const SurfaceDistance& d, bool whole_file) {
    if (!d.measured) {
        return "{\"hausdorff\":null,\"rms\":null,\"hausdorff_relative\":null,"
               "\"rms_relative\":null,\"reason\":" +
               json_string(d.reason) + "}";
    }
    std::string j = "{\"hausdorff\":" + json_number(d.hausdorff) +
                    ",\"rms\":" + json_number(d.rms) +
                    ",\"hausdorff_relative\":" + json_number(d.hausdorff_relative()) +
                    ",\"rms_relative\":" + json_number(d.rms_relative());
    if (!d.attributes.empty()) {
        j += ",\"attributes\":{";
        for (const AttributeDeviation& a : d.attributes) {
            if (&a != &d.attributes.front()) j += ",";
            const bool figures = a.state == AttributeState::Measured;
            j += json_string(attribute_json_name(a.key)) + ":{\"unit\":\"" +
                 kind_text(a.key).json_unit +
                 "\",\"rms\":" + (figures ? json_number(a.rms) : "null") +
                 ",\"max\":" + (figures ? json_number(a.max) : "null");
            if (whole_file) {
                j += ",\"objects\":" + std::to_string(a.pairs) +
                     ",\"lost_in\":" + std::to_string(a.missing);
            } else {
                j += std::string(",\"lost\":") + (a.missing > 0 ? "true" : "false");
            }
            if (const std::string why = attribute_reason(a); !why.empty())
                j += ",\"reason\":" + json_string(why);
            j += "}";
        }
        j += "}";
    }
    return j + "}";
}

namespace {

// "[{...},...]": each object's stats, with its measured error when asked.
std::string objects_json(const std::vector<ObjectStats>& objects,
                         const std::vector<std::string>& names, const ErrorReport& error) {
    std::string j = "[";
    for (size_t i = 0; i < objects.size(); ++i) {
        const ObjectStats& o = objects[i];
        if (i > 0) j += ",";
        j += "{\"record\":" + std::to_string(o.record_index);
        if (o.record_index < names.size()) j += ",\"name\":" + json_string(names[o.record_index]);
        j += ",\"faces_before\":" + std::to_string(o.faces_before);
        j += ",\"faces_after\":" + std::to_string(o.faces_after);
        j += ",\"target\":" + std::to_string(o.target);
        j += ",\"stop\":" + json_string(stop_text(o.stop));
        j += ",\"seconds\":" + json_seconds(o.seconds);
        if (o.deviation.measured || o.first_contraction.measured) {
            const SurfaceDistance& d = o.deviation.measured ? o.deviation : o.first_contraction;
            j += std::string(",\"deviation\":{\"kept_as_read\":") +
                 (o.deviation.measured && o.stop != StopReason::NotSimplified ? "false" : "true") +
                 ",\"hausdorff\":" + json_number(d.hausdorff) +
                 ",\"hausdorff_relative\":" + json_number(d.hausdorff_relative()) +
                 ",\"candidates_measured\":" + std::to_string(o.candidates_measured) + "}";
        }
        if (error.requested && i < error.objects.size())
            j += ",\"error\":" + error_json(error.objects[i]);
        j += "}";
    }
    return j + "]";
}

}  // namespace

std::string report_json(const RunReport& report, uint64_t peak_memory_bytes) {
    const RunPaths& paths = report.paths;
    const bool in_place = !paths.backup.empty();
    std::string j = "{\"mode\":";
    j += paths.command_line_mode ? "\"command-line\"" : "\"host\"";
    j += ",\"input\":" + json_string(paths.input);
    if (!report.levels.empty()) {
        j += std::string(",\"method\":\"") + method_name(report.method) + "\"";
        j += ",\"levels\":[";
        for (size_t n = 0; n < report.levels.size(); ++n) {
            const LevelReport& level = report.levels[n];
            if (n > 0) j += ",";
            j += "{\"level\":" + std::to_string(n + 1) + ",\"output\":" + json_string(level.output);
            j += ",\"objects\":" + objects_json(level.objects, report.object_names, level.error);
            if (level.error.requested) j += ",\"error\":" + error_json(level.error.whole, true);
            j += "}";
        }
        j += "]";
    } else {
        j += ",\"output\":" + json_string(in_place ? paths.input : paths.output);
        j += ",\"backup\":" + (in_place ? json_string(paths.backup) : std::string("null"));
        j += std::string(",\"method\":\"") + method_name(report.method) + "\"";
        j += ",\"objects\":" + objects_json(report.objects, report.object_names, report.error);
    }
    j += ",\"seconds\":{\"read\":" + json_seconds(report.read_seconds);
    j += ",\"simplify\":" + json_seconds(report.simplify_seconds);
    j += ",\"write\":" + json_seconds(report.write_seconds);
    if (report.error.requested) j += ",\"report\":" + json_seconds(report.error.seconds);
    j += "}";
    if (report.error.requested && report.levels.empty())
        j += ",\"error\":" + error_json(report.error.whole, true);
    j += ",\"peak_memory_bytes\":" + std::to_string(peak_memory_bytes) + "}";
    return j;
}

std::string file_report(const RunReport& report, bool json, bool several) {
    if (report.status != RunStatus::Succeeded) {
        if (!several) return {};
        return json ? failure_json(report) + "\n"
                    : report.paths.input + ":\nfailed: " + report.reason + "\n";
    }
    if (json) return report_json(report, platform::peak_memory_bytes()) + "\n";
    return (several ? report.paths.input + ":\n" : std::string()) + text_summary(report);
}

}  // namespace trivane
