// Attributes through the faithful method: texture coordinates, normals, colours, joints and
// weights come back on the simplified objects; seams stay seams (no edge opens, no face spans
// one), hard normals stay hard, skin values are never blended, and parts that share a border
// (primitives of one mesh, groups of one OBJ) stay joined.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fhv_builder.h"
#include "gltf_fixtures.h"
#include "mesh_formats.h"
#include "run_program.h"

namespace trivane {
namespace {

namespace fs = std::filesystem;
using testutil::GltfBuilder;
using testutil::GltfForm;

// The UV sphere as exporters write OBJ: the seam column and the pole rows repeated as
// vertices of their own, a `vt` and a `vn` for every vertex.
std::string sphere_obj(int rings, int segments) {
    std::vector<double> p, n, uv, idx;
    testutil::uv_sphere(rings, segments, p, n, uv, idx);
    std::ostringstream out;
    for (size_t i = 0; i < p.size(); i += 3)
        out << "v " << p[i] << " " << p[i + 1] << " " << p[i + 2] << "\n";
    for (size_t i = 0; i < uv.size(); i += 2) out << "vt " << uv[i] << " " << 1 - uv[i + 1] << "\n";
    for (size_t i = 0; i < n.size(); i += 3)
        out << "vn " << n[i] << " " << n[i + 1] << " " << n[i + 2] << "\n";
    for (size_t i = 0; i < idx.size(); i += 3) {
        out << "f";
        for (size_t k = 0; k < 3; ++k) {
            const std::string v = std::to_string(static_cast<int>(idx[i + k]) + 1);
            out << " " << v << "/" << v << "/" << v;
        }
        out << "\n";
    }
    return out.str();
}

// A cube of n x n quads on each side, a normal per side (so each edge and corner of the cube is
// a hard normal), in two groups that share the cube's middle ring: the lower half and the upper.
std::string hard_cube_obj(int n) {
    std::ostringstream v, vn, lower, upper;
    int count = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign = -1; sign <= 1; sign += 2) {
            double m[3] = {0, 0, 0};
            m[axis] = sign;
            vn << "vn " << m[0] << " " << m[1] << " " << m[2] << "\n";
            const int normal = axis * 2 + (sign + 1) / 2 + 1;
            const int u = (axis + 1) % 3, w = (axis + 2) % 3;
            const int base = count;
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    double q[3];
                    q[axis] = sign;
                    q[u] = -1 + 2.0 * i / n;
                    q[w] = -1 + 2.0 * j / n;
                    v << "v " << q[0] << " " << q[1] << " " << q[2] << "\n";
                    ++count;
                }
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const int a = base + j * (n + 1) + i + 1, b = a + 1, c = a + n + 2,
                              d = a + n + 1;
                    auto c_ = [&](int x) {
                        return std::to_string(x) + "//" + std::to_string(normal);
                    };
                    std::string quad = sign > 0 ? c_(a) + " " + c_(b) + " " + c_(c) + " " + c_(d)
                                                : c_(a) + " " + c_(d) + " " + c_(c) + " " + c_(b);
                    // The half by the quad's middle in y.
                    double y = 0;
                    for (int k : {a, c}) {
                        const int local = k - 1 - base;
                        double q[3];
                        q[axis] = sign;
                        q[u] = -1 + 2.0 * (local % (n + 1)) / n;
                        q[w] = -1 + 2.0 * (local / (n + 1)) / n;
                        y += q[1] / 2;
                    }
                    (y < 0 ? lower : upper) << "f " << quad << "\n";
                }
        }
    return v.str() + vn.str() + "g lower\n" + lower.str() + "g upper\n" + upper.str();
}

// A file as read back: per face (of every object), its corners' positions, texture coordinates
// and normals, where it has them.
struct Corner {
    Vec3 p;
    std::array<float, 2> uv{};
    std::array<float, 3> n{};
};
struct ReadBack {
    std::vector<std::array<Corner, 3>> faces;
    std::vector<uint32_t> object;  // per face
    bool has_uv = false, has_normals = false;
    Scene scene;
};

