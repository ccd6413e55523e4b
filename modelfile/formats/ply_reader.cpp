// PLY, ASCII and binary of either byte order: the header is checked line by line, the body
// read with every count checked against the bytes that remain.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "formats_internal.h"

namespace trivane::formats {

namespace {

// Reads a PLY file into one MeshObject in two stages. parse_header() turns the header into a list
// of elements and their properties, and marks with a Role those that carry positions or face
// corners. read_body() then walks the elements in file order, storing what has a role and stepping
// over the rest. It is a template over BinarySource and AsciiSource, which offer the same calls,
// so both encodings share one set of checks. read_ply() picks the source from the header's
// encoding, and body reading relies on a header that parsed successfully.
enum class PlyType { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Accepts both naming styles, so "uchar" and "uint8" give the same type. For an unknown name it
// returns false and leaves type untouched.
bool parse_type(std::string_view name, PlyType& type) {
    static constexpr struct {
        const char* name;
        PlyType type;
    } kTypes[] = {
        {"char", PlyType::Int8},      {"int8", PlyType::Int8},       {"uchar", PlyType::UInt8},
        {"uint8", PlyType::UInt8},    {"short", PlyType::Int16},     {"int16", PlyType::Int16},
        {"ushort", PlyType::UInt16},  {"uint16", PlyType::UInt16},   {"int", PlyType::Int32},
        {"int32", PlyType::Int32},    {"uint", PlyType::UInt32},     {"uint32", PlyType::UInt32},
        {"float", PlyType::Float32},  {"float32", PlyType::Float32}, {"double", PlyType::Float64},
        {"float64", PlyType::Float64}};
    for (const auto& t : kTypes)
        if (name == t.name) {
            type = t.type;
            return true;
        }
    return false;
}

size_t type_size(PlyType t) {
    switch (t) {
        case PlyType::Int8:
        case PlyType::UInt8:
            return 1;
        case PlyType::Int16:
        case PlyType::UInt16:
            return 2;
        case PlyType::Int32:
        case PlyType::UInt32:
        case PlyType::Float32:
            return 4;
        case PlyType::Float64:
            return 8;
    }
    return 1;
}

bool is_integer(PlyType t) {
    return t != PlyType::Float32 && t != PlyType::Float64;
}

enum class Role { None, X, Y, Z, Corners, Attribute };

struct Property {
    std::string name;
    bool is_list = false;
    PlyType count_type = PlyType::UInt8;
    PlyType type = PlyType::Float32;
    Role role = Role::None;
    int channel = -1;  // Role::Attribute: the vertex channel and the component of it
    int component = 0;
};

// The vertex attributes under their usual property names; a kind is read when all of its
// names are there. Colours may have an alpha.
struct AttributeNames {
    AttributeKind kind;
    std::vector<const char*> names;
    bool optional_last = false;
};

const std::vector<AttributeNames>& attribute_names() {
    static const std::vector<AttributeNames> kNames = {
        {AttributeKind::Normal, {"nx", "ny", "nz"}},
        {AttributeKind::Color, {"red", "green", "blue", "alpha"}, true},
        {AttributeKind::TexCoord, {"s", "t"}},
        {AttributeKind::TexCoord, {"u", "v"}},
        {AttributeKind::TexCoord, {"texture_u", "texture_v"}},
        {AttributeKind::TexCoord, {"texture_s", "texture_t"}},
    };
    return kNames;
}

// A vertex channel of the file: its kind, names and how it was stored.
struct PlyChannelRead {
    AttributeKind kind;
    std::string names;  // the property names, joined by blanks
    int components = 0;
    PlyType type = PlyType::Float32;
};

struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
};

enum class Encoding { Ascii, BinaryLittle, BinaryBig };

struct Header {
    Encoding encoding = Encoding::Ascii;
    std::vector<Element> elements;
    size_t body = 0;       // offset of the first body byte
    size_t body_line = 0;  // its line number, for messages on ASCII bodies
    int vertex_element = -1;
    int face_element = -1;
    std::vector<PlyChannelRead> channels;
    // Header lines with no PLY keyword (old exporters wrote free text there): how many, and the
    // first one.
    uint64_t foreign_lines = 0;
    size_t first_foreign_line = 0;
    std::string first_foreign_word;
};

// Gives the vertex properties that make up a whole attribute their channel.
void find_attributes(Element& vertex, std::vector<PlyChannelRead>& channels) {
    for (const AttributeNames& kind : attribute_names()) {
        bool have_kind = false;
        for (const PlyChannelRead& c : channels) have_kind = have_kind || c.kind == kind.kind;
        if (have_kind) continue;
        std::vector<Property*> found;
        for (const char* name : kind.names) {
            Property* match = nullptr;
            for (Property& p : vertex.properties)
                if (!p.is_list && p.role == Role::None && p.name == name) match = &p;
            if (match == nullptr) break;
            found.push_back(match);
        }
        const size_t needed = kind.names.size() - (kind.optional_last ? 1 : 0);
        if (found.size() < needed) continue;
        // One stored type for the channel, so that it is written back the same way.
        bool same_type = true;
        for (const Property* p : found) same_type = same_type && p->type == found[0]->type;
        if (!same_type) continue;
        PlyChannelRead c{kind.kind, std::string(), static_cast<int>(found.size()), found[0]->type};
        for (size_t k = 0; k < found.size(); ++k) {
            found[k]->role = Role::Attribute;
            found[k]->channel = static_cast<int>(channels.size());
            found[k]->component = static_cast<int>(k);
            c.names += (k == 0 ? "" : " ") + found[k]->name;
        }
        channels.push_back(std::move(c));
    }
}

bool parse_header(const uint8_t* data, size_t size, Header& h, std::string* error) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    size_t line_number = 0;
    bool have_format = false;
    while (true) {
        if (pos >= text.size()) return fail(error, "the header has no end_header line");
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) return fail(error, "the header has no end_header line");
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string where = "header line " + std::to_string(line_number) + ": ";
        TokenStream tokens(line);
        std::string_view keyword;
        if (line_number == 1) {
            if (line != "ply") return fail(error, "the file does not start with 'ply'");
            continue;
        }
        if (!tokens.next(keyword)) continue;
        if (keyword == "comment" || keyword == "obj_info") continue;
        if (keyword == "end_header") break;
        std::string_view a, b, c, d, extra;
        if (keyword == "format") {
            if (!tokens.next(a) || !tokens.next(b) || tokens.next(extra))
                return fail(error, where + "expected 'format <encoding> 1.0'");
            if (a == "ascii") {
                h.encoding = Encoding::Ascii;
            } else if (a == "binary_little_endian") {
                h.encoding = Encoding::BinaryLittle;
            } else if (a == "binary_big_endian") {
                h.encoding = Encoding::BinaryBig;
            } else {
                return fail(error, where + "unknown encoding " + quoted(a));
            }
            if (b != "1.0") return fail(error, where + "unsupported version " + quoted(b));
            have_format = true;
        } else if (keyword == "element") {
            int64_t count = 0;
            if (!tokens.next(a) || !tokens.next(b) || tokens.next(extra) ||
                !parse_integer(b, count) || count < 0)
                return fail(error, where + "expected 'element <name> <count>'");
            h.elements.push_back({std::string(a), static_cast<uint64_t>(count), {}});
        } else if (keyword == "property") {
            if (h.elements.empty()) return fail(error, where + "property before any element");
            Property p;
            if (!tokens.next(a)) return fail(error, where + "property without a type");
            if (a == "list") {
                p.is_list = true;
                if (!tokens.next(b) || !tokens.next(c) || !tokens.next(d) || tokens.next(extra))
                    return fail(error,
                                where + "expected 'property list <count type> <type> <name>'");
                if (!parse_type(b, p.count_type) || !is_integer(p.count_type))
                    return fail(error, where + "bad list count type " + quoted(b));
                if (!parse_type(c, p.type)) return fail(error, where + "unknown type " + quoted(c));
                p.name = std::string(d);
            } else {
                if (!tokens.next(b) || tokens.next(extra))
                    return fail(error, where + "expected 'property <type> <name>'");
                if (!parse_type(a, p.type)) return fail(error, where + "unknown type " + quoted(a));
                p.name = std::string(b);
            }
            h.elements.back().properties.push_back(std::move(p));
        } else {
            // Not a PLY keyword: free text that old exporters wrote in the header, which other
            // readers pass over too.
            if (h.foreign_lines++ == 0) {
                h.first_foreign_line = line_number;
                h.first_foreign_word = std::string(keyword);
            }
        }
    }
    if (!have_format) return fail(error, "the header has no format line");
    h.body = pos;
    h.body_line = line_number + 1;

