#!/usr/bin/python3
"""Bins many swath granules onto one grid on dask.distributed: each worker bins its share of
the granules into partial sums (kelvane.bin(..., sums=True): count, sum and sum of squares
per cell), and the client adds the partial sums and finishes the mean and the standard
deviation. Every pixel weighs one, so the result is the serial one (to rounding).

    bin_granules_dask.py --resolution 0.1 --var geophysical_data/sst GRANULE...
    bin_granules_dask.py --workers 4 --serial ...      also bins serially and compares
    bin_granules_dask.py --make DIR COUNT [--size LINES PIXELS] [--region S N W E]
                                                       writes COUNT granules into DIR

The box is fixed first (kelvane.bin_box over all granules), so that every worker bins onto
the same grid.
"""
import argparse
import sys
import time

import numpy as np

EARTH_RADIUS_KM = 6371.0088


def partial_sums(paths, variable, resolution, box):
    """The partial sums of `paths` on the grid of `box`, cut to the rows that hold pixels (so
    that less travels back to the client): (first row, count, sum, sum_squares)."""
    import kelvane
    d = kelvane.bin(paths, [variable], resolution, box=box, sums=True)[variable.split("/")[-1]]
    rows = np.nonzero(d["count"].any(axis=1))[0]
    first, end = (rows[0], rows[-1] + 1) if rows.size else (0, 0)
    return first, d["count"][first:end].astype(np.int64), d["sum"][first:end], d["sum_squares"][first:end]


def merge(partials, shape):
    """Adds partial sums into whole grids of `shape`: (count, sum, sum_squares)."""
    count, total, squares = np.zeros(shape, np.int64), np.zeros(shape), np.zeros(shape)
    for first, c, s, q in partials:
        rows = slice(first, first + c.shape[0])
        count[rows] += c
        total[rows] += s
        squares[rows] += q
    return count, total, squares


def grid_shape(variable, resolution, box):
    """(rows, columns) of the grid of `box`."""
    import kelvane
    d = kelvane.bin([], [variable], resolution, box=box)
    return len(d["lat"]), len(d["lon"])


def finish(count, total, squares):
    """Mean and population standard deviation per cell, NaN without pixels (the library's
    formulas)."""
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.where(count > 0, total / count, np.nan)
        stddev = np.where(count > 0, np.sqrt(np.maximum(0.0, (squares - total * mean) / count)), np.nan)
    return mean, stddev


def local_cluster(workers):
    """A LocalCluster of `workers` single-threaded worker processes, without dashboards.

    Dask starts its workers with MALLOC_TRIM_THRESHOLD_ set, which switches off glibc's
    adaptive mmap threshold: every granule's arrays are then mapped and faulted in afresh,
    and binning runs at half speed. The workers here keep glibc's defaults."""
    import dask
    from dask.distributed import LocalCluster
    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    environ.pop("MALLOC_TRIM_THRESHOLD_", None)
    with dask.config.set({"distributed.nanny.pre-spawn-environ": environ}):
        return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)


def run_distributed(client, paths, variable, resolution, box, workers):
    """One task per worker, each binning a contiguous share of the granules."""
    shares = [list(s) for s in np.array_split(np.array(paths, dtype=object), workers) if len(s)]
    futures = client.map(partial_sums, shares, variable=variable, resolution=resolution, box=box, pure=False)
    return finish(*merge(client.gather(futures), grid_shape(variable, resolution, box)))


def run_serial(paths, variable, resolution, box):
    import kelvane
    d = kelvane.bin(paths, [variable], resolution, box=box)[variable.split("/")[-1]]
    return d["mean"], d["stddev"], d["count"]


