// Fuzzes the grid description and lookups: init_gridinfo on a grid file generated from the
// input, then print_gridinfo, latlon_index, latlon_findex, get_bylatlon, interp_gridvar,
// has_extra_column and get_grid_area at positions the rest of the input chooses.
#include "fuzz_support.h"
#include "nc_generator.h"
#include <kelvane/nc_gridutils.h>

#include <netcdf.h>

#include <cstdlib>
#include <string>

namespace {

// A position: an edge value, any value, or a point at a chosen fraction of the covered span.
float position(FuzzedDataProvider &input, const double valid[2])
{
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return static_cast<float>(kf::edgyDouble(input));
    case 1: return input.ConsumeFloatingPointInRange<float>(-400.0f, 400.0f);
    default: {
        const double t = input.ConsumeFloatingPointInRange<double>(-0.1, 1.1);
        return static_cast<float>(valid[0] + t * (valid[1] - valid[0]));
    }
    }
}

void lookups(FuzzedDataProvider &input, gridinfo *grid)
{
    print_gridinfo(*grid);
    has_extra_column(grid);
    for (int i = 0; i < 8 && input.remaining_bytes() > 0; ++i) {
        const float lat = position(input, grid->validLat);
        const float lon = position(input, grid->validLon);
        double value = 0, findex[2];
        size_t index[2];
        latlon_findex(grid, findex, lat, lon);
        latlon_index(grid, index, lat, lon);
        get_bylatlon(grid, &value, lat, lon);
        interp_gridvar(grid, &value, lat, lon);
        gridarea area{};
        const float lat2 = position(input, grid->validLat);
        const float lon2 = position(input, grid->validLon);
        if (get_grid_area(grid, &area, lat, lat2, lon2, lon) == 0) std::free(area.data);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string path = kf::makeNcFile("grid", input, kf::NcFlavor::Grid);
    if (path.empty()) return 0;
    gridinfo *grid = allocate_gridinfo();
    kf::runInput(
        [&] {
            if (init_gridinfo(path.c_str(), kf::gridVariableNames, grid) == 0) lookups(input, grid);
        },
        [&] {
            if (grid->ncid >= 0) nc_close(grid->ncid);
            grid->ncid = -1;
        });
    std::free(grid);
    return 0;
}
