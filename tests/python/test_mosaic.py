"""karven.repair_mosaic and karven-fill --mosaic on the same tiles and options: the same files, byte
for byte, and the same report, whether the stages run in this process or as the tasks of a Dask
cluster of worker processes, one of them killed on the way."""
import json
import os
import pathlib
import signal
import subprocess
import warnings

import pytest

import support

karven = pytest.importorskip("karven")


LIDAR_TILE = support.REPOSITORY / "data" / "TM1_564_146.tif"


def lidar_tiles(folder):
    """The 1000 x 1000 lidar tile with 300 holes punched into it, cut into 16 tiles of 250 x 250:
    stages long enough for a worker to be killed in the middle of one."""
    import numpy
    import rasterio
    from rasterio.windows import Window, transform

    with rasterio.open(LIDAR_TILE) as src:
        cells, profile = src.read(1), src.profile
    rng = numpy.random.default_rng(3)
    for _ in range(300):
        row, col = rng.integers(0, cells.shape[0] - 10, 2)
        cells[row:row + rng.integers(1, 12), col:col + rng.integers(1, 12)] = -9999
    profile.update(driver="GTiff", nodata=-9999, tiled=False, height=250, width=250)
    paths = []
    for row in range(0, cells.shape[0], 250):
        for col in range(0, cells.shape[1], 250):
            paths.append(str(folder / f"tile_{row}_{col}.tif"))
            with rasterio.open(paths[-1], "w", **dict(profile, transform=transform(Window(col, row, 250, 250),
                                                                                     profile["transform"]))) as dst:
                dst.write(cells[row:row + 250, col:col + 250], 1)
    return paths


@pytest.fixture(scope="module")
def tiles(tmp_path_factory):
    """The sample cut into 16 GeoTIFF tiles of 40 x 40 cells, its holes across their edges; a second
    set whose first hole reaches the mosaic's corner; and the lidar tile's 16 tiles."""
    pytest.importorskip("rasterio")
    folder = tmp_path_factory.mktemp("tiles")
    support.skip_without_geotiffs(folder)
    (folder / "lidar").mkdir()
    made = {"sample": [], "hole_at_corner": [], "lidar": lidar_tiles(folder / "lidar")}
    cells, nodata = support.read_ascii_grid(support.SAMPLE)
    hole_row, hole_col = [int(k[0]) for k in (cells == nodata).nonzero()]
    for name, (top, left) in {"sample": (0, 0), "hole_at_corner": (hole_row, hole_col)}.items():
        (folder / name).mkdir()
        for row in range(top, cells.shape[0], 40):
            for col in range(left, cells.shape[1], 40):
                path = folder / name / f"tile_{row}_{col}.tif"
                window = [str(col), str(row), str(min(40, cells.shape[1] - col)), str(min(40, cells.shape[0] - row))]
                subprocess.run(["gdal_translate", "-q", "-srcwin", *window, str(support.SAMPLE), str(path)],
                               check=True)
                made[name].append(str(path))
    return made


def karven_fill_mosaic(folder, tile_paths, options):
    """karven-fill --mosaic's output folder `folder`/repaired, and its report's lines, run from `folder`."""
    (folder / "repaired").mkdir(parents=True)
    run = subprocess.run([support.KARVEN_FILL, "-q", "--mosaic", "--output-dir", "repaired", "--report",
                          "report.jsonl", *options, *tile_paths], cwd=folder, capture_output=True, text=True,
                         check=False)
    assert run.returncode == 0, run.stderr
    return [json.loads(line) for line in (folder / "report.jsonl").read_text().splitlines()]


def files_of(folder):
    return {p.name: p.read_bytes() for p in sorted(pathlib.Path(folder).iterdir())}


def without_seconds(lines):
    return [{k: v for k, v in line.items() if k != "seconds"} for line in lines]


def repair_here(folder, monkeypatch, tile_paths, **kwargs):
    (folder / "repaired").mkdir(parents=True)
    monkeypatch.chdir(folder)
    return karven.repair_mosaic(tile_paths, "repaired", **kwargs)


# (name, the tiles, karven-fill's options, repair_mosaic's keywords)
CASES = [
    ("defaults", "sample", [], {}),
    ("pits_min_preview", "sample", ["--pits", "min", "--preview"], {"pits": "min", "preview": True}),
    ("level_float64_creation_option", "sample", ["--pits", "9.5", "--ot", "Float64", "--co", "COMPRESS=LZW"],
     {"pits": 9.5, "output_type": "Float64", "creation_options": {"COMPRESS": "LZW"}}),
    ("creation_option_as_text", "sample", ["--co", "COMPRESS=LZW"], {"creation_options": "COMPRESS=LZW"}),
    ("edge_voids_kept", "hole_at_corner", ["--keep-edge-voids"], {"keep_edge_voids": True}),
    ("edge_voids_filled", "hole_at_corner", [], {}),
    ("biharmonic_in_one_run", "sample", ["--method", "biharmonic"], {"method": "biharmonic"}),
]


