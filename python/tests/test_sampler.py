"""The grid sampler over arrays of positions, on the sample grid: nearest against a gather
of the cells netCDF4-python reads, bilinear against scipy's RegularGridInterpolator, and
the edge-weighted method's half-cell shift."""
from concurrent.futures import ThreadPoolExecutor

import netCDF4
import numpy as np
import pytest
from scipy.interpolate import RegularGridInterpolator

import kelvane
from conftest import SAMPLE_GRID


@pytest.fixture(scope="module")
def grid():
    with netCDF4.Dataset(SAMPLE_GRID) as ds:
        values = np.ma.filled(ds["sst"][:].astype(np.float64), np.nan)
        return ds["lat"][:].astype(np.float64), ds["lon"][:].astype(np.float64), values


def positions(count, seed, south=-89.0, north=89.0):
    rng = np.random.default_rng(seed)
    lat = rng.uniform(south, north, count).astype(np.float32).astype(np.float64)
    lon = rng.uniform(-179.0, 179.0, count).astype(np.float32).astype(np.float64)
    return lat, lon


def test_nearest_gathers_the_cells(grid):
    lats, lons, values = grid
    lat, lon = positions(5000, 1)
    sampler = kelvane.GridSampler(str(SAMPLE_GRID), "/sst")
    got, status = sampler.sample(lat, lon, return_status=True)
    rows = np.floor((lat - (lats[0] - 1.0)) / 2.0).astype(int)
    columns = np.floor((lon - (lons[0] - 1.0)) / 2.0).astype(int)
    expected = values[rows, columns]
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(status, np.where(np.isnan(expected), sampler.NO_VALUE,
                                                   sampler.VALUE))


def test_bilinear_equals_scipy(grid):
    lats, lons, values = grid
    lat, lon = positions(5000, 2)
    expected = RegularGridInterpolator((lats, lons), values, method="linear",
                                       bounds_error=False)(np.column_stack([lat, lon]))
    got = kelvane.GridSampler(str(SAMPLE_GRID), "sst").sample(lat, lon, "bilinear")
    inside = ~np.isnan(expected)
    assert inside.sum() > 4000
    np.testing.assert_allclose(got[inside], expected[inside], rtol=1e-9)


def test_edge_is_bilinear_half_a_cell_on(grid):
    # The sample sst is linear in latitude and longitude within a hemisphere; the edge
    # weights take the field half a cell (1 degree) north and east of the position.
    lat, lon = positions(2000, 3, south=1.0, north=25.0)
    sampler = kelvane.GridSampler(str(SAMPLE_GRID), "sst")
    np.testing.assert_allclose(sampler.sample(lat, lon, "edge"),
                               sampler.sample(lat + 1.0, lon + 1.0, "bilinear"), rtol=1e-9)


def test_threads_share_a_sampler():
    # Lookups on a grid held whole run without the GIL, from any number of threads at once.
    sampler = kelvane.GridSampler(str(SAMPLE_GRID), "sst")
    batches = [positions(20000, seed) for seed in range(8)]
    serial = [sampler.sample(lat, lon, "bilinear") for lat, lon in batches]
    with ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(lambda p: sampler.sample(p[0], p[1], "bilinear"), batches))
    for one, other in zip(serial, threaded):
        np.testing.assert_array_equal(one, other)


def test_shape_status_and_description():
    sampler = kelvane.GridSampler(str(SAMPLE_GRID), "sst", memory_budget=1 << 20)
    values, status = sampler.sample([[0.0], [40.0]], [-100.0, 0.0, 200.0, np.nan],
                                    return_status=True)
    assert values.shape == status.shape == (2, 4)
    assert status.tolist() == [[0, 0, 0, 1], [2, 0, 0, 1]]
    assert np.isnan(values[1, 0]) and values[0, 2] == sampler.sample(0.0, -160.0)
    info = sampler.description
    assert (info["variable"], info["latitude"]["count"], info["longitude"]["step"],
            info["tiled"]) == ("sst", 90, 2.0, False)
    assert sampler.cached_bytes == 90 * 180 * 4   # an unscaled float grid is held as floats


def test_sampler_refusals():
    with pytest.raises(kelvane.GridSamplerError, match="nope"):
        kelvane.GridSampler(str(SAMPLE_GRID), "nope")
    with pytest.raises(ValueError, match="method must be"):
        kelvane.GridSampler(str(SAMPLE_GRID), "sst").sample(0.0, 0.0, "cubic")
