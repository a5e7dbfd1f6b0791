/* cdl_utils: netCDF-4 files built from CDL text templates. */
#ifndef KELVANE_CDL_UTILS_H
#define KELVANE_CDL_UTILS_H

#endif /* KELVANE_CDL_UTILS_H */
