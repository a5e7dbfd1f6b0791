// nc_gridutils: regular latitude/longitude grids: description, lookup, interpolation, areas (C linkage).
#include "nc_gridutils.h"
