#!/usr/bin/python3
"""Reference output of `kelvane grid --box` from netCDF4-python, on grids it writes itself.

Usage: grid_box_reference.py make DIR
       grid_box_reference.py boxes < CASES

`make` writes the grids of the cross-check into DIR: regular.nc (1-degree global float grid
with a block of fill values), descending.nc (latitudes from north to south, doubles),
east360.nc (longitudes from 0 to 360, packed shorts) and grouped.nc (group geo, a variable
(time, lon, lat) on a regional grid across the 180-degree meridian).

`boxes` reads one case a line, "GRIDFILE VARPATH NORTH SOUTH EAST WEST [DIM=INDEX ...]", and
prints for each what the command prints for the box, then a line "--": the cells whose area overlaps the box's
interior, found here from the coordinate variables' cell edges (centre plus or minus half a
step) with each longitude cell moved by whole turns to just east of the box's west edge;
bounds, shape, then the rows from south to north, each from west to east. Values are read
with netCDF4-python's automatic masking and scaling, printed as numpy prints them (float32
values as float32), "nan" where masked.
"""
import os
import sys

import netCDF4
import numpy as np


def variable(ds, path):
    group = ds
    parts = path.strip("/").split("/")
    for name in parts[:-1]:
        group = group.groups[name]
    return group, group.variables[parts[-1]]


def axis(group, name, units, values):
    group.createDimension(name, len(values))
    v = group.createVariable(name, "f8", (name,))
    v.units = units
    v[:] = values


def make(directory):
    lat = np.arange(-89.5, 90.0, 1.0)
    lon = np.arange(-179.5, 180.0, 1.0)
    with netCDF4.Dataset(os.path.join(directory, "regular.nc"), "w") as ds:
        axis(ds, "lat", "degrees_north", lat)
        axis(ds, "lon", "degrees_east", lon)
        v = ds.createVariable("v", "f4", ("lat", "lon"), fill_value=np.float32(-999))
        values = (lat[:, None] * 3 + lon[None, :] * 0.25).astype(np.float32)
        values[95:98, 10:13] = -999  # a block of fill values west of 170 W
        v[:] = values
    with netCDF4.Dataset(os.path.join(directory, "descending.nc"), "w") as ds:
        axis(ds, "lat", "degrees_north", lat[::-1])
        axis(ds, "lon", "degrees_east", lon)
        v = ds.createVariable("v", "f8", ("lat", "lon"))
        v[:] = np.random.default_rng(7).uniform(-5, 35, (lat.size, lon.size))
    with netCDF4.Dataset(os.path.join(directory, "east360.nc"), "w") as ds:
        axis(ds, "lat", "degrees_north", lat)
        axis(ds, "lon", "degrees_east", np.arange(0.5, 360.0, 1.0))
        v = ds.createVariable("v", "i2", ("lat", "lon"), fill_value=np.int16(-32768))
        v.scale_factor = 0.01
        v.add_offset = 10.0
        stored = (np.arange(lat.size * 360).reshape(lat.size, 360) % 3001 - 1500).astype(np.int16)
        stored[88:92, 0:2] = -32768
        v.set_auto_maskandscale(False)
        v[:] = stored
    with netCDF4.Dataset(os.path.join(directory, "grouped.nc"), "w") as ds:
        ds.createDimension("time", 3)
        axis(ds, "lat", "degrees_north", np.arange(-29.0, 30.0, 2.0))
        axis(ds, "lon", "degrees_east", np.arange(121.0, 240.0, 2.0))
        geo = ds.createGroup("geo")
        v = geo.createVariable("sst", "f4", ("time", "lon", "lat"), fill_value=np.float32(1e20))
        t, x, y = np.meshgrid(np.arange(3), np.arange(60), np.arange(30), indexing="ij")
        v[:] = (t * 100 + x + y * 0.5).astype(np.float32)


def text(value, single):
    if np.ma.is_masked(value) or np.isnan(value):
        return "nan"
    s = str(np.float32(value)) if single else repr(float(value))
    return s[:-2] if s.endswith(".0") else s


def edge(value):
    s = repr(float(value))
    return s[:-2] if s.endswith(".0") else s


def box(path, varpath, north, south, east, west, fixed):
    ds = netCDF4.Dataset(path)
    group, var = variable(ds, varpath)
    latname = next(d for d in var.dimensions if "lat" in d)
    lonname = next(d for d in var.dimensions if "lon" in d)
    lat = np.array(ds.variables[latname][:], dtype=float)
    lon = np.array(ds.variables[lonname][:], dtype=float)
    index = tuple(slice(None) if d in (latname, lonname) else fixed[d] for d in var.dimensions)
    values = var[index]
    if var.dimensions.index(latname) > var.dimensions.index(lonname):
        values = values.T
    single = values.dtype == np.float32

    half = abs(lat[1] - lat[0]) / 2
    rows = sorted((i for i in range(lat.size) if lat[i] - half < north and lat[i] + half > south),
                  key=lambda i: lat[i])
    span = (east - west) % 360 or 360.0
    step = abs(lon[1] - lon[0])
    cells = []
    for j in range(lon.size):
        high = lon[j] + step / 2
        high -= 360 * (np.ceil((high - west) / 360) - 1)  # into (west, west + 360]
        if high - step < west + span:
            cells.append((high - step, j))
    cells.sort()
    columns = [j for _, j in cells]
    if not rows or not columns:
        print("no cell")
        return
    print("lat_bounds = %s, %s (rows from south to north)" % (edge(lat[rows[0]] - half), edge(lat[rows[-1]] + half)))
    print("lon_bounds = %s, %s (columns from west to east)" % (edge(cells[0][0]), edge(cells[-1][0] + step)))
    print("shape = %d rows x %d columns" % (len(rows), len(columns)))
    for i in rows:
        print(" ".join(text(values[i, j], single) for j in columns))


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2])
        return
    for line in sys.stdin:
        fields = line.split()
        north, south, east, west = (float(a) for a in fields[2:6])
        fixed = dict((a.split("=")[0], int(a.split("=")[1])) for a in fields[6:])
        box(fields[0], fields[1], north, south, east, west, fixed)
        print("--")


if __name__ == "__main__":
    main()
