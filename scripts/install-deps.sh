#!/bin/sh
# Installs the Debian packages that building and testing need, when any is missing.
# As root it runs apt-get; otherwise it prints the exact command to run.
set -eu
packages="cmake make g++ pkg-config libnetcdf-dev libnetcdf-c++4-dev libhdf5-dev rapidjson-dev netcdf-bin
libgtest-dev libbenchmark-dev libcli11-dev python3-netcdf4 python3-numpy
clang libclang-rt-14-dev valgrind clang-format
libcairo2-dev libpng-dev pybind11-dev python3-dev python3-pytest python3-scipy python3-pil
python3-jsonschema python3-distributed gdal-bin bash-completion
libnanoflann-dev gmt-gshhg-low python3-pyresample python3-xarray python3-dask nco"
missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0
cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends$missing"
if [ "$(id -u)" -eq 0 ]; then
    echo "installing:$missing"
    sh -c "$cmd"
else
    echo "missing packages:$missing" >&2
    echo "run as root: $cmd" >&2
    exit 1
fi
