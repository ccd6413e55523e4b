// Trivane against the peers on textured assets: each simplifies the same files to 50%, 10% and
// 1% of their triangles, as its command line does, and every result is measured against its
// input as --report measures (geometric Hausdorff and RMS distances, texture coordinate and
// normal deviations), with the triangles it reached and the time its process took.
//
// Cases: the shared glTF models (models/gltf/NAME/NAME.gltf), and textured OBJs made from
// them and from bunny-69k here, at the start of the run (see make_inputs()).
//
// Contenders: the rows of contenders(). Each run is a process of its own, as a user starts it:
// Trivane (`--keep P%`, the result in the input's format), meshoptimizer's gltfpack (Debian's,
// `-si R -noq`) and glTF-Transform's `simplify` (the npm package pinned in
// bench/gltf-transform/package.json, on the newest meshoptimizer; `--ratio R --error 1`, so
// that only the count stops it). glTF-Transform reads glTF only: an OBJ reaches it as the GLB
// that gltfpack makes of it without simplifying. One more row runs Trivane to the triangle
// count that gltfpack reached, for a comparison at the same count where gltfpack stops short.
//
// Measured here, on each input and result as Trivane reads it: every object of the file in
// world space (a glTF document's node transforms applied to positions and normals), one
// surface for the whole file, texture coordinates with v pointing down as glTF has them (OBJ
// has them up). Figures relative to the diagonal of the input's box are in thousandths of it.
//
//   build-tests/bench/textured_bench --textured_markdown=textured.md
//   build-tests/bench/textured_bench --benchmark_filter='Textured/WaterBottle/'
// --textured_inputs=DIR keeps the OBJs it makes in DIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "error_report.h"
#include "gltf_document.h"
#include "mesh_formats.h"
#include "surface_distance.h"
#include "tasks.h"

extern char** environ;

namespace trivane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TaskPool& pool() {
    static TaskPool p(TaskPool::hardware_threads());
    return p;
}

// Where the OBJs made at the start go, and stay (--textured_inputs=DIR); empty: the work folder,
// removed at the end.
std::string inputs_dir;

