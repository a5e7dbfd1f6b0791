// The netCDF status reporters of nc4utils.
#include <kelvane/nc4utils.h>

#include "detail/failure.h"
#include "detail/nc_check.h"

#include <cstdio>

namespace {

// Reports netCDF statuses with a caller-supplied line and file, either through the shared
// checkNetcdf or by printing to stderr and returning.
void printStatus(int status, int line, const char *file)
{
    std::fprintf(stderr, "line %d of %s: %s\n", line, file, nc_strerror(status));
    std::fflush(stderr);
}

} // namespace

extern "C" {

void check_err(int status, int line, const char *file)
{
    kelvane::detail::checkNetcdf(status, kelvane::detail::LineOfFile(file, line));
}

void report_err(int status, int line, const char *file)
{
    // Success prints nothing; after any other status the caller still regains control and must
    // decide itself whether to continue.
    if (status == NC_NOERR) return;
    printStatus(status, line, file);
}

} // extern "C"
