// A small C++ host program built against the installed package.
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

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    report_err(NC_NOERR, __LINE__, __FILE__);
    std::string day = ydhmsf(0.0, 'G');
    if (day != "1970-001T00:00:00.000Z") {
        std::cerr << "unexpected day " << day << "\n";
        return 1;
    }
    std::cout << "C++ consumer: " << day << "\n";
    return 0;
}
