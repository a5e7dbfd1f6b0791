#include "files.h"

#include <netcdf.h>

#include <cstdio>

namespace kelvane::cli {

int openReadOnly(const std::string &path, int &ncid)
{
    const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid);
    if (status != NC_NOERR)
        std::fprintf(stderr, "kelvane: cannot open %s: %s\n", path.c_str(), nc_strerror(status));
    return status;
}

} // namespace kelvane::cli
