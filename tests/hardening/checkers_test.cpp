// The check that the hardening tests and the fuzz targets rely on for written files: the strict
// format check accepts the writer's exact form and names the first broken rule of anything
// else.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "strict_format.h"

namespace trivane {
namespace {

using hardening::check_strict_format;
using testutil::FhvBuilder;
using testutil::FhvObject;

// Object 0 (a triangle, placed second) and object 1 (a quad, placed first).
FhvBuilder two_objects() {
    // The placement decides the vertex numbers in the file: the quad's four vertices take 0 to 3
    // and the triangle's three take 4 to 6. The cases below count on this, and on the totals of 7
    // vertices and 3 faces.
    FhvBuilder b;
    FhvObject& a = b.add_object(2);
    a.order = 1;
    a.vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).face(0, 1, 2);
    FhvObject& q = b.add_object(0);
    q.order = 0;
    q.vertex(0, 0, 1).vertex(1, 0, 1).vertex(1, 1, 1).vertex(0, 1, 1).face(0, 1, 2).face(0, 2, 3);
    b.text = {'t'};
    return b;
}

TEST(StrictFormat, AcceptsTheWritersFormAndReportsItsCounts) {
    hardening::StrictFileInfo info;
    EXPECT_EQ(check_strict_format(two_objects().bytes(), &info), "");
    EXPECT_EQ(info.object_count, 2u);
    EXPECT_EQ(info.vertex_total, 7u);
    EXPECT_EQ(info.face_total, 3u);
    // Listed by object number and not by placement: the triangle, object 0, comes first although
    // its data is placed second.
    EXPECT_EQ(info.face_counts, (std::vector<uint32_t>{1, 2}));
}

TEST(StrictFormat, NamesTheBrokenRule) {
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> bytes;
        const char* expected;  // part of the message
    };
    // Each case starts from a fresh valid file and breaks one thing, so the message can only be
    // about that change.
    const std::vector<Case> cases = {
        {"no terminators",
         [] {
             FhvBuilder b = two_objects();
             b.terminators = false;
             return b.bytes();
         },
         "OBJI size"},
        {"summary total off",
         [] {
             FhvBuilder b = two_objects();
             // The file still holds its 3 face records; only the total it states is changed.
             b.face_total = 4;
             return b.bytes();
         },
         "POLY holds 3 records, expected 4"},
        {"first vertex with a gap",
         [] {
             FhvBuilder b = two_objects();
             // The quad's 4 vertices come first, so the triangle has to start at 4, and 5 would
             // leave vertex 4 to no object.
             b.objects[0].first_vertex = 5;
             return b.bytes();
         },
         "first_vertex 5, expected 4"},
        {"corner in the other object",
         [] {
             FhvBuilder b = two_objects();
             // The number 4 is still below the file's total of 7 vertices, so a check against that
             // total alone would miss it.
             b.objects[1].faces[1].c2 = 4;  // object 1 has local vertices 0..3
             return b.bytes();
         },
         "outside its vertices"},
        {"chunks out of order",
         [] {
             auto chunks = two_objects().chunks();
             std::swap(chunks[2], chunks[3]);
             return testutil::assemble(chunks);
         },
         "expected SUMM"},
        {"other dashes",
         [] {
             auto chunks = two_objects().chunks();
             // The word TEXT is still in the tag, so this case shows that the tag is compared as a
             // whole.
             chunks[0].tag = "____TEXT____";
             return testutil::assemble(chunks);
         },
         "expected TEXT"},
        {"short DISP",
         [] {
             FhvBuilder b = two_objects();
             b.disp.resize(100);
             return b.bytes();
         },
         "DISP holds 100 bytes"},
        {"orders not a permutation",
         [] {
             FhvBuilder b = two_objects();
             // Object 0 already has order 1, so now both claim it and none has order 0.
             b.objects[1].order = 1;
             return b.bytes();
         },
         "two objects have order 1"},
        {"trailing chunk",
         [] {
             auto chunks = two_objects().chunks();
             // The 20 bytes in the message are these 4 data bytes and the 16 that the chunk adds
             // around them.
             chunks.push_back(testutil::make_chunk("XTRA", {1, 2, 3, 4}));
             return testutil::assemble(chunks);
         },
         "20 bytes after POLY"},
        {"cut short",
         [] {
             auto bytes = two_objects().bytes();
             // POLY is the last chunk, so the lost byte is its own and its stated size reaches one
             // byte too far.
             bytes.pop_back();
             return bytes;
         },
         "POLY runs past the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string problem = check_strict_format(c.bytes());
        // A file that is wrongly accepted gives an empty message, in which the expected part isn't
        // found, so that fails here too.
        EXPECT_NE(problem.find(c.expected), std::string::npos) << problem;
    }
}

}  // namespace
}  // namespace trivane
