"""Cross-check of packed variables with netCDF4-python (automatic mask and scale).

  read PATH GROUP VAR   print the physical values of VAR, one per line, "--" where masked
                        (GROUP "/" is the root group)
  write PATH            write a packed short variable obs/temp and a packed ubyte at the root
  pack SOURCE TARGET    for every root variable V of SOURCE with a scale_factor, write V to
                        TARGET with the same type, scale_factor, add_offset and _FillValue,
                        from the physical values of SOURCE's double variable V_physical
"""
import sys

import netCDF4
import numpy as np


def read(path, group, name):
    with netCDF4.Dataset(path) as ds:
        var = (ds if group == "/" else ds[group])[name]
        data = np.ma.masked_array(var[:]).ravel()
        for value, masked in zip(data.data, np.ma.getmaskarray(data)):
            print("--" if masked else repr(float(value)))


def write(path):
    with netCDF4.Dataset(path, "w", format="NETCDF4") as ds:
        ds.createDimension("n", 5)
        obs = ds.createGroup("obs")
        temp = obs.createVariable("temp", "i2", ("n",), fill_value=-32767)
        temp.scale_factor = 0.01
        temp.add_offset = 273.15
        temp[:] = np.ma.masked_array([273.15, 283.15, 0.0, 263.15, 300.0],
                                     mask=[False, False, True, False, False])
        flags = ds.createVariable("flags", "u1", ("n",), fill_value=255)
        flags.scale_factor = 2.0
        flags.add_offset = -10.0
        flags[:] = np.ma.masked_array([-10.0, 0.0, 490.0, 0.0, 12.0],
                                      mask=[False, False, False, True, False])


def pack(source, target):
    with netCDF4.Dataset(source) as src, netCDF4.Dataset(target, "w", format="NETCDF4") as out:
        for name, var in src.variables.items():
            if "scale_factor" not in var.ncattrs():
                continue
            physical = src[name + "_physical"]
            physical.set_auto_maskandscale(False)
            dim = out.createDimension(name + "_n", physical.size)
            packed = out.createVariable(name, var.dtype, (dim.name,),
                                        fill_value=var.getncattr("_FillValue"))
            packed.scale_factor = var.getncattr("scale_factor")
            packed.add_offset = var.getncattr("add_offset")
            packed[:] = physical[:]


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "write":
        write(sys.argv[2])
    elif sys.argv[1] == "pack":
        pack(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + sys.argv[1])
