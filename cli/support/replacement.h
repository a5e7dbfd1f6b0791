// Replacing a file only once its new content is complete. The new file is written as a
// temporary file in the target's directory and renamed over the target when it is done, so
// that a failed, refused or interrupted run leaves the old file as it was: the library's
// own failures (exit status 1) and the signals that end a process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF) remove
// the temporary file; after a kill -9 it stays beside the intact target, named
// .NAME.kelvane-XXXXXX (.kelvane-XXXXXX when that name would be too long for the directory).
//
// Nobody who can write the directory can steer the replacement: the temporary file is used
// only through the descriptor that created it (libraries open it as /proc/self/fd/N), its
// permissions and owner are set on that descriptor, and it is renamed only while its name
// still leads to that very file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace kelvane::cli {

// The file that writing to `path` replaces: `path` itself, or, for a symbolic link, the
// file the chain of links ends at (as ncgen follows them), which need not exist yet unless
// `mustExist`. The directories on the way are resolved too, so /dev/fd/N is seen as the
// descriptor it is. Anything but a regular file is refused, and so is a link to an open
// descriptor such as /dev/stdout. Returns false with `why` saying what `path` is instead
// ("not a regular file (a link to an open descriptor)").
bool replaceableTarget(const std::string &path, bool mustExist, std::string &target, std::string &why);

// Which file a name led to, and its state then: a file that another program rewrote in
// place, or replaced, no longer matches.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
};
FileIdentity identityOf(const struct stat &info);
bool operator==(const FileIdentity &a, const FileIdentity &b);

// Thrown by Replacement::commit when the target is no longer the file the caller expected.
class TargetChanged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An exclusive lock on replacing `target`, shared by every kelvane run that replaces it: a
// lock file beside it (.NAME.kelvane.lock, or .kelvane.lockHASH for a long name), held
// while the object lives and removed when it is released. The constructor waits for it at
// most `timeoutSeconds`, then throws std::runtime_error saying so.
class TargetLock {
public:
    TargetLock(const std::string &target, double timeoutSeconds);
    ~TargetLock();
    TargetLock(const TargetLock &) = delete;
    TargetLock &operator=(const TargetLock &) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

// The temporary file of one replacement; one at a time per process. The constructor makes
// it (empty, mode 0600) beside `target`, owned by the target's owner and group when the
// target exists, or throws std::runtime_error saying why it cannot: no space (checked
// before anything is built), an owner or group that the runner cannot give (unless
// `force`: the runner's own then), a target with more than one hard link, which replacing
// would split (unless `force`). Until commit() it is removed when the object is destroyed,
// when the process ends through exit(), and on the signals above (which then end the
// process as they would have).
class Replacement {
public:
    Replacement(const std::string &target, bool force);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // The temporary file's name in the target's directory (for messages).
    const std::string &path() const { return path_; }
    // The name through which to open the temporary file: /proc/self/fd/N, which leads to
    // the file of the descriptor whatever becomes of its name in the directory.
    const std::string &openPath() const { return openPath_; }
    // The descriptor of the temporary file (read and write), owned by the object.
    int descriptor() const { return fd_; }

    // Gives the temporary file the permissions of the target it replaces (those of a new
    // file, 0666 less the umask, when there is none), checks that its name still leads to
    // it, and renames it over the target. With `expected`, the target must still be that
    // file, or TargetChanged is thrown. Throws std::runtime_error when anything fails; the
    // temporary file is then removed, unless its name leads elsewhere by then.
    void commit(const FileIdentity *expected = nullptr);

    // Sets `bytes` of disk aside for the temporary file as it grows (64 KiB are from the
    // start), so that a full disk is reported as such before anything is built. Throws
    // std::runtime_error, with the temporary file removed, when there is not that much.
    void reserve(off_t bytes);

    // Removes the temporary file now.
    void discard();

private:
    void refuseUnlessForced(bool force, const struct stat &existing);
    void releaseReserve(); // gives back the reserved disk beyond the file's end
    off_t reserved_ = 0;
    std::string target_;
    std::string path_;
    std::string openPath_;
    int fd_ = -1;
};

// After a netCDF close of the temporary file that failed (netCDF leaves such a file open;
// main has told HDF5 not to close it at exit, which would crash): prints "kelvane: could not
// finish OUTPUT: REASON" on standard error, removes the temporary file and throws
// kelvane::FatalError (a netCDF failure whose message is out, as output.h's failure handler
// throws them) with exit status 1.
[[noreturn]] void abandonAfterFailedClose(Replacement &replacement, const std::string &output, const char *reason);

} // namespace kelvane::cli
