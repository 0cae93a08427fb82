#!/usr/bin/env bash
# Whole runs of karven on generated DEMs: seconds and peak memory (maximum resident set size).
#   bench/whole_run.sh [SIZE [MARGIN]]    default 4000 x 4000 with a 200-cell no-data margin
# Needs the bench and release builds: cmake --workflow --preset release && cmake --preset bench &&
# cmake --build --preset bench
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-4000}
margin=${2:-200}
make=build/bench/bench/make_bench_dem
karven=build/release/karven
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dem"

measure() { # label, answers
    local label=$1 answers=$2
    /usr/bin/time -f "%e %M" -o "$work/time" env KARVEN_IMAGES_DIR="$work" "$karven" <<<"$answers" >/dev/null
    read -r seconds kib <"$work/time"
    printf '%-40s %8.2f s   peak %8.1f MB   (%.2f bytes per cell)\n' "$label" "$seconds" "$(echo "$kib / 1024" | bc -l)" \
        "$(echo "$kib * 1024 / ($size * $size)" | bc -l)"
}

echo "DEM $size x $size, no-data margin $margin cells, $(nproc) cores"
"$make" m2 "$size" "$size" "$margin" "$work/dem/r"
measure "16-bit raster to 16-bit raster (mm)" "dem r 1 0 3 0 0 0 1 0 3"
"$make" m4 "$size" "$size" "$margin" "$work/dem/s"
measure "32-bit raster to 32-bit raster (mm)" "dem s 1 1 3 0 0 0 1 1 3"
"$make" ascii "$size" "$size" "$margin" "$work/dem/a"
measure "ASCII grid to ASCII grid" "dem a 0 0 0 0 0"
echo "(the working grid alone is 8 bytes per cell)"

echo
echo "Phases, in the same run:"
build/bench/bench/whole_run_bench raster "$work/dem/s_m4.raw" "$size" "$size"
build/bench/bench/whole_run_bench ours "$work/dem/a.asc"
echo
echo "The disk and the page cache, for the same sizes:"
bytes=$(stat -c %s "$work/dem/s_m4.raw")
sync
dd if=/dev/zero of="$work/dd.out" bs=1M count=$((bytes / 1048576)) conv=fsync 2>&1 | tail -n 1 | sed 's/^/  dd write (fsync): /'
rm -f "$work/dd.out"
/usr/bin/time -f "  cat of the %C: %e s" cat "$work/dem/s_m4.raw" > /dev/null
/usr/bin/time -f "  cat of the %C: %e s" cat "$work/dem/a.asc" > /dev/null
