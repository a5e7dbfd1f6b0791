// The located failure messages shared by the modules.
#include "detail/failure.h"

#include <netcdf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace kelvane::detail {

void failNetcdf(int status, const char *file, int line)
{
    std::fprintf(stderr, "-E- %s:%d: %s\n", file, line, nc_strerror(status));
    endProcess(1);
}

void failAllocation(const char *file, int line)
{
    std::fprintf(stderr, "-E- %s:%d: Memory allocation error.\n", file, line);
    endProcess(1);
}

void checkNetcdf(int status, const char *file, int line)
{
    if (status != NC_NOERR) failNetcdf(status, file, line);
}

void *allocateOrFail(size_t count, size_t size, size_t extra, const char *file, int line)
{
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes) || __builtin_add_overflow(bytes, extra, &bytes) ||
        bytes > static_cast<size_t>(PTRDIFF_MAX))
        failAllocation(file, line);
    void *block = std::malloc(bytes ? bytes : 1);
    if (!block) failAllocation(file, line);
    return block;
}

} // namespace kelvane::detail
