#include "output.h"

#include "exit_status.h"
#include <kelvane/cdl_utils.h>
#include <kelvane/error.h>
#include <kelvane/failure_handler.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace kelvane::cli {

namespace {

bool quietRun = false;
bool resultsClosed = false; // standard output was closed when the command started
// Where the library's text goes now, as the innermost ResultOutput says.
LibraryText libraryText = LibraryText::toStandardOutput;

// The reason a stream of results failed, 0 when every write of it succeeded. stdio drops
// what it could not write and keeps no reason: a write that failed once fails again for
// the same reason (a full disk, a closed pipe), so one line feed more is tried for it.
int writeFailure(FILE *stream)
{
    errno = 0;
    if (std::fflush(stream) != 0) return errno != 0 ? errno : EIO;
    if (!std::ferror(stream)) return 0;
    return ::write(fileno(stream), "\n", 1) < 0 ? errno : EIO;
}

// A message for standard output while the library's text is dropped: its last line goes to
// standard error, ended by a line feed.
void passOnToStandardError(std::string text)
{
    text.erase(text.find_last_not_of('\n') + 1);
    if (!text.empty()) std::fprintf(stderr, "%s\n", text.substr(text.rfind('\n') + 1).c_str());
}

void writeAndThrow(const kelvane_failure *failure)
{
    std::fflush(stdout);
    if (failure->stream != stdout || libraryText == LibraryText::toStandardOutput)
        std::fputs(failure->message, failure->stream);
    else if (libraryText == LibraryText::dropped)
        passOnToStandardError(failure->message);
    else
        std::fputs(failure->message, stderr);
    std::fflush(nullptr);
    throwFatalError(failure);
}

} // namespace

void guardStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, as the ones below it are open.
        if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) std::abort();
        if (fd == STDOUT_FILENO) resultsClosed = true;
    }
}

int finishStandardOutput(int status)
{
    std::cout.flush();
    int error = resultsClosed ? EBADF : 0;
    if (error == 0) error = writeFailure(stdout);
    if (error == 0 && !std::cout.good()) error = EIO;
    if (error == 0) return status;
    std::fprintf(stderr, "kelvane: standard output: %s\n", std::strerror(error));
    return kExitFailure;
}

void setQuiet(bool quiet)
{
    quietRun = quiet;
}

ResultOutput::ResultOutput(LibraryText text) : previousText_(libraryText)
{
    if (quietRun) text = LibraryText::dropped;
    FILE *account = text == LibraryText::toStandardOutput  ? stdout
                    : text == LibraryText::toStandardError ? stderr
                                                           : nullptr;
    previousAccount_ = setRunningAccountStream(account);
    libraryText = text;
}

ResultOutput::~ResultOutput()
{
    setRunningAccountStream(previousAccount_);
    libraryText = previousText_;
}

void installFailureHandler()
{
    kelvane_set_failure_handler(writeAndThrow);
}

} // namespace kelvane::cli
