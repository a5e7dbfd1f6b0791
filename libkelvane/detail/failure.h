// The library's failures that end the process: each prints its module's own message, flushed,
// and ends the process through endProcess, the one place where the library exits.
#pragma once

#include <cstddef>

namespace kelvane::detail {

// Ends the process with `status` after flushing every output stream. Defined alone in
// process_exit.cpp, so that a build that must not end the process (the fuzz targets) links
// a replacement of that one file.
[[noreturn]] void endProcess(int status);

// "-E- FILE:LINE: TEXT\n" on standard error with netCDF's text for `status`, then exit 1.
[[noreturn]] void failNetcdf(int status, const char *file, int line);

// "-E- FILE:LINE: Memory allocation error.\n" on standard error, then exit 1.
[[noreturn]] void failAllocation(const char *file, int line);

// failNetcdf unless `status` is NC_NOERR.
void checkNetcdf(int status, const char *file, int line);

// count * size + extra bytes from malloc, never NULL (zero bytes gets one byte). Sizes that
// overflow or exceed what an object may span fail like an exhausted heap: failAllocation
// with the caller's file and line.
void *allocateOrFail(size_t count, size_t size, size_t extra, const char *file, int line);

} // namespace kelvane::detail
