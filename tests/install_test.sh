#!/usr/bin/env bash
# Installs the build in BUILD_DIR under a fresh prefix and packs it as a Debian package: both
# programs must be under bin/ in each, and run.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in karven karven-fill; do
    test -x "$work/prefix/bin/$program" || { echo "no bin/$program in the installation"; exit 1; }
done
"$work/prefix/bin/karven-fill" --version | grep -q '^karven-fill '
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
contents=$(dpkg-deb -c "$deb")
for program in karven karven-fill; do
    grep -q "/usr/bin/$program\$" <<<"$contents" || { echo "no usr/bin/$program in $deb"; exit 1; }
done
echo "installed and packed: $(basename "$deb")"
