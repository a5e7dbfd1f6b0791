// Fuzzes the global metadata reader: set_global_attrs on an arbitrary
// $QRDATAROOT/common/global_metadata.json, writing into a fresh netCDF-4 file.
#include "fuzz_support.h"
#include <kelvane/global_attrs.h>

#include <ncException.h>
#include <netcdf.h>

#include <cstdlib>
#include <filesystem>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::filesystem::create_directories(kf::scratchDir() + "/common");
    setenv("QRDATAROOT", kf::scratchDir().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string ncPath = kf::scratchFile("product.nc");
    kf::writeBytes(kf::scratchDir() + "/common/global_metadata.json", data, size);
    int ncid = -1;
    if (nc_create(ncPath.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid) != NC_NOERR) return 0;
    nc_close(ncid);
    kf::runInput(
        [&] {
            try {
                set_global_attrs(ncPath, "2026-12-20T12:00:00Z: prog in.nc", "10.5067/TEST", "1.0");
            } catch (const netCDF::exceptions::NcException &) {
                // A member name netCDF refuses: passed to the caller by design.
            }
        },
        [] {});
    return 0;
}