fs::path work_dir() {
    static const fs::path dir = [] {
        const fs::path d =
            fs::temp_directory_path() / ("trivane_textured_" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// ---- Processes

// Runs `args` with its output in `log`; the seconds it took, or a negative number with the
// reason in `error` when it did not end well.
double run_process(const std::vector<std::string>& args, const fs::path& log, std::string& error) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::fflush(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
        error = "cannot start " + args[0] + ": " + std::strerror(e);
        return -1.0;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        error = "lost the process of " + args[0];
        return -1.0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        error = args[0] + " ended with status " + std::to_string(WEXITSTATUS(status)) + ": " +
                text.substr(0, 300);
        return -1.0;
    }
    return seconds;
}

// ---- Surfaces: a whole file in world space, as one surface

using Matrix = std::array<double, 16>;  // column-major, as glTF stores it

Matrix identity() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix m{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k) m[4 * c + r] += a[4 * k + r] * b[4 * c + k];
    return m;
}

Matrix local_matrix(const tinygltf::Node& node) {
    if (node.matrix.size() == 16) {
        Matrix m;
        std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
        return m;
    }
    Matrix m = identity();
    if (node.scale.size() == 3)
        for (int i = 0; i < 3; ++i)
            for (int r = 0; r < 3; ++r) m[4 * i + r] *= node.scale[i];
    if (node.rotation.size() == 4) {
        const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
                     w = node.rotation[3];
        const Matrix r = {1 - 2 * (y * y + z * z),
                          2 * (x * y + z * w),
                          2 * (x * z - y * w),
                          0,
                          2 * (x * y - z * w),
                          1 - 2 * (x * x + z * z),
                          2 * (y * z + x * w),
                          0,
                          2 * (x * z + y * w),
                          2 * (y * z - x * w),
                          1 - 2 * (x * x + y * y),
                          0,
                          0,
                          0,
                          0,
                          1};
        m = multiply(r, m);
    }
    if (node.translation.size() == 3)
        for (int r = 0; r < 3; ++r) m[12 + r] = node.translation[r];
    return m;
}

// The world matrices of every mesh instance of the document's scene, by mesh.
std::map<int, std::vector<Matrix>> mesh_instances(const tinygltf::Model& model) {
    std::map<int, std::vector<Matrix>> out;
    auto visit = [&](auto&& self, int node, const Matrix& parent, int depth) -> void {
        if (node < 0 || static_cast<size_t>(node) >= model.nodes.size() || depth > 64) return;
        const tinygltf::Node& n = model.nodes[static_cast<size_t>(node)];
        const Matrix world = multiply(parent, local_matrix(n));
        if (n.mesh >= 0) out[n.mesh].push_back(world);
        for (int child : n.children) self(self, child, world, depth + 1);
    };
    const int scene = model.defaultScene >= 0 ? model.defaultScene : 0;
    if (static_cast<size_t>(scene) < model.scenes.size())
        for (int root : model.scenes[static_cast<size_t>(scene)].nodes)
            visit(visit, root, identity(), 0);
    return out;
}

// The normal matrix: the inverse transpose of the upper 3 x 3, up to a positive factor
// (directions are compared by angle alone), here the cofactors times the determinant's sign.
std::array<double, 9> normal_matrix(const Matrix& m) {
    auto a = [&](int r, int c) { return m[4 * c + r]; };
    std::array<double, 9> n;  // row-major
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            n[3 * r + c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
        }
    const double det = a(0, 0) * n[0] + a(0, 1) * n[1] + a(0, 2) * n[2];
    if (det < 0)
        for (double& v : n) v = -v;
    return n;
}

// Appends `part` moved by `m` to `whole`, keeping the attributes that both have.
void append(SurfaceMesh& whole, SurfaceMesh part, const Matrix& m, bool flip_v, bool first) {
    const std::array<double, 9> nm = normal_matrix(m);
    for (size_t v = 0; v < part.vertex_count(); ++v) {
        float* p = &part.positions[3 * v];
        const double x = p[0], y = p[1], z = p[2];
        for (int r = 0; r < 3; ++r)
            p[r] = static_cast<float>(m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r]);
    }
    for (SurfaceAttribute& a : part.attributes) {
        const AttributeKind kind = attribute_key_kind(a.key);
        for (size_t r = 0; r < a.rows(); ++r) {
            float* v = &a.values[r * a.components];
            if (kind == AttributeKind::Normal && a.components >= 3) {
                const double x = v[0], y = v[1], z = v[2];
                for (int i = 0; i < 3; ++i)
                    v[i] =
                        static_cast<float>(nm[3 * i] * x + nm[3 * i + 1] * y + nm[3 * i + 2] * z);
            } else if (kind == AttributeKind::TexCoord && flip_v && a.components >= 2) {
                v[1] = 1.0f - v[1];
            }
        }
    }
    const auto vertex_base = static_cast<uint32_t>(whole.vertex_count());
    const auto row_base =
        static_cast<uint32_t>(whole.attributes.empty() ? 0 : whole.attributes.front().rows());
    whole.positions.insert(whole.positions.end(), part.positions.begin(), part.positions.end());
    for (uint32_t i : part.triangles) whole.triangles.push_back(vertex_base + i);
    if (first) {
        whole.attributes = std::move(part.attributes);
        whole.corner_rows = std::move(part.corner_rows);
        return;
    }
    // Of the attributes so far, those this part has too, with its rows after theirs.
    std::vector<SurfaceAttribute> kept;
    for (SurfaceAttribute& a : whole.attributes) {
        const auto b = std::find_if(part.attributes.begin(), part.attributes.end(),
                                    [&](const SurfaceAttribute& x) { return x.key == a.key; });
        if (b == part.attributes.end() || b->components != a.components) continue;
        a.values.insert(a.values.end(), b->values.begin(), b->values.end());
        kept.push_back(std::move(a));
    }
    whole.attributes = std::move(kept);
    if (whole.attributes.empty()) {
        whole.corner_rows.clear();
    } else {
        for (uint32_t r : part.corner_rows) whole.corner_rows.push_back(row_base + r);
    }
}

