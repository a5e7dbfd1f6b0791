// The fuzz build's replacement of base/src/process_exit.cpp, the one place where the
// library ends the process: while a target body runs under kf::runCatchingExit, the end of
// the process unwinds back to it instead (kf::ProcessExit), every destructor run, and the
// fuzzer goes on in the same process with its coverage feedback.
#include "detail/process_exit.h"
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace kf {

int exitCatchDepth = 0;

} // namespace kf

namespace kelvane::detail {

void endProcess(int status)
{
    std::fflush(nullptr);
    if (kf::exitCatchDepth > 0) throw kf::ProcessExit{status};
    std::exit(status);
}

} // namespace kelvane::detail