    for (size_t e = 0; e < h.elements.size(); ++e) {
        Element& el = h.elements[e];
        const bool is_vertex = el.name == "vertex", is_face = el.name == "face";
        if ((is_vertex && h.vertex_element >= 0) || (is_face && h.face_element >= 0))
            return fail(error, "the header declares two '" + el.name + "' elements");
        if (is_vertex) h.vertex_element = static_cast<int>(e);
        if (is_face) h.face_element = static_cast<int>(e);
        for (Property& p : el.properties) {
            if (is_vertex && !p.is_list) {
                if (p.name == "x") p.role = Role::X;
                if (p.name == "y") p.role = Role::Y;
                if (p.name == "z") p.role = Role::Z;
            }
            if (is_face && p.is_list && (p.name == "vertex_indices" || p.name == "vertex_index")) {
                if (!is_integer(p.type))
                    return fail(error, "face corner indices must have an integer type");
                p.role = Role::Corners;
            }
        }
        if (is_vertex) find_attributes(el, h.channels);
    }
    if (h.vertex_element < 0) return fail(error, "the header declares no 'vertex' element");
    for (Role r : {Role::X, Role::Y, Role::Z}) {
        bool found = false;
        for (const Property& p : h.elements[static_cast<size_t>(h.vertex_element)].properties)
            found = found || p.role == r;
        if (!found)
            return fail(error, std::string("the vertex element has no '") +
                                   (r == Role::X   ? "x"
                                    : r == Role::Y ? "y"
                                                   : "z") +
                                   "' property");
    }
    if (h.elements[static_cast<size_t>(h.vertex_element)].count >
        static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return fail(error,
                    "too many vertices: " +
                        std::to_string(h.elements[static_cast<size_t>(h.vertex_element)].count));
    if (h.face_element >= 0) {
        bool found = false;
        for (const Property& p : h.elements[static_cast<size_t>(h.face_element)].properties)
            found = found || p.role == Role::Corners;
        if (!found) return fail(error, "the face element has no 'vertex_indices' list");
    }
    return true;
}

// Binary values, bounds-checked; multi-byte values in the file's byte order.
class BinarySource {
  public:
    BinarySource(const uint8_t* p, const uint8_t* end, bool big) : p_(p), end_(end), big_(big) {}

    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    static size_t least_size(PlyType t) { return type_size(t); }
    bool real(PlyType t, double& v) {
        uint64_t bits;
        if (!take(type_size(t), bits)) return false;
        switch (t) {
            case PlyType::Float32:
                v = std::bit_cast<float>(static_cast<uint32_t>(bits));
                break;
            case PlyType::Float64:
                v = std::bit_cast<double>(bits);
                break;
            default:
                v = static_cast<double>(as_integer(t, bits));
                break;
        }
        return true;
    }
    bool integer(PlyType t, int64_t& v) {
        uint64_t bits;
        if (!take(type_size(t), bits)) return false;
        v = as_integer(t, bits);
        return true;
    }
    bool skip(PlyType t, uint64_t n) {
        if (n > remaining() / type_size(t)) return false;
        p_ += n * type_size(t);
        return true;
    }
    std::string describe_position() const { return "the file ends"; }
    // Binary elements have no lines.
    void begin_element() {}
    bool end_element(std::string*, const std::string&) { return true; }
    std::string line_prefix() const { return std::string(); }

