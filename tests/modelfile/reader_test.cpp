#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "file_checks.h"
#include "model_io.h"
#include "sample_file.h"
#include "tasks.h"

namespace trivane {
namespace {

using namespace testutil;

std::vector<uint8_t> u8(const std::string& s) {
    return {s.begin(), s.end()};
}

// Covers the plain path field by field. The expected numbers of the later tests follow from this
// layout: records 0 to 3 have 4, 5, 3 and 0 vertices, 12 in all.
TEST(ModelReader, PlacesObjectsByTheirOrderFieldAndKeepsRecordIndices) {
    const FhvBuilder b = sample_builder();
    const Scene s = read_ok(b.bytes());
    ASSERT_EQ(s.object_count, 4u);
    // Entry p is the record stored at position p, while `objects` and `models` stay indexed by
    // record. Summing vertex counts in position order gives the first vertices: record 1 at 0,
    // record 0 at 5, record 3 at 9, and record 2 also at 9 because record 3 is empty.
    EXPECT_EQ(s.object_order, (std::vector<uint32_t>{1, 0, 3, 2}));
    // VERT starts with record 1 (B, at position 0), so A's first vertex is 5.
    EXPECT_EQ(s.objects[0].first_vertex(), 5);
    EXPECT_EQ(s.models[0].vertex_slots(), 4);
    EXPECT_EQ(s.models[1].vertex_slots(), 5);
    EXPECT_EQ(s.models[2].vertex_slots(), 3);
    EXPECT_EQ(s.models[3].vertex_slots(), 0);
    EXPECT_EQ(s.models[3].face_slots(), 0);

    // Positions widen exactly; the reserved word at 28 is aux0, the one at 24 aux1.
    const Model& b_model = s.models[1];
    EXPECT_EQ(b_model.position(4), Vec3(1.5, -2.0, 0.25));
    EXPECT_EQ(b_model.vertex_aux0(4), b.objects[1].vertices[4].word28);
    EXPECT_EQ(b_model.vertex_aux1(4), b.objects[1].vertices[4].word24);
    const Model& a_model = s.models[0];
    const FaceId f = 1;
    EXPECT_EQ(a_model.face_aux0(f), b.objects[0].faces[1].word28);
    EXPECT_EQ(a_model.face_aux1(f), b.objects[0].faces[1].word24);

    // Corners 5, 7, 8 of A become its local vertices 0, 2, 3, in corner order.
    EXPECT_EQ(a_model.vertex_index(a_model.vertex(f, 0)), 0);
    EXPECT_EQ(a_model.vertex_index(a_model.vertex(f, 1)), 2);
    EXPECT_EQ(a_model.vertex_index(a_model.vertex(f, 2)), 3);
    // The mesh works its normal out from the corner positions; the normal fields of the file play
    // no part in it.
    EXPECT_EQ(a_model.normal(f), Vec3(0, 0, 1));

    // Bounds are finished, for empty models too.
    EXPECT_EQ(s.models[0].bounds.centroid, Vec3(0.5, 0.5, 0));
    EXPECT_EQ(s.models[3].bounds.count, 0u);
    // An empty box keeps infinite limits, so a radius measured from its corners would not be 0;
    // `finish()` has to treat the empty case apart.
    EXPECT_EQ(s.models[3].bounds.radius, 0.0);

    EXPECT_EQ(s.summary.reserved, b.summ_reserved);
    EXPECT_EQ(s.text_chunk, b.text);
    EXPECT_TRUE(std::equal(s.disp_chunk.begin(), s.disp_chunk.end(), b.disp.begin()));
    EXPECT_EQ(s.patr_chunk, b.patr);
    EXPECT_EQ(s.vatr_chunk, b.vatr);
}

TEST(ModelReader, IgnoresNormalFieldsAndTerminatorsAndTagDashes) {
    const Scene plain = read_ok(sample_builder().bytes());

    FhvBuilder b = sample_builder();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto& o : b.objects) {
        // NaN spreads through any arithmetic it enters and never compares equal, so a reader that
        // used these fields would show it in the result.
        for (auto& v : o.vertices) set_normal(v, nan, 1e30f, -7);
        for (auto& f : o.faces) set_normal(f, nan, 0, 3);
    }
    b.terminators = false;
    std::vector<FhvChunk> chunks = b.chunks();
    // The replacement keeps the tag at 12 bytes: 4 of prefix, the 4 letters, then 2 and 2 more.
    // The letters stay at offsets 4 to 7, as in "----TEXT----", and only the bytes around them
    // change, some of them unprintable.
    for (FhvChunk& c : chunks) c.tag = "\x01x:#" + c.letters().append("~\xff") + "zz";
    ASSERT_EQ(chunks[0].tag.size(), 12u);
    const Scene odd = read_ok(assemble(chunks));
    expect_same_scene(plain, odd);
    // `expect_same_scene` does not compare normals, so one face normal is checked directly here,
    // on a model whose file fields were overwritten above.
    EXPECT_EQ(odd.models[1].normal(1), Vec3(-1, 0, 0));
}

TEST(ModelReader, SkipsUnknownChunksAnywhere) {
    const Scene plain = read_ok(sample_builder().bytes());
    std::vector<FhvChunk> chunks = sample_builder().chunks();
    // Insertions go from the back to the front, so each index still refers to the original chunk
    // list: 7 is POLY, 6 is VERT and 3 is PATR. Inserting at the front first would shift the later
    // places by one.
    chunks.insert(chunks.begin() + 7, make_chunk("XTRA", u8("between VERT and POLY")));
    chunks.insert(chunks.begin() + 6, make_chunk("NORM", std::vector<uint8_t>(100, 0xEE)));
    chunks.insert(chunks.begin() + 3, make_chunk("ZZZZ"));
    chunks.insert(chunks.begin(), make_chunk("ABCD", u8("0123456789")));
    chunks.push_back(make_chunk("TAIL", u8("after POLY")));
    expect_same_scene(plain, read_ok(assemble(chunks)));
}

// TEXT, DISP, PATR and VATR are carried along as bytes without being interpreted. They may be
// absent, empty, repeated or placed after POLY, and none of that may disturb the reading of the
// records.
TEST(ModelReader, OpaqueChunks) {
    auto read_with = [](const std::function<void(std::vector<FhvChunk>&)>& edit) {
        std::vector<FhvChunk> chunks = sample_builder().chunks();
        edit(chunks);
        return read_ok(assemble(chunks));
    };
    const FhvBuilder b = sample_builder();

    // Absent: empty, and DISP all zero.
    Scene s = read_with([](auto& c) {
        // The position is looked up again for each tag, because every erase moves the chunks
        // behind it.
        for (const char* t : {"TEXT", "DISP", "PATR", "VATR"})
            c.erase(c.begin() + find_chunk(c, t));
    });
    EXPECT_TRUE(s.text_chunk.empty() && s.patr_chunk.empty() && s.vatr_chunk.empty());
    EXPECT_EQ(s.disp_chunk, (std::array<uint8_t, 160>{}));

    // Empty payloads are accepted and reading goes on to the records.
    s = read_with([](auto& c) {
        for (const char* t : {"TEXT", "PATR", "VATR"}) c[find_chunk(c, t)].payload.clear();
    });
    EXPECT_TRUE(s.text_chunk.empty() && s.patr_chunk.empty() && s.vatr_chunk.empty());
    EXPECT_EQ(s.models[0].face_slots(), 2);

    // A second chunk of a tag replaces the first, also after POLY.
    s = read_with([](auto& c) {
        // Both repeats land after POLY, so the reader has to go on through the chunks once the
        // mesh is complete. The empty PATR must clear the earlier one, while VATR, which has no
        // repeat, keeps its bytes.
        c.push_back(make_chunk("TEXT", u8("second")));
        c.push_back(make_chunk("PATR"));
    });
    EXPECT_EQ(s.text_chunk, u8("second"));
    EXPECT_TRUE(s.patr_chunk.empty());
    EXPECT_EQ(s.vatr_chunk, b.vatr);

    // Opaque chunks after POLY, in any order.
    s = read_with([](auto& c) {
        std::vector<FhvChunk> opaque;
        for (const char* t : {"VATR", "PATR", "DISP", "TEXT"}) {
            opaque.push_back(c[find_chunk(c, t)]);
            c.erase(c.begin() + find_chunk(c, t));
        }
        c.insert(c.end(), opaque.begin(), opaque.end());
    });
    EXPECT_EQ(s.text_chunk, b.text);
    EXPECT_TRUE(std::equal(s.disp_chunk.begin(), s.disp_chunk.end(), b.disp.begin()));
    EXPECT_EQ(s.patr_chunk, b.patr);

    // DISP: a short payload gives its bytes then zeros; a long one its first 160 bytes.
    s = read_with([](auto& c) { c[find_chunk(c, "DISP")].payload.resize(100); });
    EXPECT_TRUE(std::equal(s.disp_chunk.begin(), s.disp_chunk.begin() + 100, b.disp.begin()));
    EXPECT_TRUE(std::all_of(s.disp_chunk.begin() + 100, s.disp_chunk.end(),
                            [](uint8_t x) { return x == 0; }));
    EXPECT_EQ(s.summary.reserved, b.summ_reserved);  // the next chunk was not taken as DISP
    // The bytes added at the end are 0x77, so any that reached the 160-byte array would show in
    // the comparison.
    s = read_with([](auto& c) { c[find_chunk(c, "DISP")].payload.resize(200, 0x77); });
    EXPECT_TRUE(std::equal(s.disp_chunk.begin(), s.disp_chunk.end(), b.disp.begin()));
}

TEST(ModelReader, EmptySceneReads) {
    // With no objects added, SUMM announces zero records, and the record chunks must be accepted
    // without any.
    FhvBuilder b;
    const Scene s = read_ok(b.bytes());
    EXPECT_EQ(s.object_count, 0u);
    EXPECT_TRUE(s.objects.empty());
    EXPECT_TRUE(s.object_order.empty());
}

TEST(ModelReader, DamageAfterPolyLosesNothingAndStillReads) {
    const Scene plain = read_ok(sample_builder().bytes());
    std::vector<FhvChunk> chunks = sample_builder().chunks();
    chunks.push_back(make_chunk("TAIL", std::vector<uint8_t>(64, 1)));
    std::vector<uint8_t> bytes = assemble(chunks);
    // 24 of TAIL's 64 payload bytes remain, fewer than its header announces. The same cut inside a
    // record chunk is an error, but here all of the mesh has already been read.
    bytes.resize(bytes.size() - 40);  // payload cut short
    expect_same_scene(plain, read_ok(bytes));
    // The header is 16 bytes, a 4-byte size and a 12-byte tag, and stopping 6 bytes before the
    // payload leaves 10 of them. The offset is worked out before the vector shrinks, while the tag
    // is still whole.
    bytes.resize(payload_offset(bytes, "TAIL") - 6);  // header cut short
    expect_same_scene(plain, read_ok(bytes));
}

// One row of the refusal table. The bytes come from a function, so each file is built only when
// its case runs.
struct Malformed {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    const char* error;  // the message, or a part of it
};

// Changes values in the builder before it lays out the bytes. A count set here alters only what
// the record announces; the vertices and faces held by the builder stay as they were, which lets a
// file promise more than it contains.
std::vector<uint8_t> edited(const std::function<void(FhvBuilder&)>& edit) {
    FhvBuilder b = sample_builder();
    edit(b);
    return b.bytes();
}
// Changes chunks that are already serialised, so payload lengths, declared sizes and chunk order
// can contradict the records.
std::vector<uint8_t> edited_chunks(const std::function<void(std::vector<FhvChunk>&)>& edit) {
    std::vector<FhvChunk> chunks = sample_builder().chunks();
    edit(chunks);
    return assemble(chunks);
}
// The sample cut `into` bytes after the start of a chunk's payload (before it when negative).
std::vector<uint8_t> cut(const char* letters, ptrdiff_t into) {
    std::vector<uint8_t> bytes = sample_builder().bytes();
    // The sum is taken as a signed value so that a negative `into` can end the file inside the
    // chunk's header: -6 leaves 10 of its 16 bytes.
    bytes.resize(
        static_cast<size_t>(static_cast<ptrdiff_t>(payload_offset(bytes, letters)) + into));
    return bytes;
}
void move_chunk(std::vector<FhvChunk>& c, const char* letters, const char* before) {
    // The chunk is copied before the erase, and `before` is looked up only afterwards, when its
    // index is right for the shortened list.
    FhvChunk moved = c[find_chunk(c, letters)];
    c.erase(c.begin() + find_chunk(c, letters));
    c.insert(c.begin() + find_chunk(c, before), moved);
}
// A copy of a chunk inserted at `at` (the end when negative).
void repeat_chunk(std::vector<FhvChunk>& c, const char* letters, int at = -1) {
    // A copy is needed because the insertion can reallocate the vector and would invalidate a
    // reference into it. `at` counts in the list before insertion: SUMM at 6 lands just before
    // VERT, and OBJI at 7 just before POLY.
    FhvChunk copy = c[find_chunk(c, letters)];
    c.insert(at < 0 ? c.end() : c.begin() + at, copy);
}

TEST(ModelReader, RefusesMalformedFilesWithTheReason) {
    const std::vector<Malformed> cases = {
        {"empty", [] { return std::vector<uint8_t>{}; }, "empty file"},
        {"short magic", [] { return u8("FHV v"); },
         "not a model or mesh file: it starts with \"FHV v\" (5 bytes in all), a model file "
         "with \"FHV v91\" and a zero byte"},
        {"magic only", [] { return std::vector<uint8_t>(kModelMagic, kModelMagic + 8); },
         "no chunks after the magic"},
        {"magic v90",
         [] {
             auto b = sample_builder().bytes();
             b[6] = '0';
             return b;
         },
         "not a model or mesh file: it starts with the bytes 46 48 56 20 76 39 30 00 ..."},
        {"magic without its zero byte",
         [] {
             auto b = sample_builder().bytes();
             b[7] = ' ';
             return b;
         },
         "not a model or mesh file: it starts with \"FHV v91 \" ..."},
        {"no POLY", [] { return edited_chunks([](auto& c) { c.pop_back(); }); }, "no POLY chunk"},
        {"cut in a chunk header", [] { return cut("OBJI", -6); }, "truncated chunk header"},
        {"cut in OBJI", [] { return cut("OBJI", 60); }, "truncated OBJI chunk"},
        {"cut in VERT", [] { return cut("VERT", 3 * 32 + 5); }, "truncated VERT chunk"},
        {"cut in POLY", [] { return cut("POLY", 5 * 32 + 1); }, "truncated POLY chunk"},
        {"short SUMM",
         [] { return edited_chunks([](auto& c) { c[find_chunk(c, "SUMM")].payload.resize(20); }); },
         "SUMM chunk holds 20 bytes, 36 needed"},
        {"short OBJI",
         [] { return edited_chunks([](auto& c) { c[find_chunk(c, "OBJI")].payload.resize(56); }); },
         "OBJI chunk holds 1 of the 4 object records that SUMM announces"},
        {"short VERT",
         [] {
             return edited_chunks(
                 [](auto& c) { c[find_chunk(c, "VERT")].payload.resize(5 * 32 + 4); });
         },
         "VERT chunk holds 5 of the 12 vertex records that OBJI announces"},
        {"short POLY",
         [] {
             return edited_chunks(
                 [](auto& c) { c[find_chunk(c, "POLY")].payload.resize(2 * 32 + 4); });
         },
         "POLY chunk holds 2 of the 5 face records that OBJI announces"},
        {"negative size",
         [] {
             return edited_chunks([](auto& c) {
                 c.insert(c.begin() + 2, make_chunk("LOOP"));
                 c[2].declared_size = -16;
             });
         },
         "negative size in LOOP chunk"},
        {"negative size after POLY",
         [] {
             return edited_chunks([](auto& c) {
                 c.push_back(make_chunk("LOOP"));
                 c.back().declared_size = -16;
             });
         },
         "negative size in LOOP chunk"},
        {"huge size",
         [] {
             return edited_chunks([](auto& c) {
                 c.insert(c.begin() + 2, make_chunk("HUGE"));
                 c[2].declared_size = 2147483632;
             });
         },
         "truncated HUGE chunk"},
        {"billions of objects",
         [] { return edited([](auto& b) { b.object_count = 4000000000u; }); },
         "OBJI chunk holds 4 of the 4000000000 object records"},
        {"billions of vertices",
         [] { return edited([](auto& b) { b.objects[0].vertex_count = 2000000000u; }); },
         "VERT chunk holds 12 of the 2000000008 vertex records"},
        {"billions of faces",
         [] { return edited([](auto& b) { b.objects[2].face_count = 0xFFFFFFFFu; }); },
         "POLY chunk holds 5 of the 4294967299 face records"},
        {"OBJI before SUMM",
         [] { return edited_chunks([](auto& c) { move_chunk(c, "OBJI", "SUMM"); }); },
         "OBJI before SUMM"},
        {"VERT before OBJI",
         [] { return edited_chunks([](auto& c) { move_chunk(c, "VERT", "OBJI"); }); },
         "VERT before OBJI"},
        {"POLY before VERT",
         [] { return edited_chunks([](auto& c) { move_chunk(c, "POLY", "VERT"); }); },
         "POLY before VERT"},
        {"POLY before OBJI",
         [] { return edited_chunks([](auto& c) { move_chunk(c, "POLY", "OBJI"); }); },
         "POLY before VERT"},
        {"second SUMM", [] { return edited_chunks([](auto& c) { repeat_chunk(c, "SUMM", 6); }); },
         "second SUMM chunk"},
        {"second OBJI", [] { return edited_chunks([](auto& c) { repeat_chunk(c, "OBJI", 7); }); },
         "second OBJI chunk"},
        {"second VERT", [] { return edited_chunks([](auto& c) { repeat_chunk(c, "VERT"); }); },
         "second VERT chunk"},
        {"second POLY", [] { return edited_chunks([](auto& c) { repeat_chunk(c, "POLY"); }); },
         "second POLY chunk"},
        {"order twice", [] { return edited([](auto& b) { b.objects[3].order = 1; }); },
         "objects 0 and 3 both have order 1"},
        {"order out of range", [] { return edited([](auto& b) { b.objects[2].order = 7; }); },
         "object 2 has order 7, outside 0..3"},
        {"corner in another object",
         [] { return edited([](auto& b) { b.objects[0].faces[1].c1 = -1; }); },
         "face 1 of object 0 has corner 4 outside its 4 vertices"},
        {"negative corner", [] { return edited([](auto& b) { b.objects[1].faces[0].c2 = -1; }); },
         "face 0 of object 1 has corner -1 outside its 5 vertices"},
        {"corner past the end",
         [] { return edited([](auto& b) { b.objects[2].faces[0].c0 = 3; }); },
         "face 0 of object 2 has corner 12 outside its 3 vertices"},
        {"nan position",
         [] {
             return edited([](auto& b) {
                 b.objects[1].vertices[3].y = std::numeric_limits<float>::quiet_NaN();
             });
         },
         "vertex 3 of object 1 has a coordinate that is not a finite float32 number"},
        {"infinite position",
         [] {
             return edited([](auto& b) {
                 b.objects[2].vertices[0].z = -std::numeric_limits<float>::infinity();
             });
         },
         "vertex 0 of object 2 has a coordinate that is not a finite float32 number"},
        {"first vertex wrong",
         [] {
             // A's record says 6 while its face records keep the corners 5.. they were made with.
             FhvBuilder b = sample_builder();
             b.objects[0].first_vertex = 6;
             std::vector<FhvChunk> chunks = b.chunks();
             chunks[7] = sample_builder().chunks()[7];
             return assemble(chunks);
         },
         "face 0 of object 0 has corner 5 outside its 4 vertices"},
    };
    for (const Malformed& m : cases) {
        SCOPED_TRACE(m.name);
        Scene scene;
        std::string error;
        EXPECT_FALSE(read_bytes(m.make(), scene, &error));
        EXPECT_NE(error.find(m.error), std::string::npos) << "error: " << error;
    }
}

// Every prefix of a file fails with a message, unless it holds all of POLY.
TEST(ModelReader, EveryCutOfTheFileIsHandled) {
    std::vector<FhvChunk> chunks = sample_builder().chunks();
    chunks.push_back(make_chunk("TAIL", std::vector<uint8_t>(20, 9)));
    const std::vector<uint8_t> full = assemble(chunks);
    // TAIL's payload starts 16 bytes after its header does, so this is the first byte past POLY.
    const size_t poly_end = payload_offset(full, "TAIL") - 16;
    // Both ends are included: n = 0 is the empty file and n = `full.size()` the undamaged one.
    for (size_t n = 0; n <= full.size(); ++n) {
        const std::vector<uint8_t> part(full.begin(), full.begin() + n);
        Scene scene;
        std::string error;
        const bool ok = read_bytes(part, scene, &error);
        // Exactly `poly_end` bytes are enough, and one byte less is a truncated POLY. Longer
        // prefixes cut TAIL at every possible place and must still read.
        EXPECT_EQ(ok, n >= poly_end) << "cut at " << n << ": " << error;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << "cut at " << n;
        }
    }
}

