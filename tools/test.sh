#!/usr/bin/env bash
# Builds karven and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --workflow --preset dev