  private:
    // Reads n bytes, at most 8, into the low end of bits. On failure the position does not move.
    bool take(size_t n, uint64_t& bits) {
        if (remaining() < n) return false;
        bits = 0;
        for (size_t i = 0; i < n; ++i) {
            // Bytes are gathered from the most significant down. The little-endian pair 34 12 is
            // read as p_[1] then p_[0], giving 0x1234; a big-endian file is read in stored order.
            // The host's own byte order plays no part.
            const uint64_t byte = p_[big_ ? i : n - 1 - i];
            bits = bits << 8 | byte;
        }
        p_ += n;
        return true;
    }
    // The cast to the exact width restores the sign before widening: the byte 0xFF gives -1 as
    // Int8 and 255 as UInt8.
    static int64_t as_integer(PlyType t, uint64_t bits) {
        switch (t) {
            case PlyType::Int8:
                return static_cast<int8_t>(bits);
            case PlyType::UInt8:
                return static_cast<uint8_t>(bits);
            case PlyType::Int16:
                return static_cast<int16_t>(bits);
            case PlyType::UInt16:
                return static_cast<uint16_t>(bits);
            case PlyType::Int32:
                return static_cast<int32_t>(bits);
            case PlyType::UInt32:
                return static_cast<uint32_t>(bits);
            default:
                // Floating-point types do not get this far: real() handles them itself, and
                // parse_header() refuses them for list lengths and corner indices.
                return 0;
        }
    }

