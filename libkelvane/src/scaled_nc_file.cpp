// scaled_nc_file: files that hand out scaled variables and groups (their accessors are made
// in scaled_nc_group.cpp).
#include <kelvane/scaled_nc_file.h>

ScaledNcFile::ScaledNcFile() = default;

ScaledNcFile::ScaledNcFile(std::string path, netCDF::NcFile::FileMode mode) : ScaledGroupAccessors(path, mode) {}
