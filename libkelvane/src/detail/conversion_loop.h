/* conversion_loop: how the loops that convert every element of a read or write are built
 * (private to the library). */
#ifndef KELVANE_DETAIL_CONVERSION_LOOP_H
#define KELVANE_DETAIL_CONVERSION_LOOP_H

// The conversion loops run once per element of every read and write, so they are built to
// vectorise (no branches, no early exits) and, on x86-64 with GCC, cloned for wider vector
// units and picked at load time; x86-64-v2 brings SSE4.1, whose roundpd packing needs for
// nearbyint (the baseline clone calls the C library for it). Every clone rounds exactly as
// the code is written: no multiply-add is fused, so all give the same results; assuming
// that floating-point operations do not trap only lets the compiler select instead of
// branch.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KELVANE_CONVERSION_LOOP                                                                    \
    __attribute__((target_clones("default", "arch=x86-64-v2", "arch=x86-64-v3", "arch=x86-64-v4"), \
                   optimize("tree-vectorize", "no-trapping-math", "fp-contract=off")))
#else
#define KELVANE_CONVERSION_LOOP
#endif

#endif /* KELVANE_DETAIL_CONVERSION_LOOP_H */
