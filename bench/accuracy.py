#!/usr/bin/env python3
"""How close each fill comes to the terrain it hides: karven's methods beside GDAL's fillnodata,
GRASS's r.fillnulls and SAGA's Close Gaps, on real terrain with six kinds of voids punched in.

Terrains (made from the bundled 1 km lidar tile and the demo sample, mirrored so that their edges
meet; the truth under each void is the terrain itself):
    lidar-1m    the 1 m lidar tile, mirrored to SIZE x SIZE cells
    lidar-10m   the same terrain aggregated to 10 m cells (the mean of 10 x 10), 1000 x 1000 cells:
                ten times rougher from cell to cell
    urban-2m    the 2 m demo sample of city blocks, mirrored to 960 x 960 (its own 160 holes are
                voids of the input that no error is measured at)
Voids (each kind alone, in a copy of the terrain, by a fixed seed):
    holes       random walks of 1 to 50 cells, one cell in a hundred
    buildings   rectangles of 10 x 10 to 60 x 40 cells, 3% of the grid, inside it
    lake        one lake of LAKE cells (1e5), a blob grown around the centre
    strips      flight lines 3 to 20 cells wide, from border to border
    margin      a jagged nodata margin 10 to 60 cells deep along every side
    cuts        rectangles of 20 to 80 cells cut by the border
Each fill is scored at the punched cells: RMSE and largest error (m), overshoot (filled cells
outside the range of their void's rim, the valid cells beside it), cells left unfilled, valid
cells changed (always 0 for a sound fill), and seconds.

    python3 bench/accuracy.py [--karven-fill PATH] [--size N] [--lake N] [--terrains a,b]
                              [--voids a,b] [--tools a,b] [--threads N] [--markdown FILE]

Tools: karven-mean, karven-harmonic, karven-biharmonic (and any other --method karven-fill lists,
as karven-NAME), gdal (fillnodata, -md 100), gdal-md3000, grass (r.fillnulls bilinear),
saga (Close Gaps), saga-spline (Close Gaps with Spline). Where karven-fill takes --guide, its
solved methods guided (karven-guided-NAME) by a guide made of the truth: the mean of 10 x 10 cells
(where the truth is known), 2 m higher, each coarse cell given normal noise of 0.5 m, a GeoTIFF of
its own cell size; and the baseline "guide-alone": that guide warped bilinearly onto the grid by
GDAL, its 2 m taken away exactly. A summary then sets, on each row, the best guided RMSE beside
the best unguided and the guide alone's. A tool not installed is left out with a
line that says so; one that runs past --timeout seconds is shown as such.
Needs gdal-bin, python3-gdal, python3-numpy, python3-scipy; grass-core and saga for their columns.
The peers' OpenMP threads wait passively (OMP_WAIT_POLICY=PASSIVE): on a loaded machine a
spinning wait takes them ten times longer than their work.
"""
import argparse
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

import numpy
from osgeo import gdal
from scipy import ndimage

gdal.UseExceptions()
ROOT = pathlib.Path(__file__).resolve().parent.parent
NODATA = -9999.0
EIGHT = numpy.ones((3, 3), dtype=bool)


# ---------------------------------------------------------------------------------------------
# Terrains

def mirrored_block(tile):
    """The tile beside its mirror images: a block whose opposite edges meet, so it tiles."""
    return numpy.block([[tile, tile[:, ::-1]], [tile[::-1, :], tile[::-1, ::-1]]])


