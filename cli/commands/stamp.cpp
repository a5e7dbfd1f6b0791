// kelvane stamp FILE.nc [--history TEXT | --append-history] [--doi DOI] [--processing-version V]
#include "commands.h"

#include "../support/exit_status.h"
#include "../support/files.h"
#include "../support/output.h"
#include "../support/replacement.h"

#include "global_attrs.h"
#include "nc4utils.h"

#include <ncFile.h>
#include <netcdf.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace kelvane::cli {
namespace {

struct StampOptions {
    std::string path;
    std::string history;
    bool appendHistory = false;
    std::string doi;
    std::string processingVersion;
};

// The global attributes of a file, loaded to be printed the way the dump shows them.
class GlobalAttributes {
public:
    explicit GlobalAttributes(int ncid)
    {
        if (nc_inq_varnatts(ncid, NC_GLOBAL, &natts_) != NC_NOERR || natts_ <= 0)
            natts_ = 0;
        else
            atts_ = load_atts_nc(ncid, NC_GLOBAL);
    }
    ~GlobalAttributes()
    {
        if (atts_ != nullptr) free_atts_nc(atts_, natts_);
    }
    GlobalAttributes(const GlobalAttributes &) = delete;
    GlobalAttributes &operator=(const GlobalAttributes &) = delete;

    void print() const
    {
        if (atts_ != nullptr) print_atts_nc(atts_, natts_, "");
    }

private:
    att_nc_t *atts_ = nullptr;
    int natts_ = 0;
};

// Holds a file open read-only, which keeps other writers out of it (HDF5's file lock)
// while its replacement is made; a file another process writes cannot be opened.
class HeldOpen {
public:
    explicit HeldOpen(const std::string &path)
    {
        const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid_);
        if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
    }
    ~HeldOpen() { nc_close(ncid_); }
    HeldOpen(const HeldOpen &) = delete;
    HeldOpen &operator=(const HeldOpen &) = delete;

private:
    int ncid_ = -1;
};

// Stamps a copy of the file beside it, reads its attributes back from the copy, and renames
// the copy over the file. The file is changed exactly when the exit status is 0.
int runStamp(const StampOptions &opts, int argc, char **argv)
{
    std::string target, why;
    if (!replaceableTarget(opts.path, true, target, why)) throw std::runtime_error(why);
    const HeldOpen original(target);
    Replacement replacement(target);
    std::filesystem::copy_file(target, replacement.path(), std::filesystem::copy_options::overwrite_existing);
    {
        ResultOutput results; // the metadata messages of the library go to standard error
        netCDF::NcFile file(replacement.path(), netCDF::NcFile::write);
        std::string history = opts.history;
        if (opts.appendHistory) history = get_history(&file) + call_sequence(argc, argv);
        set_global_attrs(&file, history, opts.doi, opts.processingVersion);
        file.close();
    }
    int ncid = -1;
    if (openReadOnly(replacement.path(), ncid) != NC_NOERR) return kExitFailure;
    const GlobalAttributes stamped(ncid);
    nc_close(ncid);
    replacement.commit();
    std::printf("stamped %s; its global attributes now:\n", opts.path.c_str());
    std::fflush(stdout);
    stamped.print();
    return kExitSuccess;
}

} // namespace

Command addStampCommand(CLI::App &app)
{
    auto opts = std::make_shared<StampOptions>();
    CLI::App *sub = app.add_subcommand("stamp",
                                       "Write the common global metadata ($QRDATAROOT/common/global_metadata.json, "
                                       "processing version, DOI, history, date_created) on a file");
    sub->add_option("FILE", opts->path,
                    "netCDF file to change: a stamped copy replaces it only once complete, so "
                    "its directory must be writable. A symbolic link is followed and the file "
                    "it leads to replaced; anything but a regular file is refused")
        ->required();
    CLI::Option *history = sub->add_option("--history", opts->history, "history text");
    sub->add_flag("--append-history", opts->appendHistory,
                  "history: the file's history, then this command line with a UTC time stamp")
        ->excludes(history);
    sub->add_option("--doi", opts->doi, "product DOI");
    sub->add_option("--processing-version", opts->processingVersion, "processing version");
    return {sub, [opts](int argc, char **argv) { return runStamp(*opts, argc, argv); },
            [opts] { return opts->path; }, [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
