#!/usr/bin/python3
"""Per-granule statistics of valid sst in each georegion, on a Dask cluster or serially.

For every product file (granule) it reads geophysical_data/sst and the positions in
navigation_data/latitude and longitude through the kelvane module, looks up the region code
of every valid pixel in a georegion mask (a kelvane.RegionMask, read once per process and
held in memory), and reports, per region code, the number of valid sst pixels and their
mean. Each task opens its own files; only paths and results travel between the processes,
so the same script runs on a LocalCluster here or on any Dask cluster whose workers see the
same files and can import kelvane.

    granule_region_stats.py MASK GRANULE...                  a LocalCluster of 2 workers
    granule_region_stats.py --workers 8 MASK GRANULE...      a LocalCluster of 8 workers
    granule_region_stats.py --scheduler tcp://host:8786 MASK GRANULE...
    granule_region_stats.py --serial MASK GRANULE...         in this process, no Dask
    granule_region_stats.py --make-granules DIR --count 64 [--lines L --pixels P]

Output: one line per granule and region code, "GRANULE CODE COUNT MEAN", in granule order.
--make-granules writes COUNT sample granules (the bundled template, sst described by the
bundled product catalogue) with positions spread over the globe, and prints their paths
(the template builder's running account goes to standard error).
"""
import argparse
import contextlib
import logging
import os
import shutil
import sys
from pathlib import Path

import numpy as np

import kelvane

DATA = Path(__file__).resolve().parent / "data"

LOWEST_CODE = -128  # region codes are signed bytes
_MASKS = {}  # the masks this process has read, by path


def region_mask(path):
    """The region mask at `path`, read once per process."""
    mask = _MASKS.get(path)
    if mask is None:
        mask = _MASKS[path] = kelvane.RegionMask(path)
    return mask


def granule_stats(path, mask):
    """{region code: (count of valid sst, mean sst)} of one granule; codes without a valid
    pixel are left out."""
    with kelvane.File(path) as granule:
        sst = granule.variable("geophysical_data/sst").read()
        lat = granule.variable("navigation_data/latitude").read()
        lon = granule.variable("navigation_data/longitude").read()
    valid = ~np.isnan(sst)
    index = region_mask(mask).lookup(lat[valid], lon[valid]).astype(np.intp) - LOWEST_CODE
    counts = np.bincount(index, minlength=256)
    sums = np.bincount(index, weights=sst[valid], minlength=256)
    return {int(k) + LOWEST_CODE: (int(counts[k]), float(sums[k] / counts[k]))
            for k in np.flatnonzero(counts)}


def run_serial(paths, mask):
    return [granule_stats(path, mask) for path in paths]


def run_on(client, paths, mask):
    """The statistics of every granule, one task per granule on the client's cluster."""
    futures = client.map(granule_stats, paths, mask=mask, pure=False)
    return client.gather(futures)


def local_cluster(workers):
    """A LocalCluster of `workers` single-threaded worker processes, without dashboards."""
    from dask.distributed import LocalCluster
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                        dashboard_address=None, silence_logs=logging.ERROR, memory_limit=0)


def run_distributed(paths, mask, workers=2, scheduler=None):
    from dask.distributed import Client
    if scheduler:
        with Client(scheduler, timeout="60s") as client:
            return run_on(client, paths, mask)
    with local_cluster(workers) as cluster, Client(cluster, timeout="60s") as client:
        return run_on(client, paths, mask)


@contextlib.contextmanager
def stdout_to_stderr():
    """Sends what this process writes on standard output to standard error meanwhile (the
    template builder's running account, printed by the library through C's streams)."""
    sys.stdout.flush()
    saved = os.dup(1)
    os.dup2(2, 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def make_granules(directory, count, lines=256, pixels=256, seed=0):
    """Writes `count` sample granules into `directory` and returns their paths. The first is
    built from the bundled template, the others are copies of it with their own data."""
    os.environ.setdefault("TARROW_CATALOGUE", str(DATA / "dataroot/common/product_catalogue.json"))
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    template = directory / "granule_template.nc"
    with stdout_to_stderr():
        kelvane.create(str(template), str(DATA / "templates/sample_product.cdl"),
                       {"number_of_lines": lines, "pixels_per_line": pixels, "number_of_bands": 3})
    with kelvane.File(str(template), "w") as f:
        f.define_product("geophysical_data", "sst", ["number_of_lines", "pixels_per_line"])
    rng = np.random.default_rng(seed)
    paths = []
    for i in range(count):
        path = directory / f"granule_{i:03d}.nc"
        shutil.copyfile(template, path)
        south, west = rng.uniform(-80, 60), rng.uniform(-180, 150)
        lat, lon = np.meshgrid(np.linspace(south, south + 20, lines),
                               np.linspace(west, west + 30, pixels), indexing="ij")
        sst = 28 - 0.3 * np.abs(lat) + rng.normal(0, 0.5, lat.shape)
        sst[rng.random(lat.shape) < 0.1] = np.nan
        with kelvane.File(str(path), "w") as f:
            f.variable("navigation_data/latitude").write(lat)
            f.variable("navigation_data/longitude").write(lon)
            f.variable("geophysical_data/sst").write(sst)
        paths.append(str(path))
    template.unlink()
    return paths


def print_results(paths, results):
    for path, stats in zip(paths, results):
        for code, (count, mean) in sorted(stats.items()):
            print(f"{path} {code} {count} {mean:.6f}")


def main(argv=None):
    summary, details = __doc__.split("\n\n", 1)
    parser = argparse.ArgumentParser(description=summary, epilog=details,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mask", nargs="?", help="georegion mask file")
    parser.add_argument("granules", nargs="*", help="product files")
    how = parser.add_mutually_exclusive_group()
    how.add_argument("--workers", type=int, default=2, help="LocalCluster workers (default 2)")
    how.add_argument("--scheduler", help="address of a running Dask scheduler")
    how.add_argument("--serial", action="store_true", help="run in this process")
    parser.add_argument("--make-granules", metavar="DIR", help="write sample granules to DIR")
    parser.add_argument("--count", type=int, default=64,
                        help="granules to write (default 64)")
    parser.add_argument("--lines", type=int, default=256,
                        help="lines of each written granule (default 256)")
    parser.add_argument("--pixels", type=int, default=256,
                        help="pixels per line of each written granule (default 256)")
    args = parser.parse_args(argv)
    if args.make_granules:
        print("\n".join(make_granules(args.make_granules, args.count, args.lines, args.pixels)))
        return 0
    if not args.mask or not args.granules:
        parser.error("give a mask and at least one granule")
    if args.serial:
        results = run_serial(args.granules, args.mask)
    else:
        results = run_distributed(args.granules, args.mask, args.workers, args.scheduler)
    print_results(args.granules, results)
    return 0


if __name__ == "__main__":
    sys.exit(main())
