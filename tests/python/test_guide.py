"""karven.fill(dem, guide=...): a second DEM on the same cells shapes the fill, as karven-fill's
--guide does for a file."""
import numpy
import pytest

import support

karven = pytest.importorskip("karven")


def ground():
    """Rough ground of 60 x 70 cells and its voids: a lake inside, a cut at the border."""
    rng = numpy.random.default_rng(7)
    i, j = numpy.mgrid[0:60, 0:70]
    truth = 100.0 + 5.0 * numpy.sin(0.2 * i) * numpy.cos(0.15 * j) + rng.normal(0.0, 0.4, (60, 70))
    voids = ((i - 30) ** 2 + (j - 35) ** 2 < 12 ** 2) | ((i < 6) & (j < 9))
    return truth, voids


@pytest.mark.parametrize("method", ["harmonic", "biharmonic"])
def test_guide_off_by_a_constant_gives_back_the_ground(method):
    truth, voids = ground()
    dem = numpy.where(voids, numpy.nan, truth)
    repaired = karven.fill(dem, method=method, guide=truth - 4.25)
    assert repaired.cells_filled == int(voids.sum())
    assert numpy.array_equal(repaired.dem[~voids], truth[~voids])
    assert numpy.abs(repaired.dem[voids] - truth[voids]).max() < 1e-9


def test_masked_and_nan_cells_of_the_guide_have_no_value():
    truth, voids = ground()
    dem = numpy.where(voids, numpy.nan, truth)
    guide = truth + 1.0
    masked = numpy.ma.masked_array(guide, mask=numpy.zeros(guide.shape, dtype=bool))
    masked.mask[:, 40:] = True
    with_nan = guide.copy()
    with_nan[:, 40:] = numpy.nan
    as_masked = karven.fill(dem, method="harmonic", guide=masked)
    as_nan = karven.fill(dem, method="harmonic", guide=with_nan)
    assert support.same_bits(as_masked.dem, as_nan.dem)
    # A guide with no value anywhere leaves the unguided fill.
    nowhere = karven.fill(dem, method="harmonic", guide=numpy.full(dem.shape, numpy.nan))
    assert support.same_bits(nowhere.dem, karven.fill(dem, method="harmonic").dem)


def test_same_bits_as_karven_fill(tmp_path):
    pytest.importorskip("rasterio")
    support.skip_without_geotiffs(tmp_path)
    truth, voids = ground()
    guide = truth + 0.75 * numpy.cos(numpy.arange(70) * 0.3)[None, :]
    support.write_geotiff(tmp_path / "dem.tif", numpy.where(voids, -9999.0, truth), -9999.0)
    support.write_geotiff(tmp_path / "guide.tif", guide, -9999.0)
    run = support.karven_fill("--method", "biharmonic", "--guide", tmp_path / "guide.tif", "--ot", "Float64",
                              tmp_path / "dem.tif", tmp_path / "out.tif")
    assert run.status == 0, run.stderr
    written, _ = support.read_band(tmp_path / "out.tif")
    repaired = karven.fill(numpy.where(voids, numpy.nan, truth), method="biharmonic", guide=guide)
    assert support.same_bits(repaired.dem, written)


@pytest.mark.parametrize("arguments, says", [
    ({"guide": numpy.zeros((60, 70))}, "guide: the guide's shape is corrected by a solved fill: give method='harmonic' or 'biharmonic'"),
    ({"method": "harmonic", "guide": numpy.zeros((60, 7))}, "guide: its shape (60, 7) is not the DEM's (60, 70)"),
])
def test_refusals(arguments, says):
    truth, voids = ground()
    with pytest.raises(ValueError) as refused:
        karven.fill(numpy.where(voids, numpy.nan, truth), **arguments)
    assert str(refused.value) == says
