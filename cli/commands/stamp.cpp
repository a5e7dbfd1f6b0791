// kelvane stamp FILE.nc [--history TEXT | --append-history] [--doi DOI] [--processing-version V]
#include "commands.h"

#include "../support/attribute_order.h"
#include "../support/exit_status.h"
#include "../support/files.h"
#include "../support/output.h"
#include "../support/replace_options.h"
#include "../support/replacement.h"

#include <kelvane/global_attrs.h>
#include <kelvane/group_dump.h>
#include <kelvane/nc4utils.h>

#include <ncFile.h>
#include <netcdf.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvane::cli {
namespace {

// Times a stamp starts again from a file that changed under it before giving up.
constexpr int kStampAttempts = 5;
// Room kept for the attributes beyond the copy's size, so that a full disk shows before
// anything is written.
constexpr off_t kAttributeRoom = 256 * 1024;

struct StampOptions {
    std::string path;
    std::string history;
    bool appendHistory = false;
    std::string doi;
    std::string processingVersion;
    ReplaceOptions replace;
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

    // Puts the attributes in the order of `names`; those it does not name keep their order
    // after the others.
    void orderAs(const std::vector<std::string> &names)
    {
        std::unordered_map<std::string_view, size_t> rank;
        for (size_t i = 0; i < names.size(); ++i) rank.emplace(names[i], i);
        std::vector<std::pair<size_t, att_nc_t>> ranked;
        ranked.reserve(static_cast<size_t>(natts_));
        for (int i = 0; i < natts_; ++i) {
            const auto found = rank.find(atts_[i].name);
            ranked.emplace_back(found == rank.end() ? rank.size() : found->second, atts_[i]);
        }
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (int i = 0; i < natts_; ++i) atts_[i] = ranked[static_cast<size_t>(i)].second;
    }

    void print() const
    {
        if (atts_ != nullptr) printAttributes(atts_, natts_, "", DumpNumbers::Exact);
    }

private:
    att_nc_t *atts_ = nullptr;
    int natts_ = 0;
};

// The file to stamp, opened once: copied from, and compared with what its name leads to
// when the copy replaces it.
class Original {
public:
    explicit Original(const std::string &path)
    {
        fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat info;
        if (fd_ < 0 || fstat(fd_, &info) != 0) throw std::runtime_error(std::strerror(errno));
        if (!S_ISREG(info.st_mode))
            throw std::runtime_error(std::string("not a regular file (") + fileKind(info.st_mode) + ")");
        // A netCDF-4 writer holds the file locked (HDF5's file lock): its data would be lost.
        if (flock(fd_, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            throw std::runtime_error(nc_strerror(NC_EHDFERR));
        identity_ = identityOf(info);
    }
    ~Original() { close(fd_); }
    Original(const Original &) = delete;
    Original &operator=(const Original &) = delete;

    const FileIdentity &identity() const { return identity_; }

    // Copies the whole file to the descriptor `to`.
    void copyTo(int to) const
    {
        off_t offset = 0;
        while (offset < identity_.size) {
            const ssize_t n = sendfile(to, fd_, &offset, static_cast<size_t>(identity_.size - offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                throw std::runtime_error("cannot copy it: " + std::string(std::strerror(n < 0 ? errno : EIO)));
        }
    }

private:
    int fd_ = -1;
    FileIdentity identity_;
};

// The copy, open for writing through netCDF-C++4; closed by close(), whose status is kept
// rather than thrown (a file whose close failed stays open inside netCDF).
class StampedCopy : public netCDF::NcFile {
public:
    explicit StampedCopy(const std::string &path) : netCDF::NcFile(path, netCDF::NcFile::write) {}
    int closeFile()
    {
        nullObject = true;
        return nc_close(myId);
    }
};

// Stamps the copy of the file at `copy`, and gives its global attributes in the order the
// closed file holds them (a rewritten attribute may move), without opening it again.
std::unique_ptr<GlobalAttributes> stampCopy(const std::string &copy, const StampOptions &opts, int argc,
                                            char **argv, Replacement &replacement)
{
    ResultOutput results; // the metadata messages of the library go to standard error
    StampedCopy file(copy);
    std::string history = opts.history;
    if (opts.appendHistory) history = get_history(&file) + call_sequence(argc, argv);
    set_global_attrs(&file, history, opts.doi, opts.processingVersion);
    // Written out first, so that the file holds its attributes in their final order: by
    // nc_enddef for a file in define mode, as set_global_attrs leaves it.
    int status = nc_enddef(file.getId());
    if (status == NC_ENOTINDEFINE) status = nc_sync(file.getId());
    std::unique_ptr<GlobalAttributes> stamped;
    if (status == NC_NOERR) {
        stamped = std::make_unique<GlobalAttributes>(file.getId());
        stamped->orderAs(storedGlobalAttributeOrder(file.getId()));
    }
    const int closed = file.closeFile();
    if (status == NC_NOERR) status = closed;
    if (status != NC_NOERR) abandonAfterFailedClose(replacement, opts.path, nc_strerror(status));
    return stamped;
}

// Under the lock on the file: copies it beside itself, stamps the copy and renames the copy
// over it, starting again when another program changed the file meanwhile. The file is
// changed exactly when the exit status is 0.
int runStamp(const StampOptions &opts, int argc, char **argv)
{
    std::string target, why;
    if (!replaceableTarget(opts.path, true, target, why)) throw std::runtime_error(why);
    const TargetLock lock(target, opts.replace.lockTimeout);
    for (int attempt = 1;; ++attempt) {
        const Original original(target);
        Replacement replacement(target, opts.replace.force);
        replacement.reserve(original.identity().size + kAttributeRoom);
        original.copyTo(replacement.descriptor());
        const std::unique_ptr<GlobalAttributes> stamped =
            stampCopy(replacement.openPath(), opts, argc, argv, replacement);
        try {
            replacement.commit(&original.identity());
        } catch (const TargetChanged &) {
            if (attempt < kStampAttempts) continue;
            throw;
        }
        std::printf("stamped %s; its global attributes now:\n", opts.path.c_str());
        std::fflush(stdout);
        stamped->print();
        return kExitSuccess;
    }
}

} // namespace

Command addStampCommand(CLI::App &app)
{
    auto opts = std::make_shared<StampOptions>();
    CLI::App *sub = app.add_subcommand("stamp",
                                       "Write the common global metadata ($QRDATAROOT/common/global_metadata.json, "
                                       "processing version, DOI, history, date_created) on a file");
    const auto defineOptions = [sub, opts] {
        sub->add_option("FILE", opts->path,
                        "netCDF file to change: a stamped copy replaces it only once complete, so "
                        "its directory must be writable. A symbolic link is followed and the file "
                        "it leads to replaced; anything but a regular file is refused. Runs on one "
                        "file take turns; a file that another program changes meanwhile is stamped "
                        "again from its new content")
            ->required();
        CLI::Option *history = sub->add_option("--history", opts->history, "history text")->type_name("TEXT");
        sub->add_flag("--append-history", opts->appendHistory,
                      "history: the file's history, then this command line with a UTC time stamp")
            ->excludes(history);
        sub->add_option("--doi", opts->doi, "product DOI")->type_name("DOI");
        sub->add_option("--processing-version", opts->processingVersion, "processing version")->type_name("V");
        addReplaceOptions(sub, opts->replace, true);
    };
    return {sub, defineOptions, [opts](int argc, char **argv) { return runStamp(*opts, argc, argv); },
            [opts] { return opts->path; }, [opts] { return std::vector<std::string>{opts->path}; }};
}

} // namespace kelvane::cli
