// Whole processes timed against a peer in the same run: wall time and peak resident memory
// (ru_maxrss) of each child, started through a small `--spawn` process of the benchmark
// itself, and the medians of paired runs. Shared by the benchmarks that time commands.
#pragma once

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kb {

struct ProcessRun {
    double seconds;
    long maxrssKiB;
};

// Runs argv with standard output to /dev/null, waits for it and returns its wait status
// and peak resident memory.
inline int runAndWait(char *const argv[], long *maxrssKiB)
{
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    *maxrssKiB = usage.ru_maxrss;
    return status;
}

// `--spawn CMD ARGS...`: runs the command and writes its peak resident memory on file
// descriptor 3. A forked child's peak counts the pages it shared with its parent before
// exec, so the commands are started from this small process, not from the benchmark
// process that may hold large data.
inline int spawnMode(char *const argv[])
{
    long rss = 0;
    const int status = runAndWait(argv, &rss);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    return dprintf(3, "%ld\n", rss) > 0 ? 0 : 1;
}

// Runs args through --spawn; its wall time and peak resident memory.
inline ProcessRun runProcess(const std::vector<std::string> &args)
{
    std::vector<char *> argv{const_cast<char *>("/proc/self/exe"), const_cast<char *>("--spawn")};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (dup2(channel[1], 3) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(channel[1]);
    char text[64] = {0};
    const ssize_t got = read(channel[0], text, sizeof text - 1);
    close(channel[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got <= 0)
        throw std::runtime_error("child failed: " + args[0]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {elapsed.count(), std::strtol(text, nullptr, 10)};
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

// Medians of a command and its peer run in pairs, and the peaks of each.
struct Paired {
    double seconds, peerSeconds;
    long maxrssKiB, peerMaxrssKiB;
};

// Each iteration runs `command` and `peer` once, the order alternating, so that the ratios
// compare runs made under the same machine load; the iteration's time is the command's.
template <typename State>
Paired runPaired(State &state, const std::vector<std::string> &command, const std::vector<std::string> &peer)
{
    std::vector<double> ours, theirs;
    long oursRss = 0, theirsRss = 0;
    for (auto _ : state) {
        const bool peerFirst = ours.size() % 2 == 1;
        state.PauseTiming();
        const ProcessRun before = peerFirst ? runProcess(peer) : ProcessRun{};
        state.ResumeTiming();
        const ProcessRun run = runProcess(command);
        state.SetIterationTime(run.seconds);
        state.PauseTiming();
        const ProcessRun baseline = peerFirst ? before : runProcess(peer);
        state.ResumeTiming();
        ours.push_back(run.seconds);
        theirs.push_back(baseline.seconds);
        oursRss = std::max(oursRss, run.maxrssKiB);
        theirsRss = std::max(theirsRss, baseline.maxrssKiB);
    }
    state.counters["maxrss_KiB"] = static_cast<double>(oursRss);
    state.counters["peer_maxrss_KiB"] = static_cast<double>(theirsRss);
    return {median(ours), median(theirs), oursRss, theirsRss};
}

// The main of a benchmark of commands on one scratch file: `--spawn CMD ...` runs as
// spawnMode; `--kelvane PATH` sets `kelvane`, the command timed; otherwise `make` writes
// `path` (`fileName` in a new directory `tag`-XXXXXX under $TMPDIR), the benchmarks run,
// `outcomes` prints their verdicts, and the file and its directory are removed.
template <typename Make, typename Outcomes>
int benchmarkMain(int argc, char **argv, const char *tag, const char *fileName, std::string &kelvane,
                  std::string &path, Make make, Outcomes outcomes)
{
    if (argc >= 3 && std::strcmp(argv[1], "--spawn") == 0) return spawnMode(argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "--kelvane") == 0) {
        kelvane = argv[2];
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + tag + "-XXXXXX";
    if (!mkdtemp(&dir[0])) {
        std::perror("mkdtemp");
        return 1;
    }
    path = dir + "/" + fileName;
    make(path);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    outcomes();
    benchmark::Shutdown();
    std::remove(path.c_str());
    rmdir(dir.c_str());
    return 0;
}

} // namespace kb