def make_granules(directory, count, lines=200, pixels=150, spacing_km=2.0, seed=0, region=(-40, 40, -180, 180)):
    """Writes `count` granules along great-circle tracks starting in `region` (south, north,
    west, east) with netCDF4-python: positions in navigation_data, a packed sst in
    geophysical_data."""
    import os

    import netCDF4
    os.makedirs(directory, exist_ok=True)
    rng = np.random.default_rng(seed)
    paths = []
    for n in range(count):
        lat0, lon0 = rng.uniform(region[0], region[1]), rng.uniform(region[2], region[3])
        azimuth = rng.uniform(0, 360)
        p0 = np.radians([lat0, lon0])
        x0 = np.array([np.cos(p0[0]) * np.cos(p0[1]), np.cos(p0[0]) * np.sin(p0[1]), np.sin(p0[0])])
        east = np.array([-np.sin(p0[1]), np.cos(p0[1]), 0.0])
        north = np.cross(x0, east)
        a = np.radians(azimuth)
        direction = np.cos(a) * north + np.sin(a) * east
        normal = np.cross(x0, direction)
        along = np.arange(lines) * spacing_km / EARTH_RADIUS_KM
        across = (np.arange(pixels) - (pixels - 1) / 2) * spacing_km / EARTH_RADIUS_KM
        centre = np.cos(along)[:, None] * x0 + np.sin(along)[:, None] * direction
        v = np.cos(across)[None, :, None] * centre[:, None, :] + np.sin(across)[None, :, None] * normal
        lat = np.degrees(np.arcsin(np.clip(v[..., 2], -1, 1)))
        lon = np.degrees(np.arctan2(v[..., 1], v[..., 0]))
        path = os.path.join(directory, "granule_%03d.nc" % n)
        with netCDF4.Dataset(path, "w") as ds:
            ds.createDimension("number_of_lines", lines)
            ds.createDimension("pixels_per_line", pixels)
            dims = ("number_of_lines", "pixels_per_line")
            nav = ds.createGroup("navigation_data")
            for name, values, units in (("latitude", lat, "degrees_north"), ("longitude", lon, "degrees_east")):
                var = nav.createVariable(name, "f4", dims)
                var.units = units
                var[:] = values
            sst = ds.createGroup("geophysical_data").createVariable("sst", "i2", dims, fill_value=-32767)
            sst.scale_factor, sst.add_offset, sst.units = 0.005, 0.0, "degree_Celsius"
            values = 20 + 5 * np.cos(np.radians(lat)) + rng.normal(0, 0.5, lat.shape)
            sst[:] = np.ma.array(values, mask=rng.random(lat.shape) < 0.02)
        paths.append(path)
    return paths


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("granules", nargs="*")
    ap.add_argument("--var", default="geophysical_data/sst")
    ap.add_argument("--resolution", type=float, default=0.1)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--serial", action="store_true", help="also bin serially and compare")
    ap.add_argument("--make", nargs=2, metavar=("DIR", "COUNT"))
    ap.add_argument("--size", nargs=2, type=int, default=(200, 150), metavar=("LINES", "PIXELS"),
                    help="--make: granule size (default 200 x 150, 2 km apart)")
    ap.add_argument("--region", nargs=4, type=float, default=(-40, 40, -180, 180),
                    metavar=("SOUTH", "NORTH", "WEST", "EAST"), help="--make: where the tracks start")
    args = ap.parse_args(argv)
    if args.make:
        for path in make_granules(args.make[0], int(args.make[1]), lines=args.size[0], pixels=args.size[1],
                                  region=args.region):
            print(path)
        return 0
    import kelvane
    from dask.distributed import Client
    box = kelvane.bin_box(args.granules, args.var)
    with local_cluster(args.workers) as cluster, Client(cluster) as client:
        # Untimed: each worker bins one granule first (the module imported, netCDF started).
        client.gather([client.submit(partial_sums, args.granules[:1], args.var, args.resolution, box, workers=[w],
                                     pure=False) for w in client.scheduler_info()["workers"]])
        start = time.perf_counter()
        mean, stddev = run_distributed(client, args.granules, args.var, args.resolution, box, args.workers)
        distributed = time.perf_counter() - start
    print("%d granules, %d x %d cells, %d with pixels: %.3f s on %d workers"
          % (len(args.granules), mean.shape[0], mean.shape[1], np.count_nonzero(~np.isnan(mean)), distributed,
             args.workers))
    if args.serial:
        start = time.perf_counter()
        serial_mean, serial_stddev, _ = run_serial(args.granules, args.var, args.resolution, box)
        serial = time.perf_counter() - start
        same = np.allclose(mean, serial_mean, rtol=1e-12, atol=0, equal_nan=True)
        print("serial %.3f s, speed-up %.2f, same means: %s" % (serial, serial / distributed, same))
    return 0


if __name__ == "__main__":
    sys.exit(main())
