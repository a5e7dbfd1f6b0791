// set_global_attrs with a metadata file of many members (Arg: members), against a raw
// netCDF-C loop that opens the same kind of file, writes the same text attributes with
// nc_put_att_text and closes it, in the same run. Each iteration pairs one of each on a
// fresh copy of an empty product and reports the ratio of the summed times (1: as fast as
// the raw loop). The writes go through netCDF-C on the file's id, so the cost stays linear
// in the number of members.
#include <kelvane/global_attrs.h>

#include <benchmark/benchmark.h>
#include <netcdf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string g_dir;

void check(int status)
{
    if (status != NC_NOERR) throw std::runtime_error(nc_strerror(status));
}

std::vector<std::pair<std::string, std::string>> members(int count)
{
    std::vector<std::pair<std::string, std::string>> list;
    for (int i = 0; i < count; ++i)
        list.emplace_back("member_" + std::to_string(i), "value of metadata member " + std::to_string(i));
    return list;
}

void writeMetadata(const std::vector<std::pair<std::string, std::string>> &list)
{
    mkdir((g_dir + "/common").c_str(), 0755);
    FILE *f = std::fopen((g_dir + "/common/global_metadata.json").c_str(), "w");
    if (f == nullptr) throw std::runtime_error("cannot write the metadata file");
    std::fputs("{", f);
    for (size_t i = 0; i < list.size(); ++i)
        std::fprintf(f, "%s\"%s\": \"%s\"", i ? ",\n" : "\n", list[i].first.c_str(), list[i].second.c_str());
    std::fputs("\n}\n", f);
    std::fclose(f);
}

std::string freshProduct(const char *name)
{
    const std::string path = g_dir + "/" + name;
    int ncid = -1;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid));
    check(nc_close(ncid));
    return path;
}

template <typename Body>
double timed(Body body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

void rawLoop(const std::string &path, const std::vector<std::pair<std::string, std::string>> &list)
{
    int ncid = -1;
    check(nc_open(path.c_str(), NC_WRITE, &ncid));
    for (const auto &[name, value] : list)
        check(nc_put_att_text(ncid, NC_GLOBAL, name.c_str(), value.size(), value.c_str()));
    check(nc_close(ncid));
}

void BM_StampManyMembers(benchmark::State &state)
{
    const auto list = members(static_cast<int>(state.range(0)));
    writeMetadata(list);
    double ours = 0, raw = 0;
    for (auto _ : state) {
        const std::string stamped = freshProduct("stamped.nc");
        const std::string plain = freshProduct("raw.nc");
        const double t = timed([&] { set_global_attrs(stamped, "history", "10.5067/X", "1.0"); });
        state.SetIterationTime(t);
        ours += t;
        raw += timed([&] { rawLoop(plain, list); });
    }
    state.counters["ratio_vs_raw_loop"] = ours / raw;
}
BENCHMARK(BM_StampManyMembers)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bench_global_attrs_XXXXXX";
    std::vector<char> dir(tmpl.begin(), tmpl.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) return 2;
    g_dir = dir.data();
    setenv("QRDATAROOT", g_dir.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char *f : {"/stamped.nc", "/raw.nc", "/common/global_metadata.json"})
        std::remove((g_dir + f).c_str());
    rmdir((g_dir + "/common").c_str());
    rmdir(g_dir.c_str());
    return 0;
}