def tiled(block, size):
    reps = -(-size // block.shape[0]), -(-size // block.shape[1])
    return numpy.tile(block, reps)[:size, :size].copy()


def read_band(path):
    ds = gdal.Open(str(path))
    band = ds.GetRasterBand(1)
    values = band.ReadAsArray().astype(numpy.float64)
    nodata = band.GetNoDataValue()
    valid = numpy.ones(values.shape, dtype=bool) if nodata is None else values != nodata
    return values, valid


def terrain(name, size):
    """(elevations, known: where the truth is known, cell size in metres)."""
    if name == "lidar-1m":
        tile, known = read_band(ROOT / "data/TM1_564_146.tif")
        return tiled(mirrored_block(tile), size), tiled(mirrored_block(known), size), 1.0
    if name == "lidar-10m":
        tile, known = read_band(ROOT / "data/TM1_564_146.tif")
        block = mirrored_block(tile)
        rows, cols = block.shape[0] // 10, block.shape[1] // 10
        coarse = block[: rows * 10, : cols * 10].reshape(rows, 10, cols, 10).mean(axis=(1, 3))
        return tiled(coarse, 1000), numpy.ones((1000, 1000), dtype=bool), 10.0
    if name == "urban-2m":
        ds = gdal.Open(str(ROOT / "data/alexandria_dtm_demo.asc"))
        tile = ds.GetRasterBand(1).ReadAsArray().astype(numpy.float64)
        known = tile != -9999
        return tiled(mirrored_block(tile), 960), tiled(mirrored_block(known), 960), 2.0
    raise SystemExit(f"accuracy.py: no terrain {name}")


# ---------------------------------------------------------------------------------------------
# Voids: boolean masks of the cells punched, by a fixed seed

def holes(shape, rng):
    mask = numpy.zeros(shape, dtype=bool)
    wanted, punched = shape[0] * shape[1] // 100, 0
    steps = numpy.array([[-1, 0], [1, 0], [0, -1], [0, 1]])
    while punched < wanted:
        cell = rng.integers(0, shape, 2)
        for _ in range(int(rng.integers(1, 51))):
            if not mask[cell[0], cell[1]]:
                mask[cell[0], cell[1]] = True
                punched += 1
            cell = numpy.clip(cell + steps[rng.integers(0, 4)], 0, numpy.array(shape) - 1)
    return mask


def buildings(shape, rng):
    mask = numpy.zeros(shape, dtype=bool)
    while mask.sum() < 0.03 * mask.size:
        h, w = int(rng.integers(10, 41)), int(rng.integers(10, 61))
        if rng.integers(0, 2):
            h, w = w, h
        i, j = int(rng.integers(2, shape[0] - h - 2)), int(rng.integers(2, shape[1] - w - 2))
        mask[i : i + h, j : j + w] = True
    return mask


def lake(shape, rng, cells):
    """A blob of exactly `cells` cells grown from the centre: each step takes the frontier cell of
    least random weight, so the shore is ragged but the blob stays whole."""
    import heapq

    cells = min(cells, shape[0] * shape[1] // 3)
    weights = ndimage.gaussian_filter(rng.random(shape), 3)
    centre = (shape[0] // 2, shape[1] // 2)
    mask = numpy.zeros(shape, dtype=bool)
    seen = numpy.zeros(shape, dtype=bool)
    frontier = [(0.0, centre)]
    seen[centre] = True
    taken = 0
    while frontier and taken < cells:
        _, (i, j) = heapq.heappop(frontier)
        mask[i, j] = True
        taken += 1
        for di, dj in ((-1, 0), (1, 0), (0, -1), (0, 1)):
            a, b = i + di, j + dj
            if 2 <= a < shape[0] - 2 and 2 <= b < shape[1] - 2 and not seen[a, b]:
                seen[a, b] = True
                distance = math.hypot(a - centre[0], b - centre[1])
                heapq.heappush(frontier, (distance / math.sqrt(cells) + weights[a, b], (a, b)))
    return mask


def strips(shape, rng):
    mask = numpy.zeros(shape, dtype=bool)
    i, j = numpy.mgrid[0 : shape[0], 0 : shape[1]]
    for _ in range(4):
        angle = rng.uniform(0, math.pi)
        width = rng.uniform(3, 20)
        offset = rng.uniform(0.2, 0.8) * shape[0]
        distance = (i - shape[0] / 2) * math.cos(angle) + (j - shape[1] / 2) * math.sin(angle)
        mask |= numpy.abs(distance - (offset - shape[0] / 2)) < width / 2
    return mask


def margin(shape, rng):
    mask = numpy.zeros(shape, dtype=bool)
    for side in range(4):
        length = shape[1] if side < 2 else shape[0]
        depth = numpy.clip(35 + numpy.cumsum(rng.normal(0, 2.5, length)), 10, 60).astype(int)
        for k in range(length):
            d = depth[k]
            if side == 0:
                mask[:d, k] = True
            elif side == 1:
                mask[-d:, k] = True
            elif side == 2:
                mask[k, :d] = True
            else:
                mask[k, -d:] = True
    return mask


def cuts(shape, rng):
    mask = numpy.zeros(shape, dtype=bool)
    for _ in range(24):
        h, w = int(rng.integers(20, 81)), int(rng.integers(20, 81))
        side = int(rng.integers(0, 4))
        if side == 0:
            i, j = -h // 3, int(rng.integers(0, shape[1] - w))
        elif side == 1:
            i, j = shape[0] - 2 * h // 3, int(rng.integers(0, shape[1] - w))
        elif side == 2:
            i, j = int(rng.integers(0, shape[0] - h)), -w // 3
        else:
            i, j = int(rng.integers(0, shape[0] - h)), shape[1] - 2 * w // 3
        mask[max(i, 0) : i + h, max(j, 0) : j + w] = True
    return mask


def voids(kind, shape, seed, lake_cells):
    rng = numpy.random.default_rng(seed)
    makers = {"holes": holes, "buildings": buildings, "strips": strips, "margin": margin, "cuts": cuts}
    if kind == "lake":
        return lake(shape, rng, lake_cells)
    return makers[kind](shape, rng)


# ---------------------------------------------------------------------------------------------
# Files

def write_tif(path, values, cell):
    rows, cols = values.shape
    ds = gdal.GetDriverByName("GTiff").Create(str(path), cols, rows, 1, gdal.GDT_Float32,
                                               ["TILED=YES", "COMPRESS=DEFLATE", "PREDICTOR=3"])
    ds.SetGeoTransform((500000.0, cell, 0.0, 100000.0 + rows * cell, 0.0, -cell))
    srs = gdal.osr.SpatialReference()
    srs.ImportFromEPSG(3794)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(NODATA)
    band.WriteArray(values.astype(numpy.float32))
    ds = None


def read_filled(path):
    """Elevations, and where the output holds no value (its nodata, NaN)."""
    ds = gdal.Open(str(path))
    band = ds.GetRasterBand(1)
    values = band.ReadAsArray().astype(numpy.float64)
    nodata = band.GetNoDataValue()
    empty = ~numpy.isfinite(values)
    if nodata is not None:
        empty |= values == nodata
    return values, empty


# ---------------------------------------------------------------------------------------------
# Tools: each fills `source` (a Float32 GeoTIFF, nodata -9999) into a file it returns

def karven_methods(karven_fill):
    text = subprocess.run([karven_fill, "--help"], capture_output=True, text=True).stdout
    for line in text.splitlines():
        if "--method" in line and "|" in line:
            words = line.split("--method", 1)[1].split()[0]
            return [w for w in words.split("|") if w.isidentifier()]
    return ["mean"]


def run_karven(karven_fill, method):
    def run(source, work, env, timeout):
        out = work / f"karven-{method}.tif"
        subprocess.run([karven_fill, "-q", "--method", method, str(source), str(out)], check=True,
                       capture_output=True, env=env, timeout=timeout)
        return out
    return run


def run_gdal(md):
    def run(source, work, env, timeout):
        out = work / f"gdal-{md}.tif"
        subprocess.run(["gdal_fillnodata.py", "-q", "-md", str(md), str(source), str(out)], check=True,
                       capture_output=True, env=env, timeout=timeout)
        return out
    return run


def run_grass(source, work, env, timeout):
    out = work / "grass.tif"
    script = work / "grass.sh"
    script.write_text(f"""set -e
r.in.gdal -o input={source} output=dem --quiet
g.region raster=dem
r.fillnulls input=dem output=filled method=bilinear --quiet
r.out.gdal -f input=filled output={out} format=GTiff type=Float64 --quiet
""")
    subprocess.run(["grass", "--tmp-location", str(source), "--exec", "bash", str(script)], check=True,
                   capture_output=True, env=env, timeout=timeout)
    return out


def run_saga(tool):
    def run(source, work, env, timeout):
        out = work / f"saga-{tool}.sdat"
        if tool == 7:
            args = ["saga_cmd", "grid_tools", "7", f"-INPUT={source}", f"-RESULT={out}"]
        else:
            args = ["saga_cmd", "grid_tools", "25", f"-GRID={source}", f"-CLOSED={out}"]
        subprocess.run(args, check=True, capture_output=True, env=env, timeout=timeout)
        return out
    return run


GUIDE_FACTOR = 10
GUIDE_SHIFT = 2.0
GUIDE_NOISE = 0.5


def write_guide(path, truth, known, cell, seed):
    """The truth seen by a coarser survey: blocks of GUIDE_FACTOR x GUIDE_FACTOR cells averaged
    where known, raised by GUIDE_SHIFT and given normal noise of GUIDE_NOISE a block."""
    rows, cols = truth.shape
    f = GUIDE_FACTOR
    crows, ccols = -(-rows // f), -(-cols // f)
    padded = numpy.full((crows * f, ccols * f), numpy.nan)
    padded[:rows, :cols] = numpy.where(known, truth, numpy.nan)
    blocks = padded.reshape(crows, f, ccols, f)
    count = numpy.sum(numpy.isfinite(blocks), axis=(1, 3))
    total = numpy.nansum(blocks, axis=(1, 3))
    noise = numpy.random.default_rng(1000 + seed).normal(0.0, GUIDE_NOISE, (crows, ccols))
    coarse = numpy.where(count > 0, total / numpy.maximum(count, 1) + GUIDE_SHIFT + noise, NODATA)
    ds = gdal.GetDriverByName("GTiff").Create(str(path), ccols, crows, 1, gdal.GDT_Float32)
    ds.SetGeoTransform((500000.0, cell * f, 0.0, 100000.0 + rows * cell, 0.0, -cell * f))
    srs = gdal.osr.SpatialReference()
    srs.ImportFromEPSG(3794)
    ds.SetProjection(srs.ExportToWkt())
    band = ds.GetRasterBand(1)
    band.SetNoDataValue(NODATA)
    band.WriteArray(coarse.astype(numpy.float32))
    ds = None


def guide_of(work):
    return work / "guide.tif"


def run_karven_guided(karven_fill, method):
    def run(source, work, env, timeout):
        out = work / f"karven-guided-{method}.tif"
        subprocess.run([karven_fill, "-q", "--method", method, "--guide", str(guide_of(work)), str(source), str(out)],
                       check=True, capture_output=True, env=env, timeout=timeout)
        return out
    return run


def run_guide_alone(source, work, env, timeout):
    """The voids given the guide's values, warped bilinearly onto the grid, less its shift."""
    out = work / "guide-alone.tif"
    src = gdal.Open(str(source))
    warped = gdal.Warp("", str(guide_of(work)), format="MEM", outputBounds=bounds_of(src),
                       width=src.RasterXSize, height=src.RasterYSize, resampleAlg="bilinear",
                       outputType=gdal.GDT_Float64, dstNodata=float("nan"), errorThreshold=0)
    guide = warped.GetRasterBand(1).ReadAsArray() - GUIDE_SHIFT
    values = src.GetRasterBand(1).ReadAsArray().astype(numpy.float64)
    holes_in = values == NODATA
    values[holes_in] = numpy.where(numpy.isfinite(guide[holes_in]), guide[holes_in], NODATA)
    cell = src.GetGeoTransform()[1]
    write_tif(out, values, cell)
    return out


def bounds_of(ds):
    x, w, _, y, _, h = ds.GetGeoTransform()
    return (x, y + h * ds.RasterYSize, x + w * ds.RasterXSize, y)


def takes_guide(karven_fill):
    text = subprocess.run([karven_fill, "--help"], capture_output=True, text=True).stdout
    return "--guide" in text


def tools(karven_fill):
    found = {}
    if karven_fill:
        for method in karven_methods(karven_fill):
            found[f"karven-{method}"] = run_karven(karven_fill, method)
        if takes_guide(karven_fill):
            for method in karven_methods(karven_fill):
                if method != "mean":
                    found[f"karven-guided-{method}"] = run_karven_guided(karven_fill, method)
            found["guide-alone"] = run_guide_alone
    if shutil.which("gdal_fillnodata.py"):
        found["gdal"] = run_gdal(100)
        found["gdal-md3000"] = run_gdal(3000)
    if shutil.which("grass"):
        found["grass"] = run_grass
    if shutil.which("saga_cmd"):
        found["saga"] = run_saga(7)
        found["saga-spline"] = run_saga(25)
    return found


# ---------------------------------------------------------------------------------------------
# Scores

def score(truth, known, punched, input_voids, filled, empty, seconds):
    measured = punched & known
    got = filled[measured & ~empty]
    want = truth[measured & ~empty]
    errors = got - want
    rmse = math.sqrt(float(numpy.mean(errors ** 2))) if errors.size else math.nan
    largest = float(numpy.max(numpy.abs(errors))) if errors.size else math.nan
    valid = ~input_voids
    changed = int(numpy.count_nonzero(valid & (empty | (filled != truth.astype(numpy.float32)))))
    labels, count = ndimage.label(input_voids, structure=EIGHT)
    low = numpy.full(count + 1, numpy.inf)
    high = numpy.full(count + 1, -numpy.inf)
    rim = ndimage.binary_dilation(input_voids, structure=EIGHT) & valid
    values32 = truth.astype(numpy.float32).astype(numpy.float64)
    rows, cols = truth.shape
    for di in (-1, 0, 1):
        for dj in (-1, 0, 1):
            # the label of the void at (i + di, j + dj), for each rim cell (i, j)
            src_i = slice(max(di, 0), rows + min(di, 0))
            dst_i = slice(max(-di, 0), rows + min(-di, 0))
            src_j = slice(max(dj, 0), cols + min(dj, 0))
            dst_j = slice(max(-dj, 0), cols + min(-dj, 0))
            neighbour = numpy.zeros_like(labels)
            neighbour[dst_i, dst_j] = labels[src_i, src_j]
            take = rim & (neighbour > 0)
            numpy.minimum.at(low, neighbour[take], values32[take])
            numpy.maximum.at(high, neighbour[take], values32[take])
    inside = input_voids & ~empty
    cell_labels = labels[inside]
    values = filled[inside]
    over = int(numpy.count_nonzero((values < low[cell_labels]) | (values > high[cell_labels])))
    return {"rmse": rmse, "max": largest, "over": over, "left": int(numpy.count_nonzero(measured & empty)),
            "changed": changed, "seconds": seconds, "cells": int(numpy.count_nonzero(measured))}


# ---------------------------------------------------------------------------------------------

def table(rows, names, field, fmt, best=min):
    lines = ["| void, terrain | " + " | ".join(names) + " |", "|---" * (len(names) + 1) + "|"]
    for label, results in rows:
        values = [results.get(n, {}).get(field) for n in names]
        finite = [v for v in values if isinstance(v, (int, float)) and not math.isnan(v)]
        top = best(finite) if finite else None
        cells = []
        for n, v in zip(names, values):
            note = results.get(n, {}).get("note")
            if v is None or (isinstance(v, float) and math.isnan(v)):
                cells.append(note or "-")
                continue
            text = fmt(v) if abs(v) < 1e6 else f"{v:.2g}"
            if results[n].get("left"):
                text += f" ({results[n]['left']} left)"
            cells.append(f"**{text}**" if v == top else text)
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--karven-fill", default=str(ROOT / "build/release/karven-fill"))
    parser.add_argument("--size", type=int, default=2000, help="the 1 m lidar terrain's side (cells)")
    parser.add_argument("--lake", type=int, default=100000, help="the lake's cells")
    parser.add_argument("--terrains", default="lidar-1m,lidar-10m,urban-2m")
    parser.add_argument("--voids", default="holes,buildings,lake,strips,margin,cuts")
    parser.add_argument("--tools", default="", help="only these tools (default: every one found)")
    parser.add_argument("--threads", type=int, default=os.cpu_count(), help="the peers' OpenMP threads")
    parser.add_argument("--timeout", type=float, default=900.0, help="seconds a tool may take on one case")
    parser.add_argument("--markdown", help="also write the tables to this file")
    args = parser.parse_args()

    karven_fill = args.karven_fill if pathlib.Path(args.karven_fill).exists() else shutil.which("karven-fill")
    if not karven_fill:
        print("accuracy.py: no karven-fill (build the release preset, or give --karven-fill)", file=sys.stderr)
    found = tools(karven_fill)
    wanted = [t for t in args.tools.split(",") if t] or list(found)
    for name in wanted:
        if name not in found:
            print(f"accuracy.py: {name} is not installed here; its column is left out", file=sys.stderr)
    names = [n for n in wanted if n in found]
    env = dict(os.environ, OMP_NUM_THREADS=str(args.threads), OMP_WAIT_POLICY="PASSIVE", GRASS_VERBOSE="0")
    print(f"# accuracy: {os.cpu_count()} cores, peers' threads {args.threads}; tools: {', '.join(names)}")

    rows = []
    with tempfile.TemporaryDirectory(prefix="karven-accuracy-") as folder:
        work = pathlib.Path(folder)
        for terrain_name in args.terrains.split(","):
            truth, known, cell = terrain(terrain_name, args.size)
            for seed, kind in enumerate(args.voids.split(",")):
                punched = voids(kind, truth.shape, seed + 1, args.lake)
                input_voids = punched | ~known
                values = numpy.where(input_voids, NODATA, truth)
                source = work / f"{terrain_name}-{kind}.tif"
                write_tif(source, values, cell)
                write_guide(guide_of(work), truth, known, cell, seed)
                truth32 = truth.astype(numpy.float32).astype(numpy.float64)
                label = f"{kind}, {terrain_name}"
                results = {}
                print(f"{label}: {int(punched.sum())} cells punched of {truth.size}", flush=True)
                for name in names:
                    start = time.perf_counter()
                    try:
                        out = found[name](source, work, env, args.timeout)
                        seconds = time.perf_counter() - start
                        filled, empty = read_filled(out)
                        results[name] = score(truth32, known, punched, input_voids, filled, empty, seconds)
                    except subprocess.TimeoutExpired:
                        results[name] = {"note": f"over {args.timeout:.0f} s"}
                    except subprocess.CalledProcessError as failure:
                        message = (failure.stderr or b"").decode(errors="replace").strip().splitlines()
                        results[name] = {"note": "failed"}
                        print(f"  {name}: failed: {message[-1] if message else failure}", file=sys.stderr)
                    r = results[name]
                    if "rmse" in r:
                        print(f"  {name:24} rmse {r['rmse']:9.4f}  max {r['max']:9.3f}  over {r['over']:8d}  "
                              f"left {r['left']:7d}  changed {r['changed']:6d}  {r['seconds']:7.2f} s", flush=True)
                    else:
                        print(f"  {name:24} {r['note']}", flush=True)
                    for leftover in work.glob(f"{name}*"):
                        leftover.unlink()
                rows.append((label, results))
                source.unlink()

    text = "\n\n".join([
        "RMSE at the punched cells (m), best of each row in bold:\n\n" + table(rows, names, "rmse", lambda v: f"{v:.3f}"),
        "Largest error (m):\n\n" + table(rows, names, "max", lambda v: f"{v:.2f}"),
        "Overshoot (filled cells outside their rim's range):\n\n" + table(rows, names, "over", lambda v: f"{v:d}"),
        "Seconds:\n\n" + table(rows, names, "seconds", lambda v: f"{v:.2f}"),
    ])
    guided = [n for n in names if n.startswith("karven-guided-")]
    if guided and "guide-alone" in names:
        lines = ["| void, terrain | best guided | best unguided | guide alone | guided / guide alone |",
                 "|---|---|---|---|---|"]
        for label, results in rows:
            def best(which):
                # A fill that left cells unfilled is scored on fewer cells: no rival.
                values = [(results[n]["rmse"], n) for n in which
                          if "rmse" in results.get(n, {}) and not results[n]["left"]]
                return min(values) if values else (math.nan, "-")
            g, g_name = best(guided)
            u, u_name = best([n for n in names if n not in guided and n != "guide-alone"])
            alone = results.get("guide-alone", {}).get("rmse", math.nan)
            lines.append(f"| {label} | {g:.3f} ({g_name}) | {u:.3f} ({u_name}) | {alone:.3f} | {g / alone:.3f} |")
        text += "\n\nThe guided fill beside the best unguided and the guide alone (RMSE, m):\n\n" + "\n".join(lines)
    print()
    print(text)
    if args.markdown:
        pathlib.Path(args.markdown).write_text(text + "\n")


if __name__ == "__main__":
    main()