// The file at `path` as Trivane reads it, as one surface in world space.
bool load_surface(const std::string& path, SurfaceMesh& out, std::string& error) {
    Scene scene;
    std::vector<std::string> notes;
    if (!read_mesh_file(path, scene, &notes, &error, &pool())) return false;
    const MeshFormat format = detect_file_format(path);
    const bool gltf = format == MeshFormat::Gltf || format == MeshFormat::Glb;
    const auto* doc = dynamic_cast<const formats::GltfDocument*>(scene.document.get());
    const std::map<int, std::vector<Matrix>> instances =
        doc != nullptr ? mesh_instances(doc->model) : std::map<int, std::vector<Matrix>>();
    out = SurfaceMesh();
    bool first = true;
    for (uint32_t i = 0; i < scene.object_count; ++i) {
        const ObjectAttributes* attributes =
            i < scene.attributes.size() && !scene.attributes[i].empty() ? &scene.attributes[i]
                                                                        : nullptr;
        const SurfaceMesh part = surface_of(scene.models[i], &pool(), attributes);
        if (part.triangles.empty()) continue;
        std::vector<Matrix> at = {identity()};
        if (doc != nullptr && i < doc->objects.size()) {
            const auto it = instances.find(doc->objects[i].mesh);
            at = it != instances.end() ? it->second : std::vector<Matrix>();
        }
        for (const Matrix& m : at) {
            append(out, part, m, !gltf, first);
            first = false;
        }
    }
    return true;
}

// ---- Inputs

struct Input {
    std::string name;  // the benchmark name's part
    std::string path;
    std::string as_glb;  // the same as a GLB, for glTF-Transform; empty where it is the input
    SurfaceMesh surface;
    int64_t faces = 0;
};

std::vector<Input>& inputs() {
    static std::vector<Input> list;
    return list;
}

// A 2 x 2 PNG: the OBJs' material has a texture, without which gltfpack drops the texture
// coordinates as unused.
const std::vector<uint8_t> kTinyPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
    0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x12, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xc0, 0x00, 0xc2, 0x0c, 0xff, 0x81, 0x00, 0x00, 0x1f, 0xee, 0x05, 0xfb, 0x0b,
    0xd9, 0x68, 0x8b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// An OBJ of positions, texture coordinates (rows of `uv`, v up) and normals (rows of
// `normal`), corner k of triangle t taking row rows[3 t + k] of both, with a textured
// material beside it.
bool write_textured_obj(const fs::path& path, const std::vector<float>& positions,
                        const std::vector<uint32_t>& triangles, const std::vector<uint32_t>& rows,
                        const std::vector<float>& uv, const std::vector<float>& normal) {
    const std::string stem = path.stem().string();
    {
        std::ofstream png(path.parent_path() / "texture.png", std::ios::binary);
        png.write(reinterpret_cast<const char*>(kTinyPng.data()),
                  static_cast<std::streamsize>(kTinyPng.size()));
        std::ofstream mtl(path.parent_path() / (stem + ".mtl"));
        mtl << "newmtl textured\nKd 1 1 1\nmap_Kd texture.png\n";
    }
    std::ofstream out(path);
    out << "mtllib " << stem << ".mtl\n";
    char line[160];
    for (size_t v = 0; 3 * v < positions.size(); ++v) {
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", positions[3 * v],
                      positions[3 * v + 1], positions[3 * v + 2]);
        out << line;
    }
    for (size_t r = 0; 2 * r < uv.size(); ++r) {
        std::snprintf(line, sizeof line, "vt %.9g %.9g\n", uv[2 * r], uv[2 * r + 1]);
        out << line;
    }
    for (size_t r = 0; 3 * r < normal.size(); ++r) {
        std::snprintf(line, sizeof line, "vn %.9g %.9g %.9g\n", normal[3 * r], normal[3 * r + 1],
                      normal[3 * r + 2]);
        out << line;
    }
    out << "usemtl textured\n";
    for (size_t t = 0; 3 * t < triangles.size(); ++t) {
        out << "f";
        for (int k = 0; k < 3; ++k)
            out << ' ' << triangles[3 * t + k] + 1 << '/' << rows[3 * t + k] + 1 << '/'
                << rows[3 * t + k] + 1;
        out << '\n';
    }
    out.close();
    return !out.fail();
}

// The first object of a glTF model as a textured OBJ (as the object's mesh holds it, without
// the node transforms).
bool obj_from_gltf(const std::string& gltf, const fs::path& obj, std::string& error) {
    Scene scene;
    std::vector<std::string> notes;
    if (!read_mesh_file(gltf, scene, &notes, &error, &pool())) return false;
    if (scene.object_count == 0 || scene.attributes.empty()) {
        error = gltf + ": no object with attributes";
        return false;
    }
    SurfaceMesh s = surface_of(scene.models[0], &pool(), &scene.attributes[0]);
    const SurfaceAttribute* uv = nullptr;
    const SurfaceAttribute* normal = nullptr;
    for (const SurfaceAttribute& a : s.attributes) {
        if (a.key == attribute_key(AttributeKind::TexCoord, 0)) uv = &a;
        if (a.key == attribute_key(AttributeKind::Normal, 0)) normal = &a;
    }
    if (uv == nullptr || normal == nullptr) {
        error = gltf + ": no texture coordinates or normals";
        return false;
    }
    std::vector<float> up = uv->values;
    for (size_t r = 1; r < up.size(); r += 2) up[r] = 1.0f - up[r];
    return write_textured_obj(obj, s.positions, s.triangles, s.corner_rows, up, normal->values);
}