ReadBack read_back(const fs::path& path) {
    ReadBack r;
    std::string error;
    EXPECT_TRUE(read_mesh_file(path.string(), r.scene, nullptr, &error)) << error;
    for (uint32_t i = 0; i < r.scene.object_count; ++i) {
        const Model& m = r.scene.models[i];
        const ObjectAttributes* a = r.scene.attributes_of(i);
        const AttributeChannel* uv = a != nullptr ? a->find(AttributeKind::TexCoord) : nullptr;
        const AttributeChannel* n = a != nullptr ? a->find(AttributeKind::Normal) : nullptr;
        r.has_uv |= uv != nullptr;
        r.has_normals |= n != nullptr;
        for (FaceId f = 0; f < m.face_slots(); ++f) {
            if (!m.face_alive(f)) continue;
            std::array<Corner, 3> face;
            for (int k = 0; k < 3; ++k) {
                face[k].p = m.position(m.vertex(f, k));
                const int32_t w = a != nullptr ? a->corner_wedge[3 * size_t(f) + k] : -1;
                if (uv != nullptr) face[k].uv = {uv->at(w)[0], uv->at(w)[1]};
                if (n != nullptr) face[k].n = {n->at(w)[0], n->at(w)[1], n->at(w)[2]};
            }
            r.faces.push_back(face);
            r.object.push_back(i);
        }
    }
    return r;
}

using Key = std::array<double, 3>;
Key key_of(const Vec3& p) {
    return {p.x, p.y, p.z};
}

// The edges, by their ends' positions, that only one face has: where the surface is open.
std::vector<std::pair<Key, Key>> open_edges(const ReadBack& r) {
    std::map<std::pair<Key, Key>, int> uses;
    for (const auto& f : r.faces)
        for (int k = 0; k < 3; ++k) {
            Key a = key_of(f[k].p), b = key_of(f[(k + 1) % 3].p);
            if (b < a) std::swap(a, b);
            ++uses[{a, b}];
        }
    std::vector<std::pair<Key, Key>> open;
    for (const auto& [edge, n] : uses)
        if (n == 1) open.push_back(edge);
    return open;
}

// The area the faces cover in texture space.
double uv_area(const ReadBack& r) {
    double area = 0;
    for (const auto& f : r.faces) {
        const double ax = f[1].uv[0] - f[0].uv[0], ay = f[1].uv[1] - f[0].uv[1];
        const double bx = f[2].uv[0] - f[0].uv[0], by = f[2].uv[1] - f[0].uv[1];
        area += 0.5 * std::abs(ax * by - ay * bx);
    }
    return area;
}

fs::path write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

TEST(AttributeSimplify, SeamsStayClosedAndTextureSpaceStaysCovered) {
    const fs::path dir = testutil::gltf_written_dir("AttributeSeams");
    GltfBuilder b;
    testutil::add_uv_sphere(b, 16, 32);
    const fs::path gltf = b.write(dir / "in", "sphere.gltf", GltfForm::Files);
    const fs::path obj = write_text(dir / "in" / "sphere.obj", sphere_obj(16, 32));
    for (const fs::path& in : {gltf, obj}) {
        SCOPED_TRACE(in.filename().string());
        const ReadBack before = read_back(in);
        // At 85% the seams still allow the goal; at 95% they give way to it.
        for (const char* goal : {"50%", "85%", "95%"}) {
            SCOPED_TRACE(goal);
            const bool seams_hold = goal[0] != '9';
            const fs::path out = dir / (std::string(goal, 2) + "-" + in.filename().string());
            const auto r = testutil::run_trivane(
                {"--batch", "--goal", goal, "--output", out.string(), in.string()});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("not carried through"), std::string::npos) << r.err;
            EXPECT_NE(r.out.find("(target reached)"), std::string::npos) << r.out;
            // The user is told when the seams gave way, and only then.
            EXPECT_EQ(r.err.find("so they gave way") != std::string::npos, !seams_hold) << r.err;
            const ReadBack after = read_back(out);
            ASSERT_TRUE(after.has_uv && after.has_normals);
            // Closed as read: the seam and the poles never open.
            EXPECT_TRUE(open_edges(after).empty()) << open_edges(after).size() << " open";
            for (const auto& f : after.faces)
                for (const Corner& c : f)
                    EXPECT_NEAR(std::hypot(c.n[0], c.n[1], c.n[2]), 1.0, 1e-5);
            if (!seams_hold) continue;
            // Each side of the seam keeps its own texture coordinates: no face reaches across
            // the texture, and the faces still cover the whole of it once.
            for (const auto& f : after.faces) {
                const float lo = std::min({f[0].uv[0], f[1].uv[0], f[2].uv[0]}),
                            hi = std::max({f[0].uv[0], f[1].uv[0], f[2].uv[0]});
                EXPECT_LT(hi - lo, 0.5f);
            }
            EXPECT_NEAR(uv_area(after), uv_area(before), 0.01 * uv_area(before));
            for (const auto& f : after.faces)
                for (const Corner& c : f)
                    EXPECT_TRUE(c.uv[0] >= 0 && c.uv[0] <= 1 && c.uv[1] >= 0 && c.uv[1] <= 1);
        }
    }
}

