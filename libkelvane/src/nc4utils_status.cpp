// The netCDF status reporters of nc4utils.
#include <kelvane/nc4utils.h>

#include "detail/failure.h"

#include <cstdio>

namespace {

void printStatus(int status, int line, const char *file)
{
    std::fprintf(stderr, "line %d of %s: %s\n", line, file, nc_strerror(status));
    std::fflush(stderr);
}

} // namespace

extern "C" {

void check_err(int status, int line, const char *file)
{
    if (status == NC_NOERR) return;
    kelvane::detail::fail({KELVANE_FAILURE_NETCDF, file, line}, stderr, "line %d of %s: %s\n", line, file,
                          nc_strerror(status));
}

void report_err(int status, int line, const char *file)
{
    if (status == NC_NOERR) return;
    printStatus(status, line, file);
}

} // extern "C"