@pytest.mark.parametrize("name, source, options, kwargs", CASES, ids=[c[0] for c in CASES])
def test_in_this_process_the_same_files_as_karven_fill(name, source, options, kwargs, tiles, tmp_path, monkeypatch):
    expected = karven_fill_mosaic(tmp_path / "karven-fill", tiles[source], options)

    lines = repair_here(tmp_path / "python", monkeypatch, tiles[source], **kwargs)

    assert files_of(tmp_path / "python" / "repaired") == files_of(tmp_path / "karven-fill" / "repaired")
    assert without_seconds(lines) == without_seconds(expected)
    assert lines[-1]["input"] == "mosaic" and len(lines) == len(tiles[source]) + 1
    # The temporary work folder is gone.
    assert sorted(os.listdir(tmp_path / "python")) == ["repaired"]


def test_a_work_folder_given_is_kept_and_a_call_again_overwrites_the_same(tiles, tmp_path, monkeypatch):
    expected = karven_fill_mosaic(tmp_path / "karven-fill", tiles["sample"], [])
    work = tmp_path / "work"

    first = repair_here(tmp_path / "python", monkeypatch, tiles["sample"], work=work)
    again = karven.repair_mosaic(tiles["sample"], "repaired", work=work, overwrite=True)

    assert (work / "plan").exists()
    assert without_seconds(first) == without_seconds(again) == without_seconds(expected)
    assert files_of(tmp_path / "python" / "repaired") == files_of(tmp_path / "karven-fill" / "repaired")


@pytest.mark.parametrize("work", [None, "work"], ids=["its_own_work_folder", "a_work_folder_given"])
def test_the_block_cache_of_this_processs_gdal_is_left_as_it_was(work, tiles, tmp_path, monkeypatch):
    gdal = pytest.importorskip("osgeo.gdal")
    before = gdal.GetCacheMax()
    gdal.SetCacheMax(300 << 20)  # the program's own choice, as a rasterio or GDAL user makes it
    try:
        repair_here(tmp_path, monkeypatch, tiles["sample"], work=work)
        assert gdal.GetCacheMax() == 300 << 20
    finally:
        gdal.SetCacheMax(before)


@pytest.mark.parametrize("work", [None, "work"], ids=["its_own_work_folder", "a_work_folder_given"])
def test_the_gdal_threads_this_program_asked_for_are_left_as_they_were(work, tiles, tmp_path, monkeypatch):
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.SetConfigOption("GDAL_NUM_THREADS", "ALL_CPUS")  # the program's own choice, for its own reads
    try:
        repair_here(tmp_path, monkeypatch, tiles["sample"], work=work)
        assert gdal.GetThreadLocalConfigOption("GDAL_NUM_THREADS", None) is None
        assert gdal.GetConfigOption("GDAL_NUM_THREADS") == "ALL_CPUS"
    finally:
        gdal.SetConfigOption("GDAL_NUM_THREADS", None)


def test_gdals_messages_of_the_program_around_go_where_the_program_sends_them(tiles, tmp_path, monkeypatch):
    gdal = pytest.importorskip("osgeo.gdal")
    heard = []
    gdal.SetErrorHandler(lambda level, number, message: heard.append(message))
    try:
        repair_here(tmp_path, monkeypatch, tiles["sample"])
        gdal.Error(gdal.CE_Warning, 1, "the program's own warning")
        with warnings.catch_warnings(record=True) as warned:
            warnings.simplefilter("always")
            karven.repair_mosaic(tiles["sample"], "repaired", overwrite=True)
    finally:
        gdal.SetErrorHandler("CPLDefaultErrorHandler")
    assert heard == ["the program's own warning"]
    assert [str(w.message) for w in warned] == []


@pytest.mark.parametrize("work", [None, "work"], ids=["its_own_work_folder", "a_work_folder_given"])
def test_a_lack_of_data_raises_with_karven_fills_report_and_writes_nothing(work, tiles, tmp_path, monkeypatch):
    (tmp_path / "karven-fill" / "repaired").mkdir(parents=True)
    run = subprocess.run([support.KARVEN_FILL, "-q", "--mosaic", "--pits", "1000", "--output-dir", "repaired",
                          "--report", "-", *tiles["sample"]], cwd=tmp_path / "karven-fill", capture_output=True,
                         text=True, check=False)
    assert run.returncode == 3
    expected = [json.loads(line) for line in run.stdout.splitlines()]

    with pytest.raises(karven.LackOfData) as raised:
        repair_here(tmp_path / "python", monkeypatch, tiles["sample"], pits=1000, work=work)

    assert str(raised.value) == "mosaic: the lowest values are a lack of data, not pits: nothing written"
    assert without_seconds(raised.value.lines) == without_seconds(expected)
    assert raised.value.report == raised.value.lines[-1] and raised.value.report["status"] == "lack_of_data"
    assert {name: getattr(raised.value, name) for name in support.REPORT_FIELDS} == \
        {name: expected[-1][name] for name in support.REPORT_FIELDS}
    assert os.listdir(tmp_path / "python" / "repaired") == []


