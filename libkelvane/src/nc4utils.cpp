// The group tree of nc4utils: loading a file's groups, dimensions, variables and attributes
// into plain records, lookups in it, reading a variable's data, and releasing it all.
#include <kelvane/nc4utils.h>

#include "detail/nc4utils_internal.h"
#include "detail/nc_lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

using kelvane::detail::checkNetcdf;
using kelvane::nc4utils::Block;
using kelvane::nc4utils::makeSelfContained;

namespace {

// The ids that `list` (one of detail/nc_lists.h) gives for group `grpid`. Memory running out
// fails as every other allocation of the records does, through the failure handler.
std::vector<int> idsOf(int (*list)(int, std::vector<int> &), int grpid)
{
    // The catch covers only std::bad_alloc; an error from checkNetcdf passes through to the
    // caller.
    std::vector<int> ids;
    try {
        checkNetcdf(list(grpid, ids));
    } catch (const std::bad_alloc &) {
        kelvane::detail::failAllocation(__FILE__, __LINE__);
    }
    return ids;
}

// Returns null with a count of 0 for a group that has no dimensions of its own. The array is one
// plain block, as the names and lengths lie inside the records.
dim_nc_t *loadDims(int grpid, int *count)
{
    const std::vector<int> ids = idsOf(kelvane::detail::dimensionIds, grpid);
    const int n = static_cast<int>(ids.size());
    *count = n;
    if (n == 0) return nullptr;
    // The Block owns the array until release, so a failing inquiry in the loop does not leak it.
    Block<dim_nc_t[]> dims(ALLOCATE(dim_nc_t, n, 0));
    for (int i = 0; i < n; ++i) checkNetcdf(nc_inq_dim(grpid, ids[i], dims[i].name, &dims[i].len));
    return dims.release();
}

// Fills one record; data is set last, so a failure before that leaves the null pointer that
// loadAtts put there.
void loadAtt(int grpid, int varid, int number, att_nc_t *att)
{
    checkNetcdf(nc_inq_attname(grpid, varid, number, att->name));
    checkNetcdf(nc_inq_att(grpid, varid, att->name, &att->type, &att->nvals));
    size_t size = 0;
    checkNetcdf(nc_inq_type(grpid, att->type, nullptr, &size));
    const bool text = att->type == NC_CHAR;
    // Text gets one element more for a NUL, while nvals keeps the stored length: 5 characters take
    // 6 bytes and nvals stays 5.
    Block<char[]> data(static_cast<char *>(ALLOCATE_BYTES(text ? att->nvals + 1 : att->nvals, size)));
    checkNetcdf(nc_get_att(grpid, varid, att->name, data.get()));
    if (text) data[att->nvals] = '\0';
    // makeSelfContained takes over the buffer: it returns the same pointer for plain values, or
    // one new block holding the values and all they point to. Either way a single free() releases
    // it.
    att->data = makeSelfContained(grpid, att->type, data.release(), att->nvals, att->nvals * size);
}

att_nc_t *loadAtts(int grpid, int varid, int *count)
{
    int n = 0;
    checkNetcdf(nc_inq_varnatts(grpid, varid, &n));
    *count = n > 0 ? n : 0;
    if (n <= 0) return nullptr;
    att_nc_t *atts = ALLOCATE(att_nc_t, n, 0);
    // Zeroed so that free_atts_nc can run over the whole array when loading stops halfway: records
    // not reached hold null data, which free() ignores.
    std::memset(atts, 0, sizeof *atts * static_cast<size_t>(n));
    try {
        for (int i = 0; i < n; ++i) loadAtt(grpid, varid, i, &atts[i]);
    } catch (...) {
        free_atts_nc(atts, n);
        throw;
    }
    return atts;
}

// What is allocated here is hung on the record at once and not released on failure; loadVars does
// that for the whole array through free_vars_nc.
void loadVar(int grpid, int varid, var_nc_t *var)
{
    var->grpid = grpid;
    var->varid = varid;
    var->data = nullptr;
    var->dims = nullptr;
    checkNetcdf(nc_inq_var(grpid, varid, var->name, &var->type, &var->ndims, var->dimids, &var->natts));
    if (var->ndims > 0) {
        // The names and lengths are copied into the variable, so that printing it or sizing a read
        // needs no lookup in the group that defines the dimension.
        var->dims = ALLOCATE(dim_nc_t, var->ndims, 0);
        for (int j = 0; j < var->ndims; ++j)
            checkNetcdf(nc_inq_dim(grpid, var->dimids[j], var->dims[j].name, &var->dims[j].len));
    }
    // If this throws, atts is still null and free_atts_nc returns at once, whatever natts says.
    var->atts = loadAtts(grpid, varid, &var->natts);
}

var_nc_t *loadVars(int grpid, int *count)
{
    const std::vector<int> ids = idsOf(kelvane::detail::variableIds, grpid);
    const int n = static_cast<int>(ids.size());
    *count = n;
    if (n == 0) return nullptr;
    var_nc_t *vars = ALLOCATE(var_nc_t, n, 0);
    // As with the attributes, the zeroes let free_vars_nc pass over variables that were not
    // reached.
    std::memset(vars, 0, sizeof *vars * static_cast<size_t>(n));
    try {
        for (int i = 0; i < n; ++i) loadVar(grpid, ids[i], &vars[i]);
    } catch (...) {
        free_vars_nc(vars, n);
        throw;
    }
    return vars;
}

// Tries the names in order and stops at the first that exists, so earlier names take precedence.
// The list ends with a null pointer. When none matches, the status of the last attempt is
// returned; not_found is the result only for a null or empty list.
int findId(int ncid, int *id, const char *names[], int (*inquire)(int, const char *, int *), int not_found)
{
    int status = not_found;
    for (const char **name = names; name && *name; ++name) {
        status = inquire(ncid, *name, id);
        if (status == NC_NOERR) return NC_NOERR;
    }
    return status;
}

} // namespace

