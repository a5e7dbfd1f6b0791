// kelvane stamp FILE.nc [--history TEXT | --append-history] [--doi DOI] [--processing-version V]
#include "commands.h"

#include "../support/exit_status.h"
#include "../support/files.h"
#include "../support/output.h"

#include "global_attrs.h"
#include "nc4utils.h"

#include <ncFile.h>
#include <netcdf.h>

#include <cstdio>
#include <memory>

namespace kelvane::cli {
namespace {

struct StampOptions {
    std::string path;
    std::string history;
    bool appendHistory = false;
    std::string doi;
    std::string processingVersion;
};

// Prints the file's global attributes the way the dump shows them.
void printGlobalAttributes(int ncid)
{
    int natts = 0;
    if (nc_inq_varnatts(ncid, NC_GLOBAL, &natts) != NC_NOERR || natts <= 0)
        return;
    att_nc_t *atts = load_atts_nc(ncid, NC_GLOBAL);
    print_atts_nc(atts, natts, "");
    free_atts_nc(atts, natts);
}

int runStamp(const StampOptions &opts, int argc, char **argv)
{
    {
        ResultOutput results;   // the metadata messages of the library go to standard error
        netCDF::NcFile file(opts.path, netCDF::NcFile::write);
        std::string history = opts.history;
        if (opts.appendHistory)
            history = get_history(&file) + call_sequence(argc, argv);
        set_global_attrs(&file, history, opts.doi, opts.processingVersion);
        file.close();
    }
    int ncid = -1;
    if (openReadOnly(opts.path, ncid) != NC_NOERR)
        return kExitFailure;
    std::printf("stamped %s; its global attributes now:\n", opts.path.c_str());
    std::fflush(stdout);
    printGlobalAttributes(ncid);
    nc_close(ncid);
    return kExitSuccess;
}

} // namespace

Command addStampCommand(CLI::App &app)
{
    auto opts = std::make_shared<StampOptions>();
    CLI::App *sub = app.add_subcommand(
        "stamp", "Write the common global metadata ($QRDATAROOT/common/global_metadata.json, "
                 "processing version, DOI, history, date_created) on a file");
    sub->add_option("FILE", opts->path, "netCDF file to change")
        ->required();
    CLI::Option *history = sub->add_option("--history", opts->history, "history text");
    sub->add_flag("--append-history", opts->appendHistory,
                  "history: the file's history, then this command line with a UTC time stamp")
        ->excludes(history);
    sub->add_option("--doi", opts->doi, "product DOI");
    sub->add_option("--processing-version", opts->processingVersion, "processing version");
    return {sub, [opts](int argc, char **argv) { return runStamp(*opts, argc, argv); },
            [opts] { return opts->path; },
            [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
