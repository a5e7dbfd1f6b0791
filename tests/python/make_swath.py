#!/usr/bin/python3
"""Writes a satellite swath with netCDF4-python, for the swath tests.

Usage: make_swath.py OUT.nc LAT0 LON0 AZIMUTH LINES PIXELS SPACING_KM [--layout L] [--seed N]

The track is the great circle leaving (LAT0, LON0) at AZIMUTH degrees east of north; line i
lies i * SPACING_KM along it, and pixel j lies (j - (PIXELS - 1) / 2) * SPACING_KM across it,
along the great circle at right angles to the track. Positions are stored as float32 in
navigation_data/latitude and navigation_data/longitude (lines x pixels, longitudes in
-180..180); geophysical_data/sst is a short packed with scale_factor 0.005 holding
10 + 0.001 * line + 0.01 * pixel, a few cells the fill value; geophysical_data/chl is a float
holding line * 1000 + pixel. One pixel has a latitude fill (no position).

Layouts: "product" (navigation_data, no coordinates attribute), "cf" (the data carry
coordinates = "/navigation_data/longitude ../navigation_data/latitude", the geolocation has
no units and odd names), "units" (latitude/longitude 2-D in a group "geo" named lt/ln, found by
their units only).
"""
import argparse

import netCDF4
import numpy as np

R = 6371.0088


def track(lat0, lon0, azimuth, lines, pixels, spacing):
    p0 = np.radians([lat0, lon0])
    x0 = np.array([np.cos(p0[0]) * np.cos(p0[1]), np.cos(p0[0]) * np.sin(p0[1]), np.sin(p0[0])])
    east = np.array([-np.sin(p0[1]), np.cos(p0[1]), 0.0])
    north = np.cross(x0, east)
    a = np.radians(azimuth)
    direction = np.cos(a) * north + np.sin(a) * east
    normal = np.cross(x0, direction)  # pole of the track's great circle
    along = np.arange(lines) * spacing / R
    across = (np.arange(pixels) - (pixels - 1) / 2.0) * spacing / R
    centre = np.cos(along)[:, None] * x0 + np.sin(along)[:, None] * direction  # lines x 3
    v = np.cos(across)[None, :, None] * centre[:, None, :] + np.sin(across)[None, :, None] * normal
    lat = np.degrees(np.arcsin(np.clip(v[..., 2], -1, 1)))
    lon = np.degrees(np.arctan2(v[..., 1], v[..., 0]))
    return lat, lon


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("lat0", type=float)
    ap.add_argument("lon0", type=float)
    ap.add_argument("azimuth", type=float)
    ap.add_argument("lines", type=int)
    ap.add_argument("pixels", type=int)
    ap.add_argument("spacing", type=float)
    ap.add_argument("--layout", default="product")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    lat, lon = track(a.lat0, a.lon0, a.azimuth, a.lines, a.pixels, a.spacing)
    ds = netCDF4.Dataset(a.out, "w")
    ds.createDimension("number_of_lines", a.lines)
    ds.createDimension("pixels_per_line", a.pixels)
    dims = ("number_of_lines", "pixels_per_line")
    if a.layout == "units":
        geo = ds.createGroup("geo")
        names = ("lt", "ln")
    else:
        geo = ds.createGroup("navigation_data")
        names = ("latitude", "longitude") if a.layout == "product" else ("glat", "glon")
    vlat = geo.createVariable(names[0], "f4", dims, fill_value=-999.0)
    vlon = geo.createVariable(names[1], "f4", dims, fill_value=-999.0)
    if a.layout != "cf":
        vlat.units = "degrees_north"
        vlon.units = "degrees_east"
    if a.layout == "units":
        vlat.units = "degree_N"
        vlon.standard_name = "longitude"
        del vlon.units
    lat = lat.astype(np.float32)
    lon = lon.astype(np.float32)
    lat[a.lines // 2, 0] = -999.0  # a pixel without a position
    vlat[:] = lat
    vlon[:] = lon
    gd = ds.createGroup("geophysical_data")
    sst = gd.createVariable("sst", "i2", dims, fill_value=-32767)
    sst.scale_factor = 0.005
    sst.add_offset = 0.0
    sst.units = "degree_Celsius"
    sst.long_name = "Sea surface temperature"
    line = np.arange(a.lines)[:, None]
    pixel = np.arange(a.pixels)[None, :]
    values = 10 + 0.001 * line + 0.01 * pixel
    rng = np.random.default_rng(a.seed)
    mask = rng.random(values.shape) < 0.01
    sst[:] = np.ma.array(values, mask=mask)
    chl = gd.createVariable("chl", "f4", dims)
    chl.units = "mg m^-3"
    chl[:] = (line * 1000 + pixel).astype(np.float32)
    if a.layout == "cf":
        for v in (sst, chl):
            v.coordinates = "/navigation_data/glon ../navigation_data/glat"
    ds.close()


if __name__ == "__main__":
    main()
