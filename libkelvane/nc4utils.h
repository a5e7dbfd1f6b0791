/* nc4utils: netCDF status reporters, and the in-memory group tree of a netCDF-4 file
 * with its text dump. C linkage. */
#ifndef KELVANE_NC4UTILS_H
#define KELVANE_NC4UTILS_H

#include <netcdf.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status reporters --------------------------------------------------- */

/* For a non-zero netCDF status, prints "line %d of %s: %s\n" (line, file, nc_strerror text)
 * on standard error, flushes it and ends the process with exit status 1. Status 0 returns
 * at once and prints nothing. `file` must not be NULL when status is non-zero. */
void check_err(int status, int line, const char *file);

/* Same message and stream as check_err, but always returns. Status 0 prints nothing. */
void report_err(int status, int line, const char *file);

#ifdef __cplusplus
}
#endif

#endif /* KELVANE_NC4UTILS_H */
