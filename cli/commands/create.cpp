// kelvane create --template T.cdl [--dim NAME=LEN ...] OUT.nc
#include "commands.h"

#include "../support/dimensions.h"
#include "../support/exit_status.h"
#include "../support/files.h"
#include "../support/output.h"

#include "cdl_utils.h"

#include <netcdf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kelvane::cli {
namespace {

struct CreateOptions {
    std::string templatePath;
    std::vector<DimensionSize> dims;
    std::string output;
};

// Every --dim text as a dimension size, in order; a text that is not NAME=LEN is refused.
void readDimensions(const std::vector<std::string> &texts, std::vector<DimensionSize> &dims)
{
    dims.assign(texts.size(), DimensionSize());
    std::string why;
    for (size_t i = 0; i < texts.size(); ++i)
        if (!parseDimension(texts[i], dims[i], why))
            throw CLI::ValidationError("--dim", why);
}

// Each --dim names a different dimension.
void requireDistinctDimensions(const std::vector<DimensionSize> &dims)
{
    for (auto it = dims.begin(); it != dims.end(); ++it)
        if (std::any_of(dims.begin(), it, [&](const DimensionSize &d) { return d.name == it->name; }))
            throw CLI::ValidationError("--dim", "dimension " + it->name + " is given twice");
}

// The template must be readable, unless it starts with $NAME/, which the library expands
// from the environment (and reports itself when NAME is not set).
std::vector<std::string> templateInputs(const CreateOptions &opts)
{
    if (opts.templatePath.compare(0, 1, "$") == 0)
        return {};
    return {opts.templatePath};
}

int runCreate(const CreateOptions &opts)
{
    if (!isCreatable(opts.output))
        return kExitFailure;
    ResultOutput account(LibraryText::toStandardOutput);   // the running account, unless --quiet
    ncdfFile file;
    if (opts.dims.empty()) {
        file.cdlCreate(opts.output.c_str(), opts.templatePath.c_str(), 0);
    } else {
        std::vector<const char *> names;
        std::vector<size_t> lengths;
        for (const DimensionSize &dim : opts.dims) {
            names.push_back(dim.name.c_str());
            lengths.push_back(dim.length);
        }
        file.cdlCreateDim(opts.output.c_str(), opts.templatePath.c_str(), names.data(),
                          lengths.data(), names.size(), 0);
    }
    const int status = file.close();
    if (status != NC_NOERR) {
        std::fprintf(stderr, "kelvane: could not finish %s: %s\n", opts.output.c_str(), nc_strerror(status));
        // netCDF leaves a file whose close failed open, and HDF5's own shutdown at exit then
        // crashes on it: leave without the exit handlers, with the library-failure status.
        std::fflush(nullptr);
        std::_Exit(kExitFailure);
    }
    std::fprintf(account.stream(), "created %s\n", opts.output.c_str());
    return kExitSuccess;
}

} // namespace

Command addCreateCommand(CLI::App &app)
{
    auto opts = std::make_shared<CreateOptions>();
    CLI::App *sub = app.add_subcommand(
        "create", "Create a netCDF-4 file from a CDL template (with --dim: dimension sizes given "
                  "here, and the template's global attributes written)");
    sub->add_option("--template,-t", opts->templatePath, "CDL template")
        ->required();
    sub->add_option_function<std::vector<std::string>>(
           "--dim,-d", [opts](const std::vector<std::string> &texts) { readDimensions(texts, opts->dims); },
           "root dimension NAME=LEN (0: unlimited); repeat for each dimension, in order; replaces "
           "the template's dimensions")
        ->type_name("TEXT:NAME=LEN")
        ->allow_extra_args(false);
    sub->add_option("OUT", opts->output, "netCDF file to create (replaced if it exists)")
        ->required();
    sub->callback([opts] { requireDistinctDimensions(opts->dims); });
    return {sub, [opts](int, char **) { return runCreate(*opts); }, [opts] { return opts->output; },
            [opts] { return templateInputs(*opts); }};
}

} // namespace kelvane::cli
