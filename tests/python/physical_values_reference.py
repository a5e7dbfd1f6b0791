#!/usr/bin/python3
"""Fixture variables for the physical values of every reader, and what netCDF4-python makes
of them.

  physical_values_reference.py make FILE    writes the fixture file (stored values raw)
  physical_values_reference.py read FILE    one line per numeric variable: "PATH v1 v2 ...",
                                           netCDF4-python's physical values (repr of the
                                           float64 value, "_" where masked)
  physical_values_reference.py write FILE   for each packed variable two lines,
                                           "write PATH x1 x2 ..." (physical values) and
                                           "stored PATH s1 s2 ..." (what netCDF4-python stores
                                           for them; NaN and values outside the stored type
                                           are written masked)
"""
import math
import sys

import netCDF4
import numpy as np

# name: (dtype, stored values, attributes, options). Options: "unsigned" (_Unsigned = "true"),
# "nofill" (filling switched off), "fill" (a _FillValue), "dims" (a shape in a group).
FILL_INT = -2147483647
CASES = {
    # the table
    "packed_int_without_fill": ("i4", [0, -32767, FILL_INT, 10], {"scale_factor": np.float64(0.5)}, {}),
    "unsigned_byte_scaled": ("i1", [-2, 0, 127, -128, -1], {"scale_factor": np.float64(0.5)}, {"unsigned": "true"}),
    "float_scaled": ("f4", [1, 2, 3, 4, 5, 6, 7, 8], {"scale_factor": np.float64(2)}, {}),
    "short_missing_scaled": ("i2", [-32767, 100, 3141, -1], {"missing_value": np.int16(-32767),
                                                              "scale_factor": np.float32(0.01)}, {}),
    "valid_min_max": ("i2", [-1, 0, 50, 100, 101], {"valid_min": np.int16(0), "valid_max": np.int16(100)}, {}),
    "valid_range": ("i2", [9, 10, 15, 20, 21], {"valid_range": np.array([10, 20], "i2"),
                                                 "valid_max": np.int16(12)}, {}),
    "valid_range_not_held": ("i2", [-1, 0, 5, 20], {"valid_range": np.array([0.5, 10.5], "f8"),
                                                     "valid_min": np.int16(0)}, {}),
    # packed bytes, shorts and ints, with and without fills
    "byte_packed_fill": ("i1", [-127, -128, 0, 127], {"scale_factor": np.float32(0.1), "add_offset": np.float32(10)},
                         {"fill": -127}),
    "byte_default_fill": ("i1", [-127, 0, 5], {"scale_factor": np.float64(2)}, {}),
    "byte_no_fill": ("i1", [-127, 0, 5], {"scale_factor": np.float64(2)}, {"nofill": True}),
    "ubyte_default_fill": ("u1", [255, 0, 254], {}, {}),
    "short_packed_fill": ("i2", [-32768, -32767, 0, 1831, 32767],
                          {"scale_factor": np.float32(0.01), "add_offset": np.float32(20)}, {"fill": -32768}),
    "short_default_fill": ("i2", [-32767, -32768, 0, 42], {"scale_factor": np.float64(0.25)}, {}),
    "short_no_fill": ("i2", [-32767, 0, 7], {}, {"nofill": True}),
    "int_packed_fill": ("i4", [-999, 0, 123456789, FILL_INT], {"scale_factor": np.float64(1e-3),
                                                                 "add_offset": np.float64(-5)}, {"fill": -999}),
    "int_float_scale": ("i4", [3, 16777217, -7], {"scale_factor": np.float32(0.5)}, {}),
    "int_identity_float_packing": ("i4", [16777217, 5], {"scale_factor": np.float32(1), "add_offset": np.float32(0)}, {}),
    "short_int_scale": ("i2", [100, -5, 7], {"scale_factor": np.int16(3), "add_offset": np.int16(1)}, {}),
    "unsigned_short_no_fill_attr": ("i2", [-32767, -2, 5], {}, {"unsigned": "true"}),
    "unsigned_short_fill": ("i2", [-2, -1, 5], {"valid_max": np.int16(-3)}, {"unsigned": "true", "fill": -2}),
    "unsigned_uppercase": ("i2", [-2, 5], {}, {"unsigned": "TRUE"}),
    "ushort_valid_max": ("u2", [50000, 60001, 65535], {"valid_max": np.int32(60000)}, {}),
    "uint_default_fill": ("u4", [4294967295, 7], {"scale_factor": np.float64(10)}, {}),
    # NaN fill, NaN data, lists of missing_value
    "float_nan_fill": ("f4", [math.nan, 1.5, -0.0, 3.25], {}, {"fill": math.nan}),
    "double_nan_data": ("f8", [math.nan, -999, 2.5], {}, {"fill": -999.0}),
    "float_default_fill": ("f4", [9.969209968386869e36, 1.0], {}, {}),
    "missing_list": ("i2", [-1, -2, -3, 4], {"missing_value": np.array([-1, -2], "i2"), "scale_factor": np.float64(2)},
                     {}),
    "missing_list_not_held": ("i2", [-1, 70000 - 65536, 4], {"missing_value": np.array([-1, 70000], "i4")}, {}),
    "missing_nan": ("f8", [math.nan, 1, 2], {"missing_value": np.float64(math.nan)}, {}),
    # float packing
    "float_packed_single": ("f4", [1, 3, 10.5], {"scale_factor": np.float64(0.1), "add_offset": np.float64(1)}, {}),
    "float_packed_huge_scale": ("f4", [1, 2], {"scale_factor": np.float64(1e300)}, {}),
    "double_float_scale": ("f8", [1, 3], {"scale_factor": np.float32(0.1)}, {}),
    "float_int_scale": ("f4", [1.5, 3], {"scale_factor": np.int32(100000)}, {}),
    # 64-bit integers
    "int64_default_fill": ("i8", [-9223372036854775806, 9007199254740993, -5], {}, {}),
    "int64_fill": ("i8", [-1, 2, 3], {"scale_factor": np.float64(1.5)}, {"fill": -1}),
    "uint64_packed": ("u8", [18446744073709551614, 3], {"add_offset": np.float64(0.5)}, {}),
    # 2-D and 3-D in groups
    "geo/sst": ("i2", [[(r * 8 + c) * 37 - 500 for c in range(8)] for r in range(4)],
                {"scale_factor": np.float32(0.005), "add_offset": np.float32(20)}, {"fill": -500, "dims": "latlon"}),
    "geo/deep/cube": ("u1", [[[(t * 32 + r * 8 + c) * 3 % 256 for c in range(8)] for r in range(4)] for t in range(2)],
                      {"missing_value": np.uint8(0), "scale_factor": np.float64(0.5), "valid_max": np.uint8(200)},
                      {"dims": "tlatlon"}),
}


