// Keeping the command's results apart from what the library prints.
#pragma once

#include <cstdio>
#include <functional>

namespace kelvane::cli {

// Makes sure standard input, output and error are open (on /dev/null where they were not),
// so that no file the command opens takes their place; a closed standard output is
// remembered as a failure to write results. Called first by main.
void guardStandardStreams();

// Flushes the command's results and checks that every write of them succeeded. Returns
// `status` when they did; otherwise prints "kelvane: standard output: REASON" on standard
// error (as GNU tools do) and returns the failure status. Called last by main.
int finishStandardOutput(int status);

// --quiet: set once by main, before the command runs.
void setQuiet(bool quiet);

// Where the library's running account and progress lines on standard output normally go
// while a ResultOutput lives: standard error, standard output, or nowhere (as under --quiet).
enum class LibraryText { toStandardError, toStandardOutput, dropped };

// Standard output for results, with whatever the library writes on standard output sent
// elsewhere while the object lives: to standard error or left on standard output, as
// `text` says, or, under --quiet, held back and dropped. Should the library end the process
// while its text is held (its failures do, after one message), the last line it wrote, its
// message, is passed on to standard error.
class ResultOutput {
public:
    explicit ResultOutput(LibraryText text = LibraryText::toStandardError);
    ~ResultOutput();
    ResultOutput(const ResultOutput &) = delete;
    ResultOutput &operator=(const ResultOutput &) = delete;

    // Where results go: the original standard output (stdout itself when the library's text
    // stays there, or when no descriptor was left to keep it apart).
    FILE *stream() const { return results_; }

private:
    FILE *results_ = nullptr;
    FILE *held_ = nullptr; // the library's text under --quiet
};

// Runs `call` with standard error captured, then writes what it wrote to standard error as
// complete lines (some library messages end without a line break). Returns call's result.
int withCompleteErrorLines(const std::function<int()> &call);

} // namespace kelvane::cli
