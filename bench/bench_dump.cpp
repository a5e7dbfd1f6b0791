// kelvane dump of one variable of 10^7 floats against the tools a user would take instead,
// each run paired with the peer's in the same run:
//   kelvane dump --json -v v   against  ncks --json -v v   (goal: time at most 1.0)
//   kelvane dump -v v          against  ncdump -v v        (goal: peak memory at most 2.0)
// Times and peaks (ru_maxrss) are those of whole processes; a table at the end gives the
// medians, the peaks and the ratios against the goals.
//
//   bench_dump [--kelvane PATH] [google benchmark flags]
//                              run the benchmarks (PATH: the kelvane command to time, by
//                              default the one built beside this benchmark)
//   bench_dump --spawn CMD...  run CMD, its peak memory on descriptor 3 (process_runs.h)
#include "bench_support.h"
#include "process_runs.h"

#include <benchmark/benchmark.h>

#include <netcdf.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kb::check;

constexpr size_t kRows = 2000, kColumns = 5000; // 10^7 floats

std::string g_path;                 // the file, made once before the benchmarks run
std::string g_kelvane = KB_KELVANE; // the kelvane command timed

// Floats of every magnitude from -1000 to 1000 with their full digits, as measurements have
// them (a fixed sequence, the same in every run).
void makeFile(const std::string &path)
{
    int ncid, dims[2], varid;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "create");
    check(nc_def_dim(ncid, "y", kRows, &dims[0]), "y");
    check(nc_def_dim(ncid, "x", kColumns, &dims[1]), "x");
    check(nc_def_var(ncid, "v", NC_FLOAT, 2, dims, &varid), "v");
    check(nc_enddef(ncid), "enddef");
    std::vector<float> row(kColumns);
    std::uint64_t state = 12345;
    for (size_t i = 0; i < kRows; ++i) {
        for (float &value : row) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            value = static_cast<float>(static_cast<double>(state >> 11) / 9007199254740992.0 * 2000.0 - 1000.0);
        }
        const size_t start[] = {i, 0}, count[] = {1, kColumns};
        check(nc_put_vara_float(ncid, varid, start, count, row.data()), "values");
    }
    check(nc_close(ncid), "close");
}

struct Outcome {
    std::string name, peer;
    kb::Paired run;
    bool timeGoal; // the goal is on time (at most 1.0), else on peak memory (at most 2.0)
};
std::vector<Outcome> g_outcomes;

void BM_DumpJson(benchmark::State &state)
{
    const kb::Paired p = kb::runPaired(state, {g_kelvane, "dump", "--json", "-v", "v", g_path},
                                       {KB_NCKS, "--json", "-v", "v", g_path});
    g_outcomes.push_back({"kelvane dump --json -v v", "ncks --json -v v", p, true});
}
BENCHMARK(BM_DumpJson)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_DumpData(benchmark::State &state)
{
    const kb::Paired p =
        kb::runPaired(state, {g_kelvane, "dump", "-v", "v", g_path}, {KB_NCDUMP, "-v", "v", g_path});
    g_outcomes.push_back({"kelvane dump -v v", "ncdump -v v", p, false});
}
BENCHMARK(BM_DumpData)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void printOutcomes()
{
    std::printf("\n%-26s %-18s %8s %8s %6s %10s %10s %6s   goal\n", "process", "peer", "ms", "peer ms", "time",
                "peak KiB", "peer KiB", "memory");
    for (const Outcome &o : g_outcomes) {
        const double time = o.run.seconds / o.run.peerSeconds;
        const double memory = static_cast<double>(o.run.maxrssKiB) / static_cast<double>(o.run.peerMaxrssKiB);
        const bool met = o.timeGoal ? time <= 1.0 : memory <= 2.0;
        std::printf("%-26s %-18s %8.0f %8.0f %6.2f %10ld %10ld %6.2f   %s %s\n", o.name.c_str(), o.peer.c_str(),
                    o.run.seconds * 1e3, o.run.peerSeconds * 1e3, time, o.run.maxrssKiB, o.run.peerMaxrssKiB,
                    memory, o.timeGoal ? "time <= 1.0:" : "memory <= 2.0:", met ? "met" : "MISSED");
    }
}

} // namespace

int main(int argc, char **argv)
{
    return kb::benchmarkMain(argc, argv, "bench_dump", "floats.nc", g_kelvane, g_path, makeFile, printOutcomes);
}
