// Operations of the adjacency mesh: creation, kills, contraction and repair.
#include "AdjPrims.h"

#include <cstdio>

#include "check.h"

namespace trivane {

void internal_check_failed(const char* expr, const char* unit, int line) {
    std::fprintf(stderr, "Assertion failed: {%s} at %s:%d\n", expr, unit, line);
    std::fflush(stderr);
    std::_Exit(3);
}

// ---- element-level kills: no count changes here ----

void Vertex::remove_edge_use(Edge* e) {
    if (edge_uses.remove(e) && edge_uses.empty()) kill();
}

void Vertex::kill() {
    if (index >= 0) index = ~index;
    edge_uses.clear();
}

void Edge::add_face_use(Face* f) {
    face_uses().push(f);
}

void Edge::remove_face_use(Face* f) {
    if (face_uses().remove(f) && face_uses().empty()) kill();
}

void Edge::kill() {
    EdgePair* p = pair();
    if (p->index < 0) return;
    org->remove_edge_use(this);
    Edge* t = twin();
    t->org->remove_edge_use(t);
    p->index = ~p->index;
    p->face_uses.clear();
}

void Face::kill() {
    if (index < 0) return;
    for (int k = 0; k < 3; ++k) {
        if (edges[k]->alive()) edges[k]->remove_face_use(this);
    }
    index = ~index;
}

void Face::set_vertex_position(int, const Vec3&) {
    std::fputs("Face: can't directly set vertex position. (AdjPrims:156)\n", stderr);
    std::fflush(stderr);
    std::exit(1);
}

double Face::area() const {
    const Vec3 p0 = vertex(0)->position;
    const Vec3 p1 = vertex(1)->position;
    const Vec3 p2 = vertex(2)->position;
    return 0.5 * (p1 - p0).cross(p2 - p0).length();
}

// ---- Model ----

Model::Model() {
    bounds.init();
}

void Model::reserve(int32_t vertex_count, int32_t face_count) {
    if (vertex_count > 0) {
        vertices.reserve(vertex_count);
        vertex_pool_.reserve(static_cast<size_t>(vertex_count));
    }
    if (face_count > 0) {
        faces.reserve(face_count);
        face_pool_.reserve(static_cast<size_t>(face_count));
        // A closed triangle mesh has 3/2 edge pairs per face; open ones a few more.
        const int64_t pairs = static_cast<int64_t>(face_count) * 3 / 2 + 16;
        const int32_t clamped = pairs > INT32_MAX / 2 ? INT32_MAX / 2 : static_cast<int32_t>(pairs);
        edges.reserve(clamped);
        edge_pool_.reserve(static_cast<size_t>(clamped));
    }
}

int32_t Model::add_vertex(const Vec3& position, uint32_t aux0, uint32_t aux1) {
    Vertex* v = vertex_pool_.create(position, vertices.length(), aux0, aux1);
    vertices.push(v);
    valid_vertex_count += 1;
    bounds.add(position);
    return vertices.length() - 1;
}

Edge* Model::create_edge_pair(Vertex* from, Vertex* to) {
    EdgePair* p = edge_pool_.create(edges.length());
    Edge* e = &p->half[0];
    Edge* t = &p->half[1];
    e->org = from;
    from->add_edge_use(e);
    t->org = to;
    to->add_edge_use(t);
    edges.push(e);
    valid_edge_count += 1;
    return e;
}

Edge* Model::find_edge(Vertex* from, Vertex* to) {
    for (Edge* e : from->edge_uses) {
        if (e->dest() == to) return e;
    }
    return create_edge_pair(from, to);
}

int32_t Model::add_face(int32_t i, int32_t j, int32_t k, uint32_t aux0, uint32_t aux1) {
    Vertex* vi = vertices[i];
    Vertex* vj = vertices[j];
    Vertex* vk = vertices[k];
    Edge* e0 = find_edge(vi, vj);
    Edge* e1 = find_edge(vj, vk);
    Edge* e2 = find_edge(vk, vi);
    Face* f = face_pool_.create(e0, e1, e2, aux0, aux1);
    f->plane = Plane::from_points(vi->position, vj->position, vk->position);
    e0->add_face_use(f);
    e1->add_face_use(f);
    e2->add_face_use(f);
    f->index = faces.length();
    faces.push(f);
    valid_face_count += 1;
    return faces.length() - 1;
}

void Model::kill_vertex(Vertex* v) {
    if (!v->alive()) return;
    v->kill();
    valid_vertex_count -= 1;
}

void Model::kill_edge(Edge* e) {
    if (!e->alive()) return;
    e->kill();
    valid_edge_count -= 1;
}

void Model::kill_face(Face* f) {
    if (!f->alive()) return;
    f->kill();
    valid_face_count -= 1;
}

void Model::move_vertex(Vertex* v, const Vec3& position) {
    v->position = position;
    for (Edge* e : v->edge_uses) {
        for (Face* f : e->face_uses()) f->unset_plane();
    }
}

Vec3 Model::average_normal(Vertex* v) {
    Vec3 sum;
    int32_t count = 0;
    for (Edge* e : v->edge_uses) {
        for (Face* f : e->face_uses()) {
            if (f->plane_is_unset()) f->recompute_plane();
            sum += f->plane.normal();
            count += 1;
        }
    }
    if (count != 0) sum /= static_cast<double>(count);
    return sum;
}

// ---- contraction and repair ----

void Model::collect_faces_around(Vertex* v0, Vertex* v1, DynArray<Face>& faces_out) {
    faces_out.clear();
    for (Edge* e : v0->edge_uses)
        for (Face* f : e->face_uses()) f->mark = 0;
    for (Edge* e : v1->edge_uses)
        for (Face* f : e->face_uses()) f->mark = 0;
    for (Edge* e : v0->edge_uses) {
        for (Face* f : e->face_uses()) {
            if (f->mark == 0) {
                faces_out.push(f);
                f->mark = 1;
            }
        }
    }
    for (Edge* e : v1->edge_uses) {
        for (Face* f : e->face_uses()) {
            if (f->mark == 0) {
                faces_out.push(f);
                f->mark = 1;
            }
        }
    }
}

void Model::contract(Vertex* v0, Vertex* v1, const Vec3& target, DynArray<Face>& changed_faces) {
    collect_faces_around(v0, v1, changed_faces);
    move_vertex(v0, target);
    v1->move_edges_to(v0);
    remove_degeneracy(changed_faces);
}

void Vertex::move_edges_to(Vertex* v0) {
    if (this == v0) return;
    // The length is read afresh on every step: the list must not change under the walk.
    for (int32_t i = 0; i < edge_uses.length(); ++i) {
        Edge* e = edge_uses[i];
        TRIVANE_CHECK_AT(e->org == this, "edge_uses(i)->org() == this", "Adjprims", 47);
        e->replace_vertex(this, v0);
    }
    kill();
}

void Edge::replace_vertex(Vertex* from, Vertex* to) {
    if (org == from) {
        org = to;
        to->add_edge_use(this);
    } else {
        Edge* t = twin();
        if (t->org == from) {
            t->org = to;
            to->add_edge_use(t);
        }
    }
    for (Face* f : face_uses()) f->unset_plane();
}

void Edge::merge_into(Edge* other) {
    if (other == this) return;
    DynArray<Face, 2>& list = face_uses();
    for (int32_t i = 0; i < list.length(); ++i) list[i]->replace_edge(this, other);
    kill();
}

void Face::replace_edge(Edge* old_edge, Edge* new_edge) {
    Edge* old_twin = old_edge->twin();
    for (int k = 0; k < 3; ++k) {
        if (edges[k] == old_edge) {
            edges[k] = new_edge;
            new_edge->add_face_use(this);
        } else if (edges[k] == old_twin) {
            Edge* new_twin = new_edge->twin();
            edges[k] = new_twin;
            new_twin->add_face_use(this);
        }
    }
    unset_plane();
}

int32_t Edge::face_count() const {
    const int32_t n = face_uses().length();
    return n <= 3 ? n : 3;
}

void Model::remove_degeneracy(const DynArray<Face>& list) {
    for (int32_t i = 0; i < list.length(); ++i) repair_face(list[i]);
}

void Model::repair_face(Face* f) {
    Edge* e0 = f->edges[0];
    Edge* e1 = f->edges[1];
    Edge* e2 = f->edges[2];
    Vertex* c0 = e0->org;
    Vertex* c1 = e1->org;
    Vertex* c2 = e2->org;
    if (c0 == c1 && c1 == c2) {
        kill_edge(e0);
        kill_edge(e1);
        kill_edge(e2);
    } else if (c0 == c1) {
        kill_edge(e0);
        e1->merge_into(e2->twin());
    } else if (c0 == c2) {
        kill_edge(e2);
        e0->merge_into(e1->twin());
    } else if (c1 == c2) {
        kill_edge(e1);
        e0->merge_into(e2->twin());
    } else {
        return;
    }
    kill_face(f);
}

}  // namespace trivane
