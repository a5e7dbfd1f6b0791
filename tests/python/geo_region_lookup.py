"""Nearest-cell mask values for a list of positions, read with netCDF4-python.

Usage: geo_region_lookup.py MASK.nc POSITIONS.txt
POSITIONS.txt holds one "lat lon" pair per line, each a single-precision number; the
script prints one mask value per line (0 outside the bounds: the outer edges of the cells,
or the geospatial attributes where the file has them), for comparison with the library's
lookups. A longitude outside the bounds is tried one turn east, then one turn
west, before it counts as outside.
"""
import sys

import netCDF4
import numpy as np


def bounds(coords):
    """The outer edges of the outermost cells: the centres half a step further out."""
    half = abs(coords[1] - coords[0]) / 2
    return min(coords[0], coords[-1]) - half, max(coords[0], coords[-1]) + half


def nearest(position, coords):
    index = (position - coords[0]) / (coords[1] - coords[0])
    index = np.sign(index) * np.floor(np.abs(index) + 0.5)
    return int(min(max(index, 0), len(coords) - 1))


def wrapped(x, lon_min, lon_max):
    for turn in (0.0, 360.0, -360.0):
        if lon_min <= x + turn <= lon_max:
            return x + turn
    return None


def main():
    with netCDF4.Dataset(sys.argv[1]) as ds:
        lat = ds.variables["lat"][:].astype(np.float64)
        lon = ds.variables["lon"][:].astype(np.float64)
        mask = ds.variables["georegion"]
        mask.set_auto_maskandscale(False)
        values = mask[:, :]
        lat_min, lat_max = bounds(lat)
        lon_min, lon_max = bounds(lon)
        attrs = ds.ncattrs()
        lat_min = float(ds.getncattr("geospatial_lat_min")) if "geospatial_lat_min" in attrs else lat_min
        lat_max = float(ds.getncattr("geospatial_lat_max")) if "geospatial_lat_max" in attrs else lat_max
        lon_min = float(ds.getncattr("geospatial_lon_min")) if "geospatial_lon_min" in attrs else lon_min
        lon_max = float(ds.getncattr("geospatial_lon_max")) if "geospatial_lon_max" in attrs else lon_max

    with open(sys.argv[2]) as f:
        for line in f:
            y, x = (np.float64(np.float32(t)) for t in line.split())
            x = wrapped(x, lon_min, lon_max)
            if not lat_min <= y <= lat_max or x is None:
                print(0)
            else:
                print(int(values[nearest(y, lat), nearest(x, lon)]))


main()
