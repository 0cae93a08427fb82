#!/usr/bin/env bash
# Whole runs of karven on generated DEMs, each beside what the system takes to move the same bytes
# in the same minutes: dd writing the output's bytes (bs=1M conv=fsync) for a raster run, cat
# reading the input plus that dd for an ASCII run. Prints the range of several runs of each, the
# range of their ratios and the peak memory (maximum resident set size).
#   bench/whole_run.sh [SIZES [MARGIN [RUNS]]]
# default SIZES "2000 4000 10000" (square DEMs), a 200-cell no-data margin, 3 runs of each. The
# other work of a shared machine makes single figures vary: read the ranges.
# Needs the bench and release builds: cmake --workflow --preset release && cmake --preset bench &&
# cmake --build --preset bench
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=${1:-2000 4000 10000}
margin=${2:-200}
runs=${3:-3}
make=build/bench/bench/make_bench_dem
karven=${KARVEN:-build/release/karven} # another build's, to compare
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dem"

now() { echo "$EPOCHREALTIME"; }
since() { echo "$(now) - $1" | bc -l; }

# The seconds of one karven run with `answers`; its peak memory in KiB goes to $work/peak.
run_karven() {
    local start
    rm -f "$work"/dem/*_karv*
    start=$(now)
    /usr/bin/time -f "%M" -o "$work/peak" env KARVEN_IMAGES_DIR="$work" "$karven" <<<"$1" >/dev/null 2>&1
    since "$start"
}

# The seconds dd takes to write `bytes` and sync them.
run_dd() {
    local start
    start=$(now)
    dd if=/dev/zero of="$work/dd.out" bs=1M count="$1" iflag=count_bytes conv=fsync status=none
    since "$start"
    rm -f "$work/dd.out"
}

# The seconds cat takes to read `file`.
run_cat() {
    local start
    start=$(now)
    cat "$1" >/dev/null
    since "$start"
}

range() { sort -g | sed -n '1p;$p' | paste -sd' ' | awk '{ printf "%.3f-%.3f", $1, ($2 == "" ? $1 : $2) }'; }

# label, answers, input file, output file: karven beside the reference, run after run.
compare() {
    local label=$1 answers=$2 input=$3 output=$4 t ref bytes
    : >"$work/ours"
    : >"$work/theirs"
    : >"$work/ratios"
    for _ in $(seq "$runs"); do
        t=$(run_karven "$answers")
        bytes=$(stat -c %s "$output")
        ref=$(run_dd "$bytes")
        if [[ $input == *.asc ]]; then
            ref=$(echo "$ref + $(run_cat "$input")" | bc -l)
        fi
        echo "$t" >>"$work/ours"
        echo "$ref" >>"$work/theirs"
        echo "$t / $ref" | bc -l >>"$work/ratios"
    done
    printf '  %-36s %s s   %-6s %s s   ratio %sx   peak %.1f MB\n' "$label" "$(range <"$work/ours")" \
        "$([[ $input == *.asc ]] && echo cat+dd || echo dd)" "$(range <"$work/theirs")" "$(range <"$work/ratios")" \
        "$(echo "$(cat "$work/peak") / 1024" | bc -l)"
}

echo "$(nproc) cores, $runs runs of each, no-data margin $margin cells"
for size in $sizes; do
    echo
    echo "DEM $size x $size: karven, then the same output bytes written by dd (for an ASCII grid, the input read by cat too)"
    "$make" m2 "$size" "$size" "$margin" "$work/dem/r"
    compare "16-bit raster to 16-bit raster (mm)" "dem r 1 0 3 0 0 0 1 0 3" "$work/dem/r_m2.raw" "$work/dem/r_karv_m2.raw"
    rm -f "$work"/dem/r*
    "$make" m4 "$size" "$size" "$margin" "$work/dem/s"
    compare "32-bit raster to 32-bit raster (mm)" "dem s 1 1 3 0 0 0 1 1 3" "$work/dem/s_m4.raw" "$work/dem/s_karv_m4.raw"
    echo "  Phases of a 32-bit run:"
    build/bench/bench/whole_run_bench raster "$work/dem/s_m4.raw" "$size" "$size" | sed 's/^/  /'
    rm -f "$work"/dem/s*
    "$make" ascii "$size" "$size" "$margin" "$work/dem/a"
    compare "ASCII grid to ASCII grid" "dem a 0 0 0 0 0" "$work/dem/a.asc" "$work/dem/a_karv.asc"
    rm -f "$work"/dem/a*
done
echo
echo "(the working grid alone is 8 bytes per cell)"
