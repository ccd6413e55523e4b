// The Python module: NumPy arrays in and out of the library's public interface. Every array is
// checked before anything runs; the simplification itself runs without the GIL.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "trivane/trivane.h"

namespace py = pybind11;

namespace {

PyObject* g_error = nullptr;        // trivane.Error
PyObject* g_usage_error = nullptr;  // trivane.UsageError, also a ValueError

[[noreturn]] void refuse(const std::string& reason) {
    throw trivane::Error(trivane::ErrorClass::Usage, reason);
}

// A mesh on the Python side: its arrays as they are, the summary of the call that made it.
struct PyMesh {
    py::array vertices;
    py::array faces;
    py::dict attributes;
    std::string name;
    py::object summary = py::none();
};

// The attribute names of glTF, which every format's writer understands.
struct AttributeName {
    trivane::VertexAttribute kind;
    uint32_t set;
};
AttributeName parse_attribute_name(const std::string& name) {
    auto with_set = [&](const std::string& prefix, trivane::VertexAttribute kind,
                        AttributeName* out) {
        if (name.rfind(prefix, 0) != 0) return false;
        const std::string digits = name.substr(prefix.size());
        if (digits.empty() || digits.size() > 4 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *out = {kind, static_cast<uint32_t>(std::stoul(digits))};
        return true;
    };
    AttributeName a{trivane::VertexAttribute::Custom, 0};
    if (name == "NORMAL") return {trivane::VertexAttribute::Normal, 0};
    if (name == "TANGENT") return {trivane::VertexAttribute::Tangent, 0};
    if (with_set("TEXCOORD_", trivane::VertexAttribute::TexCoord, &a) ||
        with_set("COLOR_", trivane::VertexAttribute::Color, &a) ||
        with_set("JOINTS_", trivane::VertexAttribute::Joints, &a) ||
        with_set("WEIGHTS_", trivane::VertexAttribute::Weights, &a))
        return a;
    if (name.size() > 1 && name[0] == '_') return a;
    refuse("unknown attribute \"" + name +
           "\": use NORMAL, TANGENT, TEXCOORD_n, COLOR_n, JOINTS_n, WEIGHTS_n or a custom name "
           "starting with _");
}

std::string attribute_name(const trivane::Attribute& a) {
    const std::string set = std::to_string(a.set);
    switch (a.kind) {
        case trivane::VertexAttribute::Normal:
            return "NORMAL";
        case trivane::VertexAttribute::Tangent:
            return "TANGENT";
        case trivane::VertexAttribute::TexCoord:
            return "TEXCOORD_" + set;
        case trivane::VertexAttribute::Color:
            return "COLOR_" + set;
        case trivane::VertexAttribute::Joints:
            return "JOINTS_" + set;
        case trivane::VertexAttribute::Weights:
            return "WEIGHTS_" + set;
        case trivane::VertexAttribute::Custom:
            break;
    }
    return a.name;
}

std::string shape_text(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) {
        if (i > 0) s += ", ";
        s += std::to_string(a.shape(i));
    }
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// The caller's arrays, checked and held (C-contiguous) for the length of a call.
struct MeshInput {
    py::array_t<float, py::array::c_style> positions_float;
    py::array_t<double, py::array::c_style> positions_double;
    std::vector<uint32_t> indices;
    std::vector<py::array_t<float, py::array::c_style | py::array::forcecast>> values;
    trivane::MeshView view;
};

void take_mesh(const py::object& vertices_in, const py::object& faces_in,
               const py::object& attributes_in, MeshInput& in) {
    if (!py::isinstance<py::array>(vertices_in)) refuse("vertices must be a NumPy array");
    if (!py::isinstance<py::array>(faces_in)) refuse("faces must be a NumPy array");
    const auto vertices = py::reinterpret_borrow<py::array>(vertices_in);
    const auto faces = py::reinterpret_borrow<py::array>(faces_in);
    if (vertices.ndim() != 2 || vertices.shape(1) != 3)
        refuse("vertices must have the shape (n, 3), not " + shape_text(vertices));
    if (faces.ndim() != 2 || faces.shape(1) != 3)
        refuse("faces must have the shape (m, 3), not " + shape_text(faces));
    const char kind = vertices.dtype().kind();
    const auto size = vertices.dtype().itemsize();
    if (kind != 'f' || (size != 4 && size != 8))
        refuse("vertices must be float32 or float64, not " +
               std::string(py::str(vertices.dtype())));
    if (faces.dtype().kind() != 'i' && faces.dtype().kind() != 'u')
        refuse("faces must be integers, not " + std::string(py::str(faces.dtype())));
    const auto n = static_cast<uint64_t>(vertices.shape(0));
    if (size == 4) {
        in.positions_float = py::array_t<float, py::array::c_style>::ensure(vertices);
        in.view.positions = {in.positions_float.data(),
                             static_cast<size_t>(in.positions_float.size())};
    } else {
        in.positions_double = py::array_t<double, py::array::c_style>::ensure(vertices);
        in.view.positions_double = {in.positions_double.data(),
                                    static_cast<size_t>(in.positions_double.size())};
    }
    // Every index in range, in its own integer type, before any narrowing.
    in.indices.resize(static_cast<size_t>(faces.size()));
    auto check = [&](auto data, auto&& show) {
        for (size_t i = 0; i < in.indices.size(); ++i) {
            bool negative = false;
            if constexpr (std::is_signed_v<std::remove_pointer_t<decltype(data)>>)
                negative = data[i] < 0;
            if (negative || static_cast<uint64_t>(data[i]) >= n)
                refuse("face " + std::to_string(i / 3) + " refers to vertex " + show(data[i]) +
                       ", but there are " + std::to_string(n) + " vertices");
            in.indices[i] = static_cast<uint32_t>(data[i]);
        }
    };
    if (faces.dtype().kind() == 'i') {
        const auto wide =
            py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(faces);
        check(wide.data(), [](int64_t v) { return std::to_string(v); });
    } else {
        const auto wide =
            py::array_t<uint64_t, py::array::c_style | py::array::forcecast>::ensure(faces);
        check(wide.data(), [](uint64_t v) { return std::to_string(v); });
    }
    in.view.indices = in.indices;
    if (attributes_in.is_none()) return;
    if (!py::isinstance<py::dict>(attributes_in))
        refuse("attributes must be a dict of name to array");
    for (const auto& [key, value] : py::reinterpret_borrow<py::dict>(attributes_in)) {
        const std::string name = py::str(key);
        if (!py::isinstance<py::array>(value))
            refuse("attribute " + name + " must be a NumPy array");
        const auto a = py::reinterpret_borrow<py::array>(value);
        if (a.dtype().kind() != 'f' && a.dtype().kind() != 'i' && a.dtype().kind() != 'u')
            refuse("attribute " + name + " must hold numbers, not " +
                   std::string(py::str(a.dtype())));
        const py::ssize_t components = a.ndim() == 1 ? 1 : a.ndim() == 2 ? a.shape(1) : 0;
        if (components == 0 || a.shape(0) != vertices.shape(0))
            refuse("attribute " + name + " must have a row for each of the " + std::to_string(n) +
                   " vertices, not the shape " + shape_text(a));
        const AttributeName parsed = parse_attribute_name(name);
        auto& held = in.values.emplace_back(
            py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(a));
        in.view.attributes.push_back({parsed.kind,
                                      parsed.set,
                                      static_cast<int>(components),
                                      name,
                                      {held.data(), static_cast<size_t>(held.size())}});
    }
}

template <class T>
py::array_t<T> rows(const std::vector<T>& values, size_t width) {
    py::array_t<T> a({values.size() / width, width});
    std::copy(values.begin(), values.end(), a.mutable_data());
    return a;
}

PyMesh to_python(const trivane::Mesh& m) {
    PyMesh out;
    out.vertices = rows(m.positions, 3);
    out.faces = rows(m.indices, 3);
    out.name = m.name;
    for (const trivane::Attribute& a : m.attributes)
        out.attributes[py::str(attribute_name(a))] =
            rows(a.values, static_cast<size_t>(a.components));
    return out;
}

py::object deviation(const std::optional<trivane::Deviation>& d) {
    if (!d) return py::none();
    py::dict out;
    if (d->measured) {
        out["hausdorff"] = d->hausdorff;
        out["rms"] = d->rms;
        out["hausdorff_relative"] = d->hausdorff_relative;
        out["rms_relative"] = d->rms_relative;
    } else {
        for (const char* k : {"hausdorff", "rms", "hausdorff_relative", "rms_relative"})
            out[k] = py::none();
        out["reason"] = d->reason;
    }
    // The input's normals, texture coordinates and colours, by their glTF names.
    py::dict attributes;
    for (const trivane::AttributeError& a : d->attributes) {
        py::dict e;
        e["rms"] = a.measured ? py::cast(a.rms) : py::none();
        e["max"] = a.measured ? py::cast(a.max) : py::none();
        e["objects"] = a.objects;
        e["lost_in"] = a.lost_in;
        if (!a.reason.empty()) e["reason"] = a.reason;
        trivane::Attribute named;
        named.kind = a.kind;
        named.set = a.set;
        attributes[py::str(attribute_name(named))] = std::move(e);
    }
    out["attributes"] = std::move(attributes);
    return out;
}

py::list object_dicts(const std::vector<trivane::ObjectSummary>& objects) {
    py::list out;
    for (const trivane::ObjectSummary& o : objects) {
        py::dict d;
        d["object"] = o.object;
        d["name"] = o.name;
        d["faces_before"] = o.faces_before;
        d["faces_after"] = o.faces_after;
        d["target"] = o.target;
        d["stop"] = o.stop;
        d["seconds"] = o.seconds;
        d["error"] = deviation(o.error);
        if (o.deviation) {
            d["deviation"] = deviation(o.deviation);
            d["candidates_measured"] = o.candidates_measured;
        }
        out.append(std::move(d));
    }
    return out;
}

py::dict summary_dict(const trivane::Summary& s) {
    py::dict out;
    out["method"] = s.method == trivane::Method::Faithful ? "faithful" : "classic";
    out["objects"] = object_dicts(s.objects);
    out["error"] = deviation(s.error);
    if (!s.levels.empty()) {
        py::list levels;
        for (const trivane::LevelSummary& l : s.levels) {
            py::dict d;
            d["objects"] = object_dicts(l.objects);
            d["error"] = deviation(l.error);
            levels.append(std::move(d));
        }
        out["levels"] = std::move(levels);
    }
    out["notes"] = s.notes;
    out["seconds"] = s.seconds;
    return out;
}

// The command line's settings as keywords, by its rules; every name is checked.
trivane::Options read_options(const py::object& goal, const py::object& keep,
                              const py::kwargs& settings) {
    trivane::Options o;
    if (!goal.is_none() && !keep.is_none()) refuse("goal and keep do not go together");
    auto goal_from = [](const py::object& value, bool keeping) {
        if (py::isinstance<py::bool_>(value)) refuse("a goal is a count or a text, not a bool");
        if (py::isinstance<py::int_>(value)) {
            const auto n = value.cast<long long>();
            if (n < 0) refuse("a negative count of faces to keep would keep none");
            return trivane::Goal::faces(n);
        }
        if (py::isinstance<py::str>(value)) {
            const auto text = value.cast<std::string>();
            return keeping ? trivane::Goal::parse_keep(text) : trivane::Goal::parse(text);
        }
        refuse("a goal is a count of faces (5000) or a text (\"90%\")");
    };
    if (!goal.is_none()) o.goal = goal_from(goal, false);
    if (!keep.is_none()) o.goal = goal_from(keep, true);
    for (const auto& [key, value] : settings) {
        const std::string name = py::str(key);
        auto text = [&] { return py::str(value).cast<std::string>(); };
        auto number = [&] {
            if (!py::isinstance<py::int_>(value) && !py::isinstance<py::float_>(value))
                refuse(name + " must be a number");
            return value.cast<double>();
        };
        if (name == "method") {
            const std::string m = text();
            if (m == "classic")
                o.method = trivane::Method::Classic;
            else if (m == "faithful")
                o.method = trivane::Method::Faithful;
            else
                refuse("method is classic or faithful, not " + m);
        } else if (name == "max_error") {
            o.max_error = number();
        } else if (name == "pair_tolerance") {
            o.pair_tolerance = number();
        } else if (name == "boundary_weight") {
            o.boundary_weight = number();
        } else if (name == "quadrics") {
            const std::string q = text();
            if (q != "plane" && q != "vertex") refuse("quadrics is plane or vertex, not " + q);
            o.quadrics = q == "plane" ? trivane::Quadrics::Plane : trivane::Quadrics::Vertex;
        } else if (name == "placement") {
            const std::string p = text();
            if (p == "optimal")
                o.placement = trivane::Placement::Optimal;
            else if (p == "endpoints")
                o.placement = trivane::Placement::Endpoints;
            else if (p == "end-or-mid")
                o.placement = trivane::Placement::EndOrMid;
            else if (p == "line")
                o.placement = trivane::Placement::Line;
            else
                refuse("placement is optimal, endpoints, end-or-mid or line, not " + p);
        } else if (name == "preserve_quality") {
            o.preserve_quality = value.cast<bool>();
        } else if (name == "area_weighting") {
            o.area_weighting = value.cast<bool>();
        } else if (name == "lock_border") {
            o.lock_border = value.cast<bool>();
        } else if (name == "report") {
            o.report = value.cast<bool>();
        } else if (name == "lods") {
            // "50%,10%,1%", or the levels one by one: the command line's text either way.
            std::string lods;
            if (py::isinstance<py::str>(value)) {
                lods = text();
            } else if (py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value)) {
                for (const py::handle level : value) {
                    if (!py::isinstance<py::str>(level) && !py::isinstance<py::int_>(level))
                        refuse("each level of lods is a count of faces or a text (\"10%\")");
                    lods += (lods.empty() ? "" : ",") + py::str(level).cast<std::string>();
                }
            } else {
                refuse("lods is a text (\"50%,10%,1%\") or a list of levels");
            }
            o.levels = trivane::Goal::parse_levels(lods);
        } else if (name == "max_deviation") {
            if (py::isinstance<py::str>(value))
                o.max_deviation = trivane::DeviationBound::parse(text());
            else
                o.max_deviation = trivane::DeviationBound::distance(number());
        } else if (name == "jobs") {
            if (!py::isinstance<py::int_>(value) || value.cast<long long>() < 0)
                refuse("jobs is a whole number of threads, 0 for the machine's");
            o.jobs = static_cast<int>(std::min(value.cast<long long>(), 1024LL));
        } else {
            refuse("unknown setting " + name);
        }
    }
    return o;
}

// The progress hook: the caller's callable (False stops the call) and Ctrl+C, both under the
// GIL; what Python raised there is raised again once the library has stopped.
struct PythonProgress {
    py::object callback;
    std::optional<py::error_already_set> raised;