// bunny-69k with the texture coordinates of a spherical projection about its box's centre,
// v along its height: a seam where u wraps from 1 to 0 (the faces across it get corners of
// their own, u + 1), and the normals of its vertices.
bool bunny_with_uv(const fs::path& obj, std::string& error) {
    Scene scene;
    std::vector<std::string> notes;
    if (!read_mesh_file(model_path("bunny-69k.fhv"), scene, &notes, &error, &pool())) return false;
    const SurfaceMesh s = surface_of(scene.models[0], &pool());
    double low[3] = {INFINITY, INFINITY, INFINITY}, high[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t v = 0; v < s.vertex_count(); ++v)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], double{s.positions[3 * v + k]});
            high[k] = std::max(high[k], double{s.positions[3 * v + k]});
        }
    std::vector<double> sum(s.positions.size(), 0.0);
    for (size_t t = 0; t < s.triangle_count(); ++t) {
        const float* p[3];
        for (int k = 0; k < 3; ++k) p[k] = &s.positions[3 * size_t{s.triangles[3 * t + k]}];
        const double e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i) sum[3 * size_t{s.triangles[3 * t + k]} + i] += n[i];
    }
    std::vector<float> uv, normal;
    std::vector<uint32_t> rows(s.triangles.size());
    std::map<std::pair<uint32_t, bool>, uint32_t> row_of;  // (vertex, across the seam)
    for (size_t t = 0; t < s.triangle_count(); ++t) {
        double u[3], v[3];
        for (int k = 0; k < 3; ++k) {
            const float* p = &s.positions[3 * size_t{s.triangles[3 * t + k]}];
            const double x = p[0] - 0.5 * (low[0] + high[0]), z = p[2] - 0.5 * (low[2] + high[2]);
            u[k] = 0.5 + std::atan2(z, x) / (2 * M_PI);
            v[k] = (p[1] - low[1]) / (high[1] - low[1]);
        }
        const bool across = std::max({u[0], u[1], u[2]}) - std::min({u[0], u[1], u[2]}) > 0.5;
        for (int k = 0; k < 3; ++k) {
            const uint32_t vertex = s.triangles[3 * t + k];
            const bool shifted = across && u[k] < 0.5;
            const auto [it, added] =
                row_of.try_emplace({vertex, shifted}, static_cast<uint32_t>(uv.size() / 2));
            if (added) {
                uv.insert(uv.end(), {static_cast<float>(u[k] + (shifted ? 1.0 : 0.0)),
                                     static_cast<float>(v[k])});
                const double* n = &sum[3 * size_t{vertex}];
                const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (int i = 0; i < 3; ++i)
                    normal.push_back(static_cast<float>(len > 0 ? n[i] / len : 0.0));
            }
            rows[3 * t + k] = it->second;
        }
    }
    return write_textured_obj(obj, s.positions, s.triangles, rows, uv, normal);
}

