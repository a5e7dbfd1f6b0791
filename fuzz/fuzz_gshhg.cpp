// Fuzzes the GSHHG shoreline and border reader of the quick-look maps: a binned file written
// from the input (bin sizes that tile the globe or not, counts, first pieces and points,
// levels and offsets, in the layout's types or others, arrays of the right length or not),
// read for a box drawn from the input.
#include "fuzz_support.h"
#include "nc_generator.h"
#include "quicklook.h"
#include "shorelines.h"

#include <netcdf.h>

#include <string>
#include <vector>

namespace {

namespace ql = kelvane::quicklook;

// Defines the one-dimensional variable `name` of `length` values, each from the input, in
// the layout's type or, now and then, another one. False when netCDF refuses it.
bool putIntegers(int ncid, FuzzedDataProvider &input, const char *name, nc_type type, std::size_t length,
                 int lowest, int highest)
{
    const char *const dimName = name; // a dimension of its own per variable
    int dim = -1, var = -1;
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) type = input.ConsumeBool() ? NC_FLOAT : NC_INT64;
    if (nc_def_dim(ncid, dimName, length, &dim) != NC_NOERR ||
        nc_def_var(ncid, name, type, 1, &dim, &var) != NC_NOERR)
        return false;
    std::vector<long long> values(length);
    for (long long &v : values) v = input.ConsumeIntegralInRange<int>(lowest, highest);
    return length == 0 || nc_put_var_longlong(ncid, var, values.data()) == NC_NOERR;
}

// The count of a bin, piece or point array: mostly `wanted`, sometimes off by a little.
std::size_t lengthNear(FuzzedDataProvider &input, std::size_t wanted)
{
    return input.ConsumeIntegralInRange<int>(0, 7) == 0 ? input.ConsumeIntegralInRange<std::size_t>(0, wanted + 2)
                                                        : wanted;
}

bool writeBinned(FuzzedDataProvider &input, bool borders, const std::string &path)
{
    static const int kMinutes[] = {1200, 600, 300, 1080, 7, 0, -600, 21600};
    const int minutes = kMinutes[input.ConsumeIntegralInRange<int>(0, 7)];
    const int across = minutes > 0 ? 21600 / minutes : 1, down = minutes > 0 ? 10800 / minutes : 1;
    const std::size_t bins = static_cast<std::size_t>(across) * static_cast<std::size_t>(down);
    const std::size_t pieces = input.ConsumeIntegralInRange<std::size_t>(0, 24);
    const std::size_t points = input.ConsumeIntegralInRange<std::size_t>(0, 96);
    int ncid = -1;
    if (nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid) != NC_NOERR) return false;
    const int pieceRange = static_cast<int>(pieces) + 2, pointRange = static_cast<int>(points) + 2;
    bool ok = putIntegers(ncid, input, "Bin_size_in_minutes", NC_INT, lengthNear(input, 1), minutes, minutes) &&
              putIntegers(ncid, input, "N_bins_in_360_longitude_range", NC_INT, 1, across - 1, across) &&
              putIntegers(ncid, input, "N_bins_in_180_degree_latitude_range", NC_INT, 1, down, down + 1) &&
              putIntegers(ncid, input, "Id_of_first_segment_in_a_bin", NC_INT, lengthNear(input, bins), -1,
                          pieceRange) &&
              putIntegers(ncid, input, "N_segments_in_a_bin", NC_SHORT, lengthNear(input, bins), -1, 4) &&
              putIntegers(ncid, input, "Id_of_first_point_in_a_segment", NC_INT, lengthNear(input, pieces), -1,
                          pointRange);
    if (borders)
        ok = ok && putIntegers(ncid, input, "N_points_for_a_segment", NC_SHORT, lengthNear(input, pieces), -1, 12) &&
             putIntegers(ncid, input, "Hierarchial_level_of_a_segment", NC_SHORT, lengthNear(input, pieces), 0, 4);
    else
        ok = ok && putIntegers(ncid, input, "Embedded_npts_levels_exit_entry_for_a_segment", NC_INT,
                               lengthNear(input, pieces), -512, 12 << 9 | 511);
    ok = ok &&
         putIntegers(ncid, input, "Relative_longitude_from_SW_corner_of_bin", NC_SHORT, lengthNear(input, points),
                     -32768, 32767) &&
         putIntegers(ncid, input, "Relative_latitude_from_SW_corner_of_bin", NC_SHORT, lengthNear(input, points),
                     -32768, 32767);
    return nc_close(ncid) == NC_NOERR && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool borders = input.ConsumeBool();
    const std::string path = kf::scratchFile("gshhg.nc");
    if (!writeBinned(input, borders, path)) return 0;
    ql::GeoExtent box;
    try {
        box = ql::boxExtent(input.ConsumeFloatingPointInRange<double>(-90, 90),
                            input.ConsumeFloatingPointInRange<double>(-90, 90), kf::edgyDouble(input),
                            kf::edgyDouble(input));
    } catch (const ql::QuicklookError &) {
    }
    kf::runInput(
        [&] {
            try {
                ql::readGshhgLines(path, borders ? ql::GshhgKind::Borders : ql::GshhgKind::Shorelines, box);
            } catch (const ql::QuicklookError &) {
                // a file not in the layout is refused, not a crash
            }
        },
        [] {});
    return 0;
}
