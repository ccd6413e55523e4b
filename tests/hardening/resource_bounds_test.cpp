// Files that announce absurd amounts (billions of objects, vertices or faces, chunks of
// gigabytes) are refused, with the reason, before anything of that size is allocated; and the
// writer refuses counts that its 32-bit size fields cannot hold instead of wrapping them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "byte_sinks.h"
#include "fhv_builder.h"
#include "model_io.h"

#if defined(__SANITIZE_ADDRESS__)
#define TRIVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRIVANE_ASAN 1
#endif
#endif

namespace trivane {
namespace {

using testutil::CountingSink;
using testutil::FhvBuilder;
using testutil::FhvChunk;

// Limits for the child that reads: 256 MB more address space than it has (where the address
// sanitizer, which reserves terabytes up front, is not in use) and 20 s of processor time, so
// that an attempt at a large allocation or an endless loop ends the child instead of passing.
void limit_this_process() {
#ifndef TRIVANE_ASAN
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    const rlim_t as = pages * 4096 + (rlim_t{256} << 20);
    const rlimit address_space{as, as};
    setrlimit(RLIMIT_AS, &address_space);
#endif
    const rlimit cpu{20, 20};
    setrlimit(RLIMIT_CPU, &cpu);
}

// A small, valid scene: one object, a triangle.
FhvBuilder triangle() {
    FhvBuilder b;
    b.add_object(2).vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).face(0, 1, 2);
    return b;
}

FhvChunk chunk_with_size(const std::string& letters, int32_t declared) {
    FhvChunk c = testutil::make_chunk(letters, std::vector<uint8_t>(32, 0xab));
    c.declared_size = declared;
    return c;
}

struct AbsurdFile {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;  // part of the reader's message
};

std::vector<AbsurdFile> absurd_files() {
    std::vector<AbsurdFile> files;
    {
        FhvBuilder b = triangle();
        b.object_count = 0x80000000u;
        files.push_back({"2^31 objects in SUMM", b.bytes(), "2147483648 object records"});
        b.object_count = 0xffffffffu;
        files.push_back({"2^32-1 objects in SUMM", b.bytes(), "4294967295 object records"});
    }
    {
        FhvBuilder b = triangle();
        b.objects[0].vertex_count = 0x80000000u;
        files.push_back({"2^31 vertices in OBJI", b.bytes(), "2147483648 vertex records"});
        b.objects[0].vertex_count = 0xffffffffu;
        files.push_back({"2^32-1 vertices in OBJI", b.bytes(), "4294967295 vertex records"});
    }
    {
        FhvBuilder b = triangle();
        b.objects[0].face_count = 0x80000000u;
        files.push_back({"2^31 faces in OBJI", b.bytes(), "2147483648 face records"});
    }
    {
        // Counts whose sum wraps to a small number in 32 bits.
        FhvBuilder b = triangle();
        b.add_object(2).vertex(0, 0, 1);
        b.objects[0].vertex_count = 0x80000000u;
        b.objects[1].vertex_count = 0x80000000u;
        files.push_back({"vertex counts adding up to 2^32", b.bytes(), "4294967296 vertex"});
        FhvBuilder c = triangle();
        c.add_object(2).vertex(0, 0, 1);
        c.objects[0].face_count = 0xffffffffu;
        c.objects[1].face_count = 1;
        files.push_back({"face counts adding up to 2^32", c.bytes(), "4294967296 face"});
    }
    for (const char* letters : {"TEXT", "PATR", "VATR", "DISP", "ZZZZ"}) {
        auto chunks = triangle().chunks();
        chunks.insert(chunks.begin() + 1, chunk_with_size(letters, 0x7ffffff0));
        files.push_back({letters, testutil::assemble(chunks), "truncated"});
    }
    {
        auto chunks = triangle().chunks();
        chunks[5].declared_size = 0x7fffffff;  // OBJI
        files.push_back({"OBJI of 2 GB", testutil::assemble(chunks), "truncated OBJI"});
        chunks = triangle().chunks();
        chunks.insert(chunks.begin() + 2, chunk_with_size("ZZZZ", -16));
        files.push_back({"a size that points back at its own header", testutil::assemble(chunks),
                         "negative size"});
    }
    return files;
}

TEST(ResourceBounds, AbsurdAnnouncementsAreRefusedBeforeAllocating) {
    for (const AbsurdFile& f : absurd_files()) {
        SCOPED_TRACE(f.what);
        Scene scene;
        std::string error;
        EXPECT_FALSE(read_model_bytes(f.bytes.data(), f.bytes.size(), scene, &error));
        EXPECT_NE(error.find(f.reason), std::string::npos) << error;

        // The same file from disk, in a child whose address space and processor time are
        // limited: a refusal by running out of memory or time would not count.
        const std::string path = testutil::write_temp_file("absurd.fhv", f.bytes).string();
        const std::string reason = f.reason;
        EXPECT_EXIT(
            {
                limit_this_process();
                Scene s;
                std::string e;
                const bool ok = read_model_file(path, s, &e);
                std::fprintf(stderr, "child: %s\n", e.c_str());
                std::_Exit(!ok && e.find(reason) != std::string::npos ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "child: ");
    }
}

// 2^26 vertex or face records make a chunk of 2^31 + 4 bytes, one more than its size field
// holds. The elements are real, so each case holds a few gigabytes for a moment: the faces all
// repeat one triangle, whose three edge pairs carry the only long lists.
TEST(ResourceBounds, WriterRefusesCountsItsSizeFieldsCannotHold) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs some gigabytes; instrumented builds would need several times that";
#endif
    constexpr int32_t kRecords = int32_t{1} << 26;
    for (const bool faces : {false, true}) {
        SCOPED_TRACE(faces ? "faces" : "vertices");
        Scene scene;
        scene.object_count = scene.summary.object_count = 1;
        scene.objects.resize(1);
        scene.object_order = {0};
        scene.models = std::make_unique<Model[]>(1);
        Model& m = scene.models[0];
        m.add_vertex(Vec3(0, 0, 0), 0, 0);
        m.add_vertex(Vec3(1, 0, 0), 0, 0);
        m.add_vertex(Vec3(0, 1, 0), 0, 0);
        m.add_face(0, 1, 2, 0, 0);
        if (faces) {
            m.reserve(0, kRecords);
            while (m.face_slots() < kRecords) m.add_face(0, 1, 2, 0, 0);
        } else {
            m.reserve(kRecords, 0);
            while (m.vertex_slots() < kRecords) m.add_vertex(Vec3(0, 0, 1), 0, 0);
        }
        scene.objects[0].set_vertex_count(7);
        const ObjectRecord before = scene.objects[0];

        CountingSink sink;
        std::string error;
        EXPECT_FALSE(write_model(scene, sink, &error));
        EXPECT_NE(error.find(faces ? "too many faces" : "too many vertices"), std::string::npos)
            << error;
        EXPECT_EQ(sink.bytes, 0u);  // refused before the first byte, not cut off later
        EXPECT_EQ(scene.objects[0].raw, before.raw);  // no count was wrapped into the record
    }
}

}  // namespace
}  // namespace trivane
