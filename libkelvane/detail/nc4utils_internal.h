// What the sources of the nc4utils module share: checked netCDF calls and allocations, and
// the copying of pointer-holding values into blocks of their own.
#pragma once

#include "failure.h"

#include <netcdf.h>

#include <cstddef>

#define NC_TRY(call) ::kelvane::detail::checkNetcdf((call), __FILE__, __LINE__)
#define ALLOCATE(type, count, extra) \
    static_cast<type *>(::kelvane::detail::allocateOrFail((count), sizeof(type), (extra), __FILE__, __LINE__))
#define ALLOCATE_BYTES(count, size) ::kelvane::detail::allocateOrFail((count), (size), 0, __FILE__, __LINE__)

namespace kelvane::nc4utils {

// Returns `values` (count values of `type`, fixed part `bytes` long, from malloc) in a form
// that owns everything it points to, so that one free() releases it all, even after the
// file is closed. Fixed-size atomic values come back unchanged; strings and user-defined
// types holding pointers are copied into one new block and netCDF's memory behind the
// originals released. Failures end the process (located netCDF or allocation message).
void *makeSelfContained(int ncid, nc_type type, void *values, size_t count, size_t bytes);

} // namespace kelvane::nc4utils
