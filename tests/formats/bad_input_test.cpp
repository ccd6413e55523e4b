// Malformed input is refused with a message that says what is wrong, and never read out of
// bounds (these tests also run under the address sanitizer).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "format_samples.h"
#include "mesh_formats.h"

namespace trivane {
namespace {

using testutil::bytes_of;

// One row of the table that bad_cases builds and RefuseBadInputWithAReason walks. The format goes
// to the reader as given, so a row decides which parser sees its bytes, whatever those bytes look
// like.
struct BadCase {
    const char* name;
    MeshFormat format;
    std::vector<uint8_t> bytes;
    // Looked for anywhere in the error, so an empty string here would match every error and check
    // nothing.
    std::string message;  // a part of the expected error
};

// Joins a text header and raw body bytes into one buffer. The tail stays a byte vector because a
// binary body may hold zero bytes, which a string literal would end at. Its length matters too:
// the 24 bytes passed below are the "remaining 24 bytes" of the expected message.
std::vector<uint8_t> with_tail(std::string head, const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> out = bytes_of(head);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

std::vector<BadCase> bad_cases() {
    using testutil::ply_header;
    const testutil::SampleMesh m;
    std::vector<uint8_t> ply_cut = testutil::sample_ply_binary(m, false);
    ply_cut.resize(ply_cut.size() - 3);
    std::vector<uint8_t> stl_cut = testutil::sample_stl_binary(m);
    stl_cut.resize(stl_cut.size() - 1);
    const std::string tri = "0 0 0\n1 0 0\n0 1 0\n";
    return {
        // PLY
        {"ply header without end", MeshFormat::PlyAscii,
         bytes_of("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"),
         "the header has no end_header line"},
        {"ply without format", MeshFormat::PlyAscii,
         bytes_of("ply\nelement vertex 0\nproperty float x\nend_header\n"),
         "the header has no format line"},
        {"ply unknown type", MeshFormat::PlyAscii,
         bytes_of("ply\nformat ascii 1.0\nelement vertex 1\nproperty float128 x\nend_header\n"),
         "header line 4: unknown type 'float128'"},
        {"ply unknown encoding", MeshFormat::PlyBinary,
         bytes_of("ply\nformat binary_middle_endian 1.0\nend_header\n"),
         "unknown encoding 'binary_middle_endian'"},
        {"ply without z", MeshFormat::PlyAscii,
         bytes_of("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                  "property float y\nend_header\n0 0\n"),
         "the vertex element has no 'z' property"},
        {"ply float corner indices", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 0, 0)
                      .replace(ply_header("ascii", 0, 0).find("uchar int"), 9, "uchar float")),
         "face corner indices must have an integer type"},
        {"ply binary body cut", MeshFormat::PlyBinary, ply_cut,
         "the file ends in face 4 of 4 (property 'vertex_indices')"},
        {"ply count beyond the data", MeshFormat::PlyBinary,
         with_tail(ply_header("binary_little_endian", 1000000000, 0), std::vector<uint8_t>(24)),
         "element 'vertex' declares 1000000000 entries, more than the remaining 24 bytes"},
        {"ply corner out of range", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 3, 1) + tri + "3 0 1 3\n"),
         "face 1 refers to vertex 3, but there are 3 vertices"},
        {"ply negative corner", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 3, 1) + tri + "3 0 1 -1\n"), "face 1 refers to vertex -1"},
        {"ply ascii not a number", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 3, 1) + "0 0 0\n1 zero 0\n0 1 0\n3 0 1 2\n"),
         "line 12: 'zero' is not a number in vertex 2 of 3 (property 'y')"},
        {"ply ascii too few values", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 3, 1) + tri + "3 0 1\n"),
         "line 14 ends early in face 1 of 1"},
        {"ply not a number", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 3, 1) + "0 0 0\n1 0 nan\n0 1 0\n3 0 1 2\n"),
         "vertex 2 has a coordinate that is not a finite float32 number"},
        {"ply beyond float32", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 3, 1) + "0 0 0\n1 0 1e39\n0 1 0\n3 0 1 2\n"),
         "vertex 2 has a coordinate that is not a finite float32 number"},
        {"ply ascii value too many", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 3, 1) + "0 0 0 5\n1 0 0\n0 1 0\n3 0 1 2\n"),
         "line 11 holds more values than vertex 1 declares"},
        {"ply ascii value too few", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 3, 1) + "0 0\n1 0 0 0\n1 0\n3 0 1 2\n"),
         "line 11 ends early in vertex 1 of 3 (property 'z')"},
        {"ply ascii values after the last face", MeshFormat::PlyAscii,
         bytes_of(ply_header("ascii", 3, 1) + tri + "3 0 1 2 7 7\n"),
         "line 14 holds more values than face 1 declares"},
        {"ply without faces", MeshFormat::PlyAscii, bytes_of(ply_header("ascii", 0, 0)),
         "the file holds no faces"},
        // OBJ
        {"obj nan", MeshFormat::Obj, bytes_of("v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n"),
         "line 2: vertex 2 has a coordinate that is not a finite float32 number"},
        {"obj infinity", MeshFormat::Obj,
         bytes_of("v 0 0 0\nv 1 0 0\n# top\nv 0 -inf 0\nf 1 2 3\n"),
         "line 4: vertex 3 has a coordinate that is not a finite float32 number"},
        {"obj beyond float32", MeshFormat::Obj, bytes_of("v 0 0 0\nv 1 0 1e39\nv 0 1 0\nf 1 2 3\n"),
         "line 2: vertex 2 has a coordinate that is not a finite float32 number"},
        {"obj short vertex", MeshFormat::Obj, bytes_of("v 0 0 0\nv 1\nv 0 1 0\nf 1 2 3\n"),
         "line 2: vertex 2 has fewer than three coordinates"},
        {"obj coordinate not a number", MeshFormat::Obj,
         bytes_of("v 0 0 0\nv 1 0x10 0\nv 0 1 0\nf 1 2 3\n"),
         "line 2: '0x10' in vertex 2 is not a number"},
        {"obj index past 32 bits", MeshFormat::Obj,
         bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4294967299\n"),
         "line 4: face 1 of object 1 refers to vertex 4294967299, but the file defines 3"},
        {"obj index past 64 bits", MeshFormat::Obj,
         bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99999999999999999999999\n"),
         "refers to vertex 99999999999999999999999, but the file defines 3"},
        {"obj index past int32", MeshFormat::Obj,
         bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 2147483648\n"),
         "refers to vertex 2147483648, but the file defines 3"},
        {"obj later index past the end", MeshFormat::Obj,
         bytes_of("v 0 0 0\nf 1 2 3\nf 3 2 5\nv 1 0 0\nv 0 1 0\n"),
         "line 3: face 2 of object 1 refers to vertex 5, but the file defines 3"},
        {"obj texture reference not a number", MeshFormat::Obj,
         bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/x 3/1\n"),
         "line 5: '2/x' in face 1 of object 1 is not a vertex reference"},
        {"obj without faces", MeshFormat::Obj, bytes_of("v 0 0 0\nv 1 0 0\n"),
         "the file holds no faces"},
        {"obj utf-16 of odd length", MeshFormat::Obj,
         bytes_of(std::string("\xFF\xFEv\0 \0"
                              "1",
                              7)),
         "the file is UTF-16 text"},
        {"obj utf-16 broken pair", MeshFormat::Obj,
         bytes_of(std::string("\xFF\xFEv\0\x00\xD8 \0", 8)),
         "UTF-16 text (by its byte-order mark) with a broken surrogate pair at byte 4"},
        {"obj zero index", MeshFormat::Obj, bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n"),
         "line 4: '0' in face 1 of object 1 is not a vertex reference"},
        {"obj index past the end", MeshFormat::Obj,
         bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\ng lid\nf 1 2 4\n"),
         "face 1 of object 1 ('lid') refers to vertex 4, but the file defines 3"},
        {"obj relative index before the start", MeshFormat::Obj,
         bytes_of("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -4\n"),
         "line 4: face 1 of object 1 refers to vertex -4, but the file defines 3 before it"},
        {"obj without vertices", MeshFormat::Obj, bytes_of("this is no mesh\n"),
         "no vertex ('v') lines"},
        // STL
        {"stl binary nan", MeshFormat::StlBinary,
         [] {
             testutil::SampleMesh nan;
             nan.positions[2][2] = std::numeric_limits<float>::quiet_NaN();
             return testutil::sample_stl_binary(nan);
         }(),
         "a corner of triangle 1 has a coordinate that is not a finite float32 number"},
        {"stl ascii infinite", MeshFormat::StlAscii,
         bytes_of("solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 inf\n"
                  "vertex 0 1 0\nendloop\nendfacet\nendsolid a\n"),
         "line 5: a corner of triangle 1 has a coordinate that is not a finite float32 number"},
        {"stl binary too short", MeshFormat::StlBinary, std::vector<uint8_t>(40),
         "too few for the 84-byte header"},
        {"stl binary cut", MeshFormat::StlBinary, stl_cut,
         "the header announces 4 triangles (284 bytes), but the file holds 283 bytes"},
        {"stl ascii cut", MeshFormat::StlAscii,
         bytes_of("solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0"),
         "the file ends where a number was expected"},
        {"stl ascii wrong keyword", MeshFormat::StlAscii,
         bytes_of("solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                  "endfacet\n"),
         "line 6: expected 'vertex' or 'endloop', found 'endfacet'"},
        {"stl ascii without endsolid", MeshFormat::StlAscii,
         bytes_of("solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                  "vertex 0 1 0\nendloop\nendfacet\n"),
         "the file ends where 'facet' or 'endsolid' was expected"},
        {"stl not a number", MeshFormat::StlAscii,
         bytes_of("solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 x\n"),
         "line 4: expected a number, found 'x'"},
        // OFF
        {"off binary", MeshFormat::Off, bytes_of("OFF BINARY\n"),
         "binary OFF files are not supported"},
        {"off four-dimensional", MeshFormat::Off, bytes_of("4OFF\n"), "only three-dimensional"},
        {"off negative count", MeshFormat::Off, bytes_of("OFF\n-3 1 0\n"), "negative vertex count"},
        {"off counts beyond the data", MeshFormat::Off, bytes_of("OFF\n900000 1 0\n0 0 0\n"),
         "the header announces 900000 vertices, more than the rest of the file can hold"},
        {"off cut", MeshFormat::Off, bytes_of("OFF\n3 1 0\n" + tri + "3 0 1\n"),
         "the file ends inside face 1"},
        {"off corner out of range", MeshFormat::Off, bytes_of("OFF\n3 1 0\n" + tri + "3 0 1 7\n"),
         "line 6: face 1 refers to vertex 7, but there are 3 vertices"},
        {"off bad number", MeshFormat::Off, bytes_of("OFF 3 1 0\n0 0 0\n1 0 0\n0 one 0\n3 0 1 2\n"),
         "line 4: 'one' in vertex 3 is not a number"},
        {"off nan", MeshFormat::Off, bytes_of("OFF\n3 1 0\n0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n"),
         "line 4: vertex 2 has a coordinate that is not a finite float32 number"},
        {"off without faces", MeshFormat::Off, bytes_of("OFF\n3 0 0\n" + tri + "3 0 1 2\n"),
         "the file holds no faces"},
        {"off not off", MeshFormat::Off, bytes_of("solid\n"), "does not start with an OFF keyword"},
    };
}

