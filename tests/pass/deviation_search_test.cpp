// The search of --max-deviation: a recorded sequence brings a surface, and the object itself,
// to exactly where the engine was at any prefix; and where the search measures next.
#include "deviation_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "cleaning.h"
#include "engine.h"
#include "error_report.h"
#include "faithful.h"
#include "invariants.h"
#include "mesh_formats.h"
#include "tasks.h"
#include "test_meshes.h"

namespace trivane {
namespace {

// A bumpy grid that the cleaning changes: a face without area and a vertex no face uses go,
// so the cleaned model has dead slots among its vertices and faces.
void cleaned_grid(Model& m) {
    testmesh::grid(m, 14, 12, 0.6);
    const VertexId a = m.add_vertex({20, 0, 0}, 0, 0);
    const VertexId b = m.add_vertex({21, 0, 0}, 0, 0);
    const VertexId c = m.add_vertex({22, 0, 0}, 0, 0);
    m.add_face(a, b, c, 0, 0);
    m.add_vertex({30, 30, 30}, 0, 0);
    testmesh::finish(m);
    clean_model(m);
}

void expect_same(const SurfaceMesh& a, const SurfaceMesh& b, size_t prefix) {
    EXPECT_EQ(a.positions, b.positions) << "after " << prefix << " contractions";
    EXPECT_EQ(a.triangles, b.triangles) << "after " << prefix << " contractions";
}

TEST(DeviationSearch, ARecordedSequenceGivesTheEnginesSurfaceAtEveryPrefix) {
    for (const bool quality : {false, true}) {
        SCOPED_TRACE(quality ? "with the quality penalty" : "plain");
        Model object;
        cleaned_grid(object);
        ASSERT_LT(object.valid_face_count, object.face_slots());

        Model copy;
        copy_for_search(object, copy, nullptr);
        EngineSettings settings;
        settings.preserve_mesh_quality = quality;
        Engine engine(settings);
        std::vector<Contraction> log;
        engine.record_contractions(&log);
        engine.prepare_simplification(copy, 0.0);
        std::map<size_t, SurfaceMesh> seen = {{0, surface_of(copy)}};
        while (copy.valid_face_count > 6 && engine.contract_cheapest_pair(copy)) {
            if (log.size() % 37 == 1) seen[log.size()] = surface_of(copy);
        }
        seen[log.size()] = surface_of(copy);
        ASSERT_GT(log.size(), 100u);

        const PrefixSurfaces prefixes(object);
        for (const auto& [prefix, surface] : seen)
            expect_same(prefixes.at(log, prefix), surface, prefix);

        // The object itself, taken through a prefix as the engine takes it, holds that surface
        // and a sound mesh.
        const size_t middle = seen.upper_bound(log.size() / 2)->first;
        contract_like_engine(object, log, middle);
        EXPECT_EQ(first_breach(object), "");
        expect_same(surface_of(object), seen[middle], middle);
        EXPECT_EQ(object.valid_face_count, static_cast<int32_t>(seen[middle].triangle_count()));
    }
}

// The faithful method's record, replayed, gives the mesh the method left, to the bit, wherever
// the run ended: at its goal, or where the record's observer stopped it after a round. On a
// bumpy grid with borders and, when they are there, shared models with non-manifold edges and
// fans (whose copies the method contracts into), on one thread and several.
TEST(DeviationSearch, TheFaithfulRecordGivesTheMethodsResultAfterEveryRound) {
    std::vector<FaithfulMesh> meshes;
    // A model cleaned as the pass cleans it, as the method is given it.
    auto add_cleaned = [&](Model& m) {
        clean_model(m);
        FaithfulMesh f;
        for (VertexId v = 0; v < m.vertex_slots(); ++v) f.positions.push_back(m.position(v));
        for (FaceId k = 0; k < m.face_slots(); ++k)
            if (m.face_alive(k))
                for (int j = 0; j < 3; ++j) f.corners.push_back(m.corner(k, j));
        meshes.push_back(std::move(f));
    };
    Model grid;
    testmesh::grid(grid, 30, 24, 0.6);
    testmesh::finish(grid);
    add_cleaned(grid);
    for (const char* name : {"f18.fhv", "fandisk.fhv"}) {
        const auto path = std::filesystem::path(TRIVANE_SHARED_DIR) / "models" / name;
        Scene scene;
        std::string error;
        if (std::filesystem::exists(path) && read_mesh_file(path.string(), scene, nullptr, &error))
            add_cleaned(scene.models[0]);
    }
    TaskPool pool(4);
    for (size_t n = 0; n < meshes.size(); ++n) {
        const int64_t faces = static_cast<int64_t>(meshes[n].corners.size() / 3);
        for (const int stop_after : {0, 3}) {
            for (TaskPool* p : {static_cast<TaskPool*>(nullptr), &pool}) {
                SCOPED_TRACE("mesh " + std::to_string(n) + ", stopped after round " +
                             std::to_string(stop_after) + (p ? ", 4 threads" : ", 1 thread"));
                FaithfulMesh run = meshes[n];
                FaithfulRecord record;
                int rounds = 0;
                int64_t left = faces;
                if (stop_after > 0)
                    record.after_round = [&](int64_t faces_left) {
                        left = faces_left;
                        return ++rounds < stop_after;
                    };
                FaithfulSettings settings;
                settings.target_faces = faces / 20;
                settings.record = &record;
                const FaithfulResult result = simplify_faithful(run, settings, p);
                ASSERT_FALSE(record.contractions.empty());
                const PrefixSurfaces prefixes(meshes[n].positions, meshes[n].corners);
                std::vector<Vec3> positions;
                std::vector<int32_t> corners;
                prefixes.apply(record.contractions, record.contractions.size(), positions, corners);
                ASSERT_EQ(positions.size(), run.positions.size());
                ASSERT_EQ(corners.size(), run.corners.size());
                size_t moved_apart = 0, faces_apart = 0;
                for (size_t v = 0; v < positions.size(); ++v)
                    moved_apart += positions[v] == run.positions[v] ? 0 : 1;
                for (size_t c = 0; c < corners.size(); ++c)
                    faces_apart += corners[c] != run.corners[c];
                EXPECT_EQ(moved_apart, 0u) << "vertices placed elsewhere";
                EXPECT_EQ(faces_apart, 0u) << "corners that differ";
                int64_t removed = 0;
                for (const FaithfulContraction& c : record.contractions) removed += c.removed;
                EXPECT_EQ(faces - removed, result.faces);
                if (stop_after > 0) {
                    EXPECT_EQ(rounds, stop_after);
                    EXPECT_EQ(left, result.faces);
                }
            }
        }
    }
}

TEST(DeviationSearch, TheNextPrefixStaysInsideTheBracketUntilItCloses) {
    // 1000 contractions, each removing two faces from 2000.
    SequenceScale seq;
    for (int c = 0; c <= 1000; ++c) {
        seq.faces_after.push_back(2000 - 2 * c);
        seq.scale_after.push_back(0.001 * c);
    }
    seq.bound = 0.5;
    auto probe = [&](size_t prefix, double hausdorff, bool stopped = false) {
        Probe p{prefix, seq.faces_after[prefix], {}};
        p.distance.measured = true;
        p.distance.hausdorff = hausdorff;
        p.distance.diagonal = 10.0;
        p.distance.stopped_past_bound = stopped;
        return p;
    };
    struct Case {
        Probe lo, hi;
        bool bisect;
        size_t from, to;  // the next prefix lies within, or 0 for a closed bracket
    };
    const std::vector<Case> cases = {
        // Between 1600 and 400 faces: in faces, a fifth of the bracket off either end.
        {probe(200, 0.2), probe(800, 0.9), false, 200 + 100, 800 - 100},
        {probe(200, 0.2), probe(800, 0.9), true, 595, 605},  // the middle in logarithms
        {probe(200, 0.2), probe(800, 0.9, true), false, 595, 605},
        {probe(0, 0.0), probe(800, 0.9), false, 100, 790},
        {probe(500, 0.4), probe(501, 0.6), false, 0, 0},  // adjacent
        {probe(500, 0.4), probe(510, 0.6), false, 0, 0},  // 1000 and 980 faces: within 4%
        {probe(500, 0.4), probe(530, 0.6), false, 501, 529},
    };
    for (const Case& c : cases) {
        const size_t next = seq.next_prefix(c.lo, c.hi, c.bisect);
        if (c.from == 0) {
            EXPECT_EQ(next, 0u) << c.lo.prefix << ".." << c.hi.prefix;
        } else {
            EXPECT_GE(next, c.from) << c.lo.prefix << ".." << c.hi.prefix;
            EXPECT_LE(next, c.to) << c.lo.prefix << ".." << c.hi.prefix;
        }
    }
    // The scale where the bound is expected: from two probes the power they show (here 1).
    const Probe a = probe(100, 0.1), b = probe(200, 0.2);
    EXPECT_NEAR(seq.scale_at_bound(&a, &b), 0.5, 1e-12);
    seq.relative = true;  // 0.5 of a diagonal of 10
    EXPECT_NEAR(seq.scale_at_bound(&a, &b), 5.0, 1e-12);
    EXPECT_TRUE(std::isinf(seq.scale_at_bound(nullptr, nullptr)));
}

}  // namespace
}  // namespace trivane
