#!/usr/bin/env bash
# A mosaic of real lidar tiles repaired tile by tile, beside the whole-grid path and a copy by GDAL.
# The inputs come from data/TM1_564_146.tif (1000 x 1000 Float32): punched copies of it, about 1%
# of their cells nodata in holes of 1 to 50 cells, some across the copies' edges and corners, and a
# small VRT per tile placing a copy at its own offset, so that a SIZE x SIZE mosaic takes ~7 MB of
# disk; a 10000 x 10000 GeoTIFF of the same tiles. Runs, each a whole process:
#   gdal_translate copying the 10000 x 10000 GeoTIFF on every core (the floor of the reading and
#     writing), with karven-fill's creation options;
#   karven-fill IN OUT on that GeoTIFF (the whole-grid path);
#   karven-fill --mosaic over its 100 tiles, its outputs compared with the whole-grid path's;
#   karven-fill --tile-size 2048 on the 10000 x 10000 GeoTIFF, its output compared with the
#     whole-grid path's, byte for byte;
#   karven-fill --method biharmonic on the 10000 x 10000 GeoTIFF, and --mosaic over its 100 tiles,
#     compared bit for bit;
#   karven-fill --tile-size 2048 on a VRT over the SIZE x SIZE mosaic's tiles, into one GeoTIFF;
#   karven-fill --mosaic over the SIZE x SIZE mosaic's tiles, by the passes and by the biharmonic.
# Prints seconds, peak memory (maximum resident set size), cells a second and the ratio of each
# run's seconds a cell to the floor's.
#   bench/mosaic.sh [SIZE]    SIZE a multiple of 1000, default 60000 (3600 tiles)
# The inputs are kept in BENCH_WORK (default /tmp/karven-mosaic-bench), so that reruns skip
# making them; the outputs are removed once measured (3600 tiles' are ~7-14 GB). Needs the release
# build with GDAL (KARVEN_FILL names another karven-fill), GDAL's tools and python3-gdal.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-60000}
work=${BENCH_WORK:-/tmp/karven-mosaic-bench}
fill=${KARVEN_FILL:-build/release/karven-fill}
source_tile=data/TM1_564_146.tif
whole=10000
if ! [[ $size =~ ^[1-9][0-9]*000$ ]]; then
    echo "bench/mosaic.sh: SIZE '$size' is not a positive multiple of 1000" >&2
    exit 2
fi
[[ -x $fill ]] || { echo "bench/mosaic.sh: no $fill: build the release preset" >&2; exit 2; }
mkdir -p "$work"
out=$work/out
rm -rf "$out"
trap 'rm -rf "$out"' EXIT

# Tile VRTs of the SIZE x SIZE mosaic, in rows of the mosaic: t_ROW_COL.vrt.
tiles_of() {
    local n=$(($1 / 1000)) r c
    for ((r = 0; r < n; r++)); do
        for ((c = 0; c < n; c++)); do
            printf '%s/tiles/t_%03d_%03d.vrt\n' "$work" "$r" "$c"
        done
    done
}

/usr/bin/python3 bench/make_mosaic_inputs.py "$source_tile" "$work" $((size > whole ? size : whole))
options=(-co TILED=YES -co BLOCKXSIZE=512 -co BLOCKYSIZE=512 -co COMPRESS=DEFLATE -co PREDICTOR=3
         -co BIGTIFF=IF_SAFER -co NUM_THREADS=ALL_CPUS)
grid=$work/grid$whole.tif
if [[ ! -e $grid ]]; then
    mapfile -t grid_tiles < <(tiles_of $whole)
    gdalbuildvrt -q "$work/grid$whole.vrt" "${grid_tiles[@]}"
    gdal_translate -q --config GDAL_NUM_THREADS ALL_CPUS "${options[@]}" -of GTiff "$work/grid$whole.vrt" "$grid.part"
    mv "$grid.part" "$grid"
fi

# The tiles are taken as one mosaic (same coordinate system and cell size, aligned): 2 x 2 of them.
mkdir "$out"
corner=("$work/tiles/t_000_000.vrt" "$work/tiles/t_000_001.vrt" "$work/tiles/t_001_000.vrt" "$work/tiles/t_001_001.vrt")
if ! "$fill" -q --mosaic --output-dir "$out" "${corner[@]}"; then
    echo "bench/mosaic.sh: karven-fill did not take the tiles as a mosaic" >&2
    exit 1
fi
[[ $(gdalinfo "$out/mosaic.vrt" | grep '^Size is') == "Size is 2000, 2000" ]] ||
    { echo "bench/mosaic.sh: $out/mosaic.vrt is not the 2000 x 2000 mosaic of 2 x 2 tiles" >&2; exit 1; }
rm -rf "$out"

