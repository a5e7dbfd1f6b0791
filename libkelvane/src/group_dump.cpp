// group_dump: the text dump of a group tree, one group in memory at a time.
#include <kelvane/group_dump.h>

#include <kelvane/nc4utils.h>

#include "detail/nc4utils_internal.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace kelvane {
namespace {

// HDF5, under netCDF-4, keeps the blocks it frees on free lists of its own (up to some tens
// of megabytes by default), where netCDF's reads of the next group's attributes, which it
// keeps until the file is closed, cannot reuse them. Handing them back to the C library
// after each group keeps the dump's peak below ncdump's. HDF5 is netCDF's dependency, not
// ours, so its collector is looked up at run time; without it nothing is done.
void releaseHdf5FreeLists()
{
    using Collector = int (*)();
    static const Collector collect = reinterpret_cast<Collector>(dlsym(RTLD_DEFAULT, "H5garbage_collect"));
    if (collect) collect();
}

} // namespace

void printGroupTree(int grpid)
{
    printGroupTree(grpid, DumpNumbers::Specified);
}

void printGroupTree(int grpid, DumpNumbers numbers)
{
    grp_nc_t group;
    std::memset(&group, 0, sizeof group);
    group.grpid = grpid;
    nc4utils::loadOwnRecords(&group);
    nc4utils::printGroupOpening(group, numbers == DumpNumbers::Exact);
    char name[sizeof group.name];
    std::memcpy(name, group.name, sizeof name);
    free_grp_nc(&group);
    releaseHdf5FreeLists();

    for (const int child : nc4utils::loadChildIds(grpid)) printGroupTree(child, numbers);
    nc4utils::printGroupClosing(name);
}

void printAttributes(const att_nc_t *atts, int natts, const char *owner, DumpNumbers numbers)
{
    nc4utils::printAttributes(atts, natts, owner, numbers == DumpNumbers::Exact);
}

} // namespace kelvane
