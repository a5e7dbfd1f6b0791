// The located failure messages shared by the modules.
#include "detail/failure.h"
#include "detail/nc_check.h"

#include <netcdf.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace kelvane::detail {
namespace {

// Turns failures into located messages and passes each one to the current thread's interception,
// if set, and then to the failure handler. The netCDF and allocation reports all go through fail,
// which builds the kelvane_failure record. The C functions at the end exchange the handler and
// supply the default one.
thread_local FailureInterception::Intercept currentIntercept = nullptr;

} // namespace

// Saving the previous intercept lets scopes nest, provided they are destroyed in reverse order on
// the thread that created them.
FailureInterception::FailureInterception(Intercept intercept) : previous_(currentIntercept)
{
    currentIntercept = intercept;
}

FailureInterception::~FailureInterception()
{
    currentIntercept = previous_;
}

void fail(Origin origin, std::FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The measuring pass consumes args, so the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    // length leaves out the terminating NUL, which lands on the string's own terminator, hence
    // size() + 1.
    if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
    va_end(again);
    // The record borrows message's buffer, so a handler that throws must copy the text first, as
    // FatalError does.
    const kelvane_failure failure{message.c_str(), stream, origin.file, origin.line, 1, origin.category};
    // An intercept that returns does not stop the failure: the handler still runs.
    if (currentIntercept) currentIntercept(failure);
    raiseFailure(failure);
}

void failNetcdf(int status, const char *file, int line)
{
    fail({KELVANE_FAILURE_NETCDF, file, line}, stderr, "-E- %s:%d: %s\n", file, line, nc_strerror(status));
}

void failNetcdfFor(int status, const char *file, int line, const char *what)
{
    if (!what)
        fail({KELVANE_FAILURE_NETCDF, file, line}, stdout, "-E- %s %d: %s \n", file, line, nc_strerror(status));
    fail({KELVANE_FAILURE_NETCDF, file, line}, stdout, "-E- %s %d: %s for %s\n", file, line, nc_strerror(status),
         what);
}

void LineOfFile::operator()(int status) const
{
    fail({KELVANE_FAILURE_NETCDF, file_, line_}, stderr, "line %d of %s: %s\n", line_, file_, nc_strerror(status));
}

void failAllocation(const char *file, int line)
{
    fail({KELVANE_FAILURE_ALLOCATION, file, line}, stderr, "-E- %s:%d: Memory allocation error.\n", file, line);
}

void *allocateOrFail(size_t count, size_t size, size_t extra, const char *file, int line)
{
    size_t bytes = 0;
    // With a 64-bit size_t, count 2^62 and size 8 would wrap to 0 bytes; the checked arithmetic
    // reports failure instead.
    if (__builtin_mul_overflow(count, size, &bytes) || __builtin_add_overflow(bytes, extra, &bytes) ||
        bytes > static_cast<size_t>(PTRDIFF_MAX))
        failAllocation(file, line);
    // malloc(0) may return null, which would look like exhaustion, so an empty request takes one
    // byte.
    void *block = std::malloc(bytes ? bytes : 1);
    if (!block) failAllocation(file, line);
    return block;
}

} // namespace kelvane::detail

extern "C" {

kelvane_failure_handler kelvane_set_failure_handler(kelvane_failure_handler handler)
{
    // The default handler is stored as null and translated back on return, so callers can
    // reinstall whatever they receive.
    if (handler == kelvane_default_failure_handler) handler = nullptr;
    tarrow_set_failure_handler(handler);
    const kelvane_failure_handler previous = kelvane::detail::exchangeFailureHandler(handler);
    return previous ? previous : kelvane_default_failure_handler;
}

void kelvane_default_failure_handler(const kelvane_failure *failure)
{
    kelvane::detail::writeFailureMessage(*failure);
    kelvane::detail::endProcess(failure->exit_status);
}

const char *kelvane_failure_category_name(kelvane_failure_category category)
{
    switch (category) {
    case KELVANE_FAILURE_TEMPLATE: return "template";
    case KELVANE_FAILURE_NETCDF: return "netCDF";
    case KELVANE_FAILURE_CATALOGUE: return "catalogue";
    case KELVANE_FAILURE_METADATA: return "metadata";
    case KELVANE_FAILURE_ALLOCATION: return "allocation";
    case KELVANE_FAILURE_REGION_MASK: return "region mask";
    case KELVANE_FAILURE_STORAGE: return "storage";
    case KELVANE_FAILURE_ARGUMENT: return "argument";
    }
    // Reached for values outside the listed categories, which a C caller can pass.
    return "unknown";
}

} // extern "C"
