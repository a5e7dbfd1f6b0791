#!/usr/bin/python3
"""Reference values for libkelvane's grid sampler from netCDF4-python and scipy.

Usage: grid_sampler_reference.py GRIDFILE VARPATH LATCOORD LONCOORD [DIM=INDEX ...] < POSITIONS

Reads the variable with netCDF4-python's automatic masking and scaling, takes the slice
that the DIM=INDEX arguments fix, orders it (latitude, longitude), and answers each
"LAT LON" line of standard input with scipy's RegularGridInterpolator, methods nearest and
linear, printing "NEAREST LINEAR" (nan where there is no value or the position is off the
grid). A longitude axis that covers 360 degrees is extended by one column on each side, so
that scipy interpolates across its seam; positions are wrapped into the grid's own
longitude range first.
"""
import sys

import netCDF4
import numpy as np
from scipy.interpolate import RegularGridInterpolator


def variable(ds, path):
    group = ds
    parts = path.strip("/").split("/")
    for name in parts[:-1]:
        group = group.groups[name]
    return group.variables[parts[-1]]


def main():
    path, varpath, latpath, lonpath = sys.argv[1:5]
    fixed = dict((a.split("=")[0], int(a.split("=")[1])) for a in sys.argv[5:])
    ds = netCDF4.Dataset(path)
    var = variable(ds, varpath)
    lat = np.array(variable(ds, latpath)[:], dtype=float)
    lon = np.array(variable(ds, lonpath)[:], dtype=float)
    lon = np.rad2deg(np.unwrap(np.deg2rad(lon)))   # continue across 180 degrees
    latdim = variable(ds, latpath).dimensions[0]
    londim = variable(ds, lonpath).dimensions[0]

    index = tuple(slice(None) if d in (latdim, londim) else fixed.get(d, 0) for d in var.dimensions)
    data = np.ma.filled(var[index].astype(float), np.nan)
    kept = [d for d in var.dimensions if d in (latdim, londim)]
    if kept[0] == londim:
        data = data.T

    if lat[0] > lat[-1]:
        lat, data = lat[::-1], data[::-1, :]
    if lon[0] > lon[-1]:
        lon, data = lon[::-1], data[:, ::-1]
    step = (lon[-1] - lon[0]) / (len(lon) - 1)
    west = lon[0] - step / 2
    wraps = len(lon) * step >= 360 - 1e-9
    if wraps:
        lon = np.concatenate(([lon[-1] - 360], lon, [lon[0] + 360]))
        data = np.concatenate((data[:, -1:], data, data[:, :1]), axis=1)

    nearest = RegularGridInterpolator((lat, lon), data, method="nearest", bounds_error=False, fill_value=np.nan)
    linear = RegularGridInterpolator((lat, lon), data, method="linear", bounds_error=False, fill_value=np.nan)
    positions = np.loadtxt(sys.stdin, ndmin=2)
    plat = positions[:, 0]
    plon = west + np.mod(positions[:, 1] - west, 360.0)
    points = np.column_stack((plat, plon))
    for n, l in zip(nearest(points), linear(points)):
        print("%.17g %.17g" % (n, l))


main()