namespace kelvane::nc4utils {

// The caller sets grpid; the other members are overwritten without being freed, so a record
// already loaded must go through free_grp_nc first. Child groups are not loaded, which lets
// printGroupTree hold one group at a time.
void loadOwnRecords(grp_nc_t *grp)
{
    const int grpid = grp->grpid;
    // Cleared before the first call that can fail, since the handler below frees whatever these
    // pointers hold.
    grp->dims = nullptr;
    grp->atts = nullptr;
    grp->vars = nullptr;
    grp->grps = nullptr;
    grp->ndims = grp->natts = grp->nvars = grp->ngrps = 0;
    try {
        checkNetcdf(nc_inq_grpname(grpid, grp->name));
        // The counts kept beside the arrays are those of the inquiries that sized them.
        grp->dims = loadDims(grpid, &grp->ndims);
        grp->atts = loadAtts(grpid, NC_GLOBAL, &grp->natts);
        grp->vars = loadVars(grpid, &grp->nvars);
    } catch (...) {
        free_grp_nc(grp);
        throw;
    }
}

std::vector<int> loadChildIds(int grpid)
{
    return idsOf(kelvane::detail::childGroupIds, grpid);
}

} // namespace kelvane::nc4utils

extern "C" {

// ---- loading ---------------------------------------------------------------------------

int load_grp_nc(grp_nc_t *grp)
{
    // Stays outside the try block because it releases its own records when it fails.
    kelvane::nc4utils::loadOwnRecords(grp);
    try {
        const std::vector<int> ids = kelvane::nc4utils::loadChildIds(grp->grpid);
        const int n = static_cast<int>(ids.size());
        grp->ngrps = n;
        if (n == 0) return 0;
        grp->grps = ALLOCATE(grp_nc_t, n, 0);
        // A child that fails has already freed and reset itself, and those after it are still
        // zero, so free_grp_nc on the parent frees nothing twice.
        std::memset(grp->grps, 0, sizeof *grp->grps * static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // The id must be in place before the recursive call, which reads it from the record.
            grp->grps[i].grpid = ids[i];
            load_grp_nc(&grp->grps[i]);
        }
    } catch (...) {
        free_grp_nc(grp);
        throw;
    }
    return 0;
}

dim_nc_t *load_grpdims(int grpid)
{
    int count = 0;
    return loadDims(grpid, &count);
}

// The count is not handed back, yet free_atts_nc needs it, so the caller has to ask netCDF for the
// number of attributes. load_vars_nc leaves its caller with the same task.
att_nc_t *load_atts_nc(int grpid, int varid)
{
    int count = 0;
    return loadAtts(grpid, varid, &count);
}

var_nc_t *load_vars_nc(int grpid)
{
    int count = 0;
    return loadVars(grpid, &count);
}

// ---- releasing -------------------------------------------------------------------------

void free_dims_nc(dim_nc_t *dims)
{
    std::free(dims);
}

void free_atts_nc(att_nc_t *atts, int natts)
{
    if (!atts) return;
    for (int i = 0; i < natts; ++i) {
        // One free() is enough even for strings and variable-length values, because their content
        // lies in the same block.
        std::free(atts[i].data);
        atts[i].data = nullptr;
    }
    std::free(atts);
}

void free_vars_nc(var_nc_t *vars, int nvars)
{
    if (!vars) return;
    for (int i = 0; i < nvars; ++i) {
        free_dims_nc(vars[i].dims);
        free_atts_nc(vars[i].atts, vars[i].natts);
        std::free(vars[i].data);
        vars[i].data = nullptr;
    }
    std::free(vars);
}

// Releases what the record holds, children first, but not the record itself, which may be on the
// stack or inside its parent's array.
void free_grp_nc(grp_nc_t *grp)
{
    if (!grp) return;
    free_dims_nc(grp->dims);
    free_vars_nc(grp->vars, grp->nvars);
    free_atts_nc(grp->atts, grp->natts);
    if (grp->grps) {
        for (int i = 0; i < grp->ngrps; ++i) free_grp_nc(&grp->grps[i]);
        std::free(grp->grps);
    }
    // Resetting pointers and counts makes a second call harmless; load_grp_nc relies on this when
    // a child's failure travels up the tree.
    grp->dims = nullptr;
    grp->vars = nullptr;
    grp->atts = nullptr;
    grp->grps = nullptr;
    grp->ndims = grp->nvars = grp->natts = grp->ngrps = 0;
}

// ---- lookups ---------------------------------------------------------------------------

int find_dimid_nc(int ncid, int *dimid, const char *names[])
{
    return findId(ncid, dimid, names, nc_inq_dimid, NC_EBADDIM);
}

int find_varid_nc(int ncid, int *varid, const char *names[])
{
    return findId(ncid, varid, names, nc_inq_varid, NC_ENOTVAR);
}

// Looks in the direct children of grp, not in grp itself or deeper, and the first child with the
// name decides. Although grp is passed by value, its arrays are shared with the caller's tree, so
// the result stays valid until that tree is freed.
var_nc_t *find_var_byname_nc(const char *varname, const char *grpname, grp_nc_t grp)
{
    for (int i = 0; i < grp.ngrps; ++i) {
        grp_nc_t &child = grp.grps[i];
        if (std::strcmp(child.name, grpname) != 0) continue;
        for (int j = 0; j < child.nvars; ++j)
            if (std::strcmp(child.vars[j].name, varname) == 0) return &child.vars[j];
        return nullptr;
    }
    return nullptr;
}

// ---- reading data ----------------------------------------------------------------------

int readall_var(var_nc_t *var)
{
    if (!var) {
        kelvane::detail::fail(KELVANE_FAILURE_ARGUMENT, stdout,
                              "-E- readall_var - Hey, you passed in a NULL pointer.\n");
    }
    // A variable without dimensions reports success and leaves data as it was.
    if (var->ndims <= 0) return 0;
    size_t size = 0;
    checkNetcdf(nc_inq_type(var->grpid, var->type, nullptr, &size));
    // The extent recorded at load time: the buffer is sized for it and the read stays
    // within it even if an unlimited dimension has grown since.
    size_t start[NC_MAX_VAR_DIMS] = {0};
    size_t extent[NC_MAX_VAR_DIMS];
    size_t count = 1;
    for (int j = 0; j < var->ndims; ++j) {
        extent[j] = var->dims[j].len;
        // Extents of 3, 4 and 5 give a count of 60. A product too large for size_t would wrap to a
        // small buffer that the read then overruns, so it is treated as an allocation failure.
        if (__builtin_mul_overflow(count, extent[j], &count)) kelvane::detail::failAllocation(__FILE__, __LINE__);
    }
    // Cleared first: netCDF may report success yet leave elements beyond a variable's
    // stored extent unset (seen for strings along an unlimited dimension grown by another
    // variable), and for pointer-holding types those elements are followed afterwards.
    Block<void> data(ALLOCATE_BYTES(count, size));
    std::memset(data.get(), 0, count * size);
    checkNetcdf(nc_get_vara(var->grpid, var->varid, start, extent, data.get()));
    // The old values go only after the new ones have been read, so a failed read keeps them. The
    // pointer is cleared because makeSelfContained can throw, and free_vars_nc would otherwise
    // free the old block again.
    std::free(var->data);
    var->data = nullptr;
    var->data = makeSelfContained(var->grpid, var->type, data.release(), count, count * size);
    return 0;
}

} // extern "C"
