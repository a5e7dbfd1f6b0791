/* nc_gridutils: regular latitude/longitude grids: description, lookup, interpolation, areas (C linkage). */
#ifndef KELVANE_NC_GRIDUTILS_H
#define KELVANE_NC_GRIDUTILS_H

#endif /* KELVANE_NC_GRIDUTILS_H */
