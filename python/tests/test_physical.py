"""One reading of a variable everywhere: kelvane.read, Variable.read, `kelvane dump
--physical -v` and the grid sampler give netCDF4-python's physical values element for
element on a table of fixture variables; writes store what netCDF4-python stores; variables
that do not hold numbers are refused or come back as text."""
import math
import re
import shutil
import subprocess
import sys

import netCDF4
import numpy as np
import pytest

import kelvane
from conftest import BUILD_DIR, SOURCE_DIR

sys.path.insert(0, str(SOURCE_DIR / "tests" / "python"))
import physical_values_reference as reference  # noqa: E402

KELVANE = BUILD_DIR / "cli" / "kelvane"


@pytest.fixture(scope="module")
def fixture(tmp_path_factory):
    path = tmp_path_factory.mktemp("physical") / "fixture.nc"
    reference.make(str(path))
    return path


def netcdf4_values(path, name):
    """netCDF4-python's physical values (float64, NaN where masked) and its mask."""
    with netCDF4.Dataset(path) as nc:
        data = nc[name][...]
    values = np.ma.getdata(data).astype("f8")
    mask = np.ma.getmaskarray(data)
    return np.where(mask, np.nan, values), mask, np.ma.getdata(data).dtype


def assert_same(got, want, label):
    """Element for element, NaN matching NaN and the sign of zero counted."""
    assert got.shape == want.shape, label
    same = (got == want) | (np.isnan(got) & np.isnan(want))
    assert same.all(), "%s: %r != %r" % (label, got[~same], want[~same])
    assert (np.signbit(got) == np.signbit(want))[~np.isnan(want)].all(), label


@pytest.mark.parametrize("name", list(reference.CASES))
def test_read_and_variable_read(fixture, name):
    want, _, dtype = netcdf4_values(fixture, name)
    assert_same(kelvane.read(str(fixture), name), want, name)
    with kelvane.File(str(fixture)) as f:
        var = f.variable(name)
        assert_same(var.read(), want, name)
        if want.ndim == 1 and want.size > 1:   # a hyperslab
            assert_same(var.read(start=[1], count=[want.size - 1]), want[1:], name)
        single = var.read(dtype="float32")
        if dtype == np.float32:   # netCDF4-python's own values are float32: the same ones
            assert_same(single.astype("f8"), want, name)
        assert_same(var.read(bad_value=-1e30), np.where(np.isnan(want), -1e30, want), name)


def dump_values(path, names):
    """The values `kelvane dump --physical -v` lists, per variable, as texts."""
    chosen = ",".join("/" + n if "/" in n else n for n in names)   # a path starts at the root
    run = subprocess.run([str(KELVANE), "dump", "--physical", "-v", chosen, str(path)],
                         capture_output=True, text=True, check=True)
    data = run.stdout.split("\ndata:\n", 1)[1]
    listed = {}
    for block in re.findall(r"^ (\S+) =(.*?);$", data, re.S | re.M):
        listed[block[0]] = [w for w in re.split(r"[\s,]+", block[1]) if w]
    return listed


def test_dump_physical(fixture):
    names = list(reference.CASES)
    listed = dump_values(fixture, names)
    for name in names:
        want, mask, dtype = netcdf4_values(fixture, name)
        texts = listed[name]
        assert len(texts) == want.size, name
        for text, value, masked in zip(texts, want.ravel(), mask.ravel()):
            if masked:
                assert text == "_", name
                continue
            got = float(text.replace("NaN", "nan").replace("Infinity", "inf"))
            if dtype == np.float32:   # printed as the float netCDF4-python gives
                assert np.float32(got) == np.float32(value), (name, text, value)
            else:
                assert got == value or (math.isnan(got) and math.isnan(value)), (name, text, value)


def test_sampler_at_the_cells(fixture):
    lat = np.repeat([-67.5, -22.5, 22.5, 67.5], 8)
    lon = np.tile(-157.5 + 45 * np.arange(8), 4)
    want, _, _ = netcdf4_values(fixture, "geo/sst")
    assert_same(kelvane.GridSampler(str(fixture), "geo/sst").sample(lat, lon), want.ravel(), "geo/sst")
    cube, _, _ = netcdf4_values(fixture, "geo/deep/cube")
    for t in range(2):
        sampler = kelvane.GridSampler(str(fixture), "geo/deep/cube", {"time": t})
        assert_same(sampler.sample(lat, lon), cube[t].ravel(), "geo/deep/cube")