    const uint8_t* p_;
    const uint8_t* end_;
    bool big_;
};

// ASCII values: one token each; integer types must hold integers. Each element stands on a
// line of its own, so that a value too many or too few is found on its line instead of
// shifting the rest of the file.
class AsciiSource {
  public:
    AsciiSource(std::string_view text, size_t first_line)
        : tokens_(text, 0, first_line), size_(text.size()) {}

    size_t remaining() const { return size_ - tokens_.position(); }
    static size_t least_size(PlyType) { return 1; }
    bool real(PlyType t, double& v) {
        if (!next()) return false;
        if (is_integer(t)) {
            int64_t i;
            if (!parse_integer(last_, i)) return bad("an integer");
            v = static_cast<double>(i);
            return true;
        }
        return parse_real(last_, v) || bad("a number");
    }
    bool integer(PlyType t, int64_t& v) {
        if (!next()) return false;
        (void)t;
        return parse_integer(last_, v) || bad("an integer");
    }
    bool skip(PlyType t, uint64_t n) {
        double v;
        for (uint64_t i = 0; i < n; ++i)
            if (!real(t, v)) return false;
        return true;
    }
    std::string describe_position() const { return message_; }
    TokenStream& tokens() { return tokens_; }

    void begin_element() { first_ = true; }
    // `what` names the element, for the message when its line holds more.
    bool end_element(std::string* error, const std::string& what) {
        if (first_ || !tokens_.more_on_line()) return true;
        return fail(error, "line " + std::to_string(tokens_.line()) + " holds more values than " +
                               what + " declares");
    }
    std::string line_prefix() const { return "line " + std::to_string(tokens_.line()) + ": "; }

  private:
    bool next() {
        if (!first_ && !tokens_.more_on_line()) {
            message_ = "line " + std::to_string(tokens_.line()) + " ends early";
            return false;
        }
        first_ = false;
        if (!tokens_.next(last_)) return ended();
        return true;
    }
    bool ended() {
        message_ = "the file ends";
        return false;
    }
    bool bad(const char* what) {
        message_ =
            "line " + std::to_string(tokens_.line()) + ": " + quoted(last_) + " is not " + what;
        return false;
    }

