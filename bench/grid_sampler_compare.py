#!/usr/bin/python3
"""The grid sampler's speed and memory beside its baselines, all measured in one run.

Usage: bench/grid_sampler_compare.py [BUILD_DIR]      (default build-release, a Release build)

1. bench_grid_sampler (Google Benchmark) writes a 1800 x 3600 float grid and 10^6 random
   positions into a scratch directory and times the sampler's bulk nearest and bilinear
   lookups there;
2. on the same file and positions: numpy's fancy-index gather of the same cells from the
   array in memory (indices computed beforehand: the memory floor), and scipy's
   RegularGridInterpolator (linear);
3. whole processes on the first 10^5 positions from standard input: `kelvane grid FILE
   --var sst -` against `gdallocationinfo -valonly -geoloc`;
4. bench_grid_sampler alone on a 43200 x 86400 grid, tiled under a 256 MiB budget: the
   process's peak memory.
Run it on a quiet machine; each timing is the best of several runs (the whole processes
also by processor time, which a busy machine disturbs less).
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
from scipy.interpolate import RegularGridInterpolator

COMMAND_POSITIONS = 100000


def best(call, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def google_benchmark(binary, work, pattern, repetitions):
    """Each benchmark's fastest repetition, by name."""
    env = dict(os.environ, KB_WORK_DIR=work)
    out = subprocess.run([binary, "--benchmark_filter=" + pattern, "--benchmark_format=json",
                          "--benchmark_repetitions=%d" % repetitions],
                         env=env, check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b["run_name"]
        if name not in results or b["real_time"] < results[name]["real_time"]:
            results[name] = b
    return results


def seconds(b):
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
    return b["real_time"] * scale


def whole_process(argv, stdin_path, runs=5):
    """Best wall-clock time and best processor time (user + system) of a command's runs."""
    walls, cpus = [], []
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        with open(stdin_path) as source, open(os.devnull, "w") as sink:
            subprocess.run(argv, stdin=source, stdout=sink, check=True)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return min(walls), min(cpus)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-release"
    bench = os.path.join(build, "bench", "bench_grid_sampler")
    kelvane = os.path.join(build, "cli", "kelvane")
    with tempfile.TemporaryDirectory(prefix="sampler-compare-") as work:
        cpp = google_benchmark(bench, work, "SampleMany/(nearest|bilinear)", 5)
        grid = os.path.join(work, "grid.nc")
        positions = np.fromfile(os.path.join(work, "positions.f64")).reshape(-1, 2)
        lat, lon = positions[:, 0], positions[:, 1]

        with netCDF4.Dataset(grid) as ds:
            data = np.asarray(ds["sst"][:].filled(np.nan))
            lats, lons = ds["lat"][:], ds["lon"][:]
        rows = np.minimum(((lat + 90) * 10).astype(np.intp), data.shape[0] - 1)
        cols = np.minimum(((lon + 180) * 10).astype(np.intp), data.shape[1] - 1)
        gather = best(lambda: data[rows, cols], 7)
        interpolator = RegularGridInterpolator((lats, lons), data, method="linear", bounds_error=False,
                                               fill_value=None)
        scipy_linear = best(lambda: interpolator(positions), 3)

        text = os.path.join(work, "latlon.txt")
        lonlat = os.path.join(work, "lonlat.txt")
        np.savetxt(text, positions[:COMMAND_POSITIONS], fmt="%.6f")
        np.savetxt(lonlat, positions[:COMMAND_POSITIONS, ::-1], fmt="%.6f")
        command = whole_process([kelvane, "grid", grid, "--var", "sst", "-"], text)
        gdal = whole_process(["gdallocationinfo", "-valonly", "-geoloc", "NETCDF:" + grid + ":sst"], lonlat)

        # Once, alone in its process, so that the peak memory is its own.
        tiled = google_benchmark(bench, work, "Tiled", 1)["BM_TiledLargeGrid/iterations:1"]

    nearest = seconds(cpp["BM_SampleMany/nearest"])
    bilinear = seconds(cpp["BM_SampleMany/bilinear"])
    print("10^6 random positions, 1800 x 3600 float grid")
    print("  sampler bulk nearest     %8.1f ms   numpy gather (floor) %8.1f ms   ratio %.2f (goal <= 2)"
          % (nearest * 1e3, gather * 1e3, nearest / gather))
    print("  sampler bulk bilinear    %8.1f ms   scipy linear         %8.1f ms   ratio %.2f (goal <= 1)"
          % (bilinear * 1e3, scipy_linear * 1e3, bilinear / scipy_linear))
    print("10^5 positions from standard input, whole process (wall clock; processor time)")
    print("  kelvane grid             %8.1f ms   gdallocationinfo     %8.1f ms   %.1f times faster (goal >= 5)"
          % (command[0] * 1e3, gdal[0] * 1e3, gdal[0] / command[0]))
    print("  kelvane grid             %8.1f ms   gdallocationinfo     %8.1f ms   %.1f times less processor time"
          % (command[1] * 1e3, gdal[1] * 1e3, gdal[1] / command[1]))
    print("43200 x 86400 float grid, tiled, bilinear at 2000 random positions")
    print("  peak memory              %8.1f MiB  budget %.0f MiB (goal <= budget + 64), cache %.1f MiB, "
          "%.1f MiB before the sampler" % (tiled["peak_MiB"], tiled["budget_MiB"], tiled["cached_MiB"],
                                           tiled["peak_MiB_before"]))


main()
