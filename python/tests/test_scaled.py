"""Physical values through the module (ScaledNcFile, ScaledNcVar), cross-checked with
netCDF4-python's automatic mask and scale."""
import netCDF4
import numpy as np
import pytest

import kelvane
from conftest import TEMPLATE

# Packed fixtures: (variable path, storage type, attributes, stored values). Scale and
# offset are doubles, as the library writes them.
PACKED = {
    "short": ("sst", "i2", {"_FillValue": np.int16(-32767), "scale_factor": 0.01,
                            "add_offset": 273.15},
              [0, 1, -1, 32767, -32767, 1234]),
    "ubyte": ("geo/flags", "u1", {"_FillValue": np.uint8(255), "scale_factor": 0.5,
                                  "add_offset": -10.0},
              [0, 1, 254, 255, 7, 128]),
    "short default fill": ("chl", "i2", {"scale_factor": 0.005}, [-32767, 0, 3600, -1, 2, 5]),
    "int": ("a/b/count", "i4", {"_FillValue": np.int32(-1), "scale_factor": 1e-3,
                                "add_offset": 5.0},
            [-1, 0, 2147483647, -2147483647, 42, 7]),
    "float with fill": ("wind", "f4", {"_FillValue": np.float32(-999.0)},
                        [1.5, -999.0, 3.25, 0.0, -1.0, 75.0]),
    "3-D in a group": ("a/b/cube", "i2", {"_FillValue": np.int16(-32767),
                                          "scale_factor": 0.25, "add_offset": -3.0},
                       list(range(-12, 12))),
}


def write_fixture(path, case):
    name, dtype, attrs, stored = PACKED[case]
    *groups, leaf = name.split("/")
    shape = (2, 3, 4) if len(stored) == 24 else (2, 3)
    with netCDF4.Dataset(path, "w") as ds:
        for axis, length in zip("xyz", shape):
            ds.createDimension(axis, length)
        group = ds
        for g in groups:
            group = group.createGroup(g)
        var = group.createVariable(leaf, dtype, tuple("xyz"[:len(shape)]),
                                   fill_value=attrs.get("_FillValue", False))
        var.set_auto_maskandscale(False)
        for key, value in attrs.items():
            if key != "_FillValue":
                var.setncattr(key, value)
        var[:] = np.array(stored, dtype=dtype).reshape(shape)
    return name


def netcdf4_values(path, name):
    with netCDF4.Dataset(path) as ds:
        return np.ma.filled(np.ma.masked_array(ds[name][:]).astype(np.float64), np.nan)


@pytest.mark.parametrize("case", PACKED)
@pytest.mark.parametrize("dtype", ["float64", "float32"])
def test_read_equals_netcdf4_mask_and_scale(tmp_path, case, dtype):
    path = tmp_path / "packed.nc"
    name = write_fixture(path, case)
    expected = netcdf4_values(path, name).astype(dtype)
    values = kelvane.read(str(path), name, dtype=dtype)
    assert values.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(values, expected)


def test_hyperslab_and_bad_value(tmp_path):
    path = tmp_path / "packed.nc"
    name = write_fixture(path, "3-D in a group")
    expected = netcdf4_values(path, name)
    with kelvane.File(str(path)) as f:
        var = f.variable("/" + name)
        assert (var.path, var.name, var.storage_type) == ("a/b/cube", "cube", "short")
        assert (var.shape, var.dimensions) == ([2, 3, 4], ["x", "y", "z"])
        assert (var.scale_factor, var.add_offset, var.fill_value) == (0.25, -3.0, -32767.0)
        np.testing.assert_array_equal(var.read(start=[1, 0, 2], count=[1, 3, 2]),
                                      expected[1:2, :, 2:4])
        np.testing.assert_array_equal(var.read(start=[0, 2, 0]), expected[:, 2:, :])
    fill_path = tmp_path / "fill.nc"
    write_fixture(fill_path, "short")
    values = kelvane.read(str(fill_path), "sst", bad_value=-999.0)
    assert values[1, 1] == -999.0 and not np.isnan(values).any()


def packed_short(path, scale, offset, fill):
    """A file with dimension n of 6 and a short variable v packed with the given values."""
    with kelvane.File(str(path), "replace") as f:
        f.add_dimension("n", 6)
        var = f.define("v", "short", ["n"])
        assert not var.packing_known
        var.set_packing(scale, offset, fill)
        assert var.packing_known
        return var


def test_written_packing_equals_netcdf4(tmp_path):
    physical = np.array([18.123, -3.004999, 0.0, np.nan, 250.5551, 10.0])
    ours = tmp_path / "ours.nc"
    with kelvane.File(str(ours), "replace") as f:
        f.add_dimension("n", 6)
        var = f.define("v", "short", ["n"])
        var.set_packing(0.01, 10.0, -32767)
        var.write(physical)
    theirs = tmp_path / "theirs.nc"
    with netCDF4.Dataset(theirs, "w") as ds:
        ds.createDimension("n", 6)
        var = ds.createVariable("v", "i2", ("n",), fill_value=-32767)
        var.scale_factor, var.add_offset = 0.01, 10.0
        var[:] = np.ma.masked_invalid(physical)

    def stored(path):
        with netCDF4.Dataset(path) as ds:
            ds["v"].set_auto_maskandscale(False)
            return ds["v"][:]

    np.testing.assert_array_equal(stored(ours), stored(theirs))
    np.testing.assert_array_equal(kelvane.read(str(ours), "v"), netcdf4_values(theirs, "v"))


