"""Binning swaths: kelvane.bin and `kelvane bin` on swaths made with netCDF4-python along
great-circle tracks (one across 180 degrees, one over a pole), against numpy's bincount of
the same pixels, pyresample's nearest resampling and a brute-force search; the output read
back through netCDF4-python, `kelvane grid` and `kelvane quicklook`; the Dask example on a
LocalCluster against the serial result."""
import os
import runpy
import subprocess
import sys
import types

import netCDF4
import numpy as np
import pytest

import kelvane
from conftest import BUILD_DIR, SOURCE_DIR

MAKE_SWATH = SOURCE_DIR / "tests" / "python" / "make_swath.py"
KELVANE = BUILD_DIR / "cli" / "kelvane"
EXAMPLES = SOURCE_DIR / "examples"
TRACKS = {"across180": (30, 175, 80, 120, 60, 4), "overPole": (84, 10, 0, 160, 50, 6)}


def make_swath(path, *arguments):
    subprocess.run([sys.executable, str(MAKE_SWATH), str(path)] + [str(a) for a in arguments], check=True)
    return str(path)


def read(path, name):
    with netCDF4.Dataset(path) as ds:
        return np.ma.filled(ds[name][:].astype(float), np.nan)


def numpy_bins(path, name, result):
    """count, mean and population stddev per cell by np.bincount, cells found in the edges
    kelvane.bin returned (half-open: a pixel on an edge goes to the cell north or east)."""
    lat = read(path, "navigation_data/latitude").ravel()
    lon = read(path, "navigation_data/longitude").ravel()
    values = read(path, name).ravel()
    lat_edges = np.append(result["lat_bounds"][:, 0], result["lat_bounds"][-1, 1])
    lon_edges = np.append(result["lon_bounds"][:, 0], result["lon_bounds"][-1, 1])
    west = lon_edges[0]
    lon = west + np.mod(lon - west, 360.0)
    ok = np.isfinite(lat) & np.isfinite(lon) & np.isfinite(values)
    row = np.searchsorted(lat_edges, lat[ok], side="right") - 1
    column = np.searchsorted(lon_edges, lon[ok], side="right") - 1
    inside = (row >= 0) & (row < len(lat_edges) - 1) & (column >= 0) & (column < len(lon_edges) - 1)
    shape = (len(lat_edges) - 1, len(lon_edges) - 1)
    k = row[inside] * shape[1] + column[inside]
    v = values[ok][inside]
    count = np.bincount(k, minlength=shape[0] * shape[1])
    total = np.bincount(k, weights=v, minlength=count.size)
    squares = np.bincount(k, weights=v * v, minlength=count.size)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.where(count > 0, total / count, np.nan)
        stddev = np.sqrt(np.maximum(0, (squares - total * mean) / count))
    return count.reshape(shape), mean.reshape(shape), stddev.reshape(shape), int(inside.sum())


@pytest.mark.parametrize("track", TRACKS.values(), ids=TRACKS.keys())
def test_mean_equals_numpy_bincount(tmp_path, track):
    path = make_swath(tmp_path / "swath.nc", *track)
    result = kelvane.bin([path], ["geophysical_data/sst"], 0.25)
    count, mean, stddev, binned = numpy_bins(path, "geophysical_data/sst", result)
    sst = result["sst"]
    # The default box holds every pixel with a position and a value.
    assert binned == np.count_nonzero(np.isfinite(read(path, "geophysical_data/sst")) &
                                      np.isfinite(read(path, "navigation_data/latitude")))
    np.testing.assert_array_equal(sst["count"], count)
    np.testing.assert_allclose(sst["mean"], mean, rtol=1e-12)
    np.testing.assert_allclose(sst["stddev"], stddev, rtol=1e-6, atol=1e-9)
    north, south, east, west = result["box"]
    if track[0] == 84:
        assert (north, east - west) == (90, 360)
    else:
        assert 170 < west < 180 < east < 200  # across 180, longitudes continued
    assert sst["units"] == "degree_Celsius"