void make_inputs() {
    static bool made = false;
    if (made) return;
    made = true;
    const std::string gltf_dir = model_path("gltf");
    std::string error;
    auto add = [&](const std::string& name, const std::string& path, const std::string& as_glb) {
        Input in{name, path, as_glb, {}, 0};
        if (!load_surface(path, in.surface, error)) {
            std::fprintf(stderr, "textured_bench: %s: %s\n", path.c_str(), error.c_str());
            return;
        }
        in.faces = static_cast<int64_t>(in.surface.triangle_count());
        inputs().push_back(std::move(in));
    };
    for (const char* name : {"Avocado", "BoxTextured", "WaterBottle"}) {
        const std::string path = gltf_dir + "/" + name + "/" + name + ".gltf";
        if (fs::exists(path)) add(name, path, "");
    }
    // The OBJs, each in a folder of its own with its material and texture.
    auto add_obj = [&](const std::string& name, auto&& make) {
        const fs::path dir = (inputs_dir.empty() ? work_dir() : fs::path(inputs_dir)) / name;
        fs::create_directories(dir);
        const fs::path obj = dir / (name + ".obj");
        if (!make(obj)) {
            std::fprintf(stderr, "textured_bench: %s: %s\n", obj.c_str(), error.c_str());
            return;
        }
        std::string glb;
#ifdef TRIVANE_GLTFPACK
        glb = (dir / (name + ".glb")).string();
        if (run_process({TRIVANE_GLTFPACK, "-i", obj.string(), "-o", glb, "-noq"}, dir / "log",
                        error) < 0)
            glb.clear();
#endif
        add(name + ".obj", obj.string(), glb);
    };
    for (const char* name : {"Avocado", "WaterBottle"}) {
        const std::string gltf = gltf_dir + "/" + name + "/" + name + ".gltf";
        if (fs::exists(gltf))
            add_obj(name, [&](const fs::path& obj) { return obj_from_gltf(gltf, obj, error); });
    }
    if (model_available("bunny-69k.fhv"))
        add_obj("bunny-uv", [&](const fs::path& obj) { return bunny_with_uv(obj, error); });
}

const Input* find_input(const std::string& name) {
    for (const Input& in : inputs())
        if (in.name == name) return &in;
    return nullptr;
}

// ---- Contenders

#ifdef TRIVANE_GLTF_TRANSFORM_DIR
// glTF-Transform's command line, installed by the target textured_bench_npm; its rows are left
// out while it is not, so that a run without it is a clean run of the others.
const std::string kGltfTransformCli =
    std::string(TRIVANE_GLTF_TRANSFORM_DIR) + "/node_modules/@gltf-transform/cli/bin/cli.js";

bool gltf_transform_installed() {
    return fs::exists(kGltfTransformCli);
}
#endif

enum class Runner { Trivane, TrivaneAtGltfpackCount, Gltfpack, GltfTransform };

struct Contender {
    std::string id;
    std::string label;
    Runner runner;
    // Trivane's settings besides the goal (a new method is one more row with its option).
    std::vector<std::string> options;
};

// In the order they run in each case: gltfpack before the row that takes its count.
const std::vector<Contender>& contenders() {
    static const std::vector<Contender> rows = [] {
        std::vector<Contender> r;
#ifdef TRIVANE_GLTFPACK
        r.push_back({"gltfpack", "gltfpack 0.18 `-si R -noq`", Runner::Gltfpack, {}});
#endif
        r.push_back({"trivane", "Trivane default", Runner::Trivane, {}});
#ifdef TRIVANE_GLTFPACK
        r.push_back({"trivane-at-gltfpack",
                     "Trivane default, to gltfpack's count",
                     Runner::TrivaneAtGltfpackCount,
                     {}});
#endif
#ifdef TRIVANE_GLTF_TRANSFORM_DIR
        if (gltf_transform_installed())
            r.push_back({"gltf-transform",
                         "glTF-Transform " + std::string(TRIVANE_GLTF_TRANSFORM_VERSION) +
                             " (meshoptimizer " + TRIVANE_GLTF_TRANSFORM_MESHOPT +
                             ") `simplify --ratio R --error 1`",
                         Runner::GltfTransform,
                         {}});
#endif
        return r;
    }();
    return rows;
}

const Contender* find_contender(const std::string& id) {
    return find_row(contenders(), id);
}

// ---- Cases

struct Level {
    const char* name;
    double ratio;  // of the triangles to keep
};
constexpr Level kLevels[] = {{"50%", 0.5}, {"10%", 0.1}, {"1%", 0.01}};

struct Outcome {
    bool ran = false;
    SurfaceDistance distance;
    int64_t faces_in = 0, target = 0, faces = 0;
    double seconds = 0.0;  // median of the runs
};

// By input, level and contender.
std::map<std::string, std::map<int, std::map<std::string, Outcome>>> outcomes;

// Runs of each case, the median of whose times is kept.
constexpr int kRuns = 3;

std::string ratio_text(double r) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", r);
    return b;
}

