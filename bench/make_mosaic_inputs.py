#!/usr/bin/python3
"""The inputs of bench/mosaic.sh, made from one real lidar tile, cached in WORK:

  WORK/copies/copy_K.tif   COPIES punched copies of the tile (Float32 GeoTIFF, DEFLATE), about 1% of
                           their cells nodata in holes of 1 to 50 cells
  WORK/tiles/t_R_C.vrt     a small VRT per tile of a SIZE x SIZE mosaic, placing one copy, as is,
                           at row R and column C of the mosaic (1000-cell steps from the tile's corner)

Every copy has the same holes across its edges and corners: pieces of holes grown over the seams
between tiles, wrapped onto the copy's opposite edges, so that copies side by side close them into
holes that cross tile edges and corners. Each copy has holes of its own too, some cut by its edges.
Files that exist are left as they are, so a rerun only adds what a larger SIZE needs.

  make_mosaic_inputs.py SOURCE WORK SIZE
"""
import os
import random
import sys
from xml.sax.saxutils import escape

import numpy as np
from osgeo import gdal

gdal.UseExceptions()

COPIES = 4
NODATA = -9999.0
VOID_SHARE = 0.01
SEAM_HOLES = 60  # per copy: across its left/right edges, its top/bottom edges and its corners
CREATION = ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512", "COMPRESS=DEFLATE", "PREDICTOR=3"]
NEIGHBOURS = [(dr, dc) for dr in (-1, 0, 1) for dc in (-1, 0, 1) if dr or dc]


def blob(rng, row, col):
    """An 8-connected set of 1 to 50 cells grown at random from (row, col)."""
    size = rng.randint(1, 50)
    cells = [(row, col)]
    seen = {(row, col)}
    while len(cells) < size:
        r, c = rng.choice(cells)
        dr, dc = rng.choice(NEIGHBOURS)
        if (r + dr, c + dc) not in seen:
            seen.add((r + dr, c + dc))
            cells.append((r + dr, c + dc))
    return cells


def seam_pattern(rows, cols):
    """The holes every copy shares: grown over a seam or a corner, each cell wrapped into the copy."""
    rng = random.Random(1)
    cells = []
    for k in range(SEAM_HOLES):
        kind = k % 3
        row = 0 if kind != 0 else rng.randrange(rows)  # across the top/bottom edges, or a corner
        col = 0 if kind != 1 else rng.randrange(cols)  # across the left/right edges, or a corner
        cells += [(r % rows, c % cols) for r, c in blob(rng, row, col)]
    return cells


def punch(source, path, k):
    band = source.GetRasterBand(1)
    cells = band.ReadAsArray().astype(np.float32)
    rows, cols = cells.shape
    holes = np.zeros(cells.shape, dtype=bool)
    for r, c in seam_pattern(rows, cols):
        holes[r, c] = True
    rng = random.Random(100 + k)
    while holes.sum() < VOID_SHARE * rows * cols:
        # Seeds anywhere: the holes near an edge are cut by it.
        for r, c in blob(rng, rng.randrange(rows), rng.randrange(cols)):
            if 0 <= r < rows and 0 <= c < cols:
                holes[r, c] = True
    cells[holes] = NODATA
    out = gdal.GetDriverByName("GTiff").Create(path + ".part", cols, rows, 1, gdal.GDT_Float32, CREATION)
    out.SetGeoTransform(source.GetGeoTransform())
    out.SetProjection(source.GetProjection())
    out.GetRasterBand(1).SetNoDataValue(NODATA)
    out.GetRasterBand(1).WriteArray(cells)
    out = None
    os.replace(path + ".part", path)
    return int(holes.sum())


TILE_VRT = """<VRTDataset rasterXSize="{cols}" rasterYSize="{rows}">
  <SRS dataAxisToSRSAxisMapping="1,2">{srs}</SRS>
  <GeoTransform>{x:.17g}, {dx:.17g}, 0, {y:.17g}, 0, {dy:.17g}</GeoTransform>
  <VRTRasterBand dataType="Float32" band="1">
    <NoDataValue>{nodata:g}</NoDataValue>
    <SimpleSource>
      <SourceFilename relativeToVRT="1">../copies/copy_{copy}.tif</SourceFilename>
      <SourceBand>1</SourceBand>
      <SourceProperties RasterXSize="{cols}" RasterYSize="{rows}" DataType="Float32" BlockXSize="512" BlockYSize="512"/>
      <SrcRect xOff="0" yOff="0" xSize="{cols}" ySize="{rows}"/>
      <DstRect xOff="0" yOff="0" xSize="{cols}" ySize="{rows}"/>
    </SimpleSource>
  </VRTRasterBand>
</VRTDataset>
"""


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source_path, work, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
    source = gdal.Open(source_path)
    rows, cols = source.RasterYSize, source.RasterXSize
    if size % rows or size % cols:
        sys.exit(f"make_mosaic_inputs.py: SIZE {size} is not a multiple of the tile's {cols} x {rows} cells")
    os.makedirs(os.path.join(work, "copies"), exist_ok=True)
    os.makedirs(os.path.join(work, "tiles"), exist_ok=True)
    for k in range(COPIES):
        path = os.path.join(work, "copies", f"copy_{k}.tif")
        if not os.path.exists(path):
            voids = punch(source, path, k)
            print(f"{path}: {voids} voids ({100 * voids / (rows * cols):.2f}%)")
    x0, dx, _, y0, _, dy = source.GetGeoTransform()
    srs = escape(source.GetProjection())
    made = 0
    for r in range(size // rows):
        for c in range(size // cols):
            path = os.path.join(work, "tiles", f"t_{r:03d}_{c:03d}.vrt")
            if os.path.exists(path):
                continue
            # Neighbours are never the same copy, in a row or a column.
            copy = (r + 2 * c) % COPIES
            text = TILE_VRT.format(cols=cols, rows=rows, srs=srs, x=x0 + c * cols * dx, dx=dx, y=y0 + r * rows * dy,
                                   dy=dy, nodata=NODATA, copy=copy)
            with open(path + ".part", "w") as f:
                f.write(text)
            os.replace(path + ".part", path)
            made += 1
    if made:
        print(f"{work}/tiles: {made} tile VRTs made")


if __name__ == "__main__":
    main()
