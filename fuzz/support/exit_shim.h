/* Forced in front of every library source of the fuzz build (-include). The C library
 * declares exit() noexcept, so an exception thrown out of it would skip the destructors of
 * the caller's live objects; this header routes the library's exit() and std::exit() calls
 * to kelvane_fuzz_exit(), declared without that promise, so that they unwind cleanly. */
#ifndef KELVANE_FUZZ_EXIT_SHIM_H
#define KELVANE_FUZZ_EXIT_SHIM_H

#ifdef __cplusplus
#include <cstdlib>
#include <stdlib.h>

extern "C" [[noreturn]] void kelvane_fuzz_exit(int status);
namespace std {
using ::kelvane_fuzz_exit;
}
#define exit kelvane_fuzz_exit
#endif

#endif /* KELVANE_FUZZ_EXIT_SHIM_H */
