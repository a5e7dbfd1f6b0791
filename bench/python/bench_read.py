#!/usr/bin/python3
"""Reading a packed short variable of 10 million elements in physical values: the kelvane
module against netCDF4-python's automatic mask and scale, on the same file, in one run.

    PYTHONPATH=build-release/python bench/python/bench_read.py [DIR]

Writes DIR/packed_10M.nc (default: a temporary directory), then times each reader REPEAT
times (environment BENCH_REPEAT, default 7) and prints the median and best times and the
ratio of the medians. Both readers return every value unpacked as float64 with the fill
elements marked (NaN for kelvane, a masked array for netCDF4-python).
"""
import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

import netCDF4
import numpy as np

import kelvane

LINES, PIXELS = 2500, 4000  # 10 million elements


def make_file(path):
    rng = np.random.default_rng(0)
    stored = rng.integers(-1000, 10000, size=(LINES, PIXELS), dtype=np.int16)
    stored[rng.random(stored.shape) < 0.05] = -32767
    with netCDF4.Dataset(path, "w") as ds:
        ds.createDimension("number_of_lines", LINES)
        ds.createDimension("pixels_per_line", PIXELS)
        group = ds.createGroup("geophysical_data")
        var = group.createVariable("sst", "i2", ("number_of_lines", "pixels_per_line"),
                                   fill_value=-32767)
        var.scale_factor, var.add_offset = 0.005, 0.0
        var.set_auto_maskandscale(False)
        var[:] = stored


def read_kelvane(path):
    return kelvane.read(path, "geophysical_data/sst")


def read_netcdf4(path):
    with netCDF4.Dataset(path) as ds:
        return ds["geophysical_data/sst"][:]


def timings(reader, path, repeat):
    reader(path)  # the file in the page cache for both
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        reader(path)
        times.append(time.perf_counter() - start)
    return statistics.median(times), min(times)


def main():
    repeat = int(os.environ.get("BENCH_REPEAT", "7"))
    with tempfile.TemporaryDirectory() as scratch:
        path = str(Path(sys.argv[1] if len(sys.argv) > 1 else scratch) / "packed_10M.nc")
        make_file(path)
        ours, theirs = read_kelvane(path), read_netcdf4(path)
        np.testing.assert_array_equal(ours, np.ma.filled(theirs.astype(np.float64), np.nan))
        print(f"packed short {LINES} x {PIXELS}, {repeat} runs each: median / best seconds")
        results = {}
        for name, reader in (("netCDF4-python (baseline)", read_netcdf4),
                             ("kelvane.read", read_kelvane)):
            results[name] = timings(reader, path, repeat)
            print(f"  {name:28s} {results[name][0]:.4f} / {results[name][1]:.4f}")
        base, ours_t = results["netCDF4-python (baseline)"][0], results["kelvane.read"][0]
        print(f"  kelvane.read is {base / ours_t:.2f} times as fast as netCDF4-python")


if __name__ == "__main__":
    main()
