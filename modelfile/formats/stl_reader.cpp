// STL, ASCII and binary. STL repeats each corner in every facet that uses it, so corners at
// exactly the same position are welded into one vertex, giving the mesh its connectivity.
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "formats_internal.h"

namespace trivane::formats {

namespace {

// Tells ASCII STL from binary and reads either into one MeshObject. stl_is_ascii() inspects the
// start of the data and the total size; read_stl() is told the kind and hands over to
// read_binary(), which steps through fixed-size records, or to AsciiParser, which follows the
// keywords token by token. Both pass corners through a Welder, which appends new positions to the
// object and returns vertex indices, and then give those indices to add_polygon.
constexpr size_t kBinaryHeader = 84;  // 80 free bytes and the triangle count
constexpr size_t kBinaryFacet = 50;   // normal, three corners, attribute word

// Welds by exact value: -0 and +0 are one position; bit patterns key the table.
class Welder {
  public:
    explicit Welder(MeshObject& object) : object_(object) {}

    // Returns the index of p, adding it if it is new. The first corner gets 0, a different one
    // gets 1, and a repeat of the first gets 0 again with nothing added.
    int32_t vertex(Vec3 p) {
        // The comparison holds for -0.0 too, so this rewrites it as +0.0. Without it the two zeros
        // would have different bits and the corners would stay apart.
        if (p.x == 0.0) p.x = 0.0;
        if (p.y == 0.0) p.y = 0.0;
        if (p.z == 0.0) p.z = 0.0;
        const Key key{std::bit_cast<uint64_t>(p.x), std::bit_cast<uint64_t>(p.y),
                      std::bit_cast<uint64_t>(p.z)};
        // The current size is the index push_back is about to fill, so nothing else may append to
        // positions between the two steps.
        const auto [it, added] =
            index_.try_emplace(key, static_cast<int32_t>(object_.positions.size()));
        if (added) object_.positions.push_back(p);
        return it->second;
    }
    // A rough guess, as corners in a mesh are mostly shared: 12 triangles have 36 corners, so room
    // for 18 entries is set aside. The table still grows if more are needed.
    void reserve(size_t corners) { index_.reserve(corners / 2); }