def test_usage_errors_are_value_errors_in_karven_fills_words(tiles, tmp_path, monkeypatch):
    repair_here(tmp_path, monkeypatch, tiles["sample"])

    with pytest.raises(ValueError) as exists:
        karven.repair_mosaic(tiles["sample"], "repaired")
    with pytest.raises(TypeError) as bad_pits:
        karven.repair_mosaic(tiles["sample"], "repaired", pits=[1])

    assert str(exists.value) == "OUTPUT 'repaired/tile_0_0_karv.tif' exists; give --overwrite to replace it"
    assert str(bad_pits.value) == "pits: [1] is not a rule or a number"


@pytest.fixture(scope="module")
def cluster():
    """A Dask cluster of 4 worker processes, one thread each, and its client."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None) as c, \
            distributed.Client(c) as client:
        yield client


class KillOnce:
    """A worker plugin that kills its worker (SIGKILL, as a lost host) `delay` seconds after the
    first task of a stage begins there, once in the whole cluster (the marker file tells)."""

    name = "karven-test-kill-once"

    def __init__(self, stage, delay, marker):
        self.stage, self.delay, self.marker = stage, delay, marker

    def setup(self, worker):
        pass

    def teardown(self, worker):
        pass

    def transition(self, key, start, finish, **kwargs):
        import threading

        name = key if isinstance(key, str) else str(key)
        if finish != "executing" or not name.startswith(f"karven-{self.stage}-"):
            return
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return
        threading.Timer(self.delay, os.kill, (os.getpid(), signal.SIGKILL)).start()


@pytest.mark.parametrize("source, stage, delay", [
    ("hole_at_corner", None, 0),
    ("lidar", None, 0),
    ("hole_at_corner", "tile", 0.0),
    ("lidar", "tile", 0.01),
    ("lidar", "join", 0.01),
    ("lidar", "finish", 0.005),
    ("lidar", "finish", 0.02),
], ids=["no_worker_lost", "lidar_no_worker_lost", "worker_lost_as_a_tile_starts", "lidar_worker_lost_in_a_tile",
        "lidar_worker_lost_in_the_join", "lidar_worker_lost_early_in_a_finish", "lidar_worker_lost_late_in_a_finish"])
def test_on_a_dask_cluster_the_same_files_as_karven_fill(source, stage, delay, cluster, tiles, tmp_path,
                                                         monkeypatch):
    options, kwargs = ["--keep-edge-voids", "--preview"], {"keep_edge_voids": True, "preview": True}
    expected = karven_fill_mosaic(tmp_path / "karven-fill", tiles[source], options)
    marker = tmp_path / "killed"
    workers = set(cluster.run(os.getpid).values())
    if stage is not None:
        cluster.register_worker_plugin(KillOnce(stage, delay, str(marker)), name=KillOnce.name)
    try:
        lines = repair_here(tmp_path / "python", monkeypatch, tiles[source], client=cluster, **kwargs)
    finally:
        if stage is not None:
            cluster.unregister_worker_plugin(KillOnce.name)

    assert marker.exists() == (stage is not None)
    # A killed worker is gone from the cluster (its nanny starts another).
    assert workers.issubset(cluster.run(os.getpid).values()) == (stage is None)
    assert files_of(tmp_path / "python" / "repaired") == files_of(tmp_path / "karven-fill" / "repaired")
    assert without_seconds(lines) == without_seconds(expected)
    assert lines[-1]["kept_voids"] > 0 or source == "lidar"
    assert lines[-1]["cells_filled"] > 0


@pytest.mark.parametrize("method", ["harmonic", "biharmonic"])
def test_on_a_dask_cluster_a_solved_fill_writes_the_same_files_as_karven_fill(method, cluster, tiles, tmp_path,
                                                                              monkeypatch):
    expected = karven_fill_mosaic(tmp_path / "karven-fill", tiles["hole_at_corner"], ["--method", method])
    lines = repair_here(tmp_path / "python", monkeypatch, tiles["hole_at_corner"], method=method, client=cluster)

    assert files_of(tmp_path / "python" / "repaired") == files_of(tmp_path / "karven-fill" / "repaired")
    assert without_seconds(lines) == without_seconds(expected)
    assert lines[-1]["method"] == method and lines[-1]["cells_filled"] > 0


def test_a_stage_that_fails_on_a_worker_raises_its_message_here(cluster, tiles, tmp_path):
    from karven import _mosaic

    (tmp_path / "repaired").mkdir()
    plan = subprocess.run([support.KARVEN_FILL, "--mosaic", "--work", "W", "--stage", "plan", "--output-dir",
                           "repaired", *tiles["sample"]], cwd=tmp_path, capture_output=True, text=True, check=False)
    assert plan.returncode == 0, plan.stderr
    alone = subprocess.run([support.KARVEN_FILL, "--work", "W", "--stage", "join"], cwd=tmp_path,
                           capture_output=True, text=True, check=False)
    assert alone.returncode == 1

    with pytest.raises(karven.MosaicError) as raised:
        cluster.submit(_mosaic._stage, str(tmp_path / "W"), "join", pure=False).result()

    assert str(raised.value) == alone.stderr.removeprefix("karven-fill: ").rstrip("\n")
    assert raised.value.status == 1
