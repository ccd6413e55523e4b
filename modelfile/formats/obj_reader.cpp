// OBJ: its groups and objects become separate objects. The lines are read here, one at a time,
// with every position and corner index checked in full; tinyobjloader reads the same text for
// the values of the positions (so that a file reads to the same doubles as it always has) and
// for what is dropped (normals, texture coordinates, colours, materials, lines, points).
#include <tiny_obj_loader.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "formats_internal.h"
#include "obj_document.h"

namespace trivane::formats {

namespace {

// The material libraries are not read: their names and the faces' materials are kept as the
// file names them. This only records that the file asked for a library.
class NoMaterials final : public tinyobj::MaterialReader {
  public:
    bool operator()(const std::string&, std::vector<tinyobj::material_t>*,
                    std::map<std::string, int>*, std::string*, std::string*) override {
        // Returning true tells the loader that the library was handled, so parsing goes on with no
        // materials filled in. read_obj looks at the flag once loading is done.
        requested = true;
        return true;
    }
    bool requested = false;
};

constexpr int64_t kMostIndex = std::numeric_limits<int32_t>::max();

// A group or object of the file, with its faces fanned over the file's vertex numbers.
struct ObjGroup {
    std::string name;
    MeshObject mesh;
    uint64_t polygons = 0;  // faces of three corners or more
    // Per triangle corner, as the fans split the polygons: the texture coordinate and normal
    // numbers (0-based, -1 for none); per triangle, the material number (-1 for none).
    std::vector<std::array<int32_t, 2>> refs;
    std::vector<int32_t> materials;
};

// The OBJ line rules: lines end at "\n", "\r\n" or a lone "\r"; a line's text ends at a zero
// byte; fields are separated by blanks and tabs.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

class Fields {
  public:
    explicit Fields(std::string_view line) : line_(line) {}
    bool next(std::string_view& field) {
        while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
        if (pos_ >= line_.size()) return false;
        const size_t start = pos_;
        while (pos_ < line_.size() && !is_blank(line_[pos_])) ++pos_;
        field = line_.substr(start, pos_ - start);
        return true;
    }

