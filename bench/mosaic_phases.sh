#!/usr/bin/env bash
# Where a mosaic's run spends its time, read from the times of karven-fill's progress events
# (--progress json): the plan (from the start to the first tile summarised), the tiles' summaries,
# the join (to the first tile written, with the processor time it took and so the cores it kept
# busy), the writing and the end (the VRT, the report). Two inputs: a SIZE x SIZE mosaic of the
# bundled lidar tile's punched copies (bench/make_mosaic_inputs.py), and TILES small GeoTIFF tiles
# in one folder, of which only the plan is timed (it reads their headers, whatever their size).
# With OTHER naming a second karven-fill, its runs alternate with the first's, for two builds side
# by side. The machine's other work makes single figures vary: read the ranges of RUNS runs.
#   bench/mosaic_phases.sh [SIZE [RUNS [TILES]]]    default 30000 (900 tiles), 3 runs, 3600 tiles
# The inputs are kept in BENCH_WORK (default /tmp/karven-phases-bench); each output is removed
# once measured. Needs the release build with GDAL (KARVEN_FILL names another) and python3-gdal.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-30000}
runs=${2:-3}
tiles=${3:-3600}
work=${BENCH_WORK:-/tmp/karven-phases-bench}
builds=("$(realpath "${KARVEN_FILL:-build/release/karven-fill}")")
[[ -n ${OTHER:-} ]] && builds+=("$(realpath "$OTHER")")
for fill in "${builds[@]}"; do
    [[ -x $fill ]] || { echo "bench/mosaic_phases.sh: no $fill: build the release preset" >&2; exit 2; }
done
mkdir -p "$work"
out=$work/out
trap 'rm -rf "$out"' EXIT

/usr/bin/python3 bench/make_mosaic_inputs.py data/TM1_564_146.tif "$work/mosaic" "$size" >/dev/null
mosaic=()
for ((r = 0; r < size / 1000; r++)); do
    for ((c = 0; c < size / 1000; c++)); do
        mosaic+=("$(printf '%s/mosaic/tiles/t_%03d_%03d.vrt' "$work" "$r" "$c")")
    done
done
side=$(echo "sqrt($tiles)" | bc)
folder=$work/geotiffs_$side
if [[ ! -e $folder/done ]]; then
    mkdir -p "$folder"
    /usr/bin/python3 - "$side" "$folder" <<'EOF'
import sys
from osgeo import gdal
gdal.UseExceptions()
side, folder, cells = int(sys.argv[1]), sys.argv[2], 200
source = gdal.Open("data/TM1_564_146.tif")
gt = source.GetGeoTransform()
values = source.GetRasterBand(1).ReadAsArray(0, 0, cells, cells)
for r in range(side):
    for c in range(side):
        tile = gdal.GetDriverByName("GTiff").Create(f"{folder}/g_{r:03d}_{c:03d}.tif", cells, cells, 1,
                                                    gdal.GDT_Float32, ["TILED=YES", "COMPRESS=DEFLATE"])
        tile.SetGeoTransform((gt[0] + c * cells * gt[1], gt[1], 0, gt[3] - r * cells * gt[1], 0, -gt[1]))
        tile.SetProjection(source.GetProjection())
        tile.GetRasterBand(1).SetNoDataValue(-9999)
        tile.GetRasterBand(1).WriteArray(values)
EOF
    touch "$folder/done"
fi
geotiffs=("$folder"/g_*.tif)

# phases FILL TILE...: one mosaic run; prints its phases' seconds, and the join's processor time.
phases() {
    local fill=$1 start end
    shift
    rm -rf "$out"
    mkdir "$out"
    start=$EPOCHREALTIME
    "$fill" --progress json --mosaic --output-dir "$out" "$@" 2> >(
        while IFS= read -r line; do
            case $line in
            *'"step": "summarising", "done": 1,'*) echo "summarising $EPOCHREALTIME" ;;
            *'"joining the tiles"'*) echo "joining $EPOCHREALTIME $(cpu)" ;;
            *'"step": "writing", "done": 1,'*) echo "writing $EPOCHREALTIME $(cpu)" ;;
            *'"step": "writing", "done": '$#','*) echo "written $EPOCHREALTIME" ;;
            esac
        done >"$work/events") >/dev/null &
    echo $! >"$work/pid"
    wait $!
    end=$EPOCHREALTIME
    sleep 0.2 # the last events read
    awk -v start="$start" -v end="$end" '
        { at[$1] = $2; cpu[$1] = $3 }
        END {
            join = at["writing"] - at["joining"]; used = cpu["writing"] - cpu["joining"]
            printf "plan %5.2f  summaries %6.2f  join %5.2f (%5.1f s of CPU, %4.1f cores)  writing %6.2f  end %5.2f  total %6.2f\n",
                at["summarising"] - start, at["joining"] - at["summarising"], join, used, used / join,
                at["written"] - at["writing"], end - at["written"], end - start
        }' "$work/events"
}
# The processor time of the run so far, in seconds.
cpu() { awk -v tick="$(getconf CLK_TCK)" '{ print ($14 + $15) / tick }' "/proc/$(cat "$work/pid")/stat" 2>/dev/null; }
# plan_only FILL TILE...: the seconds from the start to the first tile summarised.
plan_only() {
    local fill=$1 start
    shift
    rm -rf "$out"
    mkdir "$out"
    start=$EPOCHREALTIME
    "$fill" --progress json --mosaic --output-dir "$out" "$@" 2>&1 >/dev/null | while IFS= read -r line; do
        if [[ $line == *'"step": "summarising"'* ]]; then
            echo "$EPOCHREALTIME - $start" | bc -l
            break
        fi
    done
}

echo "$(nproc) cores; the machine is shared (load $(cut -d' ' -f1-3 /proc/loadavg)): read the ranges"
names=(A B)
for b in "${!builds[@]}"; do
    echo "${names[b]}: ${builds[b]}"
done
for ((k = 1; k <= runs; k++)); do
    for b in "${!builds[@]}"; do
        printf '%s  %s x %s mosaic, %d tiles:  %s\n' "${names[b]}" "$size" "$size" "${#mosaic[@]}" \
            "$(phases "${builds[b]}" "${mosaic[@]}")"
        printf '%s  plan of %d GeoTIFF tiles in one folder:  %.2f s\n' "${names[b]}" "${#geotiffs[@]}" \
            "$(plan_only "${builds[b]}" "${geotiffs[@]}")"
    done
done
