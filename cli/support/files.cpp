/*
 * Checks paths before a command relies on them and opens netCDF inputs, printing the reason for a
 * refusal where it is found, so that callers only act on the result. The checks describe the file
 * system at one moment; a later open or create can still fail.
 */
#include "files.h"

#include <netcdf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvane::cli {

const char *fileKind(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "not a plain file";
}

bool isReadableInput(const std::string &path)
{
    // Without blocking: a FIFO with no writer would otherwise hold the command here.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    // A directory opens read-only without an error, so EISDIR is set by hand. `info` is filled
    // whenever this ends at 0, which the S_ISREG tests below rely on.
    const int error = fd < 0 ? errno : fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (fd >= 0) ::close(fd);
    if (error != 0)
        std::fprintf(stderr, "kelvane: cannot open %s: %s\n", path.c_str(), std::strerror(error));
    else if (!S_ISREG(info.st_mode))
        std::fprintf(stderr, "kelvane: %s: not a regular file (%s)\n", path.c_str(), fileKind(info.st_mode));
    return error == 0 && S_ISREG(info.st_mode);
}

bool isCreatable(const std::string &path)
{
    struct stat info;
    // A directory at `path` itself has to be caught here, since the test of its parent below would
    // pass.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "kelvane: cannot create %s: %s\n", path.c_str(), std::strerror(EISDIR));
        return false;
    }
    const size_t slash = path.find_last_of('/');
    // "out.nc" gives ".", "/out.nc" gives "/" and "a/out.nc" gives "a".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // A new entry needs both write and search permission on the directory.
    const int error = stat(dir.c_str(), &info) != 0           ? errno
                      : !S_ISDIR(info.st_mode)                ? ENOTDIR
                      : access(dir.c_str(), W_OK | X_OK) != 0 ? errno
                                                              : 0;
    if (error != 0)
        std::fprintf(stderr, "kelvane: cannot create %s: %s: %s\n", path.c_str(), dir.c_str(), std::strerror(error));
    return error == 0;
}

int openReadOnly(const std::string &path, int &ncid)
{
    const int status = nc_open(path.c_str(), NC_NOWRITE, &ncid);
    if (status != NC_NOERR)
        std::fprintf(stderr, "kelvane: cannot open %s: %s\n", path.c_str(), nc_strerror(status));
    return status;
}

} // namespace kelvane::cli
