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
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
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

// The global attributes of a file being stamped, to be listed as the dump shows them.
class GlobalAttributes {
public:
    // Those of the open file `ncid` before it is stamped.
    explicit GlobalAttributes(int ncid) : records_(loaded(ncid)) {}
    ~GlobalAttributes() { release(records_); }
    GlobalAttributes(const GlobalAttributes &) = delete;
    GlobalAttributes &operator=(const GlobalAttributes &) = delete;

    // Once `written` are written on the file `ncid` and written out: the attributes as the
    // file holds them, those it had and kept beside the written ones (not read back), in the
    // file's order (`stored`, or netCDF-C's where that is empty).
    void update(int ncid, const std::vector<GlobalText> &written, const std::vector<std::string> &stored)
    {
        std::unordered_map<std::string_view, const std::string *> textOf;
        if (std::all_of(written.begin(), written.end(), [](const GlobalText &a) { return isAscii(a.name); })) {
            for (const GlobalText &attribute : written) textOf[attribute.name] = &attribute.text;
        } else {
            // netCDF-C stores other names in their Unicode normal form, which need not be the
            // form they were given in: read them all back.
            release(records_);
            records_ = loaded(ncid);
        }
        std::vector<att_nc_t> records;
        try {
            for (const std::string &name : inStoredOrder(namesOf(ncid), stored)) {
                const auto text = textOf.find(name);
                records.push_back(text != textOf.end() ? textRecord(name, *text->second) : take(name));
            }
        } catch (...) {
            release(records);
            throw;
        }
        release(records_);
        records_ = std::move(records);
    }

    void print() const
    {
        printAttributes(records_.data(), static_cast<int>(records_.size()), "", DumpNumbers::Exact);
    }

private:
    // The global attributes of `ncid` as loaded by load_atts_nc, owned by the caller.
    static std::vector<att_nc_t> loaded(int ncid)
    {
        int count = 0;
        if (nc_inq_varnatts(ncid, NC_GLOBAL, &count) != NC_NOERR || count <= 0) return {};
        att_nc_t *atts = load_atts_nc(ncid, NC_GLOBAL);
        std::vector<att_nc_t> records(atts, atts + count);
        for (int i = 0; i < count; ++i) atts[i].data = nullptr; // the records own them now
        free_atts_nc(atts, count);
        return records;
    }

    static void release(std::vector<att_nc_t> &records)
    {
        for (att_nc_t &record : records) std::free(record.data);
        records.clear();
    }

    static bool isAscii(const std::string &name)
    {
        return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    }

    // The names netCDF-C lists, in its order.
    static std::vector<std::string> namesOf(int ncid)
    {
        int count = 0;
        checkedStatus(nc_inq_varnatts(ncid, NC_GLOBAL, &count));
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            char name[NC_MAX_NAME + 1];
            checkedStatus(nc_inq_attname(ncid, NC_GLOBAL, i, name));
            names.emplace_back(name);
        }
        return names;
    }

    // `names` in the order of `stored`; those it does not hold keep their order after the
    // others.
    static std::vector<std::string> inStoredOrder(std::vector<std::string> names,
                                                  const std::vector<std::string> &stored)
    {
        std::unordered_map<std::string_view, size_t> rank;
        for (size_t i = 0; i < stored.size(); ++i) rank.emplace(stored[i], i);
        const auto rankOf = [&rank](const std::string &name) {
            const auto found = rank.find(name);
            return found == rank.end() ? rank.size() : found->second;
        };
        std::vector<std::pair<size_t, std::string>> ranked;
        for (std::string &name : names) ranked.emplace_back(rankOf(name), std::move(name));
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        names.clear();
        for (auto &entry : ranked) names.push_back(std::move(entry.second));
        return names;
    }

    static att_nc_t textRecord(const std::string &name, const std::string &text)
    {
        att_nc_t record{};
        name.copy(record.name, sizeof record.name - 1);
        record.type = NC_CHAR;
        record.nvals = text.size();
        record.data = std::malloc(text.size() + 1);
        if (record.data == nullptr) throw std::bad_alloc();
        std::memcpy(record.data, text.c_str(), text.size() + 1);
        return record;
    }

    // The loaded record of `name`, handed over.
    att_nc_t take(const std::string &name)
    {
        for (att_nc_t &record : records_)
            if (name == record.name) {
                att_nc_t taken = record;
                record.data = nullptr;
                return taken;
            }
        throw std::runtime_error("the attribute " + name + " was not loaded");
    }

    static void checkedStatus(int status)
    {
        if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
    }

    std::vector<att_nc_t> records_;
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
    auto stamped = std::make_unique<GlobalAttributes>(file.getId());
    const std::vector<GlobalText> written = writeGlobalMetadata(&file, history, opts.doi, opts.processingVersion);
    // Written out first, so that the file holds its attributes in their final order: by
    // nc_enddef for a file in define mode, as writeGlobalMetadata leaves it.
    int status = nc_enddef(file.getId());
    if (status == NC_ENOTINDEFINE) status = nc_sync(file.getId());
    if (status == NC_NOERR) stamped->update(file.getId(), written, storedGlobalAttributeOrder(file.getId()));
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
