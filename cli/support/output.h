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
// `text` says, or, under --quiet, held back and dropped. A failure of the library while its
// text is held has its message passed on to standard error (see installFailureHandler).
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

// A failure of the library, thrown by the command's failure handler once its message is out:
// the exit status the library would have ended the process with.
struct LibraryFailure {
    int status;
};

// Installs the command's failure handler (kelvane/failure_handler.h), once, before any
// command runs. It writes each failure's message as the library would have, standard output
// flushed first, except that a message for standard output goes to standard error, as its
// last line, while a ResultOutput holds the library's text back; then it throws
// LibraryFailure, so that the command unwinds (temporary files are removed, files closed)
// and main returns the status.
void installFailureHandler();

// Runs `call` with standard error captured, then writes what it wrote to standard error as
// complete lines (some library messages end without a line break). Returns call's result.
int withCompleteErrorLines(const std::function<int()> &call);

} // namespace kelvane::cli