    TokenStream tokens_;
    size_t size_;
    std::string_view last_;
    std::string message_;
    bool first_ = true;
};

template <class Source>
bool read_body(const Header& h, Source& src, MeshData& mesh, std::string* error) {
    const Element& vertex_el = h.elements[static_cast<size_t>(h.vertex_element)];
    const auto vertex_count = static_cast<int64_t>(vertex_el.count);
    MeshObject& object = mesh.objects.emplace_back();
    std::vector<int32_t> corners;
    ObjectAttributes& attributes = object.attributes;
    for (const PlyChannelRead& c : h.channels) {
        AttributeChannel& a = attributes.channels.emplace_back();
        a.kind = c.kind;
        a.components = static_cast<uint8_t>(c.components);
        a.name = c.names;
        // Integer colours are fractions of their type's largest value, as glTF's normalised
        // ones are.
        a.stored = {c.type == PlyType::UInt8    ? StoredType::Uint8
                    : c.type == PlyType::UInt16 ? StoredType::Uint16
                                                : StoredType::Float,
                    c.type == PlyType::UInt8 || c.type == PlyType::UInt16};
        a.values.reserve(static_cast<size_t>(vertex_count) * c.components);
    }
    std::vector<float> row;

    for (size_t e = 0; e < h.elements.size(); ++e) {
        const Element& el = h.elements[e];
        if (el.properties.empty() || el.count == 0) continue;
        // Every instance takes at least one byte per property (a token and its separator in
        // ASCII), so a count beyond the bytes left is refused before anything is reserved.
        size_t least = 0;
        for (const Property& p : el.properties)
            least += Source::least_size(p.is_list ? p.count_type : p.type);
        if (el.count > src.remaining() / least)
            return fail(error, "element '" + el.name + "' declares " + std::to_string(el.count) +
                                   " entries, more than the remaining " +
                                   std::to_string(src.remaining()) + " bytes can hold");
        const bool is_vertex = static_cast<int>(e) == h.vertex_element;
        const bool is_face = static_cast<int>(e) == h.face_element;
        if (is_vertex) object.positions.reserve(el.count);
        if (is_face) object.triangles.reserve(el.count);

        for (uint64_t i = 0; i < el.count; ++i) {
            Vec3 position;
            row.assign(is_vertex ? 16 : 0, 0.0f);
            src.begin_element();
            for (const Property& p : el.properties) {
                const auto where = [&] {
                    return " in " + el.name + " " + std::to_string(i + 1) + " of " +
                           std::to_string(el.count) + " (property '" + p.name + "')";
                };
                if (!p.is_list) {
                    double v = 0;
                    if (p.role == Role::None) {
                        if (!src.skip(p.type, 1))
                            return fail(error, src.describe_position() + where());
                        continue;
                    }
                    if (!src.real(p.type, v)) return fail(error, src.describe_position() + where());
                    if (p.role == Role::Attribute) {
                        const double scale = p.type == PlyType::UInt8    ? 255.0
                                             : p.type == PlyType::UInt16 ? 65535.0
                                                                         : 1.0;
                        const auto x = static_cast<float>(
                            h.channels[static_cast<size_t>(p.channel)].kind == AttributeKind::Color
                                ? v / scale
                                : v);
                        if (!std::isfinite(x))
                            return fail(error, src.line_prefix() + "property '" + p.name + "' of " +
                                                   el.name + " " + std::to_string(i + 1) +
                                                   " is not a finite number");
                        row[static_cast<size_t>(4 * p.channel + p.component)] = x;
                        continue;
                    }
                    (p.role == Role::X   ? position.x
                     : p.role == Role::Y ? position.y
                                         : position.z) = v;
                    continue;
                }
                int64_t n = 0;
                if (!src.integer(p.count_type, n))
                    return fail(error, src.describe_position() + where());
                if (n < 0) return fail(error, "negative list length" + where());
                if (p.role != Role::Corners) {
                    if (!src.skip(p.type, static_cast<uint64_t>(n)))
                        return fail(error, src.describe_position() + where());
                    continue;
                }
                if (static_cast<uint64_t>(n) > src.remaining())
                    return fail(error, "the file ends" + where());
                corners.clear();
                for (int64_t k = 0; k < n; ++k) {
                    int64_t v = 0;
                    if (!src.integer(p.type, v))
                        return fail(error, src.describe_position() + where());
                    if (v < 0 || v >= vertex_count)
                        return fail(error, "face " + std::to_string(i + 1) + " refers to vertex " +
                                               std::to_string(v) + ", but there are " +
                                               std::to_string(vertex_count) + " vertices");
                    corners.push_back(static_cast<int32_t>(v));
                }
                add_polygon(mesh, object, corners.data(), corners.size());
            }
            const std::string element = el.name + " " + std::to_string(i + 1);
            if (!src.end_element(error, element)) return false;
            if (is_vertex) {
                if (!finite_in_float32(position))
                    return fail(error, src.line_prefix() + not_finite_message(element));
                object.positions.push_back(position);
                for (size_t c = 0; c < h.channels.size(); ++c)
                    for (int k = 0; k < h.channels[c].components; ++k)
                        attributes.channels[c].values.push_back(
                            row[4 * c + static_cast<size_t>(k)]);
            }
        }
    }
    use_vertex_wedges(object);
    return true;
}

// Works from the header alone: elements other than vertex and face are noted whole, and within
// those two the properties without a role are listed. Vertex normals, for example, give "vertex
// properties nx, ny, nz are not carried; dropped".
void note_dropped(const Header& h, MeshData& mesh) {
    for (size_t e = 0; e < h.elements.size(); ++e) {
        const Element& el = h.elements[e];
        const bool known =
            static_cast<int>(e) == h.vertex_element || static_cast<int>(e) == h.face_element;
        if (!known) {
            mesh.notes.add("element '" + el.name + "' is not carried; dropped");
            continue;
        }
        std::string names;
        for (const Property& p : el.properties) {
            if (p.role != Role::None) continue;
            names += names.empty() ? "" : ", ";
            names += p.name;
        }
        if (!names.empty())
            mesh.notes.add(el.name + " properties " + names + " are not carried; dropped");
    }
}

}  // namespace

bool read_ply(const uint8_t* data, size_t size, MeshData& mesh, std::string* error) {
    Header h;
    if (!parse_header(data, size, h, error)) return false;
    note_dropped(h, mesh);
    if (h.foreign_lines > 0)
        mesh.notes.add(
            std::to_string(h.foreign_lines) + " header line" + (h.foreign_lines > 1 ? "s" : "") +
            " without a PLY keyword (the first: line " + std::to_string(h.first_foreign_line) +
            ", " + quoted(h.first_foreign_word) + ") skipped, as other readers skip them");
    const uint8_t* body = data + h.body;
    if (h.encoding == Encoding::Ascii) {
        AsciiSource src(std::string_view(reinterpret_cast<const char*>(body), size - h.body),
                        h.body_line);
        if (!read_body(h, src, mesh, error)) return false;
        note_ignored_lines(src.tokens(), "the last element", mesh.notes);
        return true;
    }
    BinarySource src(body, data + size, h.encoding == Encoding::BinaryBig);
    if (!read_body(h, src, mesh, error)) return false;
    if (src.remaining() > 0)
        mesh.notes.add(counted(src.remaining(), "byte after the last element was ignored",
                               "bytes after the last element were ignored"));
    return true;
}

}  // namespace trivane::formats
