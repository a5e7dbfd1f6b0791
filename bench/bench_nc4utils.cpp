// Loading and printing the group tree of a large file (50 groups of 200 variables with 10
// attributes each), in process and as a whole process, against `ncdump -h` on the same
// file in the same run. The whole-process figures come from fork/exec and wait4: wall
// time and peak resident memory (ru_maxrss) of each child. Two programs are timed that
// way, each iteration paired with an ncdump -h run: the whole tree loaded, printed and
// released by this program, and `kelvane dump`; after the runs a table gives each one's
// medians and peak memory against ncdump -h's, with the goals (at most 1.0 each) beside.
//
//   bench_nc4utils [--kelvane PATH] [google benchmark flags]
//                                   run the benchmarks (PATH: the kelvane command to time,
//                                   by default the one built beside this benchmark)
//   bench_nc4utils --dump FILE      load and print FILE whole (a program the benchmark times)
//   bench_nc4utils --spawn CMD...   run CMD, its peak memory on descriptor 3 (see runProcess)
#include "bench_support.h"
#include <kelvane/nc4utils.h>
#include "process_runs.h"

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

namespace {

using kb::check;

constexpr int kGroups = 50;
constexpr int kVarsPerGroup = 200;

std::string g_path;                 // the large file, made once before the benchmarks run
std::string g_kelvane = KB_KELVANE; // the kelvane command timed

// Ten attributes of mixed types, as product files carry them.
void putAttributes(int grpid, int varid, int v)
{
    const std::string longName = "variable number " + std::to_string(v) + " of the product";
    check(nc_put_att_text(grpid, varid, "long_name", longName.size(), longName.c_str()), "long_name");
    check(nc_put_att_text(grpid, varid, "units", 4, "kg/s"), "units");
    const float scale = 0.01f, offset = 273.15f;
    check(nc_put_att_float(grpid, varid, "scale_factor", NC_FLOAT, 1, &scale), "scale_factor");
    check(nc_put_att_float(grpid, varid, "add_offset", NC_FLOAT, 1, &offset), "add_offset");
    const short range[] = {-32000, 32000};
    check(nc_put_att_short(grpid, varid, "valid_min", NC_SHORT, 1, &range[0]), "valid_min");
    check(nc_put_att_short(grpid, varid, "valid_max", NC_SHORT, 1, &range[1]), "valid_max");
    const signed char flags[] = {0, 1, 2, 4, 8};
    check(nc_put_att_schar(grpid, varid, "flag_masks", NC_BYTE, 5, flags), "flag_masks");
    check(nc_put_att_text(grpid, varid, "flag_meanings", 31, "none low high missing estimated"), "flag_meanings");
    const int version[] = {1, 4, v};
    check(nc_put_att_int(grpid, varid, "version", NC_INT, 3, version), "version");
    const double resolution = 0.25;
    check(nc_put_att_double(grpid, varid, "resolution", NC_DOUBLE, 1, &resolution), "resolution");
}

void makeLargeFile(const std::string &path)
{
    int ncid, lat, lon;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "create");
    check(nc_def_dim(ncid, "lat", 180, &lat), "lat");
    check(nc_def_dim(ncid, "lon", 360, &lon), "lon");
    check(nc_put_att_text(ncid, NC_GLOBAL, "title", 11, "large file"), "title");
    const nc_type types[] = {NC_SHORT, NC_FLOAT, NC_INT, NC_UBYTE};
    for (int g = 0; g < kGroups; ++g) {
        char name[32];
        std::snprintf(name, sizeof name, "group_%02d", g);
        int grpid, level;
        check(nc_def_grp(ncid, name, &grpid), "group");
        check(nc_def_dim(grpid, "level", 10, &level), "level");
        for (int v = 0; v < kVarsPerGroup; ++v) {
            std::snprintf(name, sizeof name, "var_%03d", v);
            const int dims[] = {level, lat, lon};
            const int ndims = v % 3 + 1;
            int varid;
            check(nc_def_var(grpid, name, types[v % 4], ndims, dims + 3 - ndims, &varid), "var");
            putAttributes(grpid, varid, v);
        }
    }
    check(nc_close(ncid), "close");
}

// The program that the whole-process benchmark times: open, load, print, release, close.
int dumpFile(const char *path)
{
    int ncid;
    if (nc_open(path, NC_NOWRITE, &ncid) != NC_NOERR) return 2;
    grp_nc_t root;
    root.grpid = ncid;
    load_grp_nc(&root);
    print_grp_nc(root);
    free_grp_nc(&root);
    return nc_close(ncid) == NC_NOERR ? 0 : 2;
}

std::vector<std::string> ncdumpCommand()
{
    return {KB_NCDUMP, "-h", g_path};
}

// In process: open, load, print (to /dev/null), release, close.
void BM_LoadAndPrintInProcess(benchmark::State &state)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    for (auto _ : state) dumpFile(g_path.c_str());
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(null);
    close(saved);
}
BENCHMARK(BM_LoadAndPrintInProcess)->Unit(benchmark::kMillisecond)->Iterations(5);

struct Outcome {
    std::string name;
    double seconds, ncdumpSeconds; // medians
    long maxrssKiB, ncdumpMaxrssKiB;
};
std::vector<Outcome> g_outcomes;

// A whole process, each iteration paired with an ncdump -h run.
void pairedWithNcdump(benchmark::State &state, const std::string &name, const std::vector<std::string> &command)
{
    const kb::Paired p = kb::runPaired(state, command, ncdumpCommand());
    g_outcomes.push_back({name, p.seconds, p.peerSeconds, p.maxrssKiB, p.peerMaxrssKiB});
}

// This program loading the whole tree, printing it and releasing it.
void BM_LoadAndPrintProcess(benchmark::State &state)
{
    pairedWithNcdump(state, "whole tree (load_grp_nc, print_grp_nc)", {"/proc/self/exe", "--dump", g_path});
}
BENCHMARK(BM_LoadAndPrintProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

// The kelvane command's dump.
void BM_KelvaneDumpProcess(benchmark::State &state)
{
    pairedWithNcdump(state, "kelvane dump", {g_kelvane, "dump", g_path});
}
BENCHMARK(BM_KelvaneDumpProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

void printOutcomes()
{
    std::printf("\n%-40s %9s %9s %6s %11s %11s %6s   goals: both ratios <= 1.0\n", "process (vs ncdump -h)", "ms",
                "ncdump", "time", "peak KiB", "ncdump KiB", "memory");
    for (const Outcome &o : g_outcomes) {
        const double time = o.seconds / o.ncdumpSeconds;
        const double memory = static_cast<double>(o.maxrssKiB) / static_cast<double>(o.ncdumpMaxrssKiB);
        std::printf("%-40s %9.1f %9.1f %6.2f %11ld %11ld %6.2f   %s\n", o.name.c_str(), o.seconds * 1e3,
                    o.ncdumpSeconds * 1e3, time, o.maxrssKiB, o.ncdumpMaxrssKiB, memory,
                    time <= 1.0 && memory <= 1.0 ? "met" : "MISSED");
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return dumpFile(argv[2]);
    return kb::benchmarkMain(argc, argv, "bench_nc4utils", "large.nc", g_kelvane, g_path, makeLargeFile,
                             printOutcomes);
}
