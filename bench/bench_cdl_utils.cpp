// Building a large template (10 groups of 200 variables, each with five attributes) with
// ncdfFile::cdlCreate, against `ncgen -k nc4 -b` on the same text in the same run. Each
// paired benchmark alternates one build of ours with one ncgen run and reports the ratio
// of the summed times (below 1: faster than ncgen).
//
// A long declaration line: 1024 root dimensions and one declaration whose dimension list
// holds one of them and then "zz, " tokens up to the line's length (Arg: megabytes); the
// baseline is the same template read line by line and its commas counted, in the same run.
// Each root dimension name is read once per build, so the build stays linear in the line.
//
//   bench_cdl_utils                      run the benchmarks
//   bench_cdl_utils --build OUT CDL      build OUT from CDL (the process the benchmark times)
#include <kelvane/cdl_utils.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kGroups = 10;
constexpr int kVarsPerGroup = 200;

std::string g_dir, g_cdl, g_ours, g_theirs;

std::string largeTemplate()
{
    std::string t = "netcdf large {\ndimensions:\n\tnumber_of_lines = UNLIMITED ;\n"
                    "\tpixels_per_line = 1354 ;\n\tbands = 16 ;\n\n";
    for (int g = 0; g < kGroups; ++g) {
        const std::string group = "group_" + std::to_string(g);
        t += "group: " + group + " {\n  variables:\n";
        for (int v = 0; v < kVarsPerGroup; ++v) {
            const std::string name = "var_" + std::to_string(v);
            t += "\tshort " + name + "(number_of_lines, pixels_per_line) ;\n";
            t += "\t\t" + name + ":long_name = \"Variable " + std::to_string(v) + " of " + group + "\" ;\n";
            t += "\t\t" + name + ":units = \"W m^-2 sr^-1\" ;\n";
            t += "\t\t" + name + ":_FillValue = -32767s ;\n";
            t += "\t\t" + name + ":valid_min = -32000s ;\n";
            t += "\t\t" + name + ":valid_max = 32000s ;\n";
        }
        t += "} // group " + group + "\n\n";
    }
    return t + "}\n";
}

void writeText(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "w");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Wall time of one child process that runs `argv` with its output discarded.
double runProcess(const std::vector<std::string> &argv)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed: " + argv[0]);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

std::vector<std::string> ncgenCommand()
{
    return {KB_NCGEN, "-k", "nc4", "-b", "-o", g_theirs, g_cdl};
}
std::vector<std::string> oursCommand()
{
    return {"/proc/self/exe", "--build", g_ours, g_cdl};
}

void buildOnce(const char *out, const char *cdl)
{
    ncdfFile file;
    file.cdlCreate(out, cdl, 0);
    file.close();
}

// Runs `body` with standard output sent to /dev/null (the running account is not timed
// against a terminal); returns its wall time.
template <typename Body>
double quietly(Body body)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(null);
    close(saved);
    return elapsed.count();
}

void BM_NcgenProcess(benchmark::State &state)
{
    for (auto _ : state) state.SetIterationTime(runProcess(ncgenCommand()));
}
BENCHMARK(BM_NcgenProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// cdlCreate in this process, each build paired with an ncgen run.
void BM_CdlCreateInProcess(benchmark::State &state)
{
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t = quietly([] { buildOnce(g_ours.c_str(), g_cdl.c_str()); });
        state.SetIterationTime(t);
        ours += t;
        theirs += runProcess(ncgenCommand());
    }
    state.counters["ratio_vs_ncgen"] = ours / theirs;
}
BENCHMARK(BM_CdlCreateInProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// cdlCreate as a whole process (start-up included, like ncgen's), paired the same way.
void BM_CdlCreateProcess(benchmark::State &state)
{
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t = runProcess(oursCommand());
        state.SetIterationTime(t);
        ours += t;
        theirs += runProcess(ncgenCommand());
    }
    state.counters["ratio_vs_ncgen"] = ours / theirs;
}
BENCHMARK(BM_CdlCreateProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

constexpr int kManyRootDims = 1024;

// The long-line template of `megabytes` MB.
std::string longLineTemplate(size_t megabytes)
{
    std::string t = "netcdf long_line {\ndimensions:\n";
    for (int i = 0; i < kManyRootDims; ++i) t += "\td" + std::to_string(i) + " = 2 ;\n";
    t += "\ngroup: g {\n  variables:\n\tshort v(d0";
    const size_t length = megabytes << 20;
    t.reserve(t.size() + length + 64);
    while (t.size() < length) t += ", zz";
    return t + ") ;\n} // group g\n}\n";
}

// Reads the template line by line and counts its commas: the least a build must do.
double scanOnce(const std::string &cdl)
{
    const auto start = std::chrono::steady_clock::now();
    FILE *f = std::fopen(cdl.c_str(), "r");
    if (f == nullptr) throw std::runtime_error("cannot read " + cdl);
    size_t commas = 0;
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        for (size_t i = 0; i < got; ++i) commas += chunk[i] == ',';
    std::fclose(f);
    benchmark::DoNotOptimize(commas);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

void BM_LongDeclarationLine(benchmark::State &state)
{
    const std::string cdl = g_dir + "/long_line.cdl";
    writeText(cdl, longLineTemplate(static_cast<size_t>(state.range(0))));
    double ours = 0, scan = 0;
    for (auto _ : state) {
        const double t = quietly([&] { buildOnce(g_ours.c_str(), cdl.c_str()); });
        state.SetIterationTime(t);
        ours += t;
        scan += scanOnce(cdl);
    }
    state.counters["ratio_vs_scan"] = ours / scan;
    std::remove(cdl.c_str());
}
BENCHMARK(BM_LongDeclarationLine)->Arg(2)->Arg(100)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--build") == 0) {
        buildOnce(argv[2], argv[3]);
        return 0;
    }
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bench_cdl_utils_XXXXXX";
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) return 2;
    g_dir = dir.data();
    g_cdl = g_dir + "/large.cdl";
    g_ours = g_dir + "/ours.nc";
    g_theirs = g_dir + "/theirs.nc";
    writeText(g_cdl, largeTemplate());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string &f : {g_cdl, g_ours, g_theirs}) std::remove(f.c_str());
    rmdir(g_dir.c_str());
    return 0;
}
