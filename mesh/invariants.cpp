#include "invariants.h"

#include <vector>

namespace trivane {

int32_t live_vertex_count(const Model& m) {
    int32_t n = 0;
    for (VertexId v = 0; v < m.vertex_slots(); ++v) n += m.vertex_alive(v) ? 1 : 0;
    return n;
}

std::string first_breach(const Model& m, InvariantChecks checks) {
    const auto where = [](const char* what, int32_t slot) {
        return std::string(what) + " " + std::to_string(slot) + ": ";
    };
    const int32_t vertex_slots = m.vertex_slots();
    const int64_t edge_numbers = 2 * int64_t{m.edge_slots()};
    const int32_t face_slots = m.face_slots();
    const auto vertex_in_range = [&](VertexId v) { return v >= 0 && v < vertex_slots; };
    const auto edge_in_range = [&](EdgeId e) { return e >= 0 && e < edge_numbers; };
    const auto face_in_range = [&](FaceId f) { return f >= 0 && f < face_slots; };

    // Elements are referred to by number: every number held must name an element.
    int32_t live_vertices = 0;
    for (VertexId v = 0; v < vertex_slots; ++v) {
        if (m.vertex_alive(v)) {
            ++live_vertices;
        } else if (!m.edge_uses(v).empty()) {
            return where("vertex", v) + "dead but has outgoing edges";
        }
        for (const EdgeId e : m.edge_uses(v))
            if (!edge_in_range(e)) return where("vertex", v) + "lists an edge out of range";
    }
    int32_t live_pairs = 0;
    for (int32_t p = 0; p < m.edge_slots(); ++p) {
        const EdgeId e = Model::listed_edge(p);
        if (!vertex_in_range(m.org(e)) || !vertex_in_range(m.dest(e)))
            return where("edge", p) + "has an end out of range";
        if (m.edge_alive(e)) {
            ++live_pairs;
        } else if (!m.face_uses(e).empty()) {
            return where("edge", p) + "dead but borders faces";
        }
        for (const FaceId f : m.face_uses(e))
            if (!face_in_range(f)) return where("edge", p) + "lists a face out of range";
    }
    int32_t live_faces = 0;
    for (FaceId f = 0; f < face_slots; ++f) {
        for (int k = 0; k < 3; ++k)
            if (!edge_in_range(m.face_edge(f, k)))
                return where("face", f) + "has an edge out of range";
        if (m.face_alive(f)) ++live_faces;
    }
    // The vertex and edge counts only fall with the kills that count, so they may stay above
    // the live elements, never below; the face count is exact.
    if (live_vertices > m.valid_vertex_count)
        return "valid_vertex_count " + std::to_string(m.valid_vertex_count) + " but " +
               std::to_string(live_vertices) + " live vertices";
    if (live_pairs > m.valid_edge_count)
        return "valid_edge_count " + std::to_string(m.valid_edge_count) + " but " +
               std::to_string(live_pairs) + " live edge pairs";
    if (live_faces != m.valid_face_count)
        return "valid_face_count " + std::to_string(m.valid_face_count) + " but " +
               std::to_string(live_faces) + " live faces";

    // Every live edge is listed exactly once, at its own origin.
    std::vector<uint8_t> listed(static_cast<size_t>(edge_numbers), 0);
    for (VertexId v = 0; v < vertex_slots; ++v) {
        for (const EdgeId e : m.edge_uses(v)) {
            if (m.org(e) != v) return where("vertex", v) + "lists an edge that starts elsewhere";
            if (!m.edge_alive(e)) return where("vertex", v) + "lists a dead edge";
            if (++listed[static_cast<size_t>(e)] > 1)
                return where("vertex", v) + "lists an edge twice";
        }
    }
    for (int32_t p = 0; p < m.edge_slots(); ++p) {
        const EdgeId e = Model::listed_edge(p);
        if (!m.edge_alive(e)) continue;
        for (const EdgeId half : {e, Model::twin(e)}) {
            if (!m.vertex_alive(m.org(half))) return where("edge", p) + "starts at a dead vertex";
            if (listed[static_cast<size_t>(half)] == 0)
                return where("edge", p) + "missing from its origin";
        }
        // A pair's faces are live and hold the pair in as many slots as they are listed.
        for (const FaceId f : m.face_uses(e)) {
            if (!m.face_alive(f)) return where("edge", p) + "borders a dead face";
            int slots = 0;
            int uses = 0;
            for (int k = 0; k < 3; ++k) slots += Model::pair_of(m.face_edge(f, k)) == p ? 1 : 0;
            for (const FaceId g : m.face_uses(e)) uses += g == f ? 1 : 0;
            if (slots != uses)
                return where("edge", p) + "lists face " + std::to_string(f) + " " +
                       std::to_string(uses) + " times for " + std::to_string(slots) + " slots";
        }
    }

    // Live faces: live edges chained corner to corner, listed by each of their pairs, and the
    // corners the face keeps for the walks over faces those of its edges.
    for (FaceId f = 0; f < face_slots; ++f) {
        if (!m.face_alive(f)) continue;
        for (int k = 0; k < 3; ++k) {
            const EdgeId e = m.face_edge(f, k);
            if (!m.edge_alive(e)) return where("face", f) + "has a dead edge";
            if (!m.vertex_alive(m.vertex(f, k))) return where("face", f) + "has a dead corner";
            if (m.corner(f, k) != m.vertex(f, k))
                return where("face", f) + "keeps a corner that is not its edge's origin";
            if (m.dest(e) != m.org(m.face_edge(f, (k + 1) % 3)))
                return where("face", f) + "edges do not run corner to corner";
            bool found = false;
            for (const FaceId g : m.face_uses(e)) found = found || g == f;
            if (!found) return where("face", f) + "missing from an edge's faces";
        }
        if (checks.no_repeated_corners &&
            (m.vertex(f, 0) == m.vertex(f, 1) || m.vertex(f, 1) == m.vertex(f, 2) ||
             m.vertex(f, 0) == m.vertex(f, 2)))
            return where("face", f) + "has a repeated corner";
    }
    return {};
}

}  // namespace trivane
