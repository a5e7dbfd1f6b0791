// Writes the two generated sample files of the examples into a directory:
//   sample_grid.nc  a global 2-degree latitude/longitude grid of sea surface temperature
//                   ("sst", float, fill value -999 over a block of land), with the
//                   coordinate variables "lat" and "lon" holding the cell centres;
//   sample_mask.nc  a global 1-degree region mask ("georegion", signed byte) with the
//                   coordinate variables "lat" and "lon" (double) and its geospatial
//                   bounds (-90..90, -180..180), so that the edge cells answer.
// The values follow closed formulas (sampleSst, sampleRegion) so that tests and the README
// can tell what a lookup must give. Usage: kelvane_make_samples OUTPUT_DIR
#include <netcdf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sample_data.h"

namespace {

void check(int status, const char *what, const std::string &path)
{
    if (status != NC_NOERR) {
        std::fprintf(stderr, "kelvane_make_samples: %s: %s: %s\n", path.c_str(), what, nc_strerror(status));
        std::exit(1);
    }
}

// Centres of n cells of `step` degrees starting at the edge `first_edge`.
std::vector<double> cellCentres(double first_edge, double step, size_t n)
{
    std::vector<double> centres(n);
    for (size_t i = 0; i < n; ++i) centres[i] = first_edge + step * (static_cast<double>(i) + 0.5);
    return centres;
}

void putText(int ncid, int varid, const char *name, const char *text, const std::string &path)
{
    check(nc_put_att_text(ncid, varid, name, std::string(text).size(), text), name, path);
}

// Defines the coordinate variables of a lat/lon grid and returns the two dimension ids.
void defineAxes(int ncid, size_t nlat, size_t nlon, int dimids[2], int varids[2], const std::string &path)
{
    check(nc_def_dim(ncid, "lat", nlat, &dimids[0]), "lat dimension", path);
    check(nc_def_dim(ncid, "lon", nlon, &dimids[1]), "lon dimension", path);
    check(nc_def_var(ncid, "lat", NC_DOUBLE, 1, &dimids[0], &varids[0]), "lat variable", path);
    check(nc_def_var(ncid, "lon", NC_DOUBLE, 1, &dimids[1], &varids[1]), "lon variable", path);
    putText(ncid, varids[0], "units", "degrees_north", path);
    putText(ncid, varids[1], "units", "degrees_east", path);
}

void writeGrid(const std::string &path)
{
    using namespace kelvane_samples;
    int ncid = -1;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "create", path);
    int dimids[2], axes[2], sst = -1;
    defineAxes(ncid, kGridRows, kGridColumns, dimids, axes, path);
    check(nc_def_var(ncid, "sst", NC_FLOAT, 2, dimids, &sst), "sst variable", path);
    const float fill = kGridFill;
    check(nc_def_var_fill(ncid, sst, 0, &fill), "sst fill value", path);
    putText(ncid, sst, "long_name", "Sea surface temperature (sample formula)", path);
    putText(ncid, sst, "units", "degree_Celsius", path);
    putText(ncid, NC_GLOBAL, "title", "libkelvane sample grid", path);

    const std::vector<double> lat = cellCentres(-90.0, kGridStep, kGridRows);
    const std::vector<double> lon = cellCentres(-180.0, kGridStep, kGridColumns);
    std::vector<float> values(kGridRows * kGridColumns);
    for (size_t i = 0; i < kGridRows; ++i)
        for (size_t j = 0; j < kGridColumns; ++j) values[i * kGridColumns + j] = sampleSst(lat[i], lon[j]);
    check(nc_put_var_double(ncid, axes[0], lat.data()), "lat values", path);
    check(nc_put_var_double(ncid, axes[1], lon.data()), "lon values", path);
    check(nc_put_var_float(ncid, sst, values.data()), "sst values", path);
    check(nc_close(ncid), "close", path);
}

void writeMask(const std::string &path)
{
    using namespace kelvane_samples;
    int ncid = -1;
    check(nc_create(path.c_str(), NC_NETCDF4 | NC_CLOBBER, &ncid), "create", path);
    int dimids[2], axes[2], mask = -1;
    defineAxes(ncid, kMaskRows, kMaskColumns, dimids, axes, path);
    check(nc_def_var(ncid, "georegion", NC_BYTE, 2, dimids, &mask), "georegion variable", path);
    putText(ncid, mask, "long_name", "Sample region codes", path);
    const signed char codes[] = {kNoRegion, kTropics, kNorthPolar, kSouthPolar, kNorthAtlanticBox};
    check(nc_put_att_schar(ncid, mask, "flag_values", NC_BYTE, sizeof codes, codes), "flag_values", path);
    putText(ncid, mask, "flag_meanings", "none tropics north_polar south_polar north_atlantic_box", path);
    putText(ncid, NC_GLOBAL, "title", "libkelvane sample region mask", path);
    // The cells cover the whole globe: without these bounds the mask would end at the
    // outermost cell centres, and positions in the outer half of the edge cells would read 0.
    const struct {
        const char *name;
        double value;
    } bounds[] = {{"geospatial_lat_min", -90.0},
                  {"geospatial_lat_max", 90.0},
                  {"geospatial_lon_min", -180.0},
                  {"geospatial_lon_max", 180.0}};
    for (const auto &bound : bounds)
        check(nc_put_att_double(ncid, NC_GLOBAL, bound.name, NC_DOUBLE, 1, &bound.value), bound.name, path);

    const std::vector<double> lat = cellCentres(-90.0, kMaskStep, kMaskRows);
    const std::vector<double> lon = cellCentres(-180.0, kMaskStep, kMaskColumns);
    std::vector<signed char> values(kMaskRows * kMaskColumns);
    for (size_t i = 0; i < kMaskRows; ++i)
        for (size_t j = 0; j < kMaskColumns; ++j)
            values[i * kMaskColumns + j] = static_cast<signed char>(sampleRegion(lat[i], lon[j]));
    check(nc_put_var_double(ncid, axes[0], lat.data()), "lat values", path);
    check(nc_put_var_double(ncid, axes[1], lon.data()), "lon values", path);
    check(nc_put_var_schar(ncid, mask, values.data()), "georegion values", path);
    check(nc_close(ncid), "close", path);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane_make_samples OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    writeGrid(dir + "/sample_grid.nc");
    writeMask(dir + "/sample_mask.nc");
    return 0;
}
