#!/usr/bin/env bash
# Makes the picture of the bundled sample's repair that the README shows, as karven-fill --preview
# draws it from data/alexandria_dtm_demo.asc, one pixel a cell, into build/preview/, and says
# whether it is data/alexandria_dtm_demo_preview.png byte for byte. The repository stays as it
# is: copy the new picture over the committed one to replace it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --workflow --preset release >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/release/karven-fill -q --preview data/alexandria_dtm_demo.asc "$work/alexandria_dtm_demo_preview.asc"
mkdir -p build/preview
made=build/preview/alexandria_dtm_demo_preview.png
committed=data/alexandria_dtm_demo_preview.png
cp "$work/alexandria_dtm_demo_preview.png" "$made"
echo "$made: $(du -b "$made" | cut -f1) bytes"
if cmp -s "$made" "$committed"; then
    echo "the same bytes as $committed"
else
    echo "not the same bytes as $committed: cp $made $committed to replace it"
fi
