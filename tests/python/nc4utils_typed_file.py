"""Writes a netCDF-4 file with one variable and one attribute of every fixed-size numeric
type, in a child group, and beside it the raw native bytes of each variable's values and of
each attribute's values, for the group-tree tests to compare with what they load.

usage: nc4utils_typed_file.py FILE.nc OUTDIR
  OUTDIR/<var>.bin       the variable's values, row-major, native byte order
  OUTDIR/<var>@<att>.bin the attribute's values, native byte order
"""
import os
import sys

import netCDF4
import numpy as np

TYPES = ["i1", "u1", "i2", "u2", "i4", "u4", "i8", "u8", "f4", "f8"]


def main(path, outdir):
    rng = np.random.default_rng(20261220)
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("rows", 3)
        grp = ds.createGroup("typed")
        grp.createDimension("cols", 5)
        for code in TYPES:
            dtype = np.dtype(code)
            if dtype.kind == "f":
                values = rng.normal(0, 1e3, (3, 5)).astype(dtype)
                att = np.array([-1.5, 0.1, 3e7], dtype=dtype)
            else:
                info = np.iinfo(dtype)
                values = rng.integers(info.min, info.max, (3, 5), dtype=dtype, endpoint=True)
                att = np.array([info.min, 0, info.max], dtype=dtype)
            name = "v_" + code
            var = grp.createVariable(name, dtype, ("rows", "cols"))
            var[:] = values
            var.setncattr("range", att)
            with open(os.path.join(outdir, name + ".bin"), "wb") as f:
                f.write(np.ascontiguousarray(values).tobytes())
            with open(os.path.join(outdir, name + "@range.bin"), "wb") as f:
                f.write(att.tobytes())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
