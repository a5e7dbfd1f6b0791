// cdl_utils: netCDF-4 files built from CDL text templates.
#include "cdl_utils.h"
