#!/usr/bin/env bash
# A generated Float32 GeoTIFF (tiled, DEFLATE) with a no-data margin and scattered holes, in one
# run: karven-fill GeoTIFF to GeoTIFF; gdal_translate copying it with the same creation options
# (the floor of the reading and writing); gdal_fillnodata.py -md 200 on it (what users run today).
# Seconds and peak memory (maximum resident set size) of each whole process.
#   bench/geotiff.sh [SIZE [MARGIN]]    default 10000 x 10000 with a 100-cell margin
# Needs the bench and release builds with GDAL, and GDAL's tools (gdal-bin, python3-gdal).
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-10000}
margin=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bench/bench/make_bench_dem bil "$size" "$size" "$margin" "$work/dem" 1
options=(-co TILED=YES -co BLOCKXSIZE=512 -co BLOCKYSIZE=512 -co COMPRESS=DEFLATE -co PREDICTOR=3
         -co BIGTIFF=IF_SAFER -co NUM_THREADS=ALL_CPUS)
gdal_translate -q "${options[@]}" "$work/dem.bil" "$work/dem.tif"
rm "$work/dem.bil"
echo "Float32 GeoTIFF $size x $size ($(du -m "$work/dem.tif" | cut -f1) MB), margin $margin, one cell in a hundred a hole, $(nproc) cores"

source bench/measure.sh

measure "karven-fill" build/release/karven-fill -q "$work/dem.tif" "$work/out.tif"
measure "gdal_translate (copy)" gdal_translate -q "${options[@]}" "$work/dem.tif" "$work/out.tif"
measure "gdal_fillnodata.py -md 200" gdal_fillnodata.py -q -md 200 "$work/dem.tif" "$work/out.tif"
