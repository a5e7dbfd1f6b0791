// A small C++ host program built against the installed package: every header, and one
// call into each C++ module. Argument: a scratch netCDF path.
#include <kelvane/cdl_utils.h>
#include <kelvane/createNCDF.h>
#include <kelvane/geo_region.h>
#include <kelvane/global_attrs.h>
#include <kelvane/nc4utils.h>
#include <kelvane/nc_gridutils.h>
#include <kelvane/nc_init_compress.h>
#include <kelvane/scaled_nc_file.h>
#include <kelvane/scaled_nc_group.h>
#include <kelvane/scaled_nc_var.h>
#include <meridel.h>
#include <tarrow.h>

#include <iostream>
#include <string>
#include <vector>

// Checks the installed C++ interfaces, returning 2 for a wrong argument count and 1 for an
// unexpected result. Doubles are written to a short variable with scale 0.5 and offset 10 and read
// back; 10, 11 and 12.5 correspond to the packed integers 0, 2 and 5, so the comparison can be
// exact. The inner block destroys the file object before the rest runs. After that come a new
// builder without an open file, the region file name, and time 0 as a day-of-year date.
int main(int argc, char **argv)
{
    if (argc != 2) return 2;
    report_err(NC_NOERR, __LINE__, __FILE__);
    {
        ScaledNcFile file(argv[1], netCDF::NcFile::replace);
        netCDF::NcDim x = file.addDim("x", 3);
        ScaledNcVar var = file.addVar("t", netCDF::ncShort, x);
        var.setScaleFactors(0.5, 10.0, -32767.0);
        const double in[3] = {10.0, 11.0, 12.5};
        var.putVar(in);
        double out[3] = {0, 0, 0};
        var.getVar(out);
        if (out[0] != 10.0 || out[1] != 11.0 || out[2] != 12.5) {
            std::cerr << "unexpected values\n";
            return 1;
        }
        const std::string history = get_history(&file);
        if (!history.empty()) return 1;
    }
    ncdfFile builder;
    if (builder.getNcid() != -1) return 1;
    set_georegion_filename(std::string(argv[1]));

    std::string day = ydhmsf(0.0, 'G');
    if (day != "1970-001T00:00:00.000Z") {
        std::cerr << "unexpected day " << day << "\n";
        return 1;
    }
    std::cout << "C++ consumer: " << day << " " << call_sequence(argc, argv) << "\n";
    return 0;
}
