// A full audit of one Model's adjacency after any sequence of edits: the invariants that the
// mesh operations promise to keep, checked element by element.
//
// No test framework here: the fuzz targets use it too.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "AdjPrims.h"

namespace trivane::hardening {

struct AuditOptions {
    // After the object pass every live face has three distinct corners.
    bool faces_non_degenerate = false;
};

// Counted, since valid_vertex_count may run above it.
inline int32_t live_vertex_count(const Model& m) {
    int32_t n = 0;
    for (const Vertex* v : m.vertices) n += v->alive();
    return n;
}

// Empty when every invariant holds; otherwise the first one found broken.
inline std::string audit_model(const Model& m, AuditOptions options = {}) {
    const auto where = [](const char* what, int32_t slot) {
        return std::string(what) + " " + std::to_string(slot) + ": ";
    };

    // List positions: index is the position while live, its complement once dead.
    int32_t live_vertices = 0, live_faces = 0;
    for (int32_t p = 0; p < m.vertices.length(); ++p) {
        const Vertex* v = m.vertices[p];
        if (v->index != p && v->index != ~p) return where("vertex", p) + "index does not match";
        if (v->alive()) {
            ++live_vertices;
        } else if (!v->edge_uses.empty()) {
            return where("vertex", p) + "dead but has outgoing edges";
        }
    }
    for (int32_t p = 0; p < m.edges.length(); ++p) {
        const Edge* e = m.edges[p];
        if (e->index() != p && e->index() != ~p) return where("edge", p) + "index does not match";
        if (e->twin()->index() != e->index()) return where("edge", p) + "twin has another index";
        if (!e->alive() && !e->face_uses().empty())
            return where("edge", p) + "dead but borders faces";
    }
    for (int32_t p = 0; p < m.faces.length(); ++p) {
        const Face* f = m.faces[p];
        if (f->index != p && f->index != ~p) return where("face", p) + "index does not match";
        if (f->alive()) ++live_faces;
    }
    // valid_vertex_count is not checked: vertices that die in a cascade keep it by design.
    if (live_vertices > m.valid_vertex_count)
        return "valid_vertex_count " + std::to_string(m.valid_vertex_count) + " but " +
               std::to_string(live_vertices) + " live vertices";
    if (live_faces != m.valid_face_count)
        return "valid_face_count " + std::to_string(m.valid_face_count) + " but " +
               std::to_string(live_faces) + " live faces";

    // Every live edge is listed exactly once, at its own origin.
    std::unordered_map<const Edge*, int> listed;
    for (int32_t p = 0; p < m.vertices.length(); ++p) {
        const Vertex* v = m.vertices[p];
        for (const Edge* e : v->edge_uses) {
            if (e->org != v) return where("vertex", p) + "lists an edge that starts elsewhere";
            if (!e->alive()) return where("vertex", p) + "lists a dead edge";
            if (++listed[e] > 1) return where("vertex", p) + "lists an edge twice";
        }
    }
    for (int32_t p = 0; p < m.edges.length(); ++p) {
        const Edge* e = m.edges[p];
        if (!e->alive()) continue;
        for (const Edge* half : {e, static_cast<const Edge*>(e->twin())}) {
            if (!half->org->alive()) return where("edge", p) + "starts at a dead vertex";
            if (listed.count(half) == 0) return where("edge", p) + "missing from its origin";
        }
        // A pair's faces are live and hold the pair in as many slots as they are listed.
        for (const Face* f : e->face_uses()) {
            if (!f->alive()) return where("edge", p) + "borders a dead face";
            int slots = 0, uses = 0;
            for (const Edge* s : f->edges) slots += s->pair() == e->pair();
            for (const Face* g : e->face_uses()) uses += g == f;
            if (slots != uses)
                return where("edge", p) + "lists face " + std::to_string(f->index) + " " +
                       std::to_string(uses) + " times for " + std::to_string(slots) + " slots";
        }
    }

    // Live faces: live edges chained corner to corner, and listed by each of their pairs.
    for (int32_t p = 0; p < m.faces.length(); ++p) {
        const Face* f = m.faces[p];
        if (!f->alive()) continue;
        for (int k = 0; k < 3; ++k) {
            const Edge* e = f->edges[k];
            if (!e->alive()) return where("face", p) + "has a dead edge";
            if (!f->vertex(k)->alive()) return where("face", p) + "has a dead corner";
            if (e->dest() != f->edges[(k + 1) % 3]->org)
                return where("face", p) + "edges do not run corner to corner";
            bool found = false;
            for (const Face* g : e->face_uses()) found = found || g == f;
            if (!found) return where("face", p) + "missing from an edge's faces";
        }
        if (options.faces_non_degenerate &&
            (f->vertex(0) == f->vertex(1) || f->vertex(1) == f->vertex(2) ||
             f->vertex(0) == f->vertex(2)))
            return where("face", p) + "has a repeated corner";
    }
    return {};
}

}  // namespace trivane::hardening
