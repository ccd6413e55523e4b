// OFF: a keyword line, the counts, one vertex per line, one polygon per line. Values after
// the position on a vertex line, or after the corners on a face line, are dropped, and so are
// lines after the last face the header announces.
#include <limits>
#include <string>

#include "formats_internal.h"

namespace trivane::formats {

namespace {

class OffParser {
  public:
    OffParser(std::string_view text, MeshData& mesh, std::string* error)
        : tokens_(text, '#'), size_(text.size()), mesh_(mesh), error_(error) {}

    bool run() {
        std::string_view keyword;
        if (!tokens_.next(keyword)) return fail(error_, "the file is empty");
        if (keyword.size() < 3 || keyword.substr(keyword.size() - 3) != "OFF" ||
            keyword.substr(0, keyword.size() - 3).find_first_not_of("STCN4n") !=
                std::string_view::npos)
            return fail(error_, "the file does not start with an OFF keyword");
        const std::string_view prefix = keyword.substr(0, keyword.size() - 3);
        if (prefix.find_first_of("4n") != std::string_view::npos)
            return fail(error_, "only three-dimensional OFF files are supported");
        if (prefix.find('C') != std::string_view::npos)
            mesh_.notes.add("vertex colours are not carried; dropped");
        if (prefix.find('N') != std::string_view::npos)
            mesh_.notes.add("vertex normals are not carried; dropped");
        if (prefix.find("ST") != std::string_view::npos)
            mesh_.notes.add("texture coordinates are not carried; dropped");
        if (tokens_.more_on_line()) {
            std::string_view peek;
            tokens_.next(peek);
            if (keyword_binary(peek)) return fail(error_, "binary OFF files are not supported");
            first_count_ = peek;
        }

        int64_t vertices = 0, faces = 0, edges = 0;
        if (!count(vertices, "vertex count") || !count(faces, "face count")) return false;
        if (tokens_.more_on_line() && !count(edges, "edge count")) return false;
        tokens_.skip_line();
        if (vertices > std::numeric_limits<int32_t>::max() ||
            static_cast<uint64_t>(vertices) > remaining() / 6)
            return fail(error_, "the header announces " + std::to_string(vertices) +
                                    " vertices, more than the rest of the file can hold");
        if (static_cast<uint64_t>(faces) > remaining() / 2)
            return fail(error_, "the header announces " + std::to_string(faces) +
                                    " faces, more than the rest of the file can hold");

        MeshObject& object = mesh_.objects.emplace_back();
        object.positions.reserve(static_cast<size_t>(vertices));
        object.triangles.reserve(static_cast<size_t>(faces));
        for (int64_t v = 0; v < vertices; ++v) {
            const std::string what = "vertex " + std::to_string(v + 1);
            Vec3 p;
            for (double* c : {&p.x, &p.y, &p.z})
                if (!real(*c, what)) return false;
            if (!finite_in_float32(p)) return fail(error_, line() + not_finite_message(what));
            if (prefix.empty() && tokens_.more_on_line())
                mesh_.notes.add("extra vertex values are not carried; dropped");
            tokens_.skip_line();
            object.positions.push_back(p);
        }
        std::vector<int32_t> corners;
        for (int64_t f = 0; f < faces; ++f) {
            const std::string what = "face " + std::to_string(f + 1);
            int64_t n;
            if (!integer(n, what)) return false;
            if (n < 0 || static_cast<uint64_t>(n) > remaining())
                return fail(error_, line() + what + " has " + std::to_string(n) + " corners");
            corners.clear();
            for (int64_t k = 0; k < n; ++k) {
                int64_t i;
                if (!integer(i, what)) return false;
                if (i < 0 || i >= vertices)
                    return fail(error_, line() + what + " refers to vertex " + std::to_string(i) +
                                            ", but there are " + std::to_string(vertices) +
                                            " vertices");
                corners.push_back(static_cast<int32_t>(i));
            }
            if (tokens_.more_on_line()) mesh_.notes.add("face colours are not carried; dropped");
            tokens_.skip_line();
            add_polygon(mesh_, object, corners.data(), corners.size());
        }
        note_ignored_lines(tokens_, faces > 0 ? "the last face" : "the last vertex", mesh_.notes);
        return true;
    }

  private:
    static bool keyword_binary(std::string_view t) { return t == "BINARY" || t == "binary"; }
    size_t remaining() const { return size_ - tokens_.position(); }
    std::string line() const { return "line " + std::to_string(tokens_.line()) + ": "; }

    // The held-back token is cleared once handed out, so it is delivered a single time and reading
    // then goes on from the stream.
    bool next(std::string_view& token, const std::string& what) {
        if (!first_count_.empty()) {
            token = first_count_;
            first_count_ = {};
            return true;
        }
        if (tokens_.next(token)) return true;
        return fail(error_, "the file ends inside " + what);
    }
    bool real(double& v, const std::string& what) {
        std::string_view t;
        if (!next(t, what)) return false;
        return parse_real(t, v) ||
               fail(error_, line() + quoted(t) + " in " + what + " is not a number");
    }
    bool integer(int64_t& v, const std::string& what) {
        std::string_view t;
        if (!next(t, what)) return false;
        return parse_integer(t, v) ||
               fail(error_, line() + quoted(t) + " in " + what + " is not an integer");
    }
    // Refusing negative values here lets run() cast the vertex and face counts to unsigned without
    // changing them.
    bool count(int64_t& v, const char* what) {
        if (!integer(v, std::string("the ") + what)) return false;
        return v >= 0 || fail(error_, line() + "negative " + what);
    }

    TokenStream tokens_;
    size_t size_;
    MeshData& mesh_;
    std::string* error_;
    std::string_view first_count_;  // a count read from the keyword's line
};

}  // namespace

bool read_off(std::string_view text, MeshData& mesh, std::string* error) {
    return OffParser(text, mesh, error).run();
}

}  // namespace trivane::formats
