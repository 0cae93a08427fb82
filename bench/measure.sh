# Sourced by the GeoTIFF benches: measure LABEL COMMAND... runs the command once and prints its
# seconds and peak memory (maximum resident set size), then removes $work/out.tif. Needs $work
# and $size (the grid is $size x $size).
measure() {
    local label=$1
    shift
    sync
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r seconds kib <"$work/time"
    printf '%-34s %8.2f s   peak %8.1f MB   (%.2f bytes per cell)\n' "$label" "$seconds" \
        "$(echo "$kib / 1024" | bc -l)" "$(echo "$kib * 1024 / ($size * $size)" | bc -l)"
    rm -f "$work/out.tif"
}
