#!/usr/bin/env bash
# Makes data/alexandria_dtm_demo_preview.png, the picture of the bundled sample's repair that the
# README shows: karven-fill --preview on data/alexandria_dtm_demo.asc, one pixel a cell.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --workflow --preset release >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/release/karven-fill -q --preview data/alexandria_dtm_demo.asc "$work/alexandria_dtm_demo_preview.asc"
cp "$work/alexandria_dtm_demo_preview.png" data/alexandria_dtm_demo_preview.png
echo "data/alexandria_dtm_demo_preview.png: $(du -b data/alexandria_dtm_demo_preview.png | cut -f1) bytes"
