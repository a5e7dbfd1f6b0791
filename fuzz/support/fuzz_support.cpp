// Harness shared by the fuzz targets.
#include "fuzz_support.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sanitizer/lsan_interface.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

// The inline 8-bit coverage counters of -fsanitize=fuzzer: one section of the executable,
// delimited by these linker-made symbols.
extern "C" {
// The weak attribute lets a build without this section still link. Both symbols then have a null
// address, which counterBytes turns into a size of 0.
extern std::uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern std::uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

namespace {

std::size_t counterBytes()
{
    if (!__start___sancov_cntrs || !__stop___sancov_cntrs) return 0;
    return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

// Written by a child that ended as it should; any other status is a finding.
constexpr int kChildDone = 0;

void removeScratch()
{
    // The overload with an error code reports a failure instead of throwing, since an exception
    // leaving an exit handler would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(kf::scratchDir(), ignored);
}

} // namespace

namespace kf {

int runCatchingExit(const std::function<void()> &body)
{
    // A counter rather than a flag, so that nested calls work. Both ways out must lower it, or a
    // later exit would be thrown with no handler left to catch it.
    ++exitCatchDepth;
    int status = -1;
    try {
        body();
    } catch (const ProcessExit &e) {
        status = e.status;
    } catch (...) {
        --exitCatchDepth;
        throw;
    }
    --exitCatchDepth;
    return status;
}

static bool isLeakPass()
{
    return std::getenv("KELVANE_FUZZ_LEAK_PASS") != nullptr;
}

void runForked(const std::function<void()> &body, const std::function<void()> &cleanup)
{
    const std::size_t bytes = counterBytes();
    // mmap refuses a length of zero, hence the single byte when there are no counters. MAP_SHARED
    // makes the child's copy visible here after the fork.
    void *shared = mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        std::abort();
    }
    // Text still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::abort();
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // a timed-out parent takes its child with it
        try {
            // The cleanup runs after a caught exit too, but only a plain return, reported as -1,
            // leads to the leak check.
            const bool returned = runCatchingExit(body) < 0;
            if (cleanup) cleanup();
            if (returned && isLeakPass() && __lsan_do_recoverable_leak_check()) _exit(4);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "uncaught exception in the forked run: %s\n", e.what());
            std::fflush(nullptr);
            _exit(3);
        } catch (...) {
            std::fprintf(stderr, "uncaught exception of unknown type in the forked run\n");
            std::fflush(nullptr);
            _exit(3);
        }
        // The child's counters began as a copy of the parent's, so they can replace the parent's
        // as a whole without losing earlier counts.
        if (bytes) std::memcpy(shared, __start___sancov_cntrs, bytes);
        std::fflush(nullptr);
        _exit(kChildDone); // no exit handlers, no leak check of a process ending by design
    }
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child is reaped.
    while (waitpid(pid, &status, 0) < 0) {
    }
    const bool done = WIFEXITED(status) && WEXITSTATUS(status) == kChildDone;
    // A child that failed never filled the shared memory, and copying its zeros would erase the
    // parent's counts.
    if (done && bytes) std::memcpy(__start___sancov_cntrs, shared, bytes);
    munmap(shared, bytes ? bytes : 1);
    if (!done) {
        if (WIFSIGNALED(status))
            std::fprintf(stderr, "==fuzz== forked run killed by signal %d\n", WTERMSIG(status));
        else
            std::fprintf(stderr, "==fuzz== forked run ended with status %d\n", WEXITSTATUS(status));
        std::abort();
    }
}

void runInput(const std::function<void()> &body, const std::function<void()> &cleanup)
{
    if (isLeakPass()) {
        runForked(body, cleanup);
        return;
    }
    runCatchingExit(body);
    // Called without a test for an empty function, unlike in runForked, so callers pass at least
    // an empty lambda.
    cleanup();
}

const std::string &scratchDir()
{
    static const std::string dir = [] {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvane-fuzz-XXXXXX";
        // mkdtemp replaces the X characters inside `pattern` itself, so the string returned below
        // is the real name.
        if (!mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    // KELVANE_FUZZ_KEEP=1 keeps the directory, to look at the files of a reproduced input.
    static const bool registered = std::getenv("KELVANE_FUZZ_KEEP") || std::atexit(removeScratch) == 0;
    (void)registered;
    return dir;
}

std::string scratchFile(const std::string &name)
{
    return scratchDir() + "/" + name;
}

void writeBytes(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    std::FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp) {
        std::perror(path.c_str());
        std::abort();
    }
    if (size) std::fwrite(data, 1, size, fp);
    std::fclose(fp);
}

} // namespace kf
