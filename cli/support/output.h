// Keeping the command's results apart from what the library prints.
#pragma once

#include <cstdio>
#include <functional>

namespace kelvane::cli {

// Standard output for results, with whatever the library writes on standard output sent to
// standard error instead while the object lives.
class ResultOutput {
public:
    ResultOutput();
    ~ResultOutput();
    ResultOutput(const ResultOutput &) = delete;
    ResultOutput &operator=(const ResultOutput &) = delete;

    // Where results go: the original standard output (stdout itself when no descriptor was
    // left to keep it apart).
    FILE *stream() const { return results_; }

private:
    FILE *results_ = nullptr;
};

// Runs `call` with standard error captured, then writes what it wrote to standard error as
// complete lines (some library messages end without a line break). Returns call's result.
int withCompleteErrorLines(const std::function<int()> &call);

} // namespace kelvane::cli