TEST(AttributeSimplify, HardNormalsStayHardAndGroupsStayJoined) {
    const fs::path dir = testutil::test_temp_dir();
    const fs::path in = write_text(dir / "cube.obj", hard_cube_obj(8));
    const fs::path out = dir / "cube-90.obj";
    const auto r =
        testutil::run_trivane({"--batch", "--goal", "90%", "--output", out.string(), in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("not carried through"), std::string::npos) << r.err;
    const ReadBack after = read_back(out);
    ASSERT_EQ(after.scene.object_count, 2u);
    EXPECT_LT(after.faces.size(), 8u * 8 * 2 * 6 / 4);
    // The two groups meet along the middle ring without a crack: the cube is closed. The ring
    // is simplified with them: of its 32 vertices, fewer stay.
    EXPECT_TRUE(open_edges(after).empty()) << open_edges(after).size() << " open";
    std::set<Key> ring;
    for (const auto& f : after.faces)
        for (const Corner& c : f)
            if (c.p.y == 0) ring.insert(key_of(c.p));
    EXPECT_LT(ring.size(), 24u);
    // Every corner's normal is still its side's: the side's faces keep it, flat.
    for (const auto& f : after.faces) {
        const Vec3 n = (f[1].p - f[0].p).cross(f[2].p - f[0].p);
        for (const Corner& c : f) {
            EXPECT_NEAR(c.n[0] * n.x + c.n[1] * n.y + c.n[2] * n.z, n.length(), 1e-6);
        }
    }
}

// Where the seams give way inside the parts of one surface, the parts' border still holds:
// each part keeps its own faces and texture coordinates, and no crack opens between them.
TEST(AttributeSimplify, GroupsStayJoinedWhereSeamsGiveWay) {
    const fs::path dir = testutil::test_temp_dir();
    std::string obj = sphere_obj(16, 32);
    // The upper faces one group, the lower another.
    const size_t faces = obj.find("\nf ") + 1, half = obj.find("\nf ", faces + obj.size() / 4);
    obj.insert(half + 1, "g lower\n");
    obj.insert(faces, "g upper\n");
    const fs::path in = write_text(dir / "sphere-halves.obj", obj);
    const ReadBack before = read_back(in);
    ASSERT_EQ(before.scene.object_count, 2u);
    // Two hemispheres of six faces each (an octahedron's halves).
    const fs::path out = dir / "sphere-halves-12.obj";
    const auto r =
        testutil::run_trivane({"--batch", "--keep", "12", "--output", out.string(), in.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("so they gave way"), std::string::npos) << r.err;
    const ReadBack after = read_back(out);
    ASSERT_EQ(after.scene.object_count, 2u);
    ASSERT_TRUE(after.has_uv);
    EXPECT_EQ(after.faces.size(), 12u);
    EXPECT_TRUE(open_edges(after).empty()) << open_edges(after).size() << " open";
    for (const auto& f : after.faces)
        for (const Corner& c : f)
            EXPECT_TRUE(c.uv[0] >= 0 && c.uv[0] <= 1 && c.uv[1] >= 0 && c.uv[1] <= 1);
}

// The seams give way for a goal that a surface of the object's topology can reach (the sphere
// above), and hold where none can: a closed box with a normal per side asked for one face keeps
// its shape rather than become a tetrahedron, the fewest a closed surface has. Asked for four,
// the seams give way but the creases still hold it at twelve: nothing blended, so no word of it.
TEST(AttributeSimplify, SeamsHoldForAGoalNoSurfaceOfTheTopologyReaches) {
    const fs::path dir = testutil::gltf_written_dir("AttributeBox");
    GltfBuilder b;
    testutil::add_hard_cube(b);
    const fs::path in = b.write(dir / "in", "cube.gltf", GltfForm::Files);
    for (const char* keep : {"1", "4"}) {
        const fs::path out = dir / (std::string("cube-") + keep + ".gltf");
        const auto r = testutil::run_trivane(
            {"--batch", "--keep", keep, "--output", out.string(), in.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("12 faces"), std::string::npos) << keep << ": " << r.out;
        EXPECT_NE(r.out.find("(no legal contraction left)"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("so they gave way"), std::string::npos) << keep << ": " << r.err;
        EXPECT_EQ(read_back(out).faces.size(), 12u);
    }
}

TEST(AttributeSimplify, PrimitivesOfOneMeshStayJoinedAndSkinValuesAreNeverBlended) {
    const fs::path dir = testutil::gltf_written_dir("AttributeParts");
    GltfBuilder parts, skinned;
    testutil::add_two_primitives(parts, 8);
    testutil::add_skinned_strip(skinned, 16);
    testutil::add_morph_grid(skinned, 8);
    const fs::path halves = parts.write(dir / "in", "halves.gltf", GltfForm::Files);
    const fs::path strip = skinned.write(dir / "in", "strip.gltf", GltfForm::Files);
    for (const fs::path& in : {halves, strip}) {
        const fs::path out = dir / ("75-" + in.filename().string());
        const auto r = testutil::run_trivane(
            {"--batch", "--goal", "75%", "--output", out.string(), in.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("not carried through"), std::string::npos) << r.err;
    }
    // The halves (x from 0 to 8 and from 8 to 16, y from 0 to 8) open only on their outer
    // border, never along the one they share, which is simplified with them: of its 9 vertices,
    // fewer stay, each a corner of both halves.
    const ReadBack after = read_back(dir / "75-halves.gltf");
    EXPECT_LT(after.faces.size(), 2u * 8 * 8 * 2 / 2);
    for (const auto& [a, c] : open_edges(after)) {
        const bool outer = (a[0] == 0 && c[0] == 0) || (a[0] == 16 && c[0] == 16) ||
                           (a[1] == 0 && c[1] == 0) || (a[1] == 8 && c[1] == 8);
        EXPECT_TRUE(outer) << a[0] << " " << a[1] << " - " << c[0] << " " << c[1];
    }
    std::set<double> border[2];
    for (size_t i = 0; i < after.faces.size(); ++i)
        for (const Corner& c : after.faces[i])
            if (c.p.x == 8) border[after.object[i]].insert(c.p.y);
    EXPECT_LT(border[0].size(), 9u);
    EXPECT_EQ(border[0], border[1]);
    // Each vertex of the strip has the joints and weights of one vertex as read.
    const testutil::LoadedGltf before = testutil::load_gltf(strip),
                               result = testutil::load_gltf(dir / "75-strip.gltf");
    EXPECT_LT(result.values(result.json["meshes"][0]["primitives"][0]["indices"].get<int>()).size(),
              3u * 32);
    for (const char* name : {"JOINTS_0", "WEIGHTS_0"}) {
        auto rows = [&](const testutil::LoadedGltf& g) {
            const std::vector<double> v =
                g.values(g.json["meshes"][0]["primitives"][0]["attributes"][name].get<int>());
            std::set<std::vector<double>> out;
            for (size_t i = 0; i < v.size(); i += 4) out.insert({&v[i], &v[i] + 4});
            return out;
        };
        const auto read = rows(before), kept = rows(result);
        EXPECT_TRUE(std::includes(read.begin(), read.end(), kept.begin(), kept.end())) << name;
        EXPECT_GT(kept.size(), 1u) << name;
    }
    // The bump's offsets follow its vertices: interpolated where they moved, within what was
    // read, the middle still lifted.
    const std::vector<double> deltas =
        result.values(result.json["meshes"][1]["primitives"][0]["targets"][0]["POSITION"]);
    double highest = 0;
    for (size_t i = 0; i < deltas.size(); i += 3) {
        EXPECT_EQ(deltas[i], 0.0);
        EXPECT_GE(deltas[i + 2], -1e-6);
        EXPECT_LE(deltas[i + 2], 1 + 1e-6);
        highest = std::max(highest, deltas[i + 2]);
    }
    EXPECT_GT(highest, 0.5);
}

TEST(AttributeSimplify, EveryNumberOfThreadsWritesTheSameBytes) {
    const fs::path dir = testutil::gltf_written_dir("AttributeThreads");
    GltfBuilder b;
    testutil::add_uv_sphere(b, 24, 48);
    const fs::path in = b.write(dir / "in", "sphere.glb", GltfForm::Binary);
    std::string first;
    for (const char* jobs : {"1", "2", "4"}) {
        const fs::path out = dir / (std::string("sphere-") + jobs + ".glb");
        ASSERT_EQ(testutil::run_trivane({"--batch", "--goal", "90%", "--jobs", jobs, "--output",
                                         out.string(), in.string()})
                      .status,
                  0);
        std::ifstream f(out, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
        if (first.empty())
            first = bytes;
        else
            EXPECT_EQ(bytes, first) << jobs;
    }
}

}  // namespace
}  // namespace trivane
