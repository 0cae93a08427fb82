#!/usr/bin/env bash
# Builds karven and repairs the bundled sample DEM with the answers in data/demo_answers.txt.
# The run happens in build/demo/, so the repository stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --workflow --preset release >/dev/null
mkdir -p build/demo/sample
cp data/alexandria_dtm_demo.asc build/demo/sample/
cd build/demo
status=0
env -u KARVEN_IMAGES_DIR ../release/karven < ../../data/demo_answers.txt || status=$?
echo
echo
echo "karven ended with status $status. The repaired DEM is build/demo/sample/alexandria_dtm_demo_karv.asc:"
head -c 400 sample/alexandria_dtm_demo_karv.asc
echo " ..."