labels=() seconds=() peaks=() cells=()
# measure LABEL CELLS COMMAND...: one run in a fresh $out, its seconds and peak memory kept.
measure() {
    local label=$1 n=$2 s kib
    shift 2
    rm -rf "$out"
    mkdir "$out"
    sync
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r s kib <"$work/time"
    labels+=("$label") seconds+=("$s") peaks+=("$kib") cells+=("$n")
    printf '  %-48s %8.2f s\n' "$label" "$s"
}

echo "Mosaics of the lidar tile's punched copies: $(nproc) cores, shared with other work (load $(cut -d' ' -f1-3 /proc/loadavg))"
mapfile -t grid_tiles < <(tiles_of $whole)
measure "gdal_translate copy, $whole x $whole (floor)" $((whole * whole)) \
    gdal_translate -q --config GDAL_NUM_THREADS ALL_CPUS "${options[@]}" "$grid" "$out/copy.tif"
measure "karven-fill IN OUT, $whole x $whole" $((whole * whole)) "$fill" -q "$grid" "$out/whole.tif"
mv "$out/whole.tif" "$work/whole.tif"
measure "karven-fill --mosaic, ${#grid_tiles[@]} tiles, $whole x $whole" $((whole * whole)) \
    "$fill" -q --mosaic --output-dir "$out" "${grid_tiles[@]}"
# same_bits WHOLE VRT: tile by tile is the whole-grid run, bit for bit.
same_bits() {
/usr/bin/python3 - "$1" "$2" <<'EOF'
import sys
import numpy as np
from osgeo import gdal
a, b = (gdal.Open(p).ReadAsArray() for p in sys.argv[1:])
differ = int(np.count_nonzero(a.view(np.uint32) != b.view(np.uint32)))
print("  the tiles' outputs are the whole grid's, bit for bit" if differ == 0 else
      f"  the tiles' outputs differ from the whole grid's in {differ} cells")
EOF
}
same_bits "$work/whole.tif" "$out/mosaic.vrt"
measure "karven-fill --tile-size 2048 IN OUT, $whole x $whole" $((whole * whole)) \
    "$fill" -q --tile-size 2048 "$grid" "$out/streamed.tif"
if cmp -s "$out/streamed.tif" "$work/whole.tif"; then
    echo "  the raster repaired a window at a time is the whole grid's file, byte for byte"
else
    echo "  the raster repaired a window at a time differs from the whole grid's file"
fi
measure "karven-fill --method biharmonic IN OUT, $whole x $whole" $((whole * whole)) \
    "$fill" -q --method biharmonic "$grid" "$out/whole.tif"
mv "$out/whole.tif" "$work/whole.tif"
measure "karven-fill --method biharmonic --mosaic, ${#grid_tiles[@]} tiles" $((whole * whole)) \
    "$fill" -q --method biharmonic --mosaic --output-dir "$out" "${grid_tiles[@]}"
same_bits "$work/whole.tif" "$out/mosaic.vrt"
rm -f "$work/whole.tif"
if ((size != whole)); then
    # The same mosaic as one raster: a VRT over the tiles, into one GeoTIFF, a window at a time
    # (a grid this size does not fit in memory; --tile-size makes any size go so).
    mapfile -t mosaic_tiles < <(tiles_of "$size")
    gdalbuildvrt -q "$work/mosaic$size.vrt" "${mosaic_tiles[@]}"
    measure "karven-fill --tile-size 2048 VRT OUT, $size x $size" $((size * size)) \
        "$fill" -q --tile-size 2048 "$work/mosaic$size.vrt" "$out/one.tif"
    echo "  its output: $(du -sh "$out/one.tif" | cut -f1)"
    measure "karven-fill --mosaic, ${#mosaic_tiles[@]} tiles, $size x $size" $((size * size)) \
        "$fill" -q --mosaic --output-dir "$out" "${mosaic_tiles[@]}"
    echo "  its outputs: $(du -sh "$out" | cut -f1)"
    measure "karven-fill --method biharmonic --mosaic, ${#mosaic_tiles[@]} tiles" $((size * size)) \
        "$fill" -q --method biharmonic --mosaic --output-dir "$out" "${mosaic_tiles[@]}"
fi
rm -rf "$out"

echo
printf '%-46s %9s %10s %12s %9s\n' case seconds "peak MB" cells/s "to floor"
for i in "${!labels[@]}"; do
    printf '%-46s %9.2f %10.1f %12.3g %8.2fx\n' "${labels[i]}" "${seconds[i]}" "$(echo "${peaks[i]} / 1024" | bc -l)" \
        "$(echo "${cells[i]} / ${seconds[i]}" | bc -l)" \
        "$(echo "(${seconds[i]} / ${cells[i]}) / (${seconds[0]} / ${cells[0]})" | bc -l)"
done
echo "(to floor: seconds a cell over the floor's; peak MB: the maximum resident set size)"
