// What netCDF hands out in two calls, the first for the number of items and the second to
// fill an array of that size: the ids of a group's children, variables, dimensions and
// unlimited dimensions, those of a variable's dimensions, and a group's full name. Each function below makes both calls and
// returns netCDF's status: NC_NOERR once `out` holds the answer (empty when there is
// nothing), else the status of the call that failed, with `out` left empty.
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kelvane::detail {

// Calls `inquire(&count, nullptr)` for the count, then `inquire(&count, items)` into `out`
// sized to it. A std::string gets the text without its terminating NUL, which netCDF writes
// at out[count], the place of the string's own terminator.
template <typename Count, typename Container, typename Inquire>
int countThenFill(Container &out, Inquire inquire)
{
    out.clear();
    Count count = 0;
    int status = inquire(&count, nullptr);
    if (status != NC_NOERR || !(count > 0)) return status;
    out.resize(static_cast<std::size_t>(count));
    status = inquire(&count, &out[0]);
    if (status != NC_NOERR) out.clear();
    return status;
}

// The ids of group `grpid`'s child groups, in netCDF's order (nc_inq_grps).
inline int childGroupIds(int grpid, std::vector<int> &out)
{
    return countThenFill<int>(out, [grpid](int *count, int *ids) { return nc_inq_grps(grpid, count, ids); });
}

// The ids of the variables of group `grpid` (nc_inq_varids).
inline int variableIds(int grpid, std::vector<int> &out)
{
    return countThenFill<int>(out, [grpid](int *count, int *ids) { return nc_inq_varids(grpid, count, ids); });
}

// The ids of the dimensions defined in group `grpid` itself, not in its parents
// (nc_inq_dimids).
inline int dimensionIds(int grpid, std::vector<int> &out)
{
    return countThenFill<int>(out, [grpid](int *count, int *ids) { return nc_inq_dimids(grpid, count, ids, 0); });
}

// The ids of the unlimited dimensions defined in group `grpid` itself (nc_inq_unlimdims).
inline int unlimitedDimensionIds(int grpid, std::vector<int> &out)
{
    return countThenFill<int>(out, [grpid](int *count, int *ids) { return nc_inq_unlimdims(grpid, count, ids); });
}

// The ids of the dimensions of variable `varid` of group `grpid`, in the variable's order
// (nc_inq_varndims, then nc_inq_vardimid).
inline int variableDimensionIds(int grpid, int varid, std::vector<int> &out)
{
    return countThenFill<int>(out, [grpid, varid](int *count, int *ids) {
        return ids ? nc_inq_vardimid(grpid, varid, ids) : nc_inq_varndims(grpid, varid, count);
    });
}

// The full name of group `grpid`: "/" for the root group, else "/a/b" (nc_inq_grpname_full).
inline int fullGroupName(int grpid, std::string &out)
{
    return countThenFill<std::size_t>(
        out, [grpid](std::size_t *length, char *name) { return nc_inq_grpname_full(grpid, length, name); });
}

} // namespace kelvane::detail
