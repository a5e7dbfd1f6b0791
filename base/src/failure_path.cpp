// The failure path: every failure that ends the process goes through the handler here.
#include "detail/process_exit.h"

#include <cstdio>

namespace kelvane::detail {
namespace {

kelvane_failure_handler installed = nullptr; // nullptr: the default

} // namespace

void writeFailureMessage(const kelvane_failure &failure)
{
    std::fflush(stdout);
    std::fputs(failure.message, failure.stream);
}

void raiseFailure(const kelvane_failure &failure)
{
    if (installed)
        installed(&failure);
    else
        writeFailureMessage(failure);
    endProcess(failure.exit_status);
}

kelvane_failure_handler exchangeFailureHandler(kelvane_failure_handler handler)
{
    const kelvane_failure_handler previous = installed;
    installed = handler;
    return previous;
}

} // namespace kelvane::detail
