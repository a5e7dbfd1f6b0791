// The located failure messages shared by the modules.
#include "detail/failure.h"

#include <netcdf.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>

namespace kelvane::detail {

// Shared end of the fail functions: the message may still sit in the buffer of `stream` until
// endProcess flushes every stream.
void fail(std::FILE *stream, const char *format, ...)
{
    // Pushes out earlier standard output first, so that it precedes a message on stderr.
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
    endProcess(1);
}

void failNetcdf(int status, const char *file, int line)
{
    fail(stderr, "-E- %s:%d: %s\n", file, line, nc_strerror(status));
}

// Unlike failNetcdf, reports on standard output, with a space between file and line.
void failNetcdfFor(int status, const char *file, int line, const char *what)
{
    fail(stdout, "-E- %s %d: %s for %s\n", file, line, nc_strerror(status), what);
}

void failAllocation(const char *file, int line)
{
    fail(stderr, "-E- %s:%d: Memory allocation error.\n", file, line);
}

void checkNetcdf(int status, const char *file, int line)
{
    if (status != NC_NOERR) failNetcdf(status, file, line);
}

void *allocateOrFail(size_t count, size_t size, size_t extra, const char *file, int line)
{
    size_t bytes = 0;
    // Checked before malloc, since a wrapped size would yield too small a block: with 64-bit
    // size_t, 2^61 elements of 8 bytes wrap to 0.
    if (__builtin_mul_overflow(count, size, &bytes) || __builtin_add_overflow(bytes, extra, &bytes) ||
        bytes > static_cast<size_t>(PTRDIFF_MAX))
        failAllocation(file, line);
    // malloc(0) may return NULL, which the next check would take for exhaustion.
    void *block = std::malloc(bytes ? bytes : 1);
    if (!block) failAllocation(file, line);
    return block;
}

} // namespace kelvane::detail
