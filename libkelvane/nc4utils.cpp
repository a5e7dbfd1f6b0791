// netCDF status reporters, and the in-memory group tree with its text dump.
#include "nc4utils.h"

#include <cstdio>
#include <cstdlib>

namespace {

void print_status(int status, int line, const char *file)
{
    std::fprintf(stderr, "line %d of %s: %s\n", line, file, nc_strerror(status));
    std::fflush(stderr);
}

} // namespace

extern "C" void check_err(int status, int line, const char *file)
{
    if (status == NC_NOERR) return;
    print_status(status, line, file);
    std::exit(1);
}

extern "C" void report_err(int status, int line, const char *file)
{
    if (status == NC_NOERR) return;
    print_status(status, line, file);
}