  private:
    std::string_view line_;
    size_t pos_ = 0;
};

// A whole field as a decimal number. A number too small for a double is 0; one too large for
// it is refused by the finiteness check like an infinity.
bool parse_coordinate(std::string_view field, double& value) {
    if (!field.empty() && field[0] == '+') field.remove_prefix(1);
    if (field.empty()) return false;
    const char* end = field.data() + field.size();
    const auto [stop, ec] = std::from_chars(field.data(), end, value);
    if (stop != end) return false;
    if (ec == std::errc::result_out_of_range) {
        const bool tiny = field.find("e-") != std::string_view::npos ||
                          field.find("E-") != std::string_view::npos;
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return true;
    }
    return ec == std::errc();
}

// A whole field as an index: a sign and decimal digits. Values beyond 64 bits are out of range
// as surely as any beyond 32; they are told apart from text that is no number.
enum class IndexText { Number, Huge, NotANumber };
IndexText parse_index(std::string_view field, int64_t& value) {
    std::string_view digits = field;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return IndexText::NotANumber;
    if (field[0] == '+') field.remove_prefix(1);
    const auto [stop, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    (void)stop;
    return ec == std::errc() ? IndexText::Number : IndexText::Huge;
}

// The structure of the file: its vertex lines, checked, and its faces by group. A positive
// index may refer to a vertex defined further on; a scan that knows the vertex total
// (`vertex_total` not negative) refuses one past it where it stands.
class ObjScanner {
  public:
    ObjScanner(std::string_view text, MeshData& mesh, std::string* error, int64_t vertex_total)
        : text_(text), mesh_(mesh), error_(error), total_(vertex_total) {
        groups_.emplace_back();
    }

    bool run() {
        size_t pos = 0;
        while (pos < text_.size()) {
            size_t end = text_.find_first_of("\r\n", pos);
            if (end == std::string_view::npos) end = text_.size();
            std::string_view line = text_.substr(pos, end - pos);
            pos = end + 1;
            if (end + 1 < text_.size() && text_[end] == '\r' && text_[end + 1] == '\n') ++pos;
            ++line_;
            if (const size_t zero = line.find('\0'); zero != std::string_view::npos)
                line = line.substr(0, zero);
            while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
            if (line.size() >= 3 && line[0] == 'v' && is_blank(line[2])) {
                if (line[1] == 't') ++texcoords_;
                if (line[1] == 'n') ++normals_;
                continue;
            }
            if (keyword(line, "usemtl")) {
                use_material(line.substr(7));
                continue;
            }
            if (keyword(line, "mtllib")) {
                Fields fields(line.substr(7));
                for (std::string_view field; fields.next(field);) libraries_.emplace_back(field);
                continue;
            }
            if (line.size() < 2 || !is_blank(line[1])) continue;
            const std::string_view rest = line.substr(2);
            bool ok = true;
            switch (line[0]) {
                case 'v':
                    ok = vertex(rest);
                    break;
                case 'f':
                    ok = face(rest);
                    break;
                case 'g':
                case 'o':
                    start_group(rest);
                    break;
                default:
                    break;
            }
            if (!ok) return false;
        }
        return true;
    }

    int64_t vertices() const { return vertices_; }
    int64_t largest_index() const { return largest_; }
    // The largest texture coordinate and normal numbers referred to (1-based; 0 for none).
    int64_t largest_texcoord() const { return largest_texcoord_; }
    int64_t largest_normal() const { return largest_normal_; }
    const std::vector<std::string>& libraries() const { return libraries_; }
    const std::vector<std::string>& material_names() const { return material_names_; }
    // The groups that hold at least one face.
    std::vector<ObjGroup> take_groups() {
        std::vector<ObjGroup> out;
        for (ObjGroup& g : groups_)
            if (g.polygons > 0) out.push_back(std::move(g));
        return out;
    }

  private:
    std::string where() const { return "line " + std::to_string(line_) + ": "; }

    static bool keyword(std::string_view line, std::string_view word) {
        return line.size() > word.size() && line.substr(0, word.size()) == word &&
               is_blank(line[word.size()]);
    }

    // "usemtl NAME": the faces that follow have that material, numbered by first use.
    void use_material(std::string_view rest) {
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        while (!rest.empty() && is_blank(rest.back())) rest.remove_suffix(1);
        const auto at = std::find(material_names_.begin(), material_names_.end(), rest);
        material_ = static_cast<int32_t>(at - material_names_.begin());
        if (at == material_names_.end()) material_names_.emplace_back(rest);
    }

    // The current group as the object it becomes: those before it without faces are none.
    std::string object_label() const {
        size_t number = 1;
        for (size_t g = 0; g + 1 < groups_.size(); ++g) number += groups_[g].polygons > 0;
        const std::string& name = groups_.back().name;
        return "object " + std::to_string(number) +
               (name.empty() ? std::string() : " (" + quoted(name) + ")");
    }

    bool vertex(std::string_view rest) {
        Fields fields(rest);
        ++vertices_;
        if (vertices_ > kMostIndex)
            return fail(error_, where() + "more than " + std::to_string(kMostIndex) + " vertices");
        double xyz[3];
        for (double& c : xyz) {
            std::string_view field;
            if (!fields.next(field))
                return fail(error_, where() + "vertex " + std::to_string(vertices_) +
                                        " has fewer than three coordinates");
            if (!parse_coordinate(field, c))
                return fail(error_, where() + quoted(field) + " in vertex " +
                                        std::to_string(vertices_) + " is not a number");
        }
        if (!finite_in_float32(Vec3(xyz[0], xyz[1], xyz[2])))
            return fail(error_,
                        where() + not_finite_message("vertex " + std::to_string(vertices_)));
        return true;
    }

    bool not_a_reference(std::string_view field, int64_t polygon) {
        return fail(error_, where() + quoted(field) + " in face " + std::to_string(polygon) +
                                " of " + object_label() +
                                " is not a vertex reference (a nonzero whole number)");
    }

    // One corner "v", "v/vt", "v//vn" or "v/vt/vn". The texture and normal references are
    // dropped, but they must be references too: nonzero whole numbers.
    bool corner(std::string_view field, int64_t polygon, int32_t& v, std::array<int32_t, 2>& ref) {
        ref = {-1, -1};
        const size_t slash = field.find('/');
        const std::string_view index = field.substr(0, slash);
        int64_t i = 0;
        const IndexText kind = parse_index(index, i);
        if (kind == IndexText::NotANumber || (kind == IndexText::Number && i == 0))
            return not_a_reference(field, polygon);
        // Negative indices count back from the last vertex defined so far; positive ones are
        // checked against the total once it is known.
        const bool backwards = kind == IndexText::Number && i < 0;
        const int64_t resolved = kind == IndexText::Huge ? std::numeric_limits<int64_t>::max()
                                 : backwards             ? vertices_ + 1 + i
                                                         : i;
        const int64_t limit = backwards ? vertices_ : total_;
        if ((backwards || total_ >= 0) && (resolved < 1 || resolved > limit))
            return fail(error_, where() + "face " + std::to_string(polygon) + " of " +
                                    object_label() + " refers to vertex " + std::string(index) +
                                    ", but the file defines " + std::to_string(limit) +
                                    (backwards ? " before it" : ""));
        largest_ = std::max(largest_, resolved);
        v = resolved <= kMostIndex ? static_cast<int32_t>(resolved - 1) : 0;
        if (slash == std::string_view::npos) return true;
        // "v/vt", "v//vn", "v/vt/vn": one or two more fields, the first of which may be empty
        // only when the second follows.
        std::string_view refs = field.substr(slash + 1);
        const size_t second = refs.find('/');
        const std::string_view vt = refs.substr(0, second);
        const std::string_view vn =
            second == std::string_view::npos ? std::string_view() : refs.substr(second + 1);
        auto reference = [](std::string_view r) {
            int64_t x = 0;
            return parse_index(r, x) == IndexText::Number && x != 0 && x <= kMostIndex &&
                   x >= -kMostIndex;
        };
        if (second == std::string_view::npos ? !reference(vt)
                                             : (!vt.empty() && !reference(vt)) || !reference(vn))
            return not_a_reference(field, polygon);
        // Negative references count back from the lines read so far, as for vertices.
        auto resolve = [&](std::string_view r, int64_t so_far, int64_t& largest, int32_t& to,
                           const char* what) {
            int64_t x = 0;
            parse_index(r, x);
            const int64_t n = x < 0 ? so_far + 1 + x : x;
            if (n < 1)
                return fail(error_, where() + "face " + std::to_string(polygon) + " of " +
                                        object_label() + " refers to " + what + " " +
                                        std::string(r) + ", but the file defines " +
                                        std::to_string(so_far) + " before it");
            largest = std::max(largest, n);
            to = static_cast<int32_t>(n - 1);
            return true;
        };
        if (!vt.empty() &&
            !resolve(vt, texcoords_, largest_texcoord_, ref[0], "texture coordinate"))
            return false;
        if (!vn.empty() && !resolve(vn, normals_, largest_normal_, ref[1], "normal")) return false;
        return true;
    }

    bool face(std::string_view rest) {
        ObjGroup& group = groups_.back();
        const int64_t polygon = static_cast<int64_t>(group.polygons) + 1;
        Fields fields(rest);
        corners_.clear();
        refs_.clear();
        for (std::string_view field; fields.next(field);) {
            int32_t v;
            std::array<int32_t, 2> ref;
            if (!corner(field, polygon, v, ref)) return false;
            corners_.push_back(v);
            refs_.push_back(ref);
        }
        if (corners_.size() >= 3) ++group.polygons;
        add_polygon(mesh_, group.mesh, corners_.data(), corners_.size());
        // The references split as the fans split the corners.
        for (size_t i = 1; i + 1 < refs_.size(); ++i) {
            group.refs.insert(group.refs.end(), {refs_[0], refs_[i], refs_[i + 1]});
            group.materials.push_back(material_);
        }
        return true;
    }

    // A "g" or "o" line starts a group; several names are one, joined by blanks.
    void start_group(std::string_view rest) {
        ObjGroup& g = groups_.emplace_back();
        Fields fields(rest);
        for (std::string_view field; fields.next(field);) {
            if (!g.name.empty()) g.name += ' ';
            g.name += field;
        }
    }

    std::string_view text_;
    MeshData& mesh_;
    std::string* error_;
    int64_t total_;
    std::vector<ObjGroup> groups_;
    std::vector<int32_t> corners_;
    std::vector<std::array<int32_t, 2>> refs_;
    std::vector<std::string> libraries_, material_names_;
    int32_t material_ = -1;
    int64_t texcoords_ = 0, normals_ = 0;
    int64_t largest_texcoord_ = 0, largest_normal_ = 0;
    int64_t vertices_ = 0;
    int64_t largest_ = 0;
    size_t line_ = 0;
};

// A UTF-16 text (by its byte-order mark) as the same text in UTF-8.
bool utf16_to_utf8(std::string_view bytes, std::string& out, std::string* error) {
    const bool big = static_cast<unsigned char>(bytes[0]) == 0xFE;
    if (bytes.size() % 2 != 0)
        return fail(error, "the file is UTF-16 text (by its byte-order mark) of an odd length");
    auto unit = [&](size_t i) -> uint32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big ? (uint32_t{a} << 8 | b) : (uint32_t{b} << 8 | a);
    };
    out.clear();
    out.reserve(bytes.size() / 2);
    for (size_t i = 2; i < bytes.size(); i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDFFF) {
            const uint32_t low = i + 3 < bytes.size() ? unit(i + 2) : 0;
            if (c > 0xDBFF || low < 0xDC00 || low > 0xDFFF)
                return fail(error,
                            "the file is UTF-16 text (by its byte-order mark) with a "
                            "broken surrogate pair at byte " +
                                std::to_string(i));
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// The wedges of one object: each distinct (vertex, texture coordinate, normal) of its corners,
// in the order of first use, with the values tinyobjloader read; the material of each face.
// Nothing when the object's faces refer to neither and the file has no colours or materials.
void set_obj_attributes(const ObjGroup& group, const tinyobj::attrib_t& attrib, bool colours,
                        const std::vector<int32_t>* local, MeshObject& object) {
    bool texcoords = false, normals = false, materials = false;
    for (const auto& r : group.refs) {
        texcoords = texcoords || r[0] >= 0;
        normals = normals || r[1] >= 0;
    }
    for (int32_t m : group.materials) materials = materials || m >= 0;
    if (!texcoords && !normals && !colours && !materials) return;
    ObjectAttributes& a = object.attributes;
    const auto& triangles = group.mesh.triangles;
    // Each vertex's wedges in a chain: a vertex has few, so finding one is a short walk.
    std::vector<std::array<int32_t, 3>> wedges;  // global vertex, texture coordinate, normal
    std::vector<int32_t> next;                   // the vertex's next wedge, or -1
    std::vector<int32_t> first(attrib.vertices.size() / 3, -1);
    a.corner_wedge.reserve(triangles.size() * 3);
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const std::array<int32_t, 2>& r = group.refs[3 * t + k];
            const int32_t v = triangles[t][k];
            int32_t w = first[static_cast<size_t>(v)];
            int32_t last = -1;  // the wedge whose link ends the chain so far
            while (w >= 0 && (wedges[w][1] != r[0] || wedges[w][2] != r[1])) {
                last = w;
                w = next[static_cast<size_t>(w)];
            }
            if (w < 0) {
                w = static_cast<int32_t>(wedges.size());
                wedges.push_back({v, r[0], r[1]});
                next.push_back(-1);
                (last < 0 ? first[static_cast<size_t>(v)] : next[static_cast<size_t>(last)]) = w;
            }
            a.corner_wedge.push_back(w);
        }
    a.wedge_vertex.resize(wedges.size());
    for (size_t w = 0; w < wedges.size(); ++w)
        a.wedge_vertex[w] =
            local != nullptr ? (*local)[static_cast<size_t>(wedges[w][0])] : wedges[w][0];
    auto channel = [&](AttributeKind kind, uint8_t components,
                       const std::vector<tinyobj::real_t>& values, int which) {
        AttributeChannel& c = a.channels.emplace_back();
        c.kind = kind;
        c.components = components;
        c.values.assign(wedges.size() * components, 0.0f);
        for (size_t w = 0; w < wedges.size(); ++w) {
            const int32_t i = wedges[w][which];
            if (i < 0) continue;  // a corner without one: zeros
            for (int k = 0; k < components; ++k)
                c.values[w * components + k] =
                    static_cast<float>(values[static_cast<size_t>(i) * components + k]);
        }
    };
    if (texcoords) channel(AttributeKind::TexCoord, 2, attrib.texcoords, 1);
    if (normals) channel(AttributeKind::Normal, 3, attrib.normals, 2);
    if (colours) channel(AttributeKind::Color, 3, attrib.colors, 0);
    if (materials) {
        for (int32_t m : group.materials) {
            size_t g = 0;
            while (g < a.groups.size() && a.groups[g].material != m) ++g;
            if (g == a.groups.size()) a.groups.push_back({m, -1});
            a.face_group.push_back(static_cast<uint32_t>(g));
        }
    }
}

}  // namespace

bool read_obj(std::string_view text, MeshData& mesh, std::string* error) {
    // Editors on Windows save text with a byte-order mark: UTF-8's is skipped, UTF-16 is read
    // as the same text in UTF-8.
    std::string decoded;
    if (text.size() >= 2 &&
        ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        if (!utf16_to_utf8(text, decoded, error)) return false;
        text = decoded;
    }
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    ObjScanner scanner(text, mesh, error, -1);
    if (!scanner.run()) return false;
    const auto vertex_count = static_cast<size_t>(scanner.vertices());
    if (vertex_count == 0) return fail(error, "no vertex ('v') lines: not an OBJ mesh");
    if (scanner.largest_index() > scanner.vertices()) {
        // Found again by a scan that knows the total, to name where it stands.
        MeshData scratch;
        ObjScanner again(text, scratch, error, scanner.vertices());
        if (!again.run()) return false;
    }

    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    NoMaterials material_reader;
    std::istringstream stream{std::string(text)};
    if (!tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, &stream, &material_reader,
                          /*triangulate=*/false, /*default_vcols_fallback=*/false)) {
        while (!err.empty() && (err.back() == '\n' || err.back() == '.')) err.pop_back();
        return fail(error, err.empty() ? "cannot parse the file" : err);
    }
    // Both read the same vertex lines by the same rules.
    if (attrib.vertices.size() != 3 * vertex_count)
        return fail(error, "the vertex lines cannot be told apart from the rest");
    for (size_t i = 0; i < attrib.vertices.size(); ++i)
        if (!finite_in_float32(attrib.vertices[i]))
            return fail(error, not_finite_message("vertex " + std::to_string(i / 3 + 1)));