def test_half_open_cells_and_the_pole(tmp_path):
    path = str(tmp_path / "edges.nc")
    lat = np.array([[0.0, 0.1, 0.2], [0.3, 89.9, 90.0]])
    lon = np.array([[0.0, 0.1, -0.1], [179.9, 180.0, 0.0]])
    with netCDF4.Dataset(path, "w") as ds:
        ds.createDimension("y", 2)
        ds.createDimension("x", 3)
        for name, values, units in (("lat", lat, "degrees_north"), ("lon", lon, "degrees_east")):
            ds.createVariable(name, "f8", ("y", "x")).units = units
            ds[name][:] = values
        ds.createVariable("v", "f8", ("y", "x"))[:] = np.arange(6.0).reshape(2, 3)
    r = kelvane.bin([path], ["v"], 0.1, box=(90, 0, 180, -180))
    count = r["v"]["count"]
    assert r["lat_bounds"][1, 0] == 0.1 and r["lon"][0] == -179.95
    assert count.sum() == 6
    column = lambda lon: int(np.searchsorted(r["lon_bounds"][:, 0], lon, side="right") - 1)
    assert count[0, column(0.0)] == 1 and count[1, column(0.1)] == 1 and count[2, column(-0.1)] == 1
    assert count[3, column(179.9)] == 1
    assert count[899, column(-180.0)] == 1  # 180 is -180, the first column
    assert count[899, column(0.0)] == 1  # the pole is in the last row


def test_granules_in_any_order_and_twice(tmp_path):
    a = make_swath(tmp_path / "a.nc", 10, 20, 30, 80, 40, 5)
    b = make_swath(tmp_path / "b.nc", 11, 21, 100, 80, 40, 5, "--seed", 2)
    box = (14, 7, 26, 16)
    ab = kelvane.bin([a, b], ["geophysical_data/sst"], 0.1, box=box)["sst"]
    ba = kelvane.bin([b, a], ["geophysical_data/sst"], 0.1, box=box)["sst"]
    np.testing.assert_array_equal(ab["count"], ba["count"])
    np.testing.assert_allclose(ab["mean"], ba["mean"], rtol=1e-13)
    one = kelvane.bin([a], ["geophysical_data/sst"], 0.1, box=box)["sst"]
    twice = kelvane.bin([a, a], ["geophysical_data/sst"], 0.1, box=box)["sst"]
    np.testing.assert_array_equal(twice["count"], 2 * one["count"])
    np.testing.assert_array_equal(twice["mean"], one["mean"])
    np.testing.assert_allclose(twice["stddev"], one["stddev"], rtol=1e-9, atol=1e-12)
    assert np.count_nonzero((ab["count"] > one["count"]) & (one["count"] > 0)) > 0  # they overlap


def unit(lat, lon):
    phi, lam = np.radians(lat), np.radians(lon)
    return np.stack([np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)], axis=-1)


@pytest.mark.parametrize("track", TRACKS.values(), ids=TRACKS.keys())
def test_nearest_equals_brute_force_and_pyresample(tmp_path, track):
    from pyresample import geometry, kd_tree
    from scipy.spatial import cKDTree
    path = make_swath(tmp_path / "swath.nc", *track)
    radius = 5000.0
    result = kelvane.bin([path], ["geophysical_data/chl"], 0.1, method="nearest", radius=radius)
    got = result["chl"]["value"]
    lat = read(path, "navigation_data/latitude")
    lon = read(path, "navigation_data/longitude")
    chl = read(path, "geophysical_data/chl")
    ok = np.isfinite(lat)
    # Brute force through a k-d tree on the unit vectors, exact distances.
    glon, glat = np.meshgrid(result["lon"], result["lat"])
    tree = cKDTree(unit(lat[ok], lon[ok]))
    chord = 2 * np.sin(radius / 6371008.8 / 2)
    distance, index = tree.query(unit(glat, glon).reshape(-1, 3), distance_upper_bound=chord)
    expected = np.full(index.shape, np.nan)
    found = np.isfinite(distance)
    expected[found] = chl[ok][index[found]]
    expected = expected.reshape(got.shape)
    both = np.isfinite(expected) & np.isfinite(got)
    assert both.sum() > 1000
    assert np.mean(got[both] == expected[both]) >= 0.999
    assert np.mean(np.isfinite(got) == np.isfinite(expected)) >= 0.999
    # pyresample's nearest resampling onto the same cell centres.
    north, south, east, west = result["box"]
    swath = geometry.SwathDefinition(lons=np.where(ok, lon, np.nan), lats=np.where(ok, lat, np.nan))
    target = geometry.GridDefinition(lons=np.where(glon > 180, glon - 360, glon), lats=glat)
    theirs = kd_tree.resample_nearest(swath, np.ma.masked_invalid(chl), target, radius_of_influence=radius,
                                      fill_value=None)
    theirs = np.ma.filled(theirs.astype(float), np.nan)
    both = np.isfinite(theirs) & np.isfinite(got)
    assert both.sum() > 1000
    assert np.mean(got[both] == theirs[both]) >= 0.999


