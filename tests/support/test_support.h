// Helpers shared by the test suites: running code in a child process with its output
// captured, running external tools, and scratch directories.
#ifndef KELVANE_TEST_SUPPORT_H
#define KELVANE_TEST_SUPPORT_H

#include <functional>
#include <string>

namespace kt {

// What a child process did: how it ended and what it wrote on each stream.
struct ChildResult {
    bool exited = false; // ended through exit/_exit (false: killed by a signal)
    int status = -1;     // exit status when exited, else the signal number
    std::string out;     // everything written on standard output
    std::string err;     // everything written on standard error
};

// Runs `body` in a forked child whose standard output and standard error go to files of
// their own; returns how the child ended and both texts. A body that returns ends the
// child with status 0. Exit paths skip the leak checker of the sanitizer build (the
// process ends there by design) but keep everything else it checks.
ChildResult runInChild(const std::function<void()> &body);

// Runs a shell command line (through /bin/sh -c) and captures it the same way.
ChildResult runCommand(const std::string &command);

// A fresh directory under the system's temporary directory, removed with its contents
// when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string &path, const std::string &text);
std::string readFile(const std::string &path);

// Paths of the external tools used for cross-checks (found at configure time).
extern const char *const ncdump;
extern const char *const ncgen;
extern const char *const python3; // Debian's interpreter with netCDF4 and numpy

// Quotes a text for /bin/sh.
std::string shellQuote(const std::string &text);

} // namespace kt

#endif
