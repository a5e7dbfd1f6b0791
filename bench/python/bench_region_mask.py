#!/usr/bin/python3
"""Bulk region-mask lookups beside numpy's fancy-index gather of the same cells (the floor:
the mask already in memory and the cell indices already known).

    PYTHONPATH=build-release/python bench/python/bench_region_mask.py

On the sample mask (1-degree cells, 64 KB) and on a 0.05-degree global mask (26 MB, written
into a temporary directory), 10^6 random positions in float64: kelvane.RegionMask.lookup,
kelvane.georegion (on 10^5 of them, float32 positions), and cells[i, j] with i and j the
nearest row and column. Environment BENCH_POSITIONS (default 10^6), BENCH_REPEATS (default
5: the best run is kept). Prints each time per position and the ratio to the gather.
"""
import os
import tempfile
from pathlib import Path

import netCDF4
import numpy as np

import kelvane
from timing import best_time


def write_mask(path, step):
    """A global mask of `step`-degree cells, no bounds attributes."""
    lat = np.arange(-90 + step / 2, 90, step)
    lon = np.arange(-180 + step / 2, 180, step)
    with netCDF4.Dataset(path, "w") as ds:
        ds.createDimension("lat", len(lat))
        ds.createDimension("lon", len(lon))
        ds.createVariable("lat", "f8", ("lat",))[:] = lat
        ds.createVariable("lon", "f8", ("lon",))[:] = lon
        rows = (np.arange(len(lat)) // 7 % 5).astype(np.int8)
        ds.createVariable("georegion", "i1", ("lat", "lon"))[:] = rows[:, None] + (np.arange(len(lon)) % 3)


def nearest_cells(path, lat, lon):
    """The mask's cells in memory and the nearest row and column of each position."""
    with netCDF4.Dataset(path) as ds:
        lats, lons = ds["lat"][:2].data, ds["lon"][:2].data
        cells = ds["georegion"][:].data
    i = np.clip(np.rint((lat - lats[0]) / (lats[1] - lats[0])), 0, cells.shape[0] - 1).astype(np.intp)
    j = np.clip(np.rint((lon - lons[0]) / (lons[1] - lons[0])), 0, cells.shape[1] - 1).astype(np.intp)
    return cells, i, j


def main():
    n = int(float(os.environ.get("BENCH_POSITIONS", "1e6")))
    repeats = int(os.environ.get("BENCH_REPEATS", "5"))
    rng = np.random.default_rng(30)
    lat, lon = rng.uniform(-90, 90, n), rng.uniform(-180, 180, n)
    sample = Path(kelvane.__file__).parents[1] / "examples/data/sample_mask.nc"
    with tempfile.TemporaryDirectory() as scratch:
        fine = os.path.join(scratch, "fine_mask.nc")
        write_mask(fine, 0.05)
        print(f"{n} random positions; time per position, and the ratio to numpy's gather")
        print(f"  {'mask':34} {'gather':>9} {'RegionMask':>11} {'ratio':>6} {'georegion':>10} {'ratio':>7}")
        for label, path in (("sample, 180 x 360", str(sample)), ("0.05 degree, 3600 x 7200", fine)):
            cells, i, j = nearest_cells(path, lat, lon)
            gathered, gather = best_time(lambda: cells[i, j], repeats)
            row = f"  {label:34} {gather / n * 1e9:7.1f}ns"
            if hasattr(kelvane, "RegionMask"):
                mask = kelvane.RegionMask(path)
                codes, ours = best_time(lambda: mask.lookup(lat, lon), repeats)
                assert np.count_nonzero(codes != gathered) < n * 1e-6, "codes differ from the gather"
                row += f" {ours / n * 1e9:9.1f}ns {ours / gather:6.2f}"
            else:
                row += f" {'-':>11} {'-':>6}"
            if path == str(sample):  # georegion keeps one mask per process: the first
                few = min(n, 100000)
                _, old = best_time(lambda: kelvane.georegion(path, lat[:few].astype(np.float32),
                                                             lon[:few].astype(np.float32)), 1)
                row += f" {old / few * 1e9:8.1f}ns {old / few / (gather / n):7.1f}"
            else:
                row += f" {'-':>10} {'-':>7}"
            print(row)
            if not hasattr(kelvane, "RegionMask"):
                break  # a build without RegionMask has nothing else to measure


if __name__ == "__main__":
    main()