bool run_case(const Contender& c, const Input& in, int level, Outcome& o, std::string& error) {
    const double ratio = kLevels[level].ratio;
    const fs::path dir = work_dir() / "result";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path log = work_dir() / "log";
    std::vector<std::string> args;
    fs::path output;
    switch (c.runner) {
        case Runner::Trivane:
        case Runner::TrivaneAtGltfpackCount: {
            output = dir / fs::path(in.path).filename();
            std::string keep = ratio_text(100.0 * ratio) + "%";
            if (c.runner == Runner::TrivaneAtGltfpackCount) {
                const auto& by_id = outcomes[in.name][level];
                const auto it = by_id.find("gltfpack");
                if (it == by_id.end() || !it->second.ran) {
                    error = "gltfpack did not run on this case";
                    return false;
                }
                keep = std::to_string(it->second.faces);
            }
            args = {TRIVANE_EXE, "--batch", "--keep", keep, "--output", output.string()};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(in.path);
            break;
        }
        case Runner::Gltfpack:
#ifdef TRIVANE_GLTFPACK
            output = dir / "result.glb";
            args = {TRIVANE_GLTFPACK, "-i",  in.path,           "-o",
                    output.string(),  "-si", ratio_text(ratio), "-noq"};
#endif
            break;
        case Runner::GltfTransform:
#ifdef TRIVANE_GLTF_TRANSFORM_DIR
        {
            if (in.path.ends_with(".obj") && in.as_glb.empty()) {
                error = "no GLB of this OBJ (gltfpack makes it)";
                return false;
            }
            output = dir / "result.glb";
            args = {TRIVANE_NODE,
                    kGltfTransformCli,
                    "simplify",
                    in.as_glb.empty() ? in.path : in.as_glb,
                    output.string(),
                    "--ratio",
                    ratio_text(ratio),
                    "--error",
                    "1"};
        }
#endif
        break;
    }
    if (args.empty()) {
        error = "not built with this contender";
        return false;
    }
    std::vector<double> times;
    for (int run = 0; run < kRuns; ++run) {
        const double s = run_process(args, log, error);
        if (s < 0) return false;
        times.push_back(s);
    }
    std::sort(times.begin(), times.end());
    SurfaceMesh result;
    if (!load_surface(output.string(), result, error)) return false;
    o.ran = true;
    o.seconds = times[times.size() / 2];
    o.faces_in = in.faces;
    o.target = static_cast<int64_t>(std::floor(ratio * static_cast<double>(in.faces)));
    o.faces = static_cast<int64_t>(result.triangle_count());
    o.distance = measure_surface_distances({in.surface}, {result}, &pool()).pairs[0];
    return true;
}

const AttributeDeviation* attribute(const Outcome& o, AttributeKind kind) {
    for (const AttributeDeviation& a : o.distance.attributes)
        if (a.key == attribute_key(kind, 0)) return &a;
    return nullptr;
}

void BM_Textured(benchmark::State& state, std::string input, int level, std::string id) {
    make_inputs();
    const Input* in = find_input(input);
    const Contender* c = find_contender(id);
    for (auto _ : state) {
        Outcome o;
        std::string error;
        if (in == nullptr || !run_case(*c, *in, level, o, error)) {
            state.SkipWithError(in == nullptr ? "input not made" : error.c_str());
            return;
        }
        state.SetIterationTime(std::max(o.seconds, 1e-9));
        state.counters["faces"] = static_cast<double>(o.faces);
        state.counters["target"] = static_cast<double>(o.target);
        if (o.distance.measured) {
            state.counters["hausdorff_permille"] = 1000.0 * o.distance.hausdorff_relative();
            state.counters["rms_permille"] = 1000.0 * o.distance.rms_relative();
        }
        for (const auto& [kind, name] : {std::pair{AttributeKind::TexCoord, "uv"},
                                         std::pair{AttributeKind::Normal, "normal"}}) {
            const AttributeDeviation* a = attribute(o, kind);
            if (a != nullptr && a->state == AttributeState::Measured) {
                state.counters[std::string(name) + "_rms"] = a->rms;
                state.counters[std::string(name) + "_max"] = a->max;
            }
        }
        outcomes[input][level][id] = o;
    }
}

// ---- Tables

// More faces than this over the target: the run stopped short of it (the 10%).
bool stopped_short(const Outcome& o) {
    return static_cast<double>(o.faces) > 1.1 * static_cast<double>(o.target) + 1.0;
}

std::string deviation_cell(const Outcome& o, AttributeKind kind, int digits) {
    const AttributeDeviation* a = attribute(o, kind);
    if (!o.distance.measured) return "n/m";
    if (a == nullptr) return "–";
    if (a->state == AttributeState::Missing) return "lost";
    if (a->state != AttributeState::Measured) return "n/m";
    return fixed(a->rms, digits) + " / " + fixed(a->max, digits);
}

