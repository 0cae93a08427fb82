#!/usr/bin/env bash
# A survey of generated tiles, ASCII in and out: karven-fill --output-dir on every core against
# the same tiles through karven one after another with piped answers. Prints tiles per second,
# the processor time taken (user and system), peak memory (maximum resident set size) and
# whether every output is the same.
#   bench/survey.sh [TILES [SIZE [MARGIN]]]    default 200 tiles of 1000 x 1000, a 20-cell margin
# Needs the bench and release builds: cmake --workflow --preset release && cmake --preset bench &&
# cmake --build --preset bench
set -euo pipefail
cd "$(dirname "$0")/.."
tiles=${1:-200}
size=${2:-1000}
margin=${3:-20}
make=build/bench/bench/make_bench_dem
karven=${KARVEN:-$PWD/build/release/karven} # other builds, to compare
fill=${KARVEN_FILL:-$PWD/build/release/karven-fill}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dem" "$work/out"

inputs=()
for k in $(seq -w 1 "$tiles"); do
    "$make" tile "$size" "$size" "$margin" "$work/dem/tile_$k" "$k"
    inputs+=("$work/dem/tile_$k.asc")
done
echo "$tiles tiles of $size x $size (margin $margin, one cell in a hundred a hole), $(nproc) cores"

report() { # label, seconds, peak KiB, user and system seconds
    printf '%-44s %8.2f s   %7.2f tiles/s   cpu %7.2f s   peak %8.1f MB\n' "$1" "$2" "$(echo "$tiles / $2" | bc -l)" \
        "$(echo "$4 + $5" | bc -l)" "$(echo "$3 / 1024" | bc -l)"
}

/usr/bin/time -f "%e %M %U %S" -o "$work/time" bash -c '
    for tile in "${@:3}"; do
        name=$(basename "$tile" .asc)
        printf "dem\n%s\n0\n0\n0\n0\n0\n" "$name" | KARVEN_IMAGES_DIR="$1" "$2" >/dev/null 2>&1
    done' _ "$work" "$karven" "${inputs[@]}"
read -r one_by_one one_peak one_user one_system <"$work/time"
report "karven, one tile after another" "$one_by_one" "$one_peak" "$one_user" "$one_system"

/usr/bin/time -f "%e %M %U %S" -o "$work/time" "$fill" -q --output-dir "$work/out" "${inputs[@]}"
read -r batch batch_peak batch_user batch_system <"$work/time"
report "karven-fill --output-dir, every core" "$batch" "$batch_peak" "$batch_user" "$batch_system"
printf 'speed-up %.1fx\n' "$(echo "$one_by_one / $batch" | bc -l)"

differing=0
for tile in "${inputs[@]}"; do
    name=$(basename "$tile" .asc)_karv.asc
    cmp -s "$work/dem/$name" "$work/out/$name" || differing=$((differing + 1))
done
echo "outputs differing from karven's: $differing of $tiles"
