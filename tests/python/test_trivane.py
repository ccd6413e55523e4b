"""The Python module: the program's bytes for the same settings, arrays in and out, and bad
arrays refused before anything runs."""
import json
import os
import pathlib
import subprocess
import threading

import numpy as np
import pytest

import trivane

EXAMPLES = pathlib.Path(os.environ.get("TRIVANE_EXAMPLES_DIR", "examples"))
PROGRAM = os.environ.get("TRIVANE_EXE")
HUMAN = EXAMPLES / "human.fhv"
KNOT = EXAMPLES / "trefoil-knot.obj"
GLTF = pathlib.Path(os.environ.get("TRIVANE_SHARED_DIR", "../shared")) / "models" / "gltf"


def run_program(tmp_path, source, output, *args, stdout=None):
    if PROGRAM is None:
        pytest.skip("TRIVANE_EXE names no program")
    env = dict(os.environ, TRIVANE_REGISTRY_FILE=str(tmp_path / "no-registry.ini"))
    done = subprocess.run([PROGRAM, "--batch", *args, "--output", str(output), str(source)],
                          check=True, capture_output=True, env=env)
    if stdout is not None:
        stdout.append(done.stdout)
    return output.read_bytes()


@pytest.mark.parametrize("source,extension,args,settings", [
    (HUMAN, ".fhv", ["--goal", "90%"], dict(goal="90%")),
    (HUMAN, ".obj", ["--keep", "3000", "--placement", "line", "--report"],
     dict(keep=3000, placement="line", report=True)),
    (KNOT, ".ply", ["--method", "classic", "--keep", "10%", "--preserve-quality", "--jobs", "2"],
     dict(method="classic", keep="10%", preserve_quality=True, jobs=2)),
    (KNOT, ".obj", ["--keep", "20%", "--lock-border", "--report"],
     dict(keep="20%", lock_border=True, report=True)),
    (HUMAN, ".fhv", ["--method", "faithful", "--goal", "2000", "--jobs", "3"],
     dict(method="faithful", goal=2000, jobs=3)),
])
def test_a_document_gives_the_programs_bytes(tmp_path, source, extension, args, settings):
    expected = run_program(tmp_path, source, tmp_path / ("program" + extension), *args)
    document = trivane.load(str(source))
    summary = trivane.simplify(document, **settings)
    trivane.save(str(tmp_path / ("module" + extension)), document)
    assert (tmp_path / ("module" + extension)).read_bytes() == expected
    assert summary["objects"][0]["stop"] == "target reached"
    method = settings.get("method", "classic" if source.suffix == ".fhv" else "faithful")
    assert summary["method"] == method
    assert (summary["error"] is not None) == settings.get("report", False)


# Box: the attributes kept and measured (no change); Avocado: lost by the result, no figures.
@pytest.mark.parametrize("model", ["BoxTextured", "Avocado"])
def test_the_reports_attribute_deviations_are_the_programs(tmp_path, model):
    source = GLTF / model / (model + ".gltf")
    if not source.exists():
        pytest.skip("no " + str(source))
    printed = []
    run_program(tmp_path, source, tmp_path / "program.glb", "--goal", "90%", "--report",
                "--json", stdout=printed)
    program = json.loads(printed[0])
    document = trivane.load(str(source))
    summary = trivane.simplify(document, goal="90%", report=True)
    for ours, theirs in ((summary["error"], program["error"]),
                         (summary["objects"][0]["error"], program["objects"][0]["error"])):
        assert ours["hausdorff"] == pytest.approx(theirs["hausdorff"], rel=1e-6)
        expected = theirs["attributes"]
        assert sorted(ours["attributes"]) == sorted(name.upper() for name in expected)
        for name, figures in expected.items():
            got = ours["attributes"][name.upper()]
            for key in ("rms", "max"):
                assert (got[key] is None) == (figures[key] is None)
                if figures[key] is not None:
                    assert got[key] == pytest.approx(figures[key], rel=1e-6, abs=1e-12)
            lost = figures.get("lost_in", int(figures.get("lost", False)))
            assert got["lost_in"] == lost and got["objects"] == figures.get("objects", 1)


def test_arrays_give_the_programs_result(tmp_path):
    # The program reads a binary PLY of the arrays: float32 positions, as the arrays hold them.
    knot = trivane.load(str(KNOT)).objects[0]
    trivane.save(str(tmp_path / "knot.ply"), trivane.Mesh(knot.vertices, knot.faces))
    expected = run_program(tmp_path, tmp_path / "knot.ply", tmp_path / "program.ply",
                           "--goal", "90%")
    for vertices in (knot.vertices, knot.vertices.astype(np.float64)):
        for faces in (knot.faces, knot.faces.astype(np.int64)):
            result = trivane.simplify(vertices, faces, goal="90%", jobs=1)
            assert result.vertices.dtype == np.float32 and result.vertices.shape[1] == 3
            assert result.faces.shape == (result.summary["objects"][0]["faces_after"], 3)
            trivane.save(str(tmp_path / "module.ply"), result)
            assert (tmp_path / "module.ply").read_bytes() == expected