    trivane::ProgressCallback hook() {
        return [this](const trivane::Progress& p) {
            py::gil_scoped_acquire gil;
            if (PyErr_CheckSignals() != 0) {
                raised.emplace();
                return false;
            }
            if (callback.is_none()) return true;
            try {
                const py::object answer = callback(p.faces_done, p.faces_total);
                return !(py::isinstance<py::bool_>(answer) && !answer.cast<bool>());
            } catch (py::error_already_set& e) {
                raised.emplace(std::move(e));
                return false;
            }
        };
    }
};

template <class Call>
auto run_released(PythonProgress& progress, Call call) {
    try {
        py::gil_scoped_release released;
        return call();
    } catch (const trivane::Error& e) {
        if (progress.raised) throw std::move(*progress.raised);
        throw;
    }
}

py::object simplify(const py::object& first, const py::object& faces, const py::object& goal,
                    const py::object& keep, const py::object& attributes,
                    const py::object& progress_callback, const py::object& level_callback,
                    const py::kwargs& settings) {
    PythonProgress progress{progress_callback, std::nullopt};
    trivane::Options options = read_options(goal, keep, settings);
    options.progress = progress.hook();
    const bool document_given = py::isinstance<trivane::Document>(first);
    if (!level_callback.is_none()) {
        if (!document_given) refuse("level_reached takes a document; arrays get a list of levels");
        // The document at each level, under the GIL; False or an exception stops the call.
        options.level_reached = [&](size_t level, trivane::Document&) {
            py::gil_scoped_acquire gil;
            try {
                const py::object answer = level_callback(level, first);
                return !(py::isinstance<py::bool_>(answer) && !answer.cast<bool>());
            } catch (py::error_already_set& e) {
                progress.raised.emplace(std::move(e));
                return false;
            }
        };
    }
    if (document_given) {
        if (!faces.is_none()) refuse("a document is simplified as a whole: give no faces");
        auto& document = first.cast<trivane::Document&>();
        const trivane::Summary s =
            run_released(progress, [&] { return trivane::simplify(document, options); });
        return summary_dict(s);
    }
    MeshInput in;
    take_mesh(first, faces, attributes, in);
    const trivane::Result r =
        run_released(progress, [&] { return trivane::simplify(in.view, options); });
    const py::dict summary = summary_dict(r.summary);
    if (options.levels.empty()) {
        PyMesh out = to_python(r.mesh);
        out.summary = summary;
        return py::cast(std::move(out));
    }
    // Levels of detail: a Mesh for each, the largest first, each with the call's summary.
    py::list levels;
    for (const trivane::Mesh& level : r.levels) {
        PyMesh out = to_python(level);
        out.summary = summary;
        levels.append(py::cast(std::move(out)));
    }
    return levels;
}

void save(const std::string& path, const py::object& mesh, int jobs) {
    if (py::isinstance<trivane::Document>(mesh)) {
        auto& document = mesh.cast<trivane::Document&>();
        py::gil_scoped_release released;
        document.save(path, jobs);
        return;
    }
    if (!py::isinstance<PyMesh>(mesh)) refuse("save takes a trivane.Document or a trivane.Mesh");
    const auto& m = mesh.cast<const PyMesh&>();
    MeshInput in;
    take_mesh(m.vertices, m.faces, m.attributes, in);
    py::gil_scoped_release released;
    trivane::Document document = trivane::Document::from_mesh(in.view);
    document.save(path, jobs);
}

}  // namespace

