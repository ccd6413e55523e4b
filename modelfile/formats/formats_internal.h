// Shared pieces of the foreign format readers: the mesh they produce, their notes, and a
// bounds-checked tokenizer for the text formats.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "attributes.h"
#include "geometry.h"
#include "mesh_formats.h"

namespace trivane::formats {

struct MeshObject {
    std::vector<Vec3> positions;
    std::vector<std::array<int32_t, 3>> triangles;  // local vertex indices, in corner order
    // The attributes, for a format that has them: wedges of the local vertices, a wedge per
    // triangle corner, a group per triangle (see attributes.h). Empty otherwise.
    ObjectAttributes attributes;
};

// Each distinct note is kept once, in the order first given.
class Notes {
  public:
    void add(const std::string& note) {
        for (const std::string& n : list_)
            if (n == note) return;
        list_.push_back(note);
    }
    const std::vector<std::string>& list() const { return list_; }

  private:
    std::vector<std::string> list_;
};

struct MeshData {
    std::vector<MeshObject> objects;
    std::shared_ptr<SourceDocument> document;  // what the writer needs besides (OBJ materials)
    Notes notes;
    // Counts gathered while reading, turned into notes once at the end.
    uint64_t split_polygons = 0;
    uint64_t short_faces = 0;
};

// Appends the face with `corners` to `object`: a triangle as it is, a polygon as the fan
// (c0, ci, ci+1), which keeps its orientation. Faces with fewer than three corners are counted
// and dropped.
void add_polygon(MeshData& mesh, MeshObject& object, const int32_t* corners, size_t count);

// Per-vertex attribute values (those of a PLY file): each vertex of `object` is its own wedge,
// and each corner's wedge is its vertex. Nothing for an object without channels.
void use_vertex_wedges(MeshObject& object);

// Readers. Each fills `mesh` or returns false with the reason in `error`.
bool read_obj(std::string_view text, MeshData& mesh, std::string* error);
bool read_ply(const uint8_t* data, size_t size, MeshData& mesh, std::string* error);
bool read_stl(const uint8_t* data, size_t size, bool binary, MeshData& mesh, std::string* error);
bool read_off(std::string_view text, MeshData& mesh, std::string* error);

// The foreign writers' start: the scene's shape checked, its live vertices numbered in position
// order (setting `out_index`) and its live faces counted, within what the formats' counts hold.
bool number_vertices(Scene& scene, uint64_t& vertices, uint64_t& faces, std::string* error);

// Writes a foreign format (not Model, glTF or Unknown), with what each format holds of the
// objects' attributes; an OBJ's material libraries go into `target`'s side files when the
// result goes to another folder.
bool write_foreign(Scene& scene, MeshFormat format, ByteSink& sink, std::string* error,
                   const WriteTarget* target = nullptr);

// Whether a file of `size` bytes that starts with the `available` bytes at `data` is an ASCII
// STL (rather than a binary one whose free header happens to start with "solid").
bool stl_is_ascii(const uint8_t* data, size_t available, uint64_t size);

inline bool fail(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

// Whitespace-separated tokens of a text, with line numbers for messages. Never reads past the
// end of the text; `comment` (when not 0) starts a comment that runs to the end of its line.
class TokenStream {
  public:
    // `first_line` numbers the text's first line, for texts that start inside a file.
    explicit TokenStream(std::string_view text, char comment = 0, size_t first_line = 1)
        : text_(text), comment_(comment), line_(first_line) {}

    // The next token, across line ends; false at the end of the text.
    bool next(std::string_view& token) {
        skip_space(true);
        if (pos_ >= text_.size()) return false;
        const size_t start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_])) ++pos_;
        token = text_.substr(start, pos_ - start);
        return true;
    }
    // Whether a token follows on the current line.
    bool more_on_line() {
        skip_space(false);
        return pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r';
    }
    // Drops the rest of the current line.
    void skip_line() {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    }
    // Line of the token read last (1-based).
    size_t line() const { return line_; }
    size_t position() const { return pos_; }
    bool at_end() {
        skip_space(true);
        return pos_ >= text_.size();
    }

  private:
    static bool is_space(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }
    void skip_space(bool cross_lines) {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                if (!cross_lines) return;
                ++line_;
                ++pos_;
            } else if (is_space(c)) {
                ++pos_;
            } else if (comment_ != 0 && c == comment_) {
                while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
            } else {
                return;
            }
        }
    }

    std::string_view text_;
    char comment_;
    size_t pos_ = 0;
    size_t line_;
};

// The whole token as a number; a leading '+' is allowed.
inline bool parse_real(std::string_view token, double& value) {
    if (!token.empty() && token[0] == '+') token.remove_prefix(1);
    if (token.empty()) return false;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return ec == std::errc() && end == token.data() + token.size();
}

inline bool parse_integer(std::string_view token, int64_t& value) {
    if (!token.empty() && token[0] == '+') token.remove_prefix(1);
    if (token.empty()) return false;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    return ec == std::errc() && end == token.data() + token.size();
}

// "1 face ... was" or "3 faces ... were": `one` and `many` carry their own verbs.
inline std::string counted(uint64_t n, const std::string& one, const std::string& many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Other readers take what a header announces and stop there; so do these. The lines that hold
// data after the last announced element are counted (the text is in memory and bounded) and
// named in one note: "3 lines after the last face were ignored".
inline void note_ignored_lines(TokenStream& tokens, const std::string& where, Notes& notes) {
    uint64_t lines = 0;
    size_t last = 0;
    for (std::string_view extra; tokens.next(extra);) {
        if (lines == 0 || tokens.line() != last) ++lines;
        last = tokens.line();
    }
    if (lines == 1) notes.add("1 line after " + where + " was ignored");
    if (lines > 1) notes.add(std::to_string(lines) + " lines after " + where + " were ignored");
}

// A token quoted for a message, cut when long.
inline std::string quoted(std::string_view token) {
    constexpr size_t kMax = 24;
    std::string s = "'";
    s += token.substr(0, kMax);
    if (token.size() > kMax) s += "...";
    s += "'";
    return s;
}

}  // namespace trivane::formats