def run_levels(tmp_path, source, folder, *args):
    if PROGRAM is None:
        pytest.skip("TRIVANE_EXE names no program")
    env = dict(os.environ, TRIVANE_REGISTRY_FILE=str(tmp_path / "no-registry.ini"))
    subprocess.run([PROGRAM, "--batch", *args, "--output-dir", str(folder), str(source)],
                   check=True, capture_output=True, env=env)


@pytest.mark.parametrize("source,args,settings", [
    (HUMAN, ["--lods", "50%,10%,1%", "--report"], dict(lods="50%,10%,1%", report=True)),
    (KNOT, ["--lods", "3000,600", "--jobs", "2"], dict(lods=[3000, 600], jobs=2)),
])
def test_levels_of_a_document_are_the_programs_files(tmp_path, source, args, settings):
    run_levels(tmp_path, source, tmp_path / "program", *args)
    (tmp_path / "module").mkdir()
    document = trivane.load(str(source))
    seen = []

    def save_level(level, at_level):
        seen.append(level)
        name = "%s.lod%d%s" % (source.stem, level + 1, source.suffix)
        trivane.save(str(tmp_path / "module" / name), at_level)
    summary = trivane.simplify(document, level_reached=save_level, **settings)
    assert seen == list(range(len(summary["levels"])))
    for written in sorted((tmp_path / "program").iterdir()):
        assert (tmp_path / "module" / written.name).read_bytes() == written.read_bytes()
    assert len(seen) == len(list((tmp_path / "program").iterdir()))
    for level in summary["levels"]:
        assert (level["error"] is not None) == settings.get("report", False)


def test_levels_of_arrays_and_a_bound_give_the_programs_results(tmp_path):
    knot = trivane.load(str(KNOT)).objects[0]
    trivane.save(str(tmp_path / "knot.ply"), trivane.Mesh(knot.vertices, knot.faces))
    run_levels(tmp_path, tmp_path / "knot.ply", tmp_path, "--lods", "30%,3%")
    levels = trivane.simplify(knot.vertices, knot.faces, lods="30%,3%")
    assert len(levels) == 2
    for level, mesh in enumerate(levels, start=1):
        trivane.save(str(tmp_path / "module.ply"), mesh)
        expected = (tmp_path / ("knot.lod%d.ply" % level)).read_bytes()
        assert (tmp_path / "module.ply").read_bytes() == expected

    expected = run_program(tmp_path, HUMAN, tmp_path / "program.fhv", "--max-deviation", "0.5%")
    document = trivane.load(str(HUMAN))
    summary = trivane.simplify(document, max_deviation="0.5%")
    trivane.save(str(tmp_path / "module.fhv"), document)
    assert (tmp_path / "module.fhv").read_bytes() == expected
    found = summary["objects"][0]
    assert found["stop"] == "deviation bound" and found["candidates_measured"] > 0
    assert found["deviation"]["hausdorff_relative"] <= 0.005


def square():
    vertices = np.array([[0, 0, 0], [1, 0, 0], [1, 1, 0], [0, 1, 0]], dtype=np.float32)
    return vertices, np.array([[0, 1, 2], [0, 2, 3]], dtype=np.int32)


def with_nan():
    v, f = square()
    v[2, 1] = np.nan
    return v, f