def run(*arguments):
    return subprocess.run([str(KELVANE)] + [str(a) for a in arguments], capture_output=True, text=True)


def test_command_output_reads_back(tmp_path):
    path = make_swath(tmp_path / "swath.nc", *TRACKS["across180"])
    out = tmp_path / "binned.nc"
    r = run("bin", path, "--var", "geophysical_data/sst,geophysical_data/chl", "--resolution", 0.25, "-o", out)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    mine = kelvane.bin([path], ["geophysical_data/sst", "geophysical_data/chl"], 0.25)
    with netCDF4.Dataset(out) as ds:
        assert ds["lat"].units == "degrees_north" and ds["lon"].bounds == "lon_bnds"
        assert ds["sst"].dtype == np.float32 and ds["sst_count"].dtype == np.int32
        np.testing.assert_array_equal(ds["lon"][:], mine["lon"])
        np.testing.assert_array_equal(np.ma.filled(ds["sst"][:], np.nan), mine["sst"]["mean"].astype(np.float32))
        np.testing.assert_array_equal(ds["chl_count"][:], mine["chl"]["count"])
        assert ds["sst"].units == "degree_Celsius"
        i, j = np.argwhere(ds["sst_count"][:] > 3)[0]
        lat, lon, value = float(ds["lat"][i]), float(ds["lon"][j]), float(ds["sst"][i, j])
    r = run("grid", out, "-v", "sst", lat, lon)
    assert r.returncode == 0 and float(r.stdout) == pytest.approx(value, rel=1e-6)
    r = run("quicklook", out, "--var", "sst", "-o", tmp_path / "binned.png")
    assert r.returncode == 0, r.stderr
    # Nearest: the value alone.
    r = run("bin", path, "-v", "geophysical_data/chl", "-r", 0.25, "-m", "nearest", "--radius", 20000, "-o", out)
    assert r.returncode == 0, r.stderr
    with netCDF4.Dataset(out) as ds:
        assert "chl" in ds.variables and "chl_count" not in ds.variables


@pytest.fixture(scope="module")
def example():
    return types.SimpleNamespace(**runpy.run_path(str(EXAMPLES / "bin_granules_dask.py"),
                                                  run_name="bin_granules_dask"))


def test_dask_partial_sums_equal_the_serial_result(example, tmp_path, monkeypatch):
    paths = example.make_granules(str(tmp_path / "granules"), 32, lines=60, pixels=40, spacing_km=8, seed=4)
    box = kelvane.bin_box(paths, "geophysical_data/sst")
    serial_mean, serial_stddev, serial_count = example.run_serial(paths, "geophysical_data/sst", 0.5, box)
    monkeypatch.setenv("PYTHONPATH", os.pathsep.join([str(EXAMPLES), os.environ["PYTHONPATH"]]))
    from dask.distributed import Client
    with example.local_cluster(2) as cluster, Client(cluster) as client:
        mean, stddev = example.run_distributed(client, paths, "geophysical_data/sst", 0.5, box, 2)
    assert np.count_nonzero(serial_count) > 1000
    np.testing.assert_allclose(mean, serial_mean, rtol=1e-12, atol=0)
    np.testing.assert_allclose(stddev, serial_stddev, rtol=1e-9, atol=1e-12)
    np.testing.assert_array_equal(np.isnan(mean), serial_count == 0)
