// Fuzzes the group-tree loader and its dumps: load_grp_nc, print_grp_nc, the group-by-group
// printGroupTree (numbers as specified and exact), the lookups, readall_var, the block
// reader of kelvane dump -v, and the JSON document with every variable's data
// (tree_json.h) on netCDF-4 files generated from the input (see nc_generator.h).
#include "fuzz_support.h"
#include <kelvane/group_dump.h>
#include <kelvane/nc4utils.h>
#include "nc_generator.h"
#include <kelvane/tree_json.h>
#include <kelvane/variable_values.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::size_t valueCount(const var_nc_t &var)
{
    std::size_t n = 1;
    for (int d = 0; d < var.ndims; ++d) n *= var.dims[d].len;
    return n;
}

// Reads every value of the variable block by block, as kelvane dump -v does.
void readBlocks(const var_nc_t &var)
{
    if (!kelvane::isReadableType(var.type)) return;
    std::size_t seen = 0;
    kelvane::forEachValueBlock(var.grpid, var.varid, [&](const kelvane::VariableValues &block, std::size_t first) {
        if (first != seen) std::abort(); // blocks follow each other
        seen += block.count();
        if (var.type != NC_CHAR && var.type != NC_STRING)
            for (std::size_t k = 0; k < block.count(); ++k) block.isFill(k);
    });
}

// Reads and formats every variable of the group and below, and looks each one up by name.
void readGroup(grp_nc_t &grp)
{
    for (int i = 0; i < grp.nvars; ++i) {
        var_nc_t &var = grp.vars[i];
        readBlocks(var);
        readall_var(&var);
        if (var.data && var.type != NC_CHAR) std::free(format_ncval(var.data, var.type, valueCount(var)));
    }
    for (int g = 0; g < grp.ngrps; ++g) {
        grp_nc_t &child = grp.grps[g];
        for (int i = 0; i < child.nvars; ++i) find_var_byname_nc(child.vars[i].name, child.name, grp);
        readGroup(child);
    }
    find_var_byname_nc("lat", "navigation_data", grp);
}

// Names every variable of the group and below by its full path.
void addPaths(const grp_nc_t &grp, const std::string &prefix, std::vector<std::string> &paths)
{
    for (int i = 0; i < grp.nvars; ++i) paths.push_back(prefix + grp.vars[i].name);
    for (int g = 0; g < grp.ngrps; ++g) addPaths(grp.grps[g], prefix + grp.grps[g].name + "/", paths);
}

// The JSON document with the data of every variable, stored or physical. Physical data is
// refused, as documented, for a variable whose scale_factor or add_offset is not one number
// (std::invalid_argument, physical_values.h).
void writeJson(int ncid, const grp_nc_t &root, bool physical)
{
    kelvane::TreeJsonOptions options;
    addPaths(root, "/", options.dataVariables);
    options.physical = physical;
    std::ostringstream out;
    try {
        kelvane::writeTreeJson(out, ncid, options);
    } catch (const std::invalid_argument &) {
        if (!physical) throw;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string path = kf::makeNcFile("tree", input, kf::NcFlavor::Tree);
    if (path.empty()) return 0;
    int ncid = -1;
    grp_nc_t root{};
    bool loaded = false;
    kf::runInput(
        [&] {
            if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return;
            root.grpid = ncid;
            load_grp_nc(&root);
            loaded = true;
            print_grp_nc(root);
            kelvane::printGroupTree(ncid);
            kelvane::printGroupTree(ncid, kelvane::DumpNumbers::Exact);
            readGroup(root);
            print_grp_nc(root);
            writeJson(ncid, root, false);
            writeJson(ncid, root, true);
        },
        [&] {
            // Every file here is one netCDF wrote itself: the loader must not end the process
            // on it. (A load that ended half way would also leave records free_grp_nc cannot
            // tell from full ones.)
            if (ncid >= 0 && !loaded) {
                std::fprintf(stderr, "==fuzz== load_grp_nc ended the process on a valid file\n");
                std::abort();
            }
            free_grp_nc(&root);
            if (ncid >= 0) nc_close(ncid);
        });
    return 0;
}
