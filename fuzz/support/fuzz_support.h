// Harness shared by the fuzz targets: catching the library's exits, forked runs that keep
// the coverage feedback, and a scratch directory per fuzzing process.
#ifndef KELVANE_FUZZ_SUPPORT_H
#define KELVANE_FUZZ_SUPPORT_H

#include <kelvane/template_check.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kf {

// Thrown by the library's end of the process (process_exit.cpp, the fuzz build's
// replacement of the library's own) while a body runs under runCatchingExit.
struct ProcessExit {
    int status;
};

// How many runCatchingExit calls are running (defined in process_exit.cpp).
extern int exitCatchDepth;

// Runs `body`; an end of the process by the library inside it unwinds back here. Returns
// the exit status, or -1 when the body returned. Outside such a body the library ends the
// process as usual, and libFuzzer's own exits are never caught.
int runCatchingExit(const std::function<void()> &body);

// Runs `body` under runCatchingExit in a forked child, then `cleanup` there, for modules
// whose state lives for the rest of the process once loaded (each input must start from a
// fresh process). The child's coverage counters are copied back into this process, so the
// fuzzer still sees what the input reached. A child that ends any other way than through
// the body returning or a caught exit (a sanitizer report, a signal, an uncaught exception)
// is a finding: this process then aborts, and libFuzzer keeps the input.
// In the leak pass (KELVANE_FUZZ_LEAK_PASS set in the environment) a child whose body
// returned is checked for leaks after the cleanup; one that ended through exit() is not,
// since the real process ends there and leaves what it held.
void runForked(const std::function<void()> &body, const std::function<void()> &cleanup = {});

// How the in-process targets run one input: `body` under runCatchingExit, then `cleanup`.
// In the leak pass both run through runForked instead, so that an input that ended through
// exit() is not taken for a leak.
void runInput(const std::function<void()> &body, const std::function<void()> &cleanup);

// A directory of this process's own under $TMPDIR (or /tmp), removed at exit unless the
// environment sets KELVANE_FUZZ_KEEP (to look at the files of a reproduced input).
const std::string &scratchDir();
std::string scratchFile(const std::string &name);

// Writes `size` bytes to `path`, replacing it.
void writeBytes(const std::string &path, const std::uint8_t *data, std::size_t size);

// Takes the template reader's findings (template_check.h), so that a target that observes
// its builds runs the reader's reporting paths too.
struct TemplateFindings : kelvane::TemplateObserver {
    void report(const kelvane::TemplateFinding &finding) override { bytes += finding.text.size(); }
    std::size_t bytes = 0;
};

} // namespace kf

#endif
