// Keeping the command's results apart from what the library prints.
#pragma once

#include <cstdio>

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

// Sends the library's running account elsewhere while the object lives: to standard error
// or standard output, as `text` says, or nowhere (as under --quiet). Failure messages the
// library would write on standard output go to standard error meanwhile (only their last
// line while the account is dropped), so that standard output holds the command's results.
class ResultOutput {
public:
    explicit ResultOutput(LibraryText text = LibraryText::toStandardError);
    ~ResultOutput();
    ResultOutput(const ResultOutput &) = delete;
    ResultOutput &operator=(const ResultOutput &) = delete;

    // Where results go: standard output.
    FILE *stream() const { return stdout; }

private:
    FILE *previousAccount_;
    LibraryText previousText_;
};

// Installs the command's failure handler (kelvane/failure_handler.h), once, before any
// command runs. It writes each failure's message as the library would have, standard output
// flushed first, except that a message for standard output goes to standard error while a
// ResultOutput sends the library's text elsewhere (see there); then it throws
// kelvane::FatalError (kelvane/error.h), so that the command unwinds (temporary files are
// removed, files closed) and main returns its exit status: a FatalError reaching main has its
// message out.
void installFailureHandler();

} // namespace kelvane::cli
