#!/usr/bin/env bash
# Installs the build in BUILD_DIR under a fresh prefix and packs it as a Debian package: both
# programs must be under bin/ in each, and run, karven-fill's manual page where man finds it, the
# README with its pages of docs/, and the QGIS plugin in QGIS's folder of plugins. Given PYTHON and the folder of modules SITE (under
# the prefix), the Python module must be there in each, and import in PYTHON, run with the
# variables NAME=VALUE that follow (the sanitizers' runtimes of a sanitized build).
set -euo pipefail
build=$1
python=${2:-}
site=${3:-}
python_environment=("${@:4}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for program in karven karven-fill; do
    test -x "$work/prefix/bin/$program" || { echo "no bin/$program in the installation"; exit 1; }
done
"$work/prefix/bin/karven-fill" --version | grep -q '^karven-fill '
page="$work/prefix/share/man/man1/karven-fill.1"
test -f "$page" || { echo "no share/man/man1/karven-fill.1 in the installation"; exit 1; }
if command -v man >/dev/null; then
    found=$(MANPATH="$work/prefix/share/man" man -w karven-fill) || { echo "man does not find karven-fill under the prefix"; exit 1; }
    [ "$found" = "$page" ] || { echo "man finds $found for karven-fill, not $page"; exit 1; }
fi
for file in README.md docs/karven-fill.1 docs/architecture.md data/alexandria_dtm_demo_preview.png; do
    test -f "$work/prefix/share/doc/karven/$file" || { echo "no share/doc/karven/$file in the installation"; exit 1; }
done
for file in __init__.py metadata.txt icon.svg; do
    test -f "$work/prefix/share/qgis/python/plugins/karven/$file" ||
        { echo "no share/qgis/python/plugins/karven/$file in the installation"; exit 1; }
done
if [ -n "$python" ]; then
    module=$(ls "$work/prefix/$site"/karven/_karven.*.so 2>/dev/null) || { echo "no karven module in $site of the installation"; exit 1; }
    env "${python_environment[@]}" PYTHONPATH="$work/prefix/$site" "$python" -c 'import karven, numpy; assert karven.fill(numpy.array([[1.0, 2.0], [3.0, -1.0]]), pits="le0").dem[1, 1] == 2.0' ||
        { echo "the installed $module does not import in $python"; exit 1; }
    env "${python_environment[@]}" PYTHONPATH="$work/prefix/$site" "$python" -m karven --version | grep -q '^karven [0-9]' ||
        { echo "python -m karven --version does not tell the version"; exit 1; }
fi
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
contents=$(dpkg-deb -c "$deb")
for program in karven karven-fill; do
    grep -q "/usr/bin/$program\$" <<<"$contents" || { echo "no usr/bin/$program in $deb"; exit 1; }
done
grep -Eq "/usr/share/man/man1/karven-fill\.1(\.gz)?\$" <<<"$contents" || { echo "no manual page usr/share/man/man1/karven-fill.1 in $deb"; exit 1; }
grep -q "/usr/share/doc/karven/docs/architecture.md\$" <<<"$contents" || { echo "no usr/share/doc/karven/docs/ in $deb"; exit 1; }
grep -q "/usr/share/qgis/python/plugins/karven/metadata.txt\$" <<<"$contents" ||
    { echo "no QGIS plugin in usr/share/qgis/python/plugins/karven of $deb"; exit 1; }
if [ -n "$python" ]; then
    for file in _karven.[^/]*\.so __init__\.py __init__\.pyi; do
        grep -q "/usr/$site/karven/$file\$" <<<"$contents" || { echo "no usr/$site/karven/$file in $deb"; exit 1; }
    done
    # What the module imports is a dependency; what it imports only when asked, a suggestion.
    depends=$(dpkg-deb -f "$deb" Depends)
    grep -Eq "(^|, )python3-numpy(,|$)" <<<"$depends" || { echo "$deb does not depend on python3-numpy: $depends"; exit 1; }
    suggests=$(dpkg-deb -f "$deb" Suggests)
    for suggested in python3-rioxarray python3-distributed; do
        grep -Eq "(^|, )$suggested(,|$)" <<<"$suggests" || { echo "$deb does not suggest $suggested: $suggests"; exit 1; }
    done
fi
echo "installed and packed: $(basename "$deb")"
