#!/usr/bin/python3
"""Reference answers for the grid lookups of libkelvane, computed with numpy alone.

Usage: gridutils_reference.py GRIDFILE VARNAME SEED NPOINTS NBOXES

Reads the grid file with netCDF4, derives the grid geometry from its global attributes or
coordinate variables, draws NPOINTS random positions and NBOXES random boxes (seeded), and
prints one line per position and per box on standard output:

  P lat lon nearest_status nearest_value interp_status interp_value
  B north south east west status rows cols lat0 lat1 lon0 lon1 sum weighted_sum

Positions and box edges are single-precision values printed with 9 significant digits, so
that they read back exactly. Single-precision steps are done in numpy.float32, everything
else in double precision.
"""
import math
import sys

import netCDF4
import numpy as np

F = np.float32
EDGE_NUDGE = 2.0 ** -23          # moves the far edge of an axis back into its last cell
PUSH = F(2.0 ** -23)             # pushes the corners of a box outward
FILL_TOLERANCE = 2.220446049250313e-16
LAT_NAMES = ("y", "lat", "latitude", "Latitude")
LON_NAMES = ("x", "lon", "longitude", "Longitude")


def single_attribute(ds, name):
    if name not in ds.ncattrs():
        return None
    value = np.atleast_1d(ds.getncattr(name))
    if value.size != 1 or not np.issubdtype(value.dtype, np.number):
        return None
    return float(value[0])


def axis_ends(ds, count, low_name, high_name, coord_names, node_offset):
    low, high = single_attribute(ds, low_name), single_attribute(ds, high_name)
    if low is not None and high is not None:
        return low, high, count if node_offset else count - 1
    for name in coord_names:
        if name in ds.variables:
            coord = ds.variables[name]
            coord.set_auto_maskandscale(False)
            return float(coord[0]), float(coord[count - 1]), count - 1
    raise SystemExit("no coordinates for " + low_name)


class Grid:
    def __init__(self, path, varname):
        ds = netCDF4.Dataset(path)
        var = ds.variables[varname]
        var.set_auto_maskandscale(False)
        self.data = np.asarray(var[:], dtype=np.float64)
        self.rows, self.cols = self.data.shape
        fill = np.atleast_1d(var.getncattr("_FillValue")) if "_FillValue" in var.ncattrs() else None
        self.fill = float(fill[0]) if fill is not None else -32767.0
        node = np.atleast_1d(ds.getncattr("node_offset")) if "node_offset" in ds.ncattrs() else [0]
        node_offset = int(node[0])

        lo, hi, n = axis_ends(ds, self.rows, "lower_lat", "upper_lat", LAT_NAMES, node_offset)
        self.dlat = (hi - lo) / n
        self.slat = lo - self.dlat * 0.5
        far = hi + self.dlat * 0.5
        self.vlat = (min(self.slat, far), max(self.slat, far))

        left, right, n = axis_ends(ds, self.cols, "left_lon", "right_lon", LON_NAMES, node_offset)
        if left > right:
            right += 360.0
        self.dlon = (right - left) / n
        self.slon = left - self.dlon * 0.5
        self.vlon = (self.slon, right + self.dlon * 0.5)
        self.extra = (self.vlon[1] - self.vlon[0]) > self.dlon * 0.5 + 360.0
        ds.close()

    # ---- positions -----------------------------------------------------------------
    @staticmethod
    def normalise(lat, lon):
        if not (np.isfinite(lat) and np.isfinite(lon)):
            return None
        while lat < F(-90):
            lat = F(-180) - lat
        while lat > F(90):
            lat = F(180) - lat
        if abs(lon) >= F(2.0 ** 24):   # every such float is whole: the remainder is exact
            lon = F(np.fmod(lon, F(360)))
        while lon < F(-180):
            lon = lon + F(360)
        while lon > F(180):
            lon = lon - F(360)
        return lat, lon

    def on_grid_longitude(self, x):
        """x as it is, or one turn east, or one turn west: the first that lies on the grid."""
        for turn in (0.0, 360.0, -360.0):
            if self.vlon[0] <= x + turn <= self.vlon[1]:
                return x + turn
        return None

    def fractional(self, lat, lon):
        fixed = self.normalise(lat, lon)
        if fixed is None:
            return None
        y = float(fixed[0])
        x = self.on_grid_longitude(float(fixed[1]))
        if y < self.vlat[0] or y > self.vlat[1] or x is None:
            return None
        return (y - self.slat) / self.dlat, (x - self.slon) / self.dlon

    @staticmethod
    def cell(f, given, upper, count):
        if float(given) == upper:
            f -= EDGE_NUDGE
        return min(int(f), count - 1)

    def locate(self, lat, lon):
        f = self.fractional(lat, lon)
        if f is None:
            return None
        return f, (self.cell(f[0], lat, self.vlat[1], self.rows), self.cell(f[1], lon, self.vlon[1], self.cols))

    def is_fill(self, value):
        return abs(value - self.fill) < FILL_TOLERANCE

    def nearest(self, lat, lon):
        found = self.locate(lat, lon)
        if found is None:
            return 1, self.fill
        value = self.data[found[1]]
        return (1 if self.is_fill(value) else 0), value

    def bilinear(self, lat, lon):
        found = self.locate(lat, lon)
        if found is None:
            return 1, self.fill
        (fy, fx), (i0, j0) = found
        step = self.locate(F(float(lat) + self.dlat), F(float(lon) + self.dlon))
        i1, j1 = step[1] if step is not None else (i0, j0)
        i1 = i0 if i1 >= self.rows else i1
        j1 = j0 if j1 >= self.cols else j1
        a, b = self.data[i0, j0], self.data[i0, j1]
        c, d = self.data[i1, j0], self.data[i1, j1]
        dy, dx = fy - i0, fx - j0
        cells = (a, b, c, d)
        if not any(self.is_fill(v) for v in cells):
            return 0, a * (1 - dx) * (1 - dy) + (1 - dy) * (b * dx) + ((1 - dx) * c) * dy + (dx * d) * dy
        # Fill values left out, the other weights scaled to sum to 1.
        weights = ((1 - dx) * (1 - dy), (1 - dy) * dx, (1 - dx) * dy, dx * dy)
        kept = [(v, w) for v, w in zip(cells, weights) if not self.is_fill(v)]
        total = sum(w for _, w in kept)
        if not total > 0:
            return 1, self.fill
        return 0, sum(v * w for v, w in kept) / total

    # ---- boxes ---------------------------------------------------------------------
    def area(self, north, south, east, west):
        if south > north:
            south, north = north, south
        height = abs(self.dlat)
        if float(south) < self.vlat[0] + height:
            south = F(self.vlat[0])
        if float(north) > self.vlat[1] - height:
            north = F(self.vlat[1])
        sw = self.locate(F(south - PUSH), F(west - PUSH))
        ne = self.locate(F(north + PUSH), F(east + PUSH))
        if sw is None or ne is None:
            return None
        r0 = min(sw[1][0], ne[1][0])
        rows = max(sw[1][0], ne[1][0]) - r0 + 1
        c0, c1 = sw[1][1], ne[1][1]
        if c1 > c0 or (c1 == c0 and sw[0][1] <= ne[0][1]):
            count = c1 - c0 + 1
            if count == self.cols and self.extra:
                count -= 1
            columns = list(range(c0, c0 + count))
        else:
            before = self.cols - c0 - (1 if self.extra else 0)
            columns = list(range(c0, c0 + before)) + list(range(0, c1 + 1))
        block = self.data[r0:r0 + rows][:, columns]
        lat0 = F(r0 * self.dlat + self.slat)
        lat1 = F(float(lat0) + rows * self.dlat)
        lon0 = F(c0 * self.dlon + self.slon)
        lon1 = F(float(lon0) + len(columns) * self.dlon)
        flat = block.ravel()
        weights = (np.arange(flat.size) % 101 + 1).astype(np.float64)
        return rows, len(columns), lat0, lat1, lon0, lon1, math.fsum(flat), math.fsum(flat * weights)


