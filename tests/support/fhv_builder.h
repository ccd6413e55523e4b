// Builds FHV v91 model file bytes for tests, and gives each test its own scratch folder.
//
// Typical use:
//     FhvBuilder b;
//     FhvObject& o = b.add_object(2);          // flags 2: picked by the host
//     o.vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).face(0, 1, 2);
//     auto path = write_temp_file("tri.fhv", b.bytes());
//
// A well-formed file comes from `bytes()`. For damaged ones, take `chunks()`, edit the list
// (drop, reorder, insert unknown chunks, set `declared_size`, cut payloads) and `assemble` it,
// or cut the assembled bytes (`payload_offset` finds where a chunk's payload starts).
// Normal fields are written as given (zero by default); the builder does not compute them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace trivane::testutil {

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put_i32(std::vector<uint8_t>& out, int32_t v) {
    put_u32(out, static_cast<uint32_t>(v));
}
inline void put_f32(std::vector<uint8_t>& out, float v) {
    put_u32(out, std::bit_cast<uint32_t>(v));
}
inline void put_bytes(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
    out.insert(out.end(), p, p + n);
}

struct FhvVertex {
    float x = 0, y = 0, z = 0;
    float nx = 0, ny = 0, nz = 0;
    uint32_t word24 = 0;  // reserved word at offset 24 (the reader's aux1)
    uint32_t word28 = 0;  // reserved word at offset 28 (the reader's aux0)
};

// Corners are local to the object; the builder adds the object's first vertex index.
struct FhvFace {
    int32_t c0 = 0, c1 = 0, c2 = 0;
    float nx = 0, ny = 0, nz = 0;
    uint32_t word24 = 0;
    uint32_t word28 = 0;
};

struct FhvObject {
    uint32_t flags = 0;
    std::optional<uint32_t> order;        // default: the object's index in FhvBuilder::objects
    std::array<uint8_t, 20> reserved8{};  // record bytes 8..27
    std::array<uint8_t, 8> reserved44{};  // record bytes 44..51
    std::vector<FhvVertex> vertices;
    std::vector<FhvFace> faces;
    // The four count and index fields are filled consistently unless overridden here.
    std::optional<uint32_t> vertex_count, face_count;
    std::optional<int32_t> first_vertex, first_face;

    FhvObject& vertex(float x, float y, float z, uint32_t word24 = 0, uint32_t word28 = 0) {
        FhvVertex v;
        v.x = x, v.y = y, v.z = z, v.word24 = word24, v.word28 = word28;
        vertices.push_back(v);
        return *this;
    }
    FhvObject& face(int32_t a, int32_t b, int32_t c, uint32_t word24 = 0, uint32_t word28 = 0) {
        FhvFace f;
        f.c0 = a, f.c1 = b, f.c2 = c, f.word24 = word24, f.word28 = word28;
        faces.push_back(f);
        return *this;
    }
};

struct FhvChunk {
    std::string tag;  // 12 characters: "----TEXT----"
    std::vector<uint8_t> payload;
    std::optional<int32_t> declared_size;  // header size when it must differ from the payload

    std::string letters() const { return tag.substr(4, 4); }
};

inline FhvChunk make_chunk(const std::string& letters, std::vector<uint8_t> payload = {}) {
    return FhvChunk{"----" + letters + "----", std::move(payload), std::nullopt};
}

// Magic, then every chunk: header (declared or real size, tag) and payload.
inline std::vector<uint8_t> assemble(const std::vector<FhvChunk>& chunks) {
    std::vector<uint8_t> out = {'F', 'H', 'V', ' ', 'v', '9', '1', 0};
    for (const FhvChunk& c : chunks) {
        if (c.tag.size() != 12) throw std::invalid_argument("chunk tag must have 12 characters");
        put_i32(out, c.declared_size.value_or(static_cast<int32_t>(c.payload.size())));
        out.insert(out.end(), c.tag.begin(), c.tag.end());
        put_bytes(out, c.payload.data(), c.payload.size());
    }
    return out;
}

// Index of the first chunk with these letters, or -1.
inline int find_chunk(const std::vector<FhvChunk>& chunks, const std::string& letters) {
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].letters() == letters) return static_cast<int>(i);
    return -1;
}

// File offset of the payload of the first chunk with these letters in assembled bytes.
inline size_t payload_offset(const std::vector<uint8_t>& bytes, const std::string& letters) {
    size_t pos = 8;
    while (pos + 16 <= bytes.size()) {
        int32_t size;
        std::memcpy(&size, &bytes[pos], 4);
        if (std::string(bytes.begin() + pos + 8, bytes.begin() + pos + 12) == letters)
            return pos + 16;
        if (size < 0) break;
        pos += 16 + static_cast<size_t>(size);
    }
    throw std::invalid_argument("no " + letters + " chunk in the bytes");
}

// An n-by-n bumpy patch of squares, two triangles each, `offset` along x.
inline void add_patch(FhvObject& o, int n, float offset) {
    for (int y = 0; y <= n; ++y) {
        for (int x = 0; x <= n; ++x) {
            o.vertex(static_cast<float>(x) + offset, static_cast<float>(y),
                     0.15f * static_cast<float>((x * 7 + y * 13) % 5 - 2));
        }
    }
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const int a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            o.face(a, b, d).face(a, d, c);
        }
    }
}

