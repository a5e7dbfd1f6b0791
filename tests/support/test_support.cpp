/*
 * Runs test code or a shell command in a forked child and hands back how it ended and what it
 * printed. runInChild gives the child two files in a TempDir as its standard streams, and the
 * parent reads them once waitpid has reported the end. runCommand is the same run with a body that
 * replaces the child by a shell. Output buffered before the fork is flushed first, and the child
 * leaves through _exit, so that nothing is printed twice and the parent's TempDir survives.
 */
#include "test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace kt {

const char *const ncdump = KT_NCDUMP;
const char *const ncgen = KT_NCGEN;
const char *const python3 = KT_PYTHON3;

namespace {

// Runs before the sanitizer's own exit handler (registered earlier, so it would run
// later): flush what the body wrote and leave without the leak check.
void leaveChild(int status, void *)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(status);
}

std::string makeTempFile(const std::string &dir, const char *stem)
{
    std::string pattern = dir + "/" + stem + "XXXXXX";
    // mkstemp replaces the six X in place, so pattern holds the real name afterwards.
    int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed: " + pattern);
    close(fd);
    return pattern;
}

} // namespace

ChildResult runInChild(const std::function<void()> &body)
{
    TempDir dir;
    const std::string outPath = makeTempFile(dir.path(), "out");
    const std::string errPath = makeTempFile(dir.path(), "err");
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) _exit(125);
        // A body that calls exit(n) itself also ends in leaveChild, with n as the status.
        on_exit(leaveChild, nullptr);
        try {
            body();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "[child] uncaught exception: %s\n", e.what());
            leaveChild(124, nullptr);
        } catch (...) {
            std::fprintf(stderr, "[child] uncaught exception\n");
            leaveChild(124, nullptr);
        }
        leaveChild(0, nullptr);
    }

    int wstatus = 0;
    // EINTR means that a signal interrupted the wait, not that the child ended, so the wait starts
    // again.
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    ChildResult r;
    r.exited = WIFEXITED(wstatus);
    r.status = r.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

ChildResult runCommand(const std::string &command)
{
    return runInChild([&] {
        std::fflush(nullptr);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        // Reached when execl fails; a shell also reports 127 for a command it cannot find.
        _exit(127);
    });
}

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvane-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::string cmd = "rm -rf " + shellQuote(path_);
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // Inserting an empty file's buffer sets failbit on s, but str() still gives the empty text.
    s << f.rdbuf();
    return s.str();
}

std::string shellQuote(const std::string &text)
{
    std::string q = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the text is closed, an escaped quote
        // added and the text reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

} // namespace kt