TEST(MeshReaders, RefuseBadInputWithAReason) {
    // The checks in this loop are EXPECT, not ASSERT, so one failing row does not hide the rows
    // after it; the row's name in the output tells them apart.
    for (const BadCase& c : bad_cases()) {
        // Fresh for each row, so that an error text left by one row cannot satisfy the next.
        Scene scene;
        std::vector<std::string> notes;
        std::string error;
        EXPECT_FALSE(
            read_mesh_bytes(c.bytes.data(), c.bytes.size(), c.format, scene, &notes, &error))
            << c.name;
        // Also fails when the reader refuses the input but leaves the error empty, because no row
        // has an empty message.
        EXPECT_NE(error.find(c.message), std::string::npos)
            << c.name << ": got \"" << error << "\"";
    }
}

// Every prefix of a valid file is read without going out of bounds; binary files, whose
// sizes are exact, are refused at every cut, with a reason.
TEST(MeshReaders, EveryTruncationIsSafe) {
    // Both flavours of PLY and STL are listed, as the text and the binary form are held to
    // different rules below.
    for (MeshFormat f : {MeshFormat::Obj, MeshFormat::PlyAscii, MeshFormat::PlyBinary,
                         MeshFormat::StlAscii, MeshFormat::StlBinary, MeshFormat::Off}) {
        const std::vector<uint8_t> full = testutil::sample_bytes(f);
        // Only these two must fail at every cut. A text file can lose its end, for example just
        // the last newline, and still be a complete mesh, so for the others either result is
        // accepted.
        const bool binary = f == MeshFormat::PlyBinary || f == MeshFormat::StlBinary;
        // Starts at 0, the empty file, where the vector's data() may be null, and stops one byte
        // short of the full file, which would rightly be read.
        for (size_t n = 0; n < full.size(); ++n) {
            // A copy of exactly n bytes, so that the sanitizer sees any read past the cut.
            const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
            Scene scene;
            std::string error;
            // Passes no list for the notes, so this run also covers a reader that has nowhere to
            // put them.
            const bool ok = read_mesh_bytes(cut.data(), cut.size(), f, scene, nullptr, &error);
            // Holds for the text formats as well: they may accept a cut, but a refusal must say
            // why.
            if (!ok) {
                EXPECT_FALSE(error.empty()) << format_name(f) << " cut at " << n;
            }
            if (binary) {
                EXPECT_FALSE(ok) << format_name(f) << " cut at " << n;
            }
        }
    }
}

// A file that cannot be read leaves no output behind: the reader fails before any write.
TEST(MeshFiles, UnreadableInputNamesTheFormat) {
    // Stops right after the format line, which is enough to tell ASCII from binary PLY; the .ply
    // extension alone would not be.
    const auto path = testutil::write_temp_file("broken.ply", bytes_of("ply\nformat ascii 1.0\n"));
    Scene scene;
    std::vector<std::string> notes;
    std::string error;
    // Unlike read_mesh_bytes above, this call is given no format and has to find it from the file.
    EXPECT_FALSE(read_mesh_file(path.string(), scene, &notes, &error));
    // Compared in full, not by a part, because the prefix with the format's name is what this test
    // is about; the rest is the same text as in the first row of bad_cases.
    EXPECT_EQ(error, "ASCII PLY: the header has no end_header line");
}

}  // namespace
}  // namespace trivane