class FhvBuilder {
  public:
    std::vector<uint8_t> text;
    std::vector<uint8_t> disp = std::vector<uint8_t>(160, 0);  // other sizes make damaged files
    std::vector<uint8_t> patr;
    std::vector<uint8_t> vatr;
    std::array<uint8_t, 24> summ_reserved{};
    std::optional<uint32_t> object_count;  // SUMM overrides; default: the real values
    std::optional<int32_t> face_total, vertex_total;
    bool terminators = true;  // the int32 -1 after OBJI, VERT and POLY
    std::vector<FhvObject> objects;

    FhvObject& add_object(uint32_t flags = 0) {
        objects.emplace_back();
        objects.back().flags = flags;
        return objects.back();
    }

    // Object indices in VERT/POLY order: by `order`, ties and gaps in list order.
    std::vector<size_t> positions() const {
        std::vector<size_t> idx(objects.size());
        for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(),
                         [&](size_t a, size_t b) { return order_of(a) < order_of(b); });
        return idx;
    }

    // The eight chunks in the writer's order: TEXT, DISP, SUMM, PATR, VATR, OBJI, VERT, POLY.
    std::vector<FhvChunk> chunks() const {
        std::vector<int32_t> first_v(objects.size()), first_f(objects.size());
        int32_t nv = 0, nf = 0;
        for (size_t i : positions()) {
            first_v[i] = nv, first_f[i] = nf;
            nv += static_cast<int32_t>(objects[i].vertices.size());
            nf += static_cast<int32_t>(objects[i].faces.size());
        }

        std::vector<uint8_t> summ;
        put_u32(summ, object_count.value_or(static_cast<uint32_t>(objects.size())));
        put_i32(summ, face_total.value_or(nf));
        put_i32(summ, vertex_total.value_or(nv));
        put_bytes(summ, summ_reserved.data(), summ_reserved.size());

        std::vector<uint8_t> obji;
        for (size_t i = 0; i < objects.size(); ++i) {
            const FhvObject& o = objects[i];
            put_u32(obji, o.flags);
            put_u32(obji, order_of(i));
            put_bytes(obji, o.reserved8.data(), o.reserved8.size());
            put_u32(obji, o.vertex_count.value_or(static_cast<uint32_t>(o.vertices.size())));
            put_i32(obji, o.first_vertex.value_or(first_v[i]));
            put_u32(obji, o.face_count.value_or(static_cast<uint32_t>(o.faces.size())));
            put_i32(obji, o.first_face.value_or(first_f[i]));
            put_bytes(obji, o.reserved44.data(), o.reserved44.size());
        }

        std::vector<uint8_t> vert, poly;
        for (size_t i : positions()) {
            for (const FhvVertex& v : objects[i].vertices) {
                for (float f : {v.x, v.y, v.z, v.nx, v.ny, v.nz}) put_f32(vert, f);
                put_u32(vert, v.word24);
                put_u32(vert, v.word28);
            }
            const int32_t base = objects[i].first_vertex.value_or(first_v[i]);
            for (const FhvFace& f : objects[i].faces) {
                for (int32_t c : {f.c0, f.c1, f.c2}) put_i32(poly, base + c);
                for (float n : {f.nx, f.ny, f.nz}) put_f32(poly, n);
                put_u32(poly, f.word24);
                put_u32(poly, f.word28);
            }
        }
        if (terminators) {
            put_i32(obji, -1);
            put_i32(vert, -1);
            put_i32(poly, -1);
        }

        return {make_chunk("TEXT", text), make_chunk("DISP", disp), make_chunk("SUMM", summ),
                make_chunk("PATR", patr), make_chunk("VATR", vatr), make_chunk("OBJI", obji),
                make_chunk("VERT", vert), make_chunk("POLY", poly)};
    }

    std::vector<uint8_t> bytes() const { return assemble(chunks()); }

  private:
    uint32_t order_of(size_t i) const {
        return objects[i].order.value_or(static_cast<uint32_t>(i));
    }
};

// <build tree>/test-tmp/<Suite>.<Test>: created empty at the first call in each test, so
// tests never see each other's files, also when they run in parallel.
inline std::filesystem::path test_temp_dir() {
#ifdef TRIVANE_BINARY_DIR
    const std::filesystem::path root = std::filesystem::path(TRIVANE_BINARY_DIR) / "test-tmp";
#else
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "trivane-test-tmp";
#endif
    std::string name = "no-test";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised test names
    static std::string prepared;
    const std::filesystem::path dir = root / name;
    if (prepared != name) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        prepared = name;
    }
    return dir;
}

// Writes `bytes` to `path` (its folders made, a file there replaced) and returns the path.
inline std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    return path;
}
inline std::filesystem::path write_file(const std::filesystem::path& path,
                                        const std::vector<uint8_t>& bytes) {
    return write_file(path,
                      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::filesystem::path write_temp_file(const std::string& name,
                                             const std::vector<uint8_t>& bytes) {
    return write_file(test_temp_dir() / name, bytes);
}

// Whole file; empty when it cannot be read.
inline std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

}  // namespace trivane::testutil