  private:
    struct Key {
        uint64_t x, y, z;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        // Equal keys hash alike, and Key's comparison settles collisions, so the mixing affects
        // speed and not which corners are welded.
        size_t operator()(const Key& k) const {
            uint64_t h = k.x * 0x9E3779B97F4A7C15ull;
            h = (h ^ (h >> 29)) + k.y * 0xBF58476D1CE4E5B9ull;
            h = (h ^ (h >> 31)) + k.z * 0x94D049BB133111EBull;
            return static_cast<size_t>(h ^ (h >> 32));
        }
    };
    MeshObject& object_;
    std::unordered_map<Key, int32_t, Hash> index_;
};

uint32_t header_count(const uint8_t* data) {
    return static_cast<uint32_t>(data[80]) | static_cast<uint32_t>(data[81]) << 8 |
           static_cast<uint32_t>(data[82]) << 16 | static_cast<uint32_t>(data[83]) << 24;
}

// Builds the value byte by byte, so neither the host's byte order nor alignment matters. Records
// of 50 bytes do leave floats unaligned: the second facet's corners start at offset 84 + 50 + 12 =
// 146.
float load_f32_le(const uint8_t* p) {
    return std::bit_cast<float>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

bool read_binary(const uint8_t* data, size_t size, MeshData& mesh, std::string* error) {
    if (size < kBinaryHeader)
        return fail(error, "the file holds " + std::to_string(size) +
                               " bytes, too few for the 84-byte header of a binary STL");
    uint32_t count = header_count(data);
    // Writers that stream their triangles leave the count 0 when they cannot go back to it.
    if (count == 0 && size > kBinaryHeader && (size - kBinaryHeader) % kBinaryFacet == 0 &&
        (size - kBinaryHeader) / kBinaryFacet <= std::numeric_limits<uint32_t>::max()) {
        count = static_cast<uint32_t>((size - kBinaryHeader) / kBinaryFacet);
        mesh.notes.add("the header's triangle count is 0; the " + std::to_string(count) +
                       " triangles that the file holds were read");
    }
    const uint64_t needed = kBinaryHeader + uint64_t{count} * kBinaryFacet;
    if (size < needed)
        return fail(error, "the header announces " + std::to_string(count) + " triangles (" +
                               std::to_string(needed) + " bytes), but the file holds " +
                               std::to_string(size) + " bytes");
    if (size > needed)
        mesh.notes.add(counted(size - needed, "byte after the last triangle was ignored",
                               "bytes after the last triangle were ignored"));
    MeshObject& object = mesh.objects.emplace_back();
    object.triangles.reserve(count);
    Welder weld(object);
    weld.reserve(size_t{count} * 3);
    bool attributes = false;
    for (uint32_t t = 0; t < count; ++t) {
        const uint8_t* f = data + kBinaryHeader + size_t{t} * kBinaryFacet;
        int32_t corners[3];
        for (int c = 0; c < 3; ++c) {
            const uint8_t* p = f + 12 + 12 * c;
            const Vec3 position(load_f32_le(p), load_f32_le(p + 4), load_f32_le(p + 8));
            if (!finite_in_float32(position))
                return fail(error, not_finite_message("a corner of triangle " +
                                                      std::to_string(uint64_t{t} + 1)));
            corners[c] = weld.vertex(position);
        }
        add_polygon(mesh, object, corners, 3);
        attributes = attributes || f[48] != 0 || f[49] != 0;
    }
    if (attributes) mesh.notes.add("per-facet attribute words (colours) are not carried; dropped");
    return true;
}

// Ignores ASCII case in the token alone, so keyword must be given in lower case.
bool keyword_is(std::string_view token, std::string_view keyword) {
    if (token.size() != keyword.size()) return false;
    for (size_t i = 0; i < token.size(); ++i) {
        char c = token[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != keyword[i]) return false;
    }
    return true;
}

class AsciiParser {
  public:
    AsciiParser(std::string_view text, MeshData& mesh, std::string* error)
        : tokens_(text), mesh_(mesh), error_(error) {}

    bool run() {
        MeshObject& object = mesh_.objects.emplace_back();
        Welder weld(object);
        if (!expect("solid")) return false;
        tokens_.skip_line();  // the solid's name
        std::vector<int32_t> corners;
        while (true) {
            if (!next("'facet' or 'endsolid'")) return false;
            if (keyword_is(token_, "endsolid")) {
                tokens_.skip_line();
                if (tokens_.at_end()) return true;
                // Several solids in one file make one mesh.
                if (!expect("solid")) return false;
                tokens_.skip_line();
                continue;
            }
            if (!keyword_is(token_, "facet")) return unexpected("'facet' or 'endsolid'");
            Vec3 ignored_normal;
            if (!expect("normal") || !vector(ignored_normal) || !expect("outer") || !expect("loop"))
                return false;
            corners.clear();
            while (true) {
                if (!next("'vertex' or 'endloop'")) return false;
                if (keyword_is(token_, "endloop")) break;
                if (!keyword_is(token_, "vertex")) return unexpected("'vertex' or 'endloop'");
                Vec3 p;
                if (!vector(p)) return false;
                if (!finite_in_float32(p))
                    return fail(error_, "line " + std::to_string(tokens_.line()) + ": " +
                                            not_finite_message("a corner of triangle " +
                                                               std::to_string(facets_ + 1)));
                corners.push_back(weld.vertex(p));
            }
            if (!expect("endfacet")) return false;
            add_polygon(mesh_, object, corners.data(), corners.size());
            ++facets_;
        }
    }

  private:
    // Leaves the token in token_, where the callers compare it and unexpected() quotes it.
    bool next(const char* wanted) {
        if (tokens_.next(token_)) return true;
        return fail(error_, std::string("the file ends where ") + wanted + " was expected");
    }
    bool unexpected(const char* wanted) {
        return fail(error_, "line " + std::to_string(tokens_.line()) + ": expected " + wanted +
                                ", found " + quoted(token_));
    }
    bool expect(const char* keyword) {
        const std::string wanted = std::string("'") + keyword + "'";
        if (!next(wanted.c_str())) return false;
        return keyword_is(token_, keyword) || unexpected(wanted.c_str());
    }
    bool vector(Vec3& v) {
        for (double* c : {&v.x, &v.y, &v.z}) {
            if (!next("a number")) return false;
            if (!parse_real(token_, *c)) return unexpected("a number");
        }
        return true;
    }

    TokenStream tokens_;
    MeshData& mesh_;
    std::string* error_;
    std::string_view token_;
    uint64_t facets_ = 0;
};

}  // namespace

bool stl_is_ascii(const uint8_t* data, size_t available, uint64_t size) {
    size_t i = 0;
    while (i < available &&
           (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    if (available - i < 5 || std::memcmp(data + i, "solid", 5) != 0) return false;
    // Binary writers often start their free header with "solid" too; the size decides.
    if (available >= kBinaryHeader) {
        const uint32_t count = header_count(data);
        if (kBinaryHeader + uint64_t{count} * kBinaryFacet == size) return false;
        // A count of 0 is four zero bytes, which no ASCII file holds: a streaming writer's.
        if (count == 0 && size > kBinaryHeader && (size - kBinaryHeader) % kBinaryFacet == 0)
            return false;
    }
    return true;
}

// The binary flag is taken as given; the data is not examined again to confirm it.
bool read_stl(const uint8_t* data, size_t size, bool binary, MeshData& mesh, std::string* error) {
    if (binary) return read_binary(data, size, mesh, error);
    AsciiParser parser(std::string_view(reinterpret_cast<const char*>(data), size), mesh, error);
    return parser.run();
}

}  // namespace trivane::formats
