// What the benchmarks share besides timing processes: netCDF statuses checked, and the
// directory their data files are written in.
#pragma once

#include <netcdf.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace kb {

// Throws std::runtime_error "WHAT: netCDF's message" for a failed netCDF status.
inline void check(int status, const char *what)
{
    if (status != NC_NOERR) throw std::runtime_error(std::string(what) + ": " + nc_strerror(status));
}

// The directory of the benchmark's data files: KB_DATA_DIR, else TMPDIR, else /tmp.
inline std::string dataDir()
{
    for (const char *name : {"KB_DATA_DIR", "TMPDIR"}) {
        const char *dir = std::getenv(name);
        if (dir && *dir) return dir;
    }
    return "/tmp";
}

} // namespace kb