def make(path):
    with netCDF4.Dataset(path, "w") as nc:
        nc.createDimension("lat", 4)
        nc.createDimension("lon", 8)
        nc.createDimension("time", 2)
        lat = nc.createVariable("lat", "f8", ("lat",))
        lat.units = "degrees_north"
        lat[:] = [-67.5, -22.5, 22.5, 67.5]
        lon = nc.createVariable("lon", "f8", ("lon",))
        lon.units = "degrees_east"
        lon[:] = [-157.5 + 45 * i for i in range(8)]
        for name, (dtype, values, atts, options) in CASES.items():
            parts = name.split("/")
            group = nc
            for g in parts[:-1]:
                group = group.groups.get(g) or group.createGroup(g)
            values = np.array(values, dtype)
            dims = {"latlon": ("lat", "lon"), "tlatlon": ("time", "lat", "lon")}.get(options.get("dims"))
            if dims is None:
                dim = "n_" + parts[-1]
                group.createDimension(dim, values.size)
                dims = (dim,)
            fill = False if options.get("nofill") else options.get("fill")
            var = group.createVariable(parts[-1], dtype, dims, fill_value=fill)
            var.set_auto_maskandscale(False)
            if options.get("unsigned"):
                var.setncattr("_Unsigned", options["unsigned"])
            for key, value in atts.items():
                var.setncattr(key, value)
            var[:] = values
        nc.createDimension("n_text", 2)
        nc.createVariable("text_scale", "i2", ("n_text",)).scale_factor = "2"
        nc.createVariable("unsigned_false", "i2", ("n_text",))._Unsigned = "false"
        nc.createVariable("text", str, ("n_text",))[:] = np.array(["a", "bc"], object)
        nc.createDimension("n_chars", 3)
        nc.createVariable("chars", "S1", ("n_chars",))[:] = np.array([b"x", b"y", b"z"])
        colour = nc.createEnumType("u1", "colour_t", {"red": 0, "green": 1})
        nc.createVariable("colour", colour, ("n_text",))[:] = np.array([0, 1], "u1")
        pair = nc.createCompoundType(np.dtype([("a", "i4"), ("b", "f8")]), "pair_t")
        nc.createVariable("pair", pair, ("n_text",))
        ragged = nc.createVLType("i4", "ragged_t")
        r = nc.createVariable("ragged", ragged, ("n_text",))
        r[0] = np.array([1, 2, 3], "i4")
        r[1] = np.array([4], "i4")