    // Texture coordinates, normals and colours as tinyobjloader read their values, checked
    // against the references the faces make.
    const int64_t texcoord_count = static_cast<int64_t>(attrib.texcoords.size() / 2);
    const int64_t normal_count = static_cast<int64_t>(attrib.normals.size() / 3);
    if (scanner.largest_texcoord() > texcoord_count)
        return fail(error, "a face refers to texture coordinate " +
                               std::to_string(scanner.largest_texcoord()) +
                               ", but the file defines " + std::to_string(texcoord_count));
    if (scanner.largest_normal() > normal_count)
        return fail(error, "a face refers to normal " + std::to_string(scanner.largest_normal()) +
                               ", but the file defines " + std::to_string(normal_count));
    for (const auto x : attrib.texcoords)
        if (!std::isfinite(static_cast<float>(x)))
            return fail(error, "a texture coordinate is not a finite number");
    for (const auto x : attrib.normals)
        if (!std::isfinite(static_cast<float>(x)))
            return fail(error, "a normal is not a finite number");
    const bool colours = attrib.colors.size() == 3 * vertex_count;
    if (!attrib.colors.empty() && !colours)
        mesh.notes.add("vertex colours are on some vertices only; dropped");
    auto document = std::make_shared<ObjDocument>();
    document->libraries = scanner.libraries();
    document->materials = scanner.material_names();
    uint64_t lines_and_points = 0;
    for (const tinyobj::shape_t& s : shapes)
        lines_and_points += s.lines.num_line_vertices.size() + s.points.indices.size();
    if (lines_and_points > 0) mesh.notes.add("line and point elements are not carried; dropped");

