#!/usr/bin/python3
"""Reference answers for libkelvane's swath lookups from netCDF4-python and numpy.

Usage: swath_reference.py SWATHFILE VARPATH LATPATH LONPATH < POSITIONS

Reads the variable and its latitude and longitude with netCDF4-python's automatic masking
and scaling and answers each "LAT LON" line of standard input by brute force on the unit
sphere: the nearest pixel with a position (ties to the lower index), printed as
"INDEX VALUE" (VALUE nan where the pixel is masked).
"""
import sys

import netCDF4
import numpy as np


def variable(ds, path):
    group = ds
    parts = path.strip("/").split("/")
    for name in parts[:-1]:
        group = group.groups[name]
    return group.variables[parts[-1]]


def unit(lat, lon):
    phi, lam = np.radians(lat), np.radians(lon)
    return np.stack([np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)], axis=-1)


def main():
    ds = netCDF4.Dataset(sys.argv[1])
    values = np.ma.filled(variable(ds, sys.argv[2])[:].astype(float), np.nan).ravel()
    lat = np.ma.filled(variable(ds, sys.argv[3])[:].astype(float), np.nan).ravel()
    lon = np.ma.filled(variable(ds, sys.argv[4])[:].astype(float), np.nan).ravel()
    ok = (np.abs(lat) <= 90) & (np.abs(lon) <= 360)
    index = np.nonzero(ok)[0]
    points = unit(lat[ok], lon[ok])
    for line in sys.stdin:
        if not line.strip():
            continue
        q = unit(*map(float, line.split()[:2]))
        d = ((q - points) ** 2).sum(axis=1)
        k = index[np.argmin(d)]  # argmin takes the first of equal distances
        print(k, values[k])


if __name__ == "__main__":
    main()