def numeric_variables(nc, prefix=""):
    for name, var in nc.variables.items():
        if isinstance(var.datatype, np.dtype) and var.datatype.kind in "iuf" and prefix + name in CASES:
            yield prefix + name, var
    for gname, group in nc.groups.items():
        yield from numeric_variables(group, prefix + gname + "/")


def text_of(value, masked):
    return "_" if masked else repr(float(value))


def read(path):
    with netCDF4.Dataset(path) as nc:
        for name, var in numeric_variables(nc):
            data = var[...]
            values = np.ma.getdata(data).astype("f8").ravel()
            mask = np.ma.getmaskarray(data).ravel()
            print(name, " ".join(text_of(v, m) for v, m in zip(values, mask)))


def write(path):
    with netCDF4.Dataset(path, "a") as nc:
        for name, var in numeric_variables(nc):
            if name not in CASES or isinstance(CASES[name][2].get("scale_factor"), str):
                continue
            dtype, _, atts, options = CASES[name]
            scale = float(atts.get("scale_factor", 1))
            offset = float(atts.get("add_offset", 0))
            inputs = [offset, offset + 2.5 * scale, offset + 3.5 * scale, offset - 1.5 * scale, math.nan, 1e300]
            stored_type = np.dtype(dtype)
            if stored_type.kind in "iu" and "scale_factor" not in atts and "add_offset" not in atts:
                # Unpacked, numpy truncates where the library rounds: whole numbers only.
                inputs = [offset, offset + 2 * scale, offset + 4 * scale, offset - 2 * scale, math.nan, 1e300]
            if options.get("unsigned"):
                stored_type = np.dtype("u" + dtype[1:])
            x = np.array(inputs, "f8")
            packed = np.round((x - offset) / scale)
            if stored_type.kind in "iu":
                info = np.iinfo(stored_type)
                with np.errstate(invalid="ignore"):
                    outside = np.isnan(packed) | (packed < info.min) | (packed > info.max)
            else:
                with np.errstate(over="ignore", invalid="ignore"):
                    outside = np.isnan(x) | (np.abs((x - offset) / scale) > np.finfo(stored_type).max)
            if var.ndim != 1:
                continue
            cells = min(len(inputs), var.shape[0])
            var[:cells] = np.ma.masked_array(x[:cells], mask=outside[:cells])
            var.set_auto_maskandscale(False)
            raw = np.asarray(var[:cells])
            if options.get("unsigned"):
                raw = raw.view("u" + dtype[1:])
            var.set_auto_maskandscale(True)
            print("write", name, " ".join(repr(float(v)) for v in x[:cells]))
            print("stored", name, " ".join(repr(float(v)) for v in raw))


if __name__ == "__main__":
    {"make": make, "read": read, "write": write}[sys.argv[1]](sys.argv[2])
