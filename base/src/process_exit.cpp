// The one place where the library ends the process.
#include "detail/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace kelvane::detail {

void endProcess(int status)
{
    std::fflush(nullptr);
    std::exit(status);
}

} // namespace kelvane::detail
