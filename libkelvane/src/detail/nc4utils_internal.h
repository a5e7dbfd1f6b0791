// What the sources of the nc4utils module share: checked netCDF calls and allocations, the
// copying of pointer-holding values into blocks of their own, and the pieces of loading and
// printing a group that the group-by-group dump (group_dump) reuses.
#pragma once

#include "failure.h"
#include "nc_check.h"
#include <kelvane/nc4utils.h>

#include <netcdf.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#define ALLOCATE(type, count, extra) \
    static_cast<type *>(::kelvane::detail::allocateOrFail((count), sizeof(type), (extra), __FILE__, __LINE__))
#define ALLOCATE_BYTES(count, size) ::kelvane::detail::allocateOrFail((count), (size), 0, __FILE__, __LINE__)

namespace kelvane::nc4utils {

// A block from malloc, released with free() when its owner goes out of scope: the loaders
// hold what they allocate this way until it is handed on, so that a failure handler that
// throws (failure_handler.h) leaves nothing behind.
struct FreeBlock {
    void operator()(void *block) const { std::free(block); }
};
template <typename T>
using Block = std::unique_ptr<T, FreeBlock>;

// Returns `values` (count values of `type`, fixed part `bytes` long, from malloc) in a form
// that owns everything it points to, so that one free() releases it all, even after the
// file is closed. Fixed-size atomic values come back unchanged; strings and user-defined
// types holding pointers are copied into one new block and netCDF's memory behind the
// originals released. Failures end the process (located netCDF or allocation message).
void *makeSelfContained(int ncid, nc_type type, void *values, size_t count, size_t bytes);

// Loads what the group whose id is in grp->grpid holds itself (name, dimensions, group
// attributes, variables), as load_grp_nc does, and leaves it without children (ngrps 0,
// grps NULL); free_grp_nc releases it. Failures end the process; when the failure handler
// throws, what was loaded is released first and `grp` is left empty.
void loadOwnRecords(grp_nc_t *grp);

// The ids of group `grpid`'s children, in netCDF's order. netCDF failures end the process.
std::vector<int> loadChildIds(int grpid);

// The listing of a group before its children (the opening line, dimensions, variables and
// group attributes), and its closing line with the flush that ends it: print_grp_nc is the
// one, the children's listings, then the other. With `exact`, attribute values are printed
// in full (printGroupTree's DumpNumbers::Exact), else as format_ncval writes them.
void printGroupOpening(const grp_nc_t &grp, bool exact);
void printGroupClosing(const char *name);

// The lines of print_vars_nc and print_atts_nc, with attribute values printed as
// printGroupOpening's `exact` says.
void printVariables(const var_nc_t *vars, int nvars, bool exact);
void printAttributes(const att_nc_t *atts, int natts, const char *owner, bool exact);

} // namespace kelvane::nc4utils