    std::vector<ObjGroup> groups = scanner.take_groups();
    if (groups.size() > 1) mesh.notes.add("object and group names are not carried");
    auto position = [&](size_t v) {
        return Vec3(attrib.vertices[3 * v], attrib.vertices[3 * v + 1], attrib.vertices[3 * v + 2]);
    };

    if (!document->libraries.empty() || !document->materials.empty()) mesh.document = document;
    auto attributes = [&](ObjGroup& group, MeshObject& object, const std::vector<int32_t>* local) {
        set_obj_attributes(group, attrib, colours, local, object);
    };

    if (groups.size() <= 1) {
        // One object keeps every vertex in file order, used or not, as a model file would.
        MeshObject& object = mesh.objects.emplace_back();
        object.positions.reserve(vertex_count);
        for (size_t v = 0; v < vertex_count; ++v) object.positions.push_back(position(v));
        if (!groups.empty()) {
            attributes(groups[0], object, nullptr);
            object.triangles = std::move(groups[0].mesh.triangles);
        }
        return true;
    }

    // Several objects: each takes the vertices its faces use, in file order.
    std::vector<int32_t> local(vertex_count, -1);
    std::vector<bool> used_anywhere(vertex_count, false);
    std::vector<int32_t> used;
    for (ObjGroup& group : groups) {
        used.clear();
        for (const auto& t : group.mesh.triangles) used.insert(used.end(), t.begin(), t.end());
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        MeshObject& object = mesh.objects.emplace_back();
        object.positions.reserve(used.size());
        for (const int32_t v : used) {
            local[static_cast<size_t>(v)] = static_cast<int32_t>(object.positions.size());
            object.positions.push_back(position(static_cast<size_t>(v)));
            used_anywhere[static_cast<size_t>(v)] = true;
        }
        attributes(group, object, &local);
        object.triangles = std::move(group.mesh.triangles);
        for (auto& t : object.triangles)
            for (int32_t& c : t) c = local[static_cast<size_t>(c)];
        for (const int32_t v : used) local[static_cast<size_t>(v)] = -1;
    }
    const auto unused =
        static_cast<uint64_t>(std::count(used_anywhere.begin(), used_anywhere.end(), false));
    if (unused > 0)
        mesh.notes.add(counted(unused, "vertex that no face uses was dropped",
                               "vertices that no face uses were dropped"));
    return true;
}

}  // namespace trivane::formats