@pytest.mark.parametrize("make,reason", [
    (lambda: (square()[0][:, :2], square()[1]), r"vertices must have the shape \(n, 3\)"),
    (lambda: (square()[0].astype(np.int32), square()[1]), "vertices must be float32 or float64"),
    (lambda: (square()[0], square()[1].astype(np.float32)), "faces must be integers"),
    (lambda: (square()[0], square()[1].ravel()), r"faces must have the shape \(m, 3\)"),
    (lambda: (square()[0], square()[1] + 2), "face 0 refers to vertex 4, but there are 4"),
    (lambda: (square()[0], square()[1] - 1), "face 0 refers to vertex -1"),
    (lambda: (square()[0], square()[1].astype(np.uint64) + 2**40), "refers to vertex 1099511627776"),
    (with_nan, "vertex 2 has a coordinate that is not a finite float32"),
    ([1, 2, 3].copy, "vertices must be a NumPy array"),
])
def test_bad_arrays_are_refused_with_the_reason(make, reason):
    made = make()
    vertices, faces = made if isinstance(made, tuple) else (made, square()[1])
    with pytest.raises(trivane.UsageError, match=reason) as caught:
        trivane.simplify(vertices, faces, goal="50%")
    assert caught.value.exit_status == 2
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize("settings,reason", [
    (dict(goal="1e3"), "would be read as the count 1"),
    (dict(goal=-5), "negative count"),
    (dict(goal="50%", keep="10%"), "do not go together"),
    (dict(placement="middle"), "placement is optimal"),
    (dict(method="fastest"), "method is classic or faithful, not fastest"),
    (dict(method="classic", lock_border=True), "--lock-border is a setting of the faithful"),
    (dict(lods="10%,50%"), "each level of --lods keeps less than the one before"),
    (dict(lods=["50%", 10]), "all percentages or all counts"),
    (dict(lods=3), "lods is a text"),
    (dict(lods="50%", max_deviation=0.1), "do not go together"),
    (dict(max_deviation="-1"), "--max-deviation needs a distance"),
    (dict(speed=3), "unknown setting speed"),
    (dict(attributes={"NORMAL": np.zeros((3, 3))}), "a row for each of the 4 vertices"),
    (dict(attributes={"SHININESS": np.zeros(4)}), "unknown attribute"),
])
def test_bad_settings_are_refused_with_the_reason(settings, reason):
    with pytest.raises(trivane.UsageError, match=reason):
        trivane.simplify(*square(), **settings)


def test_a_file_that_cannot_be_read_is_a_read_error(tmp_path):
    (tmp_path / "broken.ply").write_bytes(b"ply\nformat ascii 1.0\nelement vertex 9\n")
    for path in (tmp_path / "missing.fhv", tmp_path / "broken.ply"):
        with pytest.raises(trivane.Error, match=str(path.name)) as caught:
            trivane.load(str(path))
        assert caught.value.exit_status == 1


def test_attributes_go_in_and_come_out_per_vertex(tmp_path):
    vertices, faces = square()
    weights = np.tile(np.float32([0.5, 0.5, 0, 0]), (4, 1))
    joints = np.tile(np.float32([1, 2, 0, 0]), (4, 1))
    temperature = np.arange(4, dtype=np.float64)
    result = trivane.simplify(vertices, faces, goal=2, attributes={
        "JOINTS_0": joints, "WEIGHTS_0": weights, "_TEMPERATURE": temperature})
    assert set(result.attributes) == {"JOINTS_0", "WEIGHTS_0", "_TEMPERATURE"}
    assert result.attributes["WEIGHTS_0"].shape == (len(result.vertices), 4)
    assert result.attributes["_TEMPERATURE"].shape == (len(result.vertices), 1)
    trivane.save(str(tmp_path / "skinned.glb"), result)
    back = trivane.load(str(tmp_path / "skinned.glb")).objects[0]
    np.testing.assert_array_equal(back.attributes["JOINTS_0"], result.attributes["JOINTS_0"])
    np.testing.assert_array_equal(back.vertices, result.vertices)


@pytest.mark.parametrize("extension", [".fhv", ".obj", ".ply", ".stl", ".off", ".gltf", ".glb"])
def test_every_format_saves_and_loads(tmp_path, extension):
    vertices, faces = square()
    path = tmp_path / ("square" + extension)
    trivane.save(str(path), trivane.Mesh(vertices, faces))
    back = trivane.load(str(path)).objects[0]
    assert back.faces.shape == (2, 3)
    assert sorted(map(tuple, back.vertices.tolist())) == sorted(map(tuple, vertices.tolist()))


def test_progress_can_stop_the_call_and_what_it_raises_comes_back():
    human = trivane.load(str(HUMAN)).objects[0]
    calls = []
    with pytest.raises(trivane.Error) as caught:
        trivane.simplify(human.vertices, human.faces, goal="99%",
                         progress=lambda done, total: calls.append(done) or len(calls) < 2)
    assert caught.value.exit_status == 130 and len(calls) == 2

    def fails(done, total):
        raise KeyError("from the callback")
    with pytest.raises(KeyError, match="from the callback"):
        trivane.simplify(human.vertices, human.faces, goal="99%", progress=fails)


def test_calls_run_at_once_without_the_gil():
    human = trivane.load(str(HUMAN)).objects[0]
    alone = trivane.simplify(human.vertices, human.faces, goal="95%", jobs=1)
    results = [None] * 4

    def work(i):
        results[i] = trivane.simplify(human.vertices, human.faces, goal="95%", jobs=1)
    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(r.vertices, alone.vertices)
        np.testing.assert_array_equal(r.faces, alone.faces)
