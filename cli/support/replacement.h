// Replacing a file only once its new content is complete. The new file is written as a
// temporary file in the target's directory and renamed over the target when it is done, so
// that a failed, refused or interrupted run leaves the old file as it was: the library's
// own failures (exit status 1), SIGINT, SIGTERM and SIGHUP remove the temporary file; after
// a kill -9 it stays beside the intact target, named .NAME.kelvane-XXXXXX.
#pragma once

#include <string>

namespace kelvane::cli {

// The file that writing to `path` replaces: `path` itself, or, for a symbolic link, the
// file the chain of links ends at (as ncgen follows them), which need not exist yet unless
// `mustExist`. Anything but a regular file is refused, and so is a link to an open
// descriptor such as /dev/stdout. Returns false with `why` saying what `path` is instead
// ("not a regular file (a link to an open descriptor)").
bool replaceableTarget(const std::string &path, bool mustExist, std::string &target, std::string &why);

// The temporary file of one replacement; one at a time per process. The constructor makes
// it (empty, mode 0600) beside `target`, or throws std::runtime_error saying why it cannot.
// Until commit() it is removed when the object is destroyed, when the process ends through
// exit(), and on SIGINT, SIGTERM and SIGHUP (which then end the process as they would have).
class Replacement {
public:
    explicit Replacement(const std::string &target);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    // The temporary file, to be written in full before commit().
    const std::string &path() const { return path_; }

    // Gives the temporary file the permissions of the target it replaces (those of a new
    // file, 0666 less the umask, when there is none) and renames it over the target. Throws
    // std::runtime_error, with the temporary file removed, when that fails.
    void commit();

    // Removes the temporary file now.
    void discard();

private:
    std::string target_;
    std::string path_;
};

} // namespace kelvane::cli
