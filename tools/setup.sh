#!/usr/bin/env bash
# Installs what building karven and its tests needs on Debian, when it is not there yet, or the
# Debian packages named as arguments.
set -euo pipefail
packages=(cmake g++ ninja-build libgtest-dev libbenchmark-dev gdal-bin libgdal-dev libeigen3-dev parallel dpkg-dev
          pybind11-dev python3-dev python3-numpy python3-pytest python3-rasterio python3-gdal qgis python3-qgis xvfb xauth
          python3-xarray python3-rioxarray python3-distributed python3-venv python3-pip python3-setuptools python3-wheel
          python3-pybind11 groff-base man-db)
[ $# -eq 0 ] || packages=("$@")
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
