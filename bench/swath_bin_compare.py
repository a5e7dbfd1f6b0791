#!/usr/bin/python3
"""Swath binning's speed beside its baselines, all measured in one run.

Usage: bench/swath_bin_compare.py [BUILD_DIR]      (default build-release, a Release build)

On one granule of 2030 x 1354 pixels 1 km apart along a great-circle track (written by
tests/python/make_swath.py into a scratch directory), onto a 0.05-degree grid over its box:

1. nearest within 5 km, whole processes: `kelvane bin --method nearest --radius 5000`
   against a Python process running pyresample's kd_tree.resample_nearest onto the same
   cell centres (reading the granule with netCDF4-python and saving the result); then the
   share of the cells that both fill where the two give the same value;
2. mean binning of the same pixels held in memory: bench_swath_bin's BM_MeanBinning
   (Google Benchmark; the pixels handed over in a raw file) against numpy: the cell of each
   pixel and three np.bincount (count, sum, sum of squares).
Each timing is the best of several runs.
"""
import json
import os
import resource
import subprocess
import sys
import tempfile
import time

import netCDF4
import numpy as np

RUNS = 5
PYRESAMPLE = r'''
import sys
import netCDF4
import numpy as np
from pyresample import geometry, kd_tree
granule, centres, out = sys.argv[1:4]
with netCDF4.Dataset(granule) as ds:
    lat = np.ma.filled(ds["navigation_data/latitude"][:].astype(float), np.nan)
    lon = np.ma.filled(ds["navigation_data/longitude"][:].astype(float), np.nan)
    chl = ds["geophysical_data/chl"][:]
c = np.load(centres)
glon, glat = np.meshgrid(c["lon"], c["lat"])
swath = geometry.SwathDefinition(lons=lon, lats=lat)
target = geometry.GridDefinition(lons=np.where(glon > 180, glon - 360, glon), lats=glat)
result = kd_tree.resample_nearest(swath, chl, target, radius_of_influence=5000, fill_value=None)
np.save(out, np.ma.filled(result.astype(float), np.nan))
'''


def best(call, runs=RUNS):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def best_process(command, runs=RUNS):
    """The fastest of `runs` runs of a whole process: (wall seconds, processor seconds)."""
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command, check=True)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return min(walls), min(cpus)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-release")
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    kelvane_cli = os.path.join(build, "cli", "kelvane")
    sys.path.insert(0, os.path.join(build, "python"))
    import kelvane

    work = tempfile.mkdtemp(prefix="swath_bin_compare.")
    granule = os.path.join(work, "granule.nc")
    subprocess.run([sys.executable, os.path.join(source, "tests", "python", "make_swath.py"), granule,
                    "30", "-40", "20", "2030", "1354", "1"], check=True)
    north, south, east, west = kelvane.bin_box([granule], "geophysical_data/chl")
    box = ["%.17g" % x for x in (north, south, east, west)]
    out = os.path.join(work, "nearest.nc")
    command = [kelvane_cli, "bin", granule, "-v", "geophysical_data/chl", "-r", "0.05", "-m", "nearest",
               "--radius", "5000", "--box"] + box + ["-o", out]
    ours, ours_cpu = best_process(command)
    with netCDF4.Dataset(out) as ds:
        mine = np.ma.filled(ds["chl"][:].astype(float), np.nan)
        np.savez(os.path.join(work, "centres.npz"), lat=ds["lat"][:], lon=ds["lon"][:])
    script = os.path.join(work, "pyresample_nearest.py")
    with open(script, "w") as f:
        f.write(PYRESAMPLE)
    theirs_npy = os.path.join(work, "pyresample.npy")
    theirs_time, theirs_cpu = best_process([sys.executable, script, granule, os.path.join(work, "centres.npz"),
                                            theirs_npy])
    theirs = np.load(theirs_npy)
    both = np.isfinite(mine) & np.isfinite(theirs)
    same = np.mean(mine[both] == theirs[both])
    print("nearest within 5 km, %d x %d cells, whole processes:" % mine.shape)
    print("  kelvane bin         %.3f s wall, %.3f s processor" % (ours, ours_cpu))
    print("  pyresample          %.3f s wall, %.3f s processor   ratio %.1f wall, %.1f processor (goal >= 5)"
          % (theirs_time, theirs_cpu, theirs_time / ours, theirs_cpu / ours_cpu))
    print("  cells both fill: %d, same value in %.4f %% (goal >= 99.9 %%); filled only by kelvane %d, "
          "only by pyresample %d" % (both.sum(), 100 * same, np.sum(np.isfinite(mine) & ~np.isfinite(theirs)),
                                     np.sum(~np.isfinite(mine) & np.isfinite(theirs))))

    # Mean binning of the same pixels in memory.
    with netCDF4.Dataset(granule) as ds:
        lat = np.ma.filled(ds["navigation_data/latitude"][:].astype(float), np.nan).ravel()
        lon = np.ma.filled(ds["navigation_data/longitude"][:].astype(float), np.nan).ravel()
        sst = np.ma.filled(ds["geophysical_data/sst"][:].astype(float), np.nan).ravel()
    ok = np.isfinite(lat) & np.isfinite(lon) & np.isfinite(sst)
    lat, lon, sst = lat[ok], lon[ok], sst[ok]
    pixels = os.path.join(work, "pixels.raw")
    np.concatenate([lat, lon, sst]).tofile(pixels)
    result = kelvane.bin([granule], ["geophysical_data/sst"], 0.05, box=(north, south, east, west))
    s0, w0 = result["box"][1], result["box"][3]
    rows, columns = len(result["lat"]), len(result["lon"])

    def numpy_bins():
        row = np.floor((lat - s0) / 0.05).astype(np.int64)
        column = np.floor((lon - w0) / 0.05).astype(np.int64)
        inside = (row >= 0) & (row < rows) & (column >= 0) & (column < columns)
        k = (row * columns + column)[inside]
        v = sst[inside]
        return (np.bincount(k, minlength=rows * columns), np.bincount(k, weights=v, minlength=rows * columns),
                np.bincount(k, weights=v * v, minlength=rows * columns))

    count = numpy_bins()[0]
    numpy_time = best(numpy_bins, 5)
    env = dict(os.environ, KB_PIXELS=pixels, KB_BOX=" ".join(box))
    report = subprocess.run([os.path.join(build, "bench", "bench_swath_bin"), "--benchmark_filter=BM_MeanBinning",
                             "--benchmark_format=json", "--benchmark_repetitions=5"],
                            env=env, check=True, capture_output=True, text=True).stdout
    runs = [b for b in json.loads(report)["benchmarks"] if b.get("run_type") != "aggregate"]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    ours_mean = min(b["real_time"] * scale[b["time_unit"]] for b in runs)
    print("mean binning of %d pixels in memory onto %d x %d cells:" % (lat.size, rows, columns))
    print("  SwathBinner         %.4f s" % ours_mean)
    print("  numpy bincount      %.4f s   ratio kelvane/numpy %.2f (goal <= 2)" % (numpy_time, ours_mean / numpy_time))
    assert count.sum() == result["sst"]["count"].sum(), "numpy and kelvane bin different pixels"


if __name__ == "__main__":
    main()
