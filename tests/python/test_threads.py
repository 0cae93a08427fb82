"""Several Python threads repair several tiles at once, each as it would be repaired alone."""
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest

import support

karven = pytest.importorskip("karven")


@pytest.fixture(scope="module")
def tiles():
    """Four tiles of 1280 x 1280 cells made of the sample, each turned its own way: large enough
    to be scanned and filled on several cores."""
    cells, _ = support.read_ascii_grid(support.SAMPLE)
    mosaic = numpy.tile(cells, (8, 8))
    return [mosaic, numpy.flipud(mosaic).copy(), numpy.fliplr(mosaic).copy(), mosaic.T.copy()]


def test_four_threads_give_the_four_single_results(tiles):
    singles = [karven.fill(tile, nodata=-9999) for tile in tiles]
    start = threading.Barrier(len(tiles))

    def repair(tile):
        start.wait()
        return karven.fill(tile, nodata=-9999)

    with ThreadPoolExecutor(max_workers=len(tiles)) as pool:
        together = list(pool.map(repair, tiles))

    for single, result in zip(singles, together):
        assert support.same_bits(result.dem, single.dem)
        assert result.report == single.report
    assert len({single.dem.tobytes() for single in singles}) == len(tiles), "the tiles should differ"


def test_four_threads_in_place_on_four_windows_of_one_mosaic(tiles):
    mosaic = numpy.concatenate([numpy.concatenate(tiles[:2], axis=1), numpy.concatenate(tiles[2:], axis=1)])
    windows = [(slice(r, r + 1280), slice(c, c + 1280)) for r in (0, 1280) for c in (0, 1280)]
    singles = [karven.fill(tile, nodata=-9999) for tile in tiles]

    with ThreadPoolExecutor(max_workers=4) as pool:
        list(pool.map(lambda w: karven.fill(mosaic[w], nodata=-9999, inplace=True), windows))

    for window, single in zip(windows, singles):
        assert support.same_bits(mosaic[window], single.dem)


@pytest.mark.parametrize("threads", [1, 2, 7, 1000, 10**30, numpy.int64(3)])
def test_the_result_does_not_depend_on_the_threads(threads, tiles):
    alone = karven.fill(tiles[0], nodata=-9999)

    result = karven.fill(tiles[0], nodata=-9999, threads=threads)

    assert support.same_bits(result.dem, alone.dem)
    assert result.report == alone.report


FORKED = """
import multiprocessing
import numpy, karven

def repair(seed):
    dem = numpy.random.default_rng(seed).uniform(1.0, 9.0, (1500, 1500))
    dem[::7, ::5] = -9999.0
    return karven.fill(dem, nodata=-9999).dem.tobytes()

if __name__ == "__main__":
    alone = [repair(seed) for seed in range(3)]  # the parent's threads now wait for work
    with multiprocessing.get_context("fork").Pool(3) as pool:
        print("same" if pool.map(repair, range(3)) == alone else "different")
"""


def test_processes_forked_after_a_repair_repair_as_the_parent(tmp_path):
    import os
    import subprocess
    import sys

    script = tmp_path / "forked.py"
    script.write_text(FORKED)

    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=os.environ, timeout=120)

    assert run.stdout.split() == ["same"], run.stderr


THREADS_STARTED = """
import os
import numpy, karven

def threads():
    return len(os.listdir("/proc/self/task"))

dem = numpy.random.default_rng(3).uniform(1.0, 9.0, (1500, 1500)).astype(numpy.float32)
dem[::7, ::5] = -9999.0
before = threads()
karven.fill(dem, nodata=-9999, threads=1)
alone = threads()
karven.fill(dem, nodata=-9999)
print(alone - before, threads() - before)
"""


def test_one_thread_starts_no_thread_and_the_default_starts_some():
    import os
    import subprocess
    import sys

    if len(os.sched_getaffinity(0)) < 2:
        pytest.skip("one core: the default is one thread")
    run = subprocess.run([sys.executable, "-c", THREADS_STARTED], capture_output=True, text=True, env=os.environ,
                         timeout=60)

    with_one, with_default = map(int, run.stdout.split())
    assert with_one == 0
    assert with_default > 0
