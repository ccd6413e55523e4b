// A strict check of written model files: everything the writer promises, byte by byte.
//
// Unlike the reader, which accepts any readable file, this accepts only the writer's exact form:
// the magic; the eight chunks once each, in the order TEXT, DISP, SUMM, PATR, VATR, OBJI, VERT,
// POLY, with dashed tags and nothing after POLY; DISP of 160 bytes and SUMM of 36; OBJI, VERT
// and POLY sized by their record counts plus the int32 -1 that ends each; summary totals equal
// to the record counts; order fields forming a permutation; first indices without gaps in
// position order; and every face corner inside its own object's vertex range.
//
// No test framework here: the fuzz targets use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace trivane::hardening {

struct StrictFileInfo {
    uint32_t object_count = 0;
    uint32_t vertex_total = 0;
    uint32_t face_total = 0;
    std::vector<uint32_t> face_counts;    // per object record
    std::vector<uint32_t> vertex_counts;  // per object record
    size_t vert_records = 0;              // file offsets of the first VERT and POLY records
    size_t poly_records = 0;
};

namespace strict_detail {

inline uint32_t u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace strict_detail

// Empty when `data` is a file in the writer's exact form; otherwise the first rule broken.
inline std::string check_strict_format(const uint8_t* data, size_t size,
                                       StrictFileInfo* info = nullptr) {
    using strict_detail::u32;
    static const char kMagic[8] = {'F', 'H', 'V', ' ', 'v', '9', '1', '\0'};
    static const char* const kOrder[8] = {"TEXT", "DISP", "SUMM", "PATR",
                                          "VATR", "OBJI", "VERT", "POLY"};
    if (size < 8 || std::memcmp(data, kMagic, 8) != 0) return "bad magic";

    const uint8_t* payload[8] = {};
    uint32_t length[8] = {};
    size_t pos = 8;
    for (int c = 0; c < 8; ++c) {
        const std::string name = kOrder[c];
        if (size - pos < 16) return "file ends before the " + name + " chunk header";
        const uint32_t declared = u32(data + pos);
        const std::string tag(reinterpret_cast<const char*>(data + pos + 4), 12);
        if (tag != "----" + name + "----")
            return "chunk " + std::to_string(c) + " has tag '" + tag + "', expected " + name;
        if (declared > 0x7fffffffu) return name + " has a negative size";
        if (declared > size - pos - 16) return name + " runs past the end of the file";
        payload[c] = data + pos + 16;
        length[c] = declared;
        pos += 16 + declared;
    }
    if (pos != size) return std::to_string(size - pos) + " bytes after POLY";

    if (length[1] != 160) return "DISP holds " + std::to_string(length[1]) + " bytes, not 160";
    if (length[2] != 36) return "SUMM holds " + std::to_string(length[2]) + " bytes, not 36";
    const uint32_t count = u32(payload[2]);
    const uint32_t face_total = u32(payload[2] + 4);
    const uint32_t vertex_total = u32(payload[2] + 8);

    // Each record chunk: its records, then the int32 -1.
    auto records = [&](int c, size_t record_size, uint64_t expected, std::string* why) {
        const std::string name = kOrder[c];
        if (length[c] < 4 || (length[c] - 4) % record_size != 0) {
            *why = name + " size " + std::to_string(length[c]) + " is not records plus 4";
            return false;
        }
        const uint64_t n = (length[c] - 4) / record_size;
        if (n != expected) {
            *why = name + " holds " + std::to_string(n) + " records, expected " +
                   std::to_string(expected);
            return false;
        }
        if (u32(payload[c] + length[c] - 4) != 0xffffffffu) {
            *why = name + " does not end in -1";
            return false;
        }
        return true;
    };
    std::string why;
    if (!records(5, 52, count, &why)) return why;
    if (!records(6, 32, vertex_total, &why)) return why + " (SUMM vertex_total)";
    if (!records(7, 32, face_total, &why)) return why + " (SUMM face_total)";

    // Records by position: order must be a permutation.
    std::vector<int64_t> at_position(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t order = u32(payload[5] + size_t{i} * 52 + 4);
        if (order >= count)
            return "object " + std::to_string(i) + " has order " + std::to_string(order);
        if (at_position[order] >= 0) return "two objects have order " + std::to_string(order);
        at_position[order] = i;
    }

    std::vector<uint32_t> face_counts(count), vertex_counts(count);
    uint64_t v_running = 0, f_running = 0;
    for (uint32_t p = 0; p < count; ++p) {
        const uint32_t i = static_cast<uint32_t>(at_position[p]);
        const uint8_t* r = payload[5] + size_t{i} * 52;
        const uint32_t nv = u32(r + 28), first_v = u32(r + 32);
        const uint32_t nf = u32(r + 36), first_f = u32(r + 40);
        const std::string obj = "object " + std::to_string(i);
        if (first_v != v_running)
            return obj + " first_vertex " + std::to_string(first_v) + ", expected " +
                   std::to_string(v_running);
        if (first_f != f_running)
            return obj + " first_face " + std::to_string(first_f) + ", expected " +
                   std::to_string(f_running);
        if (v_running + nv > vertex_total || f_running + nf > face_total)
            return obj + " counts run past the summary totals";
        for (uint64_t k = f_running; k < f_running + nf; ++k) {
            const uint8_t* face = payload[7] + k * 32;
            for (int c = 0; c < 3; ++c) {
                const uint32_t corner = u32(face + 4 * c);
                if (corner < first_v || corner >= first_v + uint64_t{nv})
                    return obj + " face " + std::to_string(k - f_running) + " corner " +
                           std::to_string(c) + " is " +
                           std::to_string(static_cast<int32_t>(corner)) +
                           ", outside its vertices " + std::to_string(first_v) + ".." +
                           std::to_string(uint64_t{first_v} + nv);
            }
        }
        vertex_counts[i] = nv;
        face_counts[i] = nf;
        v_running += nv;
        f_running += nf;
    }
    if (v_running != vertex_total) return "object vertex counts do not add up to vertex_total";
    if (f_running != face_total) return "object face counts do not add up to face_total";

    if (info != nullptr) {
        info->object_count = count;
        info->vertex_total = vertex_total;
        info->face_total = face_total;
        info->face_counts = std::move(face_counts);
        info->vertex_counts = std::move(vertex_counts);
        info->vert_records = static_cast<size_t>(payload[6] - data);
        info->poly_records = static_cast<size_t>(payload[7] - data);
    }
    return {};
}

inline std::string check_strict_format(const std::vector<uint8_t>& bytes,
                                       StrictFileInfo* info = nullptr) {
    return check_strict_format(bytes.data(), bytes.size(), info);
}

// A file that passed the check, with the normal fields of its vertex and face records zeroed:
// normals come from the positions in double precision, so after a contraction they need not
// survive a round trip through the file's float32 positions.
inline std::vector<uint8_t> without_normals(std::vector<uint8_t> bytes,
                                            const StrictFileInfo& info) {
    for (uint64_t k = 0; k < info.vertex_total; ++k)
        std::memset(bytes.data() + info.vert_records + k * 32 + 12, 0, 12);
    for (uint64_t k = 0; k < info.face_total; ++k)
        std::memset(bytes.data() + info.poly_records + k * 32 + 12, 0, 12);
    return bytes;
}

}  // namespace trivane::hardening