def test_write_hyperslab_float32_and_out_of_range(tmp_path):
    path = tmp_path / "w.nc"
    packed_short(path, 2.0, 100.0, -32767)
    kelvane.write(str(path), "v", np.array([101.0, 103.0, 97.0], dtype=np.float32), start=[0])
    kelvane.write(str(path), "v", np.array([65634.0, 1e9, -999.0]), start=[3], bad_value=-999.0)
    with netCDF4.Dataset(path) as ds:
        ds["v"].set_auto_maskandscale(False)
        stored = ds["v"][:]
    assert list(stored[3:]) == [32767, -32767, -32767]
    assert kelvane.read(str(path), "v")[3] == 65634.0
    # A strided view is converted before it reaches the library: the values, not the memory
    # behind them, are written.
    kelvane.write(str(path), "v", np.array([100.0, -1.0, 104.0, -1.0])[::2], start=[4])
    assert list(kelvane.read(str(path), "v")[4:]) == [100.0, 104.0]


def test_catalogue_described_product(tmp_path, dataroot):
    path = tmp_path / "product.nc"
    kelvane.create(str(path), str(TEMPLATE),
                   {"number_of_lines": 2, "pixels_per_line": 3, "number_of_bands": 3})
    physical = np.array([[18.0, 17.79, np.nan], [-5.0, 50.0, 99.0]])
    with kelvane.File(str(path), "w") as f:
        sst = f.define_product("geophysical_data", "sst", ["number_of_lines", "pixels_per_line"])
        assert (sst.path, sst.scale_factor, sst.packing_known) == ("geophysical_data/sst", 0.005,
                                                                   True)
        sst.write(physical)
    with netCDF4.Dataset(path) as ds:
        var = ds["geophysical_data/sst"]
        assert (var.long_name, var.units, var.valid_min, var.valid_max) == (
            "Sea surface temperature", "degree_Celsius", -1000, 10000)
        # netCDF4-python masks outside valid_min/valid_max (99 packs to 19800).
        theirs = np.ma.filled(var[:].astype(np.float64), np.nan)
    ours = kelvane.read(str(path), "geophysical_data/sst")
    np.testing.assert_allclose(ours[:, :2], physical[:, :2], atol=0.005)
    # Read as netCDF4-python reads it: 99, beyond valid_max, is masked too.
    np.testing.assert_array_equal(ours, theirs)
    assert np.isnan(ours[0, 2]) and np.isnan(ours[1, 2])


def refusals(tmp_path):
    """Each case: a call that the library or the module refuses, the exception, a piece of
    its message."""
    packed = tmp_path / "p.nc"
    write_fixture(packed, "short")
    missing = str(tmp_path / "missing.nc")
    return {
        "no file": (lambda: kelvane.read(missing, "sst"), kelvane.NetCDFError,
                    missing + ": No such file or directory"),
        "no group": (lambda: kelvane.read(str(packed), "geo/sst"), KeyError, "no group geo"),
        "no variable": (lambda: kelvane.read(str(packed), "nope"), KeyError, "no variable nope"),
        "group path": (lambda: kelvane.File(str(packed)).variable("sst/"), ValueError,
                       str(packed) + ' has no variable at the path "sst/": it ends with "/"'),
        "doubled slash": (lambda: kelvane.File(str(packed), "w").define("a//v", "short", []), ValueError,
                          'no variable at the path "a//v": it has an empty name (a doubled "/")'),
        "no group to define in": (lambda: kelvane.File(str(packed), "w").add_dimension("n", 2, "geo/"),
                                  KeyError, str(packed) + " has no group geo"),
        "start rank": (lambda: kelvane.read(str(packed), "sst", start=[0]), ValueError,
                       "start needs 2 entries"),
        "outside": (lambda: kelvane.read(str(packed), "sst", start=[0, 0], count=[3, 1]),
                    kelvane.NetCDFError, "exceeds dimension bound"),
        "dtype": (lambda: kelvane.read(str(packed), "sst", dtype="int16"), ValueError,
                  "float64 or float32"),
        "shape": (lambda: kelvane.write(str(packed), "sst", np.zeros(6)), ValueError,
                  "do not fit sst of shape (2, 3)"),
        "read-only": (lambda: kelvane.File(str(packed)).variable("sst").write(np.zeros((2, 3))),
                      kelvane.NetCDFError, "NetCDF: HDF error"),
        "fill range": (lambda: packed_short(tmp_path / "f.nc", 0.5, 0.0, 40000), ValueError,
                       "Given fill value is outside the range of this variable"),
        "float scale": (lambda: kelvane.File(str(tmp_path / "g.nc"), "replace")
                        .define("g", "float", []).set_packing(2.0, 0.0, -999), ValueError,
                        "Setting scale/offset for a float/double is not allowed"),
        "mode": (lambda: kelvane.File(str(packed), "a"), ValueError, "mode must be"),
        "NUL in path": (lambda: kelvane.read(str(packed) + "\0.bak", "sst"), ValueError,
                        "path holds a NUL character"),
        "create existing": (lambda: kelvane.File(str(packed), "create"), kelvane.NetCDFError,
                            "File exists"),
    }


@pytest.mark.parametrize("case", ["no file", "no group", "no variable", "group path", "doubled slash",
                                  "no group to define in", "start rank", "outside",
                                  "dtype", "shape", "read-only", "fill range", "float scale",
                                  "mode", "NUL in path", "create existing"])
def test_refusals_raise_with_the_message(tmp_path, case):
    call, error, message = refusals(tmp_path)[case]
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)
    # netCDF-C++'s own source position stays out of the message.
    assert "line:" not in str(raised.value)


def test_closed_file_refuses_its_variables(tmp_path):
    path = tmp_path / "p.nc"
    write_fixture(path, "short")
    f = kelvane.File(str(path))
    var = f.variable("sst")
    f.close()
    f.close()
    assert f.closed
    with pytest.raises(ValueError, match="closed file"):
        var.read()