def g9(value):
    return "%.9g" % float(value)


def g17(value):
    return "%.17g" % float(value)


def draw_latitude(rng, grid):
    kind = rng.random()
    if kind < 0.1:
        return F(grid.slat + rng.integers(0, grid.rows + 1) * grid.dlat)
    if kind < 0.2:
        return F(rng.uniform(-200, 200))
    return F(rng.uniform(grid.vlat[0] - 3, grid.vlat[1] + 3))


def draw_longitude(rng, grid):
    kind = rng.random()
    shift = rng.choice([-360.0, 0.0, 0.0, 360.0])
    if kind < 0.15:
        return F(grid.slon + rng.integers(0, grid.cols + 1) * grid.dlon + shift)
    if kind < 0.4:
        return F(rng.uniform(-720, 720))
    return F(rng.uniform(grid.vlon[0] - 3, grid.vlon[1] + 3) + shift)


def main():
    path, varname, seed, npoints, nboxes = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    grid = Grid(path, varname)
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(npoints):
        lat, lon = draw_latitude(rng, grid), draw_longitude(rng, grid)
        ns, nv = grid.nearest(lat, lon)
        bs, bv = grid.bilinear(lat, lon)
        out.append("P %s %s %d %s %d %s" % (g9(lat), g9(lon), ns, g17(nv), bs, g17(bv)))
    for _ in range(nboxes):
        lat, lon = draw_latitude(rng, grid), draw_longitude(rng, grid)
        height = abs(grid.dlat) * rng.uniform(0, 12) if rng.random() < 0.8 else abs(grid.dlat) * rng.uniform(0, 0.9)
        width = grid.dlon * rng.uniform(0, 12) if rng.random() < 0.8 else grid.dlon * rng.uniform(0, 0.9)
        north, south = F(lat + height), F(lat - height)
        if rng.random() < 0.3:
            north, south = south, north
        east, west = F(lon + width), F(lon - width)
        result = grid.area(north, south, east, west)
        edges = " ".join(g9(v) for v in (north, south, east, west))
        if result is None:
            out.append("B %s 1 0 0 0 0 0 0 0 0" % edges)
        else:
            rows, cols, lat0, lat1, lon0, lon1, total, weighted = result
            out.append("B %s 0 %d %d %s %s %s %s %s %s" % (edges, rows, cols, g9(lat0), g9(lat1), g9(lon0),
                                                          g9(lon1), g17(total), g17(weighted)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
