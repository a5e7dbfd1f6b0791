// Fuzzes the lookup of variables and groups by path: a file of groups and variables generated
// from the input, and paths the rest of the input builds from the file's own names, names it
// lacks, separators ("/", "//", a trailing "/") and raw bytes (a NUL among them). Refusals
// (VariablePathError) are expected; what a path finds must be found again by the full path
// reported, in the group that its group path finds.
#include "fuzz_support.h"
#include "nc_generator.h"
#include <kelvane/variable_path.h>

#include <netcdf.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every group and variable name of the file, from the root down.
void collectNames(int group, std::vector<std::string> &names)
{
    char name[NC_MAX_NAME + 1];
    int count = 0;
    if (nc_inq_varids(group, &count, nullptr) == NC_NOERR)
        for (int varid = 0; varid < count; ++varid)
            if (nc_inq_varname(group, varid, name) == NC_NOERR) names.push_back(name);
    if (nc_inq_grps(group, &count, nullptr) != NC_NOERR || count == 0) return;
    std::vector<int> children(static_cast<std::size_t>(count));
    if (nc_inq_grps(group, nullptr, children.data()) != NC_NOERR) return;
    for (const int child : children) {
        if (nc_inq_grpname(child, name) == NC_NOERR) names.push_back(name);
        collectNames(child, names);
    }
}

std::string fuzzedPath(FuzzedDataProvider &input, const std::vector<std::string> &names)
{
    std::string path = input.ConsumeBool() ? "/" : "";
    const int parts = input.ConsumeIntegralInRange<int>(0, 5);
    for (int k = 0; k < parts; ++k) {
        if (k > 0) path += input.ConsumeIntegralInRange<int>(0, 7) == 0 ? "//" : "/";
        const int kind = input.ConsumeIntegralInRange<int>(0, 3);
        if (kind > 0 && !names.empty())
            path += names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
        else
            path += input.ConsumeRandomLengthString(16);
    }
    if (input.ConsumeIntegralInRange<int>(0, 7) == 0) path += "/";
    return path;
}

void lookUp(int ncid, const std::string &path)
{
    try {
        const kelvane::VariableRef found = kelvane::findVariable(ncid, path);
        const kelvane::VariableRef again = kelvane::findVariable(ncid, found.path);
        const kelvane::VariablePath parts = kelvane::parseVariablePath(path);
        if (again.grpid != found.grpid || again.varid != found.varid ||
            kelvane::findGroup(ncid, parts.group) != found.grpid)
            std::abort();
    } catch (const kelvane::VariablePathError &) {
    }
    try {
        kelvane::findGroup(ncid, path);
    } catch (const kelvane::VariablePathError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string path = kf::makeNcFile("paths", input, kf::NcFlavor::Tree);
    if (path.empty()) return 0;
    int ncid = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return 0;
    std::vector<std::string> names;
    collectNames(ncid, names);
    kf::runInput(
        [&] {
            for (int k = 0; k < 8 && input.remaining_bytes() > 0; ++k) lookUp(ncid, fuzzedPath(input, names));
        },
        [] {});
    nc_close(ncid);
    return 0;
}