// Changing any single byte gives a scene or a message, never a read out of bounds or a hang.
TEST(ModelReader, EverySingleByteDamageIsHandled) {
    const std::vector<uint8_t> full = sample_builder().bytes();
    for (size_t at = 0; at < full.size(); ++at) {
        // As the top byte of a little-endian 32-bit field, 0x80 and 0xFF make a signed size
        // negative and an unsigned count huge, while 0x00 can clear a count, a size or a tag
        // letter.
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}}) {
            std::vector<uint8_t> damaged = full;
            damaged[at] = value;
            Scene scene;
            std::string error;
            // Success is not judged, since many bytes, such as those of text or normals, can
            // change without making the file malformed.
            if (!read_bytes(damaged, scene, &error)) {
                EXPECT_FALSE(error.empty()) << "byte " << at << " = " << int{value};
            }
        }
    }
}

TEST(ModelReader, ReadsFiles) {
    const std::vector<uint8_t> bytes = sample_builder().bytes();
    Scene from_file;
    std::string error;
    ASSERT_TRUE(read_model_file(write_temp_file("sample.fhv", bytes).string(), from_file, &error))
        << error;
    expect_same_scene(read_ok(bytes), from_file);

    Scene scene;
    EXPECT_FALSE(read_model_file((test_temp_dir() / "missing.fhv").string(), scene, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(read_model_file(test_temp_dir().string(), scene, &error));  // a folder
    EXPECT_FALSE(error.empty());
}

// A large file is read in parts on the pool's threads; the parts meet without a gap or overlap,
// the last one short.
TEST(ModelReader, ALargeFileReadInPartsIsTheFile) {
    std::vector<uint8_t> bytes((size_t{9} << 20) + 12345);
    uint32_t state = 12345;
    for (uint8_t& b : bytes) {
        // The unsigned product wraps modulo 2^32 by definition, and the fixed start value gives
        // the same bytes on every run. The varied content makes a part stored at the wrong offset
        // show up.
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the top byte is used.
        b = static_cast<uint8_t>(state >> 24);
    }
    const std::string path = write_temp_file("large.bin", bytes).string();
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        TaskPool pool(threads);
        FileBytes read;
        std::string error;
        ASSERT_TRUE(read_file_bytes(path, read, &error, &pool)) << error;
        // The form with four iterators compares the lengths as well, so a missing or surplus tail
        // fails.
        EXPECT_TRUE(std::equal(read.begin(), read.end(), bytes.begin(), bytes.end()));
    }
    FileBytes none;
    std::string error;
    TaskPool pool(3);
    EXPECT_FALSE(read_file_bytes(path + ".missing", none, &error, &pool));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// Large objects are built on every thread: the first bad corner still names the first bad face,
// and a good file gives the same meshes as a build face by face (written back byte for byte).
TEST(ModelReader, ALargeObjectReadOnManyThreadsIsTheObjectReadOnOne) {
    FhvBuilder b;
    FhvObject& o = b.add_object();
    const int side = 100;  // 20000 faces
    for (int y = 0; y <= side; ++y)
        for (int x = 0; x <= side; ++x) o.vertex(float(x), float(y), float((x * y) % 5), x, y);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int32_t a = y * (side + 1) + x;
            o.face(a, a + 1, a + side + 2, a, 1).face(a, a + side + 2, a + side + 1, a, 2);
        }
    }
    const std::vector<uint8_t> good = assemble(b.chunks());
    FhvBuilder bad_builder = b;
    bad_builder.objects[0].faces[17001].c0 = -3;
    bad_builder.objects[0].faces[15000].c2 = 999999;
    bad_builder.objects[0].faces[15000].c1 = -2;
    const std::vector<uint8_t> bad = assemble(bad_builder.chunks());
    FhvBuilder nan_builder = b;
    nan_builder.objects[0].vertices[9000].x = std::numeric_limits<float>::quiet_NaN();
    nan_builder.objects[0].vertices[7000].z = std::numeric_limits<float>::infinity();
    const std::vector<uint8_t> nan = assemble(nan_builder.chunks());

    Scene one;
    ASSERT_TRUE(read_model_bytes(good.data(), good.size(), one, nullptr));
    MemorySink one_bytes;
    ASSERT_TRUE(write_model(one, one_bytes));
    for (int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        TaskPool pool(threads);
        Scene many;
        ASSERT_TRUE(read_model_bytes(good.data(), good.size(), many, nullptr, &pool));
        MemorySink many_bytes;
        ASSERT_TRUE(write_model(many, many_bytes));
        EXPECT_TRUE(many_bytes.bytes == one_bytes.bytes);

        Scene refused;
        std::string error;
        EXPECT_FALSE(read_model_bytes(bad.data(), bad.size(), refused, &error, &pool));
        EXPECT_NE(error.find("face 15000 of object 0 has corner -2 outside its 10201 vertices"),
                  std::string::npos)
            << error;
        EXPECT_FALSE(read_model_bytes(nan.data(), nan.size(), refused, &error, &pool));
        EXPECT_NE(error.find("vertex 7000 of object 0 has a coordinate that is not a finite"),
                  std::string::npos)
            << error;
    }
}

}  // namespace
}  // namespace trivane
