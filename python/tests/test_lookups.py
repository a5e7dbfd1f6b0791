"""Region masks over arrays of positions: RegionMask and georegion, cross-checked with a
reading of the mask by netCDF4-python (tests/python/geo_region_lookup.py)."""
import pickle
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import netCDF4
import numpy as np
import pytest

import kelvane
from conftest import SAMPLE_MASK, SOURCE_DIR


def reference_codes(mask, lat, lon, tmp_path):
    """netCDF4-python's reading of the mask at float32 positions."""
    positions = tmp_path / "positions.txt"
    positions.write_text("".join(f"{a!r} {o!r}\n" for a, o in zip(lat.tolist(), lon.tolist())))
    out = subprocess.run(
        [sys.executable, str(SOURCE_DIR / "tests/python/geo_region_lookup.py"), str(mask),
         str(positions)], capture_output=True, text=True, check=True).stdout.split()
    return [int(c) for c in out]


def random_positions(n, seed):
    rng = np.random.default_rng(seed)
    return (rng.uniform(-95, 95, n).astype(np.float32),
            rng.uniform(-185, 365, n).astype(np.float32))


def write_basins(path):
    """A mask as netCDF4-python writes one: 10-degree cells north to south, longitudes 0 to
    360, the variable "basins" in group "masks", no bounds attributes."""
    with netCDF4.Dataset(path, "w") as ds:
        ds.createDimension("latitude", 18)
        ds.createDimension("longitude", 36)
        ds.createVariable("latitude", "f4", ("latitude",))[:] = np.arange(85, -90, -10)
        ds.createVariable("longitude", "f8", ("longitude",))[:] = np.arange(5, 360, 10)
        codes = (np.arange(18 * 36) % 200 - 100).reshape(18, 36).astype(np.int8)
        ds.createGroup("masks").createVariable("basins", "i1", ("latitude", "longitude"))[:] = codes
    return codes


def test_georegion_equals_netcdf4_reading(tmp_path):
    lat, lon = random_positions(2000, 7)
    lat[:3], lon[:3] = [np.nan, 45, 0], [0, -30, np.nan]
    reference = reference_codes(SAMPLE_MASK, lat, lon, tmp_path)
    codes = kelvane.georegion(str(SAMPLE_MASK), lat, lon)
    assert codes.dtype == np.int8 and codes.shape == (2000,)
    assert codes[:3].tolist() == [0, 4, 0]
    assert codes[3:].tolist() == reference[3:]
    # The mask held in memory answers alike, from float32 and from float64 positions.
    mask = kelvane.RegionMask(str(SAMPLE_MASK))
    np.testing.assert_array_equal(mask.lookup(lat, lon), codes)
    np.testing.assert_array_equal(mask.lookup(lat.astype(np.float64), lon.astype(np.float64)), codes)


def test_georegion_broadcasts_and_keeps_shape():
    codes = kelvane.georegion(str(SAMPLE_MASK), np.array([[0.0], [80.0]]), [-30.0, 0.0, 10.0])
    assert codes.shape == (2, 3)
    assert codes.tolist() == [[1, 1, 1], [2, 2, 2]]
    assert kelvane.georegion(str(SAMPLE_MASK), [], []).shape == (0,)
    assert kelvane.RegionMask(str(SAMPLE_MASK)).lookup(45, -30).shape == ()


def test_several_masks_of_any_variable(tmp_path):
    path = tmp_path / "basins.nc"
    codes = write_basins(path)
    basins = kelvane.RegionMask(str(path), variable="masks/basins")
    assert basins.shape == (18, 36) and not basins.tiled and basins.cached_bytes == 18 * 36
    assert basins.bounds == {"lat_min": -90.0, "lat_max": 90.0, "lon_min": 0.0, "lon_max": 360.0}
    # Cell (row, column) at its centre, at its outer edges, and a longitude a turn west.
    assert basins.lookup([84.0, 89.9, -89.9, 0.2], [6.0, -0.1, 359.9, -355.0]).tolist() == [
        codes[0, 0], codes[0, 35], codes[17, 35], codes[8, 0]]
    # The sample mask beside it, through both interfaces.
    assert kelvane.RegionMask(str(SAMPLE_MASK)).lookup(45.0, -30.0) == 4
    assert kelvane.georegion(str(SAMPLE_MASK), [45.0], [-30.0]).tolist() == [4]
    tiled = kelvane.RegionMask(str(path), "masks/basins", memory_budget=100)
    lat, lon = random_positions(5000, 3)
    assert tiled.tiled
    np.testing.assert_array_equal(tiled.lookup(lat, lon), basins.lookup(lat, lon))
    # Pickled (to a Dask worker, say), a mask is read again from its file.
    again = pickle.loads(pickle.dumps(tiled))
    assert (again.path, again.variable, again.tiled) == (str(path), "masks/basins", True)
    np.testing.assert_array_equal(again.lookup(lat, lon), basins.lookup(lat, lon))


def test_threads_share_a_mask():
    # Lookups on a mask held whole run without the GIL, from any number of threads at once.
    mask = kelvane.RegionMask(str(SAMPLE_MASK))
    batches = [random_positions(50000, seed) for seed in range(8)]
    serial = [mask.lookup(lat, lon) for lat, lon in batches]
    with ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(lambda p: mask.lookup(*p), batches))
    for one, other in zip(serial, threaded):
        np.testing.assert_array_equal(one, other)


def test_refusals_raise(tmp_path):
    write_basins(tmp_path / "basins.nc")
    with pytest.raises(kelvane.RegionMaskError, match="has no variable georegion"):
        kelvane.RegionMask(str(tmp_path / "basins.nc"))
    with pytest.raises(kelvane.RegionMaskError, match="No such file"):
        kelvane.RegionMask(str(tmp_path / "absent.nc"))
    # A malformed mask raises, and the interpreter goes on.
    with netCDF4.Dataset(tmp_path / "short.nc", "w") as ds:
        ds.createDimension("lat", 2)
        ds.createDimension("lon", 2)
        ds.createVariable("georegion", "i2", ("lat", "lon"))
        ds.createVariable("lat", "f8", ("lat",))[:] = [0, 1]
        ds.createVariable("lon", "f8", ("lon",))[:] = [0, 1]
    with pytest.raises(kelvane.RegionMaskError,
                       match="georegion is of type short; a region mask holds signed bytes"):
        kelvane.RegionMask(str(tmp_path / "short.nc"))
    assert issubclass(kelvane.RegionMaskError, RuntimeError)
