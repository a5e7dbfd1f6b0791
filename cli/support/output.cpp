#include "output.h"

#include <unistd.h>

#include <cstdlib>

#include <string>

namespace kelvane::cli {

namespace {

bool quietRun = false;
FILE *heldText = nullptr; // the library's held text while a quiet ResultOutput lives

std::string contents(FILE *file)
{
    std::rewind(file);
    std::string text;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// At an exit inside the library while its text is held: its last line is its message.
void passOnLastHeldLine()
{
    if (heldText == nullptr) return;
    std::fflush(stdout);
    std::string text = contents(heldText);
    text.erase(text.find_last_not_of('\n') + 1);
    if (!text.empty()) std::fprintf(stderr, "%s\n", text.substr(text.rfind('\n') + 1).c_str());
}

} // namespace

void setQuiet(bool quiet)
{
    quietRun = quiet;
}

ResultOutput::ResultOutput(LibraryText text)
{
    results_ = stdout;
    const bool hold = quietRun || text == LibraryText::dropped;
    if (text == LibraryText::toStandardOutput && !hold) return;
    std::fflush(stdout);
    held_ = hold ? std::tmpfile() : nullptr;
    const int resultFd = (held_ || !hold) ? dup(STDOUT_FILENO) : -1;
    FILE *results = resultFd >= 0 ? fdopen(resultFd, "w") : nullptr;
    if (results == nullptr) { // no descriptor to spare: keep everything on stdout
        if (resultFd >= 0) ::close(resultFd);
        if (held_) std::fclose(held_);
        held_ = nullptr;
        return;
    }
    results_ = results;
    dup2(held_ ? fileno(held_) : STDERR_FILENO, STDOUT_FILENO);
    if (held_) {
        static const bool registered = std::atexit(passOnLastHeldLine) == 0;
        (void)registered;
        heldText = held_;
    }
}

ResultOutput::~ResultOutput()
{
    if (results_ == stdout) return;
    std::fflush(stdout);
    std::fflush(results_);
    dup2(fileno(results_), STDOUT_FILENO);
    std::fclose(results_);
    if (held_) {
        heldText = nullptr;
        std::fclose(held_);
    }
}

int withCompleteErrorLines(const std::function<int()> &call)
{
    std::fflush(stderr);
    FILE *capture = std::tmpfile();
    const int savedErr = capture ? dup(STDERR_FILENO) : -1;
    if (savedErr < 0) {
        if (capture) std::fclose(capture);
        return call();
    }
    dup2(fileno(capture), STDERR_FILENO);
    const int result = call();
    std::fflush(stderr);
    dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    std::string text = contents(capture);
    std::fclose(capture);
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::fputs(text.c_str(), stderr);
    return result;
}

} // namespace kelvane::cli
