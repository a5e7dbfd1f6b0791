"""Swaths in Python: kelvane.GridSampler on swaths made with netCDF4-python along
great-circle tracks (one across 180 degrees, one over a pole), against a brute-force search
on the sphere with numpy."""
import subprocess
import sys

import netCDF4
import numpy as np
import pytest

import kelvane
from conftest import SOURCE_DIR

MAKE_SWATH = SOURCE_DIR / "tests" / "python" / "make_swath.py"


def make_swath(path, *arguments):
    subprocess.run([sys.executable, str(MAKE_SWATH), str(path)] + [str(a) for a in arguments], check=True)
    return str(path)


def unit(lat, lon):
    phi, lam = np.radians(lat), np.radians(lon)
    return np.stack([np.cos(phi) * np.cos(lam), np.cos(phi) * np.sin(lam), np.sin(phi)], axis=-1)


def read(path, name):
    with netCDF4.Dataset(path) as ds:
        return np.ma.filled(ds[name][:].astype(float), np.nan)


@pytest.mark.parametrize("track", [(30, 175, 80, 120, 60, 4), (84, 10, 0, 160, 50, 6)], ids=["across180", "overPole"])
def test_nearest_pixels_are_those_of_a_brute_force_search(tmp_path, track):
    path = make_swath(tmp_path / "swath.nc", *track)
    sampler = kelvane.GridSampler(path, "geophysical_data/sst")
    d = sampler.description
    assert d["swath"] and d["swath_found_by"] == "navigation_data"
    lat = read(path, "navigation_data/latitude").ravel()
    lon = read(path, "navigation_data/longitude").ravel()
    sst = read(path, "geophysical_data/sst").ravel()
    ok = np.isfinite(lat) & np.isfinite(lon)
    points, index = unit(lat[ok], lon[ok]), np.nonzero(ok)[0]
    # Positions at pixel centres moved by a fraction of a pixel: always on the swath.
    rng = np.random.default_rng(5)
    pick = rng.choice(index, 300)
    plat = lat[pick] + rng.uniform(-0.01, 0.01, 300)
    plon = lon[pick] + rng.uniform(-0.01, 0.01, 300)
    values, status = sampler.sample(plat, plon, return_status=True)
    nearest = np.array([index[np.argmin(((unit(a, b) - points) ** 2).sum(axis=1))] for a, b in zip(plat, plon)])
    expected = sst[nearest]
    np.testing.assert_array_equal(values, expected)
    np.testing.assert_array_equal(status, np.where(np.isnan(expected), 2, 0))
    north, south, east, west = d["swath_extent"]
    if track[0] == 84:
        assert (north, west, east) == (90, -180, 180)
    else:
        assert 170 < west < 180 < east < 200
    far = sampler.sample(np.array([-60.0]), np.array([-60.0]), return_status=True)
    assert np.isnan(far[0][0]) and far[1][0] == 1


def test_edge_is_refused_on_a_swath(tmp_path):
    path = make_swath(tmp_path / "swath.nc", 0, 20, 90, 30, 20, 3)
    sampler = kelvane.GridSampler(path, "geophysical_data/chl")
    with pytest.raises(kelvane.GridSamplerError, match="is a swath"):
        sampler.sample(0.0, 20.0, method="edge")
