#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes each for SECONDS (default 60), all at once,
# starting from the corpus in fuzz/corpus (which stays as it is). Fails on any crash, leak,
# hang or sanitizer report, and prints the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
bash tools/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
targets=(ascii_grid descriptor raster dialogue fill_options work_file)
for t in "${targets[@]}"; do
    cp -r "fuzz/corpus/$t" "$work/$t"
    (cd "$work" && "$OLDPWD/build/fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        "$work/$t" >"$work/$t.log" 2>&1; echo $? >"$work/$t.status") &
done
wait
failed=0
failures=0
for t in "${targets[@]}"; do
    # A fuzzer whose shell did not record how it ended counts as passed only when its log shows
    # the run through to its end and it left no failing input; otherwise its log tells why.
    status=$(cat "$work/$t.status" 2>/dev/null || echo "not recorded")
    if [ "$status" = "not recorded" ] && grep -qE '^Done [0-9]+ runs' "$work/$t.log" 2>/dev/null &&
        ! grep -q '^==[0-9]*==ERROR\|^SUMMARY: ' "$work/$t.log" &&
        ! ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* >/dev/null 2>&1; then
        echo "fuzz $t: its status was not recorded; its log ends as a complete run"
        status=0
    fi
    [ "$status" = 0 ] || failures=$((failures + 1))
    echo "fuzz $t: $(grep -E '^Done [0-9]+ runs' "$work/$t.log" || echo 'no summary'), exit $status"
    if [ "$status" != 0 ]; then
        failed=1
        grep -v '^#' "$work/$t.log" 2>/dev/null | tail -n 40
        for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
            [ -e "$crash" ] && echo "input: $(basename "$crash"): $(base64 -w0 "$crash")"
        done
    fi
done
echo "fuzz: $(( ${#targets[@]} - failures )) passed, $failures failed"
exit $failed
