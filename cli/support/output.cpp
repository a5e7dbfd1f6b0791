#include "output.h"

#include <unistd.h>

#include <string>

namespace kelvane::cli {

ResultOutput::ResultOutput()
{
    std::fflush(stdout);
    const int resultFd = dup(STDOUT_FILENO);
    results_ = resultFd >= 0 ? fdopen(resultFd, "w") : nullptr;
    if (results_ == nullptr) {
        if (resultFd >= 0)
            ::close(resultFd);
        results_ = stdout;   // no descriptor to spare: keep everything on stdout
        return;
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

ResultOutput::~ResultOutput()
{
    if (results_ == stdout)
        return;
    std::fflush(stdout);
    std::fflush(results_);
    dup2(fileno(results_), STDOUT_FILENO);
    std::fclose(results_);
}

int withCompleteErrorLines(const std::function<int()> &call)
{
    std::fflush(stderr);
    FILE *capture = std::tmpfile();
    const int savedErr = capture ? dup(STDERR_FILENO) : -1;
    if (savedErr < 0) {
        if (capture)
            std::fclose(capture);
        return call();
    }
    dup2(fileno(capture), STDERR_FILENO);
    const int result = call();
    std::fflush(stderr);
    dup2(savedErr, STDERR_FILENO);
    ::close(savedErr);
    std::rewind(capture);
    std::string text;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, capture)) > 0)
        text.append(buffer, n);
    std::fclose(capture);
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    std::fputs(text.c_str(), stderr);
    return result;
}

} // namespace kelvane::cli
