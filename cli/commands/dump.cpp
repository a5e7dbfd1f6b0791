// kelvane dump FILE.nc [-v VAR[,VAR...] [--physical]] [--json]
#include "commands.h"

#include "dump_data.h"

#include "../support/exit_status.h"
#include "../support/files.h"

#include <kelvane/group_dump.h>
#include <kelvane/tree_json.h>
#include <kelvane/variable_values.h>

#include <netcdf.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

namespace kelvane::cli {
namespace {

struct DumpOptions {
    std::string path;
    std::vector<std::string> variables;
    bool physical = false;
    bool json = false;
};

// Resolves the names of -v before printing, so an unknown name ends in the failure status with
// nothing on standard output.
int dumpOpenFile(const DumpOptions &opts, int ncid)
{
    // Without -v there is nothing to choose, and walking every variable up front would make
    // netCDF read the metadata of the whole file before the first group is printed.
    std::vector<std::string> unmatched;
    const std::vector<VariableRef> chosen =
        opts.variables.empty() ? std::vector<VariableRef>{} : selectVariables(ncid, opts.variables, &unmatched);
    // One unmatched name refuses the whole request, even when others were found; only the first in
    // the list is reported.
    if (!unmatched.empty()) {
        std::fprintf(stderr, "kelvane: %s: no variable named %s\n", opts.path.c_str(), unmatched.front().c_str());
        return kExitFailure;
    }
    if (opts.json) {
        TreeJsonOptions json;
        // The JSON writer takes the names as given, not the refs in chosen: on this path the
        // selection above serves only to refuse unknown names.
        json.dataVariables = opts.variables;
        json.physical = opts.physical;
        std::cout.flush();
        writeTreeJson(std::cout, ncid, json);
        std::cout.flush();
        return kExitSuccess;
    }
    printGroupTree(ncid, DumpNumbers::Exact);
    // Without -v chosen is empty, and skipping the call keeps a plain listing free of the "data:"
    // heading, which printData writes even for an empty list.
    if (!chosen.empty()) printData(stdout, chosen, opts.physical);
    return kExitSuccess;
}

int runDump(const DumpOptions &opts)
{
    int ncid = -1;
    if (openReadOnly(opts.path, ncid) != NC_NOERR) return kExitFailure;
    // ncid is closed on both ways out: the status is held until after nc_close, and an exception
    // from the listing goes on to the caller once the file is closed.
    try {
        const int status = dumpOpenFile(opts, ncid);
        nc_close(ncid);
        return status;
    } catch (...) {
        nc_close(ncid);
        throw;
    }
}

} // namespace

Command addDumpCommand(CLI::App &app)
{
    // Shared with the lambdas below, because CLI11 writes into these fields during the parse,
    // after this function has returned, and runDump reads them later still.
    auto opts = std::make_shared<DumpOptions>();
    CLI::App *sub = app.add_subcommand("dump", "Print a file's group tree with dimensions, "
                                               "variables and attributes, as text or JSON, "
                                               "optionally with the values of variables");
    const auto defineOptions = [sub, opts] {
        sub->footer("Attribute values are printed in full: floats and doubles in the shortest text that reads\n"
                    "back as the same value, int64 and uint64 exactly (suffixes LL and ULL), strings and text\n"
                    "quoted and escaped as ncdump writes them. So are the values of -v: floats and doubles\n"
                    "with the fewest digits that read back as the stored value, in ncdump's notation (100000,\n"
                    "0.0001, 1e+30, NaNf), where ncdump keeps 7 or 15 digits (0.12345679, not 0.1234568).");
        sub->add_option("FILE", opts->path, "netCDF file")->required();
        // Each -v takes one argument, split at commas: in "-v a,b FILE.nc" the variables are a and
        // b, and FILE.nc is left for the positional FILE.
        CLI::Option *variables =
            sub->add_option("--variables,-v", opts->variables,
                            "print the values of these variables after the listing, as ncdump -v "
                            "does (fill values as _); a name with / is a full path, a bare name "
                            "chooses that variable in every group")
                ->type_name("VAR[,VAR...]")
                ->delimiter(',')
                ->allow_extra_args(false);
        sub->add_flag("--physical", opts->physical, "physical values as netCDF4-python reads them (masked ones as _)")
            ->needs(variables);
        sub->add_flag("--json", opts->json,
                      "write the group tree (and the values of -v) as one JSON document; its schema "
                      "is share/kelvane/tree_json.schema.json");
    };
    // The one path is both the subject of error messages and the only input, so it is checked
    // before runDump opens it.
    return {sub, defineOptions, [opts](int, char **) { return runDump(*opts); }, [opts] { return opts->path; },
            [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
