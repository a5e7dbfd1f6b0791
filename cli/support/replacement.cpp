#include "replacement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kelvane::cli {
namespace {

constexpr int kMaxLinks = 40; // as the kernel's own limit on a chain of links
constexpr int kRemovingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// ---- where a path leads -------------------------------------------------------------------

const char *kindOf(mode_t mode)
{
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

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

// ---- removing the temporary file when the process ends ------------------------------------

// What the handlers remove; a fixed buffer, since a signal handler may not allocate.
volatile std::sig_atomic_t g_armed = 0;
char g_armedPath[PATH_MAX];

void removeArmed()
{
    if (g_armed) unlink(g_armedPath);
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

void arm(const std::string &path)
{
    g_armed = 0;
    std::memcpy(g_armedPath, path.c_str(), path.size() + 1);
    g_armed = 1;
}

// Permissions of a file that `target` names, or of a new file.
mode_t permissionsFor(const std::string &target)
{
    struct stat info;
    if (stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

bool replaceableTarget(const std::string &path, bool mustExist, std::string &target, std::string &why)
{
    target = path;
    for (int links = 0;; ++links) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0) {
            if (errno == ENOENT && !mustExist) return true;
            why = std::strerror(errno);
            return false;
        }
        if (S_ISREG(info.st_mode)) return true;
        if (!S_ISLNK(info.st_mode)) {
            why = std::string("not a regular file (") + kindOf(info.st_mode) + ")";
            return false;
        }
        // /dev/stdout and its kind end in /proc/PID/fd/N, whose text names a descriptor.
        if (target.compare(0, 6, "/proc/") == 0) {
            why = "not a regular file (a link to an open descriptor)";
            return false;
        }
        std::string next;
        if (links == kMaxLinks || !linkTarget(target, next)) {
            why = std::strerror(links == kMaxLinks ? ELOOP : errno);
            return false;
        }
        target = next;
    }
}

Replacement::Replacement(const std::string &target) : target_(target)
{
    std::string pattern = directoryOf(target) + "/." + nameOf(target) + ".kelvane-XXXXXX";
    if (pattern.size() >= sizeof g_armedPath)
        throw std::runtime_error("cannot create a temporary file beside it: " +
                                 std::string(std::strerror(ENAMETOOLONG)));
    installRemovers();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("cannot create a temporary file beside it: " + std::string(std::strerror(errno)));
    close(fd);
    path_ = pattern;
    arm(path_);
}

Replacement::~Replacement()
{
    discard();
}

void Replacement::commit()
{
    if (chmod(path_.c_str(), permissionsFor(target_)) != 0 || rename(path_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        throw std::runtime_error("cannot replace " + target_ + ": " + std::strerror(error));
    }
    g_armed = 0;
    path_.clear();
}

void Replacement::discard()
{
    if (path_.empty()) return;
    g_armed = 0;
    unlink(path_.c_str());
    path_.clear();
}

} // namespace kelvane::cli
