#include "replacement.h"

#include "exit_status.h"
#include "files.h"
#include "output.h"
#include <kelvane/error.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvane::cli {
namespace {

constexpr int kMaxLinks = 40; // as the kernel's own limit on a chain of links
constexpr int kRemovingSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGALRM,
                                    SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};
// Space the build needs at the least: a disk without it is reported as full up front (the
// libraries would report a failed create as "Permission denied").
constexpr off_t kSpaceProbe = 64 * 1024;
const char kTemporarySuffix[] = ".kelvane-XXXXXX";
const char kLockSuffix[] = ".kelvane.lock";

// ---- where a path leads -------------------------------------------------------------------

std::string directoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// `path` with its directory resolved (links in it followed), so that /dev/fd/3 reads as
// /proc/PID/fd/3; as it is when the directory cannot be resolved.
std::string withResolvedDirectory(const std::string &path)
{
    char *resolved = realpath(directoryOf(path).c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string dir(resolved);
    std::free(resolved);
    return (dir == "/" ? "" : dir) + "/" + nameOf(path);
}

// The next path of a chain of links: the link's text, taken from the link's directory
// when relative.
bool linkTarget(const std::string &link, std::string &next)
{
    std::vector<char> text(PATH_MAX);
    const ssize_t n = readlink(link.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<size_t>(n) >= text.size()) return false;
    next.assign(text.data(), static_cast<size_t>(n));
    if (next.empty() || next[0] != '/') next = directoryOf(link) + "/" + next;
    return true;
}

// The longest name the directory of `path` takes.
size_t longestName(const std::string &path)
{
    const long max = pathconf(directoryOf(path).c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<size_t>(max) : NAME_MAX;
}

// DIR/.NAME+SUFFIX when that name fits the directory, else DIR/SHORT: any name that the
// file system takes can be replaced.
std::string besideName(const std::string &target, const std::string &suffix, const std::string &shortName)
{
    const std::string name = "." + nameOf(target) + suffix;
    return directoryOf(target) + "/" + (name.size() <= longestName(target) ? name : shortName);
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// ---- removing the temporary file when the process ends ------------------------------------

// What the handlers remove: the temporary file, the lock file. Fixed buffers, since a
// signal handler may not allocate.
struct Armed {
    volatile std::sig_atomic_t set = 0;
    char path[PATH_MAX];
};
Armed g_temporary, g_lock;

void removeArmed()
{
    if (g_temporary.set) unlink(g_temporary.path);
    if (g_lock.set) unlink(g_lock.path);
}

extern "C" void removeAndResignal(int sig)
{
    removeArmed();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

extern "C" void removeAtExit()
{
    removeArmed();
}

// Installs the handlers once; a signal the process was started with ignored stays ignored.
void installRemovers()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    std::atexit(removeAtExit);
    for (const int sig : kRemovingSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = removeAndResignal;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

void requireArmable(const std::string &path, const char *what)
{
    if (path.size() >= PATH_MAX)
        throw std::runtime_error(std::string("cannot create ") + what + " beside it: " + errorText(ENAMETOOLONG));
}

void arm(Armed &armed, const std::string &path)
{
    armed.set = 0;
    std::memcpy(armed.path, path.c_str(), path.size() + 1);
    armed.set = 1;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `name` (not followed, if a link) is the file open as `fd`.
bool nameLeadsTo(const std::string &name, int fd)
{
    struct stat named, open;
    return lstat(name.c_str(), &named) == 0 && fstat(fd, &open) == 0 && sameFile(named, open);
}

// Permissions of a file that `target` names, or of a new file.
mode_t permissionsFor(const std::string &target)
{
    struct stat info;
    if (lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string userName(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid)
{
    const group *entry = getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
}

} // namespace

FileIdentity identityOf(const struct stat &info)
{
    FileIdentity id;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.size = info.st_size;
    id.modified = info.st_mtim;
    id.changed = info.st_ctim;
    return id;
}

bool operator==(const FileIdentity &a, const FileIdentity &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

bool replaceableTarget(const std::string &path, bool mustExist, std::string &target, std::string &why)
{
    target = path;
    for (int links = 0;; ++links) {
        target = withResolvedDirectory(target);
        struct stat info;
        if (lstat(target.c_str(), &info) != 0) {
            if (errno == ENOENT && !mustExist) return true;
            why = errorText(errno);
            return false;
        }
        if (S_ISREG(info.st_mode)) return true;
        if (!S_ISLNK(info.st_mode)) {
            why = std::string("not a regular file (") + fileKind(info.st_mode) + ")";
            return false;
        }
        // /dev/stdout, /dev/fd/N and their kind end in /proc/PID/fd/N, whose text names a
        // descriptor.
        if (target.compare(0, 6, "/proc/") == 0) {
            why = "not a regular file (a link to an open descriptor)";
            return false;
        }
        std::string next;
        if (links == kMaxLinks || !linkTarget(target, next)) {
            why = errorText(links == kMaxLinks ? ELOOP : errno);
            return false;
        }
        target = next;
    }
}

// ---- the lock -----------------------------------------------------------------------------

TargetLock::TargetLock(const std::string &target, double timeoutSeconds)
    : path_(besideName(target, kLockSuffix, kLockSuffix + std::to_string(std::hash<std::string>()(nameOf(target)))))
{
    requireArmable(path_, "a lock file");
    installRemovers();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        fd_ = open(path_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        struct stat info;
        if (fd_ < 0 || fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            const int error = fd_ < 0 ? errno : EINVAL;
            if (fd_ >= 0) close(fd_);
            throw std::runtime_error("cannot lock it with " + path_ + ": " + errorText(error));
        }
        while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                const int error = errno;
                close(fd_);
                throw std::runtime_error("cannot lock it with " + path_ + ": " + errorText(error));
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                close(fd_);
                char waited[32];
                std::snprintf(waited, sizeof waited, "%g", timeoutSeconds);
                throw std::runtime_error("another run holds its lock " + path_ + " for longer than " + waited +
                                         " seconds (--lock-timeout)");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The holder before removes the lock file as it lets go: a lock on a removed file
        // locks nothing, so take the one the name leads to now.
        if (nameLeadsTo(path_, fd_)) break;
        close(fd_);
    }
    arm(g_lock, path_);
}

TargetLock::~TargetLock()
{
    g_lock.set = 0;
    unlink(path_.c_str());
    close(fd_);
}

// ---- the temporary file -------------------------------------------------------------------

Replacement::Replacement(const std::string &target, bool force) : target_(target)
{
    std::string pattern = besideName(target, kTemporarySuffix, kTemporarySuffix);
    requireArmable(pattern, "a temporary file");
    struct stat existing;
    const bool exists = lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (exists && existing.st_nlink > 1 && !force)
        throw std::runtime_error("it has " + std::to_string(existing.st_nlink) +
                                 " hard links, which replacing it would split (--force replaces it anyway)");
    installRemovers();
    fd_ = mkstemp(pattern.data());
    if (fd_ < 0) throw std::runtime_error("cannot create a temporary file beside it: " + errorText(errno));
    fcntl(fd_, F_SETFD, FD_CLOEXEC);
    path_ = pattern;
    arm(g_temporary, path_);
    openPath_ = "/proc/self/fd/" + std::to_string(fd_);
    struct stat reached;
    if (stat(openPath_.c_str(), &reached) != 0 || !nameLeadsTo(path_, fd_)) {
        discard();
        throw std::runtime_error("cannot reach the temporary file through /proc/self/fd (is /proc mounted?)");
    }
    reserve(kSpaceProbe);
    if (exists) refuseUnlessForced(force, existing);
}

void Replacement::reserve(off_t bytes)
{
    // Blocks set aside beyond the end of the file, used as it grows. File systems without
    // preallocation say so; their space shows only when the file is written.
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0) reserved_ = std::max(reserved_, bytes);
    if (reserved_ >= bytes || errno == EOPNOTSUPP || errno == ENOSYS) return;
    const int error = errno;
    discard();
    throw std::runtime_error("cannot create a temporary file beside it: " + errorText(error));
}

// The replaced file keeps its owner and group: those the runner cannot give are refused,
// unless forced.
void Replacement::refuseUnlessForced(bool force, const struct stat &existing)
{
    if (existing.st_uid == geteuid() && existing.st_gid == getegid()) return;
    if (fchown(fd_, existing.st_uid, existing.st_gid) == 0 || force) return;
    const int error = errno;
    discard();
    throw std::runtime_error("cannot keep its owner and group " + userName(existing.st_uid) + ":" +
                             groupName(existing.st_gid) + ": " + errorText(error) +
                             " (--force replaces it with yours)");
}

Replacement::~Replacement()
{
    discard();
}

void Replacement::commit(const FileIdentity *expected)
{
    const auto fail = [this](const std::string &why) {
        discard();
        throw std::runtime_error("cannot replace " + target_ + ": " + why);
    };
    releaseReserve();
    if (fchmod(fd_, permissionsFor(target_)) != 0) fail(errorText(errno));
    if (!nameLeadsTo(path_, fd_)) {
        // Someone put another file in its place: leave it, and the target, alone.
        g_temporary.set = 0;
        path_.clear();
        fail("its temporary file was replaced by another process");
    }
    if (expected != nullptr) {
        struct stat now;
        if (lstat(target_.c_str(), &now) != 0 || !(identityOf(now) == *expected)) {
            discard();
            throw TargetChanged(target_ + " was changed by another process meanwhile");
        }
    }
    if (rename(path_.c_str(), target_.c_str()) != 0) fail(errorText(errno));
    g_temporary.set = 0;
    path_.clear();
    close(fd_);
    fd_ = -1;
}

void Replacement::releaseReserve()
{
    struct stat info;
    // Truncating to its own length drops the blocks beyond the end.
    if (reserved_ > 0 && fstat(fd_, &info) == 0 && info.st_size < reserved_) {
        const int truncated = ftruncate(fd_, info.st_size);
        (void)truncated; // at worst the disk stays reserved
    }
    reserved_ = 0;
}

void abandonAfterFailedClose(Replacement &replacement, const std::string &output, const char *reason)
{
    const std::string message = "kelvane: could not finish " + output + ": " + reason + "\n";
    std::fflush(stdout);
    std::fputs(message.c_str(), stderr);
    replacement.discard();
    throw FatalError(Failure{message.c_str(), stderr, __FILE__, __LINE__, kExitFailure, KELVANE_FAILURE_NETCDF});
}

void Replacement::discard()
{
    if (!path_.empty()) {
        g_temporary.set = 0;
        unlink(path_.c_str());
        path_.clear();
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

} // namespace kelvane::cli
