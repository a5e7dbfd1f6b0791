// The library's failures that end the process: each writes its module's own message, then
// ends the process with status 1, both through the failure handler (process_exit.h).
#pragma once

#include "detail/process_exit.h"

#include <cstddef>
#include <cstdio>

namespace kelvane::detail {

// Where a failure comes from: its category and the reporting source file and line, by
// default those of the call that names the category.
struct Origin {
    Origin(kelvane_failure_category what, const char *where = __builtin_FILE(), int at = __builtin_LINE())
        : category(what), file(where), line(at)
    {}
    kelvane_failure_category category;
    const char *file;
    int line;
};

// While one lives on a thread, the failures of libkelvane on that thread go first to its
// `intercept`, which may throw to take the failure over (the dry run of template_check turns
// a line the builder gives up at into a finding); when it returns, the failure goes on to
// the failure handler. Scopes nest.
class FailureInterception {
public:
    using Intercept = void (*)(const kelvane_failure &failure);
    explicit FailureInterception(Intercept intercept);
    ~FailureInterception();
    FailureInterception(const FailureInterception &) = delete;
    FailureInterception &operator=(const FailureInterception &) = delete;

private:
    Intercept previous_;
};

// The printf-style message for `stream`, handed to the failure handler with status 1. The
// default handler flushes standard output first, so that what was written before comes
// first, writes the message on `stream` and ends the process.
[[noreturn]] void fail(Origin origin, std::FILE *stream, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// "-E- FILE:LINE: TEXT\n" on standard error with netCDF's text for `status`, then exit 1.
[[noreturn]] void failNetcdf(int status, const char *file, int line);

// "-E- FILE LINE: TEXT for WHAT\n" on standard output with netCDF's text for `status`, then
// exit 1: a variable or attribute definition that failed. Without `what` (NULL): "-E- FILE
// LINE: TEXT \n".
[[noreturn]] void failNetcdfFor(int status, const char *file, int line, const char *what);

// "-E- FILE:LINE: Memory allocation error.\n" on standard error, then exit 1.
[[noreturn]] void failAllocation(const char *file, int line);

// count * size + extra bytes from malloc, never NULL (zero bytes gets one byte). Sizes that
// overflow or exceed what an object may span fail like an exhausted heap: failAllocation
// with the caller's file and line.
void *allocateOrFail(size_t count, size_t size, size_t extra, const char *file, int line);

} // namespace kelvane::detail
