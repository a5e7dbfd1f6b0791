"""Cross-check of packed variables with netCDF4-python (automatic mask and scale).

  read PATH GROUP VAR   print the physical values of VAR, one per line, "--" where masked
                        (GROUP "/" is the root group)
  write PATH            write a packed short variable obs/temp and a packed ubyte at the root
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


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2], sys.argv[3], sys.argv[4])
    elif sys.argv[1] == "write":
        write(sys.argv[2])
    else:
        sys.exit("unknown command " + sys.argv[1])
