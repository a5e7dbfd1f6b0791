// The order in which a file open for writing lists its global attributes once it is closed.
#pragma once

#include <string>
#include <vector>

namespace kelvane::cli {

// The names of the global attributes of the open file `ncid` in the order the file holds
// them, as any reader lists them after it is closed: for a netCDF-4 file, HDF5's order (a
// rewritten attribute may move, and an object that does not track creation order has an
// order of HDF5's own), read through the HDF5 file netCDF-C has open, so the file is not
// opened again. Call it once netCDF-C has written its attributes out to HDF5 (nc_enddef,
// nc_sync). The list may include netCDF-C's hidden attributes. Empty for a file that HDF5 does not hold
// (a netCDF-3 file keeps the order netCDF-C lists).
std::vector<std::string> storedGlobalAttributeOrder(int ncid);

} // namespace kelvane::cli
