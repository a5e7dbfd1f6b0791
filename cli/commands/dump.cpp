// kelvane dump FILE.nc
#include "commands.h"

#include "../support/exit_status.h"
#include "../support/files.h"

#include "nc4utils.h"

#include <netcdf.h>

#include <cstring>
#include <memory>

namespace kelvane::cli {
namespace {

int runDump(const std::string &path)
{
    int ncid = -1;
    if (openReadOnly(path, ncid) != NC_NOERR)
        return kExitFailure;
    grp_nc_t root;
    std::memset(&root, 0, sizeof root);
    root.grpid = ncid;
    load_grp_nc(&root);
    print_grp_nc(root);
    free_grp_nc(&root);
    nc_close(ncid);
    return kExitSuccess;
}

} // namespace

Command addDumpCommand(CLI::App &app)
{
    auto path = std::make_shared<std::string>();
    CLI::App *sub = app.add_subcommand("dump", "Print a file's group tree with dimensions, "
                                               "variables and attributes");
    sub->add_option("FILE", *path, "netCDF file")->required()->check(CLI::ExistingFile);
    return {sub, [path](int, char **) { return runDump(*path); }, [path] { return *path; }};
}

} // namespace kelvane::cli
