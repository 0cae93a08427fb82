"""A GeoTIFF read, repaired, written and read back, as the examples of the README and of
docs/python.md do it, equals karven-fill's output of that GeoTIFF."""
import numpy
import pytest

import support

karven = pytest.importorskip("karven")


def repair_with_rasterio(source, target, keep_edge_voids):
    import rasterio

    with rasterio.open(source) as src:
        dem = src.read(1)
        profile = src.profile
    result = karven.fill(dem, nodata=profile["nodata"], keep_edge_voids=keep_edge_voids)
    with rasterio.open(target, "w", **profile) as dst:
        dst.write(result.dem.astype(profile["dtype"]), 1)


def repair_with_gdal(source, target, keep_edge_voids):
    gdal = pytest.importorskip("osgeo.gdal")
    gdal.UseExceptions()
    src = gdal.Open(str(source))
    band = src.GetRasterBand(1)
    result = karven.fill(band.ReadAsArray(), nodata=band.GetNoDataValue(), keep_edge_voids=keep_edge_voids)
    dst = gdal.GetDriverByName("GTiff").CreateCopy(str(target), src)
    dst.GetRasterBand(1).WriteArray(result.dem)
    dst = None


@pytest.mark.parametrize("repair", [repair_with_rasterio, repair_with_gdal], ids=["rasterio", "gdal"])
@pytest.mark.parametrize("source, keep_edge_voids", [
    ("float32", False),
    ("float64", False),
    ("float64_hole_at_corner", True),
], ids=["float32", "float64", "float64_kept_edge_voids"])
def test_a_geotiff_round_trip_equals_karven_fills_output(repair, source, keep_edge_voids, gdal_files, tmp_path):
    path = gdal_files[source]
    ours, theirs = tmp_path / "python.tif", tmp_path / "karven-fill.tif"
    run = support.karven_fill(*(["--keep-edge-voids"] if keep_edge_voids else []), path, theirs)
    assert run.status == 0, run.stderr

    repair(path, ours, keep_edge_voids)

    (read_back, nodata), (expected, expected_nodata) = support.read_band(ours), support.read_band(theirs)
    assert read_back.dtype == expected.dtype
    assert read_back.tobytes() == expected.tobytes()
    assert nodata == expected_nodata or expected_nodata is None
    assert (run.report["kept_voids"] > 0) == keep_edge_voids


def test_a_scaled_band_repaired_in_metres_as_the_python_page_says(gdal_files, tmp_path):
    import rasterio

    cells, nodata = support.read_ascii_grid(support.SAMPLE)
    # Centimetres above 100 m in an Int16 band, its scale and offset telling metres.
    stored = numpy.where(cells == nodata, -32768, numpy.round((cells - 100.0) * 100.0)).astype(numpy.int16)
    path, output = tmp_path / "scaled.tif", tmp_path / "out.tif"
    support.write_geotiff(path, stored, -32768)
    with rasterio.open(path, "r+") as dst:
        dst.scales = (0.01,)
        dst.offsets = (100.0,)
    run = support.karven_fill("--ot", "Float64", path, output)
    assert run.status == 0, run.stderr

    with rasterio.open(path) as src:
        result = karven.fill(src.read(1, masked=True) * src.scales[0] + src.offsets[0])

    assert result.voids == numpy.count_nonzero(cells == nodata) > 0
    assert support.same_bits(result.dem, support.read_band(output)[0])
    assert support.report_of(result.report) == support.json_fields(run.report)