std::string tables() {
    std::ostringstream s;
    const std::vector<Contender>& cs = contenders();
    s << "The columns:";
    for (const Contender& c : cs) s << (&c == &cs[0] ? " " : "; ") << c.id << ": " << c.label;
    s << ".\n";
    using Cell = std::string (*)(const Outcome&);
    auto table = [&](const std::string& title, Cell cell) {
        s << "\n" << title << "\n\n| model | level | faces | target |";
        for (const Contender& c : cs) s << " " << c.id << " |";
        s << "\n|---|---|---:|---:|";
        for (size_t i = 0; i < cs.size(); ++i) s << "---:|";
        s << "\n";
        for (const auto& [input, levels] : outcomes) {
            for (const auto& [level, by_id] : levels) {
                int64_t faces = 0, target = 0;
                for (const auto& [id, o] : by_id)
                    if (o.ran) faces = o.faces_in, target = o.target;
                s << "| " << input << " | " << kLevels[level].name << " | " << faces << " | "
                  << target << " |";
                for (const Contender& c : cs) {
                    const auto it = by_id.find(c.id);
                    s << " " << (it == by_id.end() || !it->second.ran ? "–" : cell(it->second))
                      << " |";
                }
                s << "\n";
            }
        }
    };
    table("Triangles reached (in bold where the run stopped more than 10% short of the target):",
          [](const Outcome& o) {
              const std::string t = std::to_string(o.faces);
              return stopped_short(o) ? "**" + t + "**" : t;
          });
    table("Hausdorff / RMS distance, thousandths of the input's diagonal:", [](const Outcome& o) {
        return o.distance.measured ? fixed(1000.0 * o.distance.hausdorff_relative(), 2) + " / " +
                                         fixed(1000.0 * o.distance.rms_relative(), 3)
                                   : std::string("n/m");
    });
    table("Texture coordinates, RMS / max deviation in UV units (`lost`: the result has none):",
          [](const Outcome& o) { return deviation_cell(o, AttributeKind::TexCoord, 4); });
    table("Normals, RMS / max deviation in degrees:",
          [](const Outcome& o) { return deviation_cell(o, AttributeKind::Normal, 1); });
    table("Seconds, the whole process (reading and writing the images included), median of " +
              std::to_string(kRuns) + " runs:",
          [](const Outcome& o) { return fixed(o.seconds, 3); });
    return s.str();
}

void register_cases() {
    // The inputs are made before the runs, so that their names are known.
    make_inputs();
    for (const Input& in : inputs()) {
        for (int level = 0; level < static_cast<int>(std::size(kLevels)); ++level) {
            for (const Contender& c : contenders()) {
                const std::string name =
                    "Textured/" + in.name + "/" + kLevels[level].name + "/" + c.id;
                benchmark::RegisterBenchmark(name.c_str(), BM_Textured, in.name, level, c.id)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
            }
        }
    }
}

}  // namespace
}  // namespace trivane::bench

int main(int argc, char** argv) {
    using namespace trivane::bench;
    std::string markdown;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const char* flag = "--textured_markdown=";
        const char* keep = "--textured_inputs=";
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            markdown = argv[i] + std::strlen(flag);
        else if (std::strncmp(argv[i], keep, std::strlen(keep)) == 0)
            inputs_dir = argv[i] + std::strlen(keep);
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
#ifndef TRIVANE_GLTFPACK
    std::fprintf(stderr, "textured_bench: built without gltfpack: its rows are left out\n");
#endif
#ifndef TRIVANE_GLTF_TRANSFORM_DIR
    std::fprintf(stderr,
                 "textured_bench: built without node and npm: glTF-Transform is left out\n");
#else
    if (!gltf_transform_installed())
        std::fprintf(stderr,
                     "textured_bench: glTF-Transform is not installed (build the target "
                     "textured_bench_npm): its rows are left out\n");
#endif
    register_cases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(work_dir(), ec);
    if (outcomes.empty()) return 0;
    const std::string text = tables();
    std::printf("\n%s", text.c_str());
    if (!markdown.empty()) {
        std::ofstream out(markdown);
        out << text;
        if (!out) {
            std::fprintf(stderr, "textured_bench: cannot write %s\n", markdown.c_str());
            return 1;
        }
    }
    return 0;
}
