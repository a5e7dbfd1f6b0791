#!/usr/bin/python3
"""The granule example's statistics (examples/granule_region_stats.py) written as an xarray
user would write them: the granules opened with xarray.open_mfdataset (one Dask chunk per
granule), the region codes of the valid sst pixels looked up in the mask with
DataArray.sel(method="nearest"), and the count and mean per code computed with map_blocks.
The benchmark's peer (bench_granules.py); it gives the example's results.

    granules_xarray.py MASK GRANULE...            serially (Dask's synchronous scheduler)
    granules_xarray.py --workers 4 MASK GRANULE...
"""
import argparse
import logging
import sys

import dask.array
import numpy as np
import xarray as xr

CODES = np.arange(-128, 128)  # every signed-byte region code


def open_granules(paths, parallel=False):
    """sst and its positions of every granule, concatenated along "granule"."""
    options = dict(combine="nested", concat_dim="granule", parallel=parallel, data_vars="all",
                   coords="minimal", compat="override",
                   chunks={"number_of_lines": -1, "pixels_per_line": -1})
    sst = xr.open_mfdataset(paths, group="geophysical_data", **options)[["sst"]]
    navigation = xr.open_mfdataset(paths, group="navigation_data", **options)[["latitude", "longitude"]]
    return xr.merge([sst, navigation])


def block_stats(block, mask):
    """Count and sum of the valid sst per region code of one granule."""
    sst = block["sst"].values
    valid = ~np.isnan(sst)
    lat = xr.DataArray(block["latitude"].values[valid], dims="pixel")
    lon = xr.DataArray(block["longitude"].values[valid], dims="pixel")
    codes = mask.sel(lat=lat, lon=lon, method="nearest").values
    index = codes.astype(np.int64) - CODES[0]
    counts = np.bincount(index, minlength=len(CODES))
    sums = np.bincount(index, weights=sst[valid].astype(np.float64), minlength=len(CODES))
    return xr.Dataset({"count": (("granule", "code"), counts[None]), "sum": (("granule", "code"), sums[None])},
                      coords={"code": CODES})


def granule_stats(paths, mask_path, parallel=False, scheduler=None):
    """[{region code: (count of valid sst, mean sst)}] per granule, as the example gives them.
    scheduler: None for Dask's current one (a distributed Client when there is one), or a
    scheduler name ("synchronous")."""
    mask = xr.open_dataset(mask_path)["georegion"].load()
    data = open_granules(paths, parallel)
    template = xr.Dataset(
        {name: (("granule", "code"), dask.array.zeros((len(paths), len(CODES)), chunks=(1, len(CODES)),
                                                      dtype=dtype))
         for name, dtype in (("count", np.int64), ("sum", np.float64))},
        coords={"code": CODES})
    stats = data.map_blocks(block_stats, kwargs={"mask": mask}, template=template)
    stats = stats.compute(scheduler=scheduler) if scheduler else stats.compute()
    counts, sums = stats["count"].values, stats["sum"].values
    return [{int(code): (int(n), float(total / n))
             for code, n, total in zip(CODES, count, total_row) if n > 0}
            for count, total_row in zip(counts, sums)]


def warm_up():
    """Imports what the peer's tasks need (run on each worker before timing)."""
    import netCDF4  # noqa: F401
    import xarray  # noqa: F401


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mask")
    parser.add_argument("granules", nargs="+")
    parser.add_argument("--workers", type=int, default=0, help="LocalCluster workers (0: serial)")
    args = parser.parse_args(argv)
    if args.workers:
        from dask.distributed import Client, LocalCluster
        with LocalCluster(n_workers=args.workers, threads_per_worker=1, dashboard_address=None,
                          silence_logs=logging.ERROR) as cluster, Client(cluster):
            results = granule_stats(args.granules, args.mask, parallel=True)
    else:
        results = granule_stats(args.granules, args.mask, scheduler="synchronous")
    for path, stats in zip(args.granules, results):
        for code, (count, mean) in sorted(stats.items()):
            print(f"{path} {code} {count} {mean:.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