PYBIND11_MODULE(trivane, m) {
    m.doc() =
        "Simplify triangle meshes by vertex-pair contraction under quadric error metrics, with "
        "the settings and results of the trivane program.";
    m.attr("__version__") = trivane::version();

    static py::exception<trivane::Error> error(m, "Error", PyExc_RuntimeError);
    g_error = error.ptr();
    const py::object usage_base = py::make_tuple(py::handle(g_error), py::handle(PyExc_ValueError));
    g_usage_error = PyErr_NewException("trivane.UsageError", usage_base.ptr(), nullptr);
    m.attr("UsageError") = py::handle(g_usage_error);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const trivane::Error& e) {
            PyObject* type =
                e.error_class() == trivane::ErrorClass::Usage ? g_usage_error : g_error;
            py::object instance =
                py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", e.what()));
            if (!instance) return;
            instance.attr("exit_status") = e.exit_status();
            instance.attr("reason") = e.what();
            PyErr_SetObject(type, instance.ptr());
        }
    });

    py::class_<PyMesh>(m, "Mesh", "A mesh: vertices (n, 3), faces (m, 3), attributes by name.")
        .def(py::init([](py::object vertices, py::object faces, py::object attributes,
                         std::string name) {
                 // Checked now, so that a bad mesh is refused where it is made.
                 MeshInput in;
                 take_mesh(vertices, faces, attributes, in);
                 PyMesh out;
                 out.vertices = py::reinterpret_borrow<py::array>(vertices);
                 out.faces = py::reinterpret_borrow<py::array>(faces);
                 if (!attributes.is_none())
                     out.attributes = py::reinterpret_borrow<py::dict>(attributes);
                 out.name = std::move(name);
                 return out;
             }),
             py::arg("vertices"), py::arg("faces"), py::arg("attributes") = py::none(),
             py::arg("name") = "")
        .def_readwrite("vertices", &PyMesh::vertices)
        .def_readwrite("faces", &PyMesh::faces)
        .def_readwrite("attributes", &PyMesh::attributes)
        .def_readwrite("name", &PyMesh::name)
        .def_readwrite("summary", &PyMesh::summary)
        .def("__repr__", [](const PyMesh& mesh) {
            return "<trivane.Mesh " + std::to_string(mesh.vertices.shape(0)) + " vertices, " +
                   std::to_string(mesh.faces.shape(0)) + " faces>";
        });

    py::class_<trivane::Document>(m, "Document",
                                  "The objects of a model or mesh file, with everything the "
                                  "file holds that is passed through.")
        .def_property_readonly("objects",
                               [](const trivane::Document& d) {
                                   py::list out;
                                   for (size_t i = 0; i < d.object_count(); ++i)
                                       out.append(py::cast(to_python(d.object(i))));
                                   return out;
                               })
        .def_property_readonly("notes", &trivane::Document::notes)
        .def("__len__", &trivane::Document::object_count);

    m.def(
        "load",
        [](const std::string& path) {
            py::gil_scoped_release released;
            return trivane::Document::load(path);
        },
        py::arg("path"), "Reads a model file (FHV v91), OBJ, PLY, STL, OFF, glTF or GLB file.");
    m.def("save", &save, py::arg("path"), py::arg("mesh"), py::arg("jobs") = 0,
          "Writes a Document or a Mesh in the format the path's extension names.");
    m.def("simplify", &simplify, py::arg("vertices"), py::arg("faces") = py::none(), py::kw_only(),
          py::arg("goal") = py::none(), py::arg("keep") = py::none(),
          py::arg("attributes") = py::none(), py::arg("progress") = py::none(),
          py::arg("level_reached") = py::none(),
          "simplify(vertices, faces, goal=..., method=..., **settings) -> Mesh, with the "
          "summary in Mesh.summary; simplify(document, goal=...) simplifies a loaded Document "
          "in place and returns the summary. method is 'classic' or 'faithful'; without it, "
          "the classic method simplifies a model file and the faithful one everything else. "
          "The settings are the command line's: keep, lods, max_deviation, max_error, "
          "pair_tolerance, boundary_weight, quadrics, placement, preserve_quality, "
          "area_weighting, lock_border, report, jobs; progress(faces_done, faces_total) may "
          "return False to stop. With lods (\"50%,10%,1%\") arrays give a list of Meshes, one "
          "per level, and a document calls level_reached(level, document) at each level, "
          "where it may be saved.");
}