def netcdf4_written(path, name, values):
    """What netCDF4-python stores for `values` (masked where NaN or outside the stored
    type), read back raw (unsigned with _Unsigned)."""
    dtype, _, atts, options = reference.CASES[name]
    scale, offset = float(atts.get("scale_factor", 1)), float(atts.get("add_offset", 0))
    stored = np.dtype(("u" + dtype[1:]) if options.get("unsigned") else dtype)
    with np.errstate(all="ignore"):
        packed = np.round((values - offset) / scale)
        if stored.kind in "iu":
            outside = np.isnan(packed) | (packed < np.iinfo(stored).min) | (packed > np.iinfo(stored).max)
        else:
            outside = np.isnan(values) | (np.abs((values - offset) / scale) > np.finfo(stored).max)
    with netCDF4.Dataset(path, "a") as nc:
        var = nc[name]
        var[: values.size] = np.ma.masked_array(values, mask=outside)
        var.set_auto_maskandscale(False)
        return np.asarray(var[: values.size]).view(stored)


def raw(path, name, count, options):
    with netCDF4.Dataset(path) as nc:
        var = nc[name]
        var.set_auto_maskandscale(False)
        data = np.asarray(var[:count])
    dtype = reference.CASES[name][0]
    return data.view("u" + dtype[1:]) if options.get("unsigned") else data


@pytest.mark.parametrize("name", [n for n in reference.CASES if "/" not in n])
def test_write_stores_what_netcdf4_python_stores(fixture, tmp_path, name):
    dtype, stored, atts, options = reference.CASES[name]
    scale, offset = float(atts.get("scale_factor", 1)), float(atts.get("add_offset", 0))
    steps = [0, 2.5, 3.5, -1.5] if "scale_factor" in atts or "add_offset" in atts else [0, 2, 4, -2]
    values = np.array([offset + s * scale for s in steps] + [math.nan, 1e300])[: len(stored)]
    theirs, ours = tmp_path / "theirs.nc", tmp_path / "ours.nc"
    shutil.copy(fixture, theirs)
    shutil.copy(fixture, ours)
    want = netcdf4_written(theirs, name, values)
    kelvane.write(str(ours), name, values, start=[0])
    got = raw(ours, name, values.size, options)
    assert_same(got.astype("f8"), want.astype("f8"), name)
    # The same through a Variable, from float32 values, with a bad value of its own.
    with kelvane.File(str(ours), "w") as f:
        f.variable(name).write(np.where(np.isnan(values), -999.0, values).astype("f4"), start=[0],
                               bad_value=-999.0)
    if (values.astype("f4").astype("f8") == values)[~np.isnan(values)].all():
        assert_same(raw(ours, name, values.size, options).astype("f8"), want.astype("f8"), name)


def test_text_comes_back_as_text(fixture):
    text = kelvane.read(str(fixture), "text")
    assert text.dtype == object and text.tolist() == ["a", "bc"]
    chars = kelvane.read(str(fixture), "chars")
    assert chars.dtype == np.dtype("S1") and chars.tolist() == [b"x", b"y", b"z"]
    with kelvane.File(str(fixture)) as f:
        assert f.variable("text").read(start=[1], count=[1]).tolist() == ["bc"]


@pytest.mark.parametrize("name, message", [
    ("colour", "colour is of type colour_t (enum), not a numeric type"),
    ("pair", "pair is of type pair_t (compound), not a numeric type"),
    ("ragged", "ragged is of type ragged_t (vlen), not a numeric type"),
])
def test_types_that_are_not_numbers_are_refused(fixture, tmp_path, name, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        kelvane.read(str(fixture), name)
    copy = tmp_path / "copy.nc"
    shutil.copy(fixture, copy)
    with pytest.raises(TypeError, match=re.escape(message)):
        kelvane.write(str(copy), name, np.zeros(2))


def test_text_packing_is_refused(fixture):
    with pytest.raises(ValueError, match="text_scale: its scale_factor is not one number"):
        kelvane.read(str(fixture), "text_scale")


def test_a_selection_beyond_memory_is_refused(tmp_path):
    path = tmp_path / "huge.nc"
    with netCDF4.Dataset(path, "w") as nc:
        for name in "abc":
            nc.createDimension(name, 2 ** 40)
        nc.createVariable("v", "f8", ("a", "b", "c"))
    with pytest.raises(MemoryError):
        kelvane.read(str(path), "v")
    assert np.isnan(kelvane.read(str(path), "v", start=[5, 0, 0], count=[1, 1, 2])).all()
