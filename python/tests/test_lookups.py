"""Lookups over arrays of positions: the georegion mask, cross-checked with a reading of
the mask by netCDF4-python (tests/python/geo_region_lookup.py)."""
import subprocess
import sys

import numpy as np
import pytest

import kelvane
from conftest import SAMPLE_MASK, SOURCE_DIR


def test_georegion_equals_netcdf4_reading(tmp_path):
    rng = np.random.default_rng(7)
    lat = rng.uniform(-95, 95, 2000).astype(np.float32)
    lon = rng.uniform(-185, 185, 2000).astype(np.float32)
    lat[:3], lon[:3] = [np.nan, 45, 0], [0, -30, np.nan]
    positions = tmp_path / "positions.txt"
    positions.write_text("".join(f"{a!r} {o!r}\n" for a, o in zip(lat.tolist(), lon.tolist())))
    reference = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "tests/python/geo_region_lookup.py"), str(SAMPLE_MASK),
         str(positions)], capture_output=True, text=True, check=True).stdout.split()
    codes = kelvane.georegion(str(SAMPLE_MASK), lat, lon)
    assert codes.dtype == np.int8 and codes.shape == (2000,)
    assert codes[:3].tolist() == [0, 4, 0]
    assert codes[3:].tolist() == [int(c) for c in reference[3:]]


def test_georegion_broadcasts_and_keeps_shape():
    codes = kelvane.georegion(str(SAMPLE_MASK), np.array([[0.0], [80.0]]), [-30.0, 0.0, 10.0])
    assert codes.shape == (2, 3)
    assert codes.tolist() == [[1, 1, 1], [2, 2, 2]]
    assert kelvane.georegion(str(SAMPLE_MASK), [], []).shape == (0,)


def test_a_second_mask_is_refused(tmp_path):
    kelvane.georegion(str(SAMPLE_MASK), [0.0], [0.0])
    with pytest.raises(ValueError, match="keeps one mask per process"):
        kelvane.georegion(str(tmp_path / "other.nc"), [0.0], [0.0])
