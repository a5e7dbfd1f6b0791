// scaled_nc_var: variables packed with scale factor, offset, fill and bad values.
#include "scaled_nc_var.h"
