// Loading and printing the group tree of a large file (50 groups of 200 variables with 10
// attributes each), in process and as a whole process, against `ncdump -h` on the same
// file in the same run. The whole-process figures come from fork/exec and wait4: wall
// time and peak resident memory (ru_maxrss) of each child.
//
//   bench_nc4utils                  run the benchmarks
//   bench_nc4utils --dump FILE      load and print FILE (the program the benchmark times)
#include "nc4utils.h"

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

constexpr int kGroups = 50;
constexpr int kVarsPerGroup = 200;

std::string g_path; // the large file, made once before the benchmarks run

void check(int status, const char *what)
{
    if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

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

struct ProcessRun {
    double seconds;
    long maxrssKiB;
};

// Runs argv with standard output to /dev/null; its wall time and peak resident memory.
ProcessRun runProcess(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("child failed: " + args[0]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return {elapsed.count(), usage.ru_maxrss};
}

std::vector<std::string> oursCommand()
{
    return {"/proc/self/exe", "--dump", g_path};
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

// Baseline: ncdump -h as a whole process.
void BM_NcdumpHeaderProcess(benchmark::State &state)
{
    long rss = 0;
    for (auto _ : state) {
        const ProcessRun run = runProcess(ncdumpCommand());
        state.SetIterationTime(run.seconds);
        rss = std::max(rss, run.maxrssKiB);
    }
    state.counters["maxrss_KiB"] = static_cast<double>(rss);
}
BENCHMARK(BM_NcdumpHeaderProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Ours as a whole process, each iteration paired with an ncdump -h run, so that the ratios
// compare runs made under the same machine load.
void BM_LoadAndPrintProcess(benchmark::State &state)
{
    double ours = 0, theirs = 0;
    long oursRss = 0, theirsRss = 0;
    for (auto _ : state) {
        const ProcessRun run = runProcess(oursCommand());
        state.SetIterationTime(run.seconds);
        state.PauseTiming();
        const ProcessRun baseline = runProcess(ncdumpCommand());
        state.ResumeTiming();
        ours += run.seconds;
        theirs += baseline.seconds;
        oursRss = std::max(oursRss, run.maxrssKiB);
        theirsRss = std::max(theirsRss, baseline.maxrssKiB);
    }
    state.counters["maxrss_KiB"] = static_cast<double>(oursRss);
    state.counters["ncdump_maxrss_KiB"] = static_cast<double>(theirsRss);
    state.counters["speedup_vs_ncdump"] = theirs / ours;
    state.counters["memory_vs_ncdump"] = static_cast<double>(oursRss) / static_cast<double>(theirsRss);
}
BENCHMARK(BM_LoadAndPrintProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) return dumpFile(argv[2]);

    const char *tmp = std::getenv("TMPDIR");
    char dir[4096];
    std::snprintf(dir, sizeof dir, "%s/bench_nc4utils-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    g_path = std::string(dir) + "/large.nc";
    makeLargeFile(g_path);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(g_path.c_str());
    rmdir(dir);
    return 0;
}
